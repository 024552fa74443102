// SPDX-License-Identifier: MIT
#include <bankjoin/png/png_read.h>

#include <bankjoin/base/big_block.h>
#include <bankjoin/base/simd.h>
#include <bankjoin/base/system_failure.h>

#include <fcntl.h>
#include <libdeflate.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if BANKJOIN_SSE2
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace bankjoin {

// The functions that call libpng set a jump point and hold nothing that
// needs a destructor: they fill plain fields of the reader, and the C++ work
// on those fields happens in their callers, outside the jump.

namespace {

constexpr std::size_t signature_size = png_signature_size;
constexpr std::size_t file_buffer_size = 64 * 1024;
// No chunk that is kept (PLTE, tRNS) comes near this; the others are skipped
// without being held.
constexpr png_alloc_size_t chunk_limit = 1 << 20;

struct pass_shape {
    std::uint32_t x0, dx, y0, dy, columns, rows;
};

constexpr std::size_t chunk_header_size = 8;  // length and type
constexpr std::size_t crc_size = 4;
constexpr std::size_t zlib_header_size = 2;
constexpr std::size_t adler_size = 4;

// Blocks for the whole image are big_blocks (base/big_block.h): in huge
// pages where the system has them.
using image_block = big_block;

}  // namespace

struct png_reader {
    png_structp png = nullptr;
    png_infop info = nullptr;

    // The source: a descriptor read through a buffer, or bytes in memory.
    int fd = -1;
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t buffer_at = 0, buffer_end = 0;
    const std::uint8_t* memory = nullptr;
    std::size_t memory_size = 0, memory_at = 0;
    int read_errno = 0;  // a failed read(2), reported in the system's words

    char message[256] = {};             // libpng's words for the error
    char warning[256] = {};             // and for the last warning
    bool transparency_damaged = false;  // libpng dropped a tRNS chunk it found wrong

    // The header as libpng gives it.
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour_type = 0, interlace = 0;
    png_colorp plte = nullptr;
    int plte_count = 0;
    png_bytep trns_alpha = nullptr;
    int trns_count = 0;
    png_color_16p trns_key = nullptr;
    std::size_t row_size = 0;

    png_description description;
    std::vector<pass_shape> passes;
    std::size_t pass = 0;
    std::uint32_t row_in_pass = 0;
    std::unique_ptr<std::uint8_t[]> raw_row;  // the stored samples, when they need converting

    // The rows are read here, not by libpng. An image that is not
    // interlaced, of up to 4 bytes a pixel, may be held: every IDAT chunk
    // gathered, inflated whole into one block of filtered rows, each row
    // unfiltered in place when it is asked for.
    bool holdable = false;
    std::uint8_t last_header[chunk_header_size] = {};  // the last chunk header libpng read
    image_block filtered;                              // height rows of a filter byte and row_size bytes
    std::uint8_t* held = nullptr;                      // those rows: `filtered`, or the caller's room
    std::span<std::uint8_t> room;                      // lent by the caller to hold them in
    std::uint64_t inflated_size = 0;                   // the bytes the stream inflates to, all passes
    bool inflated = false;
    std::uint64_t rows_given = 0, row_total = 0;
    std::size_t released = 0;                      // bytes of `filtered` given back to the system, from its start
    std::uint8_t pending[chunk_header_size] = {};  // the chunk header after the image data

    // Image data that take more than held_limit bytes of the source, and
    // those of an image that is not holdable, are inflated as the rows are
    // asked for, a band of rows of a pass at a time (about stream_band_size
    // bytes; one row for a stream of a small window), the IDAT chunks read
    // as the stream needs them.
    std::size_t held_limit = max_held_image_data;
    bool streaming = false;
    z_stream z{};
    bool z_open = false;
    std::unique_ptr<std::uint8_t[]> stream_in;    // compressed bytes read, not yet inflated
    std::unique_ptr<std::uint8_t[]> stream_rows;  // the row above the band, and the band
    bool raw_stream = false;                      // deflate data inflated raw, the Adler-32 checked here
    std::uint32_t adler = 1;                      // of what was inflated, raw
    std::uint32_t band_first = 0, band_end = 0;   // the rows of the pass in the band
    std::uint32_t idat_left = 0;                  // bytes of the current IDAT not read yet
    std::uint32_t idat_crc = 0;                   // the CRC of what was read of it
    bool idat_done = false;                       // every IDAT read; the next header is in `pending`
    std::uint64_t compressed_read = 0;
};

void png_reader_closer::operator()(png_reader* reader) const {
    if (reader->z_open) inflateEnd(&reader->z);
    if (reader->png) png_destroy_read_struct(&reader->png, &reader->info, nullptr);
    if (reader->fd >= 0) close(reader->fd);
    delete reader;
}

namespace {

// Copies `length` bytes of the source to `data`; false at the end of the
// source or on a failed read (read_errno).
bool take_bytes(png_reader& r, std::uint8_t* data, std::size_t length) {
    if (r.memory) {
        if (r.memory_size - r.memory_at < length) return false;
        std::memcpy(data, r.memory + r.memory_at, length);
        r.memory_at += length;
        return true;
    }
    while (length > 0) {
        if (r.buffer_at == r.buffer_end) {
            const ssize_t got = read(r.fd, r.buffer.get(), file_buffer_size);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) r.read_errno = errno;
            if (got <= 0) return false;
            r.buffer_at = 0;
            r.buffer_end = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min(length, r.buffer_end - r.buffer_at);
        std::memcpy(data, r.buffer.get() + r.buffer_at, n);
        r.buffer_at += n;
        data += n;
        length -= n;
    }
    return true;
}

// libpng reads each chunk's length and type in one piece of 8 bytes; the
// last such piece is the header of the first IDAT once libpng stops there.
bool take(png_reader& r, std::uint8_t* data, std::size_t length) {
    if (!take_bytes(r, data, length)) return false;
    if (length == chunk_header_size) std::memcpy(r.last_header, data, chunk_header_size);
    return true;
}

extern "C" void on_read(png_structp png, png_bytep data, size_t length) {
    auto* r = static_cast<png_reader*>(png_get_io_ptr(png));
    if (!take(*r, data, length)) png_error(png, r->read_errno ? "read failed" : "unexpected end of file");
}

extern "C" void on_error(png_structp png, png_const_charp message) {
    auto* r = static_cast<png_reader*>(png_get_error_ptr(png));
    std::strncpy(r->message, message, sizeof r->message - 1);
    png_longjmp(png, 1);
}

extern "C" void on_warning(png_structp png, png_const_charp message) {
    auto* r = static_cast<png_reader*>(png_get_error_ptr(png));
    std::strncpy(r->warning, message, sizeof r->warning - 1);
    // libpng skips a tRNS chunk it finds wrong with only a warning; read on,
    // the image would show as opaque what its maker made transparent.
    if (std::strncmp(message, "tRNS", 4) == 0 && !r->transparency_damaged) {
        r->transparency_damaged = true;
        std::strncpy(r->message, message, sizeof r->message - 1);
    }
}

failure failure_of(const png_reader& r) {
    if (r.read_errno != 0) return fail_errno(r.read_errno);
    // libpng says what is wrong with a header in warnings before the error.
    if (std::strcmp(r.message, "Invalid IHDR data") == 0 && r.warning[0]) {
        return fail(std::string(r.message) + ": " + r.warning);
    }
    return fail(r.message[0] ? r.message : "libpng failed");
}

// Through IHDR, PLTE and tRNS, up to the first IDAT.
bool read_header(png_reader& r) {
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, on_error, on_warning);
    if (!r.png) return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info) return false;
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_read_fn(r.png, &r, on_read);
    png_set_sig_bytes(r.png, static_cast<int>(signature_size));
    // The size limits are this reader's own, checked below with a message
    // that names them.
    png_set_user_limits(r.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(r.png, chunk_limit);
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_crc_action(r.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // Indices past the palette are the bank maker's to find, with the pixel.
    png_set_check_for_invalid_index(r.png, 0);
    png_read_info(r.png, r.info);
    if (r.transparency_damaged) return false;
    png_get_IHDR(r.png, r.info, &r.width, &r.height, &r.bit_depth, &r.colour_type, &r.interlace, nullptr, nullptr);
    if (png_get_valid(r.png, r.info, PNG_INFO_PLTE)) png_get_PLTE(r.png, r.info, &r.plte, &r.plte_count);
    if (png_get_valid(r.png, r.info, PNG_INFO_tRNS)) {
        png_get_tRNS(r.png, r.info, &r.trns_alpha, &r.trns_count, &r.trns_key);
    }
    return true;
}

bool start_rows(png_reader& r) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    // No transforms: libpng's own unpacking of 1-, 2- and 4-bit samples
    // takes several times as long as the decoding; they are unpacked here.
    png_read_update_info(r.png, r.info);
    r.row_size = png_get_rowbytes(r.png, r.info);
    return true;
}

png_kind kind_of(int colour_type) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY:
            return png_kind::grey;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return png_kind::grey_alpha;
        case PNG_COLOR_TYPE_PALETTE:
            return png_kind::indexed;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return png_kind::rgba;
        default:
            return png_kind::rgb;
    }
}

