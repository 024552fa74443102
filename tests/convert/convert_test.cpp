// SPDX-License-Identifier: MIT
#include <bankjoin/convert/convert.h>
#include <tests/support/bank_builder.h>
#include <tests/support/convert_model.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace bankjoin {

using bytes = std::vector<std::uint8_t>;

namespace {

bytes palette_of(const std::array<std::uint16_t, 16>& words) {
    bytes b;
    for (std::uint16_t w : words) {
        b.push_back(static_cast<std::uint8_t>(w >> 8));
        b.push_back(static_cast<std::uint8_t>(w));
    }
    return b;
}

std::uint16_t entry_at(const bytes& b, std::size_t i) {
    return static_cast<std::uint16_t>(test_bank::get16(&b[2 * i]));
}

bytes model_group(const std::uint8_t* group) {
    const auto packed = convert_model::group(group);
    return bytes(packed.begin(), packed.end());
}

// Source and destination placed in one buffer, `gap` bytes apart
// (destination minus source), each at least `margin` bytes from either end.
struct placement {
    std::size_t source, destination;
};

placement place(std::ptrdiff_t gap, std::size_t margin, std::size_t alignment) {
    const std::size_t low = margin + alignment;
    const auto step = static_cast<std::size_t>(gap < 0 ? -gap : gap);
    return gap < 0 ? placement{low + step, low} : placement{low, low + step};
}

// Where two buffers of one size first differ, or their size if nowhere: a
// short report in place of two dumps of some thousand bytes.
std::size_t first_difference(const bytes& a, const bytes& b) {
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
}

// convert_palette as defined: colour word by colour word, each read before
// its entry is written, on a buffer that holds source and destination.
void reference_palette(bytes& buffer, placement at) {
    for (std::size_t i = 0; i < 16; ++i) {
        const auto word = static_cast<std::uint16_t>(buffer[at.source + 2 * i] * 256 + buffer[at.source + 2 * i + 1]);
        const std::uint16_t e = convert_model::entry(word);
        buffer[at.destination + 2 * i] = static_cast<std::uint8_t>(e % 256);
        buffer[at.destination + 2 * i + 1] = static_cast<std::uint8_t>(e / 256);
    }
}

}  // namespace

TEST(ConvertPalette, MovesEachComponentIntoItsSlot) {
    struct {
        std::uint16_t word, entry;
    } cases[] = {
        {0x0000, 0x0000}, {0xF000, 0x0000}, {0x0FFF, 0xBDEF}, {0x1FFF, 0xBDEF}, {0x0123, 0x8C41},
        {0x0F00, 0x800F}, {0x00F0, 0x81E0}, {0x000F, 0xBC00}, {0x0001, 0x8400},
    };
    for (const auto& c : cases) {
        std::array<std::uint16_t, 16> words{};
        words.fill(c.word);
        const bytes source = palette_of(words);
        bytes apart(32, 0xEE);
        convert_palette(source.data(), apart.data());
        bytes in_place = source;
        convert_palette(in_place.data(), in_place.data());
        for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(entry_at(apart, i), c.entry) << std::hex << c.word;
        EXPECT_EQ(in_place, apart) << std::hex << c.word;
    }
}

TEST(ConvertPalette, WholePaletteKeepsEntryOrderInPlaceAndApart) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::array<std::uint16_t, 16> words;
        for (auto& w : words) w = static_cast<std::uint16_t>(random());
        const bytes source = palette_of(words);
        bytes apart(34, 0x5A);  // two guard bytes after the block
        convert_palette(source.data(), apart.data());
        bytes in_place = source;
        convert_palette(in_place.data(), in_place.data());
        for (std::size_t i = 0; i < 16; ++i) ASSERT_EQ(entry_at(apart, i), convert_model::entry(words[i])) << i;
        EXPECT_EQ(apart[32], 0x5A);
        EXPECT_EQ(apart[33], 0x5A);
        EXPECT_EQ(bytes(apart.begin(), apart.begin() + 32), in_place);
    }
}

TEST(ConvertPalette, MatchesWordByWordForEveryPlacement) {
    // Every gap that overlaps, in place included, and a few that do not; the
    // whole buffer is compared, so a stray write anywhere shows.
    std::mt19937 random(5);
    for (std::ptrdiff_t gap = -34; gap <= 34; ++gap) {
        for (int round = 0; round < 20; ++round) {
            const placement at = place(gap, 8, random() % 16);
            bytes buffer(std::max(at.source, at.destination) + 32 + 8);
            for (auto& b : buffer) b = static_cast<std::uint8_t>(random());
            bytes expected = buffer;
            reference_palette(expected, at);
            convert_palette(&buffer[at.source], &buffer[at.destination]);
            ASSERT_EQ(first_difference(buffer, expected), buffer.size())
                << "gap " << gap << ", source at " << at.source;
        }
    }
}

