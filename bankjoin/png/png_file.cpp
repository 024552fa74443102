// SPDX-License-Identifier: MIT
#include <bankjoin/png/png_file.h>

#include <bankjoin/base/system_failure.h>
#include <bankjoin/files/output_file.h>
#include <bankjoin/files/whole_file.h>
#include <bankjoin/png/png_chunks.h>

#include <libdeflate.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace bankjoin {

namespace {

// The file as libpng writes it with one filter for every row and zlib's
// level 4, byte for byte: the signature, IHDR, the image data in IDAT
// chunks of 8 KiB (libpng's), IEND. One filter for every row rather than
// libpng's choice of five per row, which takes half its time: Up, as a
// sheet's rows mostly repeat the one above (every row of an enlargement
// does). zlib's level 4 (and Z_FILTERED, libpng's strategy for filtered
// rows) then gives files no larger than libpng's defaults, in a third of
// the time on art that changes every pixel (level 6 spends seconds matching
// such rows). The rows are filtered here and deflated raw, and the Adler-32
// and the CRCs are libdeflate's: libpng's row handling and zlib's checksum
// took a fifth of the time.
constexpr std::size_t idat_size = 8192;
constexpr std::size_t file_buffer_size = 64 * 1024;
constexpr int compression_level = 4;

struct png_sink {
    int fd;
    int error;                               // errno of the failed write, or 0
    bool out_of_memory;                      // an allocation failed
    std::unique_ptr<std::uint8_t[]> buffer;  // file bytes not yet written
    std::size_t used = 0;
};

bool flush(png_sink& sink) {
    if (sink.used == 0) return true;
    const status written = write_all(sink.fd, sink.buffer.get(), sink.used);
    sink.used = 0;
    if (!written.ok()) sink.error = written.error.code;
    return written.ok();
}

bool put(png_sink& sink, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return true;
    if (sink.used + size > file_buffer_size && !flush(sink)) return false;
    if (size > file_buffer_size) {
        const status written = write_all(sink.fd, data, size);
        if (!written.ok()) sink.error = written.error.code;
        return written.ok();
    }
    std::memcpy(sink.buffer.get() + sink.used, data, size);
    sink.used += size;
    return true;
}

bool put_chunk(png_sink& sink, const char* type, const std::uint8_t* data, std::size_t size) {
    std::uint8_t header[8];
    put_chunk_head(header, type, size);
    std::uint8_t crc[4];
    put_be32(crc, chunk_crc(type, data, size));
    return put(sink, header, sizeof header) && put(sink, data, size) && put(sink, crc, sizeof crc);
}

// The zlib window libpng asks for: 32 KiB, halved while the image data
// would still fit in half (for images of up to 16 KiB of them), never 256
// bytes (zlib takes 512 for it).
int window_bits(std::uint64_t data_size) {
    int bits = 15;
    if (data_size <= 16384) {
        std::uint64_t half = std::uint64_t{1} << (bits - 1);
        while (data_size + 262 <= half) {
            half >>= 1;
            --bits;
        }
    }
    return bits == 8 ? 9 : bits;
}

// The image data, filling IDAT chunks of idat_size as the stream grows.
struct image_stream {
    png_sink& sink;
    z_stream z{};
    std::uint8_t idat[idat_size] = {};
    std::size_t filled = 0;
    std::uint32_t adler = 1;

    bool emit() {
        const bool ok = put_chunk(sink, "IDAT", idat, filled);
        filled = 0;
        return ok;
    }
    // Bytes of the stream that zlib does not make: its header and checksum.
    bool add(const std::uint8_t* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (filled == idat_size && !emit()) return false;
            idat[filled++] = data[i];
        }
        return true;
    }
    // Deflates `size` bytes (none, to finish).
    bool deflate_bytes(const std::uint8_t* data, std::size_t size, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(size);
        while (true) {
            if (filled == idat_size && !emit()) return false;
            z.next_out = idat + filled;
            z.avail_out = static_cast<uInt>(idat_size - filled);
            const int ret = deflate(&z, flush);
            filled = idat_size - z.avail_out;
            if (ret == Z_STREAM_END) return true;
            if (ret != Z_OK && ret != Z_BUF_ERROR) return false;
            if (flush == Z_NO_FLUSH && z.avail_in == 0) return true;
        }
    }
};