std::vector<pass_shape> passes_of(std::uint32_t width, std::uint32_t height, bool interlaced) {
    if (!interlaced) return {{0, 1, 0, 1, width, height}};
    std::vector<pass_shape> passes;
    for (int p = 0; p < 7; ++p) {
        const auto columns = static_cast<std::uint32_t>(PNG_PASS_COLS(width, p));
        const auto rows = static_cast<std::uint32_t>(PNG_PASS_ROWS(height, p));
        // libpng skips the passes that hold no pixel.
        if (columns == 0 || rows == 0) continue;
        passes.push_back({static_cast<std::uint32_t>(PNG_PASS_START_COL(p)), 1u << PNG_PASS_COL_SHIFT(p),
                          static_cast<std::uint32_t>(PNG_PASS_START_ROW(p)), 1u << PNG_PASS_ROW_SHIFT(p), columns,
                          rows});
    }
    return passes;
}

// "20000x100"
std::string size_text(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

result<png_reader_handle> open_reader(png_reader_handle r) {
    std::uint8_t signature[signature_size];
    if (!take(*r, signature, signature_size)) {
        if (r->read_errno != 0) return fail_errno(r->read_errno);
        return fail("not a PNG file", failure_kind::not_png);
    }
    if (status png = check_png_signature(signature); !png.ok()) return png.error;
    if (!read_header(*r)) {
        if (!r->png || !r->info) return fail_errno(ENOMEM);
        return failure_of(*r);
    }
    if (r->width > max_read_png_side || r->height > max_read_png_side ||
        std::uint64_t{r->width} * r->height > max_read_png_pixels) {
        return fail(size_text(r->width, r->height) + " pixels; images are read up to " +
                    std::to_string(max_read_png_side) + " pixels on a side and " +
                    std::to_string(max_read_png_pixels >> 20) + " Mi pixels in all");
    }
    if (!start_rows(*r)) return failure_of(*r);

    png_description& d = r->description;
    d.width = r->width;
    d.height = r->height;
    d.kind = kind_of(r->colour_type);
    d.bit_depth = r->bit_depth;
    d.interlaced = r->interlace != PNG_INTERLACE_NONE;
    if (d.kind == png_kind::indexed) {
        for (int i = 0; i < r->plte_count; ++i) {
            const png_color c = r->plte[i];
            const std::uint8_t alpha = r->trns_alpha && i < r->trns_count ? r->trns_alpha[i] : 255;
            d.palette.push_back({c.red, c.green, c.blue, alpha});
        }
    }
    r->passes = passes_of(d.width, d.height, d.interlaced);
    for (const pass_shape& p : r->passes) {
        r->row_total += p.rows;
        r->inflated_size += std::uint64_t{p.rows} * (png_stored_row_bytes(d, p.columns) + 1);
    }
    // libpng stops at the first IDAT chunk's header.
    if (std::memcmp(r->last_header + 4, "IDAT", 4) != 0) return fail("Not enough image data");
    // Images of up to 4 bytes a pixel that are not interlaced may be
    // inflated whole; 16-bit RGB and RGBA, and interlaced images, are
    // inflated as read, and so take no more memory than a band of rows.
    r->holdable = !d.interlaced && r->row_size <= std::size_t{d.width} * 4;
    // 8-bit indexed rows and 8-bit RGBA rows are read straight into the
    // caller's row; the rest need converting.
    const bool direct = (d.kind == png_kind::indexed || d.kind == png_kind::rgba) && d.bit_depth == 8;
    if (!direct) {
        // The raw row, then (for fewer than 8 bits) one sample to a byte.
        r->raw_row.reset(new (std::nothrow) std::uint8_t[r->row_size + d.width]);
        if (!r->raw_row) return fail_errno(ENOMEM);
    }
    return r;
}

// 1-, 2- or 4-bit samples (one channel: grey or palette indices) one to a
// byte, the leftmost pixel of a byte in its high bits.
void unpack_samples(const std::uint8_t* in, std::uint8_t* out, std::uint32_t count, int depth) {
    if (depth == 4) {
        for (std::uint32_t i = 0; i < count / 2; ++i) {
            out[2 * i] = static_cast<std::uint8_t>(in[i] >> 4);
            out[2 * i + 1] = static_cast<std::uint8_t>(in[i] & 15);
        }
        if (count % 2 != 0) out[count - 1] = static_cast<std::uint8_t>(in[count / 2] >> 4);
        return;
    }
    const auto per_byte = static_cast<std::uint32_t>(8 / depth);
    const auto mask = static_cast<std::uint8_t>((1u << depth) - 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto shift = static_cast<unsigned>(8 - depth * static_cast<int>(i % per_byte + 1));
        out[i] = static_cast<std::uint8_t>((in[i / per_byte] >> shift) & mask);
    }
}

// The value of sample `channel` of pixel `i` of a raw row, at the file's
// bit depth (1-, 2- and 4-bit samples are one to a byte here).
std::uint32_t sample(const std::uint8_t* row, int depth, std::uint32_t channels, std::uint32_t i,
                     std::uint32_t channel) {
    const std::size_t at = std::size_t{i} * channels + channel;
    if (depth == 16) return static_cast<std::uint32_t>(row[2 * at] << 8 | row[2 * at + 1]);
    return row[at];
}

std::uint8_t to_8bit(std::uint32_t value, int depth) {
    if (depth == 16) return static_cast<std::uint8_t>((value * 255 + 32767) / 65535);
    if (depth < 8) return static_cast<std::uint8_t>(value * 255 / ((1u << depth) - 1));
    return static_cast<std::uint8_t>(value);
}

// Converts a raw row into the caller's form; `spare` holds a row of
// unpacked samples.
void convert_row(const png_reader& r, const std::uint8_t* raw, std::uint8_t* spare, std::uint8_t* out,
                 std::uint32_t count) {
    const png_kind kind = r.description.kind;
    const int depth = r.bit_depth;
    if (depth < 8) {
        if (kind == png_kind::indexed) {
            unpack_samples(raw, out, count, depth);
            return;
        }
        unpack_samples(raw, spare, count, depth);
        raw = spare;
    }
    const bool keyed = r.trns_key != nullptr && (kind == png_kind::grey || kind == png_kind::rgb);
    if (kind == png_kind::rgb && depth == 8 && !keyed) {
        for (std::uint32_t i = 0; i < count; ++i) {
            out[4 * i] = raw[3 * i];
            out[4 * i + 1] = raw[3 * i + 1];
            out[4 * i + 2] = raw[3 * i + 2];
            out[4 * i + 3] = 255;
        }
        return;
    }
    const std::uint32_t channels = kind == png_kind::grey         ? 1
                                   : kind == png_kind::grey_alpha ? 2
                                   : kind == png_kind::rgb        ? 3
                                                                  : 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t* px = out + 4 * std::size_t{i};
        if (kind == png_kind::grey || kind == png_kind::grey_alpha) {
            const std::uint32_t v = sample(raw, depth < 8 ? 8 : depth, channels, i, 0);
            px[0] = px[1] = px[2] = to_8bit(v, depth);
            if (kind == png_kind::grey_alpha) {
                px[3] = to_8bit(sample(raw, depth, channels, i, 1), depth);
            } else {
                px[3] = keyed && v == r.trns_key->gray ? 0 : 255;
            }
            continue;
        }
        const std::uint32_t red = sample(raw, depth, channels, i, 0);
        const std::uint32_t green = sample(raw, depth, channels, i, 1);
        const std::uint32_t blue = sample(raw, depth, channels, i, 2);
        px[0] = to_8bit(red, depth);
        px[1] = to_8bit(green, depth);
        px[2] = to_8bit(blue, depth);
        if (kind == png_kind::rgba) {
            px[3] = to_8bit(sample(raw, depth, channels, i, 3), depth);
        } else {
            const bool key = keyed && red == r.trns_key->red && green == r.trns_key->green && blue == r.trns_key->blue;
            px[3] = key ? 0 : 255;
        }
    }
}

}  // namespace

