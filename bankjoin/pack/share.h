// SPDX-License-Identifier: MIT
// Lining up palette swaps in their CLUT blocks, so that they can share pixels.
//
// Sprites drawn alike in other colours (palette swaps) have the same size
// and the same own pixel values at every pixel, a sprite's own values
// numbering its colours in the order they first appear. Two of them come
// out with the same pixels, and can share one copy of them, when each of
// their colours stands at the same place of its block as the other's
// colour of the same own value. The packer has chosen the blocks (which
// sprite goes to which, so which entries each holds); this chooses the
// order of each block's entries, so that as many pixel bytes as it can find
// are shared, and says the most that any order of those blocks allows.
//
// Like the packer it knows nothing of images: symbols in, orders out. The
// effort is counted in steps, so the same sprites give the same orders on
// every machine. Pure: no I/O, no global state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bankjoin {

struct swap_sprite {
    std::uint32_t block = 0;  // its block, numbered from 0
    // Sprites of one shape are swaps of one another (the caller has seen
    // their sizes and own values agree); a shape of one sprite has no swap.
    std::uint32_t shape = 0;
    std::uint32_t bytes = 0;  // its pixel bytes: what sharing them saves
    // entries[v] is the symbol own value v stands for, v < count, all
    // distinct; every one of them is in the sprite's block.
    std::array<std::uint16_t, 16> entries{};
    std::uint8_t count = 0;
};

struct line_up_options {
    std::size_t capacity = 16;  // places in a block
    // A symbol that stands first (place 0) in every block that holds it:
    // the transparent entry, where sprite editors keep it.
    bool pin_first = true;
    std::uint16_t first = 0x0000;
    std::uint64_t step_budget = 20000000;
};

struct line_up_result {
    // blocks[b][p] is the symbol at place p of block b, up to the last place
    // any of its symbols takes (capacity at most): every symbol of its
    // sprites once, none other, the pinned one first. A place that no symbol
    // takes, left free so that a palette swap in another block finds its
    // colour's place there, holds options.first (with pin_first it then
    // either stands at place 0 as well or is in none of the block's
    // sprites, so that a symbol's first place in blocks[b] is its place).
    std::vector<std::vector<std::uint16_t>> blocks;
    // places[k][v] is the place of sprite k's own value v in its block (the
    // pixel value it takes), one array for each sprite in the order given.
    std::vector<std::array<std::uint8_t, 16>> places;
    // Pixel bytes saved: the bytes of each sprite whose places come out as
    // those of an earlier sprite of its shape (so whose pixels do).
    std::uint64_t bytes_shared = 0;
    // No order of these blocks saves more: when it equals bytes_shared, the
    // orders are proven the best for those blocks.
    std::uint64_t most_shared = 0;
    // Sprites of a shape of several that share with none of them.
    std::size_t unshared_swaps = 0;
    std::uint64_t steps = 0;
};

// The orders of `block_count` blocks (every sprite's block below it) for
// these sprites. A block no share reaches is its symbols in the order its
// sprites first bring them, sprites in the order given, each in its own
// value order, the pinned symbol first: the order the maker gives blocks
// when nothing is shared. The search starts every block from that order
// for the sprites sorted by block and symbols, so that its answer does not
// depend on the order they come in. Shapes are taken by the bytes at stake
// (a sprite's bytes times the swaps beyond the first), largest first, each
// sprite, by block and symbols, into the first group of its shape that it
// can share with (64 tried at most): sprites sharing force their symbols,
// value by value, to one place in every block (a group of symbols, never
// two of one block), and the groups must take places below capacity that
// differ wherever two meet in a block (a colouring: kept where it holds,
// repaired where a share breaks it by moving the groups met, or these and
// their neighbours, the one with the fewest places left first, then a
// search that undoes its latest choice, at most repair steps; the share
// refused where that fails). A shape whose sprites stay in several groups
// is tried the other way round too, the order that shares more kept; then
// groups of one shape that stayed apart try to join. Every look at a
// symbol is a step; once the steps reach the budget no share is begun.
// The bound: a shape keeps at least as many copies as the larger of the
// most distinct symbol lists one block without the pinned symbol holds of
// it, and, over the blocks that hold it, the sum for each own value that
// takes it (or none) of the most lists one block holds with that value
// there. A block holding more symbols than capacity is left as first met,
// and so are all when the capacity is above 16.
line_up_result line_up_swaps(std::span<const swap_sprite> sprites, std::size_t block_count,
                             const line_up_options& options = {});

}  // namespace bankjoin
