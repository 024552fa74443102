// SPDX-License-Identifier: MIT
#include <bankjoin/make/make_summary.h>

#include <algorithm>

namespace bankjoin {

clut_rule choose_clut_rule(bool clut_given, bool every_image_indexed, bool remap) {
    return clut_given                      ? clut_rule::given
           : every_image_indexed && !remap ? clut_rule::keep_indices
                                           : clut_rule::from_colours;
}

void capacity_tally::add(bank_capacity image) {
    sum.sprites += image.sprites;
    sum.pixel_bytes += image.pixel_bytes;
    if (image.sprites > 0) largest_sprite = std::max(largest_sprite, image.pixel_bytes / image.sprites);
}

bank_capacity capacity_tally::needed() const {
    return {sum.sprites, std::min(sum.pixel_bytes, largest_sprite * max_bank_sprites)};
}

std::string clut_text(const clut_block_entries& clut) {
    std::string text;
    for (const std::uint16_t e : clut) {
        text += ' ';
        text += entry_text(e);
    }
    return text;
}

std::string sprite_range(std::size_t first, std::size_t count) {
    if (count == 1) return "sprite " + std::to_string(first);
    return "sprites " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

std::string blocks_text(const bank_maker& maker, std::size_t blocks) {
    std::string text = plural(blocks, "CLUT block", "CLUT blocks");
    if (blocks == 1 || !maker.packed) return text;
    if (maker.lower_bound >= blocks) return text + " (the fewest possible)";
    return text + " (at least " + std::to_string(maker.lower_bound) +
           (maker.lower_bound == 1 ? " is needed)" : " are needed)");
}

std::string too_many_blocks(const bank_maker& maker, std::size_t blocks, std::uint32_t allowed,
                            const make_options& how) {
    const std::string allows = "; --max-cluts allows " + std::to_string(allowed);
    if (how.rule == clut_rule::keep_indices) {
        return "the sprites take " + plural(blocks, "CLUT block", "CLUT blocks") + " with their palette indices kept" +
               allows + " (--remap packs their colours afresh)";
    }
    if (how.rule == clut_rule::given) {
        return "the sprites use " + plural(blocks, "CLUT block", "CLUT blocks") + " of " + how.given_clut_name + allows;
    }
    if (maker.lower_bound >= blocks) return "the sprites need " + plural(blocks, "CLUT block", "CLUT blocks") + allows;
    if (maker.lower_bound > allowed) {
        return "the sprites need at least " + plural(maker.lower_bound, "CLUT block", "CLUT blocks") + allows;
    }
    return "could not fit the sprites in " + plural(allowed, "CLUT block", "CLUT blocks") + " (at least " +
           std::to_string(maker.lower_bound) + (maker.lower_bound == 1 ? " is needed)" : " are needed)");
}

std::string clut_source(const make_options& how) {
    return how.rule == clut_rule::keep_indices ? "kept from the palettes"
           : how.rule == clut_rule::given      ? "of " + how.given_clut_name
                                               : "built from the colours";
}

std::string image_sprites_text(const made_image& m, const std::optional<cell_size>& cell) {
    if (!cell) return sprite_range(m.first_sprite, m.sprites);
    std::string line =
        plural(m.cells, "cell", "cells") + " of " + std::to_string(cell->width) + "x" + std::to_string(cell->height);
    if (m.sprites > 0) line += ", " + sprite_range(m.first_sprite, m.sprites);
    if (m.skipped > 0) {
        line += m.sprites == 0 ? ", all empty and left out"
                               : "; " + plural(m.skipped, "empty cell", "empty cells") + " left out";
    }
    return line;
}

std::string bank_text(std::size_t sprites, const std::string& blocks, std::size_t size) {
    return plural(sprites, "sprite", "sprites") + ", " + blocks + ", " + plural(size, "byte", "bytes");
}

}  // namespace bankjoin
