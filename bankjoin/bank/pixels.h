// SPDX-License-Identifier: MIT
// Pixel access: how a sprite's pixels stand in its pixel data.
//
// Pixels are 4 bits, two to a byte, rows top to bottom without padding. A
// row takes width / 2 bytes (whole numbers), so the last column of an odd
// width is not stored and a sprite is drawn drawn_width() pixels wide. Of
// each byte the earlier pixel of the pair (even x) is in bits 0-3, the later
// (odd x) in bits 4-7.
#pragma once

#include <bankjoin/bank/sprite_bank.h>

#include <cstddef>
#include <cstdint>

namespace bankjoin {

inline constexpr std::uint8_t max_pixel_value = 15;

constexpr std::uint32_t row_bytes(std::uint8_t width) { return width / pixels_per_byte; }
constexpr std::uint32_t drawn_width(std::uint8_t width) { return row_bytes(width) * pixels_per_byte; }
inline std::uint32_t row_bytes(const pblk_entry& sprite) { return row_bytes(sprite.width); }
inline std::uint32_t drawn_width(const pblk_entry& sprite) { return drawn_width(sprite.width); }

// Whether a sprite has any pixel data: width 2 or more, height 1 or more.
inline bool has_pixels(const pblk_entry& sprite) { return pblk_pixel_size(sprite) > 0; }

// The byte that holds two neighbouring pixels, `first` at the even x.
constexpr std::uint8_t pack_pixel_pair(std::uint8_t first, std::uint8_t second) {
    return static_cast<std::uint8_t>((first & 15u) | ((second & 15u) << 4));
}

// Pixel x of a row of packed pixels.
constexpr std::uint8_t pixel_in_row(const std::uint8_t* row, std::uint32_t x) {
    const std::uint8_t byte = row[x / pixels_per_byte];
    return static_cast<std::uint8_t>(x % pixels_per_byte == 0 ? byte & 15u : byte >> 4);
}

// Pixel (x, y) of a sprite whose pixel data start at `data`; x below
// drawn_width(e), y below e.height.
inline std::uint8_t pixel_value(const std::uint8_t* data, const pblk_entry& e, std::uint32_t x, std::uint32_t y) {
    return pixel_in_row(data + std::size_t{y} * row_bytes(e), x);
}

// Sets pixel x of a row of packed pixels to `value` (0 to 15).
constexpr void set_pixel_in_row(std::uint8_t* row, std::uint32_t x, std::uint8_t value) {
    std::uint8_t& byte = row[x / pixels_per_byte];
    byte = x % pixels_per_byte == 0 ? static_cast<std::uint8_t>((byte & 0xF0u) | (value & 15u))
                                    : static_cast<std::uint8_t>((byte & 0x0Fu) | ((value & 15u) << 4));
}

}  // namespace bankjoin
