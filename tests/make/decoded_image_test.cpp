// SPDX-License-Identifier: MIT
// A decoded image held a band of rows at a time and slid down the picture:
// the rows still in the band keep their pixels, whether it holds one id a
// pixel, indices as stored, or whole colours (past 256 of them); the band
// holds fewer rows at the bottom of the picture.
#include <bankjoin/make/decoded_image.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

constexpr std::uint32_t width = 64, height = 10, band = 4;

// The colour of pixel (x, y): one of its own, opaque.
rgba_colour colour_of(std::uint32_t x, std::uint32_t y) {
    return {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 25), 7, 255};
}

// Fills row y of the image as a reader would.
void fill_row(decoded_image& image, std::uint32_t y, bool colours) {
    if (colours) {
        std::vector<std::uint8_t> rgba;
        for (std::uint32_t x = 0; x < width; ++x) {
            const rgba_colour c = colour_of(x, y);
            rgba.insert(rgba.end(), c.begin(), c.end());
        }
        ASSERT_TRUE(put_colours(image, y, 0, 1, rgba.data(), width).ok());
    } else if (image.index_bits == 8) {
        std::vector<std::uint8_t> ids;
        for (std::uint32_t x = 0; x < width; ++x) ids.push_back(static_cast<std::uint8_t>((x + y) % 16));
        put_indices(image, y, 0, 1, ids.data(), width);
    } else {
        // 4-bit indices as stored: pixels x and x + 1 in one byte.
        std::uint8_t* row = index_row(image, y);
        for (std::uint32_t x = 0; x < width; x += 2) {
            row[x / 2] = static_cast<std::uint8_t>((x + y) % 16 << 4 | (x + 1 + y) % 16);
        }
    }
}

void expect_row(const decoded_image& image, std::uint32_t y, bool colours) {
    for (std::uint32_t x = 0; x < width; ++x) {
        if (colours) {
            EXPECT_EQ(colour_at(image, x, y), colour_of(x, y)) << x << "," << y;
        } else {
            EXPECT_EQ(id_at(image, x, y), (x + y) % 16) << x << "," << y;
        }
    }
}

}  // namespace

TEST(DecodedImage, RowsStillInTheBandKeepTheirPixelsAsItSlides) {
    const std::vector<rgba_colour> palette(16, rgba_colour{1, 2, 3, 255});
    const struct {
        const char* name;
        bool colours;
        int index_bits;
    } kinds[] = {{"ids", false, 8}, {"indices as stored", false, 4}, {"colours", true, 8}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        result<decoded_image> image = kind.index_bits == 4 ? start_stored_indices(width, height, 4, palette, band)
                                                           : start_image(width, height, !kind.colours, palette, band);
        ASSERT_TRUE(image);
        // Colours that are all new take an id each: 256 of them are four rows,
        // and the rows after the first slide take the image past them.
        for (std::uint32_t y = 0; y < band; ++y) fill_row(*image, y, kind.colours);
        // Rows 2 and 3 stay, 4 and 5 are read into the band below them.
        slide_to_rows(*image, 2);
        EXPECT_EQ(image->first_row, 2u);
        EXPECT_EQ(image->rows_held, band);
        for (std::uint32_t y = 4; y < 6; ++y) fill_row(*image, y, kind.colours);
        for (std::uint32_t y = 2; y < 6; ++y) expect_row(*image, y, kind.colours);
        if (kind.colours) {
            EXPECT_TRUE(image->packed) << "held as whole colours: more than 256 of them";
        }
        // Rows 4 and 5 stay again (as whole colours too), 6 and 7 below.
        slide_to_rows(*image, 4);
        for (std::uint32_t y = 6; y < 8; ++y) fill_row(*image, y, kind.colours);
        for (std::uint32_t y = 4; y < 8; ++y) expect_row(*image, y, kind.colours);
        // Row 7 stays, and the band holds three rows at the bottom.
        slide_to_rows(*image, 7);
        EXPECT_EQ(image->rows_held, 3u);
        for (std::uint32_t y = 8; y < height; ++y) fill_row(*image, y, kind.colours);
        for (std::uint32_t y = 7; y < height; ++y) expect_row(*image, y, kind.colours);
        // Sliding to where the band starts keeps it as it is.
        slide_to_rows(*image, 7);
        for (std::uint32_t y = 7; y < height; ++y) expect_row(*image, y, kind.colours);
    }
}

}  // namespace bankjoin
