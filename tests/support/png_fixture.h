// SPDX-License-Identifier: MIT
// PNG files for tests, written with libpng from samples given exactly as
// the file is to hold them: any colour type and bit depth, a palette and its
// tRNS alphas, a tRNS colour key, Adam7 interlacing. Also a damaged copy of
// a file, for the refusals.
#pragma once

#include <png.h>

#include <bankjoin/base/rgba_colour.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace bankjoin {

namespace test_png {

using bytes = std::vector<std::uint8_t>;
using rgba = rgba_colour;  // the library's own, in the tests' short name

struct spec {
    std::uint32_t width = 1, height = 1;
    int colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<rgba> palette;                        // indexed: PLTE, and tRNS from the alphas below 255
    std::optional<std::array<std::uint16_t, 3>> key;  // grey (first value) or RGB tRNS colour key
    std::vector<std::uint16_t> samples;               // width * height * channels, row by row, at bit_depth
};

// Every colour type of PNG with every bit depth it may have.
struct colour_type_depths {
    int type;
    std::vector<int> depths;
};
inline const std::vector<colour_type_depths> every_colour_type = {
    {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},   {PNG_COLOR_TYPE_RGB, {8, 16}},
    {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},     {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
};

inline int channels_of(int colour_type) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            return 1;
    }
}

namespace detail {

extern "C" inline void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
extern "C" inline void no_flush(png_structp) {}

// Packs one row of samples as the file stores them.
inline void pack_row(const spec& s, std::uint32_t y, std::uint8_t* row) {
    const std::size_t n = std::size_t{s.width} * static_cast<std::size_t>(channels_of(s.colour_type));
    const std::uint16_t* in = s.samples.data() + y * n;
    if (s.bit_depth == 16) {
        for (std::size_t i = 0; i < n; ++i) {
            row[2 * i] = static_cast<std::uint8_t>(in[i] >> 8);
            row[2 * i + 1] = static_cast<std::uint8_t>(in[i]);
        }
    } else if (s.bit_depth == 8) {
        for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(in[i]);
    } else {
        const auto per_byte = static_cast<std::size_t>(8 / s.bit_depth);
        std::memset(row, 0, (n + per_byte - 1) / per_byte);
        for (std::size_t i = 0; i < n; ++i) {
            const auto shift = static_cast<unsigned>(8 - s.bit_depth * static_cast<int>(i % per_byte + 1));
            row[i / per_byte] = static_cast<std::uint8_t>(row[i / per_byte] | (in[i] << shift));
        }
    }
}

// Nothing in here needs a destructor: libpng may jump out of it.
inline bool write(const spec& s, bytes* out, std::uint8_t* row, const png_color* plte, const png_byte* trns,
                  int trns_count, const png_color_16* key, int filters) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append, no_flush);
    if (filters != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.colour_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (s.colour_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, plte, static_cast<int>(s.palette.size()));
    if (trns_count > 0 || key) png_set_tRNS(png, info, trns, trns_count, key);
    png_write_info(png, info);
    const int passes = s.interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < s.height; ++y) {
            pack_row(s, y, row);
            png_write_row(png, row);
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace detail

// `filters`: the PNG_FILTER_ flags libpng may choose from for each row
// (png_set_filter), or 0 for libpng's default.
inline bytes encode(const spec& s, int filters = 0) {
    bytes out;
    std::vector<std::uint8_t> row(std::size_t{s.width} * 8 + 8);
    std::vector<png_color> plte;
    std::vector<png_byte> trns;
    for (const rgba& c : s.palette) {
        plte.push_back({c[0], c[1], c[2]});
        trns.push_back(c[3]);
    }
    while (!trns.empty() && trns.back() == 255) trns.pop_back();
    png_color_16 key{};
    if (s.key) {
        key.gray = (*s.key)[0];
        key.red = (*s.key)[0];
        key.green = (*s.key)[1];
        key.blue = (*s.key)[2];
    }
    if (!detail::write(s, &out, row.data(), plte.data(), trns.data(), static_cast<int>(trns.size()),
                       s.key ? &key : nullptr, filters)) {
        out.clear();
    }
    return out;
}

// An 8-bit RGBA image of these pixels, row by row.
inline bytes rgba_png(std::uint32_t width, std::uint32_t height, const std::vector<rgba>& pixels,
                      bool interlaced = false) {
    spec s{width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, interlaced, {}, {}, {}};
    for (const rgba& p : pixels) s.samples.insert(s.samples.end(), p.begin(), p.end());
    return encode(s);
}

// An indexed image of these palette indices.
inline bytes indexed_png(std::uint32_t width, std::uint32_t height, const std::vector<rgba>& palette,
                         const std::vector<std::uint8_t>& indices, int bit_depth = 8, bool interlaced = false) {
    spec s{width, height, PNG_COLOR_TYPE_PALETTE, bit_depth, interlaced, palette, {}, {}};
    s.samples.assign(indices.begin(), indices.end());
    return encode(s);
}

// The offset of the first chunk of this type, or 0.
inline std::size_t chunk_at(const bytes& file, const char* type) {
    for (std::size_t at = 8; at + 8 <= file.size();) {
        const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                   std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (std::memcmp(&file[at + 4], type, 4) == 0) return at;
        at += 12 + length;
    }
    return 0;
}

}  // namespace test_png

}  // namespace bankjoin