// Nothing here needs the caller's buffers freed on failure: they are the
// caller's.
bool encode(png_sink& sink, const png_rows& picture, std::uint32_t scale, std::uint8_t* row, std::uint8_t* scaled,
            std::uint8_t* previous, std::uint8_t* filtered) {
    const std::uint32_t width = picture.width * scale, height = picture.height * scale;
    const std::size_t row_size = std::size_t{width} * 4;
    std::uint8_t ihdr[png_ihdr_size];
    put_ihdr(ihdr, width, height, 8, png_colour_type_rgba);  // 8 bits a sample
    if (!put(sink, png_file_signature, sizeof png_file_signature) || !put_chunk(sink, "IHDR", ihdr, sizeof ihdr)) {
        return false;
    }

    image_stream stream{sink};
    const int bits = window_bits(std::uint64_t{row_size + 1} * height);
    if (deflateInit2(&stream.z, compression_level, Z_DEFLATED, -bits, 8, Z_FILTERED) != Z_OK) {
        sink.out_of_memory = true;
        return false;
    }
    // zlib's own header for this window and level (level flags 1: a fast
    // level), then the raw stream.
    const auto cmf = static_cast<std::uint8_t>(Z_DEFLATED | (bits - 8) << 4);
    auto flg = static_cast<std::uint8_t>(1 << 6);
    flg = static_cast<std::uint8_t>(flg + 31 - (cmf * 256 + flg) % 31);
    const std::uint8_t header[2] = {cmf, flg};
    bool ok = stream.add(header, sizeof header);
    std::memset(previous, 0, row_size);
    for (std::uint32_t y = 0; y < picture.height && ok; ++y) {
        picture.draw_row(picture.context, y, row);
        const std::uint8_t* out = row;
        if (scale > 1) {
            for (std::size_t x = 0; x < picture.width; ++x) {
                for (std::size_t i = 0; i < scale; ++i) std::memcpy(scaled + (x * scale + i) * 4, row + x * 4, 4);
            }
            out = scaled;
        }
        for (std::uint32_t i = 0; i < scale && ok; ++i) {
            filtered[0] = 2;  // Up
            for (std::size_t k = 0; k < row_size; ++k)
                filtered[k + 1] = static_cast<std::uint8_t>(out[k] - previous[k]);
            std::memcpy(previous, out, row_size);
            stream.adler = static_cast<std::uint32_t>(libdeflate_adler32(stream.adler, filtered, row_size + 1));
            ok = stream.deflate_bytes(filtered, row_size + 1, Z_NO_FLUSH);
        }
    }
    if (ok) ok = stream.deflate_bytes(nullptr, 0, Z_FINISH);
    deflateEnd(&stream.z);
    if (!ok) {
        if (sink.error == 0) sink.out_of_memory = true;  // zlib fails only for want of memory
        return false;
    }
    std::uint8_t adler[4];
    put_be32(adler, stream.adler);
    return stream.add(adler, sizeof adler) && (stream.filled == 0 || stream.emit()) &&
           put_chunk(sink, "IEND", nullptr, 0) && flush(sink);
}

std::unique_ptr<std::uint8_t[]> allocate(std::size_t size) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

struct whole_picture {
    const std::uint8_t* rgba;
    std::uint32_t width;
};

void copy_row(const void* context, std::uint32_t y, std::uint8_t* rgba) {
    const auto* picture = static_cast<const whole_picture*>(context);
    const std::size_t row = std::size_t{picture->width} * 4;
    std::memcpy(rgba, picture->rgba + y * row, row);
}

}  // namespace

status check_png_size(std::uint64_t width, std::uint64_t height) {
    if (width <= max_png_side && height <= max_png_side) return done();
    return fail("would be " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
                std::to_string(max_png_side) + " a PNG file may have on a side");
}

status save_png(const resolved_path& target, const png_rows& picture, std::uint32_t scale, pending_outputs& pending) {
    if (status size = check_png_size(std::uint64_t{picture.width} * scale, std::uint64_t{picture.height} * scale);
        !size.ok()) {
        return fail("the picture " + size.reason());
    }
    const std::size_t row_size = std::size_t{picture.width} * scale * 4;
    const auto row = allocate(std::size_t{picture.width} * 4);
    const auto scaled = allocate(scale > 1 ? row_size : 0);
    const auto previous = allocate(row_size);
    const auto filtered = allocate(row_size + 1);
    std::unique_ptr<std::uint8_t[]> buffer = allocate(file_buffer_size);
    if (!row || !scaled || !previous || !filtered || !buffer) return fail_errno(ENOMEM);
    result<output_file> opened = open_output(target);
    if (!opened) return opened.error;
    output_file& out = *opened;
    png_sink sink{out.fd, 0, false, std::move(buffer)};
    if (!encode(sink, picture, scale, row.get(), scaled.get(), previous.get(), filtered.get())) {
        abandon_output(out);
        if (sink.error != 0) return fail_errno("cannot write", sink.error);
        return fail_errno(ENOMEM);
    }
    pending.files.push_back(out);
    pending.names.push_back(std::nullopt);
    return done();
}

status save_png(const resolved_path& target, const png_rows& picture, std::uint32_t scale) {
    pending_outputs pending;
    if (status saved = save_png(target, picture, scale, pending); !saved.ok()) return saved;
    return put_in_place(pending, "the picture");
}

status save_png(const char* name, const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                std::uint32_t scale) {
    const result<resolved_path> target = prepare_output(name);
    if (!target) return target.error;
    const whole_picture picture{rgba.data(), width};
    return save_png(*target, png_rows{width, height, copy_row, &picture}, scale);
}

}  // namespace bankjoin
