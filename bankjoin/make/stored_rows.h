// SPDX-License-Identifier: MIT
// Rows of 1-, 2- or 4-bit palette indices as a PNG file stores them (the
// leftmost pixel of a byte in its high bits) made into packed pixels, one
// stored byte at a time, through what each index becomes: a pixel value and
// a few flag bits of the caller's, the pixels packed as bank/pixels.h says:
// a stored byte of 4-bit indices gives one byte of them, of 2-bit indices
// two, of 1-bit indices four.
//
// Where the processor has SSSE3, 4-bit rows of 8 stored bytes or more go
// sixteen (or, for rows shorter than sixteen, eight) bytes at a time through
// 16-entry tables; everywhere else, and for 1 and 2 bits and shorter rows, a
// byte at a time through 256-entry tables. Both give the same bytes. Pure: no I/O.
#pragma once

#include <bankjoin/bank/pixels.h>
#include <bankjoin/make/decoded_image.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace bankjoin {

// The bytes of packed pixels one stored byte gives.
constexpr std::size_t packed_bytes_per_stored_byte(unsigned index_bits) { return 8 / index_bits / pixels_per_byte; }

inline constexpr std::size_t max_stored_indices = 16;  // of 4 bits

struct stored_row_tables {
    unsigned index_bits = 4;
    // Per stored byte: the packed pixels it gives, and its indices' flags
    // together.
    std::array<std::array<std::uint8_t, packed_bytes_per_stored_byte(1)>, 256> pixels{};
    std::array<std::uint8_t, 256> flags{};
    // Per 4-bit index: its pixel value as the earlier pixel of a pair and as
    // the later, each in its place in the byte, and its flags.
    std::array<std::uint8_t, max_stored_indices> as_first{}, as_second{}, index_flags{};
};

// The tables for indices of `index_bits` bits (1, 2 or 4): index i becomes
// pixel value values[i] (0 to 15) with flags flags[i].
constexpr void fill_stored_row_tables(stored_row_tables& t, unsigned index_bits,
                                      std::span<const std::uint8_t, max_stored_indices> values,
                                      std::span<const std::uint8_t, max_stored_indices> flags) {
    t.index_bits = index_bits;
    const unsigned per_byte = 8 / index_bits;
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        std::uint8_t met = 0;
        for (unsigned k = 0; k < per_byte; k += pixels_per_byte) {
            const std::uint8_t first = stored_index(byte, k, index_bits),
                               second = stored_index(byte, k + 1, index_bits);
            t.pixels[b][k / pixels_per_byte] = pack_pixel_pair(values[first], values[second]);
            met = static_cast<std::uint8_t>(met | flags[first] | flags[second]);
        }
        t.flags[b] = met;
    }
    for (std::size_t i = 0; i < max_stored_indices; ++i) {
        t.as_first[i] = pack_pixel_pair(values[i], 0);
        t.as_second[i] = pack_pixel_pair(0, values[i]);
        t.index_flags[i] = flags[i];
    }
}

// Packs `count` stored bytes at `in` into count * packed_bytes_per_stored_byte
// bytes at `out` (not overlapping `in`); returns the flags of every index
// met, together.
std::uint8_t pack_stored_row(const stored_row_tables& t, const std::uint8_t* in, std::size_t count, std::uint8_t* out);

// The same without the flags, for a caller that needs none.
void pack_stored_pixels(const stored_row_tables& t, const std::uint8_t* in, std::size_t count, std::uint8_t* out);

// pack_stored_pixels over `rows` rows of `count` stored bytes, a row
// `in_stride` bytes below the one before, each packed `out_stride` bytes
// below the one before: a cell in one call, its tables taken once.
void pack_stored_rows(const stored_row_tables& t, const std::uint8_t* in, std::size_t in_stride, std::size_t count,
                      std::size_t rows, std::uint8_t* out, std::size_t out_stride);

}  // namespace bankjoin
