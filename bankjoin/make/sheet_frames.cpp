// SPDX-License-Identifier: MIT
#include <bankjoin/make/sheet_frames.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace bankjoin {

namespace {

// Cuts single sprites out of a decoded sheet. check_frame_in_sheet tests the area a frame covers;
// frame_image runs that test first, against the rows the image holds, and then builds the sprite
// row by row: it clears a row buffer, fills in the frame's pixels through place_in_sheet and hands
// the row to the new image. An unpacked indexed sheet is copied as palette indices, other sheets
// as colours.
std::string size_text(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Where frame pixel (u, v) stands in the sheet.
struct sheet_place {
    std::uint32_t x, y;
};
// A 2x3 frame at 10,20 stored rotated covers 3x2 pixels: its pixel (0, 0) is read at 12,20 and its
// pixel (1, 2) at 10,21.
sheet_place place_in_sheet(const sheet_frame& f, std::uint32_t u, std::uint32_t v) {
    if (f.rotated) return {f.frame.x + f.frame.h - 1 - v, f.frame.y + u};
    return {f.frame.x + u, f.frame.y + v};
}

}  // namespace

status check_frame_in_sheet(const sheet_frame& f, std::uint32_t width, std::uint32_t height,
                            const std::string& sheet_name) {
    // A rotated frame covers h x w pixels of the sheet.
    const std::uint64_t w = f.rotated ? f.frame.h : f.frame.w, h = f.rotated ? f.frame.w : f.frame.h;
    // w and h are 64-bit, so neither sum can wrap round and let a frame far outside pass.
    if (f.frame.x + w <= width && f.frame.y + h <= height) return done();
    return fail(size_text(w, h) + (f.rotated ? " (rotated)" : "") + " at " + std::to_string(f.frame.x) + "," +
                std::to_string(f.frame.y) + " lies outside " + sheet_name + " (" + size_text(width, height) + ")");
}

result<decoded_image> frame_image(const decoded_image& sheet, const sheet_frame& f, const std::string& sheet_name) {
    // Never a pixel past the sheet decoded, whatever was checked before.
    const std::uint32_t rows_end = f.frame.y >= sheet.first_row ? sheet.first_row + sheet.rows_held : 0;
    if (const status inside = check_frame_in_sheet(f, sheet.width, rows_end, sheet_name); !inside.ok()) {
        return fail(frame_label(f.name) + ": " + inside.reason());
    }
    const std::uint32_t w = f.source_w, h = f.source_h;
    // Without padding every canvas pixel is overwritten, so a palette with no transparent entry is
    // no obstacle.
    const bool padded = f.sprite_source.x != 0 || f.sprite_source.y != 0 || f.frame.w != w || f.frame.h != h;
    std::vector<std::uint8_t> row;
    if (sheet.indexed && !sheet.packed) {
        std::uint8_t clear = 0;
        if (padded) {
            std::size_t i = 0;
            while (i < sheet.colours.size() && sheet.colours[i][3] != 0) ++i;
            // The fill value must fit the one byte a pixel has, so an entry past 255 does not
            // serve.
            if (i == sheet.colours.size() || i > 255) {
                return fail(frame_label(f.name) + ": placed on a canvas of " + size_text(w, h) +
                            ", but the palette of " + sheet_name + " has no transparent entry to fill it with");
            }
            clear = static_cast<std::uint8_t>(i);
        }
        result<decoded_image> out = start_image(w, h, true, sheet.colours);
        if (!out) return out;
        row.resize(w);
        for (std::uint32_t y = 0; y < h; ++y) {
            std::memset(row.data(), clear, row.size());
            if (y >= f.sprite_source.y && y - f.sprite_source.y < f.frame.h) {
                for (std::uint32_t u = 0; u < f.frame.w; ++u) {
                    const sheet_place at = place_in_sheet(f, u, y - f.sprite_source.y);
                    row[f.sprite_source.x + u] = id_at(sheet, at.x, at.y);
                }
            }
            put_indices(*out, y, 0, 1, row.data(), w);
        }
        return out;
    }
    result<decoded_image> out = start_image(w, h, false, {});
    if (!out) return out;
    row.resize(std::size_t{w} * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        // Four zero bytes are a colour with alpha 0, so padding needs no palette entry here.
        std::memset(row.data(), 0, row.size());
        if (y >= f.sprite_source.y && y - f.sprite_source.y < f.frame.h) {
            for (std::uint32_t u = 0; u < f.frame.w; ++u) {
                const sheet_place at = place_in_sheet(f, u, y - f.sprite_source.y);
                const rgba_colour c = colour_at(sheet, at.x, at.y);
                std::memcpy(row.data() + std::size_t{f.sprite_source.x + u} * 4, c.data(), 4);
            }
        }
        if (status put = put_colours(*out, y, 0, 1, row.data(), w); !put.ok()) return put.error;
    }
    return out;
}

}  // namespace bankjoin
