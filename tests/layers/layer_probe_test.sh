#!/bin/sh
# A public header of another layer compiles, a private one does not: the compiler cannot find it.
# Usage: layer_probe_test.sh CMAKE BUILD_FOLDER
cmake=$1
build=$2
log=$(mktemp)
trap 'rm -f "$log"' EXIT

if ! "$cmake" --build "$build" --target layer_probe_public >"$log" 2>&1; then
    cat "$log"
    echo "FAIL: a public header of the engine does not compile in the shared layer's view"
    exit 1
fi
if "$cmake" --build "$build" --target layer_probe_private >"$log" 2>&1; then
    echo "FAIL: the engine's private header filter/spool_file.h compiled in the shared layer's view"
    exit 1
fi
if ! grep -q "filter/spool_file.h: No such file or directory" "$log"; then
    cat "$log"
    echo "FAIL: the private include failed for another reason than a missing header"
    exit 1
fi
echo "ok: filter/job_settings.h is reachable from job/, filter/spool_file.h is not"
