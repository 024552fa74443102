// SPDX-License-Identifier: MIT
// The description of a bank that bankmake writes with --json, for engines
// and scripts that are not written in C: the facts of the C header
// (c_header.h) as one JSON object.
//
//   {
//     "bank": "hero.bnk",
//     "sprites": [
//       {"index": 0, "name": "walk 0", "file": "hero.json", "width": 16, "height": 16, "clut": 0,
//        "duration": 100, "pivot": {"x": 8, "y": 15}},
//       {"index": 4, "name": "gem.png", "file": "gem.png", "cell": 0, "width": 16, "height": 8, "clut": 0}
//     ],
//     "tags": [
//       {"name": "walk", "first": 0, "count": 4, "direction": "forward"}
//     ],
//     "cluts": [
//       [0, 48623, ...]
//     ]
//   }
//
// A sprite's name is its frame name, or for an image the file's name as
// given; "cell" is its cell of that image when the image was sliced, and
// "duration" (milliseconds) and "pivot" stand only where the sheet gives
// them. A repeat left out of the bank (header_sprite::kept_as) is listed
// where it stood, with the index of the sprite kept. "cluts" holds every CLUT block's 16 entries as numbers. Members
// come in this order, one sprite, tag or block a line, so the text is the same bytes for the same bank everywhere.
// Strings are UTF-8; a byte of a file name that is not UTF-8 is written as U+FFFD. Pure: returns text.
#pragma once

#include <bankjoin/make/c_header.h>

#include <cstdint>
#include <span>
#include <string>

namespace bankjoin {

// A string as JSON writes it, in double quotes.
std::string json_string(const std::string& text);

// Appends one byte as a JSON string holds it: `"` and `\` escaped, control
// characters as \n, \t or \u00XX, any other byte as it is.
void append_json_escaped(std::string& out, unsigned char c);

// The description of `bank`, a bank as made (check_shared_bank passes), whose
// sprites came from the files as `sprites` says. Sizes, CLUT blocks and
// their entries are read from the bank itself.
std::string bank_json_text(const std::string& bank_name, std::span<const std::uint8_t> bank,
                           std::span<const std::string> file_names, std::span<const header_sprite> sprites,
                           const bank_facts& facts);

}  // namespace bankjoin
