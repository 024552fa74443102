// SPDX-License-Identifier: MIT
// Reading a PNG file of any colour type and bit depth, its chunks by
// libpng's rules, one row at a time, with the samples the artist stored and
// nothing else: no gamma, colour-space or background handling (gAMA, sRGB,
// iCCP and the other ancillary chunks but tRNS are skipped unread).
//
// Rows come in file order. For an interlaced image those are the rows of the
// seven passes, each narrower than the image; every row says where its pixels
// stand. Samples reach the caller as one byte per palette index for an
// indexed image (or, not interlaced, as the file stores them), and as red,
// green, blue, alpha (4 bytes, 8 bits each) for every other kind: grey is
// spread to the three colours, 1-, 2- and 4-bit grey is scaled to 8 bits,
// 16-bit samples are rounded to 8 bits as
// (v * 255 + 32767) / 65535, and a pixel that matches the tRNS colour key
// (compared at the file's own bit depth) gets alpha 0; the rest alpha 255.
//
// An image larger than max_read_png_side on a side, or than max_read_png_pixels in
// all, is refused as soon as its header is read, before anything is
// allocated for its pixels. A damaged file is refused with libpng's own
// words for what is wrong ("IDAT: CRC error", "Not enough image data").
// Every bad CRC counts as damage, also in a chunk that is skipped.
//
// libpng reads the chunks up to the image data; the rows are read here.
// An image that is not interlaced, of up to 4 bytes a pixel, is held: every
// IDAT is gathered, inflated in one piece (libdeflate, or zlib where the
// stream asks for a small window or is refused) into a block the header
// sizes, and each row is unfiltered in place when it is asked for. Image
// data larger than max_held_image_data, or whose rows inflate to more than
// max_held_image_rows (counting the image data held beside them), and those
// of interlaced and 16-bit RGB and RGBA images, are inflated as the rows are
// asked for, a band of rows at a time. Either way the rows are libpng's to
// the byte, however the stream is cut into IDAT chunks (of one byte, empty,
// the last bytes of the stream alone), and the damage libpng refuses is
// refused in the same words; so is damage libpng passes over (a wrong
// Adler-32, the stream's end missing, in a later IDAT). Image data past the
// last row (in the stream, after it, or in a later IDAT) is damage, found
// without inflating more than a byte of it.
//
// libpng reports errors by longjmp. It jumps only within this file's
// functions, never across a caller's frame. Nothing here prints.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/base/rgba_colour.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace bankjoin {

// The largest image this reader takes: its own limits, well within what a
// PNG file may hold (max_png_side in png_rgba.h, for the pictures written).
inline constexpr std::uint32_t max_read_png_side = 16384;
inline constexpr std::uint64_t max_read_png_pixels = std::uint64_t{64} << 20;

// The bytes every PNG file starts with, and the judgement of a file by
// them: "not a PNG file" (failure_kind::not_png) for anything else (a
// shorter start too). Nothing past them need be read of a file that is not a
// PNG.
inline constexpr std::size_t png_signature_size = 8;
status check_png_signature(std::span<const std::uint8_t> start);

enum class png_kind { grey, grey_alpha, rgb, rgba, indexed };

// What the header of the file says.
struct png_description {
    std::uint32_t width = 0, height = 0;
    png_kind kind = png_kind::rgb;
    int bit_depth = 8;
    bool interlaced = false;
    // Indexed images: the PLTE entries, each with its tRNS alpha (255 where
    // tRNS gives none).
    std::vector<rgba_colour> palette;
};

// "indexed, 4 bits", "RGBA, 16 bits, interlaced": for listings.
const char* png_kind_name(png_kind kind);

// Where the pixels of one row stand: pixel i at (x0 + i * dx, y).
struct png_row_place {
    std::uint32_t y = 0, x0 = 0, dx = 1, count = 0;
};

struct png_reader;
struct png_reader_closer {
    void operator()(png_reader* reader) const;
};
using png_reader_handle = std::unique_ptr<png_reader, png_reader_closer>;

// The most compressed image data held whole beside the rows: an image whose
// image data and what follows them take more bytes of the file than this is
// inflated as its rows are read, its chunks read one by one (zlib, a row at
// a time, two rows held), so that its compressed data and its inflated rows
// are not both held whole. Either way gives the same rows and refuses the
// same damage.
inline constexpr std::size_t max_held_image_data = std::size_t{16} << 20;

// The most bytes of inflated rows held whole, with the compressed data held
// beside them: a larger image (an RGBA sheet of 16 Mpx inflates to 64 MiB) is
// inflated as its rows are read, however small its file, so that reading it
// takes a band of rows and not the whole picture. Held, rows inflate about
// twice as fast (libdeflate); streamed, as fast as libpng reads them.
inline constexpr std::size_t max_held_image_rows = std::size_t{20} << 20;

// Opens a PNG file, or PNG bytes in memory (which must outlive the reader),
// and reads everything up to the pixels. "not a PNG file" when the
// signature is not there. `held_image_data`: see max_held_image_data (0
// inflates every image as it is read).
result<png_reader_handle> open_png_file(const char* name, std::size_t held_image_data = max_held_image_data);
result<png_reader_handle> open_png_memory(std::span<const std::uint8_t> bytes,
                                          std::size_t held_image_data = max_held_image_data);

const png_description& png_described(const png_reader& reader);

// The number of rows read_png_row gives, all passes together.
std::uint64_t png_row_count(const png_description& description);

// Reads the next row into `out`, which must hold a whole row of the image
// (width bytes for an indexed image, 4 * width otherwise), and says where
// its pixels stand.
result<png_row_place> read_png_row(png_reader& reader, std::uint8_t* out);

// The next row as the file stores it, unfiltered: png_stored_row_bytes of
// its pixels into `out` (samples of 16 bits big-endian, of fewer than 8 bits
// the leftmost pixel of each byte in its high bits). Interlaced, the rows of
// the passes in turn. The bits of the last byte past the last pixel are 0.
result<png_row_place> read_png_row_as_stored(png_reader& reader, std::uint8_t* out);

// The bytes `count` pixels of a stored row take.
std::size_t png_stored_row_bytes(const png_description& description, std::uint32_t count);

// Before the first row: the bytes the image's rows take, a filter byte
// before each, when they are held whole; 0 when they are inflated as read
// (or the first row is read already).
std::uint64_t png_held_rows_size(const png_reader& reader);

// Before the first row: lends the reader `room` to hold the rows in, in
// place of a block of its own, so that the pages one image's rows take can
// be those its caller fills next. A room smaller than png_held_rows_size is
// not used. When the first row is asked for, the rows are inflated into the
// first png_held_rows_size bytes of the room; row y (of png_stored_row_bytes
// and its filter byte) stands at y * (png_stored_row_bytes + 1), is
// unfiltered in place when it is read, and is read again, as the row above,
// for the next one. The caller keeps the room until the last row is read,
// and may write over the rows before the row above the next one, never the
// rest.
void png_hold_rows_in(png_reader& reader, std::span<std::uint8_t> room);

// After the last row: reads the rest of the file, so that damage behind the
// pixels (the CRC of the last chunk, a missing end) is found too.
status finish_png(png_reader& reader);

}  // namespace bankjoin
