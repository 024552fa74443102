// SPDX-License-Identifier: MIT
// Inputs that a command reads more than once (bankmake looks at every image
// first, then opens each again to make the bank). A regular file is opened
// again each time; a stream (a pipe, /dev/stdin, a process substitution)
// gives its bytes only once, so it is read once, whole, and kept here for the
// rest of the run. Nothing here prints.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/files/whole_file.h>
#include <bankjoin/png/png_read.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bankjoin {

struct input_cache {
    std::vector<std::pair<std::string, whole_file>> streamed;  // by the name given
};

// Whether `name` is a pipe, a FIFO or a device: what is not a regular file
// (nor a directory, which the readers refuse in their own words).
bool is_stream(const std::string& name);

// Opens the PNG image `name`; a stream is judged by its signature before
// anything more is read of it, and kept.
result<png_reader_handle> open_image(input_cache& cache, const std::string& name);

// The bytes of an input read again (or as kept).
result<std::vector<std::uint8_t>> input_bytes(input_cache& cache, const std::string& name);

}  // namespace bankjoin
