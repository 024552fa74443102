// SPDX-License-Identifier: MIT
// A decoded image as bankmake holds it while it makes sprites of it: one
// byte per pixel, an id that stands for the pixel's colour.
//
// For an indexed image the id is the palette index and `colours` the
// palette (each entry with its tRNS alpha). For any other image the ids
// number the image's colours in the order they come, every fully
// transparent colour counting as one, (0, 0, 0, 0). An image of more than
// 256 colours (after that merging) keeps each pixel's colour whole instead,
// 4 bytes a pixel: such an image holds colours that cannot all go into one
// CLUT, or colours that share entries, and is rare.
//
// An indexed image of 1, 2 or 4 bits that is not interlaced can instead be
// held as its PNG file stores its rows: each row (width * index_bits + 7) / 8
// bytes, the leftmost pixel of a byte in its high bits. Its rows are then
// filled whole (index_row), and id_at or unpack_ids give its ids one a byte.
//
// Rows go in as the PNG reader gives them, in any order (the passes of an
// interlaced image come seven times across the picture), each saying where
// its pixels stand. An image need not be held whole: it can hold a band of
// rows at a time (a row of cells), moved down the picture once it has been
// sliced, or slid down it keeping the rows still needed (the frames of a
// sprite sheet), the ids keeping their meaning from band to band. Pure: no
// I/O.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/base/rgba_colour.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace bankjoin {

inline constexpr std::size_t max_colour_ids = 256;

struct decoded_image {
    std::uint32_t width = 0, height = 0;
    bool indexed = false;
    std::vector<rgba_colour> colours;            // what each id stands for
    std::uint32_t first_row = 0, rows_held = 0;  // the rows held, of the whole picture
    std::uint32_t rows_room = 0;                 // the rows there is room for: rows_held, but at the bottom
    std::uint8_t index_bits = 8;                 // bits of each id in `ids`: 8, or 1, 2, 4 as stored
    std::unique_ptr<std::uint8_t[]> ids;         // rows_held rows of ids, top to bottom; or
    std::unique_ptr<std::uint32_t[]> packed;     // as many colours (pack_colour), when ids ran out

    // While colours go in: the colour of each id, found by hash.
    std::array<std::uint32_t, 2 * max_colour_ids> hash_colour{};
    std::array<std::int16_t, 2 * max_colour_ids> hash_id{};
    std::uint32_t last_colour = 0;
    std::uint8_t last_id = 0;
    bool has_last = false;
};

// Red in the low byte, alpha in the high.
constexpr std::uint32_t pack_colour(rgba_colour c) {
    return std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16 | std::uint32_t{c[3]} << 24;
}
constexpr rgba_colour unpack_colour(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// Index k (from the left) of a byte of a row held as stored, of
// `index_bits` bits.
constexpr std::uint8_t stored_index(std::uint8_t byte, unsigned k, unsigned index_bits) {
    return static_cast<std::uint8_t>((byte >> (8 - index_bits * (k + 1))) & ((1u << index_bits) - 1));
}

// An image of width x height pixels that holds `rows_held` rows at a time
// (all of them when 0), starting with row 0, every id 0 until filled in. For
// an indexed image, `palette` is its palette. Fails only when the memory
// cannot be had ("Cannot allocate memory").
result<decoded_image> start_image(std::uint32_t width, std::uint32_t height, bool indexed,
                                  std::span<const rgba_colour> palette, std::uint32_t rows_held = 0);

// The same for an indexed image held as its file stores its rows, with
// `index_bits` (1, 2 or 4) bits an index.
result<decoded_image> start_stored_indices(std::uint32_t width, std::uint32_t height, std::uint8_t index_bits,
                                           std::span<const rgba_colour> palette, std::uint32_t rows_held = 0);

// The bytes of one row of ids: width, or fewer for ids held as stored.
std::size_t id_row_bytes(const decoded_image& image);

// Holds the next rows_held rows from `first_row` on (fewer at the bottom).
void move_to_rows(decoded_image& image, std::uint32_t first_row);

// Holds the rows of room from `first_row` on (fewer at the bottom), where
// first_row is at or past the first row held: those rows held before that
// are still in the new band keep their pixels (they move to its top); the
// others keep defined values until filled in again.
void slide_to_rows(decoded_image& image, std::uint32_t first_row);

// Row y (one of those held) of an indexed image's ids, id_row_bytes long,
// for a reader that fills a whole row.
std::uint8_t* index_row(decoded_image& image, std::uint32_t y);
const std::uint8_t* index_row(const decoded_image& image, std::uint32_t y);

// The id of pixel (x, y) of an indexed image, of the rows held.
std::uint8_t id_at(const decoded_image& image, std::uint32_t x, std::uint32_t y);

// The ids of `count` pixels from (x0, y) on, one a byte, into `out`.
void unpack_ids(const decoded_image& image, std::uint32_t x0, std::uint32_t y, std::uint32_t count, std::uint8_t* out);

// `count` palette indices, pixel i at (x0 + i * dx, y); y one of the rows
// held, as below. For an image of one id a byte.
void put_indices(decoded_image& image, std::uint32_t y, std::uint32_t x0, std::uint32_t dx, const std::uint8_t* indices,
                 std::uint32_t count);

// `count` colours of 4 bytes (red, green, blue, alpha), pixel i at
// (x0 + i * dx, y). Fails only when the image outgrows its ids and the
// memory for whole colours cannot be had.
status put_colours(decoded_image& image, std::uint32_t y, std::uint32_t x0, std::uint32_t dx, const std::uint8_t* rgba,
                   std::uint32_t count);

// The colour of pixel (x, y), of the rows held.
rgba_colour colour_at(const decoded_image& image, std::uint32_t x, std::uint32_t y);

}  // namespace bankjoin
