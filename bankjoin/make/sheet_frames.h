// SPDX-License-Identifier: MIT
// The frames of a sprite sheet as sprites: each frame's pixels taken from the
// decoded sheet, turned back when the sheet holds them rotated (stored turned
// 90 degrees clockwise: frame pixel (u, v) stands at sheet pixel
// (x + h - 1 - v, y + u)), and placed at spriteSourceSize {x, y} on a
// transparent canvas of sourceSize, so that the frames of an animation keep
// their alignment. Pure: works on images in memory.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/make/decoded_image.h>
#include <bankjoin/make/sheet_json.h>

#include <optional>
#include <string>

namespace bankjoin {

// Whether a frame lies inside a sheet of width x height pixels named
// `sheet_name` in messages, or why not: "40x16 at 96,0 lies outside hero.png
// (128x16)".
status check_frame_in_sheet(const sheet_frame& frame, std::uint32_t width, std::uint32_t height,
                            const std::string& sheet_name);

// The frame's sprite, of sourceSize, from a sheet held whole (a frame that
// does not lie inside the rows held is refused as check_frame_in_sheet
// refuses it, with the frame's label before). An indexed
// sheet gives an indexed sprite with the sheet's palette; a canvas larger
// than the frame is filled with the palette's first transparent entry
// (its absence is an error naming `sheet_name`).
result<decoded_image> frame_image(const decoded_image& sheet, const sheet_frame& frame, const std::string& sheet_name);

}  // namespace bankjoin
