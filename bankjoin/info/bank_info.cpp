// SPDX-License-Identifier: MIT
#include <bankjoin/info/bank_info.h>

#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/pixels.h>
#include <bankjoin/base/formatted.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace bankjoin {

rgba_colour clut_entry_colour(std::uint16_t entry) {
    if (clut_entry_is_transparent(entry)) return {0, 0, 0, 0};
    const clut_components c = clut_entry_components(entry);
    return {component_to_8bit(c.red), component_to_8bit(c.green), component_to_8bit(c.blue), 255};
}

rgba_colour fallback_grey(std::uint8_t value) {
    const auto g = static_cast<std::uint8_t>((value & max_pixel_value) * 17);
    return {g, g, g, 255};
}

std::vector<std::string> bank_warnings(std::span<const std::uint8_t> bytes, const bank_parts& parts, bool for_sheet) {
    std::vector<std::string> warnings;
    const bank_header& h = parts.header;
    const std::size_t blocks = clut_blocks_present(bytes, parts);
    if (blocks < h.clut_count) {
        warnings.push_back(formatted("clut_count is %u, but only %zu CLUT %s in the file", h.clut_count, blocks,
                                     blocks == 1 ? "block fits" : "blocks fit"));
    }
    if (h.pblk_count > max_merge_sprites) {
        warnings.push_back(
            formatted("%u sprites, more than the %zu a merge can take", h.pblk_count, max_merge_sprites));
    }
    std::vector<bool> used(blocks, false);
    for (std::size_t k = 0; k < h.pblk_count; ++k) {
        const pblk_entry e = read_pblk_entry(bytes.data() + parts.table_at + k * pblk_entry_size);
        if (e.clut_index < blocks) {
            used[e.clut_index] = true;
        } else {
            warnings.push_back(formatted("sprite %zu: CLUT index %u has no CLUT block in the bank (it has %zu)%s", k,
                                         e.clut_index, blocks, for_sheet ? "; drawn in greys" : ""));
        }
    }
    for (std::size_t i = 0; i < blocks; ++i) {
        if (!used[i]) warnings.push_back(formatted("CLUT block %zu is used by no sprite", i));
    }
    return warnings;
}

std::string listed_clut_entry(std::uint16_t clut_entry) {
    if (clut_entry_is_transparent(clut_entry)) return "-";
    const rgba_colour c = clut_entry_colour(clut_entry);
    return formatted("#%02x%02x%02x", c[0], c[1], c[2]);
}

namespace {

// The CLUT blocks of a bank, checked or not, that clut_count counts and that
// lie whole inside the bytes from clut_offset on.
std::size_t clut_blocks_inside(std::span<const std::uint8_t> bytes, const bank_header& header) {
    if (header.clut_offset > bytes.size()) return 0;
    const std::size_t fit = (bytes.size() - header.clut_offset) / clut_block_size;
    return std::min<std::size_t>(fit, header.clut_count);
}

// Two lines for each CLUT block: its CLUT entries 0-7, then 8-15.
void list_clut_blocks(std::span<const std::uint8_t> bytes, const bank_header& header, std::string& text) {
    constexpr std::size_t per_line = clut_entries_per_block / 2;
    const std::size_t blocks = clut_blocks_inside(bytes, header);
    if (blocks > 0) text += "  clut  entries  colours\n";
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint8_t* block = bytes.data() + header.clut_offset + b * clut_block_size;
        for (std::size_t first = 0; first < clut_entries_per_block; first += per_line) {
            text += formatted("  %4zu  %7s ", b, first == 0 ? "0-7" : "8-15");
            for (std::size_t i = first; i < first + per_line; ++i) {
                const std::string colour = listed_clut_entry(clut_entry_at(block, i));
                // Columns 7 wide; no spaces end the line.
                text += " " + colour;
                if (i + 1 < first + per_line) text.append(7 - colour.size(), ' ');
            }
            text += "\n";
        }
    }
}

}  // namespace

