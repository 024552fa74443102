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
#   - removing a bank remakes it;
#   - the keywords and OPTIONS reach bankmake, and names with spaces and
#     brackets reach both commands whole: the banks are those the commands
#     make by hand;
#   - UNIQUE, SHARE, PAD, TRANSPARENT and CLUT with a palette file each change the
#     bank as bankmake's options do (the bank is bankmake's, and another than
#     without the keyword), a header and description with UNIQUE still name
#     every frame, and a bank as a source is read as bankmake reads it;
#   - the commands are quiet (no summary, no progress line) until one fails,
#     whose output is then shown; a warning is shown on a build that passes,
#     and a bankmake that fails shows its message and fails the build;
#   - a value with a semicolon reaches bankmake whole, and a file name with
#     one is refused when the project is configured;
#   - so is a bank read by its relative name before the call that makes it;
#   - a CLUT bank made in another directory is made before the bank that
#     reads it, when only that bank is built, and a source of the source
#     directory is read though a later call makes a file of its name.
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
    cp "$source_dir/examples/walk.json" "$source_dir/examples/walk.png" "$source_dir/examples/gems.png" \
        "$source_dir/examples/slimes.png" "$project/art/"
    cp "$source_dir/examples/slimes.bnk" "$project/art/old [v2].bnk"
    cp "$source_dir/examples/walk.png" "$project/art/odd walk%(1).png"
    sed 's/"image": "walk.png"/"image": "odd walk%(1).png"/' "$source_dir/examples/walk.json" >"$project/art/odd walk%.json"
    cp "$source_dir/examples/walk.png" "$project/art/narrow.png"
    sed -e 's/"image": "walk.png"/"image": "narrow.png"/' -e 's/"w": 16, "h": 16 }/"w": 15, "h": 16 }/' \
        "$source_dir/examples/walk.json" >"$project/art/narrow.json"
    cp "$source_dir/examples/slimes.bnk" "$source_dir/examples/beetle.dat" "$project/art/"
    cp "$source_dir/examples/gems.png" "$project/art/gems2.png"
    "$build/bankinfo" --palette "$project/art/slimes 2.gpl" "$source_dir/examples/slimes.bnk" >/dev/null
    tree="$project/build"
    cmake -S "$project" -B "$tree" -G "$generator" -DCMAKE_PREFIX_PATH="$work/prefix" >>"$log" 2>&1 ||
        fail "$generator: configure failed"

    all='Making sprite bank banks/gems.bnk;Making sprite bank banks/hero.bnk;Making sprite bank banks/odd.bnk;'
    all+='Making sprite bank banks/slime;Merging sprite banks into all.bnk;Merging sprite banks into merged/slimes;'
    all+='Making sprite bank banks/beetle.bnk;Making sprite bank banks/keyed.bnk;Making sprite bank banks/padded.bnk;'
    all+='Making sprite bank banks/palette.bnk;Making sprite bank banks/rebank.bnk;Making sprite bank banks/unique.bnk;'
    all+='Making sprite bank banks/reclut.bnk;Making sprite bank banks/shared.bnk;'
    all=$(tr ';' '\n' <<<"$all" | grep . | sort | tr '\n' ';')
    expect "$generator, first build" "$(ran "$tree" "$generator")" "$all"
    ! grep -E 'Adding file|sprites?, [0-9]+ CLUT|CLUT (kept|built)' "$work/out" ||
        fail "$generator: a command that did its work printed more than its warnings"
    grep -qxF 'bankmake: '"$tree"'/banks/beetle.bnk: warning: no --palette12 given; the CLUT is a grey ramp, with value 0 transparent' \
        "$work/out" || fail "$generator: bankmake's warning is not in the build's output"
    # Each keyword's bank is the one bankmake makes by hand with its option,
    # and another than the one made without it (or, for PAD, refused).
    art="$project/art"
    by_hand() {
        "$build/bankmake" -q -o "$work/hand.bnk" "$@" >/dev/null 2>"$work/hand.err" || return 1
        cat "$work/hand.bnk"
    }
    while IFS='|' read -r bank with without; do
        eval "with=($with)" && eval "without=($without)"
        by_hand "${with[@]}" >"$work/with.bnk" || fail "$generator: bankmake ${with[*]} failed"
        cmp -s "$tree/banks/$bank" "$work/with.bnk" || fail "$generator: $bank is not bankmake ${with[*]}'s"
        if by_hand "${without[@]}" >"$work/without.bnk"; then
            ! cmp -s "$work/with.bnk" "$work/without.bnk" || fail "$generator: $bank is the same without its keyword"
        fi
    done <<HAND
