// SPDX-License-Identifier: MIT
// Two plain packings the CLUT packer is held to, written to be obviously
// right rather than clever, for the tests and bench_pack:
//
// - first-fit decreasing, exact and uncapped: sets by size, largest first
//   (ties by the sets' own contents, lexicographically, so the input's order
//   plays no part), each into the first block, in the order blocks were
//   opened, whose union with it stays within the capacity, else into a new
//   block. Every earlier block is considered, however many there are.
// - overload and remove: every set starts in one block; while that block
//   holds more colours than the capacity, the set whose leaving frees the
//   most colours (ties: the larger set, then by contents) moves out, into
//   the existing block it adds the fewest new colours to among those it fits
//   (ties: the lowest numbered), else into a new block.
//
// Both work on the sets' contents only: equal sets always share a block, and
// the count does not depend on the order of `sets`. A set larger than the
// capacity takes a block of its own. Pure, deterministic, no global state;
// both stay within seconds on 65,535 sets.
#pragma once

#include <bankjoin/pack/pack.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bankjoin::pack_anchors {

// block_of[i] is the block of sets[i]; blocks are numbered 0 to
// block_count-1 in the order of their first set in `sets`.
struct anchor_packing {
    std::vector<std::uint32_t> block_of;
    std::size_t block_count = 0;
};

anchor_packing first_fit_decreasing(std::span<const colour_set> sets, std::size_t capacity);
anchor_packing overload_and_remove(std::span<const colour_set> sets, std::size_t capacity);

// The fewest blocks possible, by trying every way to share blocks (each set
// joins an open block or opens the next one): for a dozen sets or so.
std::size_t brute_force_optimum(std::span<const colour_set> sets, std::size_t capacity);

// Whether block_of gives every set a block below `blocks` and every block's
// union of colours is within `capacity` (a set alone larger than the
// capacity may have its block to itself).
bool packing_fits(std::span<const colour_set> sets, std::span<const std::uint32_t> block_of, std::size_t blocks,
                  std::size_t capacity);

}  // namespace bankjoin::pack_anchors
