// SPDX-License-Identifier: MIT
#include <bankjoin/png/png_rgba.h>

#include <bankjoin/base/system_failure.h>
#include <bankjoin/png/png_chunks.h>

#include <libdeflate.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <new>
#include <string>

namespace bankjoin {

namespace {

// The file as libpng lays it out: the signature, IHDR, the image data in
// IDAT chunks of 8 KiB (libpng's), IEND. Each row is filtered by Up or
// stored as it is (None), whichever deflate does better with: a sheet's
// pixels are a few colours, so a row as it is holds 4-byte runs and repeats
// that deflate matches, and filtering them by their neighbours (as libpng's
// choice of five filters by the least sum of filtered bytes does) turns the
// repeats into differences that match less often (its choice made the noisy
// sheets 1.4 to 2.7 times the size this rule gives at the same level). Up
// pays where most of a row is the row above: every row of an enlargement
// but the first, and the inside of flat art (a row wider than deflate's
// 32 KiB window cannot be matched from the one above any other way). So a
// row is filtered by Up when it repeats the row above whole, or when the
// bytes it shares with the row above outnumber its zero bytes (those a
// transparent gap makes, which None matches as well) by more than half the
// row. (A repeat that is mostly transparent, stored as it is, made zlib's
// short search of the many zero runs miss the row above: the enlarged
// sheets in doc/ were half as large again.) Measured on the four banks of
// bench/bench_write.cpp against libpng's defaults: Up always left small
// sprites' sheets 13-33 % larger, libpng's choice 5-24 % larger at level 4,
// this rule 2-70 % smaller at level 4 and 10-72 % smaller at level 5
// (zlib's default strategy: Z_FILTERED drops the short matches of
// unfiltered rows), still at most half libpng's time; level 6 took more
// than half of it. The rows are deflated raw, and the Adler-32 and the CRCs
// are libdeflate's: libpng's row handling and zlib's checksum took a fifth
// of the time.
constexpr std::size_t idat_size = 8192;
constexpr std::size_t file_buffer_size = 64 * 1024;
constexpr int compression_level = 5;

// The filters this writer uses, by their numbers in the file.
enum row_filter : std::uint8_t { filter_none = 0, filter_up = 2 };

// The filter for `row` below `above` (row_size bytes each; above is all
// zero for the first row): Up when `row` is `above`, or when its bytes
// equal to those above outnumber its zero bytes by more than half of
// row_size; else None.
row_filter choose_filter(const std::uint8_t* row, const std::uint8_t* above, std::size_t row_size) {
    std::uint64_t same = 0, zeros = 0;
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    __m128i same_wide = zero, zeros_wide = zero;
    for (; k + 16 <= row_size; k += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + k));
        same_wide = _mm_add_epi64(same_wide, _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(x, b), one), zero));
        zeros_wide = _mm_add_epi64(zeros_wide, _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(x, zero), one), zero));
    }
    std::uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), same_wide);
    same = halves[0] + halves[1];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), zeros_wide);
    zeros = halves[0] + halves[1];
#endif
    for (; k < row_size; ++k) {
        same += row[k] == above[k];
        zeros += row[k] == 0;
    }
    if (same == row_size) return filter_up;
    return same > zeros && (same - zeros) * 2 > row_size ? filter_up : filter_none;
}

std::unique_ptr<std::uint8_t[]> allocate(std::size_t size) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

// The bytes of the file on their way to the sink, gathered into pieces of
// up to file_buffer_size.
struct file_out {
    const png_sink& sink;
    std::uint8_t* buffer;  // file bytes not yet given to the sink
    std::size_t used = 0;
};

status flush(file_out& out) {
    if (out.used == 0) return done();
    const std::size_t size = out.used;
    out.used = 0;
    return out.sink.put(out.sink.context, {out.buffer, size});
}

