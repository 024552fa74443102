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
#include <map>
#include <tuple>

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

std::vector<std::uint32_t> pixel_owners(std::span<const std::uint8_t> bytes, const shared_bank_parts& checked) {
    std::vector<std::uint32_t> owners;
    if (checked.shared == 0) return owners;
    const bank_parts& parts = checked.parts;
    owners.resize(parts.header.pblk_count);
    // The first entry of data of its own for each place and size of data:
    // an entry that shares names one of them (check_shared_bank saw to it).
    // Keyed by size as well, as entries of no pixels may stand at one place.
    std::map<std::tuple<std::size_t, std::uint8_t, std::uint8_t>, std::uint32_t> first_of;
    std::size_t expected = 0;
    for (std::size_t k = 0; k < owners.size(); ++k) {
        const pblk_entry e = read_pblk_entry(bytes.data() + parts.table_at + k * pblk_entry_size);
        const std::size_t at = pixel_data_at(bytes, parts, k);
        const auto key = std::make_tuple(at, e.width, e.height);
        owners[k] = static_cast<std::uint32_t>(k);
        if (k == 0 || at == expected) {
            expected = at + pblk_pixel_size(e);
            first_of.emplace(key, static_cast<std::uint32_t>(k));
        } else if (const auto owner = first_of.find(key); owner != first_of.end()) {
            owners[k] = owner->second;
        }
    }
    return owners;
}

result<shared_bank_parts> listed_parts(std::span<const std::uint8_t> bytes, const result<bank_parts>& merge_check) {
    if (merge_check) return shared_bank_parts{*merge_check, 0};
    if (other_kind_of_file(bytes)) return merge_check.error;
    return check_shared_bank(bytes);
}

bank_listing list_bank(const std::string& name, std::span<const std::uint8_t> bytes) {
    bank_listing out;
    std::string& text = out.text;
    text += name + "\n";
    text += formatted("  length       %zu bytes\n", bytes.size());
    const result<bank_parts> parts = check_bank(bytes);
    // A PNG or JSON file has no bank header to show: its first bytes read as
    // one give only meaningless numbers.
    const bool other_kind = !parts && other_kind_of_file(bytes);
    // A bank that shares pixel data is refused, but it is a bank all the
    // same, and is listed as one.
    const result<shared_bank_parts> shared = listed_parts(bytes, parts);
    const std::vector<std::uint32_t> owners = shared ? pixel_owners(bytes, *shared) : std::vector<std::uint32_t>();
    if (bytes.size() >= header_size && !other_kind) {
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
            text += formatted("  %6zu  %5u  %6u  %4u  %12u  %10llu  %6u", k, e.width, e.height, e.clut_index,
                              e.pixel_offset, static_cast<unsigned long long>(at + e.pixel_offset), pblk_pixel_size(e));
            if (k < owners.size() && owners[k] != k) text += formatted("  shares the pixels of sprite %u", owners[k]);
            text += "\n";
        }
    }
    if (shared) {
        for (const std::string& warning : bank_warnings(bytes, shared->parts)) text += "  warning: " + warning + "\n";
    }
    if (parts) {
        text += "  verdict: ok\n";
    } else {
        text += "  verdict: " + parts.error.reason + "\n";
        out.verdict = parts.error;
    }
    return out;
}

