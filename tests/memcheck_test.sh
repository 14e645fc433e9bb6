#!/bin/sh
# Runs a multi-page job with uncollated copies through printfilter, and one kvprintconf rewrite,
# under valgrind's memcheck: no memory error and no leak may be reported.
# Usage: memcheck_test.sh <printfilter> <kvprintconf built with the test model prefix> <model prefix>
set -eu
filter=$1 tool=$2 prefix=$3
work=$(mktemp -d /tmp/kvmemcheck_XXXXXX)
model=memcheck$$
trap 'rm -rf "$work" "$prefix/$model"' EXIT
memcheck="valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible"

printf 'PAPERINF T 600 DPI\nA4: 64 48\n' > "$work/paperinfij2"
printf 'A4:\t0\t0\t64\t48\n' > "$work/ImagingArea"
printf 'A4: 595 842\n' > "$work/PaperDimension"
printf '[kc]\nPageSize=A4\nCopies=2\nKVSkipBlank=ON\n' > "$work/rc"
for page in 1 2 3; do
  printf 'P6 64 48 255\n'
  head -c $((64 * 48 * 3)) /dev/urandom
done > "$work/job.ppm"
{ printf 'P6 64 48 255\n'; head -c $((64 * 48 * 3)) /dev/zero | tr '\0' '\377'; } >> "$work/job.ppm"

TMPDIR=$work $memcheck "$filter" -pi "$work/paperinfij2" -rc "$work/rc" "$work/job.ppm" > "$work/job.prn"

mkdir -p "$prefix/$model/bin/inf"
printf '[SelectionItem]\nCopies={"1~9"}\nMediaType={Plain,Thick}\n' > "$prefix/$model/bin/inf/kv${model}func"
printf '[%s]\nCopies=1\n' "$model" > "$prefix/$model/bin/inf/kv${model}rc"
ln -s "$tool" "$work/kvprintconf_$model"
$memcheck "$work/kvprintconf_$model" -copies 3 -md Thick
$memcheck "$work/kvprintconf_$model" > /dev/null
grep -q '^Copies=3$' "$prefix/$model/bin/inf/kv${model}rc"
echo "memcheck passed"
