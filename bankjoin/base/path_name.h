// SPDX-License-Identifier: MIT
// The parts of a file name, as every piece that names files splits them: the
// directory is everything up to the last slash, the name what follows it.
// Pure, on the name as text: no file is looked at, nothing is normalised.
// Not part of the installed library.
#pragma once

#include <string>
#include <string_view>

namespace bankjoin {

// "dir/walk.png" -> "walk.png"; "walk.png" -> "walk.png"; "dir/" -> "".
inline std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "dir/walk.png" -> "dir/"; "/walk.png" -> "/"; "walk.png" -> "": the
// directory as a prefix to put before another name in it.
inline std::string_view directory_prefix(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// The directory to look at for a file of that name: "dir/", "/", or "."
// for a name without one.
inline std::string directory_to_open(std::string_view path) {
    const std::string_view prefix = directory_prefix(path);
    return prefix.empty() ? std::string(".") : std::string(prefix);
}

// "dir/walk.png" -> "walk"; ".hidden" -> ".hidden": the base name without
// its last extension.
inline std::string_view name_stem(std::string_view path) {
    const std::string_view base = base_name(path);
    const std::size_t dot = base.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? base : base.substr(0, dot);
}

}  // namespace bankjoin
