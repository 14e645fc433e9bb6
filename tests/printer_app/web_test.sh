#!/usr/bin/env bash
# The web interface in a real browser: puppeteer-core (installed with npm from the committed
# package-lock.json into a folder of the build tree, no browser download) drives Debian's
# chromium through the home, printer and printing-defaults pages and submits new defaults,
# which are then read back over IPP. Screenshots stay in WORK_FOLDER/screenshots.
#
#   web_test.sh APP FAKE_PRINTER WEB_SOURCE_FOLDER NODE_FOLDER WORK_FOLDER
set -euo pipefail
# A TCP port nothing listens on (the kernel's listening sockets, as /proc shows them).
free_port() {
  local port hex
  while true; do
    port=$((20000 + RANDOM % 12000))
    printf -v hex '%04X' "$port"
    grep -q ":$hex 00000000:0000 0A" /proc/net/tcp /proc/net/tcp6 2>/dev/null || break
  done
  echo "$port"
}
app=$1 fake_printer=$2 web_source=$3 node_folder=$4 work=$5

# puppeteer-core at the pinned version, installed again only when the lock file changed.
mkdir -p "$node_folder"
if ! cmp -s "$web_source/package-lock.json" "$node_folder/package-lock.json" || [ ! -d "$node_folder/node_modules/puppeteer-core" ]; then
  cp "$web_source/package.json" "$web_source/package-lock.json" "$node_folder/"
  (cd "$node_folder" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi

rm -rf "$work"
mkdir -p "$work/printer" "$work/spool" "$work/tmp" "$work/screenshots" "$work/profile"
cd "$work"
pids=()
name="kvapp-web-$$"
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "/run/$name.sock"
}
trap cleanup EXIT

"$fake_printer" --dir printer --port-file printer.port &
pids+=($!)
for _ in $(seq 100); do [ -s printer.port ] && break; sleep 0.05; done
port=$(free_port)
TMPDIR="$work/tmp" bash -c "exec -a $name \"\$0\" \"\$@\"" "$app" server -o server-port="$port" \
  -o listen-hostname=localhost -o spool-directory="$work/spool" -o log-file="$work/server.log" -o log-level=info &
pids+=($!)
for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
TMPDIR="$work/tmp" bash -c "exec -a $name \"\$0\" \"\$@\"" "$app" add -d tiny -m kctiny -v "socket://127.0.0.1:$(cat printer.port)"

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
