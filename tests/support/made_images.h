// SPDX-License-Identifier: MIT
// Decoded images built in memory for the maker's tests: a picture of RGBA
// colours, or of palette indices with their palette, each given row by row
// as a list of pixels, and the colours the tests draw with.
#pragma once

#include <bankjoin/base/rgba_colour.h>
#include <bankjoin/make/decoded_image.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace bankjoin::test_image {

inline const rgba_colour clear{0, 0, 0, 0};
inline const rgba_colour red{255, 0, 0, 255};
inline const rgba_colour green{0, 255, 0, 255};
inline const rgba_colour blue{0, 0, 255, 255};
inline const rgba_colour black{0, 0, 0, 255};
inline const rgba_colour white{255, 255, 255, 255};

// `pixels` holds width x height colours, the rows from the top.
inline decoded_image colour_image(std::uint32_t width, std::uint32_t height, const std::vector<rgba_colour>& pixels) {
    result<decoded_image> image = start_image(width, height, false, {});
    EXPECT_TRUE(image.ok());
    for (std::uint32_t y = 0; y < height; ++y) {
        std::vector<std::uint8_t> row;
        for (std::uint32_t x = 0; x < width; ++x) {
            const rgba_colour& c = pixels[y * width + x];
            row.insert(row.end(), c.begin(), c.end());
        }
        EXPECT_TRUE(put_colours(*image, y, 0, 1, row.data(), width).ok());
    }
    return std::move(*image);
}

// `indices` holds width x height palette indices, the rows from the top.
inline decoded_image index_image(std::uint32_t width, std::uint32_t height, const std::vector<rgba_colour>& palette,
                                 const std::vector<std::uint8_t>& indices) {
    result<decoded_image> image = start_image(width, height, true, palette);
    EXPECT_TRUE(image.ok());
    for (std::uint32_t y = 0; y < height; ++y) put_indices(*image, y, 0, 1, &indices[y * width], width);
    return std::move(*image);
}

}  // namespace bankjoin::test_image
