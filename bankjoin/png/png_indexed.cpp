// SPDX-License-Identifier: MIT
#include <bankjoin/png/png_indexed.h>

#include <bankjoin/base/system_failure.h>
#include <bankjoin/png/png_chunks.h>
#include <bankjoin/png/png_rgba.h>

#include <bankjoin/bank/pixels.h>

#include <libdeflate.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace bankjoin {

namespace {

// libdeflate's level 6: as small as zlib's default within a few percent, in
// less than half the time.
constexpr int compression_level = 6;

// Writes a chunk of `length` bytes of data that stand at at + 8 already,
// with its length, type and CRC; returns where the next chunk goes.
std::size_t finish_chunk(std::uint8_t* file, std::size_t at, const char* type, std::size_t length) {
    put_chunk_head(file + at, type, length);
    put_be32(file + at + 8 + length, chunk_crc(type, file + at + 8, length));
    return at + 12 + length;
}

libdeflate_compressor* compressor() {
    static libdeflate_compressor* const made = libdeflate_alloc_compressor(compression_level);
    return made;
}

// The file around rows already filtered (a filter byte, then the row):
// `filtered` holds height * (1 + row bytes).
result<png_bytes> encode_filtered(std::uint32_t width, std::uint32_t height, const indexed_palette& palette,
                                  std::span<const std::uint8_t> filtered) {
    if (width > max_png_side || height > max_png_side) return fail("cannot encode the PNG: Invalid IHDR data");
    libdeflate_compressor* const c = compressor();
    if (!c) return fail_errno(ENOMEM);
    std::size_t alpha_count = 0;
    for (std::size_t i = 0; i < indexed_png_colours; ++i) {
        if (palette[i][3] != 255) alpha_count = i + 1;
    }
    const std::size_t bound = libdeflate_zlib_compress_bound(c, filtered.size());
    const std::size_t most =
        sizeof png_file_signature + 25 + 12 + 3 * indexed_png_colours + 12 + alpha_count + 12 + bound + 12;
    png_bytes out{std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[most]), 0};
    if (!out.data) return fail_errno(ENOMEM);
    std::uint8_t* const file = out.data.get();
    std::memcpy(file, png_file_signature, sizeof png_file_signature);
    std::size_t at = sizeof png_file_signature;
    put_ihdr(file + at + 8, width, height, indexed_png_bit_depth, png_colour_type_indexed);
    at = finish_chunk(file, at, "IHDR", png_ihdr_size);
    for (std::size_t i = 0; i < indexed_png_colours; ++i) std::memcpy(file + at + 8 + 3 * i, palette[i].data(), 3);
    at = finish_chunk(file, at, "PLTE", 3 * indexed_png_colours);
    if (alpha_count > 0) {
        for (std::size_t i = 0; i < alpha_count; ++i) file[at + 8 + i] = palette[i][3];
        at = finish_chunk(file, at, "tRNS", alpha_count);
    }
    const std::size_t packed = libdeflate_zlib_compress(c, filtered.data(), filtered.size(), file + at + 8, bound);
    if (packed == 0) return fail("cannot encode the PNG: the compressed data do not fit");
    at = finish_chunk(file, at, "IDAT", packed);
    at = finish_chunk(file, at, "IEND", 0);
    out.size = at;
    return out;
}

std::unique_ptr<std::uint8_t[]> allocate(std::size_t size) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size > 0 ? size : 1]);
}

}  // namespace

result<png_bytes> encode_indexed_png(std::uint32_t width, std::uint32_t height, const indexed_palette& palette,
                                     std::span<const std::uint8_t> indices) {
    if (width == 0 || height == 0) {
        return fail("cannot encode a " + std::to_string(width) + " x " + std::to_string(height) + " picture");
    }
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (indices.size() != pixels) {
        return fail(std::to_string(indices.size()) + " indices for a picture of " + std::to_string(pixels) + " pixels");
    }
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] >= indexed_png_colours) {
            return fail("pixel " + std::to_string(i % width) + "," + std::to_string(i / width) + ": index " +
                        std::to_string(indices[i]) + "; the palette has " + std::to_string(indexed_png_colours) +
                        " colours");
        }
    }
    const std::size_t row = (std::size_t{width} + 1) / 2;
    const std::size_t stride = row + 1;
    const auto filtered = allocate(stride * height);
    if (!filtered) return fail_errno(ENOMEM);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = filtered.get() + std::size_t{y} * stride;
        const std::uint8_t* in = indices.data() + std::size_t{y} * width;
        out[0] = 0;  // no filter, as libpng writes indexed rows
        for (std::size_t x = 0; x < row; ++x) {
            const std::uint8_t second = 2 * x + 1 < width ? in[2 * x + 1] : 0;
            out[1 + x] = static_cast<std::uint8_t>(in[2 * x] << 4 | second);
        }
    }
    return encode_filtered(width, height, palette, {filtered.get(), stride * height});
}

result<png_bytes> encode_sprite_png(std::uint32_t width, std::uint32_t height, const indexed_palette& palette,
                                    std::span<const std::uint8_t> pixels) {
    if (width == 0 || height == 0 || width % 2 != 0) {
        return fail("cannot encode a " + std::to_string(width) + " x " + std::to_string(height) + " sprite");
    }
    const std::size_t row = width / 2;
    if (pixels.size() != row * height) {
        return fail(std::to_string(pixels.size()) + " bytes of pixels for a sprite of " + std::to_string(width) +
                    " x " + std::to_string(height));
    }
    // The bank holds the earlier pixel of a pair in the low bits, PNG in the
    // high bits.
    static constexpr auto swapped = [] {
        std::array<std::uint8_t, 256> t{};
        for (unsigned b = 0; b < 256; ++b)
            t[b] = static_cast<std::uint8_t>(
                pack_pixel_pair(static_cast<std::uint8_t>(b >> 4), static_cast<std::uint8_t>(b & 15)));
        return t;
    }();
    const std::size_t stride = row + 1;
    const auto filtered = allocate(stride * height);
    if (!filtered) return fail_errno(ENOMEM);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = filtered.get() + std::size_t{y} * stride;
        const std::uint8_t* in = pixels.data() + std::size_t{y} * row;
        out[0] = 0;
        for (std::size_t x = 0; x < row; ++x) out[1 + x] = swapped[in[x]];
    }
    return encode_filtered(width, height, palette, {filtered.get(), stride * height});
}

}  // namespace bankjoin