status check_png_signature(std::span<const std::uint8_t> start) {
    if (start.size() < png_signature_size || png_sig_cmp(start.data(), 0, png_signature_size) != 0) {
        return fail("not a PNG file", failure_kind::not_png);
    }
    return done();
}

const char* png_kind_name(png_kind kind) {
    switch (kind) {
        case png_kind::grey:
            return "grey";
        case png_kind::grey_alpha:
            return "grey with alpha";
        case png_kind::rgb:
            return "RGB";
        case png_kind::rgba:
            return "RGBA";
        case png_kind::indexed:
            return "indexed";
    }
    return "?";
}

result<png_reader_handle> open_png_file(const char* name, std::size_t held_image_data) {
    png_reader_handle r(new (std::nothrow) png_reader);
    if (!r) return fail_errno(ENOMEM);
    r->held_limit = held_image_data;
    r->buffer.reset(new (std::nothrow) std::uint8_t[file_buffer_size]);
    if (!r->buffer) return fail_errno(ENOMEM);
    r->fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (r->fd < 0) return fail_errno(errno);
    return open_reader(std::move(r));
}

result<png_reader_handle> open_png_memory(std::span<const std::uint8_t> bytes, std::size_t held_image_data) {
    png_reader_handle r(new (std::nothrow) png_reader);
    if (!r) return fail_errno(ENOMEM);
    r->held_limit = held_image_data;
    static const std::uint8_t none = 0;
    r->memory = bytes.empty() ? &none : bytes.data();
    r->memory_size = bytes.size();
    return open_reader(std::move(r));
}

