// Making a sprite bank of decoded images: slicing them into sprites, building
// the one CLUT block, and laying the bank out exactly as a merge of one input
// does (merged_header(1, N), the offset rule), so that bankjoin of a made
// bank gives it back byte for byte.
//
// The CLUT comes one of three ways (clut_rule):
// - keep_indices: every image is indexed; a pixel's value is its palette
//   index and CLUT entry i comes from palette entry i. Every index used must
//   be below 16, and the images that use an index must give it one entry.
//   Entries below 16 that no image uses come from the first palette that
//   has them (0x0000 for one that is neither opaque nor transparent).
// - from_colours: entries in the order the colours first appear, sprites in
//   bank order, each row by row; the transparent entry, when any pixel is
//   transparent, is entry 0. Colours that become the same entry share it,
//   with a warning.
// - given: the CLUT block of another bank; each pixel takes the first entry
//   of its colour.
// A colour becomes an entry by rounding each 8-bit channel to 5 bits
// (component_from_8bit): alpha 0 is the transparent entry, alpha 255 an
// opaque entry (bit 15 set, so black is 0x8000), any other alpha an error.
// CLUT entries no colour fills are 0x0000.
//
// Errors name the pixel (x, y in the image) that is wrong first in bank
// order. Pure: works on images in memory and returns bank bytes, text and
// reasons; no I/O. Allocations of the size of the pixel data are checked
// ("Cannot allocate memory").
#pragma once

#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/pixels.h>
#include <bankjoin/bank/run_result.h>
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/make/decoded_image.h>
#include <bankjoin/make/stored_rows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace bankjoin {

// The largest sprite: a stored width is even (an odd one loses its last
// column), a height is one byte.
inline constexpr std::uint32_t max_sprite_width = drawn_width(std::numeric_limits<std::uint8_t>::max());
inline constexpr std::uint32_t max_sprite_height = std::numeric_limits<decltype(pblk_entry::height)>::max();
// pblk_count is 16 bits.
inline constexpr std::size_t max_bank_sprites = std::numeric_limits<decltype(bank_header::pblk_count)>::max();

using clut_block_entries = std::array<std::uint16_t, clut_entries_per_block>;

struct cell_size {
    std::uint32_t width = 0, height = 0;
};

// Why a cell size cannot be a sprite's, or nothing.
std::optional<std::string> cell_size_problem(cell_size cell);

enum class clut_rule { keep_indices, from_colours, given };

struct make_options {
    std::optional<cell_size> cell;  // slice each image into cells
    bool keep_empty = false;        // keep fully transparent cells
    clut_rule rule = clut_rule::from_colours;
    clut_block_entries given_clut{};  // for clut_rule::given
    std::string given_clut_name;      // the bank it comes from, for messages
};

// Whether an image of this size can be made into sprites with these options:
// "15 pixels wide; a sprite's width must be even", "100x64 does not divide
// into 16x16 cells".
run_status check_image_size(std::uint32_t width, std::uint32_t height, const make_options& options);

// The most an image of this size (already checked) can add to a bank.
struct bank_capacity {
    std::uint64_t sprites = 0;
    std::uint64_t pixel_bytes = 0;
};
bank_capacity image_capacity(std::uint32_t width, std::uint32_t height, const make_options& options);

// A warning about one image (file empty for one about the whole bank).
struct make_warning {
    std::string file;
    std::string text;
};

struct made_sprite {
    std::size_t image = 0;                  // in the order the images were added
    std::optional<std::uint32_t> cell;      // its cell number in the image, with cells
    std::uint8_t width = 0, height = 0;
};

struct made_image {
    std::uint32_t width = 0, height = 0;
    std::uint64_t cells = 1;     // cells the image was sliced into (1 without cells)
    std::uint64_t skipped = 0;   // empty cells left out
    std::size_t first_sprite = 0;
    std::size_t sprites = 0;
};

