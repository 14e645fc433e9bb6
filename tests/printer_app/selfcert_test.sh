#!/usr/bin/env bash
# The PWG's IPP Everywhere self-certification suite against kelvane-printer-app: its IPP tests
# (ipp-tests.test) and document tests (document-tests.test), run with the suite's own ipptool
# (Debian's does not know GENERATE-FILE) on a kc350 printer addressed directly, without DNS-SD.
#
#   selfcert_test.sh APP FAKE_PRINTER SUITE_FOLDER BUILD_FOLDER
#
# The suite is copied to BUILD_FOLDER/ippeveselfcert and its ipptool built there, again only when
# the suite changed. A failed test passes only when each expectation it failed is listed in
# selfcert_accepted.txt (beside this script, with the reason); a listed failure that no longer
# happens fails too, so that the list stays true. The suite's job waits take an aborted job for
# a finished one, so the jobs' end states are read back as well.
set -euo pipefail
app=$1 fake_printer=$2 suite=$3 build=$4
here=$(cd "$(dirname "$0")" && pwd)
accepted_list="$here/selfcert_accepted.txt"
copy="$build/ippeveselfcert"
ipptool="$copy/tools/ipptool"
work="$build/selfcert"
name="kvapp-selfcert-$$"
source "$here/server_lib.sh"

# The suite's ipptool: libcups and ipptool only, with GnuTLS (which PAPPL's development
# package brings) and without DNS-SD. The stamp holds a checksum of the suite's files and these
# options: the copy is rebuilt when either changed.
configure_options="--with-tls=gnutls --with-dnssd=no"
build_ipptool() {
  local sum
  sum=$( (echo "$configure_options"; cd "$suite" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum) |
         sha256sum | cut -d' ' -f1)
  if [ -x "$ipptool" ] && [ "$(cat "$copy/.kv-suite-sum" 2>/dev/null)" = "$sum" ]; then
    echo "The suite's ipptool is up to date: $ipptool"
    return 0
  fi
  echo "Building the suite's ipptool in $copy"
  rm -rf "$copy"
  mkdir -p "$copy"
  cp -R "$suite/." "$copy/"
  chmod -R u+w "$copy"
  # shellcheck disable=SC2086
  if ! (cd "$copy" && ./configure $configure_options && make -C cups -j "$(nproc 2>/dev/null || echo 2)" &&
        make -C tools ipptool) > "$copy/kv-build.log" 2>&1; then
    tail -n 40 "$copy/kv-build.log"
    echo "FAILED: the suite's ipptool did not build (whole log: $copy/kv-build.log)"
    return 1
  fi
  echo "$sum" > "$copy/.kv-suite-sum"
}

# Lines "FILE|TEST|EXPECTATION" of every failed expectation in ipptool's -t output: the
# attribute an EXPECTED line names ("!name" for NOT EXPECTED, STATUS for a wrong status), or
# "(none)" for a failed test without an EXPECTED line.
failed_expectations() {
  local file=$1 output=$2
  awk -v file="$file" '
    function flush() { if (failing && !named) print file "|" test "|(none)"; failing = 0 }
    /\[(PASS|FAIL|SKIP)\]$/ {
      flush()
      test = $0; sub(/ *\[(PASS|FAIL|SKIP)\]$/, "", test); sub(/^ */, "", test)
      failing = /\[FAIL\]$/; named = 0
      next
    }
    failing && /^ *(NOT )?EXPECTED: / {
      line = $0; sub(/^ */, "", line)
      negated = line ~ /^NOT /
      sub(/^(NOT )?EXPECTED: /, "", line); split(line, words, " ")
      print file "|" test "|" (negated ? "!" : "") words[1]
      named = 1
    }
    END { flush() }' "$output"
}

# The whole report of each failed test named in standard input ("FILE|TEST|..." lines).
print_failed_tests() {
  local file test rest
  sort -u -t'|' -k1,2 | while IFS='|' read -r file test rest; do
    awk -v test="$test" '
      /\[(PASS|FAIL|SKIP)\]$/ { name = $0; sub(/ *\[(PASS|FAIL|SKIP)\]$/, "", name); sub(/^ */, "", name)
                                 printing = (name == test && /\[FAIL\]$/) }
      /\[[0-9]+\]$/ { next }
      printing' "$work/${file%.test}.out"
  done
}

# ipptool FILE: runs one test file of the suite from the suite's tests folder (the files name
# their sample documents relative to it). ipptool's PAUSE (I-20 asks a person to take the paper
# out) waits for a key on the controlling terminal: ipptool runs in a session of its own, which
# has none, so the pause passes at once.
run_suite_file() {
  local file=$1 out="$work/${1%.test}"
  (cd "$copy/tests" && TMPDIR="$work/tmp" exec setsid "$ipptool" -I -T 60 -t "$uri" "$file") \
    > "$out.out" 2> "$out.err" < /dev/null &
  local pid=$!
  pids+=("$pid")
  wait "$pid" || true  # its exit status is 1 for any failed test; the report is read below
  echo "$file: $(grep -c '\[PASS\]$' "$out.out" || true) passed, $(grep -c '\[FAIL\]$' "$out.out" || true) failed," \
       "$(grep -c '\[SKIP\]$' "$out.out" || true) skipped"
}

