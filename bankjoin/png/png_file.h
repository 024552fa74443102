// SPDX-License-Identifier: MIT
// Writing an RGBA picture as a PNG file, the careful way the merged bank is
// written: into an unnamed or temporary file beside the target, put in place
// once complete (see output_file.h).
//
// The picture is asked for one row at a time, top to bottom, and each row
// goes straight to the encoder: memory holds a row and its enlargement,
// whatever the size of the picture. An allocation that fails is the failure
// "Cannot allocate memory".
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/files/output_file.h>

#include <cstdint>
#include <vector>

namespace bankjoin {

// The most pixels a PNG file may have on a side (libpng's own limit).
inline constexpr std::uint32_t max_png_side = 1000000;

// Whether a picture of width x height pixels can be a PNG file; when it
// cannot, the reason is "would be W x H pixels, more than the 1000000 a PNG
// file may have on a side", for the caller to say what would be ("the sheet
// ..."). Cheap: check it before any work is done.
status check_png_size(std::uint64_t width, std::uint64_t height);

// A picture handed over row by row: draw_row fills `rgba` (width * 4 bytes,
// red, green, blue, alpha) with row y, for y = 0 to height - 1 in order.
// It cannot fail.
struct png_rows {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    void (*draw_row)(const void* context, std::uint32_t y, std::uint8_t* rgba) = nullptr;
    const void* context = nullptr;
};

// Writes the picture to `target` (from prepare_output), each pixel drawn as
// a scale x scale square. On failure the target is left as it was.
status save_png(const resolved_path& target, const png_rows& picture, std::uint32_t scale);

// The same, the file left in `pending` to be put in place (output_file.h).
status save_png(const resolved_path& target, const png_rows& picture, std::uint32_t scale, pending_outputs& pending);

// The same for a whole picture held in memory, `rgba` holding width * height
// pixels of 4 bytes, rows top to bottom, written to the file `name`.
status save_png(const char* name, const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                std::uint32_t scale);

}  // namespace bankjoin
