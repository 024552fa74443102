// SPDX-License-Identifier: MIT
// Encoding a picture of 4-bit palette indices as an indexed PNG, in memory,
// its rows unfiltered (as libpng writes indexed rows) and compressed whole by
// libdeflate, or by zlib at its default level for a small picture (up to
// 4 KiB of rows: a sprite of 89 x 89 or less), as libpng compresses it.
//
// The image has a palette (PLTE) of indexed_png_colours colours and one
// 4-bit index per pixel. A colour whose alpha is not 255 gets that alpha
// from a tRNS chunk, which runs up to the last such colour and is left out
// when every colour is opaque. No other ancillary chunk is written (no time,
// no gamma), so the same picture always gives the same bytes.
//
// Nothing here prints or touches a file: the caller writes the bytes.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/base/rgba_colour.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace bankjoin {

inline constexpr int indexed_png_bit_depth = 4;
inline constexpr std::size_t indexed_png_colours = std::size_t{1} << indexed_png_bit_depth;

using indexed_palette = std::array<rgba_colour, indexed_png_colours>;

// The bytes of an encoded PNG file.
struct png_bytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;

    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// Which half of a byte holds the earlier (left) of the two pixels in it.
enum class nibble_order : std::uint8_t {
    low_first,   // the earlier pixel in bits 0-3, the later in bits 4-7
    high_first,  // the earlier pixel in bits 4-7, the later in bits 0-3, as a PNG file holds them
};

// `pixels` holds `height` rows, top to bottom, of (width + 1) / 2 bytes,
// each byte two palette indices in `order`; of an odd width the half of each
// row's last byte that holds no pixel is ignored (the file has 0 there).
// Fails, saying why, for an empty picture ("cannot encode a 0 x 3 picture"),
// pixels that are too few or too many ("3 bytes of pixels for a picture of
// 4 x 2"), a side above max_png_side in png_rgba.h ("cannot encode the PNG:
// Invalid IHDR data"), memory that runs out ("Cannot allocate memory"), or
// when the compressed data do not fit.
result<png_bytes> encode_packed_png(std::uint32_t width, std::uint32_t height, const indexed_palette& palette,
                                    std::span<const std::uint8_t> pixels, nibble_order order);

}  // namespace bankjoin
