#!/bin/sh
# SPDX-License-Identifier: MIT
#
# The README's quick start, run as a newcomer runs it: in a fresh copy of the
# source tree, each command of its ```sh block in turn, in one session of
# bash, as typed at a prompt. Every command must succeed (a command of
# "a && b" too): the first that fails ends the run, which names its line of
# the README and its exit status. Comment and blank lines are skipped; a line
# that ends in a backslash goes on on the next.
#
# As root on a machine without sudo (a container), "sudo" runs the command
# itself, as the README tells root to leave it out.
#
# Usage: quick_start.sh SOURCE DIR
#            copy the source tree SOURCE into DIR (emptied first, as
#            transcripts.sh --fresh-copy copies it) and run the quick start
#            of SOURCE/README.md there
set -u
if [ $# -ne 2 ]; then
    echo "usage: $0 SOURCE DIR" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd -P)
source=$(cd "$1" && pwd -P) || exit 2
rm -rf "$2" && mkdir -p "$2" && dir=$(cd "$2" && pwd -P) || exit 2
sh "$here/transcripts.sh" --fresh-copy "$source" "$dir" || exit 2
lines=$(sh "$here/transcripts.sh" --quick-start "$source/README.md") || exit 2
first=$(awk '/^## Quick start/ { under = 1 } under && /^```sh *$/ { print NR; exit }' "$source/README.md")

# The session: each command followed by a check of its status.
session=$dir.session
bin=$dir.bin
rm -rf "$bin"
{
    cat <<'END'
__qs_check() {
    __qs_status=$?
    [ "$__qs_status" -eq 0 ] && return
    printf 'README.md:%s: the quick start failed (exit status %s):\n    %s\n' "$1" "$__qs_status" "$2" >&2
    exit 1
}
END
    number=$first command='' at=''
    while IFS= read -r line; do
        number=$((number + 1))
        if [ -z "$command" ]; then
            case ${line#"${line%%[![:space:]]*}"} in
                '' | '#'*) continue ;;
            esac
            at=$number
        fi
        command=$command$line
        case $line in
            *\\) command="$command
"
                continue ;;
        esac
        printf '%s\n' "$command"
        quoted=$(printf '%s' "$command" | sed "s/'/'\\\\''/g")
        printf "__qs_check %s '%s'\n" "$at" "$quoted"
        command=''
    done <<EOF
$lines
EOF
    printf '%s\n' ': >"$__qs_done"'
} >"$session"

echo "The README's quick start, in $dir:"
printf '%s\n' "$lines" | sed 's/^/    /'
path=$PATH
if [ "$(id -u)" -eq 0 ] && ! command -v sudo >/dev/null; then
    mkdir -p "$bin"
    printf '#!/bin/sh\nexec "$@"\n' >"$bin/sudo"
    chmod +x "$bin/sudo"
    path=$bin:$PATH
fi
rm -f "$dir.done"
(cd "$dir" && PATH=$path __qs_done="$dir.done" bash "$session" </dev/null) || exit 1
if [ ! -e "$dir.done" ]; then
    echo "README.md: the quick start ended before its last command (an exit?); the session is $session" >&2
    exit 1
fi
echo "every command of the README's quick start succeeded"