const png_description& png_described(const png_reader& reader) { return reader.description; }

std::uint64_t png_row_count(const png_description& description) {
    std::uint64_t rows = 0;
    for (const pass_shape& p : passes_of(description.width, description.height, description.interlaced)) {
        rows += p.rows;
    }
    return rows;
}

namespace {

// ---- The whole image: IDAT gathered, inflated at once, unfiltered in place.

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// "IDAT: CRC error", as libpng names a chunk in its messages.
failure chunk_failure(const std::uint8_t* type, const char* what) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = type[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            name += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            name += '[';
            name += hex[c >> 4];
            name += hex[c & 15];
            name += ']';
        }
    }
    return fail(name + ": " + what);
}

failure end_of_source(const png_reader& r) {
    if (r.read_errno != 0) return fail_errno(r.read_errno);
    return fail("unexpected end of file");
}

bool valid_type(const std::uint8_t* type) {
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = type[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// Reads the next chunk header into `header` and checks it as libpng does.
status next_header(png_reader& r, std::uint8_t* header) {
    if (!take_bytes(r, header, chunk_header_size)) return end_of_source(r);
    if (be32(header) > PNG_UINT_31_MAX) return fail("PNG unsigned integer out of range");
    if (!valid_type(header + 4)) return chunk_failure(header + 4, "invalid chunk type");
    return done();
}

// Reads `length` bytes of the chunk whose type is `type` into `data` (or
// skips them, for no `data`), then its CRC, which must be right.
status chunk_data(png_reader& r, const std::uint8_t* type, std::uint8_t* data, std::uint32_t length) {
    std::uint32_t crc = libdeflate_crc32(0, type, 4);
    std::uint8_t skipped[4096];
    for (std::uint32_t left = length; left > 0;) {
        const std::uint32_t n = data ? left : std::min<std::uint32_t>(left, sizeof skipped);
        std::uint8_t* into = data ? data : skipped;
        if (!take_bytes(r, into, n)) return end_of_source(r);
        crc = libdeflate_crc32(crc, into, n);
        if (data) data += n;
        left -= n;
    }
    std::uint8_t stored[crc_size];
    if (!take_bytes(r, stored, crc_size)) return end_of_source(r);
    if (be32(stored) != crc) return chunk_failure(type, "CRC error");
    return done();
}

// The most compressed bytes the image data may take: what its rows need
// stored without compression, with room to spare. More is data past the
// image, refused rather than held.
std::uint64_t compressed_limit(std::uint64_t inflated) { return inflated + inflated / 4 + (std::uint64_t{1} << 20); }

// Compressed image data, in a block that grows without throwing.
struct stream_bytes {
    image_block data;
    std::size_t size = 0, capacity = 0;
};

bool grow(stream_bytes& b, std::size_t wanted) {
    if (wanted <= b.capacity) return true;
    const std::size_t capacity = std::max(wanted, b.capacity * 2);
    image_block bigger = allocate_big_block(capacity);
    if (!bigger) return false;
    if (b.size > 0) std::memcpy(bigger.get(), b.data.get(), b.size);
    b.data = std::move(bigger);
    b.capacity = capacity;
    return true;
}

constexpr std::uint64_t unknown_size = UINT64_MAX;

// The bytes of the source not read yet, or unknown_size (a pipe).
std::uint64_t source_left(const png_reader& r) {
    if (r.memory) return r.memory_size - r.memory_at;
    struct stat st;
    if (fstat(r.fd, &st) != 0 || !S_ISREG(st.st_mode)) return unknown_size;
    const off_t at = lseek(r.fd, 0, SEEK_CUR);
    if (at < 0 || at > st.st_size) return unknown_size;
    return static_cast<std::uint64_t>(st.st_size - at) + (r.buffer_end - r.buffer_at);
}

// The IDAT chunks from the first, whose header libpng has read, to the next
// chunk of another type, whose header is left in r.pending. The block is
// made as large as the rest of the file at once, where that is known and
// within the limit: no copies as it grows, no page faults but the first.
result<stream_bytes> gather_image_data(png_reader& r, std::uint64_t inflated) {
    stream_bytes data;
    if (const std::uint64_t left = source_left(r); left != unknown_size && left <= compressed_limit(inflated)) {
        if (!grow(data, static_cast<std::size_t>(left))) return fail_errno(ENOMEM);
    }
    std::uint8_t header[chunk_header_size];
    std::memcpy(header, r.last_header, chunk_header_size);
    const std::uint64_t limit = compressed_limit(inflated);
    static const std::uint8_t idat[4] = {'I', 'D', 'A', 'T'};
    while (std::memcmp(header + 4, idat, 4) == 0) {
        const std::uint32_t length = be32(header);
        if (data.size + std::uint64_t{length} > limit) return fail("IDAT: too much image data");
        if (!grow(data, data.size + length)) return fail_errno(ENOMEM);
        if (status read = chunk_data(r, idat, data.data.get() + data.size, length); !read.ok()) {
            return read.error;
        }
        data.size += length;
        if (status next = next_header(r, header); !next.ok()) return next.error;
    }
    std::memcpy(r.pending, header, chunk_header_size);
    return data;
}

// zlib's inflate over the whole stream, for what the fast path does not
// take: a stream that declares a window smaller than the image and every
// stream the fast path refuses, so that the verdict and its words are
// zlib's, as libpng gives them. Out a row (`row` bytes) at a time, as libpng
// asks for it: zlib holds a distance to the window only past what one call
// has put out, so a whole image at once would let one reach past it.
status inflate_with_zlib(const stream_bytes& in, std::uint8_t* out, std::size_t out_size, std::size_t row) {
    z_stream z{};
    if (inflateInit2(&z, 0) != Z_OK) return fail_errno(ENOMEM);  // windowBits 0: the stream's own
    z.next_in = const_cast<Bytef*>(in.data.get());
    std::uint8_t spill[1];
    std::size_t produced = 0;
    int ret = Z_OK;
    std::size_t in_left = in.size;
    while (true) {
        const auto in_now = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
        z.avail_in = in_now;
        const bool room = produced < out_size;
        z.next_out = room ? out + produced : spill;
        const auto out_now = static_cast<uInt>(
            room ? std::min<std::size_t>({out_size - produced, row, std::size_t{1} << 30}) : sizeof spill);
        z.avail_out = out_now;
        ret = inflate(&z, Z_NO_FLUSH);
        in_left -= in_now - z.avail_in;
        if (room) produced += out_now - z.avail_out;
        if (!room && z.avail_out == 0) {
            inflateEnd(&z);
            return fail("IDAT: too much image data");
        }
        if (ret != Z_OK) break;
        if (in_left == 0 && z.avail_in == 0 && z.avail_out != 0) break;
    }
    const std::string message = z.msg ? z.msg : "";
    inflateEnd(&z);
    if (ret == Z_STREAM_END) {
        if (produced < out_size) return fail("Not enough image data");
        if (in_left > 0) return fail("IDAT: too much image data");
        return done();
    }
    if (ret == Z_DATA_ERROR) return fail("IDAT: " + (message.empty() ? std::string("damaged data") : message));
    if (ret == Z_NEED_DICT) return fail("IDAT: missing LZ dictionary");
    if (ret == Z_MEM_ERROR) return fail_errno(ENOMEM);
    return fail("Not enough image data");
}

// Inflates the whole stream into `out`, which it must fill exactly.
// `row` is the bytes of a row with its filter byte.
status inflate_image(const stream_bytes& in, std::uint8_t* out, std::size_t out_size, std::size_t row) {
    if (in.size < zlib_header_size) return fail("Not enough image data");
    const unsigned cmf = in.data.get()[0], flg = in.data.get()[1];
    if ((cmf * 256 + flg) % 31 != 0) return fail("IDAT: incorrect header check");
    if ((cmf & 15) != Z_DEFLATED) return fail("IDAT: unknown compression method");
    if ((cmf >> 4) > 7) return fail("IDAT: invalid window size");
    const std::size_t window = std::size_t{1} << ((cmf >> 4) + 8);
    // No deflate distance reaches past 32 KiB, nor past a window as large as
    // the image; only a smaller window is one libdeflate, which knows no
    // windows, could see reached past where zlib refuses.
    constexpr std::size_t largest_window = std::size_t{1} << 15;
    if ((flg & 0x20) != 0 || (window < largest_window && window < out_size)) {
        return inflate_with_zlib(in, out, out_size, row);
    }
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) return fail_errno(ENOMEM);
    std::size_t used = 0, produced = 0;
    const libdeflate_result result = libdeflate_deflate_decompress_ex(
        d, in.data.get() + zlib_header_size, in.size - zlib_header_size, out, out_size, &used, &produced);
    libdeflate_free_decompressor(d);
    if (result != LIBDEFLATE_SUCCESS) return inflate_with_zlib(in, out, out_size, row);
    if (produced < out_size) return fail("Not enough image data");
    const std::size_t end = zlib_header_size + used;
    if (in.size - end < adler_size) return fail("Not enough image data");
    if (libdeflate_adler32(1, out, out_size) != be32(in.data.get() + end)) return fail("IDAT: incorrect data check");
    if (in.size - end > adler_size) return fail("IDAT: too much image data");
    return done();
}

// The bits of a row's last byte past its last pixel are 0, whatever the
// file holds there (libpng leaves them as the caller's buffer had them).
void clear_padding(std::uint8_t* row, std::uint32_t count, int bits_per_pixel) {
    const std::uint64_t bits = std::uint64_t{count} * static_cast<unsigned>(bits_per_pixel);
    const auto used = static_cast<unsigned>(bits % 8);
    if (used != 0) row[bits / 8] = static_cast<std::uint8_t>(row[bits / 8] & (0xff00u >> used));
}

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes the filter of one row in place; `previous` is the row above,
// already unfiltered, or null for the first row. `bpp` is the bytes a
// pixel takes, at least 1.
template <std::size_t bpp>
void unfilter_fixed(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t size) {
    switch (filter) {
        case 1:
            for (std::size_t i = bpp; i < size; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
            break;
        case 2:
            if (previous) {
                for (std::size_t i = 0; i < size; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
            }
            break;
        case 3:
            if (previous) {
                for (std::size_t i = 0; i < bpp && i < size; ++i)
                    row[i] = static_cast<std::uint8_t>(row[i] + (previous[i] >> 1));
                for (std::size_t i = bpp; i < size; ++i) {
                    row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + previous[i]) >> 1));
                }
            } else {
                for (std::size_t i = bpp; i < size; ++i)
                    row[i] = static_cast<std::uint8_t>(row[i] + (row[i - bpp] >> 1));
            }
            break;
        case 4:
            if (previous) {
                for (std::size_t i = 0; i < bpp && i < size; ++i)
                    row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
                for (std::size_t i = bpp; i < size; ++i) {
                    row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - bpp], previous[i], previous[i - bpp]));
                }
            } else {  // the row above is zeros: Paeth is the left neighbour
                for (std::size_t i = bpp; i < size; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
            }
            break;
        default:
            break;
    }
}