// The bank while images are added.
struct bank_maker {
    make_options options;
    std::uint8_t* buffer = nullptr;  // the caller's: room for header, CLUT and table, then the pixel data
    std::size_t head = 0;                     // bytes before the pixel data
    std::size_t pixel_capacity = 0;
    std::size_t pixel_used = 0;
    std::vector<pblk_entry> entries;
    std::vector<made_sprite> sprites;
    std::vector<made_image> images;
    std::vector<std::string> labels;  // each image's name as messages show it
    std::vector<make_warning> warnings;

    // from_colours: the entries in order of first appearance.
    struct colour_entry {
        std::uint16_t entry;
        pixel_colour first;  // the colour that brought it
        std::size_t image;
        std::uint8_t nibble;  // the pixel value it has until finish_bank
        bool shared;          // a warning was given
    };
    std::vector<colour_entry> colours;
    std::size_t opaque_count = 0;
    bool transparent_seen = false;

    // keep_indices: what each index is, and who fixed it.
    struct index_entry {
        bool used = false;       // by a pixel; its image fixed the entry
        bool defined = false;    // by a palette
        std::uint16_t entry = transparent_entry;
        pixel_colour colour{};
        std::size_t image = 0;
        bool shared = false;
    };
    std::array<index_entry, clut_entries_per_block> indices;

    // The image being added.
    struct image_state {
        std::size_t which = 0;
        std::string label;
        cell_size cell;
        bool sliced = false;  // into the options' cells
        std::array<std::uint8_t, max_colour_ids> value{};  // per id: its pixel value, once known
        std::array<bool, max_colour_ids> drawn{};          // per id: not fully transparent
        std::array<std::uint16_t, 256> pair{};             // per pair of ids below 16 (packed): both values
        std::unordered_map<std::uint32_t, std::uint8_t> packed_value;  // per colour, for packed images
        // Indices held as stored: their values and whether they are drawn
        // or not yet known, as tables (current once filled from `value`),
        // and a cell's ids one a byte for the cells packed id by id.
        stored_row_tables stored;
        bool stored_current = false;
        bool stored_known = false;  // every index of its bits has a value
        std::vector<std::uint8_t> cell_ids;
        made_image summary;
    };
    image_state current;
};

// The bytes a bank needs to be made in, for images that add at most
// `capacity` to it (the sum of their image_capacity).
std::uint64_t bank_buffer_size(bank_capacity capacity);

// A bank made in `buffer`, of at least bank_buffer_size(capacity) bytes,
// which the caller owns and keeps while the maker and the made bank are in
// use. It is allocated by the caller, so that the largest block of memory a
// run needs is asked of the system the way the caller sees fit.
run_result<std::unique_ptr<bank_maker>> start_bank(const make_options& options, bank_capacity capacity,
                                               std::span<std::uint8_t> buffer);

// Adds the sprites of one image, named `label` in messages. A failure names
// the image (or, for a palette that disagrees, the image and the other).
// A `whole` image (a frame of a sprite sheet) is one sprite, kept even when
// empty, whatever the options' cells.
run_status add_image(bank_maker& maker, const decoded_image& image, const std::string& label, bool whole = false);

// The same, for an image held a band of whole cell rows at a time:
// begin_image, add_rows for every band in order, end_image.
run_status begin_image(bank_maker& maker, const decoded_image& image, const std::string& label, bool whole = false);
run_status add_rows(bank_maker& maker, const decoded_image& image);
void end_image(bank_maker& maker);

struct made_bank {
    std::span<const std::uint8_t> bytes;  // inside the maker's buffer
    clut_block_entries clut{};
    std::size_t clut_used = 0;            // from_colours: entries filled
};

// Lays out the bank: header, CLUT block, table, pixel data. Adds the warning
// about more sprites than bankjoin merges.
made_bank finish_bank(bank_maker& maker);

// "#8a2be2", or "transparent" for alpha 0.
std::string colour_text(pixel_colour colour);
// "0x801f"
std::string entry_text(std::uint16_t entry);

}  // namespace bankjoin
