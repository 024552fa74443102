// SPDX-License-Identifier: MIT
// Files and directories for the tests, the fuzz targets and the benchmarks,
// written and read with the standard library only, never with the code under
// test, so that a fault there cannot hide itself.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bankjoin {

using file_bytes = std::vector<std::uint8_t>;

// Puts `content` at `path` as a new regular file, replacing whatever had the
// name (a file, a link: the link itself goes, not what it leads to).
// False when the file cannot be written whole.
bool write_file(const std::string& path, const file_bytes& content);

// The bytes of the file at `path`, following links; empty when it cannot
// be read.
file_bytes read_file(const std::string& path);

// The names in a directory, without "." and "..".
std::set<std::string> list_names(const std::string& dir);

// Every entry under a directory, by path relative to it: its kind and
// permission bits, and its contents (a file's bytes, a link's target).
// Two snapshots are equal when nothing under the directory changed.
using dir_snapshot = std::map<std::string, std::string>;
dir_snapshot take_snapshot(const std::string& dir);

// A fresh directory "/tmp/<prefix>-XXXXXX"; empty when none can be made.
std::string make_temp_dir(const std::string& prefix);

// Removes everything under `dir`, however deep, and `dir` itself unless
// `keep_dir`. Links are removed, never followed.
void remove_tree(const std::string& dir, bool keep_dir = false);

}  // namespace bankjoin
