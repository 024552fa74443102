// SPDX-License-Identifier: MIT
// What bankmake decides before it makes a bank, and the words it says of
// what it made: the CLUT rule, the room the bank needs, and the text of the
// summary and of the refusal for too many blocks. Pure: no I/O; names are
// given as the messages show them.
#pragma once

#include <bankjoin/base/words.h>
#include <bankjoin/make/make_bank.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace bankjoin {

// given for --clut; keep_indices when every image is indexed and --remap
// was not asked for; from_colours otherwise.
clut_rule choose_clut_rule(bool clut_given, bool every_image_indexed, bool remap);

// The room a bank needs, summed over its images as each is looked at.
struct capacity_tally {
    bank_capacity sum;
    std::uint64_t largest_sprite = 0;  // the pixel bytes of the largest one sprite

    void add(bank_capacity image);
    // The sum, but no more pixel data than max_bank_sprites of the largest
    // sprite: no bank holds more sprites, whatever the cells.
    bank_capacity needed() const;
};

// "sprite 4", "sprites 4 to 7".
std::string sprite_range(std::size_t first, std::size_t count);

// " 0x0000 0x801f ...": the entries of a block, each after a space.
std::string clut_text(const clut_block_entries& clut);

// "3 CLUT blocks (the fewest possible)", "5 CLUT blocks (at least 4 are
// needed)", "1 CLUT block": what was proven, and only that.
std::string blocks_text(const block_proof& proof, std::size_t blocks);

// Why a bank of `blocks` blocks, made with `options` and proven as `proof`
// says, is more than --max-cluts allows.
std::string too_many_blocks(const block_proof& proof, std::size_t blocks, std::uint32_t allowed,
                            const make_options& options);

// "kept from the palettes", "of base.bnk", "built from the colours": where
// the CLUT came from.
std::string clut_source(const make_options& options);

// What became of an image's pixels: "sprites 0 to 3", "8 cells of 16x16,
// sprites 0 to 5; 2 empty cells left out".
std::string image_sprites_text(const made_image& image, const std::optional<cell_size>& cell);

// What make_options::share saved, the summary's line: "42 sprites share
// the pixels of 14 others: 12104 of 30720 pixel bytes, the most these CLUT
// blocks allow" (or "..., of at most 13000 these CLUT blocks allow" while
// the most is not reached), "; 3 palette swaps keep pixels of their own"
// beside it when some do; "no two sprites have the same pixels" for none.
std::string share_text(const share_summary& sharing);

// "4 sprites, 1 CLUT block, 1164 bytes".
std::string bank_text(std::size_t sprites, const std::string& blocks, std::size_t size);

}  // namespace bankjoin