TEST(PlanePixel, TakesBitFifteenMinusPositionOfEachPlane) {
    const std::uint16_t planes[4] = {0x8001, 0x4002, 0x2004, 0x1008};
    const std::uint8_t expected[16] = {1, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0, 8, 4, 2, 1};
    for (std::uint8_t x = 0; x < 16; ++x) EXPECT_EQ(plane_pixel(x, planes), expected[x]) << int{x};
    const std::uint16_t all[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    for (int x : {16, 17, 100, 255}) EXPECT_EQ(plane_pixel(static_cast<std::uint8_t>(x), all), 0) << x;
}

TEST(PlanarToPacked, ConvertsGroupsInPlaceAndApart) {
    const bytes groups = {0x80, 0x01, 0x40, 0x02, 0x20, 0x04, 0x10, 0x08,   // mixed
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,   // all 15
                          0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // plane 0 only
    const bytes expected = {0x21, 0x84, 0x00, 0x00, 0x00, 0x00, 0x48, 0x12, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    bytes apart(25, 0xC3);  // a guard byte after the 24 bytes
    planar_to_packed(groups.data(), apart.data(), 3, 1);
    EXPECT_EQ(bytes(apart.begin(), apart.begin() + 24), expected);
    EXPECT_EQ(apart[24], 0xC3);

    bytes in_place = groups;
    in_place.push_back(0xC3);
    planar_to_packed(in_place.data(), in_place.data(), 1, 3);
    EXPECT_EQ(bytes(in_place.begin(), in_place.begin() + 24), expected);
    EXPECT_EQ(in_place[24], 0xC3);
}

TEST(PlanarToPacked, GroupCountIsTheProductModulo256) {
    struct {
        std::uint8_t first, second;
        std::size_t groups;
    } cases[] = {
        {0, 5, 0}, {5, 0, 0}, {16, 16, 0}, {2, 129, 2}, {3, 1, 3}, {255, 1, 255}, {15, 17, 255},
    };
    std::mt19937 random(11);
    bytes source(8 * 300);
    for (auto& b : source) b = static_cast<std::uint8_t>(random());
    for (const auto& c : cases) {
        bytes out(source.size(), 0x77);
        planar_to_packed(source.data(), out.data(), c.first, c.second);
        for (std::size_t g = 0; g < c.groups; ++g) {
            ASSERT_EQ(bytes(out.begin() + static_cast<std::ptrdiff_t>(8 * g),
                            out.begin() + static_cast<std::ptrdiff_t>(8 * g + 8)),
                      model_group(&source[8 * g]))
                << int{c.first} << "x" << int{c.second} << " group " << g;
        }
        for (std::size_t i = 8 * c.groups; i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0x77) << int{c.first} << "x" << int{c.second} << " wrote byte " << i;
        }
    }
}

TEST(PlanarToPacked, RandomGroupsMatchThePlaneByPlaneModel) {
    std::mt19937 random(3);
    for (int round = 0; round < 500; ++round) {
        const auto count = static_cast<std::uint8_t>(1 + random() % 40);
        bytes source(8 * count);
        for (auto& b : source) b = static_cast<std::uint8_t>(random());
        bytes apart(source.size());
        planar_to_packed(source.data(), apart.data(), count, 1);
        bytes in_place = source;
        planar_to_packed(in_place.data(), in_place.data(), 1, count);
        bytes expected;
        for (std::size_t g = 0; g < count; ++g) {
            const bytes one = model_group(&source[8 * g]);
            expected.insert(expected.end(), one.begin(), one.end());
        }
        ASSERT_EQ(apart, expected);
        ASSERT_EQ(in_place, expected);
    }
}

TEST(PlanarToPacked, MatchesThePlanePixelReferenceForEveryPlacement) {
    // Apart (either way round), in place, and overlapping either way by
    // whole groups and by odd bytes. Where the destination starts inside
    // the source, later groups are read after earlier output has landed on
    // them, and that order must hold. Counts cover the whole 8-bit range, so
    // products wrap; the whole buffer is compared, so bytes past the output
    // must stay as they were.
    const std::ptrdiff_t gaps[] = {-3000, 3000, 0, -1, -5, -8, -9, -16, -17, -24, -1000,
                                   1,     3,    7, 8,  9,  15, 16, 17,  24,  33,  1000};
    std::mt19937 random(13);
    for (const std::ptrdiff_t gap : gaps) {
        for (int round = 0; round < 60; ++round) {
            const auto first = static_cast<std::uint8_t>(round < 20 ? random() % 8 : random());
            const auto second = static_cast<std::uint8_t>(round < 40 ? 1 : random());
            const placement at = place(gap, 8, random() % 16);
            bytes buffer(std::max(at.source, at.destination) + 8 * 255 + 24);
            for (auto& b : buffer) b = static_cast<std::uint8_t>(random());
            bytes expected = buffer;
            convert_model::planar_to_packed_by_plane_pixel(expected, at.source, at.destination,
                                                           static_cast<std::uint8_t>(first * second));
            planar_to_packed(&buffer[at.source], &buffer[at.destination], first, second);
            ASSERT_EQ(first_difference(buffer, expected), buffer.size())
                << "gap " << gap << ", counts " << int{first} << " x " << int{second} << ", source at " << at.source;
        }
    }
}

TEST(PlanarSize, SumsLastPlusOneRecordsAtFullWidth) {
    // Bytes 4 and 5 count; the rest is noise that must not matter.
    bytes table(32);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(0x9D + i * 13);
    const std::uint8_t counts[4][2] = {{2, 3}, {1, 1}, {10, 20}, {255, 255}};
    for (std::size_t r = 0; r < 4; ++r) {
        table[8 * r + 4] = counts[r][0];
        table[8 * r + 5] = counts[r][1];
    }
    const std::uint32_t expected[4] = {48, 56, 1656, 521856};
    for (std::uint16_t last = 0; last < 4; ++last) EXPECT_EQ(planar_size(table.data(), last), expected[last]) << last;

    std::vector<std::uint8_t> big(8 * 65536, 0);
    big[8 * 65535 + 4] = 3;
    big[8 * 65535 + 5] = 2;
    EXPECT_EQ(planar_size(big.data(), 65535), 48u) << "last = 65535 visits all 65,536 records";
}

}  // namespace bankjoin
