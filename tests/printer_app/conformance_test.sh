#!/usr/bin/env bash
# The IPP Everywhere suite of cups-ipp-utils (which takes in the IPP/2.0 suite) against
# kelvane-printer-app with the sample model. Debian ships no sample documents for it, so they
# are made here with Ghostscript: PWG raster at every resolution and type the printer
# advertises, JPEG and PDF. ipptool's exit status and summary leave out INCLUDEd files, so the
# "[FAIL]" lines of the whole run are counted; only the listed exceptions may fail.
#
#   conformance_test.sh APP FAKE_PRINTER WORK_FOLDER
set -euo pipefail
app=$1 fake_printer=$2 work=$3
name="kvapp-conformance-$$"
source "$(dirname "$0")/server_lib.sh"
suites=/usr/share/cups/ipptool

# What the application does not offer, as the attribute an EXPECT names; each is explained in
# the design notes (docs/DESIGN.md, section 4, "Conformance exceptions").
# A failed test passes only when every one of its failed expectations is listed here.
exceptions=(
  overrides-supported   # lists what the printer honours (pages, print-color-mode), not document-number
)

rm -rf "$work"
mkdir -p "$work/printer" "$work/spool" "$work/tmp"
cd "$work"
trap stop_test_processes EXIT

# Sample documents: a little text and a colour box, so pages are neither blank nor slow.
page='/Helvetica findfont 24 scalefont setfont 72 700 moveto (Kelvane conformance page) show
      0.2 0.4 0.8 setrgbcolor 72 400 200 200 rectfill 0.9 0.1 0.1 setrgbcolor 300 200 100 100 rectfill showpage'
gs_page() {  # device output size-options...
  local device=$1 output=$2
  shift 2
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE="$device" -sOutputFile="$output" "$@" -c "$page" 2>/dev/null
}
gs_page pdfwrite document-a4.pdf -sPAPERSIZE=a4 -dFIXEDMEDIA
gs_page pdfwrite document-letter.pdf -sPAPERSIZE=letter -dFIXEDMEDIA
gs_page jpeg color.jpg -r50 -dDEVICEWIDTHPOINTS=288 -dDEVICEHEIGHTPOINTS=432 -dFIXEDMEDIA
gs_page jpeggray gray.jpg -r50 -dDEVICEWIDTHPOINTS=288 -dDEVICEHEIGHTPOINTS=432 -dFIXEDMEDIA
declare -A sizes=([color.jpg-4x6]="-dDEVICEWIDTHPOINTS=288 -dDEVICEHEIGHTPOINTS=432" [gray.jpg-4x6]="-dDEVICEWIDTHPOINTS=288 -dDEVICEHEIGHTPOINTS=432"
                  [document-a4]="-sPAPERSIZE=a4" [onepage-a4]="-sPAPERSIZE=a4"
                  [document-letter]="-sPAPERSIZE=letter" [onepage-letter]="-sPAPERSIZE=letter")
declare -A spaces=([sgray-8]=18 [srgb-8]=19)
for type in sgray-8 srgb-8; do
  mkdir -p "pwg-raster-samples-600dpi/$type"
  for doc in "${!sizes[@]}"; do
    # shellcheck disable=SC2086
    gs_page pwgraster "pwg-raster-samples-600dpi/$type/$doc-$type-600dpi.pwg" -r600 ${sizes[$doc]} -dFIXEDMEDIA \
      -dcupsColorSpace="${spaces[$type]}" -dcupsBitsPerColor=8 &
  done
  wait
done
cp "$suites"/ipp-everywhere.test "$suites"/ipp-2.0.test "$suites"/ipp-1.1.test .
# ipptool reads every FILE while it parses, also those of tests skipped for resolutions and
# types the printer does not advertise: those get empty stand-ins that are never sent.
grep -ho 'FILE [^ ]*pwg-raster-samples[^ ]*' ./*.test | cut -d' ' -f2 | sort -u | while read -r file; do
  [ -e "$file" ] || { mkdir -p "$(dirname "$file")"; : > "$file"; }
done

start_server_with_printer kc kc350
wait_for_up_time "ipp://localhost:$port/ipp/print/kc" || exit 1
ipptool -t -I -T 60 -V 2.0 -f document-a4.pdf "ipp://localhost:$port/ipp/print/kc" ipp-everywhere.test > ipptool.out 2>&1 || true
# The suite's Cancel-Job reaches a job just as PAPPL starts it now and then; the server must
# live through that.
if ! kill -0 "$server" 2>/dev/null; then
  echo "FAILED: the server ended during the suite (its log is server.log)"
  exit 1
fi
status=0
echo "ipptool: $(grep -c '\[PASS\]' ipptool.out || true) passed, $(grep -c '\[SKIP\]' ipptool.out || true) skipped," \
     "$(grep -c '\[FAIL\]' ipptool.out || true) failed"
# Each failed test with the expectations it failed: "test name|attribute".
awk '/\[(PASS|FAIL|SKIP)\]/ { failing = /\[FAIL\]/; test = $0; sub(/ *\[FAIL\].*/, "", test); sub(/^ */, "", test); if (failing) print test "|(test)" }
     failing && /EXPECTED: / { line = $0; sub(/.*EXPECTED: /, "", line); split(line, words, " "); print test "|" words[1] }' \
  ipptool.out > failures.txt
while IFS='|' read -r test attribute; do
  [ "$attribute" = "(test)" ] && continue
  allowed=0
  for exception in "${exceptions[@]}"; do [ "$attribute" = "$exception" ] && allowed=1; done
  if [ $allowed -eq 1 ]; then
    echo "known PAPPL 1.3.1 exception: $test: $attribute"
  else
    echo "FAILED: $test: $attribute"
    status=1
  fi
done < failures.txt
# A failed test without a failed expectation (a status, a missing file) is a failure too.
while IFS='|' read -r test attribute; do
  [ "$attribute" = "(test)" ] || continue
  grep -qF "$test|" <(grep -v '|(test)$' failures.txt) || { echo "FAILED: $test"; status=1; }
done < failures.txt
if [ "$(grep -c '\[PASS\]' ipptool.out || true)" -lt 60 ]; then
  echo "too few tests ran"
  status=1
fi
# Every job that reached the printer is a whole stream: PJL header to PJL trailer. (A job
# cancelled before it printed leaves an empty connection.)
for output in printer/job-*.prn; do
  [ -s "$output" ] || continue
  head -c 9 "$output" | grep -qa '%-12345X' && tail -c 12 "$output" | grep -qa '%-12345X' ||
    { echo "FAILED: $output is not a whole printer stream"; status=1; }
done
if [ $status -ne 0 ]; then
  grep -B2 -A30 '\[FAIL\]' ipptool.out | head -300
fi
exit $status
