#!/bin/sh
# SPDX-License-Identifier: MIT
#
# No merge conflict is left in the tree: no text file holds a line that
# begins with "<<<<<<< " or ">>>>>>> ", or that is exactly "=======", the
# lines git writes around the two sides of a conflict. The files looked at
# are those git knows of (tracked, or new and not ignored) where SOURCE is
# the top of a work tree, otherwise every file but build/ and .git (a fresh
# copy of the tree); binary files are skipped. No file of ours needs such a
# line: underline a Markdown heading with more or fewer than seven "=", or
# write it with "#".
#
# Usage: conflict_markers.sh SOURCE
set -u
if [ $# -ne 1 ]; then
    echo "usage: $0 SOURCE" >&2
    exit 2
fi
cd "$1" || exit 2
pattern='^(<<<<<<< |>>>>>>> |=======$)'
top=$(git rev-parse --show-toplevel 2>/dev/null) && top=$(cd "$top" && pwd -P)
if [ "${top-}" = "$(pwd -P)" ]; then
    found=$(git -c core.quotePath=false grep --untracked -I -n -E "$pattern")
    [ $? -gt 1 ] && exit 2
else
    found=$(find . \( -path ./build -o -path ./.git \) -prune -o -type f -exec grep -I -n -H -E "$pattern" {} + |
        sed 's|^\./||')
fi
if [ -n "$found" ]; then
    printf '%s\n' "$found"
    echo "a merge conflict is left in these files: keep what each side meant, and remove the marker lines"
    exit 1
fi
echo "no file holds a merge conflict"
