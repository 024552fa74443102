// Writing an RGBA picture as a PNG file, the careful way the merged bank is
// written: into an unnamed or temporary file beside the target, put in place
// once complete (see output_file.h).
#pragma once

#include "bank/result.h"

#include <cstdint>
#include <vector>

// `rgba` holds width * height pixels of 4 bytes, rows top to bottom; each is
// drawn as a scale x scale square. On failure the target is left as it was.
status save_png(const char* name, const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                     std::uint32_t height, std::uint32_t scale);
