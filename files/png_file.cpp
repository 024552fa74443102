#include "png_file.h"

#include "output_file.h"
#include "system_error.h"
#include "whole_file.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

namespace {

struct png_sink {
    int fd;
    int error;  // errno of the failed write, or 0
    char message[128];
};

extern "C" void sink_write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<png_sink*>(png_get_io_ptr(png));
    const status written = write_all(sink->fd, data, length);
    if (!written.ok()) {
        sink->error = written.error->code;
        png_error(png, "write failed");
    }
}

extern "C" void sink_flush(png_structp) {}

extern "C" void on_png_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<png_sink*>(png_get_error_ptr(png));
    std::strncpy(sink->message, message, sizeof sink->message - 1);
    png_longjmp(png, 1);
}

extern "C" void on_png_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp, so nothing between the setjmp and the
// end of this function may need a destructor: `row` is the caller's.
bool encode(png_sink& sink, const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
            std::uint32_t scale, std::uint8_t* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, sink_write, sink_flush);
    png_set_IHDR(png, info, width * scale, height * scale, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* source = rgba + std::size_t{y} * width * 4;
        for (std::size_t x = 0; x < width; ++x) {
            for (std::size_t i = 0; i < scale; ++i) std::memcpy(row + (x * scale + i) * 4, source + x * 4, 4);
        }
        for (std::uint32_t i = 0; i < scale; ++i) png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

status save_png(const char* name, const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                std::uint32_t height, std::uint32_t scale) {
    const result<resolved_path> target = prepare_output(name);
    if (!target) return target.error;
    result<output_file> opened = open_output(*target);
    if (!opened) return opened.error;
    output_file& out = *opened;
    std::vector<std::uint8_t> row(std::size_t{width} * scale * 4);
    png_sink sink{out.fd, 0, {}};
    if (!encode(sink, rgba.data(), width, height, scale, row.data())) {
        abandon_output(out);
        if (sink.error != 0) return fail_errno("cannot write", sink.error);
        return fail(std::string("cannot write: ") + (sink.message[0] ? sink.message : "the PNG encoder failed"));
    }
    if (status closed = close_output(out); !closed.ok()) {
        abandon_output(out);
        return closed;
    }
    if (status committed = commit_output(out); !committed.ok()) {
        abandon_output(out);
        return fail("cannot put the picture in place: " + committed.reason());
    }
    return done();
}
