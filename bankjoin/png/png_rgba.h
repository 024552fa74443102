// SPDX-License-Identifier: MIT
// Encoding an RGBA picture as a PNG file into a sink the caller supplies:
// rows in, the bytes of the file out, in order. Where the bytes go (a file
// written the careful way, memory) is the sink's business; nothing here
// opens a file or prints.
//
// The picture is asked for one row at a time, top to bottom, and each row
// goes straight to the encoder: memory holds a row and its enlargement,
// whatever the size of the picture. The file reaches the sink in pieces of
// up to 64 KiB. An allocation that fails is the failure "Cannot allocate
// memory".
#pragma once

#include <bankjoin/bank/result.h>

#include <cstdint>
#include <memory>
#include <span>

namespace bankjoin {

// The most pixels a PNG file may have on a side (libpng's own limit).
inline constexpr std::uint32_t max_png_side = 1000000;

// Whether a picture of width x height pixels can be a PNG file; when it
// cannot, the reason is "would be W x H pixels, more than the 1000000 a PNG
// file may have on a side", for the caller to say what would be ("the sheet
// ..."). Cheap: check it before any work is done.
status check_png_size(std::uint64_t width, std::uint64_t height);

// The zlib window libpng asks for a stream of `data_size` bytes: 32 KiB
// (15 bits), halved while the data would still fit in half (for up to 16
// KiB of them), never 256 bytes (zlib takes 512 for it). Both writers use
// it, so that their streams begin as libpng's do.
int zlib_window_bits(std::uint64_t data_size);

// A picture handed over row by row: draw_row fills `rgba` (width * 4 bytes,
// red, green, blue, alpha) with row y, for y = 0 to height - 1 in order.
// It cannot fail.
struct png_rows {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    void (*draw_row)(const void* context, std::uint32_t y, std::uint8_t* rgba) = nullptr;
    const void* context = nullptr;
};

// Where the bytes of an encoded file go: `put` takes the next piece of the
// file (never empty) and says whether it went. Its failure is the
// encoding's: once `put` fails it is not called again, and the encoder
// returns that failure as it is.
struct png_sink {
    status (*put)(void* context, std::span<const std::uint8_t> bytes) = nullptr;
    void* context = nullptr;
};

// The encoder of one picture: the memory its rows take, had before any byte
// of the file is made. Opaque.
struct rgba_png_encoder;
struct rgba_png_encoder_closer {
    void operator()(rgba_png_encoder* encoder) const;
};
using rgba_png_encoder_handle = std::unique_ptr<rgba_png_encoder, rgba_png_encoder_closer>;

// The encoder of `picture`, each pixel to be drawn as a scale x scale
// square (scale 1 or more). Fails with "the picture would be W x H pixels,
// ..." (check_png_size) for a picture too large, and for memory that runs
// out, before the sink is given anything: a caller can make sure of both
// before it opens the file the sink writes.
result<rgba_png_encoder_handle> start_rgba_png(const png_rows& picture, std::uint32_t scale);

// Encodes the whole file into `sink`: the signature, IHDR (8 bits a sample,
// RGBA, not interlaced), the image data, IEND. The same picture gives the
// same bytes, also when it is encoded again.
status encode_rgba_png(rgba_png_encoder& encoder, const png_sink& sink);

}  // namespace bankjoin
