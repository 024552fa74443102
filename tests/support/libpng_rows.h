// SPDX-License-Identifier: MIT
// The rows of a PNG file as plain libpng gives them, for checking the
// tool's own reader against: no transforms (rows as the file stores them,
// each pass of an interlaced image in turn), CRC errors fatal everywhere,
// and whether libpng warned. Used by the tests, the fuzz target and the
// benchmarks' floor.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bankjoin {

namespace test_png {

struct libpng_decoded {
    bool ok = false;
    bool warned = false;  // libpng went on past something it found wrong
    std::string warning;  // the first warning
    std::string error;
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
    bool interlaced = false;
    std::vector<std::vector<std::uint8_t>> rows;  // in file order
};

namespace detail {

struct libpng_source {
    const std::uint8_t* data;
    std::size_t size, at;
    libpng_decoded* out;
    char message[256];
};

extern "C" inline void source_read(png_structp png, png_bytep data, size_t length) {
    auto* s = static_cast<libpng_source*>(png_get_io_ptr(png));
    if (s->size - s->at < length) png_error(png, "unexpected end of file");
    std::memcpy(data, s->data + s->at, length);
    s->at += length;
}
extern "C" inline void source_error(png_structp png, png_const_charp message) {
    auto* s = static_cast<libpng_source*>(png_get_error_ptr(png));
    std::strncpy(s->message, message, sizeof s->message - 1);
    png_longjmp(png, 1);
}
extern "C" inline void source_warning(png_structp png, png_const_charp message) {
    libpng_decoded* out = static_cast<libpng_source*>(png_get_error_ptr(png))->out;
    if (!out->warned) out->warning = message;
    out->warned = true;
}

// Nothing from the setjmp on needs a destructor: the rows belong to `out`,
// reached through a pointer.
inline bool decode(libpng_source* s, png_structp png, png_infop info, std::vector<std::uint8_t>* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, s, source_read);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(png, 1 << 20);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_check_for_invalid_index(png, 0);
    png_read_info(png, info);
    libpng_decoded& o = *s->out;
    int interlace = 0;
    png_get_IHDR(png, info, &o.width, &o.height, &o.bit_depth, &o.colour_type, &interlace, nullptr, nullptr);
    o.interlaced = interlace != PNG_INTERLACE_NONE;
    if (std::uint64_t{o.width} * o.height > (std::uint64_t{64} << 20)) png_error(png, "too large to check");
    // No interlace handling: an interlaced image's rows are those of its
    // passes, each of its own width, and passes without pixels are skipped.
    const int passes = o.interlaced ? 7 : 1;
    png_read_update_info(png, info);
    row->resize(png_get_rowbytes(png, info));
    for (int pass = 0; pass < passes; ++pass) {
        const png_uint_32 rows = o.interlaced ? PNG_PASS_ROWS(o.height, pass) : o.height;
        const png_uint_32 columns = o.interlaced ? PNG_PASS_COLS(o.width, pass) : o.width;
        if (rows == 0 || columns == 0) continue;
        const std::size_t size =
            (std::size_t{columns} * png_get_channels(png, info) * static_cast<std::size_t>(o.bit_depth) + 7) / 8;
        for (png_uint_32 y = 0; y < rows; ++y) {
            png_read_row(png, row->data(), nullptr);
            o.rows.emplace_back(row->begin(), row->begin() + static_cast<std::ptrdiff_t>(size));
        }
    }
    png_read_end(png, nullptr);
    return true;
}

}  // namespace detail

inline libpng_decoded libpng_rows(const std::uint8_t* data, std::size_t size) {
    libpng_decoded out;
    detail::libpng_source s{data, size, 0, &out, {}};
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        out.error = "not a PNG file";
        return out;
    }
    s.at = 8;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, detail::source_error, detail::source_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        out.error = "out of memory";
        return out;
    }
    png_set_sig_bytes(png, 8);
    std::vector<std::uint8_t> row;
    out.ok = detail::decode(&s, png, info, &row);
    if (!out.ok) out.error = s.message;
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

}  // namespace test_png

}  // namespace bankjoin
