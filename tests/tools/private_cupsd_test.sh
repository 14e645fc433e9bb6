#!/usr/bin/env bash
# private-cupsd start returns only once its scheduler serves clients: right after each start,
# lpadmin (which fails at once when nothing answers) adds a queue and lpstat lists it. Then
# stop leaves no scheduler behind. Every other round the scheduler is slow to start (a wrapper
# waits before it runs cupsd), as on a loaded or fresh machine: start must wait for it.
#
#   private_cupsd_test.sh PRIVATE_CUPSD WORK_FOLDER
set -euo pipefail
private_cupsd=$1 work=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root, as cupsd does"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
cleanup() { [ ! -e "$work/cupsd/cupsd.pid" ] || "$private_cupsd" stop "$work/cupsd" >/dev/null 2>&1 || true; }
trap cleanup EXIT

cat > "$work/slow-cupsd" <<'WRAPPER'
#!/bin/sh
sleep 1
exec /usr/sbin/cupsd "$@"
WRAPPER
chmod 755 "$work/slow-cupsd"

for round in 1 2 3 4 5 6; do
  program=/usr/sbin/cupsd
  [ $((round % 2)) -eq 0 ] && program=$work/slow-cupsd
  port=$(PRIVATE_CUPSD_PROGRAM=$program "$private_cupsd" start "$work/cupsd")
  pid=$(cat "$work/cupsd/cupsd.pid")
  lpadmin -h "127.0.0.1:$port" -p "q$round" -v "socket://127.0.0.1:9" ||
    { echo "FAILED: round $round: the scheduler did not take lpadmin right after start"; exit 1; }
  lpstat -h "127.0.0.1:$port" -v "q$round" | grep -q "socket://127.0.0.1:9" ||
    { echo "FAILED: round $round: lpstat does not list the new queue"; exit 1; }
  "$private_cupsd" stop "$work/cupsd"
  if kill -0 "$pid" 2>/dev/null; then echo "FAILED: round $round: scheduler $pid still runs after stop"; exit 1; fi
done
echo "6 starts, each answered at once"
