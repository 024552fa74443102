/*
 * Turns a picture of palette indices into a complete PNG held in memory. The picture and its
 * indices are checked first, then the palette is split into the separate colour and alpha tables
 * that libpng takes. The encoder hands its output piece by piece to a growing block, which becomes
 * the result. Failures inside libpng jump back to the encoder, which frees libpng's structures and
 * leaves the reason in the sink for its caller to report.
 */
#include <bankjoin/files/png_indexed.h>

#include <bankjoin/files/system_error.h>

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace bankjoin {

namespace {

// The encoded bytes, in a block that grows without throwing.
struct memory_sink {
    std::unique_ptr<std::uint8_t[]> data;
    // Stays at or below capacity, so that capacity - size cannot wrap around.
    std::size_t size = 0;
    std::size_t capacity = 0;
    bool out_of_memory = false;
    char message[128] = {};
};

// Doubles the block until the new bytes fit: with 1000 of 1024 bytes used, adding 100 moves to a
// block of 2048. On false the sink keeps its old block and size.
bool append(memory_sink& sink, const std::uint8_t* bytes, std::size_t length) {
    if (length > sink.capacity - sink.size) {
        std::size_t wanted = sink.capacity > 0 ? sink.capacity : 1024;
        while (wanted - sink.size < length) {
            // Another doubling would overflow, and a wanted size wrapped to 0 would never grow.
            if (wanted > std::numeric_limits<std::size_t>::max() / 2) return false;
            wanted *= 2;
        }
        std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[wanted]);
        if (!bigger) return false;
        if (sink.size > 0) std::memcpy(bigger.get(), sink.data.get(), sink.size);
        sink.data = std::move(bigger);
        sink.capacity = wanted;
    }
    std::memcpy(sink.data.get() + sink.size, bytes, length);
    sink.size += length;
    return true;
}

// append() has returned, and its block with it, before png_error jumps.
extern "C" void memory_write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<memory_sink*>(png_get_io_ptr(png));
    if (!append(*sink, data, length)) {
        sink->out_of_memory = true;
        png_error(png, "Cannot allocate memory");
    }
}

extern "C" void memory_flush(png_structp) {}

extern "C" void on_encode_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<memory_sink*>(png_get_error_ptr(png));
    // The last byte is never written and stays zero from the initialiser, so a cut message is
    // still terminated.
    std::strncpy(sink->message, message, sizeof sink->message - 1);
    png_longjmp(png, 1);
}

extern "C" void on_encode_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp back into this function, so nothing from
// the setjmp on may need a destructor: the sink, the palette and the indices
// are the caller's.
bool encode(memory_sink& sink, std::uint32_t width, std::uint32_t height, const png_color* colours,
            const png_byte* alpha, int alpha_count, const std::uint8_t* indices) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_encode_error, on_encode_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // A failed info allocation and every later libpng error share this cleanup; destroying accepts
    // a null info.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, memory_write, memory_flush);
    png_set_IHDR(png, info, width, height, indexed_png_bit_depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, static_cast<int>(indexed_png_colours));
    if (alpha_count > 0) png_set_tRNS(png, info, alpha, alpha_count, nullptr);
    png_write_info(png, info);
    // One index per byte in, packed two to a byte by libpng.
    png_set_packing(png);
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, indices + std::size_t{y} * width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

run_result<png_bytes> encode_indexed_png(std::uint32_t width, std::uint32_t height, const indexed_palette& palette,
                                     std::span<const std::uint8_t> indices) {
    if (width == 0 || height == 0) {
        return fail("cannot encode a " + std::to_string(width) + " x " + std::to_string(height) + " picture");
    }
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and match an empty span.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (indices.size() != pixels) {
        return fail(std::to_string(indices.size()) + " indices for a picture of " + std::to_string(pixels) +
                    " pixels");
    }
    // The position is recovered from the flat index: at width 10, i = 23 is reported as pixel 3,2.
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] >= indexed_png_colours) {
            return fail("pixel " + std::to_string(i % width) + "," + std::to_string(i / width) + ": index " +
                        std::to_string(indices[i]) + "; the palette has " + std::to_string(indexed_png_colours) +
                        " colours");
        }
    }
    png_color colours[indexed_png_colours];
    png_byte alpha[indexed_png_colours];
    int alpha_count = 0;
    for (std::size_t i = 0; i < indexed_png_colours; ++i) {
        colours[i] = {palette[i][0], palette[i][1], palette[i][2]};
        alpha[i] = palette[i][3];
        // Ends one past the last entry that isn't opaque, as PNG takes palette entries beyond tRNS
        // as opaque. If only entry 2 is transparent, three alphas are written; if all are opaque,
        // the chunk is left out.
        if (alpha[i] != 255) alpha_count = static_cast<int>(i) + 1;
    }
    memory_sink sink;
    if (!encode(sink, width, height, colours, alpha, alpha_count, indices.data())) {
        // Tested first, since a failed append also leaves a message through png_error.
        if (sink.out_of_memory) return fail_errno(ENOMEM);
        return fail(std::string("cannot encode the PNG: ") + (sink.message[0] ? sink.message : "libpng failed"));
    }
    // The block may be larger than the PNG; only the first size bytes are filled.
    return png_bytes{std::move(sink.data), sink.size};
}

}  // namespace bankjoin
