// SPDX-License-Identifier: MIT
// Every input bankmake looks at and reads: PNG images, sprite sheets (the
// JSON read by files/ as bytes and parsed by make/, and the sheet it names),
// sprite banks, and for --planar the planar data and its 12-bit palette.
//
// Images are looked at first, every one, so that sizes are checked and the
// CLUT rule is known before any pixel is decoded; then each is read again,
// its rows pumped into the maker a row of cells at a time. A stream (a pipe,
// /dev/stdin) gives its bytes only once, so it is read once, whole, and kept
// for the rest of the run; a regular file is opened again each time, and
// must then be the file the first look saw, unchanged, with the header it
// saw: what the first look judged of it (its size, its frames, the CLUT
// rule, the room the bank is made in) holds only for that file. One that
// changed is refused, never read as what it was.
//
// A failure names the file it is about (bank/result.h: blamed_on); nothing here
// prints, but for set_current_file, the file a failed allocation's message
// names.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/files/whole_file.h>
#include <bankjoin/info/extract.h>
#include <bankjoin/make/c_header.h>
#include <bankjoin/make/decoded_image.h>
#include <bankjoin/make/make_bank.h>
#include <bankjoin/make/make_summary.h>
#include <bankjoin/make/sheet_json.h>
#include <bankjoin/png/png_read.h>
#include <bankjoin/tool/bankmake_options.h>
#include <bankjoin/tool/bankmake_outputs.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace bankjoin {

// Inputs read more than once: the streams, read whole, by the name given.
struct input_cache {
    std::vector<std::pair<std::string, whole_file>> streamed;
};

// What a look at a file read again by name saw of it: which file it was,
// its length and the times its data and its inode last changed.
struct file_seen {
    bool kept = false;    // a stream, read once and kept: the same bytes every time
    bool exists = false;  // found at all (when not, opening it gives the reason)
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
};

// The file at `name` now, for later reads to be checked against.
file_seen see_file(const std::string& name);

// Whether `name` is still the file `first` saw, unchanged; or "changed while
// bankmake was reading it", told against `name`.
status check_unchanged(const input_cache& cache, const std::string& name, const file_seen& first);

// Whether a PNG's header says what the first look's said: size, kind, bit
// depth, interlacing and palette.
bool same_png_header(const png_description& first, const png_description& again);

// Opens a PNG image read before, refusing it when it is no longer the file
// seen then, with the header read then.
result<png_reader_handle> open_image_again(input_cache& cache, const std::string& name, const file_seen& first,
                                           const png_description& header);

// Whether `name` is a pipe, a FIFO or a device: what is not a regular file
// (nor a directory, which the readers refuse in their own words).
bool is_stream(const std::string& name);

// Opens the PNG image `name`; a stream is judged by its signature before
// anything more is read of it, and kept.
result<png_reader_handle> open_image(input_cache& cache, const std::string& name);

// The bytes of an input read again (or as kept).
result<std::vector<std::uint8_t>> input_bytes(input_cache& cache, const std::string& name);

// An image to pump a PNG's rows into, holding `band_rows` rows at a time
// (all of them when 0, and always for an interlaced image, whose passes
// come seven times across the picture). With `as_stored`, an indexed image
// of fewer than 8 bits that is not interlaced is held as its file stores its
// rows.
result<decoded_image> start_png_image(const png_description& description, std::uint32_t band_rows, bool as_stored);

// The one row pump: reads every row of the PNG the reader is at into
// `image` (started for it by start_png_image), and hands the image to
// `take_band` each time the band of rows it holds is full, then moves it on
// down the picture; an interlaced image is handed over once, whole, at the
// end. Then reads the rest of the file. Rows of an indexed image that is not
// interlaced go straight into place.
using band_taker = std::function<status(const decoded_image& image)>;
status pump_png_rows(png_reader& reader, decoded_image& image, const band_taker& take_band);

// The rows a sprite sheet's image is read in, for its frames: twice the
// tallest frame (as it lies in the sheet), or the whole picture when that is
// no fewer, and always for an interlaced image.
std::uint32_t sheet_band_rows(const png_description& description, std::span<const sheet_frame> frames);

