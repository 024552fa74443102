#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The commands in BIN_DIR look for libraries in no folder a user's input
# controls: every RUNPATH or RPATH entry readelf shows for bankjoin, bankinfo
# and bankmake is an absolute path or starts with $ORIGIN (an empty entry,
# or a relative one, means the current directory, or a folder below it);
# and, run from a directory that holds libraries of the names they load
# (libdeflate.so.0, libpng16.so.16, libz.so.1, the installed library's own),
# each with a constructor that says it was loaded, they load none of them.
# Usage: tests/cli/runpath_check.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "runpath check: $*" >&2
    exit 1
}

for command in bankjoin bankinfo bankmake; do
    [ -x "$bin/$command" ] || fail "no $bin/$command"
    # "Library runpath: [a:b]" -> a:b
    paths=$(readelf -d "$bin/$command" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        # Every entry of the colon-separated list, empty ones included.
        rest="$line:"
        while [ -n "$rest" ]; do
            entry=${rest%%:*}
            rest=${rest#*:}
            case "$entry" in
                /*) ;;
                '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
                *) fail "$command has the RUNPATH entry '$entry' (in [$line]), which leads to the current directory" ;;
            esac
        done
    done <<<"$paths"
done

mkdir "$work/planted"
printf '#include <stdio.h>\n__attribute__((constructor)) static void planted(void) { fputs("planted library loaded\\n", stderr); }\n' \
    >"$work/planted.c"
cc -shared -fPIC -o "$work/planted.so" "$work/planted.c" || fail "cannot build a library to plant"
for name in libdeflate.so.0 libpng16.so.16 libz.so.1 libbankjoin_bank.so.1 libbankjoin_convert.so.1; do
    cp "$work/planted.so" "$work/planted/$name"
done
cd "$work/planted"
for command in bankjoin bankinfo bankmake; do
    # No arguments: the usage, once every library is loaded.
    said=$(env -u LD_LIBRARY_PATH -u LD_PRELOAD "$bin/$command" 2>&1 || true)
    case "$said" in
        *"planted library loaded"*) fail "$command loads a library from the current directory: $said" ;;
    esac
done
echo "runpath check: bankjoin, bankinfo and bankmake in $bin: no RUNPATH entry leads to the current directory, and no library planted there is loaded"
