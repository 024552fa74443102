// SPDX-License-Identifier: MIT
#include <bankjoin/info/extract.h>

#include <bankjoin/base/formatted.h>
#include <bankjoin/base/path_name.h>

#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/pixels.h>
#include <bankjoin/info/bank_info.h>

#include <cstdio>

namespace bankjoin {

namespace {

// Extraction runs in two steps over the same bank bytes. plan_extraction walks the pblk entries
// once, in bank order, and settles each picture's name, size, palette and data offset, gathering
// warnings as it goes. sprite_indices then unpacks the pixels of one planned sprite, so pixels are
// decoded only on request. The plan holds offsets, not pixels: the bytes given to the second step
// must be those the plan was made from.
constexpr int least_digits = 3;

}  // namespace

std::string bank_stem(std::string_view bank_name) { return std::string(name_stem(bank_name)); }

int sprite_number_digits(std::size_t sprites) {
    int digits = 1;
    // Numbers start at 0, so 1000 sprites end at 999 and take three digits, while 1001 take four.
    // The test for 0 keeps the unsigned subtraction from wrapping.
    for (std::size_t largest = sprites > 0 ? sprites - 1 : 0; largest >= 10; largest /= 10) ++digits;
    return digits > least_digits ? digits : least_digits;
}

std::string sprite_file_name(std::string_view stem, std::size_t index, int digits) {
    // `digits` is a least width: 7 at width 3 gives "-007.png", and a longer number is never cut.
    return std::string(stem) + formatted("-%0*zu.png", digits, index);
}

std::string path_in_directory(std::string_view dir, std::string_view name) {
    std::string path(dir);
    if (path.empty() || path.back() != '/') path += '/';
    return path += name;
}

extraction plan_extraction(std::string_view bank_name, std::span<const std::uint8_t> bytes, const bank_parts& parts) {
    extraction out;
    const std::string stem = bank_stem(bank_name);
    const std::size_t count = parts.header.pblk_count;
    const int digits = sprite_number_digits(count);
    const std::size_t blocks = clut_blocks_present(bytes, parts);
    // Marked only by sprites that get a file, so a block used solely by sprites without pixels is
    // still warned about.
    std::vector<bool> block_used(blocks, false);
    for (std::size_t k = 0; k < count; ++k) {
        const pblk_entry e = read_pblk_entry(bytes.data() + parts.table_at + k * pblk_entry_size);
        if (!has_pixels(e)) {
            out.warnings.push_back(
                formatted("sprite %zu has no pixels (width %u, height %u); no file holds it", k, e.width, e.height));
            continue;
        }
        extracted_sprite s;
        s.index = k;
        s.file_name = sprite_file_name(stem, k, digits);
        s.record = e;
        s.width = drawn_width(e);
        s.height = e.height;
        s.data_at = pixel_data_at(bytes, parts, k);  // its own data, or those it shares
        // Compared with the blocks present, not clut_count, before the index is used to reach a
        // block: with 2 blocks, index 2 is already grey.
        s.grey = e.clut_index >= blocks;
        if (s.grey) {
            out.warnings.push_back(
                formatted("sprite %zu: CLUT index %u has no CLUT block in the bank (it has %zu); "
                          "its file has a grey palette",
                          k, e.clut_index, blocks));
            for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
                s.palette[i] = fallback_grey(static_cast<std::uint8_t>(i));
            }
        } else {
            block_used[e.clut_index] = true;
            const std::uint8_t* clut = bytes.data() + parts.clut_at + std::size_t{e.clut_index} * clut_block_size;
            for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
                s.palette[i] = clut_entry_colour(clut_entry_at(clut, i));
            }
        }
        out.sprites.push_back(std::move(s));
    }
    for (std::size_t i = 0; i < blocks; ++i) {
        if (!block_used[i]) {
            out.warnings.push_back(formatted("CLUT block %zu colours no extracted sprite; no file holds it", i));
        }
    }
    return out;
}

std::vector<std::uint8_t> sprite_indices(std::span<const std::uint8_t> bytes, const extracted_sprite& sprite) {
    // Widened before multiplying, so the product is formed in size_t.
    std::vector<std::uint8_t> indices(std::size_t{sprite.width} * sprite.height);
    const std::uint8_t* data = bytes.data() + sprite.data_at;
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < sprite.height; ++y) {
        // Stops at the drawn width: a record 7 wide yields 6 indices a row, while pixel_value
        // still gets the record with its stored width.
        for (std::uint32_t x = 0; x < sprite.width; ++x) indices[i++] = pixel_value(data, sprite.record, x, y);
    }
    return indices;
}

}  // namespace bankjoin
