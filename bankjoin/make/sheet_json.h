// SPDX-License-Identifier: MIT
// The JSON a sprite editor writes beside a sprite sheet it exports, in its
// hash and array forms (texture packing tools write the same schema), read
// into plain records.
//
//   { "frames": { "walk 0": { "frame": {"x":0,"y":0,"w":16,"h":16},
//                             "rotated": false, "trimmed": false,
//                             "spriteSourceSize": {"x":0,"y":0,"w":16,"h":16},
//                             "sourceSize": {"w":16,"h":16}, "duration": 100 }, ... },
//     "meta": { "image": "hero.png",
//               "frameTags": [ {"name":"walk","from":0,"to":3,"direction":"forward"} ],
//               "slices": [ {"name":"feet","keys":[{"frame":0,"bounds":{...},"pivot":{"x":8,"y":15}}]} ] } }
//
// `frames` is an object keyed by the frame's name (hash form) or an array
// whose entries carry it as `filename` (array form); the frames keep the
// order the file lists them in, whatever the form. `frame` is where the
// frame's pixels stand in the sheet: {w, h} is always the frame's own
// unrotated size; a rotated frame is stored turned 90 degrees clockwise and
// covers h x w pixels of the sheet from (x, y). The frame's pixels go at
// spriteSourceSize {x, y} of a transparent canvas of sourceSize {w, h}
// (absent: the frame's own place and size). Members this reader does not
// know are ignored, as editors add new ones.
//
// Pure: bytes in, records or the reason out. A fault in the JSON itself is
// "LINE:COLUMN: what" (columns count characters from 1); a fault of the
// schema names the member ("frames: missing", "frame \"walk 3\": frame.w:
// -2 is not a whole number from 0 on"). Built on nlohmann-json through its
// SAX and no-exception interfaces; nothing here throws.
#pragma once

#include <bankjoin/bank/result.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bankjoin {

// The largest coordinate or size a sheet description may give; far beyond
// any image that can be read.
inline constexpr std::uint32_t max_sheet_number = 0x7fffffff;
// Objects and arrays nested deeper than this are refused.
inline constexpr std::size_t max_sheet_nesting = 256;

struct sheet_rect {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

struct sheet_point {
    std::int64_t x = 0, y = 0;
};

struct sheet_frame {
    std::string name;
    sheet_rect frame;  // in the sheet; w, h unrotated
    bool rotated = false;
    bool trimmed = false;
    sheet_rect sprite_source;                  // x, y: where the frame goes on its canvas
    std::uint32_t source_w = 0, source_h = 0;  // the canvas: the sprite's size
    std::optional<std::uint32_t> duration;     // milliseconds
    // "pivot": {"x": 0.5, "y": 1.0}, as texture packing tools write it: fractions
    // of sourceSize from 0 to 1, here the pixel of the canvas the point
    // falls in, floor(fraction x size), and a fraction of 1 the last pixel
    // (so 0.5 of 15 pixels is pixel 7, the middle one; 1.0 of 16 is 15).
    std::optional<sheet_point> pivot{};
};

struct sheet_tag {
    std::string name;
    std::uint32_t from = 0, to = 0;  // frame numbers, inclusive, from <= to < frame count
    std::string direction;           // "forward" when the file gives none
};

struct sheet_slice_key {
    std::uint32_t frame = 0;  // the key holds from this frame until the next key
    sheet_rect bounds;
    std::optional<sheet_point> pivot;  // relative to the bounds
};

struct sheet_slice {
    std::string name;
    std::vector<sheet_slice_key> keys;  // in the file's order
};

struct sprite_sheet {
    std::vector<sheet_frame> frames;
    std::vector<sheet_tag> tags;
    std::vector<sheet_slice> slices;
    std::string image;  // meta.image, as written
};

// Reads a sprite-sheet description. A NUL byte anywhere in it is a fault of
// the JSON, at its place (after any fault before it). Every frame's place on its canvas is
// checked against the canvas; where a frame stands in the sheet is checked
// by the caller, who knows the sheet (sheet_frames.h).
result<sprite_sheet> parse_sprite_sheet(std::span<const std::uint8_t> json);

// A frame as messages name it: frame "walk 3", in double quotes, with
// quotes and backslashes escaped as JSON escapes them. A name that holds a
// control character, or a byte that is no part of a valid UTF-8 character,
// is quoted as a file name is instead (quoted_name.h: frame $'\033'...), so
// that no name reaches a terminal as commands to it.
std::string frame_label(const std::string& name);
// The name alone so quoted: "walk", for a tag.
std::string sheet_name_text(const std::string& name);
// A name in double quotes, escaped so (for frames, tags and keys).
std::string json_quoted(const std::string& name);

// The pivot of frame `frame` (number in the file), in the coordinates of its
// canvas: that of the first slice whose key for the frame has one, else the
// frame's own "pivot".
std::optional<sheet_point> frame_pivot(const sprite_sheet& sheet, std::uint32_t frame);

}  // namespace bankjoin
