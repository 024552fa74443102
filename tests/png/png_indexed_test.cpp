// SPDX-License-Identifier: MIT
// The 4-bit indexed writer: what it stores of the pixels and the palette,
// in either nibble order, and the pictures it refuses.
#include <bankjoin/png/png_indexed.h>
#include <tests/support/indexed_png.h>
#include <tests/support/png_fixture.h>
#include <tests/support/stored_png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

indexed_palette distinct_colours() {
    indexed_palette p{};
    for (std::size_t i = 0; i < p.size(); ++i) {
        p[i] = {static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i),
                static_cast<std::uint8_t>(i * 3 + 1), 255};
    }
    return p;
}

// Noise, so that a large picture does not compress into a small file.
std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> indices(std::size_t{width} * height);
    std::uint32_t x = 2463534242u;
    for (std::uint8_t& index : indices) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        index = static_cast<std::uint8_t>(x >> 28);
    }
    return indices;
}

}  // namespace

TEST(IndexedPng, StoresFourBitIndicesAndTheWholePalette) {
    // Odd widths leave half a byte of padding at the end of each row; the
    // largest sprite outgrows the encoder's first block.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{5, 3}, {1, 1}, {2, 1}, {254, 255}};
    const indexed_palette palette = distinct_colours();
    for (const auto& [width, height] : sizes) {
        const std::vector<std::uint8_t> indices = pattern(width, height);
        const result<png_bytes> encoded = encode_indexed_png(width, height, palette, indices);
        ASSERT_TRUE(encoded) << encoded.error.reason;
        const stored_png png = read_stored_png(encoded->bytes());
        ASSERT_TRUE(png.ok) << png.error;
        EXPECT_EQ(png.width, width);
        EXPECT_EQ(png.height, height);
        EXPECT_EQ(png.bit_depth, 4);
        EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
        ASSERT_EQ(png.palette.size(), 16u);
        for (std::size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(png.palette[i], (std::array<std::uint8_t, 3>{palette[i][0], palette[i][1], palette[i][2]}));
        }
        EXPECT_FALSE(png.trns) << "every colour is opaque";
        EXPECT_EQ(png.indices, indices) << width << " x " << height;
        if (width == 254) {
            EXPECT_GT(encoded->size, 16384u) << "outgrows the first block several times";
        }

        const result<png_bytes> again = encode_indexed_png(width, height, palette, indices);
        ASSERT_TRUE(again);
        EXPECT_TRUE(std::ranges::equal(again->bytes(), encoded->bytes())) << "the same picture, the same bytes";
    }
}

TEST(IndexedPng, TrnsRunsToTheLastColourThatIsNotOpaque) {
    struct {
        std::vector<std::pair<std::size_t, std::uint8_t>> alphas;
        std::vector<std::uint8_t> trns;
    } cases[] = {
        {{{0, 0}}, {0}},
        {{{0, 0}, {5, 0}}, {0, 255, 255, 255, 255, 0}},
        {{{15, 0}}, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0}},
        {{{2, 128}}, {255, 255, 128}},
    };
    for (const auto& c : cases) {
        indexed_palette palette = distinct_colours();
        for (const auto& [entry, alpha] : c.alphas) palette[entry][3] = alpha;
        const result<png_bytes> encoded = encode_indexed_png(2, 2, palette, std::vector<std::uint8_t>{0, 5, 15, 2});
        ASSERT_TRUE(encoded) << encoded.error.reason;
        const stored_png png = read_stored_png(encoded->bytes());
        ASSERT_TRUE(png.ok) << png.error;
        ASSERT_TRUE(png.trns);
        EXPECT_EQ(*png.trns, c.trns);
        EXPECT_EQ(png.palette.size(), 16u);
    }
}

TEST(IndexedPng, RefusesPicturesItCannotStore) {
    struct {
        std::uint32_t width, height;
        std::vector<std::uint8_t> indices;
        const char* reason;
    } cases[] = {
        {0, 3, {}, "cannot encode a 0 x 3 picture"},
        {3, 0, {}, "cannot encode a 3 x 0 picture"},
        {2, 2, {1, 2, 3}, "3 indices for a picture of 4 pixels"},
        {2, 1, {1, 2, 3}, "3 indices for a picture of 2 pixels"},
        {3, 2, {0, 1, 2, 3, 16, 5}, "pixel 1,1: index 16; the palette has 16 colours"},
        {1000001, 1, std::vector<std::uint8_t>(1000001), "cannot encode the PNG: Invalid IHDR data"},
        {1, 1000001, std::vector<std::uint8_t>(1000001), "cannot encode the PNG: Invalid IHDR data"},
    };
    for (const auto& c : cases) {
        const result<png_bytes> encoded = encode_indexed_png(c.width, c.height, distinct_colours(), c.indices);
        EXPECT_FALSE(encoded) << c.reason;
        EXPECT_EQ(encoded.error.reason, c.reason);
    }
}

