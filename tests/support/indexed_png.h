// SPDX-License-Identifier: MIT
// A picture of palette indices, one a byte, encoded as a 4-bit indexed PNG
// by the codec (png/png_indexed.h), for the tests and fuzz targets that
// start from indices rather than from pixels packed as a bank packs them.
// Header-only; whoever includes it links png.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/png/png_indexed.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bankjoin {

// `indices` holds width * height palette indices, one byte per pixel, rows
// top to bottom, each below indexed_png_colours; packed two to a byte and
// encoded by encode_packed_png. Fails, saying why, for an empty picture,
// indices that are too few or too many or too large, and as
// encode_packed_png fails.
inline result<png_bytes> encode_indexed_png(std::uint32_t width, std::uint32_t height, const indexed_palette& palette,
                                            std::span<const std::uint8_t> indices) {
    if (width == 0 || height == 0) {
        return fail("cannot encode a " + std::to_string(width) + " x " + std::to_string(height) + " picture");
    }
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (indices.size() != pixels) {
        return fail(std::to_string(indices.size()) + " indices for a picture of " + std::to_string(pixels) + " pixels");
    }
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] >= indexed_png_colours) {
            return fail("pixel " + std::to_string(i % width) + "," + std::to_string(i / width) + ": index " +
                        std::to_string(indices[i]) + "; the palette has " + std::to_string(indexed_png_colours) +
                        " colours");
        }
    }
    const std::size_t row = (std::size_t{width} + 1) / 2;
    std::vector<std::uint8_t> packed(row * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = indices.data() + std::size_t{y} * width;
        std::uint8_t* out = packed.data() + std::size_t{y} * row;
        for (std::uint32_t x = 0; x < width; ++x) {
            out[x / 2] = static_cast<std::uint8_t>(out[x / 2] | (x % 2 == 0 ? in[x] << 4 : in[x]));
        }
    }
    return encode_packed_png(width, height, palette, packed, nibble_order::high_first);
}

}  // namespace bankjoin
