#!/usr/bin/env bash
# A network printer's toners and faults in the web interface, in a real browser: the SNMP test
# printer for kc350 (snmp_test_printer, Net-SNMP's snmpd on a loopback address of its own) with
# the printer emulator on the same address, the application with a printer on it, and
# supplies_web_test.js in Debian's chromium (puppeteer-core, installed as web_test.sh installs
# it) reading the Supplies and status pages while it changes the printer's levels and faults.
# Screenshots stay in WORK_FOLDER/screenshots. Skipped (77) without chromium, node and npm,
# Net-SNMP's snmpd and snmp, or root (snmpd binds port 161, where the application asks).
#
#   supplies_web_test.sh APP FAKE_PRINTER SNMP_TEST_PRINTER WEB_SOURCE_FOLDER NODE_FOLDER WORK_FOLDER
set -euo pipefail
app=$1 fake_printer=$2 snmp_test_printer=$3 web_source=$4 node_folder=$5 work=$6

for program in /usr/bin/chromium node npm /usr/sbin/snmpd snmpget snmpwalk flock; do
  command -v "$program" >/dev/null || { echo "SKIPPED: $program is not installed"; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "SKIPPED: snmpd binds port 161, which needs root"; exit 77; }

source "$(dirname "$0")/server_lib.sh"
install_puppeteer "$web_source" "$node_folder"

rm -rf "$work"
mkdir -p "$work/printer" "$work/spool" "$work/tmp" "$work/screenshots" "$work/profile"
cd "$work"
name="kvapp-supplies-web-$$"

# The test printer reads its lines from a FIFO it opens for writing too, so it reads on while
# supplies_web_test.js opens, writes and closes it for each change (and no other process holds
# it); the printer ends with the test's SIGTERM, its agent with it.
mkfifo commands
"$snmp_test_printer" kc350 snmp.address <> commands > snmp.answers 2> snmp.log &
snmp_printer=$!
pids+=("$snmp_printer")
trap stop_test_processes EXIT
deadline=$((SECONDS + 30))
until [ -s snmp.address ]; do
  kill -0 "$snmp_printer" 2>/dev/null || { echo "FAILED: the SNMP test printer ended: $(cat snmp.log)"; exit 1; }
  [ $SECONDS -lt $deadline ] || { echo "FAILED: the SNMP test printer did not start within 30 s"; exit 1; }
  sleep 0.05
done
address=$(cat snmp.address)

start_server_with_printer net kc350 "$address"

NODE_PATH="$node_folder/node_modules" timeout 240 node "$web_source/supplies_web_test.js" "http://localhost:$port" net \
  "$address" "$work/commands" "$work/screenshots" "$work/profile"

# Every line the test printer was sent, carried out.
if grep -v '^ok$' snmp.answers; then echo "FAILED: the SNMP test printer refused a line"; exit 1; fi
for shot in supplies supplies-changed status-toner-low status-faults status-cleared; do
  [ -s "screenshots/$shot.png" ] || { echo "FAILED: no screenshot $shot.png"; exit 1; }
done
echo "supplies and faults of the SNMP printer $address shown in chromium; screenshots in $work/screenshots"