namespace {

// Sheet parts beside the sprites, in pixels of the unscaled sheet: a label
// is a black box of label_height rows, one digit cell label_digit_step wide
// for each digit, with a border of 1; a strip is 16 swatches, each
// swatch_side square. Each stands 1 transparent pixel away from its sprite.
constexpr std::uint32_t label_height = 7;
constexpr std::uint32_t label_digit_step = 4;
constexpr std::uint32_t label_band = label_height + 1;  // label and gap above a sprite
constexpr std::uint32_t swatch_side = 2;
constexpr std::uint32_t strip_width = clut_entries_per_block * swatch_side;
constexpr std::uint32_t strip_band = swatch_side + 1;  // gap and strip under a sprite

std::uint32_t digits_of(std::size_t n) {
    std::uint32_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

std::uint32_t label_width(std::size_t index) { return digits_of(index) * label_digit_step + 1; }

// Digits 3 pixels wide and 5 high, a row of 3 bits (the leftmost pixel in
// bit 2) each, top row first.
constexpr std::uint8_t digit_rows[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

constexpr std::array<std::uint8_t, 4> label_ground{0, 0, 0, 255}, label_ink{255, 255, 255, 255};

// Row `row` (0 to label_height - 1) of the label of sprite `index`, into
// `out`, label_width(index) pixels.
void draw_label_row(std::size_t index, std::uint32_t row, std::uint8_t* out) {
    const std::uint32_t digits = digits_of(index), width = label_width(index);
    for (std::uint32_t x = 0; x < width; ++x) std::memcpy(out + std::size_t{x} * 4, label_ground.data(), 4);
    if (row == 0 || row > 5) return;
    std::size_t n = index;
    for (std::uint32_t d = digits; d-- > 0; n /= 10) {
        const std::uint8_t bits = digit_rows[n % 10][row - 1];
        for (std::uint32_t c = 0; c < 3; ++c) {
            if (bits & (4u >> c)) {
                std::memcpy(out + (std::size_t{1 + d * label_digit_step + c}) * 4, label_ink.data(), 4);
            }
        }
    }
}

}  // namespace

sheet_layout lay_out_sheet(std::span<const std::uint8_t> bytes, const bank_parts& parts, const sheet_options& options) {
    // A cell holds a sprite and what the options put beside it.
    struct cell {
        std::size_t index;
        std::uint32_t width, height;  // the cell's
        std::uint32_t sprite_width, sprite_height;
        std::size_t data_at;
    };
    std::vector<cell> cells;
    std::uint32_t widest = 0;
    double area = 0;
    const std::uint32_t above = options.labels ? label_band : 0, below = options.strip ? strip_band : 0;
    for (std::size_t k = 0; k < parts.header.pblk_count; ++k) {
        const pblk_entry e = read_pblk_entry(bytes.data() + parts.table_at + k * pblk_entry_size);
        if (!has_pixels(e)) continue;
        // Its own data or, where it shares, an earlier sprite's.
        const std::size_t at = pixel_data_at(bytes, parts, k);
        std::uint32_t w = drawn_width(e);
        if (options.strip) w = std::max(w, strip_width);
        if (options.labels) w = std::max(w, label_width(k));
        const std::uint32_t h = above + e.height + below;
        cells.push_back({k, w, h, drawn_width(e), e.height, at});
        widest = std::max(widest, w);
        area += double(w + 1) * double(h + 1);
    }

    sheet_layout layout;
    layout.options = options;
    const auto place = [&](const cell& c, std::uint32_t x, std::uint32_t y) {
        layout.places.push_back({c.index, x, y + above, c.sprite_width, c.sprite_height, c.data_at});
    };
    if (options.columns > 0) {
        // A grid: each column as wide as its widest cell, each row as high
        // as its highest.
        const std::size_t columns = std::min<std::size_t>(options.columns, cells.size());
        std::vector<std::uint32_t> column_x(columns, 0);
        std::uint32_t right = 0;
        for (std::size_t c = 0; c < columns; ++c) {
            std::uint32_t w = 0;
            for (std::size_t i = c; i < cells.size(); i += columns) w = std::max(w, cells[i].width);
            column_x[c] = c == 0 ? 0 : right + 1;
            right = column_x[c] + w;
        }
        std::uint32_t y = 0, bottom = 0;
        for (std::size_t first = 0; first < cells.size(); first += columns) {
            std::uint32_t h = 0;
            for (std::size_t i = first; i < cells.size() && i < first + columns; ++i) {
                place(cells[i], column_x[i - first], y);
                h = std::max(h, cells[i].height);
            }
            bottom = y + h;
            y = bottom + 1;
        }
        if (!cells.empty()) {
            layout.width = right;
            layout.height = bottom;
        }
        return layout;
    }
    const auto square = static_cast<std::uint32_t>(std::ceil(std::sqrt(area)));
    const std::uint32_t row_width = std::max(widest, std::min<std::uint32_t>(square, 2048));
    std::uint32_t x = 0, y = 0, row_height = 0, right = 0;
    for (const cell& c : cells) {
        if (x > 0 && x + c.width > row_width) {
            y += row_height + 1;
            x = 0;
            row_height = 0;
        }
        place(c, x, y);
        right = std::max(right, x + c.width);
        row_height = std::max(row_height, c.height);
        x += c.width + 1;
    }
    if (!cells.empty()) {
        layout.width = right;
        layout.height = y + row_height;
    }
    return layout;
}

void render_sheet_row(std::span<const std::uint8_t> bytes, const bank_parts& parts, const sheet_layout& layout,
                      std::uint32_t y, std::span<std::uint8_t> rgba) {
    std::fill(rgba.begin(), rgba.end(), std::uint8_t{0});
    const std::size_t blocks = clut_blocks_present(bytes, parts);
    const std::uint32_t above = layout.options.labels ? label_band : 0;
    const std::uint32_t below = layout.options.strip ? strip_band : 0;
    // The places stand in rows of the sheet, top to bottom: those that may
    // reach row y begin no higher than the tallest cell can be.
    constexpr std::uint32_t tallest = std::numeric_limits<decltype(pblk_entry::height)>::max();
    const auto first = std::partition_point(layout.places.begin(), layout.places.end(),
                                            [&](const sprite_place& p) { return p.y + tallest + below < y; });
    for (auto p = first; p != layout.places.end() && p->y <= y + above; ++p) {
        if (y >= p->y + p->height + below) continue;
        std::uint8_t* out = rgba.data() + std::size_t{p->x} * 4;
        if (y < p->y) {
            const std::uint32_t row = y + above - p->y;
            if (row < label_height) draw_label_row(p->index, row, out);
            continue;
        }
        const std::uint32_t row = y - p->y;
        const pblk_entry e = read_pblk_entry(bytes.data() + parts.table_at + p->index * pblk_entry_size);
        const bool has_clut = e.clut_index < blocks;
        const std::uint8_t* clut = bytes.data() + parts.clut_at + std::size_t{e.clut_index} * clut_block_size;
        // The sprite's 16 colours once, then a look-up a pixel.
        std::array<std::array<std::uint8_t, 4>, clut_entries_per_block> colours;
        for (std::uint8_t v = 0; v <= max_pixel_value; ++v) {
            colours[v] = has_clut ? clut_entry_colour(clut_entry_at(clut, v)) : fallback_grey(v);
        }
        if (row >= p->height) {
            if (row == p->height) continue;  // the gap above the strip
            for (std::uint32_t col = 0; col < strip_width; ++col, out += 4) {
                std::memcpy(out, colours[col / swatch_side].data(), 4);
            }
            continue;
        }
        const std::uint8_t* pixels = bytes.data() + p->data_at + std::size_t{row} * row_bytes(e);
        for (std::uint32_t col = 0; col < p->width; ++col, out += 4) {
            std::memcpy(out, colours[pixel_in_row(pixels, col)].data(), 4);
        }
    }
}

}  // namespace bankjoin
