#!/bin/sh
# Installs the driver from a build configured with a model prefix inside a temporary folder,
# then runs the installed programs of every model from there. Also checks a staged (DESTDIR)
# installation, and a build that installs one model only (KV_MODELS).
# Usage: install_test.sh <source folder>
set -eu
src=$1
work=$(mktemp -d /tmp/kvinstall_XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root
fail() { echo "install test: $*" >&2; exit 1; }

cmake -S "$src" -B "$work/build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
      -DKV_MODEL_PREFIX="$root/opt/kelvane" -DCMAKE_INSTALL_PREFIX="$root/usr" \
      -DKV_CUPS_FILTER_DIR="$root/usr/lib/cups/filter" -DKV_CUPS_PPD_DIR="$root/usr/share/ppd/kelvane" >/dev/null
cmake --build "$work/build" -j 2 >/dev/null
cmake --install "$work/build" >/dev/null

[ -x "$root/usr/lib/cups/filter/pdftokelvane" ] || fail "no CUPS filter"
[ -f "$root/usr/share/man/man8/pdftokelvane.8" ] || fail "no manual page for pdftokelvane"
for page in printfilter kvprintconf prnview kelvane-printer-app; do
  [ -f "$root/usr/share/man/man1/$page.1" ] || fail "no manual page for $page"
done
# The manual pages name the folders of this installation, not the defaults.
for page in "$root"/usr/share/man/man*/*; do
  if sed -e "s|$root/opt/kelvane||g" -e "s|$root/usr/share/ppd/kelvane||g" "$page" | grep -q -e /opt/kelvane -e /usr/share/ppd/kelvane; then
    fail "$page names a default folder"
  fi
done
grep -q "$root/opt/kelvane/" "$root/usr/share/man/man1/kvprintconf.1" || fail "kvprintconf(1) does not name the model prefix"

# Every folder under model/ is installed as a model folder with its PPD.
models=$(cd "$src/model" && for folder in */; do echo "${folder%/}"; done)
[ -n "$models" ] || fail "no model folders in $src/model"
[ "$(ls "$root/opt/kelvane")" = "$models" ] || fail "installed models $(ls "$root/opt/kelvane" | tr '\n' ' ')are not the model folders"
[ "$(ls "$root/usr/share/ppd/kelvane")" = "$(printf '%s.ppd\n' $models)" ] || fail "PPDs: $(ls "$root/usr/share/ppd/kelvane" | tr '\n' ' ')"

{ printf 'P6 1800 3000 255\n'; head -c $((1800 * 3000 * 3)) /dev/zero; } > "$work/page.ppm"
for model in $models; do
  bin=$root/opt/kelvane/$model/bin
  [ -x "$bin/printfilter" ] || fail "$model: no printfilter"
  [ -x "$bin/kvrender" ] || fail "$model: no kvrender"
  [ "$(stat -c %a "$bin/printfilter")" = 755 ] || fail "$model: printfilter mode is not 755"
  [ -L "$bin/kvprintconf_$model" ] || fail "$model: kvprintconf_$model is not a link"
  [ "$(readlink "$bin/kvprintconf_$model")" = kvprintconf ] || fail "$model: the link does not point at kvprintconf"
  for file in paperinfij2 ImagingArea PaperDimension "kv${model}func" "kv${model}rc" "kv${model}desc"; do
    cmp -s "$src/model/$model/$file" "$bin/inf/$file" || fail "$model: inf/$file is not the model's file"
    [ "$(stat -c %a "$bin/inf/$file")" = 644 ] || fail "$model: inf/$file mode is not 644"
  done
  ppd=$root/usr/share/ppd/kelvane/$model.ppd
  grep -qx "\*KVModelFolder: \"$bin\"" "$ppd" || fail "$model: the PPD does not name $bin: $(grep KVModelFolder "$ppd")"
  grep -qx "\*KVModel: \"$model\"" "$ppd" || fail "$model: the PPD names another model"

  "$bin/kvprintconf_$model" | grep -qx "Usage on $model:" || fail "$model: usage"
  "$bin/kvprintconf_$model" -pt Kv3x5 -copies 2 || fail "$model: kvprintconf could not set the page size"
  grep -qx 'Copies=2' "$bin/inf/kv${model}rc" || fail "$model: rc file not rewritten"

  # One 3 x 5 inch page: 1800 x 3000 pixels at 600 dpi, two copies.
  size=$(grep '^Kv3x5:' "$bin/inf/paperinfij2" | cut -d' ' -f2,3)
  [ "$size" = "1800 3000" ] || fail "$model: unexpected Kv3x5 size $size"
  "$bin/printfilter" -pi "$bin/inf/paperinfij2" -rc "$bin/inf/kv${model}rc" "$work/page.ppm" > "$work/job.prn" 2>"$work/err" \
    || fail "$model: printfilter failed: $(cat "$work/err")"
  "$root/usr/bin/prnview" "$work/job.prn" > "$work/report" || fail "$model: prnview refused the job"
  grep -q '2 page(s)' "$work/report" || fail "$model: expected two copies: $(cat "$work/report")"
  grep -q 'page 1: 1800 x 3000 pixels' "$work/report" || fail "$model: page size"
done

# A staged installation puts everything below DESTDIR, the links included.
DESTDIR=$work/staged cmake --install "$work/build" >/dev/null
for model in $models; do
  bin=$root/opt/kelvane/$model/bin
  [ -L "$work/staged$bin/kvprintconf_$model" ] || fail "$model: no link in the staged installation"
  [ -f "$work/staged$bin/inf/paperinfij2" ] || fail "$model: no paper file in the staged installation"
done

# KV_MODELS installs the models it names and no other; a name that is no model folder is refused.
last=$(echo "$models" | tail -n 1)
cmake -S "$src" -B "$work/build" -DKV_MODELS="$last" >/dev/null
cmake --build "$work/build" -j 2 >/dev/null
DESTDIR=$work/one cmake --install "$work/build" >/dev/null
[ "$(ls "$work/one$root/opt/kelvane")" = "$last" ] || fail "KV_MODELS=$last installed $(ls "$work/one$root/opt/kelvane" | tr '\n' ' ')"
[ "$(ls "$work/one$root/usr/share/ppd/kelvane")" = "$last.ppd" ] || fail "KV_MODELS=$last installed other PPDs"
if cmake -S "$src" -B "$work/build" -DKV_MODELS=nosuchmodel > "$work/configure.log" 2>&1; then
  fail "KV_MODELS=nosuchmodel was taken"
fi
grep -q 'KV_MODELS names nosuchmodel' "$work/configure.log" || fail "no reason for refusing KV_MODELS: $(cat "$work/configure.log")"
echo "install test passed ($(echo $models))"
