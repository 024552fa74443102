#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The package's CMake functions in a game project: installs BUILD_DIR into a
# temporary prefix and builds tests/cmake_package with Ninja and with Unix
# Makefiles, checking that
#   - the first build makes every bank;
#   - a second build runs no command;
#   - touching the sheet that only walk.json names remakes exactly the hero
#     bank (and the merge that reads it);
#   - so does touching a sheet whose name holds a space, '%' and brackets,
#     which the dependency file escapes, for the bank of its own that holds it;
#   - removing a bank remakes it.
# Usage: tests/cmake_package/check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/log"
fail() {
    echo "cmake package check: $*" >&2
    tail -40 "$log" >&2 || true
    exit 1
}

cmake --install "$build" --prefix "$work/prefix" >>"$log" 2>&1 || fail "install failed"

# What a build ran: its "Making ..." and "Merging ..." lines, sorted.
ran() {
    cmake --build "$1" >"$work/out" 2>&1 || { cat "$work/out" >>"$log"; fail "$2: the build failed"; }
    cat "$work/out" >>"$log"
    grep -oE '(Making sprite bank|Merging sprite banks into) [^ ]+' "$work/out" | sort | tr '\n' ';' || true
}
expect() {
    [ "$2" = "$3" ] || fail "$1: ran '$2', expected '$3'"
}

for generator in Ninja "Unix Makefiles"; do
    project="$work/project-${generator// /-}"
    mkdir -p "$project/art"
    cp "$here/CMakeLists.txt" "$project/"
    cp "$source_dir/examples/walk.json" "$source_dir/examples/walk.png" "$source_dir/examples/gems.png" "$project/art/"
    cp "$source_dir/examples/walk.png" "$project/art/odd walk%(1).png"
    sed 's/"image": "walk.png"/"image": "odd walk%(1).png"/' "$source_dir/examples/walk.json" >"$project/art/odd walk%.json"
    tree="$project/build"
    cmake -S "$project" -B "$tree" -G "$generator" -DCMAKE_PREFIX_PATH="$work/prefix" >>"$log" 2>&1 ||
        fail "$generator: configure failed"

    all='Making sprite bank banks/gems.bnk;Making sprite bank banks/hero.bnk;Making sprite bank banks/odd.bnk;'
    all+='Merging sprite banks into all.bnk;'
    expect "$generator, first build" "$(ran "$tree" "$generator")" "$all"
    for f in banks/hero.bnk banks/hero.h banks/hero.meta.json banks/gems.bnk banks/odd.bnk all.bnk; do
        [ -s "$tree/$f" ] || fail "$generator: $f was not made"
    done
    grep -q '#define HERO_WALK_COUNT 4' "$tree/banks/hero.h" || fail "$generator: hero.h lacks the tag"
    expect "$generator, second build" "$(ran "$tree" "$generator")" ""

    sleep 1  # a touch that file systems of coarse times still see
    touch "$project/art/walk.png"
    expect "$generator, sheet touched" "$(ran "$tree" "$generator")" \
        'Making sprite bank banks/hero.bnk;Merging sprite banks into all.bnk;'
    expect "$generator, after the touch" "$(ran "$tree" "$generator")" ""
    touch "$project/art/odd walk%(1).png"
    expect "$generator, odd sheet touched" "$(ran "$tree" "$generator")" 'Making sprite bank banks/odd.bnk;'
    expect "$generator, after that touch" "$(ran "$tree" "$generator")" ""

    rm "$tree/banks/gems.bnk"
    expect "$generator, bank removed" "$(ran "$tree" "$generator")" \
        'Making sprite bank banks/gems.bnk;Merging sprite banks into all.bnk;'
    cmp -s "$tree/banks/gems.bnk" "$source_dir/examples/gems.bnk" || fail "$generator: gems.bnk is not the example bank"
done
