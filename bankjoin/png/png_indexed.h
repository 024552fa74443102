// SPDX-License-Identifier: MIT
// Encoding a picture of palette indices as a 4-bit indexed PNG, in memory,
// its rows unfiltered (as libpng writes indexed rows) and compressed whole by
// libdeflate.
//
// The image has a palette (PLTE) of indexed_png_colours colours, one for
// each entry of a CLUT block, and one 4-bit index per pixel. A colour whose
// alpha is not 255 gets that alpha from a tRNS chunk, which runs up to the
// last such colour and is left out when every colour is opaque. No other
// ancillary chunk is written (no time, no gamma), so the same picture always
// gives the same bytes.
//
// Nothing here prints or touches a file: the caller writes the bytes, the
// careful way (write_output_file in output_file.h).
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/base/rgba_colour.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace bankjoin {

inline constexpr int indexed_png_bit_depth = 4;
inline constexpr std::size_t indexed_png_colours = std::size_t{1} << indexed_png_bit_depth;
static_assert(indexed_png_colours == clut_entries_per_block, "one palette colour for each CLUT entry");

using indexed_palette = std::array<rgba_colour, indexed_png_colours>;

// The bytes of an encoded PNG file.
struct png_bytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;

    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// `indices` holds width * height palette indices, one byte per pixel, rows
// top to bottom, each below indexed_png_colours. Fails, saying why, for an
// empty picture, indices that are too few or too many or too large, memory
// that runs out ("Cannot allocate memory"), or when the compressed data do not fit.
result<png_bytes> encode_indexed_png(std::uint32_t width, std::uint32_t height, const indexed_palette& palette,
                                     std::span<const std::uint8_t> indices);

// The same picture from a sprite's pixel data as a bank holds them
// (bank/pixels.h: width / 2 bytes a row, the earlier pixel of each pair in
// the low bits), of an even width: no pixel is unpacked.
result<png_bytes> encode_sprite_png(std::uint32_t width, std::uint32_t height, const indexed_palette& palette,
                                    std::span<const std::uint8_t> pixels);

}  // namespace bankjoin
