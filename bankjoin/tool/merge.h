// SPDX-License-Identifier: MIT
// The merge: gathers each input bank's first CLUT block, its sprite table
// and its pixel data into three scratch files in the current directory
// ("clutdata", "pblkdata", "imgdata"), re-bases the pixel offsets for the
// merged layout, and writes the merged bank: header, CLUT blocks, table,
// pixel data. Every sprite's clut_index becomes the position of its input.
//
// At most one whole file is held in memory at a time, and the merged bank
// never is. The scratch files are the user's alone (0600), whatever the
// umask. On failure every file the run created is removed again and the
// merged file is left as it was.
//
// While the scratch files exist the run holds a lock (files/scratch_lock.h) on the current
// directory, and one on the scratch file clutdata (the lock a run that
// cannot read the directory can see), so that a second merge there is told
// that one is running, rather than that the scratch files are in its way.
// An input that is one
// of the scratch files (/dev/fd/4) is refused. The merged file may be one of
// the inputs: every input is read whole before it is written.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/files/cleanup.h>

#include <cstddef>
#include <cstdio>
#include <span>

namespace bankjoin {

// The scratch files, in the order they are created, filled, copied into the
// merged bank and removed: the CLUT blocks, the sprite table, the pixel data.
inline constexpr const char* scratch_names[] = {"clutdata", "pblkdata", "imgdata"};
inline constexpr std::size_t scratch_count = std::size(scratch_names);

// Files a merge has at once: the scratch files and the temporary merged bank.
inline constexpr std::size_t merge_tracked_files = scratch_count + 1;
static_assert(merge_tracked_files <= max_tracked_files);

// Merges `inputs`, in order, into the bank named `merged_name`, printing
// "Adding file <name>...\n" to `progress` before each input is loaded. When
// `progress` is standard output and cannot take a line, the merge fails
// there ("write error on standard output: ..."), before the merged bank is
// written. A failure names the file to blame when it is not the merged file.
status merge_banks(const char* merged_name, std::span<const char* const> inputs, std::FILE* progress);

}  // namespace bankjoin