build_ipptool
rm -rf "$work"
mkdir -p "$work/printer" "$work/spool" "$work/tmp"
trap stop_test_processes EXIT
status=0
fail() { echo "FAILED: $*"; status=1; }

start_server_with_printer kc kc350
uri="ipp://localhost:$port/ipp/print/kc"
wait_for_up_time "$uri" "$ipptool" || exit 1
run_suite_file ipp-tests.test
run_suite_file document-tests.test
if ! kill -0 "$server" 2>/dev/null; then
  echo "FAILED: the server ended during the suite (its log is $work/server.log)"
  exit 1
fi

: > "$work/failures.txt"
for file in ipp-tests.test document-tests.test; do
  out="$work/${file%.test}"
  # ipptool ends each file with a summary; an error of its own (a test file it cannot read, a
  # document it cannot make) goes to standard error.
  grep -q '^Summary: ' "$out.out" || fail "$file: ipptool did not finish the file (its output: $out.out)"
  if [ -s "$out.err" ]; then
    cat "$out.err"
    fail "$file: ipptool reported errors"
  fi
  failed_expectations "$file" "$out.out" >> "$work/failures.txt"
done

grep -v '^\s*\(#\|$\)' "$accepted_list" | cut -d'|' -f1-3 | sort -u > "$work/accepted.txt"
sort -u "$work/failures.txt" -o "$work/failures.txt"
comm -23 "$work/failures.txt" "$work/accepted.txt" > "$work/unexpected.txt"
comm -13 "$work/failures.txt" "$work/accepted.txt" > "$work/no-longer.txt"
while IFS='|' read -r file test expectation; do
  echo "accepted failure: $file: $test: $expectation"
done < <(comm -12 "$work/failures.txt" "$work/accepted.txt")
if [ -s "$work/unexpected.txt" ]; then
  while IFS='|' read -r file test expectation; do fail "$file: $test: $expectation"; done < "$work/unexpected.txt"
  echo "-- the failed tests as ipptool reported them:"
  print_failed_tests < "$work/unexpected.txt"
fi
while IFS='|' read -r file test expectation; do
  fail "$file: $test: $expectation is listed as an accepted failure in $accepted_list but did not fail" \
       "(it passes now, or the test was skipped or did not run): take it off the list"
done < "$work/no-longer.txt"

# The jobs' end states: each job the suite had printed completed. The suite cancels I-16.1, I-17
# and I-19 (they may also complete first). A Print-Job that PAPPL refuses as busy (the suite sends
# it again) leaves an aborted job of the same name, so a name counts as printed when one of its
# jobs completed; and each print test of the document file that passed has its completed job.
cat > "$work/jobs.test" <<'EOF'
{
	NAME "Jobs of the printer"
	OPERATION Get-Jobs
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri $uri
	ATTR keyword which-jobs completed
	ATTR keyword requested-attributes job-id,job-name,job-state
	STATUS successful-ok
	DISPLAY job-id
	DISPLAY job-name
	DISPLAY job-state
}
EOF
"$ipptool" -t -T 30 "$uri" "$work/jobs.test" < /dev/null > "$work/jobs.out" 2>&1 || { cat "$work/jobs.out"; fail "Get-Jobs"; }
awk '/^ *job-(id|name|state) \(/ { key = $1; value = $0; sub(/^[^=]*= /, "", value); job[key] = value
                                   if (("job-id" in job) && ("job-name" in job) && ("job-state" in job)) {
                                     print job["job-id"] "|" job["job-state"] "|" job["job-name"]; delete job } }' \
  "$work/jobs.out" > "$work/jobs.txt"
cut -d'|' -f3- "$work/jobs.txt" | sort -u > "$work/job-names.txt"
grep '^[0-9]*|completed|' "$work/jobs.txt" | cut -d'|' -f3- | sort -u > "$work/completed-names.txt" || true
while IFS= read -r job_name; do
  case "$job_name" in
    "I-16.1 Cancel-Job Test" | "I-17 Cancel-My-Jobs Test" | "I-19 Close-Job Test Job") continue ;;
  esac
  fail "no job \"$job_name\" completed; its jobs (id|state): $(grep -F "|$job_name" "$work/jobs.txt" | cut -d'|' -f1,2 | tr '\n' ' ')" \
       "(the server's log: $work/server.log)"
done < <(comm -23 "$work/job-names.txt" "$work/completed-names.txt")
printed=$(grep -c '^ *D-[0-9.]* Print .*\[PASS\]$' "$work/document-tests.out" || true)
completed=$(grep -c '^D-' "$work/completed-names.txt" || true)
[ "$printed" -eq "$completed" ] ||
  fail "$printed print tests of document-tests.test passed, but $completed of their jobs completed ($work/jobs.txt)"
# What reached the printer are whole streams: PJL header to PJL trailer.
for output in "$work"/printer/job-*.prn; do
  [ -s "$output" ] || continue
  if ! head -c 9 "$output" | grep -qa '%-12345X' || ! tail -c 12 "$output" | grep -qa '%-12345X'; then
    fail "$output is not a whole printer stream"
  fi
done
exit $status