unique.bnk|--cell 16x8 --unique "\$art/gems.png" "\$art/gems2.png"|--cell 16x8 "\$art/gems.png" "\$art/gems2.png"
shared.bnk|--cell 16x8 --share "\$art/gems.png" "\$art/gems2.png"|--cell 16x8 "\$art/gems.png" "\$art/gems2.png"
padded.bnk|--pad "\$art/narrow.json"|"\$art/narrow.json"
keyed.bnk|--cell 16x8 --transparent '#7b1010' "\$art/gems.png"|--cell 16x8 "\$art/gems.png"
palette.bnk|--cell 8x8 --clut "\$art/slimes 2.gpl" --transparent '#000000' "\$art/slimes.png"|--cell 8x8 "\$art/slimes.png"
rebank.bnk|"\$art/slimes.bnk" "\$art/gems.png"|"\$art/gems.png"
reclut.bnk|--cell 16x8 --clut "\$tree/banks/rebank.bnk" "\$art/gems2.png"|--cell 16x8 "\$art/gems2.png"
HAND
    by_hand "$art/narrow.json" >/dev/null && fail "$generator: frames of odd width were taken without --pad"
    # The palette written from a bank gives that bank's blocks.
    by_hand --cell 8x8 --clut "$art/slimes.bnk" "$art/slimes.png" >"$work/hand.bnk"
    cmp -s "$tree/banks/palette.bnk" "$work/hand.bnk" || fail "$generator: the palette's bank is not the bank's"
    # With UNIQUE the header and description name every frame, a repeat by
    # the sprite it repeats.
    grep -qx '#define UNIQUE_SPRITE_COUNT 3' "$tree/banks/unique.h" || fail "$generator: unique.h does not count 3 sprites"
    for cell in 0 1 2; do
        grep -qx "#define UNIQUE_GEMS2_$cell $cell" "$tree/banks/unique.h" ||
            fail "$generator: unique.h does not give gems2 cell $cell sprite $cell"
    done
    grep -qE '"index": 2, "name": "[^"]*/gems2.png", .*"cell": 2,' "$tree/banks/unique.json" ||
        fail "$generator: unique.json leaves out gems2's cells"
    "$build/bankmake" --cell 8x8 --keep-empty --remap --max-cluts 2 -o "$work/slimes.bnk" "$project/art/slimes.png" \
        >/dev/null
    cmp -s "$tree/banks/slime cells.bnk" "$work/slimes.bnk" || fail "$generator: the slime bank is not bankmake's"
    (cd "$work" && "$build/bankjoin" both.bnk slimes.bnk "$project/art/old [v2].bnk" >/dev/null)
    cmp -s "$tree/merged/slimes 1 all.bnk" "$work/both.bnk" || fail "$generator: the slime merge is not bankjoin's"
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

    # A merge that fails shows what bankjoin printed, and the build fails.
    head -c 7 "$source_dir/examples/slimes.bnk" >"$project/art/old [v2].bnk"
    if cmake --build "$tree" >"$work/out" 2>&1; then fail "$generator: a refused input did not fail the build"; fi
    cat "$work/out" >>"$log"
    grep -qF "Adding file $project/art/old [v2].bnk..." "$work/out" || fail "$generator: the failed merge's output is not shown"
    grep -qF "bankjoin: $project/art/old [v2].bnk: too short for a sprite bank: 7 bytes" "$work/out" ||
        fail "$generator: the failed merge's message is not shown"
    cp "$source_dir/examples/slimes.bnk" "$project/art/old [v2].bnk"
    expect "$generator, input mended" "$(ran "$tree" "$generator")" 'Merging sprite banks into merged/slimes;'
    cmp -s "$tree/merged/slimes 1 all.bnk" "$work/both.bnk" || fail "$generator: the mended merge is not bankjoin's"

    # So does a bankmake that fails: its message is shown, the build fails.
    head -c 100 "$source_dir/examples/beetle.dat" >"$art/beetle.dat"
    if cmake --build "$tree" >"$work/out" 2>&1; then fail "$generator: a refused source did not fail the build"; fi
    cat "$work/out" >>"$log"
    grep -qxF "bankmake: $art/beetle.dat: 100 bytes are not a whole number of 16x16 sprites (128 bytes each): 100 bytes are left over" \
        "$work/out" || fail "$generator: the failed bankmake's message is not shown"
    cp "$source_dir/examples/beetle.dat" "$art/"
    expect "$generator, source mended" "$(ran "$tree" "$generator")" 'Making sprite bank banks/beetle.bnk;'
done

