// SPDX-License-Identifier: MIT
// The C header bankmake writes beside a bank: the sprite and CLUT block
// counts, and for each sprite a constant for its index with its width,
// height and CLUT block, named from the file it came from and its number in
// that file.
//
//   /* hero.h: the sprites of hero.bnk, made by bankmake. Do not edit. */
//   #ifndef HERO_H
//   #define HERO_H
//
//   #define HERO_SPRITE_COUNT 3
//   #define HERO_CLUT_COUNT 2
//
//   /* walk.png */
//   #define HERO_WALK_0 0
//   #define HERO_WALK_0_WIDTH 16
//   #define HERO_WALK_0_HEIGHT 16
//   #define HERO_WALK_0_CLUT 1
//   ...
//   #endif
//
// Every name starts with the header's own name (HERO from hero.h), so that
// the headers of several banks go into one program. A name is made of the
// file's name without its directory and extension, upper case, with every
// character but letters and digits turned into '_', then '_' and the sprite's
// number when the file gave several (its cell number). A frame of a sprite
// sheet is named from its frame name instead ("walk 3" gives HERO_WALK_3),
// and adds its duration and pivot where the sheet gives them:
//
//   #define HERO_WALK_3_MS 100
//   #define HERO_WALK_3_PIVOT_X 8
//   #define HERO_WALK_3_PIVOT_Y 15
//
// Each animation tag gives its range of sprites:
//
//   #define HERO_WALK_FIRST 0
//   #define HERO_WALK_COUNT 4
//
// With prefix_names, a sheet's frame and tag names start with the sheet's
// file name as a file's do (HERO_HERO_RED_WALK_3 for the frame "walk 3" of
// hero_red.json), so that sheets of the same names go into one bank. A
// sprite left out as a repeat of another (kept_as) is named as any other,
// with the index, size and CLUT block of the sprite kept; the sprite count
// counts the bank's sprites.
//
// Pure: returns text.
#pragma once

#include <bankjoin/bank/result.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bankjoin {

struct header_sprite {
    std::size_t file = 0;                 // index into the file names
    std::optional<std::uint32_t> number;  // its cell (or place) in that file, when it gave several
    std::uint8_t width = 0, height = 0;
    std::uint16_t clut = 0;  // its CLUT block
    // A repeat left out of the bank: the index of the sprite kept for it.
    std::optional<std::size_t> kept_as{};
};

// What a sprite sheet tells of a sprite besides its pixels.
struct sprite_facts {
    std::optional<std::string> frame;              // its frame name
    std::optional<std::uint32_t> duration;         // milliseconds
    std::optional<std::int64_t> pivot_x, pivot_y;  // its hotspot, both or neither
};

// An animation: `count` sprites from `first`, in the order `direction`
// ("forward", "reverse", "pingpong", ...) says.
struct header_tag {
    std::string name;
    std::size_t first = 0, count = 0;  // in the bank
    std::string direction;
    std::size_t file = 0;  // the sheet's, an index into the file names
};

// The facts of every sprite (none, or one per sprite) and the tags.
struct bank_facts {
    std::vector<sprite_facts> sprites;
    std::vector<header_tag> tags;
    bool prefix_names = false;  // frame and tag names start with their sheet's file name
};

// The identifier a frame name or a file name gives: "dir/walk 3.png" ->
// "WALK_3" for a file (no directory, no extension), "walk 3" -> "WALK_3".
std::string file_identifier(const std::string& path);
std::string frame_identifier(const std::string& name);

// The header named `header_name` for the bank named `bank_name`, of
// `clut_count` CLUT blocks. Fails when
// two constants would get one name ("the name HERO_WALK_0 would be defined
// twice, ..."); when a sheet's frame or tag is one of the two and the other
// comes from another file, the reason names both files and --prefix-names.
result<std::string> c_header_text(const std::string& header_name, const std::string& bank_name,
                                  std::span<const std::string> file_names, std::span<const header_sprite> sprites,
                                  std::size_t clut_count = 1, const bank_facts& facts = bank_facts{});

}  // namespace bankjoin
