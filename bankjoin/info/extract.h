// SPDX-License-Identifier: MIT
// Taking a bank's sprites back out as pictures an artist can edit: which
// sprites become files and under what names, the palette of each (its CLUT
// block in the colours of the contact sheet), and the palette index of each
// of its pixels.
//
// Pure: works on the bytes of a bank that passed check_bank or
// check_shared_bank and returns names, colours and indices; no I/O. A
// sprite that shares pixel data is taken out as any other, whole, in its own
// colours, to a file of its own.
#pragma once

#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/base/rgba_colour.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bankjoin {

// One colour for each CLUT entry: red, green, blue, alpha.
using sprite_palette = std::array<rgba_colour, clut_entries_per_block>;

struct extracted_sprite {
    std::size_t index = 0;    // sprite number in the bank
    std::string file_name;    // "<stem>-NNN.png"
    pblk_entry record;        // its pblk entry, as the bank holds it
    std::uint32_t width = 0;  // of the picture: the drawn width, an odd width's last column left out
    std::uint32_t height = 0;
    bool grey = false;  // its CLUT index has no CLUT block, so the palette is the grey ramp
    sprite_palette palette{};
    std::size_t data_at = 0;  // file offset of its pixel data (pixel_data_at)
};

struct extraction {
    std::vector<extracted_sprite> sprites;  // every sprite with pixels, in bank order
    std::vector<std::string> warnings;      // one line each, without "warning: "
};

// The last component of a bank's name without its extension: "art/ship.bnk"
// gives "ship". A leading dot does not start an extension (".bnk" stays).
std::string bank_stem(std::string_view bank_name);

// How many digits the sprite numbers in the file names of a bank of
// `sprites` sprites take: three, or as many as its largest sprite number
// needs, so that the names of one bank sort in sprite order.
int sprite_number_digits(std::size_t sprites);

// "<stem>-<index in `digits` digits>.png"
std::string sprite_file_name(std::string_view stem, std::size_t index, int digits);

// `name` inside the directory `dir`, with one slash between them.
std::string path_in_directory(std::string_view dir, std::string_view name);

// What extracting the checked bank `bytes`, read from `bank_name`, writes.
// Each sprite's palette is its CLUT block, entry i as clut_entry_colour gives it
// (the entry 0x0000 with alpha 0). A sprite whose CLUT index has no CLUT
// block gets the fallback_grey ramp, and a warning. Sprites without pixels
// (width below 2, or height 0) get no file, and a warning; so does a CLUT
// block that colours no extracted sprite, as no file then holds it.
extraction plan_extraction(std::string_view bank_name, std::span<const std::uint8_t> bytes, const bank_parts& parts);

// The palette index of each pixel of an extracted sprite, row by row:
// width * height values from 0 to 15.
std::vector<std::uint8_t> sprite_indices(std::span<const std::uint8_t> bytes, const extracted_sprite& sprite);

}  // namespace bankjoin
