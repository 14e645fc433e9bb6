#!/usr/bin/env bash
# Driverless printing from CUPS: a private cupsd makes an IPP Everywhere queue for a printer of
# kelvane-printer-app (lpadmin -m everywhere), `lp` prints a PDF, and what the printer emulator
# received is read back page by page.
#
#   driverless_test.sh APP FAKE_PRINTER PRIVATE_CUPSD PRNVIEW WORK_FOLDER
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
app=$1 fake_printer=$2 private_cupsd=$3 prnview=$4 work=$5

rm -rf "$work"
mkdir -p "$work/printer" "$work/spool" "$work/tmp" "$work/cupsd"
cd "$work"
pids=()
name="kvapp-driverless-$$"
cleanup() {
  "$private_cupsd" stop "$work/cupsd" >/dev/null 2>&1 || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "/run/$name.sock"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  tail -n 40 server.log || true
  exit 1
}

"$fake_printer" --dir printer --port-file printer.port &
pids+=($!)
for _ in $(seq 100); do [ -s printer.port ] && break; sleep 0.05; done
port=$(free_port)
TMPDIR="$work/tmp" bash -c "exec -a $name \"\$0\" \"\$@\"" "$app" server -o server-port="$port" \
  -o listen-hostname=localhost -o spool-directory="$work/spool" -o log-file="$work/server.log" -o log-level=info &
pids+=($!)
for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
TMPDIR="$work/tmp" bash -c "exec -a $name \"\$0\" \"\$@\"" "$app" add -d tiny -m kctiny -v "socket://127.0.0.1:$(cat printer.port)"

cups_port=$("$private_cupsd" start "$work/cupsd")
export CUPS_SERVER="127.0.0.1:$cups_port"
lpadmin -p q -E -v "ipp://localhost:$port/ipp/print/tiny" -m everywhere 2>lpadmin.err || { cat lpadmin.err; fail "lpadmin"; }

gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=doc.pdf -sPAPERSIZE=a4 \
   -c "1 0 0 setrgbcolor clippath fill showpage 0 0 1 setrgbcolor clippath fill showpage"
lp -d q -o sides=two-sided-long-edge doc.pdf > lp.out || fail "lp"
for _ in $(seq 600); do [ -e printer/job-1.prn ] && break; sleep 0.1; done
[ -e printer/job-1.prn ] || { lpstat -W all -o || true; fail "no job reached the printer"; }

"$prnview" printer/job-1.prn > prnview.out 2>&1 || { cat prnview.out; fail "the printer stream is malformed"; }
grep -q ', 2 page(s):' prnview.out || { cat prnview.out; fail "expected two pages"; }
grep -q 'Two-sided printing *ON' prnview.out || { cat prnview.out; fail "two-sided printing did not reach the printer"; }
grep -q 'Job name *"doc' prnview.out || { cat prnview.out; fail "the job name did not reach the printer"; }
echo "driverless job: $(grep -c '^  page' prnview.out) pages, two-sided, read back"
