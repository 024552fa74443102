#!/usr/bin/env bash
# Installs the library from a build tree into a temporary prefix and builds
# the consumer against it twice: through CMake's package and through
# pkg-config. Usage: tests/consumer/check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Their chatter goes to a log in the work directory, not to a device.
log="$work/build.log"
cmake --install "$build" --prefix "$work/prefix" >>"$log"

cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >>"$log"
cmake --build "$work/cmake" >>"$log"
"$work/cmake/consumer"

pc_dir=$(dirname "$(find "$work/prefix" -name bankjoin.pc)")
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs bankjoin)
# shellcheck disable=SC2086
c++ -std=c++20 "$here/consumer.cpp" -o "$work/consumer-pc" $flags
"$work/consumer-pc"
