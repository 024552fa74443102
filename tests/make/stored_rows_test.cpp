// SPDX-License-Identifier: MIT
// Rows of palette indices as a PNG file stores them, packed into pixels:
// checked against a reading of the stored bits done here by hand (the
// leftmost pixel in a byte's high bits; the earlier pixel of a packed pair
// in its low nibble), at every width up to a few times sixteen stored bytes,
// odd and even. This file is built twice: with SSSE3 a 4-bit row of eight
// stored bytes or more goes eight or sixteen at a time, and the portable
// build packs a byte at a time; within one build the two ways are also
// compared.
#include <bankjoin/make/stored_rows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

using bytes = std::vector<std::uint8_t>;
using sixteen = std::array<std::uint8_t, max_stored_indices>;

// Index x of a stored row of `bits`-bit indices.
std::uint8_t index_at(const bytes& row, std::size_t x, unsigned bits) {
    const std::size_t per_byte = 8 / bits;
    const unsigned shift = 8 - bits * static_cast<unsigned>(x % per_byte + 1);
    return static_cast<std::uint8_t>(row[x / per_byte] >> shift & ((1u << bits) - 1));
}

// Pixel x of packed pixels.
std::uint8_t pixel_at(const bytes& packed, std::size_t x) {
    const std::uint8_t byte = packed[x / 2];
    return static_cast<std::uint8_t>(x % 2 == 0 ? byte & 15 : byte >> 4);
}

// Values and flags for every index: a shuffle of 0 to 15, a flag bit each.
struct mapping {
    sixteen values{}, flags{};
};

mapping shuffled(std::mt19937& random) {
    mapping m;
    for (std::size_t i = 0; i < max_stored_indices; ++i) m.values[i] = static_cast<std::uint8_t>(i);
    std::shuffle(m.values.begin(), m.values.end(), random);
    for (std::size_t i = 0; i < max_stored_indices; ++i) m.flags[i] = static_cast<std::uint8_t>(1u << (random() % 8));
    return m;
}

bytes random_bytes(std::mt19937& random, std::size_t n) {
    bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(random());
    return b;
}

// What pack_stored_row gives for `row`, in a buffer with guard bytes after
// it that must stay as they were, and the flags it returns.
struct packed_row {
    bytes pixels;
    std::uint8_t flags = 0;
};

constexpr std::size_t guard = 16;

packed_row pack(const stored_row_tables& t, const bytes& row) {
    const std::size_t size = row.size() * packed_bytes_per_stored_byte(t.index_bits);
    bytes out(size + guard, 0xa5);
    packed_row r;
    r.flags = pack_stored_row(t, row.data(), row.size(), out.data());
    EXPECT_EQ(bytes(out.begin() + static_cast<std::ptrdiff_t>(size), out.end()), bytes(guard, 0xa5))
        << "written past the end";
    out.resize(size);
    r.pixels = out;
    return r;
}

}  // namespace

TEST(StoredRows, RowsReadBackAtOddAndEvenWidths) {
    std::mt19937 random(2027);
    for (const unsigned bits : {4u, 2u, 1u}) {
        const std::size_t per_byte = 8 / bits;
        for (std::size_t width = 1; width <= 80 * per_byte / 2; ++width) {
            SCOPED_TRACE(std::to_string(bits) + "-bit indices, width " + std::to_string(width));
            const mapping m = shuffled(random);
            stored_row_tables t;
            fill_stored_row_tables(t, bits, m.values, m.flags);
            const bytes row = random_bytes(random, (width + per_byte - 1) / per_byte);
            const packed_row r = pack(t, row);
            ASSERT_EQ(r.pixels.size(), row.size() * per_byte / 2);
            // Every stored index, the padding after an odd width too, has its
            // value in its place.
            std::uint8_t flags = 0;
            for (std::size_t x = 0; x < row.size() * per_byte; ++x) {
                const std::uint8_t index = index_at(row, x, bits);
                ASSERT_EQ(pixel_at(r.pixels, x), m.values[index]) << "pixel " << x;
                flags = static_cast<std::uint8_t>(flags | m.flags[index]);
            }
            EXPECT_EQ(r.flags, flags);
        }
    }
}

