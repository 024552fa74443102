// SPDX-License-Identifier: MIT
// Packing colour sets into the fewest CLUT blocks.
//
// Each sprite needs every CLUT entry its pixels use to stand in the one block
// it points at; a block holds `capacity` entries (16 in a bank). Choosing the
// blocks is a bin packing whose items share their symbols: sets that overlap
// take less room together than apart. This piece knows nothing of images or
// banks: sets of 16-bit symbols in, an assignment of sets to blocks and what
// was proven about it out.
//
// The search is deterministic: its effort is counted in steps, never in
// time, so the same sets and options give the same assignment on every
// machine. Pure: no I/O, no global state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bankjoin {

// One sprite's entries: distinct symbols, in any order.
using colour_set = std::vector<std::uint16_t>;

struct pack_options {
    std::size_t capacity = 16;            // symbols a block holds
    std::uint64_t step_budget = 2000000;  // search steps before it settles for the best found
};

struct pack_result {
    // block_of[i] is the block of set i. Blocks are numbered in the order of
    // their first set: set 0 is in block 0, and the first set not in blocks
    // 0 to b-1 is in block b.
    std::vector<std::uint32_t> block_of;
    std::size_t block_count = 0;
    // No assignment uses fewer blocks than this. When it equals block_count,
    // the assignment is proven the fewest possible.
    std::size_t lower_bound = 0;
    std::uint64_t steps = 0;  // search steps taken

    bool proven() const { return block_count == lower_bound; }
};

// Assigns every set to a block that holds all of its symbols, in as few
// blocks as the search finds. Every set must have at most options.capacity
// symbols (the caller checks; a larger one is given a block of its own and
// the result cannot be valid). No sets give no blocks.
pack_result pack_colour_sets(std::span<const colour_set> sets, const pack_options& options = {});

// First-fit decreasing alone, the baseline pack_colour_sets never does worse
// than: sets by decreasing size (ties in their order), each into the first
// block its union with which stays within `capacity`, else a new one. Its
// cost stays linear in the sets: a set that shares symbols with very many
// blocks (thousands of sets over a few dozen colours) looks at a bounded
// number of them, the roomiest first, and may miss a fitting block further
// on.
// Numbered as above; lower_bound is only ceil(distinct symbols / capacity)
// (at most block_count), and steps is 0.
pack_result pack_first_fit_decreasing(std::span<const colour_set> sets, std::size_t capacity);

}  // namespace bankjoin