// The row pump for the frames of a sprite sheet: reads the PNG the reader is
// at into `image` (started for it with sheet_band_rows), sliding the band
// down the picture, and hands it to `take_frame` with each frame's number
// once the band holds every row of the frame, the frames from the top of the
// picture down (those that start on one row in their order). Then reads the
// rest of the file. A frame that does not lie inside the picture is handed
// over with the rows the band holds, for the taker to refuse.
using frame_taker = std::function<status(std::size_t frame, const decoded_image& image)>;
status pump_png_frames(png_reader& reader, decoded_image& image, std::span<const sheet_frame> frames,
                       const frame_taker& take_frame);

// Whether an input is a sprite-sheet description: its name ends in ".json"
// (in any case).
bool is_sheet_json(const std::string& name);

struct sheet_input {
    sprite_sheet sheet;
    std::string image;  // the sheet's path, to open: meta.image, relative to the JSON file's directory
};

// The most bytes a sprite-sheet description may take: 1 KiB for each frame
// of the largest bank, far more than an editor writes of one.
inline constexpr std::size_t max_sheet_json_size = std::size_t{64} << 20;

// Reads and parses `name`, once: a stream is judged by its first byte (which
// must be able to start a sheet's JSON) and by its length as it comes, and is
// kept. A failure is the JSON file's.
result<sheet_input> load_sheet_input(input_cache& cache, const std::string& name);

// An input that is a sprite bank: its bytes, and its sprites with pixels as
// the indexed images bankinfo --extract would write of them.
struct bank_input {
    std::vector<std::uint8_t> bytes;
    bank_parts parts;
    std::size_t blocks = 0;  // CLUT blocks present
    extraction plan;
};

// An input whose first bytes are not the PNG signature, as a bank, checked
// as bankjoin checks an input but for pixel data shared between sprites,
// which it takes (check_shared_bank): each sprite is read from its own
// pixel_data_at.
result<bank_input> read_bank_input(input_cache& cache, const std::string& name);

// One input as it was looked at, and the images it added to the maker.
struct bankmake_input {
    std::string name;
    std::optional<png_description> png;  // a PNG image (or a sprite sheet's), or
    std::optional<bank_input> bank;      // a bank
    std::optional<sheet_input> sheet;    // with png: the sprite sheet's description
    file_seen png_seen;                  // with png: the PNG file (the sheet's) as the look saw it
    std::size_t first_image = 0, images = 0;
};

// Every input of a bank made of images, looked at.
struct image_inputs {
    make_options settings;  // the options' settings, with the CLUT rule and any given blocks
    std::vector<bankmake_input> inputs;
    capacity_tally capacity;              // the most they add to the bank
    std::vector<std::string> read_files;  // for the dependency file, in the order read
};

// Looks at the --clut bank and at every input, in order: an input that is
// an output is refused, sizes are checked, the CLUT rule chosen.
result<image_inputs> look_at_image_inputs(const bankmake_options& options, const bankmake_outputs& outputs,
                                          input_cache& cache);

// The bytes past the pixel data that the first input's rows can take, held
// in the bank's buffer (room_past_pixels), or 0.
std::uint64_t room_to_lend(const image_inputs& inputs);

// Adds the sprites of one input to the maker, noting which of its images
// are the input's. A failure with no file of its own is the input's.
status add_input(input_cache& cache, bank_maker& maker, const make_options& settings, bankmake_input& input);

// The made bank's sprites as the texts beside it name them: each sprite's
// file and number there, and the frames and tags of the sprite sheets.
bank_description describe_made_bank(const image_inputs& inputs, const made_bank& made);

// The inputs of --planar: the CLUT of the 12-bit palette (or the grey ramp,
// with a warning about the whole bank), and the data files, each checked
// to hold whole sprites.
struct planar_inputs {
    clut_block_entries clut{};
    std::vector<whole_file> data;
    std::vector<std::string> read_files;  // for the dependency file, in the order read
    std::vector<make_warning> warnings;
};
result<planar_inputs> read_planar_inputs(const bankmake_options& options, const bankmake_outputs& outputs);

}  // namespace bankjoin
