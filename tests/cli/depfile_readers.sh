#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The dependency file as GNU make and Ninja read it, for a file named with
# each byte in turn (and the places where a byte means something else):
# bankmake either refuses the name, as doc/bankmake.1 says it refuses it,
# or writes a rule that both read back as it is. For each name written,
# make -q and ninja -n must find the bank up to date, then out of date once
# the input is touched, and once it is removed (the empty rule keeps make
# going), with nothing on standard error.
# Usage: tests/cli/depfile_readers.sh BANKMAKE SOURCE_DIR
set -uo pipefail
bankmake=$1
bank=$2/examples/gems.bnk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    printf 'depfile readers: %q: %s\n' "$1" "$2" >&2
    failures=$((failures + 1))
}

# The names bankmake refuses: every byte below 0x20, 0x7f and " & ' * ; <
# = > ? ^ ` | anywhere; a space, a backslash or ':' at the end; a backslash
# before # $ % or :.
refused() {
    case $1 in
    *[[:cntrl:]]* | *[\"\&\'\*\;\<\=\>\?\^\`\|]*) return 0 ;;
    *' ' | *'\' | *:) return 0 ;;
    *'\#'* | *'\$'* | *'\%'* | *'\:'*) return 0 ;;
    esac
    return 1
}

# Whether `make -q` and `ninja -n` say what they should in $1, where
# bankmake made $3 from the input $2.
readers_agree() {
    local dir=$1 name=$2 output=$3 out
    touch -d '-2 hours' "$dir/$name"
    touch -d '-1 hour' "$dir/$output"
    if [ -f "$dir/Makefile" ]; then
        out=$(cd "$dir" && make -q -- "$output" 2>&1) || { echo "make: up to date: exit $?: $out"; return; }
        touch -d '-30 minutes' "$dir/$name"
        out=$(cd "$dir" && make -q -- "$output" 2>&1)
        [ $? -eq 1 ] && [ -z "$out" ] || { echo "make: touched: $out"; return; }
        rm "$dir/$name"
        out=$(cd "$dir" && make -q -- "$output" 2>&1)
        [ $? -eq 1 ] && [ -z "$out" ] || { echo "make: removed: $out"; return; }
    else
        out=$(cd "$dir" && ninja -n 2>&1)
        [ "$out" = "ninja: no work to do." ] || { echo "ninja: up to date: $out"; return; }
        touch -d '-30 minutes' "$dir/$name"
        out=$(cd "$dir" && ninja -n 2>&1) && [ "${out#\[1/1\]}" != "$out" ] || { echo "ninja: touched: $out"; return; }
        rm "$dir/$name"
        out=$(cd "$dir" && ninja -n 2>&1) && [ "${out#\[1/1\]}" != "$out" ] || { echo "ninja: removed: $out"; return; }
    fi
}

check() {
    local name=$1 output=${2:-out.bnk} reader dir said
    for reader in make ninja; do
        dir=$work/$reader
        rm -rf "$dir" && mkdir "$dir"
        cp "$bank" "$dir/$name" || { fail "$name" "cannot be made here"; return; }
        printf 'cd "$(dirname "$0")" && exec %q -o %q --depfile out.d -- %q >/dev/null\n' \
            "$bankmake" "$output" "$name" >"$dir/make.sh"
        if refused "$name"; then
            said=$(bash "$dir/make.sh" 2>&1)
            [ $? -eq 1 ] && [ "${said%cannot stand in a dependency file}" != "$said" ] ||
                fail "$name" "not refused: $said"
            [ ! -e "$dir/$output" ] && [ ! -e "$dir/out.d" ] || fail "$name" "refused, but something was written"
            return
        fi
        if [ $reader = make ]; then
            printf '%s:\n\t@exit 1\ninclude out.d\n' "$(printf '%s' "$output" | sed 's/[ %:#]/\\&/g; s/\$/$$/g')" \
                >"$dir/Makefile"
            said=$(bash "$dir/make.sh" 2>&1) || { fail "$name" "bankmake failed: $said"; return; }
        else
            printf 'rule bank\n  command = bash make.sh\n  depfile = out.d\n  deps = gcc\nbuild %s: bank\n' \
                "$(printf '%s' "$output" | sed 's/\$/$$/g; s/ /$ /g; s/:/$:/g')" >"$dir/build.ninja"
            said=$(cd "$dir" && ninja 2>&1) || { fail "$name" "ninja failed: $said"; return; }
        fi
        said=$(readers_agree "$dir" "$name" "$output")
        [ -z "$said" ] || fail "$name" "$output: $said"
    done
}

for code in $(seq 1 255); do
    [ "$code" -eq 47 ] && continue # '/' parts directories
    byte=$(printf "\\$(printf '%03o' "$code")")
    check "a${byte}b.bnk"
    case $byte in [[:alnum:]] | [^[:ascii:]]) ;; *) check "${byte}b.bnk" ;; esac
done
for name in 'a.bnk ' 'a.bnk\' 'a.bnk:' 'a\#b.bnk' 'a\$b.bnk' 'a\%b.bnk' 'a\:b.bnk' 'a\ b.bnk' 'a\\ b.bnk' \
    'a\\\ b.bnk' 'a\b.bnk' 'a$$b.bnk' '\#b.bnk' 'a\\#b.bnk' 'a b c.bnk' 'a%b%.bnk'; do
    check "$name"
done
# Outputs are targets too: each of what a name may hold, in the bank's name.
for output in 'o b.bnk' 'o#b.bnk' 'o$b.bnk' 'o%b.bnk' 'o:b.bnk'; do
    check in.bnk "$output"
done
[ "$failures" -eq 0 ] || { echo "depfile readers: $failures failures" >&2; exit 1; }
