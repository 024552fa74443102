#!/bin/sh
# SPDX-License-Identifier: MIT
# Every source, build and script file of the tree names its licence in one of
# its first three lines. Usage: licence_lines.sh SOURCE_DIR
cd "$1" || exit 2
for folder in bankjoin tests bench cmake doc examples .ci; do
    [ -d "$folder" ] || { echo "no folder $folder: say here where the sources are now"; exit 1; }
done
missing=$(find bankjoin tests bench cmake doc examples .ci \
    -path '*/corpus' -prune -o -type f \
    \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.in' -o -name '*.cmake' -o -name '*.sh' \
       -o -name '*.1' -o -name CMakeLists.txt -o -name run \) -print |
    while IFS= read -r f; do head -3 "$f" | grep -q 'SPDX-License-Identifier: MIT' || echo "$f"; done)
[ -z "$(head -3 CMakeLists.txt | grep 'SPDX-License-Identifier: MIT')" ] && missing="$missing CMakeLists.txt"
if [ -n "$missing" ]; then
    echo "no SPDX-License-Identifier line near the top of:" $missing
    exit 1
fi
