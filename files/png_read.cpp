#include <bankjoin/files/png_read.h>

#include <bankjoin/files/system_error.h>

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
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

    char message[256] = {};  // libpng's words for the error
    char warning[256] = {};  // and for the last warning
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
    std::unique_ptr<std::uint8_t[]> raw_row;  // libpng's samples, when they need converting
};

void png_reader_closer::operator()(png_reader* reader) const {
    if (reader->png) png_destroy_read_struct(&reader->png, &reader->info, nullptr);
    if (reader->fd >= 0) close(reader->fd);
    delete reader;
}

namespace {

// Copies `length` bytes of the source to `data`; false at the end of the
// source or on a failed read (read_errno).
bool take(png_reader& r, std::uint8_t* data, std::size_t length) {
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

run_failure failure_of(const png_reader& r) {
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
    png_read_info(r.png, r.info);
    if (r.transparency_damaged) return false;
    png_get_IHDR(r.png, r.info, &r.width, &r.height, &r.bit_depth, &r.colour_type, &r.interlace, nullptr,
                 nullptr);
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

bool read_raw_row(png_reader& r, std::uint8_t* row) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_row(r.png, row, nullptr);
    return true;
}

bool read_end(png_reader& r) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_end(r.png, nullptr);
    return true;
}

png_kind kind_of(int colour_type) {
    switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: return png_kind::grey;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return png_kind::grey_alpha;
    case PNG_COLOR_TYPE_PALETTE: return png_kind::indexed;
    case PNG_COLOR_TYPE_RGB_ALPHA: return png_kind::rgba;
    default: return png_kind::rgb;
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

run_result<png_reader_handle> open_reader(png_reader_handle r) {
    std::uint8_t signature[signature_size];
    if (!take(*r, signature, signature_size)) {
        if (r->read_errno != 0) return fail_errno(r->read_errno);
        return fail("not a PNG file");
    }
    if (run_status png = check_png_signature(signature); !png.ok()) return *png.error;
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
    const std::uint32_t channels = kind == png_kind::grey ? 1 : kind == png_kind::grey_alpha ? 2 : kind == png_kind::rgb ? 3 : 4;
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
            const bool key = keyed && red == r.trns_key->red && green == r.trns_key->green &&
                             blue == r.trns_key->blue;
            px[3] = key ? 0 : 255;
        }
    }
}

}  // namespace

run_status check_png_signature(std::span<const std::uint8_t> start) {
    if (start.size() < png_signature_size || png_sig_cmp(start.data(), 0, png_signature_size) != 0) {
        return fail("not a PNG file");
    }
    return done();
}

const char* png_kind_name(png_kind kind) {
    switch (kind) {
    case png_kind::grey: return "grey";
    case png_kind::grey_alpha: return "grey with alpha";
    case png_kind::rgb: return "RGB";
    case png_kind::rgba: return "RGBA";
    case png_kind::indexed: return "indexed";
    }
    return "?";
}

run_result<png_reader_handle> open_png_file(const char* name) {
    png_reader_handle r(new (std::nothrow) png_reader);
    if (!r) return fail_errno(ENOMEM);
    r->buffer.reset(new (std::nothrow) std::uint8_t[file_buffer_size]);
    if (!r->buffer) return fail_errno(ENOMEM);
    r->fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (r->fd < 0) return fail_errno(errno);
    return open_reader(std::move(r));
}

run_result<png_reader_handle> open_png_memory(std::span<const std::uint8_t> bytes) {
    png_reader_handle r(new (std::nothrow) png_reader);
    if (!r) return fail_errno(ENOMEM);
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

run_result<png_row_place> next_row(png_reader& r, std::uint8_t* out, bool as_stored) {
    while (r.pass < r.passes.size() && r.row_in_pass == r.passes[r.pass].rows) {
        ++r.pass;
        r.row_in_pass = 0;
    }
    if (r.pass == r.passes.size()) return fail("no rows left to read");
    const pass_shape& p = r.passes[r.pass];
    const bool convert = r.raw_row && !as_stored;
    if (!read_raw_row(r, convert ? r.raw_row.get() : out)) return failure_of(r);
    if (convert) convert_row(r, r.raw_row.get(), r.raw_row.get() + r.row_size, out, p.columns);
    const png_row_place place{p.y0 + r.row_in_pass * p.dy, p.x0, p.dx, p.columns};
    ++r.row_in_pass;
    return place;
}

}  // namespace

run_result<png_row_place> read_png_row(png_reader& r, std::uint8_t* out) { return next_row(r, out, false); }

run_result<png_row_place> read_png_row_as_stored(png_reader& r, std::uint8_t* out) { return next_row(r, out, true); }

run_status finish_png(png_reader& r) {
    if (!read_end(r)) return failure_of(r);
    return done();
}

}  // namespace bankjoin