bank_listing list_bank(const std::string& name, std::span<const std::uint8_t> bytes) {
    bank_listing out;
    std::string& text = out.text;
    text += name + "\n";
    text += formatted("  length       %zu bytes\n", bytes.size());
    const result<bank_parts> parts = check_bank(bytes);
    if (bytes.size() >= header_size) {
        const bank_header header = read_header(bytes.data());
        text += formatted("  pblk_count   %u\n  clut_count   %u\n  clut_offset  %u\n  pblk_offset  %u\n",
                          header.pblk_count, header.clut_count, header.clut_offset, header.pblk_offset);
        list_clut_blocks(bytes, header, text);
        // Whatever entries lie inside the file are listed, also for a bank
        // that is refused, as they help to see what is wrong.
        std::size_t listed = 0;
        for (std::size_t k = 0; k < header.pblk_count; ++k) {
            const std::uint64_t at = std::uint64_t{header.pblk_offset} + k * pblk_entry_size;
            if (at + pblk_entry_size > bytes.size()) break;
            if (listed++ == 0) text += "  sprite  width  height  clut  pixel_offset     data at   bytes\n";
            const pblk_entry e = read_pblk_entry(bytes.data() + at);
            text += formatted("  %6zu  %5u  %6u  %4u  %12u  %10llu  %6u\n", k, e.width, e.height, e.clut_index,
                              e.pixel_offset, static_cast<unsigned long long>(at + e.pixel_offset), pblk_pixel_size(e));
        }
    }
    if (parts) {
        for (const std::string& warning : bank_warnings(bytes, *parts)) text += "  warning: " + warning + "\n";
        text += "  verdict: ok\n";
    } else {
        text += "  verdict: " + parts.error.reason + "\n";
        out.verdict = parts.error;
    }
    return out;
}

sheet_layout lay_out_sheet(std::span<const std::uint8_t> bytes, const bank_parts& parts) {
    struct drawn {
        std::size_t index;
        std::uint32_t width, height;
        std::size_t data_at;
    };
    std::vector<drawn> sprites;
    std::uint32_t widest = 0;
    double area = 0;
    // The pixel data of sprite k begin where those of sprites 0 to k-1 end.
    std::size_t data_at = parts.pixels_at;
    for (std::size_t k = 0; k < parts.header.pblk_count; ++k) {
        const pblk_entry e = read_pblk_entry(bytes.data() + parts.table_at + k * pblk_entry_size);
        const std::size_t at = data_at;
        data_at += pblk_pixel_size(e);
        if (!has_pixels(e)) continue;
        const std::uint32_t w = drawn_width(e), h = e.height;
        sprites.push_back({k, w, h, at});
        widest = std::max(widest, w);
        area += double(w + 1) * double(h + 1);
    }
    const auto square = static_cast<std::uint32_t>(std::ceil(std::sqrt(area)));
    const std::uint32_t row_width = std::max(widest, std::min<std::uint32_t>(square, 2048));

    sheet_layout layout;
    std::uint32_t x = 0, y = 0, row_height = 0, right = 0;
    for (const drawn& s : sprites) {
        if (x > 0 && x + s.width > row_width) {
            y += row_height + 1;
            x = 0;
            row_height = 0;
        }
        layout.places.push_back({s.index, x, y, s.width, s.height, s.data_at});
        right = std::max(right, x + s.width);
        row_height = std::max(row_height, s.height);
        x += s.width + 1;
    }
    if (!layout.places.empty()) {
        layout.width = right;
        layout.height = y + row_height;
    }
    return layout;
}

void render_sheet_row(std::span<const std::uint8_t> bytes, const bank_parts& parts, const sheet_layout& layout,
                      std::uint32_t y, std::span<std::uint8_t> rgba) {
    std::fill(rgba.begin(), rgba.end(), std::uint8_t{0});
    const std::size_t blocks = clut_blocks_present(bytes, parts);
    // The places stand in rows of the sheet, top to bottom: those that may
    // reach row y begin no higher than the tallest sprite can be.
    constexpr std::uint32_t tallest = std::numeric_limits<decltype(pblk_entry::height)>::max();
    const auto first = std::partition_point(layout.places.begin(), layout.places.end(),
                                            [&](const sprite_place& p) { return p.y + tallest < y; });
    for (auto p = first; p != layout.places.end() && p->y <= y; ++p) {
        if (y >= p->y + p->height) continue;
        const std::uint32_t row = y - p->y;
        const pblk_entry e = read_pblk_entry(bytes.data() + parts.table_at + p->index * pblk_entry_size);
        const bool has_clut = e.clut_index < blocks;
        const std::uint8_t* clut = bytes.data() + parts.clut_at + std::size_t{e.clut_index} * clut_block_size;
        // The sprite's 16 colours once, then a look-up a pixel.
        std::array<std::array<std::uint8_t, 4>, clut_entries_per_block> colours;
        for (std::uint8_t v = 0; v <= max_pixel_value; ++v) {
            colours[v] = has_clut ? clut_entry_colour(clut_entry_at(clut, v)) : fallback_grey(v);
        }
        std::uint8_t* out = rgba.data() + std::size_t{p->x} * 4;
        const std::uint8_t* pixels = bytes.data() + p->data_at + std::size_t{row} * row_bytes(e);
        for (std::uint32_t col = 0; col < p->width; ++col, out += 4) {
            std::memcpy(out, colours[pixel_in_row(pixels, col)].data(), 4);
        }
    }
}

}  // namespace bankjoin
