// SPDX-License-Identifier: MIT
#include <bankjoin/make/make_summary.h>

#include <algorithm>

namespace bankjoin {

// Turns counts, options and proofs into a CLUT rule, a buffer bound and message text, without
// changing the bank they describe. The rule and the capacity tally are settled before a bank is
// made, the tally by adding each image and then asking what is needed. The other functions read
// the results of the making, and the longer sentences are built from the shorter ones: the phrase
// for a range of sprites goes into the line for an image, and the lower bound into both the block
// summary and the refusal.
clut_rule choose_clut_rule(bool clut_given, bool every_image_indexed, bool remap) {
    // A given CLUT wins over everything, so remapping makes no difference beside it. Otherwise one
    // image that is not indexed is enough to build from colours.
    return clut_given                      ? clut_rule::given
           : every_image_indexed && !remap ? clut_rule::keep_indices
                                           : clut_rule::from_colours;
}

void capacity_tally::add(bank_capacity image) {
    sum.sprites += image.sprites;
    sum.pixel_bytes += image.pixel_bytes;
    // An image that adds no sprites is passed over, as it would divide by zero. 8 sprites in 1024
    // pixel bytes count as 128 each.
    if (image.sprites > 0) largest_sprite = std::max(largest_sprite, image.pixel_bytes / image.sprites);
}

bank_capacity capacity_tally::needed() const {
    // Only the pixel bytes are capped. 70,000 sprites of 128 bytes sum to 8,960,000, but 65,535 of
    // them take 8,388,480, which is returned beside the full sprite count.
    return {sum.sprites, std::min(sum.pixel_bytes, largest_sprite * max_bank_sprites)};
}

std::string clut_text(const clut_block_entries& clut) {
    std::string text;
    for (const std::uint16_t entry : clut) {
        text += ' ';
        text += clut_entry_text(entry);
    }
    return text;
}

std::string sprite_range(std::size_t first, std::size_t count) {
    if (count == 1) return "sprite " + std::to_string(first);
    // The last number is inclusive, so 4 and a count of 4 give "4 to 7". The count must be at
    // least 1, or the end falls before the start.
    return "sprites " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

namespace {

// " (at least 4 are needed)", " (at least 1 is needed)"
std::string at_least(std::size_t lower_bound) {
    return " (at least " + std::to_string(lower_bound) + (lower_bound == 1 ? " is needed)" : " are needed)");
}

}  // namespace

std::string blocks_text(const block_proof& proof, std::size_t blocks) {
    std::string text = plural(blocks, "CLUT block", "CLUT blocks");
    // One block cannot be bettered, so it needs no proof, and blocks that were not packed have no
    // bound worth quoting.
    if (blocks == 1 || !proof.packed) return text;
    if (proof.lower_bound >= blocks) return text + " (the fewest possible)";
    return text + at_least(proof.lower_bound);
}

std::string too_many_blocks(const block_proof& proof, std::size_t blocks, std::uint32_t allowed,
                            const make_options& options) {
    const std::string allows = "; --max-cluts allows " + std::to_string(allowed);
    const std::string of_blocks = plural(blocks, "CLUT block", "CLUT blocks");
    // These two rules return early because their blocks do not come from packing colours, so the
    // proof has nothing to say about them.
    if (options.rule == clut_rule::keep_indices) {
        return "the sprites take " + of_blocks + " with their palette indices kept" + allows +
               " (--remap packs their colours afresh)";
    }
    if (options.rule == clut_rule::given) {
        return "the sprites use " + of_blocks + " of " + options.given_clut_name + allows;
    }
    // allowed + 1 sprites no two of which share a block show why: named,
    // the first 16 of them.
    std::string apart;
    if (proof.clique.size() > allowed) {
        const std::size_t shown = std::min<std::size_t>(std::size_t{allowed} + 1, 16);
        apart = " (no two of ";
        for (std::size_t k = 0; k < shown; ++k) apart += (k == 0 ? "" : ", ") + proof.clique[k];
        // With 20 allowed, 21 sprites make the case: 16 are named and "5 more sprites" follow.
        // With 15 allowed all 16 are named and nothing is added.
        if (shown <= allowed) apart += " and " + std::to_string(allowed + 1 - shown) + " more sprites";
        apart += " fit one block)";
    }
    // The strongest true claim comes first. With 4 allowed and 6 blocks made, a bound of 6 says 6
    // are needed and a bound of 5 says at least 5. A bound of 4 proves no excess, so the text
    // admits only that no fit was found.
    if (proof.lower_bound >= blocks) return "the sprites need " + of_blocks + allows + apart;
    if (proof.lower_bound > allowed) {
        return "the sprites need at least " + plural(proof.lower_bound, "CLUT block", "CLUT blocks") + allows + apart;
    }
    return "could not fit the sprites in " + plural(allowed, "CLUT block", "CLUT blocks") + at_least(proof.lower_bound);
}

std::string clut_source(const make_options& options) {
    return options.rule == clut_rule::keep_indices ? "kept from the palettes"
           : options.rule == clut_rule::given      ? "of " + options.given_clut_name
                                                   : "built from the colours";
}

std::string image_sprites_text(const made_image& image, const std::optional<cell_size>& cell) {
    if (!cell) return sprite_range(image.first_sprite, image.sprites);
    std::string line = plural(image.cells, "cell", "cells") + " of " + std::to_string(cell->width) + "x" +
                       std::to_string(cell->height);
    if (image.sprites > 0) line += ", " + sprite_range(image.first_sprite, image.sprites);
    if (image.skipped > 0) {
        // An image with no sprites left has no range before this, so the text says that all its
        // cells went instead of counting them.
        line += image.sprites == 0 ? ", all empty and left out"
                                   : "; " + plural(image.skipped, "empty cell", "empty cells") + " left out";
    }
    return line;
}

std::string bank_text(std::size_t sprites, const std::string& blocks, std::size_t size) {
    return plural(sprites, "sprite", "sprites") + ", " + blocks + ", " + plural(size, "byte", "bytes");
}

std::string share_text(const share_summary& sharing) {
    std::string text;
    if (sharing.sharing == 0) {
        text = "no two sprites have the same pixels";
    } else {
        text = plural(sharing.sharing, "sprite shares", "sprites share") + " the pixels of " +
               plural(sharing.owners, "other", "others") + ": " + std::to_string(sharing.bytes_shared) + " of " +
               std::to_string(sharing.bytes_total) + " pixel bytes, " +
               (sharing.bytes_shared >= sharing.most_shared
                    ? std::string("the most these CLUT blocks allow")
                    : "of at most " + std::to_string(sharing.most_shared) + " these CLUT blocks allow");
    }
    // Added in either case, since swaps can fail to share even when no sprites share at all.
    if (sharing.unshared_swaps > 0) {
        text += "; " + plural(sharing.unshared_swaps, "palette swap keeps", "palette swaps keep") + " pixels of " +
                (sharing.unshared_swaps == 1 ? "its own" : "their own");
    }
    return text;
}

}  // namespace bankjoin
