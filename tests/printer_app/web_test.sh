#!/usr/bin/env bash
# The web interface in a real browser: puppeteer-core (installed with npm from the committed
# package-lock.json into a folder of the build tree, no browser download) drives Debian's
# chromium through the home, printer and printing-defaults pages and submits new defaults,
# which are then read back over IPP. Screenshots stay in WORK_FOLDER/screenshots.
#
#   web_test.sh APP FAKE_PRINTER WEB_SOURCE_FOLDER NODE_FOLDER WORK_FOLDER
set -euo pipefail
app=$1 fake_printer=$2 web_source=$3 node_folder=$4 work=$5

source "$(dirname "$0")/server_lib.sh"
install_puppeteer "$web_source" "$node_folder"

rm -rf "$work"
mkdir -p "$work/printer" "$work/spool" "$work/tmp" "$work/screenshots" "$work/profile"
cd "$work"
name="kvapp-web-$$"
trap stop_test_processes EXIT

start_server_with_printer tiny kctiny

NODE_PATH="$node_folder/node_modules" timeout 120 node "$web_source/web_test.js" "http://localhost:$port" tiny \
  "$work/screenshots" "$work/profile"

# The new defaults, read back over IPP.
cat > get.test <<'TEST'
{
	OPERATION Get-Printer-Attributes
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri $uri
	ATTR keyword requested-attributes print-color-mode-default,color-matching-default,brightness-default,toner-save-default
	STATUS successful-ok
	EXPECT print-color-mode-default WITH-VALUE monochrome
	EXPECT color-matching-default WITH-VALUE vivid
	EXPECT brightness-default WITH-VALUE -7
	EXPECT toner-save-default WITH-VALUE true
}
TEST
ipptool -t "ipp://localhost:$port/ipp/print/tiny" get.test
for shot in home printer printing-before printing-saved; do
  [ -s "screenshots/$shot.png" ] || { echo "FAILED: no screenshot $shot.png"; exit 1; }
done
echo "web interface: defaults changed in chromium and read back over IPP; screenshots in $work/screenshots"
