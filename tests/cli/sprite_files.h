// SPDX-License-Identifier: MIT
// For end-to-end tests of the sprite files bankinfo --extract writes: what a
// bank's sprite must look like as an indexed picture (worked out from the
// bank's bytes by hand, not with the library), and checking a written PNG
// against it.
#pragma once

#include <tests/support/bank_builder.h>
#include <tests/support/cli_fixture.h>
#include <tests/support/stored_png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bankjoin {

// A sprite as its file must hold it: the stored columns only, the palette
// as red, green, blue, alpha.
struct sprite_picture {
    std::uint32_t width = 0, height = 0;
    std::array<std::array<std::uint8_t, 4>, 16> palette{};
    std::vector<std::uint8_t> indices;  // row by row
};

// Sprite k of a bank that passes bankjoin's check.
inline sprite_picture expected_sprite(const test_bank::bytes& bank, std::size_t k) {
    const auto u16 = [&](std::size_t at) { return test_bank::get16(&bank[at]); };
    const auto u32 = [&](std::size_t at) { return test_bank::get32(&bank[at]); };
    const std::size_t clut_at = u32(4), entry_at = u32(8) + 8 * k;
    const std::uint32_t width = bank[entry_at], height = bank[entry_at + 1], clut = u16(entry_at + 2);
    const std::size_t data_at = entry_at + u32(entry_at + 4);
    const std::size_t blocks = std::min<std::size_t>(u16(2), (bank.size() - clut_at) / 32);

    sprite_picture p;
    p.width = width / 2 * 2;
    p.height = height;
    for (std::size_t i = 0; i < 16; ++i) {
        if (clut >= blocks) {
            const auto g = static_cast<std::uint8_t>(i * 17);
            p.palette[i] = {g, g, g, 255};
            continue;
        }
        const std::uint32_t e = u16(clut_at + 32 * clut + 2 * i);
        const auto scale = [](std::uint32_t v) { return static_cast<std::uint8_t>((v * 255 + 15) / 31); };
        if (e != 0) p.palette[i] = {scale(e & 31), scale(e >> 5 & 31), scale(e >> 10 & 31), 255};
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const std::uint8_t byte = bank[data_at + y * (width / 2) + x / 2];
            p.indices.push_back(static_cast<std::uint8_t>(x % 2 == 0 ? byte & 15 : byte >> 4));
        }
    }
    return p;
}

// The PNG file at `path` is a 4-bit indexed picture of `expected`: 16
// palette colours, a tRNS chunk exactly when a colour is not opaque, and
// every pixel's index.
inline void expect_png_holds(const std::string& path, const sprite_picture& expected) {
    const stored_png png = read_stored_png_file(path);
    ASSERT_TRUE(png.ok) << path << ": " << png.error;
    EXPECT_EQ(png.bit_depth, 4) << path;
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE) << path;
    EXPECT_EQ(png.width, expected.width) << path;
    EXPECT_EQ(png.height, expected.height) << path;
    ASSERT_EQ(png.palette.size(), 16u) << path;
    bool all_opaque = true;
    for (std::size_t i = 0; i < 16; ++i) {
        const auto& want = expected.palette[i];
        EXPECT_EQ(png.palette[i], (std::array<std::uint8_t, 3>{want[0], want[1], want[2]})) << path << " colour " << i;
        all_opaque = all_opaque && want[3] == 255;
    }
    EXPECT_EQ(png.trns.has_value(), !all_opaque) << path;
    if (png.trns) {
        ASSERT_LE(png.trns->size(), 16u) << path;
        for (std::size_t i = 0; i < 16; ++i) {
            const std::uint8_t alpha = i < png.trns->size() ? (*png.trns)[i] : 255;
            EXPECT_EQ(alpha, expected.palette[i][3]) << path << " alpha " << i;
        }
    }
    EXPECT_EQ(png.indices, expected.indices) << path;
}

}  // namespace bankjoin