#if BANKJOIN_SSE2
// Sub, Average and Paeth of 3- and 4-byte pixels, a pixel at a time in an
// SSE2 register (each pixel needs the one to its left done first): the same
// bytes as unfilter_fixed, which the differential tests hold both to.
template <std::size_t bpp>
__m128i load_pixel(const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, bpp);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <std::size_t bpp>
void store_pixel(std::uint8_t* p, __m128i v) {
    const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &word, bpp);
}

__m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Whether the filter was done here; false leaves it to unfilter_fixed.
template <std::size_t bpp>
bool unfilter_sse2(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t size) {
    if (size % bpp != 0 || (filter != 1 && !previous) || filter < 1 || filter == 2 || filter > 4) return false;
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;  // the pixel to the left, done
    switch (filter) {
        case 1:
            for (std::size_t i = 0; i < size; i += bpp) {
                a = _mm_add_epi8(a, load_pixel<bpp>(row + i));
                store_pixel<bpp>(row + i, a);
            }
            return true;
        case 3: {
            const __m128i one = _mm_set1_epi8(1);
            for (std::size_t i = 0; i < size; i += bpp) {
                const __m128i b = load_pixel<bpp>(previous + i);
                // (a + b) >> 1: the rounded-up average less the bit it rounded.
                const __m128i average = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
                a = _mm_add_epi8(load_pixel<bpp>(row + i), average);
                store_pixel<bpp>(row + i, a);
            }
            return true;
        }
        default: {             // Paeth, in 16-bit lanes
            __m128i c = zero;  // the pixel above and to the left
            __m128i a16 = zero;
            for (std::size_t i = 0; i < size; i += bpp) {
                const __m128i b = _mm_unpacklo_epi8(load_pixel<bpp>(previous + i), zero);
                const __m128i pa = abs16(_mm_sub_epi16(b, c));    // |p - a|
                const __m128i pb = abs16(_mm_sub_epi16(a16, c));  // |p - b|
                const __m128i pc = abs16(_mm_add_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(a16, c)));
                const __m128i take_a = _mm_and_si128(_mm_cmpgt_epi16(_mm_add_epi16(pb, _mm_set1_epi16(1)), pa),
                                                     _mm_cmpgt_epi16(_mm_add_epi16(pc, _mm_set1_epi16(1)), pa));
                const __m128i take_b =
                    _mm_andnot_si128(take_a, _mm_cmpgt_epi16(_mm_add_epi16(pc, _mm_set1_epi16(1)), pb));
                const __m128i take_c = _mm_andnot_si128(_mm_or_si128(take_a, take_b), _mm_set1_epi16(-1));
                const __m128i predictor = _mm_or_si128(
                    _mm_or_si128(_mm_and_si128(take_a, a16), _mm_and_si128(take_b, b)), _mm_and_si128(take_c, c));
                const __m128i x = _mm_unpacklo_epi8(load_pixel<bpp>(row + i), zero);
                a16 = _mm_and_si128(_mm_add_epi16(x, predictor), _mm_set1_epi16(0xff));
                store_pixel<bpp>(row + i, _mm_packus_epi16(a16, zero));
                c = b;
            }
            return true;
        }
    }
}
#endif

void unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t size, std::size_t bpp) {
    switch (bpp) {
        case 1:
            unfilter_fixed<1>(filter, row, previous, size);
            break;
        case 2:
            unfilter_fixed<2>(filter, row, previous, size);
            break;
        case 3:
#if BANKJOIN_SSE2
            if (unfilter_sse2<3>(filter, row, previous, size)) break;
#endif
            unfilter_fixed<3>(filter, row, previous, size);
            break;
        case 4:
#if BANKJOIN_SSE2
            if (unfilter_sse2<4>(filter, row, previous, size)) break;
#endif
            unfilter_fixed<4>(filter, row, previous, size);
            break;
        case 6:  // 16-bit RGB
            unfilter_fixed<6>(filter, row, previous, size);
            break;
        default:  // 16-bit RGBA
            unfilter_fixed<8>(filter, row, previous, size);
            break;
    }
}

// ---- Image data too large to hold: inflated a band of rows at a time as
// the rows are asked for, the IDAT chunks read as the stream needs them.

constexpr std::size_t stream_input_size = 64 * 1024;
constexpr std::size_t stream_band_size = 1 << 20;  // inflated bytes a call, about
const std::uint8_t idat_type[4] = {'I', 'D', 'A', 'T'};

failure zlib_failure(int ret, const char* message) {
    if (ret == Z_DATA_ERROR) return fail("IDAT: " + std::string(message ? message : "damaged data"));
    if (ret == Z_NEED_DICT) return fail("IDAT: missing LZ dictionary");
    if (ret == Z_MEM_ERROR) return fail_errno(ENOMEM);
    return fail("Not enough image data");
}

std::uint64_t stream_limit(const png_reader& r) { return compressed_limit(r.inflated_size); }

// The bytes of a row of pass `p` with its filter byte.
std::size_t stride_of(const png_reader& r, const pass_shape& p) {
    return png_stored_row_bytes(r.description, p.columns) + 1;
}

// The rows of pass `p` inflated a call.
std::uint32_t band_rows_of(const png_reader& r, const pass_shape& p) {
    const std::size_t rows = r.raw_stream ? std::max<std::size_t>(1, stream_band_size / stride_of(r, p)) : 1;
    return static_cast<std::uint32_t>(std::min<std::size_t>(rows, p.rows));
}

// More compressed bytes for zlib, when it has taken all it had: as much of
// the IDAT chunks as the input holds, the CRC of each checked as it ends.
// Past the last IDAT chunk, z.avail_in stays 0.
status feed_stream(png_reader& r) {
    std::size_t got = 0;
    while (got < stream_input_size) {
        while (r.idat_left == 0 && !r.idat_done) {
            std::uint8_t stored[crc_size];
            if (!take_bytes(r, stored, crc_size)) return end_of_source(r);
            if (be32(stored) != r.idat_crc) return chunk_failure(idat_type, "CRC error");
            std::uint8_t header[chunk_header_size];
            if (status next = next_header(r, header); !next.ok()) return next;
            if (std::memcmp(header + 4, idat_type, 4) != 0) {
                std::memcpy(r.pending, header, chunk_header_size);
                r.idat_done = true;
                break;
            }
            r.idat_left = be32(header);
            r.idat_crc = libdeflate_crc32(0, idat_type, 4);
            if (r.compressed_read + r.idat_left > stream_limit(r)) return fail("IDAT: too much image data");
        }
        if (r.idat_left == 0) break;
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(r.idat_left, stream_input_size - got));
        std::uint8_t* into = r.stream_in.get() + got;
        if (!take_bytes(r, into, n)) return end_of_source(r);
        r.idat_crc = libdeflate_crc32(r.idat_crc, into, n);
        r.idat_left -= n;
        r.compressed_read += n;
        got += n;
    }
    r.z.next_in = r.stream_in.get();
    r.z.avail_in = static_cast<uInt>(got);
    return done();
}