TEST(IndexedPng, PixelsPackedInEitherNibbleOrderAreThePictureOfTheirIndices) {
    // Of an odd width the half byte past each row's last pixel holds noise
    // here: it is no pixel, and the file has 0 there.
    std::mt19937 random(5);
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{2, 1}, {254, 255}, {6, 3}, {5, 3}, {1, 1}};
    for (const auto& [width, height] : sizes) {
        const std::size_t row = (std::size_t{width} + 1) / 2;
        std::vector<std::uint8_t> low_first(row * height), high_first(row * height), indices;
        for (std::size_t i = 0; i < low_first.size(); ++i) {
            const auto earlier = static_cast<std::uint8_t>(random() & 15),
                       later = static_cast<std::uint8_t>(random() & 15);
            low_first[i] = static_cast<std::uint8_t>(earlier | later << 4);  // as a bank holds a pair
            high_first[i] = static_cast<std::uint8_t>(earlier << 4 | later);
            indices.push_back(earlier);
            if (i % row + 1 < row || width % 2 == 0) indices.push_back(later);
        }
        const result<png_bytes> from_low =
            encode_packed_png(width, height, distinct_colours(), low_first, nibble_order::low_first);
        const result<png_bytes> from_high =
            encode_packed_png(width, height, distinct_colours(), high_first, nibble_order::high_first);
        const result<png_bytes> from_indices = encode_indexed_png(width, height, distinct_colours(), indices);
        ASSERT_TRUE(from_low.ok() && from_high.ok() && from_indices.ok()) << width;
        EXPECT_TRUE(std::ranges::equal(from_low->bytes(), from_indices->bytes())) << width << "x" << height;
        EXPECT_TRUE(std::ranges::equal(from_high->bytes(), from_indices->bytes())) << width << "x" << height;
        const stored_png png = read_stored_png(from_low->bytes());
        ASSERT_TRUE(png.ok) << png.error;
        EXPECT_EQ(png.indices, indices) << width << " x " << height;
    }
}

TEST(IndexedPng, RefusesPackedPixelsItCannotStore) {
    struct {
        std::uint32_t width, height;
        std::size_t bytes;
        const char* reason;
    } cases[] = {
        {0, 3, 0, "cannot encode a 0 x 3 picture"},
        {3, 0, 0, "cannot encode a 3 x 0 picture"},
        {4, 2, 3, "3 bytes of pixels for a picture of 4 x 2"},
        {3, 1, 1, "1 byte of pixels for a picture of 3 x 1"},  // an odd width takes a byte for its last pixel
        {2, 1, 2, "2 bytes of pixels for a picture of 2 x 1"},
        {1000001, 1, 500001, "cannot encode the PNG: Invalid IHDR data"},
        {2, 1000001, 1000001, "cannot encode the PNG: Invalid IHDR data"},
    };
    for (const auto& c : cases) {
        for (const nibble_order order : {nibble_order::low_first, nibble_order::high_first}) {
            const result<png_bytes> encoded =
                encode_packed_png(c.width, c.height, distinct_colours(), std::vector<std::uint8_t>(c.bytes), order);
            EXPECT_FALSE(encoded) << c.reason;
            EXPECT_EQ(encoded.error.reason, c.reason);
        }
    }
}

}  // namespace bankjoin

namespace bankjoin {

// A small picture (up to 4 KiB of rows: every sprite of 89 x 89 or less) is
// the file libpng makes of it with its defaults, byte for byte; a larger one
// is made otherwise (libdeflate), and stays near libpng's size.
TEST(IndexedPng, SmallPicturesAreLibpngsFileToTheByte) {
    indexed_palette palette = distinct_colours();
    palette[0][3] = 0;  // a tRNS chunk too
    struct {
        std::uint32_t width, height;
        bool noise;
    } cases[] = {
        {1, 1, false},    // 2 bytes of rows
        {2, 1, true},     // a whole byte
        {16, 16, true},   // a sprite of the benchmarks
        {16, 16, false},  // in bands
        {17, 5, true},    // an odd width
        {30, 16, true},   // 256 bytes: libpng's header names a window of 256, not the 512 zlib used
        {89, 89, true},   // 4,094 bytes, the largest square below 4 KiB
        {88, 90, false},  // 4,050 bytes, in bands
        {90, 90, true},   // 4,140 bytes of rows: past the small ones
        {254, 255, false},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> indices = pattern(c.width, c.height);
        if (!c.noise) {
            for (std::size_t i = 0; i < indices.size(); ++i)
                indices[i] = static_cast<std::uint8_t>(i / c.width / 4 % 16);
        }
        const result<png_bytes> ours = encode_indexed_png(c.width, c.height, palette, indices);
        ASSERT_TRUE(ours) << ours.error.reason;
        test_png::spec s{c.width, c.height, PNG_COLOR_TYPE_PALETTE, 4, false, {}, {}, {}};
        for (const rgba_colour& colour : palette) s.palette.push_back({colour[0], colour[1], colour[2], colour[3]});
        s.samples.assign(indices.begin(), indices.end());
        const test_png::bytes libpng = test_png::encode(s);
        const std::size_t rows = std::size_t{c.height} * ((c.width + 1) / 2 + 1);
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
        if (rows <= 4096) {
            EXPECT_TRUE(std::ranges::equal(ours->bytes(), libpng))
                << what << ": " << ours->size << " bytes, libpng's " << libpng.size();
        } else {
            EXPECT_LE(static_cast<double>(ours->size), 1.03 * static_cast<double>(libpng.size())) << what;
        }
    }
}

}  // namespace bankjoin
