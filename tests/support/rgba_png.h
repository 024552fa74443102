// SPDX-License-Identifier: MIT
// A PNG file read back as 8-bit RGBA through libpng's own simple reader, for
// tests that check what a picture shows, pixel by pixel.
#pragma once

#include <png.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bankjoin {

struct rgba_picture {
    std::uint32_t width = 0, height = 0;  // 0 x 0 when the file could not be read
    std::vector<std::uint8_t> pixels;
    std::array<std::uint8_t, 4> at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (std::size_t{y} * width + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }
};

inline rgba_picture read_rgba_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    rgba_picture p;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
    image.format = PNG_FORMAT_RGBA;
    p.width = image.width;
    p.height = image.height;
    p.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) p = {};
    return p;
}

}  // namespace bankjoin