// `n` bytes of the stream that zlib does not read (the zlib header, the
// Adler-32 after the deflate data); false when the image data end first.
result<bool> stream_bytes_raw(png_reader& r, std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (r.z.avail_in == 0) {
            if (status fed = feed_stream(r); !fed.ok()) return fed.error;
            if (r.z.avail_in == 0) return false;
        }
        out[i] = *r.z.next_in++;
        --r.z.avail_in;
    }
    return true;
}

status start_stream(png_reader& r) {
    r.stream_in.reset(new (std::nothrow) std::uint8_t[stream_input_size]);
    if (!r.stream_in) return fail_errno(ENOMEM);
    r.idat_left = be32(r.last_header);
    r.idat_crc = libdeflate_crc32(0, idat_type, 4);
    if (r.idat_left > stream_limit(r)) return fail("IDAT: too much image data");
    // The zlib header, judged in the words of the whole path.
    std::uint8_t header[zlib_header_size];
    result<bool> got = stream_bytes_raw(r, header, zlib_header_size);
    if (!got) return got.error;
    if (!*got) return fail("Not enough image data");
    const unsigned cmf = header[0], flg = header[1];
    if ((cmf * 256 + flg) % 31 != 0) return fail("IDAT: incorrect header check");
    if ((cmf & 15) != Z_DEFLATED) return fail("IDAT: unknown compression method");
    if ((cmf >> 4) > 7) return fail("IDAT: invalid window size");
    // A stream of the largest window (32 KiB, past which no distance
    // reaches) is inflated raw, a band of rows a call, its Adler-32 checked
    // here. One that asks for a dictionary or a smaller window goes to zlib
    // whole, header and checksum too, a row a call as libpng gives it, so
    // that it is held to its window as libpng holds it.
    r.raw_stream = (flg & 0x20) == 0 && (cmf >> 4) == 7;
    if (inflateInit2(&r.z, r.raw_stream ? -15 : 0) != Z_OK) return fail_errno(ENOMEM);
    r.z_open = true;
    if (!r.raw_stream) {
        // zlib reads the header itself: it is given the two bytes first.
        Bytef* rest = r.z.next_in;
        const uInt rest_size = r.z.avail_in;
        std::uint8_t none[1];
        r.z.next_in = header;
        r.z.avail_in = zlib_header_size;
        r.z.next_out = none;
        r.z.avail_out = 0;
        const int ret = inflate(&r.z, Z_NO_FLUSH);
        if (ret != Z_OK && ret != Z_BUF_ERROR) return zlib_failure(ret, r.z.msg);
        r.z.next_in = rest;
        r.z.avail_in = rest_size;
    }
    r.adler = 1;
    // The row above the band, then the band, for the pass that takes most.
    std::size_t most = 0;
    for (const pass_shape& p : r.passes) most = std::max(most, (std::size_t{band_rows_of(r, p)} + 1) * stride_of(r, p));
    r.stream_rows.reset(new (std::nothrow) std::uint8_t[most]);
    if (!r.stream_rows) return fail_errno(ENOMEM);
    return done();
}

// Fills `out` (rows of a filter byte and the row) from the stream.
status inflate_band(png_reader& r, std::uint8_t* out, std::size_t size) {
    r.z.next_out = out;
    r.z.avail_out = static_cast<uInt>(size);
    while (r.z.avail_out > 0) {
        if (r.z.avail_in == 0) {
            if (status fed = feed_stream(r); !fed.ok()) return fed;
            if (r.z.avail_in == 0) return fail("Not enough image data");
        }
        const int ret = inflate(&r.z, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) {
            if (r.z.avail_out > 0) return fail("Not enough image data");
            break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) return zlib_failure(ret, r.z.msg);
    }
    if (r.raw_stream) r.adler = libdeflate_adler32(r.adler, out, size);
    return done();
}

// After the last row: the stream ends there, its checksum right, and no
// byte of image data follows it, in its chunk or in a later IDAT.
status end_stream(png_reader& r) {
    std::uint8_t spill[1];
    while (true) {
        r.z.next_out = spill;
        r.z.avail_out = sizeof spill;
        const int ret = inflate(&r.z, Z_NO_FLUSH);
        if (r.z.avail_out == 0) return fail("IDAT: too much image data");
        if (ret == Z_STREAM_END) break;
        if (ret != Z_OK && ret != Z_BUF_ERROR) return zlib_failure(ret, r.z.msg);
        if (r.z.avail_in == 0) {
            if (status fed = feed_stream(r); !fed.ok()) return fed;
            if (r.z.avail_in == 0) return fail("Not enough image data");
        }
    }
    if (r.raw_stream) {
        std::uint8_t stored[adler_size];
        result<bool> got = stream_bytes_raw(r, stored, adler_size);
        if (!got) return got.error;
        if (!*got) return fail("Not enough image data");
        if (be32(stored) != r.adler) return fail("IDAT: incorrect data check");
    }
    if (r.z.avail_in > 0) return fail("IDAT: too much image data");
    while (!r.idat_done) {
        if (status fed = feed_stream(r); !fed.ok()) return fed;
        if (r.z.avail_in > 0) return fail("IDAT: too much image data");
    }
    inflateEnd(&r.z);
    r.z_open = false;
    r.stream_in.reset();
    return done();
}

status inflate_whole(png_reader& r) {
    const std::size_t stride = r.row_size + 1;
    const std::uint64_t inflated = r.inflated_size;
    result<stream_bytes> data = gather_image_data(r, inflated);
    if (!data) return data.error;
    if (r.room.size() >= inflated) {
        r.held = r.room.data();
    } else {
        r.filtered = allocate_big_block(static_cast<std::size_t>(inflated));
        if (!r.filtered) return fail_errno(ENOMEM);
        r.held = r.filtered.get();
    }
    return inflate_image(*data, r.held, static_cast<std::size_t>(inflated), stride);
}

// Whether the rows are inflated as they are read, not held whole: decided
// before the first row, by the image and what is left of the source.
bool rows_streamed(const png_reader& r) {
    const std::uint64_t left = source_left(r);
    const std::uint64_t held = r.inflated_size + (left != unknown_size ? left : 0);
    return !r.holdable || held > max_held_image_rows || (left != unknown_size && left > r.held_limit);
}