status put(file_out& out, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return done();
    if (out.used + size > file_buffer_size) {
        if (status flushed = flush(out); !flushed.ok()) return flushed;
    }
    if (size > file_buffer_size) return out.sink.put(out.sink.context, {data, size});
    std::memcpy(out.buffer + out.used, data, size);
    out.used += size;
    return done();
}

status put_chunk(file_out& out, const char* type, const std::uint8_t* data, std::size_t size) {
    std::uint8_t header[8];
    put_chunk_head(header, type, size);
    std::uint8_t crc[4];
    put_be32(crc, chunk_crc(type, data, size));
    if (status head = put(out, header, sizeof header); !head.ok()) return head;
    if (status body = put(out, data, size); !body.ok()) return body;
    return put(out, crc, sizeof crc);
}

// The image data, filling IDAT chunks of idat_size as the stream grows.
struct image_stream {
    file_out& out;
    z_stream z{};
    std::uint8_t idat[idat_size] = {};
    std::size_t filled = 0;
    std::uint32_t adler = 1;

    status emit() {
        const std::size_t size = filled;
        filled = 0;
        return put_chunk(out, "IDAT", idat, size);
    }
    // Bytes of the stream that zlib does not make: its header and checksum.
    status add(const std::uint8_t* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (filled == idat_size) {
                if (status emitted = emit(); !emitted.ok()) return emitted;
            }
            idat[filled++] = data[i];
        }
        return done();
    }
    // Deflates `size` bytes (none, to finish).
    status deflate_bytes(const std::uint8_t* data, std::size_t size, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(size);
        while (true) {
            if (filled == idat_size) {
                if (status emitted = emit(); !emitted.ok()) return emitted;
            }
            z.next_out = idat + filled;
            z.avail_out = static_cast<uInt>(idat_size - filled);
            const int ret = deflate(&z, flush);
            filled = idat_size - z.avail_out;
            if (ret == Z_STREAM_END) return done();
            if (ret != Z_OK && ret != Z_BUF_ERROR) return out_of_memory();  // zlib fails only for want of memory
            if (flush == Z_NO_FLUSH && z.avail_in == 0) return done();
        }
    }
};

}  // namespace

