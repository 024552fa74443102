// SPDX-License-Identifier: MIT
// The merge: gathers each input bank's CLUT blocks, its sprite table and
// its pixel data into three scratch files in the current directory
// ("clutdata", "pblkdata", "imgdata"), re-bases the pixel offsets and puts
// the CLUT blocks in their merged order, and writes the merged bank: header,
// CLUT blocks, table, pixel data.
//
// The merged bank's CLUT blocks: first each input's first block, at the
// input's position; then, for each input in order, the blocks past its
// first that its sprites use, in their own order (a block no sprite of the
// input uses is not carried, and two inputs' equal blocks stay two). A
// sprite points at its own block where it was carried, and at its input's
// first block otherwise (its clut_index is 0, or names no block the input
// holds).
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
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/files/cleanup.h>

#include <array>
#include <cstddef>
#include <cstdint>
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

// A merge counts its CLUT blocks in 8 bits, as it counts its inputs and
// its sprites: a merge whose carried blocks would pass this is refused.
inline constexpr std::size_t max_merge_clut_blocks = 255;

// The CLUT blocks past its first that a merge carries of one input: each
// block from 1 to `blocks_present` - 1 that one of `clut_indexes` (its
// sprites', at most max_merge_sprites of them) names, once, in block order.
struct carried_blocks {
    std::array<std::uint16_t, max_merge_sprites> block{};
    std::size_t count = 0;
};
carried_blocks blocks_carried(std::span<const std::uint16_t> clut_indexes, std::size_t blocks_present);

// The merged clut_index of a sprite whose own is `clut_index`, of the input
// at `position` of `input_count`, whose carried blocks are `carried` and
// follow `carried_before` blocks carried of the inputs before it: its carried
// block's place after every input's first block, or `position` when its
// block was not carried.
std::uint16_t merged_clut_index(std::uint16_t clut_index, std::size_t position, std::size_t input_count,
                                std::size_t carried_before, const carried_blocks& carried);

// Merges `inputs`, in order, into the bank named `merged_name`, printing
// "Adding file <name>...\n" to `progress` before each input is loaded. When
// `progress` is standard output and cannot take a line, the merge fails
// there ("write error on standard output: ..."), before the merged bank is
// written. A failure names the file to blame when it is not the merged file.
status merge_banks(const char* merged_name, std::span<const char* const> inputs, std::FILE* progress);

}  // namespace bankjoin
