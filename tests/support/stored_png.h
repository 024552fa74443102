// SPDX-License-Identifier: MIT
// Reads a PNG file back as it is stored, for tests: the header fields, the
// palette and tRNS chunks as they stand, and for an indexed image the
// palette index of every pixel. Header-only; the test that includes it links
// libpng and support.
#pragma once

#include <tests/support/disk.h>

#include <png.h>
#include <unistd.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bankjoin {

struct stored_png {
    bool ok = false;
    std::string error;  // libpng's message when it could not be read
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0;
    int colour_type = -1;                              // PNG_COLOR_TYPE_*
    std::vector<std::array<std::uint8_t, 3>> palette;  // the PLTE chunk, red, green, blue
    std::optional<std::vector<std::uint8_t>> trns;     // the tRNS chunk's alpha values, if there is one
    std::vector<std::uint8_t> indices;                 // indexed images: width * height, rows top to bottom

    std::uint8_t index_at(std::uint32_t x, std::uint32_t y) const { return indices[std::size_t{y} * width + x]; }
};

namespace stored_png_detail {

struct source {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    stored_png* out = nullptr;
};

extern "C" inline void stored_png_read(png_structp png, png_bytep data, png_size_t length) {
    auto* from = static_cast<source*>(png_get_io_ptr(png));
    if (length > from->bytes.size() - from->at) png_error(png, "the file ends early");
    for (std::size_t i = 0; i < length; ++i) data[i] = from->bytes[from->at + i];
    from->at += length;
}

extern "C" inline void stored_png_error(png_structp png, png_const_charp message) {
    static_cast<source*>(png_get_error_ptr(png))->out->error = message;
    png_longjmp(png, 1);
}

extern "C" inline void stored_png_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp back into this function: everything that
// needs a destructor lives in the caller's frame.
inline bool decode(source& from, stored_png& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &from, stored_png_error, stored_png_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &from, stored_png_read);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    out.colour_type = png_get_color_type(png, info);
    png_colorp colours = nullptr;
    int colour_count = 0;
    if (png_get_PLTE(png, info, &colours, &colour_count) & PNG_INFO_PLTE) {
        for (int i = 0; i < colour_count; ++i) {
            out.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
        }
    }
    png_bytep alpha = nullptr;
    int alpha_count = 0;
    if (png_get_tRNS(png, info, &alpha, &alpha_count, nullptr) & PNG_INFO_tRNS) {
        out.trns.emplace(alpha, alpha + alpha_count);
    }
    if (out.colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_packing(png);  // one index per byte
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        out.indices.assign(std::size_t{out.width} * out.height, 0);
        for (int pass = 0; pass < passes; ++pass) {
            for (std::uint32_t y = 0; y < out.height; ++y) {
                png_read_row(png, out.indices.data() + std::size_t{y} * out.width, nullptr);
            }
        }
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace stored_png_detail

inline stored_png read_stored_png(std::span<const std::uint8_t> file) {
    stored_png out;
    stored_png_detail::source from{file, 0, &out};
    out.ok = stored_png_detail::decode(from, out);
    return out;
}

inline stored_png read_stored_png_file(const std::string& path) {
    if (access(path.c_str(), R_OK) != 0) {
        stored_png out;
        out.error = "cannot open " + path;
        return out;
    }
    return read_stored_png(read_file(path));
}

}  // namespace bankjoin
