// SPDX-License-Identifier: MIT
// A sprite-sheet input: the JSON file, read whole and parsed, and the name
// of the sheet it names (meta.image, relative to the JSON file's directory
// unless it is absolute). And a PNG image decoded whole, for the frames to
// be cut from. Nothing here prints.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/make/decoded_image.h>
#include <bankjoin/make/sheet_json.h>
#include <bankjoin/png/png_read.h>

#include <string>

namespace bankjoin {

// Whether an input is a sprite-sheet description: its name ends in ".json"
// (in any case).
bool is_sheet_json(const std::string& name);

struct sheet_input {
    sprite_sheet sheet;
    std::string image;  // the sheet's path, to open
};

// Reads and parses `name`; a failure is the JSON file's.
result<sheet_input> load_sheet_input(const std::string& name);

// Every row of the image the reader is at, into an image held whole (one id a
// byte), then the rest of the file.
result<decoded_image> read_whole_png(png_reader& reader);

}  // namespace bankjoin
