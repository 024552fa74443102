// SPDX-License-Identifier: MIT
// Palette files as artists keep them, read into CLUT blocks and written from
// them. A file's format is told by its name's extension, in any case:
// - .gpl: the text palette whose first line is "GIMP Palette", then
//   optional "Name:" and "Columns:" lines, "#" comments, blank lines, and a
//   colour a line, "R G B" in decimal, each 0 to 255, then optionally white
//   space and a name;
// - .pal: the text palette whose lines are "JASC-PAL", "0100", the number of
//   colours, then that many "R G B" lines;
// - .hex: a colour a line as six hex digits, rrggbb (a leading '#' is
//   allowed);
// - .act: 768 bytes of red, green, blue triplets (256 colours), or 772:
//   those, then a big-endian count of the colours used and a big-endian
//   transparent index (0xffff for none).
// Text files may end their lines in "\r\n" (or, holding no "\n", in "\r"
// alone) and begin with a UTF-8 byte-order mark; blank lines are skipped.
//
// Colours go 16 to a CLUT block: colour 16k + i is CLUT entry i of block k.
// A palette holds 1 to max_palette_colours colours (255 blocks).
//
// Pure: bytes in, colours or blocks out, or the reason why not, with the
// line it is about for a text file ("line 7: \"12 300 4\" is not three
// numbers from 0 to 255"); the caller names the file. A line is shown in a
// reason printable: a tab as \t, other bytes outside ASCII's printable
// range as \xNN, and cut short past 40 bytes. Nothing here reads or writes a file.
#pragma once

#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/result.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bankjoin {

enum class palette_format : std::uint8_t { gpl, pal, hex, act };

// The format `name` says by its extension (".gpl", ".PAL"), or none.
std::optional<palette_format> palette_format_of(std::string_view name);

// ".gpl", ".pal", ".hex", ".act".
const char* palette_extension(palette_format format);

inline constexpr std::size_t max_palette_blocks = 255;
inline constexpr std::size_t max_palette_colours = max_palette_blocks * clut_entries_per_block;
// The most bytes a palette file may have: far more than 4080 colours with
// their names and comments take.
inline constexpr std::size_t max_palette_file_size = std::size_t{4} << 20;
inline constexpr std::size_t act_colours = 256;
inline constexpr std::size_t act_size = act_colours * 3;
inline constexpr std::size_t act_size_with_count = act_size + 4;
inline constexpr std::uint16_t act_no_transparent = 0xffff;

// An 8-bit colour of a palette file.
struct palette_rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const palette_rgb&) const = default;
};

// The colours a palette file holds, in order, and (.act) the index it
// names transparent.
struct palette_colours {
    std::vector<palette_rgb> colours;
    std::optional<std::size_t> transparent;
};

// The colours of a palette file's bytes, or why they are not a palette of
// that format.
result<palette_colours> read_palette(palette_format format, std::span<const std::uint8_t> bytes);

using palette_block = std::array<std::uint16_t, clut_entries_per_block>;

// The CLUT blocks of a palette's colours: each colour an opaque CLUT entry
// (components rounded to 5 bits by component_from_8bit, bit 15 set, so
// black is 0x8000), except the file's transparent index and every colour
// equal to `key`, which are the transparent entry 0x0000. The last block's
// entries past the last colour are 0x0000.
std::vector<palette_block> palette_blocks(const palette_colours& palette, std::optional<palette_rgb> key);

// The 8-bit colour of a CLUT entry (components scaled by component_to_8bit,
// bit 15 ignored); the transparent entry 0x0000 is black, 0, 0, 0.
palette_rgb palette_colour_of(std::uint16_t clut_entry);

// Whether `blocks` CLUT blocks can be written in `format`: a .act palette
// holds 256 colours, 16 blocks.
status check_palette_room(palette_format format, std::size_t blocks);

// The bytes of a palette file of `format` holding every CLUT entry of
// `blocks` (which check_palette_room allows), 16 colours a block. A .gpl
// palette is named `name` (its control characters as '?') and has 16
// columns, each colour named by its block and place, "block 0 entry 3"; a
// .act palette is 772 bytes, with the count of colours written and no
// transparent index. A transparent entry (0x0000) is written as
// `transparent_as` when given (the key colour the art is drawn with, so that
// `bankmake --clut FILE --transparent COLOUR` reads it back as transparent),
// else as black, 0, 0, 0.
std::vector<std::uint8_t> palette_file_bytes(palette_format format, std::span<const palette_block> blocks,
                                             std::string_view name,
                                             std::optional<palette_rgb> transparent_as = std::nullopt);

// A colour as "#rrggbb", the digits in either case; nothing for any other
// text.
std::optional<palette_rgb> parse_hex_colour(std::string_view text);

}  // namespace bankjoin
