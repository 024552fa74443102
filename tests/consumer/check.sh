#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed library as another project uses it. Installs the static
# build in BUILD_DIR and a shared build made here into temporary prefixes,
# and for each:
#   - compiles every installed header alone (C++20, and convert.h as C11),
#     with every warning an error;
#   - builds and runs the consumer through CMake's package and through
#     pkg-config, a program written with the 1.0 names, and the README's
#     example program;
# and checks that the shared libraries carry a SONAME and export nothing but
# the library's own names.
# Usage: tests/consumer/check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Their chatter goes to a log in the work directory, not to a device.
log="$work/build.log"
fail() {
    echo "consumer check: $*" >&2
    tail -30 "$log" >&2 || true
    exit 1
}
strict=(-Wall -Wextra -Wpedantic -Werror)

check_prefix() {
    local prefix=$1 kind=$2
    local include="$prefix/include"
    [ -d "$include/bankjoin" ] || fail "$kind: no include/bankjoin in the install"
    while IFS= read -r header; do
        local name=${header#"$include/"}
        printf '#include <%s>\n#include <%s>\n' "$name" "$name" >"$work/alone.cpp"
        c++ -std=c++20 "${strict[@]}" -I"$include" -fsyntax-only "$work/alone.cpp" >>"$log" 2>&1 ||
            fail "$kind: <$name> does not compile alone"
    done < <(find "$include" -name '*.h' | sort)
    printf '#include <bankjoin/convert/convert.h>\n' >"$work/alone.c"
    cc -std=c11 "${strict[@]}" -I"$include" -fsyntax-only "$work/alone.c" >>"$log" 2>&1 ||
        fail "$kind: <bankjoin/convert/convert.h> does not compile alone as C"

    cmake -S "$here" -B "$work/cmake-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >>"$log" 2>&1 ||
        fail "$kind: the consumer does not configure against the package"
    cmake --build "$work/cmake-$kind" >>"$log" 2>&1 || fail "$kind: the consumer does not build through CMake"
    "$work/cmake-$kind/consumer"

    local pc_dir flags
    pc_dir=$(dirname "$(find "$prefix" -name bankjoin.pc)")
    flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs bankjoin)
    # shellcheck disable=SC2086
    c++ -std=c++20 "${strict[@]}" "$here/consumer.cpp" -o "$work/consumer-pc-$kind" $flags \
        -Wl,-rpath,"$prefix/lib" >>"$log" 2>&1 || fail "$kind: the consumer does not build through pkg-config"
    "$work/consumer-pc-$kind"

    # A program written with the 1.0 names still builds and means the same.
    # shellcheck disable=SC2086
    c++ -std=c++20 "${strict[@]}" -Wno-deprecated-declarations "$here/old_names.cpp" -o "$work/old_names-$kind" \
        $flags -Wl,-rpath,"$prefix/lib" >>"$log" 2>&1 || fail "$kind: a program with the 1.0 names does not build"
    "$work/old_names-$kind" >>"$log" || fail "$kind: the 1.0 names do not mean what they meant"

    # The README's example program, the way the README builds it.
    # shellcheck disable=SC2086
    c++ -std=c++20 "${strict[@]}" "$source_dir/examples/bank_summary.cpp" -o "$work/bank_summary-$kind" $flags \
        -Wl,-rpath,"$prefix/lib" >>"$log" 2>&1 || fail "$kind: examples/bank_summary.cpp does not build"
    local summary
    summary=$("$work/bank_summary-$kind" "$source_dir/examples/slimes.bnk")
    [ "$(printf '%s\n' "$summary" | head -1)" = "$source_dir/examples/slimes.bnk: 10 sprites, 2 CLUT blocks" ] ||
        fail "$kind: examples/bank_summary.cpp says: $summary"
}

cmake --install "$build" --prefix "$work/static" >>"$log" || fail "static: cannot install"
[ -f "$work/static/share/doc/bankjoin/LICENSE" ] || fail "static: the licence is not installed"
check_prefix "$work/static" static

cmake -S "$source_dir" -B "$work/shared-build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON \
    -DBANKJOIN_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >>"$log" 2>&1 || fail "shared: cannot configure"
cmake --build "$work/shared-build" >>"$log" 2>&1 || fail "shared: cannot build"
cmake --install "$work/shared-build" --prefix "$work/shared" >>"$log" || fail "shared: cannot install"
for lib in bank convert; do
    so=$(find "$work/shared" -name "libbankjoin_$lib.so.*.*.*")
    [ -n "$so" ] || fail "shared: no versioned libbankjoin_$lib.so"
    soname=$(objdump -p "$so" | awk '$1 == "SONAME" { print $2 }')
    [ "$soname" = "libbankjoin_$lib.so.2" ] || fail "shared: libbankjoin_$lib has SONAME '$soname'"
    # Every defined dynamic symbol is the library's: bankjoin::... or
    # bankjoin_... (the standard library's inline statics, which must stay
    # unique across a process, are "u" symbols of their own).
    strays=$(nm -D --defined-only "$so" | awk '$2 != "u" { print $3 }' | c++filt |
             grep -v -e '^bankjoin::' -e '^bankjoin_' -e '^_init$' -e '^_fini$' || true)
    [ -z "$strays" ] || fail "shared: libbankjoin_$lib exports $(echo "$strays" | head -3 | tr '\n' ' ')"
done
"$work/shared/bin/bankmake" --version >/dev/null || fail "shared: the installed bankmake does not start"
# The commands, built and installed, load no library from the current directory.
bash "$source_dir/tests/cli/runpath_check.sh" "$work/shared-build" >>"$log" 2>&1 || fail "shared: $(tail -1 "$log")"
bash "$source_dir/tests/cli/runpath_check.sh" "$work/shared/bin" >>"$log" 2>&1 || fail "shared: $(tail -1 "$log")"
check_prefix "$work/shared" shared
echo "consumer check: static and shared libraries, $(find "$work/static/include" -name '*.h' | wc -l) headers alone, CMake and pkg-config: ok"
