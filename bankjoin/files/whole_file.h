// SPDX-License-Identifier: MIT
// Whole-file buffers: a named file read whole into one heap block, and one
// block written to a named file, replacing what it held.
//
// Each call opens its own descriptor and closes it on every path; nothing is
// printed. The one state kept is the record of the inputs read
// (input_files.h). Failures come back in the result with the reason, as the
// system gives it ("No such file or directory").
#pragma once

#include <bankjoin/bank/result.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <sys/types.h>

namespace bankjoin {

// Exactly the bytes of one file, in file order. An empty file gives a valid
// buffer of size 0 (data is not null), which is distinct from no buffer.
struct whole_file {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    dev_t dev = 0;  // the file that was read
    ino_t ino = 0;

    std::span<std::uint8_t> bytes() { return {data.get(), size}; }
    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// Whether a symbolic link at the name is followed, or the call refuses it
// (ELOOP), as it must for files the tool itself created.
enum class link_rule { follow, refuse };

// Whether the file read is recorded as an input, which no output of the
// process may replace (input_files.h). A command's own files (scratch files)
// are not, and neither are the inputs of a command whose output may be one
// of them by design (the merge reads every input whole before it writes).
enum class input_record { recorded, not_recorded };

// What an input must be, judged while it is read, so that one that cannot
// be it (a device that never ends, a pipe that gives something else) is
// read no further than shows it:
// - at most `most` bytes: a regular file longer than that is refused from
//   its length, before any memory is taken, and a stream (a pipe, a device)
//   once it gives one byte more; `too_long` says why, given the length (or,
//   `more` set, that there are more than `most` bytes), and without it the
//   reason is a sprite bank's ("is 2147483648 bytes, more than 1024 MiB; not
//   a sprite bank");
// - its first `start_size` bytes, or all of a shorter file, passed by
//   `judge_start` (a signature), which gives the reason otherwise.
struct input_shape {
    std::size_t most = std::size_t{1} << 30;
    std::string (*too_long)(std::uint64_t length, bool more) = nullptr;
    std::size_t start_size = 0;
    status (*judge_start)(std::span<const std::uint8_t> start) = nullptr;
};

// Reads the named file whole, up to 1 GiB or the most `shape` allows. A
// regular file is read at the length it had when it was opened; anything
// else (a pipe, a device), and a regular file whose length shows as 0
// (/proc/self/environ), is read to its end.
result<whole_file> load_whole_file(const char* name, link_rule links = link_rule::follow,
                                   input_record record = input_record::recorded, const input_shape& shape = {});

// Creates the named file, or empties it, and writes `length` bytes of
// `block` to it; the result is the number of bytes written, the length. The
// caller keeps the block. A failed close is a failed save.
result<std::uint32_t> save_whole_file(const char* name, const std::uint8_t* block, std::uint32_t length,
                                      link_rule links = link_rule::follow);

// Writes every byte to an open descriptor, retrying short writes and EINTR.
status write_all(int fd, const std::uint8_t* data, std::size_t length);

}  // namespace bankjoin