void let_go_of_held(png_reader& r) {
    r.filtered.reset();
    r.held = nullptr;
}

result<png_row_place> next_row(png_reader& r, std::uint8_t* out, bool as_stored) {
    const auto stop = [&r] {
        let_go_of_held(r);
        r.stream_rows.reset();
        r.rows_given = r.row_total;
    };
    if (!r.inflated) {
        r.inflated = true;  // once, whatever comes of it
        r.streaming = rows_streamed(r);
        if (status started = r.streaming ? start_stream(r) : inflate_whole(r); !started.ok()) {
            stop();
            return started.error;
        }
    }
    if ((!r.held && !r.stream_rows) || r.rows_given >= r.row_total) return fail("no rows left to read");
    while (r.row_in_pass == r.passes[r.pass].rows) {
        ++r.pass;
        r.row_in_pass = 0;
        r.band_first = r.band_end = 0;
    }
    const pass_shape& p = r.passes[r.pass];
    const std::uint32_t y = r.row_in_pass;  // in the pass
    const std::size_t stride = stride_of(r, p);
    std::uint8_t* line;
    const std::uint8_t* previous = nullptr;
    if (r.streaming) {
        std::uint8_t* band = r.stream_rows.get() + stride;
        if (y == r.band_end) {
            // The last row of the band before, unfiltered, is the row above.
            if (y > 0)
                std::memcpy(r.stream_rows.get(), band + std::size_t{r.band_end - r.band_first - 1} * stride, stride);
            r.band_first = y;
            r.band_end = y + std::min(band_rows_of(r, p), p.rows - y);
            if (status rows = inflate_band(r, band, std::size_t{r.band_end - y} * stride); !rows.ok()) {
                stop();
                return rows.error;
            }
        }
        line = band + std::size_t{y - r.band_first} * stride;
    } else {
        line = r.held + std::size_t{y} * stride;
    }
    if (y > 0) previous = line + 1 - stride;
    const std::uint8_t filter = line[0];
    if (filter > 4) {
        stop();
        return fail("bad adaptive filter value");
    }
    std::uint8_t* row = line + 1;
    const int bits_per_pixel = r.bit_depth * png_get_channels(r.png, r.info);
    const std::size_t bpp = std::max<std::size_t>(1, static_cast<std::size_t>(bits_per_pixel / 8));
    unfilter(filter, row, previous, stride - 1, bpp);
    if (r.raw_row && !as_stored) {
        convert_row(r, row, r.raw_row.get() + r.row_size, out, p.columns);
    } else {
        std::memcpy(out, row, stride - 1);
        clear_padding(out, p.columns, bits_per_pixel);
    }
    ++r.row_in_pass;
    ++r.rows_given;
    if (r.streaming) {
        if (r.rows_given == r.row_total) {
            r.stream_rows.reset();
            if (status ended = end_stream(r); !ended.ok()) return ended.error;
        }
    } else if (r.rows_given == r.row_total) {
        let_go_of_held(r);  // the rows are all given
    } else if (r.filtered) {
        // The rows above this one are done with: their memory goes back as
        // the image is read, so that a large image and the bank made of it
        // are not both held whole. (Rows in the caller's room are the
        // caller's to fill.)
        constexpr std::size_t step = std::size_t{2} << 20;  // a huge page
        const std::size_t done_with = std::size_t{y} * stride / step * step;
        if (done_with > r.released) {
            madvise(r.filtered.get() + r.released, done_with - r.released, MADV_DONTNEED);
            r.released = done_with;
        }
    }
    return png_row_place{p.y0 + y * p.dy, p.x0, p.dx, p.columns};
}

// The chunks after the image data, to IEND: every CRC checked, nothing
// more of the image.
status finish_whole(png_reader& r) {
    if (!r.inflated || r.rows_given < r.row_total || (r.streaming && !r.idat_done)) return fail("rows left to read");
    std::uint8_t header[chunk_header_size];
    std::memcpy(header, r.pending, chunk_header_size);
    while (true) {
        const std::uint8_t* type = header + 4;
        const std::uint32_t length = be32(header);
        if (std::memcmp(type, "IEND", 4) == 0) {
            if (length != 0) return fail("IEND: invalid");
            return chunk_data(r, type, nullptr, 0);
        }
        if (std::memcmp(type, "IDAT", 4) == 0 && length > 0) return fail("IDAT: too much image data");
        // Chunks after the image data cannot change it: libpng passes over
        // them, a PLTE or an unknown critical chunk too, and so does this
        // reader (CRCs checked). A second IHDR is damage.
        if (std::memcmp(type, "IHDR", 4) == 0) return chunk_failure(type, "out of place");
        if (length > chunk_limit) return chunk_failure(type, "chunk data is too large");
        if (status skipped = chunk_data(r, type, nullptr, length); !skipped.ok()) return skipped;
        if (status next = next_header(r, header); !next.ok()) return next;
    }
}

}  // namespace

result<png_row_place> read_png_row(png_reader& r, std::uint8_t* out) { return next_row(r, out, false); }

result<png_row_place> read_png_row_as_stored(png_reader& r, std::uint8_t* out) { return next_row(r, out, true); }

std::size_t png_stored_row_bytes(const png_description& d, std::uint32_t count) {
    const std::size_t channels = d.kind == png_kind::grey || d.kind == png_kind::indexed ? 1
                                 : d.kind == png_kind::grey_alpha                        ? 2
                                 : d.kind == png_kind::rgb                               ? 3
                                                                                         : 4;
    return (std::size_t{count} * channels * static_cast<std::size_t>(d.bit_depth) + 7) / 8;
}

status finish_png(png_reader& r) { return finish_whole(r); }

std::uint64_t png_held_rows_size(const png_reader& r) {
    if (r.inflated || rows_streamed(r)) return 0;
    return r.inflated_size;
}

void png_hold_rows_in(png_reader& r, std::span<std::uint8_t> room) {
    if (!r.inflated) r.room = room;
}

}  // namespace bankjoin
