// SPDX-License-Identifier: MIT
// Sprites kept in the four-bitplane form, made into a bank: every data file
// holds sprites of one size back to back, each row by row in planar groups
// (16 pixels as four big-endian plane words, 8 bytes), and the colours come
// as 16 big-endian 12-bit colour words. The conversion routines of
// convert/convert.h turn them into packed pixels and a CLUT block; the bank
// is laid out as every made bank is (see make_bank.h).
//
// Pure: works on bytes in memory. The bank's buffer is checked when it is
// allocated ("Cannot allocate memory").
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/make/make_bank.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bankjoin {

inline constexpr std::uint32_t planar_group_pixels = 16;
inline constexpr std::size_t planar_group_size = 8;
inline constexpr std::size_t palette12_size = 32;  // 16 colour words
// The widest sprite that is whole planar groups.
inline constexpr std::uint32_t max_planar_width = max_sprite_width / planar_group_pixels * planar_group_pixels;

// Whether sprites of this size can be read from planar data, or why not.
status check_planar_size(cell_size size);

// Bytes of one planar sprite of this size.
std::size_t planar_sprite_bytes(cell_size size);

// "1000 bytes are not a whole number of 16x16 sprites (128 bytes each): 104
// bytes are left over"
status check_planar_length(std::size_t length, cell_size size);

// "31 bytes; a 12-bit palette is 32 bytes (16 colour words)"; with `more`,
// of a file known only to hold more than `length` bytes: "more than 32
// bytes; ..."
status check_palette12_length(std::uint64_t length, bool more = false);

// The CLUT block of a 12-bit palette (32 bytes), through convert_palette.
clut_block_entries palette12_clut(std::span<const std::uint8_t> palette);

// The grey ramp used when there is no palette: what convert_palette makes of
// the colour words 0x000, 0x111, ... 0xfff, so that value 0 is transparent.
clut_block_entries grey_ramp_clut();

struct planar_bank {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    std::vector<std::size_t> sprites_per_file;
    std::vector<make_warning> warnings;
};

// The bank of the sprites of every file, in order, coloured by `clut`. Each
// file's length must pass check_planar_length. `names` are the files' as
// given, for the failure to blame.
result<planar_bank> make_planar_bank(std::span<const std::span<const std::uint8_t>> files,
                                     std::span<const std::string> names, cell_size size,
                                     const clut_block_entries& clut);

}  // namespace bankjoin
