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

// A set the caller has no block for, in pack_options::start.
constexpr std::uint32_t no_given_block = 0xFFFFFFFFu;

struct pack_options {
    std::size_t capacity = 16;  // symbols a block holds
    // Search steps before it settles for the best found: step_budget, and
    // steps_per_set more for every set given, so that a larger input has
    // as many passes of the search as a smaller one.
    std::uint64_t step_budget = 20000000;
    std::uint64_t steps_per_set = 1500;
    // Blocks the caller needs at most (0: as few as can be found). The
    // exact search asks for that many at once, rather than one fewer than
    // its best at a time, and the search stops once it is met.
    std::size_t target_blocks = 0;
    // A packing the caller has (start[i] is the block of set i, any
    // numbers, no_given_block for a set it has none for), or empty. The
    // search starts from it, the sets it leaves out put in first fit; and
    // when nothing with fewer blocks is found, the answer is this packing
    // itself, renumbered. Ignored when a block of it overflows.
    std::span<const std::uint32_t> start = {};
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
    // Sets no two of which fit one block together (one set for each group
    // of equal sets, in increasing order): however they are placed, they
    // need this many blocks. Empty when no two sets clash.
    std::vector<std::uint32_t> clique;

    bool proven() const { return block_count == lower_bound; }
};

// Assigns every set to a block that holds all of its symbols, in as few
// blocks as the search finds. Every set must have at most options.capacity
// symbols (the caller checks; a larger one is given a block of its own and
// the result cannot be valid). No sets give no blocks.
//
// The answer depends on the sets, never on their order: the same sets in
// another order (or with their symbols in another order) are put in the
// same blocks up to the blocks' numbers, with the same bound and steps.
// It is never worse than first-fit decreasing (below) nor than
// overload-then-move-out: every set in one block, then
// while that block holds more than the capacity, the set whose leaving
// frees most of its symbols moves to the block of the others it fits
// adding fewest symbols, or to a new one.
pack_result pack_colour_sets(std::span<const colour_set> sets, const pack_options& options = {});

// First-fit decreasing alone, the baseline pack_colour_sets never does worse
// than: sets by decreasing size (ties by their symbols, the lower first, so
// that their order makes no difference), each into the first
// block its union with which stays within `capacity`, else a new one. Every
// block is looked at that could take the set: its cost grows with the
// blocks holding the set's symbols.
// Numbered as above; lower_bound is only ceil(distinct symbols / capacity)
// (at most block_count), and steps is 0.
pack_result pack_first_fit_decreasing(std::span<const colour_set> sets, std::size_t capacity);

}  // namespace bankjoin