int zlib_window_bits(std::uint64_t data_size) {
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

// The rows of the picture as they are drawn, enlarged and filtered, and the
// bytes of the file on their way to the sink: allocated once, whatever the
// size of the picture.
struct rgba_png_encoder {
    png_rows picture;
    std::uint32_t scale = 1;
    std::unique_ptr<std::uint8_t[]> row;       // as drawn
    std::unique_ptr<std::uint8_t[]> scaled;    // enlarged, for a scale above 1
    std::unique_ptr<std::uint8_t[]> previous;  // the row above, enlarged
    std::unique_ptr<std::uint8_t[]> filtered;  // its filter byte and the row filtered by Up
    std::unique_ptr<std::uint8_t[]> buffer;    // file_buffer_size bytes of the file
};

void rgba_png_encoder_closer::operator()(rgba_png_encoder* encoder) const { delete encoder; }

status check_png_size(std::uint64_t width, std::uint64_t height) {
    if (width <= max_png_side && height <= max_png_side) return done();
    return fail("would be " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
                std::to_string(max_png_side) + " a PNG file may have on a side");
}

result<rgba_png_encoder_handle> start_rgba_png(const png_rows& picture, std::uint32_t scale) {
    if (status size = check_png_size(std::uint64_t{picture.width} * scale, std::uint64_t{picture.height} * scale);
        !size.ok()) {
        return fail("the picture " + size.reason());
    }
    rgba_png_encoder_handle encoder(new (std::nothrow) rgba_png_encoder{picture, scale, {}, {}, {}, {}, {}});
    if (!encoder) return out_of_memory();
    const std::size_t row_size = std::size_t{picture.width} * scale * 4;
    encoder->row = allocate(std::size_t{picture.width} * 4);
    encoder->scaled = allocate(scale > 1 ? row_size : 0);
    encoder->previous = allocate(row_size);
    encoder->filtered = allocate(row_size + 1);
    encoder->buffer = allocate(file_buffer_size);
    if (!encoder->row || !encoder->scaled || !encoder->previous || !encoder->filtered || !encoder->buffer) {
        return out_of_memory();
    }
    return encoder;
}

status encode_rgba_png(rgba_png_encoder& encoder, const png_sink& sink) {
    const png_rows& picture = encoder.picture;
    const std::uint32_t scale = encoder.scale;
    std::uint8_t* const row = encoder.row.get();
    std::uint8_t* const scaled = encoder.scaled.get();
    std::uint8_t* const previous = encoder.previous.get();
    std::uint8_t* const filtered = encoder.filtered.get();
    file_out out{sink, encoder.buffer.get()};

    const std::uint32_t width = picture.width * scale, height = picture.height * scale;
    const std::size_t row_size = std::size_t{width} * 4;
    std::uint8_t ihdr[png_ihdr_size];
    put_ihdr(ihdr, width, height, 8, png_colour_type_rgba);  // 8 bits a sample
    if (status signature = put(out, png_file_signature, sizeof png_file_signature); !signature.ok()) return signature;
    if (status header = put_chunk(out, "IHDR", ihdr, sizeof ihdr); !header.ok()) return header;

    image_stream stream{out};
    const int bits = zlib_window_bits(std::uint64_t{row_size + 1} * height);
    if (deflateInit2(&stream.z, compression_level, Z_DEFLATED, -bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return out_of_memory();
    }
    // zlib's own header for this window and level (level flags 1: a fast
    // level), then the raw stream.
    const auto cmf = static_cast<std::uint8_t>(Z_DEFLATED | (bits - 8) << 4);
    auto flg = static_cast<std::uint8_t>(1 << 6);
    flg = static_cast<std::uint8_t>(flg + 31 - (cmf * 256 + flg) % 31);
    const std::uint8_t header[2] = {cmf, flg};
    status streamed = stream.add(header, sizeof header);
    std::memset(previous, 0, row_size);
    for (std::uint32_t y = 0; y < picture.height && streamed.ok(); ++y) {
        picture.draw_row(picture.context, y, row);
        const std::uint8_t* drawn = row;
        if (scale > 1) {
            for (std::size_t x = 0; x < picture.width; ++x) {
                for (std::size_t i = 0; i < scale; ++i) std::memcpy(scaled + (x * scale + i) * 4, row + x * 4, 4);
            }
            drawn = scaled;
        }
        for (std::uint32_t i = 0; i < scale && streamed.ok(); ++i) {
            const row_filter filter = choose_filter(drawn, previous, row_size);
            const std::uint8_t* bytes = drawn;
            if (filter == filter_up) {
                for (std::size_t k = 0; k < row_size; ++k) {
                    filtered[k + 1] = static_cast<std::uint8_t>(drawn[k] - previous[k]);
                }
                bytes = filtered + 1;
            }
            std::memcpy(previous, drawn, row_size);
            filtered[0] = filter;
            stream.adler = static_cast<std::uint32_t>(libdeflate_adler32(stream.adler, filtered, 1));
            stream.adler = static_cast<std::uint32_t>(libdeflate_adler32(stream.adler, bytes, row_size));
            streamed = stream.deflate_bytes(filtered, 1, Z_NO_FLUSH);
            if (streamed.ok()) streamed = stream.deflate_bytes(bytes, row_size, Z_NO_FLUSH);
        }
    }
    if (streamed.ok()) streamed = stream.deflate_bytes(nullptr, 0, Z_FINISH);
    deflateEnd(&stream.z);
    if (!streamed.ok()) return streamed;
    std::uint8_t adler[4];
    put_be32(adler, stream.adler);
    if (status checksum = stream.add(adler, sizeof adler); !checksum.ok()) return checksum;
    if (stream.filled > 0) {
        if (status last = stream.emit(); !last.ok()) return last;
    }
    if (status end = put_chunk(out, "IEND", nullptr, 0); !end.ok()) return end;
    return flush(out);
}

}  // namespace bankjoin
