// SPDX-License-Identifier: MIT
#include <bankjoin/png/png_indexed.h>

#include <bankjoin/base/system_failure.h>
#include <bankjoin/png/png_chunks.h>
#include <bankjoin/png/png_rgba.h>

#include <libdeflate.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace bankjoin {

namespace {

// libdeflate's level 6 for most pictures: as small as zlib's default
// (libpng's) within a few percent, in less than half the time. Pictures of
// up to small_picture bytes of rows, where the PNG's own chunks are much
// of the file and the stream's every byte counts, go through zlib at its
// default level, byte for byte as libpng compresses them (libdeflate's
// level 6 left sprites of 16 x 16 4 % larger than libpng's, and its level
// 12 took twice the time of the whole file's writing): streams made once
// and reset for each, so that a picture that small costs microseconds.
constexpr int compression_level = 6;
constexpr std::size_t small_picture = 4096;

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

// The zlib stream of a small picture's rows into `out` (room for `room`
// bytes), as libpng makes it (its window, zlib's default level): its size,
// or 0 when it does not fit or zlib has no memory. One stream for each
// window, made when it is first needed and reset for each picture.
std::size_t deflate_small(std::span<const std::uint8_t> rows, std::uint8_t* out, std::size_t room) {
    constexpr int fewest_bits = 9, most_bits = 15;
    static z_stream streams[most_bits - fewest_bits + 1];
    static bool ready[most_bits - fewest_bits + 1];
    const int bits = zlib_window_bits(rows.size());
    z_stream& stream = streams[bits - fewest_bits];
    bool& made = ready[bits - fewest_bits];
    if (!made) {
        made = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        if (!made) return 0;
    } else if (deflateReset(&stream) != Z_OK) {
        return 0;
    }
    stream.next_in = const_cast<Bytef*>(rows.data());
    stream.avail_in = static_cast<uInt>(rows.size());
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(room);
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return 0;
    const std::size_t size = room - stream.avail_out;
    // The header then names the smallest window that holds the data, as
    // libpng rewrites it (no distance in the stream reaches further back
    // than the data begin), its check bits made again.
    unsigned cinfo = out[0] >> 4u;
    unsigned half = 1u << (cinfo + 7u);
    if (rows.size() <= half) {
        do {
            half >>= 1u;
            --cinfo;
        } while (cinfo > 0 && rows.size() <= half);
    }
    const unsigned cmf = (out[0] & 0x0fu) | cinfo << 4u;
    const unsigned level_bits = out[1] & 0xe0u;
    out[0] = static_cast<std::uint8_t>(cmf);
    out[1] = static_cast<std::uint8_t>(level_bits + 31u - (cmf * 256u + level_bits) % 31u);
    return size;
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
    const bool small = filtered.size() <= small_picture;
    const std::size_t bound =
        small ? compressBound(static_cast<uLong>(filtered.size())) : libdeflate_zlib_compress_bound(c, filtered.size());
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
    const std::size_t packed =
        small ? deflate_small(filtered, file + at + 8, bound)
              : libdeflate_zlib_compress(c, filtered.data(), filtered.size(), file + at + 8, bound);
    if (packed == 0) return fail("cannot encode the PNG: the compressed data do not fit");
    at = finish_chunk(file, at, "IDAT", packed);
    at = finish_chunk(file, at, "IEND", 0);
    out.size = at;
    return out;
}

std::unique_ptr<std::uint8_t[]> allocate(std::size_t size) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size > 0 ? size : 1]);
}

// A byte of pixels with its two halves exchanged: the earlier pixel moves
// from the low bits to the high bits.
constexpr std::uint8_t swap_halves(std::uint8_t byte) { return static_cast<std::uint8_t>(byte << 4 | byte >> 4); }

}  // namespace

result<png_bytes> encode_packed_png(std::uint32_t width, std::uint32_t height, const indexed_palette& palette,
                                    std::span<const std::uint8_t> pixels, nibble_order order) {
    if (width == 0 || height == 0) {
        return fail("cannot encode a " + std::to_string(width) + " x " + std::to_string(height) + " picture");
    }
    const std::size_t row = (std::size_t{width} + 1) / 2;
    if (pixels.size() != std::uint64_t{row} * height) {
        return fail(std::to_string(pixels.size()) + (pixels.size() == 1 ? " byte" : " bytes") +
                    " of pixels for a picture of " + std::to_string(width) + " x " + std::to_string(height));
    }
    // A byte of an odd width's last column holds one pixel: its other half
    // is 0 in the file.
    const std::uint8_t last_mask = width % 2 == 0 ? 0xFF : 0xF0;
    const std::size_t stride = row + 1;
    const auto filtered = allocate(stride * height);
    if (!filtered) return fail_errno(ENOMEM);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = filtered.get() + std::size_t{y} * stride;
        const std::uint8_t* in = pixels.data() + std::size_t{y} * row;
        out[0] = 0;  // no filter, as libpng writes indexed rows
        if (order == nibble_order::high_first) {
            std::memcpy(out + 1, in, row);
        } else {
            for (std::size_t x = 0; x < row; ++x) out[1 + x] = swap_halves(in[x]);
        }
        out[row] &= last_mask;
    }
    return encode_filtered(width, height, palette, {filtered.get(), stride * height});
}

}  // namespace bankjoin