# Semicolons: in a value, passed whole; in a file name, refused by name.
project="$work/semicolons"
mkdir -p "$project/art"
cp "$source_dir/examples/gems.png" "$project/art/"
cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(semicolons LANGUAGES NONE)
find_package(bankjoin 1 CONFIG REQUIRED)
bankjoin_add_bank(gems_bank OUTPUT gems.bnk SOURCES art/gems.png OPTIONS --max-cluts "2;3")
if(READ_BEFORE_MADE)
    bankjoin_merge_banks(early_merge OUTPUT early.bnk INPUTS gems.bnk "later [1].bnk")
    bankjoin_add_bank(later_bank OUTPUT "later [1].bnk" SOURCES art/gems.png)
endif()
if(NAMED_WITH_A_SEMICOLON)
    bankjoin_merge_banks(all_banks OUTPUT "all;1.bnk" INPUTS gems.bnk)
endif()
CMAKE
cmake -S "$project" -B "$project/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >>"$log" 2>&1 ||
    fail "semicolons: configure failed"
if cmake --build "$project/build" >"$work/out" 2>&1; then fail "semicolons: --max-cluts '2;3' was taken"; fi
cat "$work/out" >>"$log"
grep -qF "bankmake: --max-cluts takes a number of CLUT blocks from 1 to 65535, not '2;3'" "$work/out" ||
    fail "semicolons: the value did not reach bankmake whole"
if cmake -S "$project" -B "$project/build" -DNAMED_WITH_A_SEMICOLON=ON >"$work/out" 2>&1; then
    fail "semicolons: a merged bank named with one was taken"
fi
cat "$work/out" >>"$log"
grep -qF "bankjoin_merge_banks(all_banks): 'all;1.bnk': a file whose name holds a" "$work/out" ||
    fail "semicolons: the name was not refused by name"

# A bank read by its relative name before the call that makes it: refused by
# name when the project is configured, not left to fail the build.
if cmake -S "$project" -B "$project/build" -DNAMED_WITH_A_SEMICOLON=OFF -DREAD_BEFORE_MADE=ON >"$work/out" 2>&1; then
    fail "order: a bank read before the call that makes it was taken"
fi
cat "$work/out" >>"$log"
grep -qF "bankjoin_merge_banks(early_merge): 'later [1].bnk' is made by later_bank," "$work/out" ||
    fail "order: the bank read too early was not named"

# A bank that a CLUT names, made in another directory: building only the bank
# that reads it makes it first, with either generator.
project="$work/levels"
mkdir -p "$project/art" "$project/level"
cp "$source_dir/examples/gems.png" "$source_dir/examples/ship.bnk" "$project/art/"
cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(levels LANGUAGES NONE)
find_package(bankjoin 1 CONFIG REQUIRED)
bankjoin_add_bank(gems_bank OUTPUT gems.bnk SOURCES art/gems.png CELL 16x8)
add_subdirectory(level)
# A source of the source directory is read, whatever a later call makes
# under the same name in the build directory.
bankjoin_add_bank(copy_bank OUTPUT copy.bnk SOURCES art/ship.bnk)
bankjoin_add_bank(shadow_bank OUTPUT art/ship.bnk SOURCES art/gems.png)
CMAKE
cat >"$project/level/CMakeLists.txt" <<'CMAKE'
bankjoin_add_bank(level_bank OUTPUT level.bnk SOURCES ../art/gems.png CELL 16x8 CLUT ${CMAKE_BINARY_DIR}/gems.bnk)
CMAKE
for generator in Ninja "Unix Makefiles"; do
    tree="$project/build-${generator// /-}"
    cmake -S "$project" -B "$tree" -G "$generator" -DCMAKE_PREFIX_PATH="$work/prefix" >>"$log" 2>&1 ||
        fail "levels, $generator: configure failed"
    cmake --build "$tree" --target level_bank >"$work/out" 2>&1 ||
        { cat "$work/out" >>"$log"; fail "levels, $generator: the build failed"; }
    cat "$work/out" >>"$log"
    grep -q 'Making sprite bank gems.bnk' "$work/out" || fail "levels, $generator: the CLUT bank was not made first"
    "$build/bankmake" --cell 16x8 --clut "$tree/gems.bnk" -o "$work/level.bnk" "$project/art/gems.png" >/dev/null
    cmp -s "$tree/level/level.bnk" "$work/level.bnk" || fail "levels, $generator: level.bnk is not bankmake's"
    cmake --build "$tree" --target copy_bank >>"$log" 2>&1 || fail "levels, $generator: copy.bnk was not made"
    "$build/bankmake" -o "$work/copy.bnk" "$project/art/ship.bnk" >/dev/null
    cmp -s "$tree/copy.bnk" "$work/copy.bnk" || fail "levels, $generator: copy.bnk is not made of the source's ship.bnk"
done