TEST(StoredRows, SixteenAtATimeGivesTheBytesOfOneAtATime) {
    std::mt19937 random(16);
    for (std::size_t count = 1; count <= 70; ++count) {
        SCOPED_TRACE("stored bytes: " + std::to_string(count));
        const mapping m = shuffled(random);
        stored_row_tables t;
        fill_stored_row_tables(t, 4, m.values, m.flags);
        const bytes row = random_bytes(random, count);
        const packed_row whole = pack(t, row);
        bytes one_by_one(count);
        std::uint8_t flags = 0;
        for (std::size_t i = 0; i < count; ++i) {
            flags = static_cast<std::uint8_t>(flags | pack_stored_row(t, &row[i], 1, &one_by_one[i]));
        }
        EXPECT_EQ(whole.pixels, one_by_one);
        EXPECT_EQ(whole.flags, flags);
        bytes without_flags(count);
        pack_stored_pixels(t, row.data(), count, without_flags.data());
        EXPECT_EQ(without_flags, one_by_one);
    }
}

// A cell's rows packed in one call are its rows packed one by one, each
// from its place in the band and to its place in the sprite, the bytes
// between the rows left as they were: for every width of bits in a row, a
// few of them on each side of the sixteens.
TEST(StoredRows, RowsOfACellInOneCallAreEachRowPacked) {
    std::mt19937 random(25);
    for (const unsigned bits : {4u, 2u, 1u}) {
        for (const std::size_t count : std::initializer_list<std::size_t>{1, 7, 8, 9, 15, 16, 17, 40}) {
            SCOPED_TRACE(std::to_string(bits) + "-bit indices, stored bytes: " + std::to_string(count));
            const mapping m = shuffled(random);
            stored_row_tables t;
            fill_stored_row_tables(t, bits, m.values, m.flags);
            const std::size_t rows = 5, in_stride = count + 3;
            const std::size_t packed = count * packed_bytes_per_stored_byte(bits), out_stride = packed + 2;
            const bytes band = random_bytes(random, in_stride * rows);
            bytes together(out_stride * rows + guard, 0xa5), apart = together;
            pack_stored_rows(t, band.data(), in_stride, count, rows, together.data(), out_stride);
            for (std::size_t r = 0; r < rows; ++r) {
                pack_stored_pixels(t, band.data() + r * in_stride, count, apart.data() + r * out_stride);
            }
            EXPECT_EQ(together, apart);
        }
    }
}

// The flags of an index count only where the index is met: a row of one
// index gives its flags alone, whatever the others hold.
TEST(StoredRows, FlagsAreThoseOfTheIndicesMet) {
    sixteen values{}, flags{};
    for (std::size_t i = 0; i < max_stored_indices; ++i) {
        values[i] = static_cast<std::uint8_t>(15 - i);
        flags[i] = static_cast<std::uint8_t>(i == 3 ? 1 : i == 12 ? 2 : 0);
    }
    stored_row_tables t;
    fill_stored_row_tables(t, 4, values, flags);
    // Rows of eight to fifteen bytes go as two eights that overlap, longer
    // ones as sixteens and a last sixteen that overlaps.
    for (const std::size_t count : std::initializer_list<std::size_t>{1, 8, 9, 12, 16, 33}) {
        EXPECT_EQ(pack(t, bytes(count, 0x33)).flags, 1) << count;
        EXPECT_EQ(pack(t, bytes(count, 0x00)).flags, 0) << count;
        bytes mixed(count, 0x33);
        mixed.back() = 0x3c;  // the last one alone: the SIMD tail
        const packed_row r = pack(t, mixed);
        EXPECT_EQ(r.flags, 3) << count;
        EXPECT_EQ(r.pixels.back(), 0x3c) << count << ": index 3 is value 12, index 12 value 3";
        bytes first(count, 0x33);
        first.front() = 0xc3;  // the first one alone: only in the first eight or sixteen
        const packed_row f = pack(t, first);
        EXPECT_EQ(f.flags, 3) << count;
        EXPECT_EQ(f.pixels.front(), 0xc3) << count;
    }
}

}  // namespace bankjoin
