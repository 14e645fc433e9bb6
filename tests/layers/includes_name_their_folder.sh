#!/bin/sh
# Every quoted include names its folder from the tree's root ("job/page_plan.h"), so where a
# header lives, and which layer it belongs to, is read off the include itself.
# Usage: includes_name_their_folder.sh SOURCE_FOLDER
cd "$1" || exit 1
bare=$(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' '*.c' 2>/dev/null | xargs grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]*"' 2>/dev/null)
if [ -n "$bare" ]; then
    echo "$bare"
    echo "FAIL: these includes do not name their folder"
    exit 1
fi
echo "ok"
