#!/usr/bin/env bash
# Driverless printing from CUPS: a private cupsd makes an IPP Everywhere queue for a printer of
# kelvane-printer-app (lpadmin -m everywhere), `lp` prints a PDF, and what the printer emulator
# received is read back page by page.
#
#   driverless_test.sh APP FAKE_PRINTER PRIVATE_CUPSD PRNVIEW WORK_FOLDER
set -euo pipefail
app=$1 fake_printer=$2 private_cupsd=$3 prnview=$4 work=$5

rm -rf "$work"
mkdir -p "$work/printer" "$work/spool" "$work/tmp"
# The scheduler runs its filters and backends as lp, which must reach its folders: they go
# under /tmp, not the build tree (a clone in root's home is closed to other users).
cupsd_dir=$(mktemp -d /tmp/kv-driverless-cupsd.XXXXXX)
cd "$work"
name="kvapp-driverless-$$"
source "$(dirname "$0")/server_lib.sh"
cleanup() {
  "$private_cupsd" stop "$cupsd_dir" >/dev/null 2>&1 || true
  rm -rf "$cupsd_dir"
  stop_test_processes
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  tail -n 40 server.log || true
  exit 1
}

start_server_with_printer tiny kctiny

cups_port=$("$private_cupsd" start "$cupsd_dir")
export CUPS_SERVER="127.0.0.1:$cups_port"
lpadmin -p q -E -v "ipp://localhost:$port/ipp/print/tiny" -m everywhere 2>lpadmin.err || { cat lpadmin.err; fail "lpadmin"; }

gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=doc.pdf -sPAPERSIZE=a4 \
   -c "1 0 0 setrgbcolor clippath fill showpage 0 0 1 setrgbcolor clippath fill showpage"
lp -d q -o sides=two-sided-long-edge doc.pdf > lp.out || fail "lp"
wait_for_file printer/job-1.prn 60 || { lpstat -W all -o || true; fail "no job reached the printer"; }

"$prnview" printer/job-1.prn > prnview.out 2>&1 || { cat prnview.out; fail "the printer stream is malformed"; }
grep -q ', 2 page(s):' prnview.out || { cat prnview.out; fail "expected two pages"; }
grep -q 'Two-sided printing *ON' prnview.out || { cat prnview.out; fail "two-sided printing did not reach the printer"; }
grep -q 'Job name *"doc' prnview.out || { cat prnview.out; fail "the job name did not reach the printer"; }
echo "driverless job: $(grep -c '^  page' prnview.out) pages, two-sided, read back"
