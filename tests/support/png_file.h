// SPDX-License-Identifier: MIT
// A whole picture held in memory written as a PNG file the careful way, as
// bankinfo writes its contact sheet (tool/bankinfo_png_file.h): for the tests
// of careful output, which need a picture file to write. Header-only;
// whoever includes it links tool.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/files/output_file.h>
#include <bankjoin/png/png_rgba.h>
#include <bankjoin/tool/bankinfo_png_file.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace bankjoin {

// `rgba` holds width * height pixels of 4 bytes, rows top to bottom, written
// to the file `name`, each pixel as a scale x scale square, and put in place
// ("cannot put the picture in place: ..."). On failure the file is left as
// it was.
inline status save_png(const char* name, const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                       std::uint32_t height, std::uint32_t scale) {
    const result<resolved_path> target = prepare_output(name);
    if (!target) return target.error;
    struct whole_picture {
        const std::uint8_t* rgba;
        std::uint32_t width;
    };
    const whole_picture picture{rgba.data(), width};
    const auto copy_row = [](const void* context, std::uint32_t y, std::uint8_t* row) {
        const auto* whole = static_cast<const whole_picture*>(context);
        const std::size_t size = std::size_t{whole->width} * 4;
        std::memcpy(row, whole->rgba + y * size, size);
    };
    pending_outputs pending;
    if (status saved = save_png(*target, png_rows{width, height, copy_row, &picture}, scale, pending); !saved.ok()) {
        return saved;
    }
    return put_in_place(pending, "the picture");
}

}  // namespace bankjoin
