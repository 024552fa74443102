// SPDX-License-Identifier: MIT
#include <bankjoin/files/png_file.h>

#include <bankjoin/files/output_file.h>
#include <bankjoin/files/system_error.h>
#include <bankjoin/files/whole_file.h>

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace bankjoin {

namespace {

struct png_sink {
    int fd;
    int error;          // errno of the failed write, or 0
    bool out_of_memory; // an allocation of the encoder's failed
    char message[128];
};

extern "C" void sink_write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<png_sink*>(png_get_io_ptr(png));
    bool failed = false;
    {
        // png_error jumps out of this function without running
        // destructors: the status, which may hold its reason on the heap,
        // must be gone before it is called.
        const run_status written = write_all(sink->fd, data, length);
        failed = !written.ok();
        if (failed) sink->error = written.error.code;
    }
    if (failed) png_error(png, "write failed");
}

extern "C" void sink_flush(png_structp) {}

extern "C" void on_png_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<png_sink*>(png_get_error_ptr(png));
    std::strncpy(sink->message, message, sizeof sink->message - 1);
    png_longjmp(png, 1);
}

extern "C" void on_png_warning(png_structp, png_const_charp) {}

extern "C" png_voidp png_allocate(png_structp png, png_alloc_size_t size) {
    void* block = std::malloc(size);
    if (!block) static_cast<png_sink*>(png_get_mem_ptr(png))->out_of_memory = true;
    return block;
}

extern "C" void png_release(png_structp, png_voidp block) { std::free(block); }

// libpng reports errors by longjmp, so nothing between the setjmp and the
// end of this function may need a destructor: the rows are the caller's.
bool encode(png_sink& sink, const png_rows& picture, std::uint32_t scale, std::uint8_t* row,
            std::uint8_t* scaled) {
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning,
                                                &sink, png_allocate, png_release);
    if (!png) {
        sink.out_of_memory = true;
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        if (!info) sink.out_of_memory = true;
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, sink_write, sink_flush);
    png_set_IHDR(png, info, picture.width * scale, picture.height * scale, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // One filter for every row rather than libpng's choice of five per row,
    // which takes half its time: Up, as a sheet's rows mostly repeat the one
    // above (every row of an enlargement does). zlib's level 4 then gives
    // files no larger than libpng's defaults, in a third of the time on art
    // that changes every pixel (level 6 spends seconds matching such rows).
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 4);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        picture.draw_row(picture.context, y, row);
        const std::uint8_t* out = row;
        if (scale > 1) {
            for (std::size_t x = 0; x < picture.width; ++x) {
                for (std::size_t i = 0; i < scale; ++i) std::memcpy(scaled + (x * scale + i) * 4, row + x * 4, 4);
            }
            out = scaled;
        }
        for (std::uint32_t i = 0; i < scale; ++i) png_write_row(png, out);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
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

run_status check_png_size(std::uint64_t width, std::uint64_t height) {
    if (width <= max_png_side && height <= max_png_side) return done();
    return fail("would be " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels, more than the " + std::to_string(max_png_side) + " a PNG file may have on a side");
}

run_status save_png(const resolved_path& target, const png_rows& picture, std::uint32_t scale,
                    pending_outputs& pending) {
    if (run_status size = check_png_size(std::uint64_t{picture.width} * scale, std::uint64_t{picture.height} * scale);
        !size.ok()) {
        return fail("the picture " + size.reason());
    }
    const auto row = allocate(std::size_t{picture.width} * 4);
    const auto scaled = allocate(scale > 1 ? std::size_t{picture.width} * scale * 4 : 0);
    if (!row || !scaled) return fail_errno(ENOMEM);
    run_result<output_file> opened = open_output(target);
    if (!opened) return opened.error;
    output_file& out = *opened;
    png_sink sink{out.fd, 0, false, {}};
    if (!encode(sink, picture, scale, row.get(), scaled.get())) {
        abandon_output(out);
        if (sink.error != 0) return fail_errno("cannot write", sink.error);
        if (sink.out_of_memory) return fail_errno(ENOMEM);
        return fail(std::string("cannot write: ") + (sink.message[0] ? sink.message : "the PNG encoder failed"));
    }
    pending.files.push_back(out);
    pending.names.push_back(std::nullopt);
    return done();
}

run_status save_png(const resolved_path& target, const png_rows& picture, std::uint32_t scale) {
    pending_outputs pending;
    if (run_status saved = save_png(target, picture, scale, pending); !saved.ok()) return saved;
    return put_in_place(pending, "the picture");
}

run_status save_png(const char* name, const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                std::uint32_t height, std::uint32_t scale) {
    const run_result<resolved_path> target = prepare_output(name);
    if (!target) return target.error;
    const whole_picture picture{rgba.data(), width};
    return save_png(*target, png_rows{width, height, copy_row, &picture}, scale);
}

}  // namespace bankjoin
