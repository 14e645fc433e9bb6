#!/bin/sh
# Installs the driver from a build configured with a model folder inside a temporary folder,
# then runs the installed programs from there. Also checks a staged (DESTDIR) installation.
# Usage: install_test.sh <source folder>
set -eu
src=$1
work=$(mktemp -d /tmp/kvinstall_XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root

cmake -S "$src" -B "$work/build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
      -DKV_MODEL_PREFIX="$root/opt/kelvane" -DCMAKE_INSTALL_PREFIX="$root/usr" \
      -DKV_CUPS_FILTER_DIR="$root/usr/lib/cups/filter" -DKV_CUPS_PPD_DIR="$root/usr/share/ppd/kelvane" >/dev/null
cmake --build "$work/build" -j 2 >/dev/null
cmake --install "$work/build" >/dev/null

bin=$root/opt/kelvane/kc350/bin
fail() { echo "install test: $*" >&2; exit 1; }
[ -x "$bin/printfilter" ] || fail "no printfilter"
[ -L "$bin/kvprintconf_kc350" ] || fail "kvprintconf_kc350 is not a link"
[ "$(readlink "$bin/kvprintconf_kc350")" = kvprintconf ] || fail "the link does not point at kvprintconf"
[ "$(stat -c %a "$bin/inf/kvkc350rc")" = 644 ] || fail "rc file mode is not 644"
[ "$(stat -c %a "$bin/printfilter")" = 755 ] || fail "printfilter mode is not 755"
[ -x "$root/usr/lib/cups/filter/pdftokelvane" ] || fail "no CUPS filter"
[ -f "$root/usr/share/ppd/kelvane/kc350.ppd" ] || fail "no PPD"
[ -f "$root/usr/share/man/man8/pdftokelvane.8" ] || fail "no manual page for pdftokelvane"
for page in printfilter kvprintconf prnview; do
  [ -f "$root/usr/share/man/man1/$page.1" ] || fail "no manual page for $page"
done

"$bin/kvprintconf_kc350" | grep -q '^Usage on kc350:$' || fail "usage"
"$bin/kvprintconf_kc350" -pt Kv3x5 -copies 2 || fail "kvprintconf could not set the page size"
grep -q '^Copies=2$' "$bin/inf/kvkc350rc" || fail "rc file not rewritten"

# One 3 x 5 inch page: 1800 x 3000 pixels at 600 dpi.
size=$(grep '^Kv3x5:' "$bin/inf/paperinfij2" | cut -d' ' -f2,3)
[ "$size" = "1800 3000" ] || fail "unexpected Kv3x5 size $size"
{ printf 'P6 1800 3000 255\n'; head -c $((1800 * 3000 * 3)) /dev/zero; } > "$work/page.ppm"
"$bin/printfilter" -pi "$bin/inf/paperinfij2" -rc "$bin/inf/kvkc350rc" "$work/page.ppm" > "$work/job.prn" 2>"$work/err" \
  || fail "printfilter failed: $(cat "$work/err")"
"$root/usr/bin/prnview" "$work/job.prn" > "$work/report" || fail "prnview refused the job"
grep -q '2 page(s)' "$work/report" || fail "expected two copies: $(cat "$work/report")"
grep -q 'page 1: 1800 x 3000 pixels' "$work/report" || fail "page size"

# A staged installation puts everything below DESTDIR, the link included.
DESTDIR=$work/staged cmake --install "$work/build" >/dev/null
[ -L "$work/staged$bin/kvprintconf_kc350" ] || fail "no link in the staged installation"
[ -f "$work/staged$bin/inf/paperinfij2" ] || fail "no paper file in the staged installation"
echo "install test passed"
