// SPDX-License-Identifier: MIT
// Making a sprite bank of decoded images: slicing them into sprites,
// building their CLUT blocks, and laying the bank out exactly as a merge
// lays out its output (the header, the blocks, the table, the pixel data,
// the offset rule), so that a made bank of one block is given back byte for
// byte by bankjoin. The maker is opaque (bank_maker_handle): start_bank, the
// images added one by one, with many_blocks place_in_blocks, then
// finish_bank, which returns everything callers read (made_bank).
//
// A bank is made in one CLUT block first. When its sprites cannot share one
// (a 17th colour, palettes that disagree, a colour missing from the first of
// the given blocks), the refusal is of kind failure_kind::needs_more_blocks,
// and the caller may make it again with many_blocks: every sprite keeps its
// own colours, and the CLUT packer (pack/) puts them in as few blocks as it
// can, saying what it proved about their number (block_proof).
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
// - given: the CLUT blocks of another bank; each sprite goes to the first
//   block that holds all of its colours, each pixel to the first CLUT entry
//   of its colour there.
// A colour becomes an entry by rounding each 8-bit channel to 5 bits
// (component_from_8bit): alpha 0 is the transparent entry, alpha 255 an
// opaque entry (bit 15 set, so black is 0x8000), any other alpha an error.
// With a key colour (make_options::key_colour), an opaque pixel or palette
// entry of exactly that colour is taken as one of alpha 0 before any of
// this, in every rule: the sprite is the one drawn with alpha 0 there.
// CLUT entries no colour fills are 0x0000.
//
// Errors name the pixel (x, y in the image) that is wrong first in bank
// order. Pure: works on images in memory and returns bank bytes, text and
// reasons; no I/O. Allocations of the size of the pixel data are checked
// ("Cannot allocate memory").
#pragma once

#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/pixels.h>
#include <bankjoin/bank/result.h>
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/base/rgba_colour.h>
#include <bankjoin/make/decoded_image.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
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

// Whether a cell size can be a sprite's, or why not.
status check_cell_size(cell_size cell);

enum class clut_rule { keep_indices, from_colours, given };

struct make_options {
    std::optional<cell_size> cell;  // slice each image into cells
    bool keep_empty = false;        // keep fully transparent cells
    // An image or frame of odd width, made whole (not sliced into cells),
    // gets one transparent column on its right (pad_image): a sprite's width
    // is even. Cells are never padded: check_cell_size keeps them even.
    bool pad = false;
    // Repeats (find_repeats) are left out of the bank: every name of one
    // stands for the sprite it repeats.
    bool unique = false;
    clut_rule rule = clut_rule::from_colours;
    clut_block_entries given_clut{};              // for clut_rule::given: the first block
    std::vector<clut_block_entries> given_cluts;  // and every block, the first too
    std::string given_clut_name;                  // the bank or palette file it comes from, for messages
    // The key colour, its alpha not looked at: every opaque pixel of exactly
    // its red, green and blue is made as a transparent one; none without.
    std::optional<rgba_colour> key_colour;
    // One CLUT block (false), or as many as the sprites need (true): see
    // place_in_blocks.
    bool many_blocks = false;
    std::uint64_t pack_steps = 20000000;  // the packer's step budget, beside its steps for each sprite
    std::size_t pack_target = 0;          // blocks the packer aims at (--max-cluts), 0 for none
    // Sprites whose pixels come out the same (same size, same values) point
    // at one copy of them (apply_shared_offset_rule), each keeping its own
    // pblk entry; with from_colours in many blocks, the entries of each
    // block are put in the order that lines up the most palette swaps
    // (line_up_swaps), in the blocks the packer chose without sharing.
    bool share = false;
};

// Whether an image of this size can be made into sprites with these options:
// "15 pixels wide; a sprite's width must be even (--pad adds a transparent
// column)", "100x64 does not divide into 16x16 cells". A `whole` image (a
// frame of a sheet, a sprite of a bank) is never sliced, and its refusal for
// a size larger than a sprite does not suggest --cell, which would not slice
// it. With options.pad, an odd width of a whole image (or of an image made
// without cells) is taken, as the width one more that pad_image gives it.
status check_image_size(std::uint32_t width, std::uint32_t height, const make_options& options, bool whole = false);

// The width an image made whole is made: one more when options.pad pads an
// odd one.
std::uint32_t padded_width(std::uint32_t width, const make_options& options);

// The most an image of this size (already checked) can add to a bank.
struct bank_capacity {
    std::uint64_t sprites = 0;
    std::uint64_t pixel_bytes = 0;
};
bank_capacity image_capacity(std::uint32_t width, std::uint32_t height, const make_options& options);

// The image one column wider, the new column on the right transparent: for
// an indexed image, the palette's first transparent entry, or one added at
// the end of the palette when it has none (refused when it holds 256
// colours already). The image must be held whole.
result<decoded_image> pad_image(const decoded_image& image);

// An image as messages name it: `file`, the file it comes from as it was
// given (the command quotes it when it reports a failure or a warning about
// it); `place`, where in that file it stands ("sprite 3", "frame \"walk 3\""),
// or nothing; `shown`, the file as the text of another message names it,
// quoted as the command quotes names (the same as `file` when not given).
struct image_label {
    std::string file, place, shown;
    image_label(std::string file_name) : file(file_name), shown(std::move(file_name)) {}
    image_label(const char* file_name) : image_label(std::string(file_name)) {}
    image_label(std::string file_name, std::string shown_name, std::string where = {})
        : file(std::move(file_name)), place(std::move(where)), shown(std::move(shown_name)) {}
    // "walk.png: cell 5": the image as the text of a message names it.
    std::string text() const { return place.empty() ? shown : shown + ": " + place; }
    // "cell 5: <reason>": a reason about the image, for its file.
    std::string about(const std::string& reason) const { return place.empty() ? reason : place + ": " + reason; }
};

// A failure about an image: its file to blame, its place in the reason.
inline failure fail_at(const image_label& label, const std::string& reason) {
    return fail_in(label.file, label.about(reason));
}

// A warning about one file, as it was given (empty for one about the whole
// bank).
struct make_warning {
    std::string file;
    std::string text;
};

// A sprite as made: the image it was made of, in the order the images were
// added; its cell number in the image, with cells; its size and its CLUT
// block (its pblk_entry's clut_index). A repeat is a sprite of the same
// size, and the same colour at every pixel as drawn (its CLUT entries, the
// transparent one for every transparent pixel, whatever the palette index or
// the RGBA value that gave it), as an earlier one: `repeat_of` that one, in
// made_bank::sprites. With make_options::unique a repeat is left out of the
// bank (unless keep_repeats_of keeps its image's), and `index` is that of
// the sprite it repeats, as is its block.
inline constexpr std::uint16_t own_pixels = 0xFFFF;
struct made_sprite {
    // Small members, so that a record takes 32 bytes: a sheet of 65,280
    // cells has as many, their pages first touched as they are made.
    std::uint32_t image = 0;
    std::optional<std::uint32_t> cell;
    std::uint8_t width = 0, height = 0;
    std::uint16_t block = 0;
    bool left_out = false;
    // With make_options::share: the bank sprite (its place in the bank)
    // whose pixels this one's pblk entry points at, or own_pixels (a bank
    // holds at most 65,535 sprites, so no place is own_pixels). In the
    // record's padding: 32 bytes still.
    std::uint16_t shares_pixels_of = own_pixels;
    std::uint32_t index = 0;  // its place in the bank
    std::optional<std::uint32_t> repeat_of{};
};
static_assert(sizeof(made_sprite) <= 32, "a made sprite's record stays small");

// A repeat as the summary tells of it: "hero.json: frame \"walk 7\" is frame
// \"walk 3\" again", names as messages show them. Only the first
// repeats_with_text repeats of a bank are kept so (more than a summary
// names), and the others counted: a sheet of 65,280 repeats holds no 65,280
// records that nothing reads (each sprite's repeat_of says which it is).
inline constexpr std::size_t repeats_with_text = 16;
struct made_repeat {
    std::size_t sprite = 0, of = 0;  // in made_bank::sprites
    std::string text;
};

// What became of an image.
struct made_image {
    std::uint32_t width = 0, height = 0;
    std::uint64_t cells = 1;    // cells the image was sliced into (1 without cells)
    std::uint64_t skipped = 0;  // empty cells left out
    std::size_t first_sprite = 0;
    std::size_t sprites = 0;
};

// What the packer proved of the blocks: `packed` when they were packed from
// the sprites' colours (from_colours in many blocks), and then no placing of
// the sprites takes fewer than `lower_bound` blocks.
// `clique` names sprites no two of which fit one block together, as
// messages name them ("walk.png: cell 5"), in bank order.
struct block_proof {
    bool packed = false;
    std::size_t lower_bound = 1;
    std::vector<std::string> clique = {};
};

// The bank while images are added: opaque, reached only through the
// functions below. It keeps what the sprites' colours need until the bank
// is laid out by finish_bank.
struct bank_maker;
struct bank_maker_closer {
    void operator()(bank_maker* maker) const;
};
using bank_maker_handle = std::unique_ptr<bank_maker, bank_maker_closer>;

// The bytes a bank needs to be made in, for images that add at most
// `capacity` to it (the sum of their image_capacity): with many_blocks, room
// for a block a sprite (or every given block).
std::uint64_t bank_buffer_size(bank_capacity capacity, const make_options& options = {});

// A bank made in `buffer`, of at least bank_buffer_size(capacity) bytes,
// which the caller owns and keeps while the maker and the made bank are in
// use. It is allocated by the caller, so that the largest block of memory a
// run needs is asked of the system the way the caller sees fit.
result<bank_maker_handle> start_bank(const make_options& options, bank_capacity capacity,
                                     std::span<std::uint8_t> buffer);

// Adds the sprites of one image, named `label` in messages. A failure names
// the image (or, for a palette that disagrees, the image and the other).
// A `whole` image (a frame of a sprite sheet, a sprite of a bank) is one
// sprite, kept even when empty, whatever the options' cells.
//
// Without many_blocks, a failure of kind failure_kind::needs_more_blocks is
// one that the one CLUT block gave (a 17th colour, a palette that disagrees,
// a colour not in the given bank's first block of several), and that
// making the bank again with many_blocks avoids.
status add_image(bank_maker& maker, const decoded_image& image, const image_label& label, bool whole = false);

// The same, for an image held a band of whole cell rows at a time:
// begin_image, add_rows for every band in order, end_image.
status begin_image(bank_maker& maker, const decoded_image& image, const image_label& label, bool whole = false);
status add_rows(bank_maker& maker, const decoded_image& image);
void end_image(bank_maker& maker);

// The caller's buffer past the pixel data of the sprites added so far,
// where those of the next image go, in order. A caller may lend it to the
// reading of that image (png_hold_rows_in) where its rows stay ahead of the
// pixels made of them.
std::span<std::uint8_t> room_past_pixels(bank_maker& maker);

// How many images were added so far (ended or not): the number the next
// one will have in made_sprite::image.
std::size_t images_added(const bank_maker& maker);

// Keeps the sprites of image `image` (its number in made_sprite::image) in
// the bank even when they are repeats and make_options::unique leaves
// repeats out: a frame inside an animation tag, which must stay a run of
// sprites.
void keep_repeats_of(bank_maker& maker, std::size_t image);

// many_blocks, once every image is added: puts every sprite in a block that
// holds all of its entries, and gives its pixels that block's values.
// - from_colours: the sprites' entries are packed into as few blocks as the
//   packer finds (pack_colour_sets). A block's entries are 0x0000 first when
//   any of its sprites uses it, then the others in the order they first
//   appear, sprites in bank order, pixels row by row.
// - keep_indices: a sprite goes to the first block all of whose sprites
//   agree with it on every index both use (give it one entry), or opens the
//   next one. The entries its sprites use are theirs; the others come from
//   the first palette of the block's images that has them, else 0x0000, so
//   that no block takes colours of sprites it does not hold.
// - given: a sprite goes to the first block of the given bank that holds all
//   of its entries; the bank has the given blocks up to the last one used.
//   None is a failure naming the sprite.
// Blocks are numbered in the order of their first sprite; unused places are
// 0x0000.
status place_in_blocks(bank_maker& maker);

// Whether two sprites of `size` bytes of pixels draw alike: each byte of
// `a` drawn by `a_entries` (the CLUT entry each pixel value draws) as the
// byte of `b` at its place is by `b_entries`, whatever the bytes. How a
// repeat is told once the hashes of the two agree.
bool draws_alike(const clut_block_entries& a_entries, const std::uint8_t* a, const clut_block_entries& b_entries,
                 const std::uint8_t* b, std::size_t size);

// What make_options::share saved: `sharing` sprites point at the pixels of
// `owners` others, `bytes_shared` of `bytes_total` pixel bytes (the bank's
// pixel data without sharing). No order of the blocks' entries saves more
// than `most_shared` (equal: the most possible for these blocks);
// `unshared_swaps` palette swaps share with none of their swaps.
struct share_summary {
    std::size_t sharing = 0, owners = 0;
    std::uint64_t bytes_shared = 0, bytes_total = 0, most_shared = 0;
    std::size_t unshared_swaps = 0;
};

// What callers read of a made bank.
struct made_bank {
    std::span<const std::uint8_t> bytes;     // inside the caller's buffer
    std::vector<clut_block_entries> blocks;  // every CLUT block, at least one
    block_proof proof;
    // Every sprite made, in the order made: the bank's order, but for the
    // repeats that make_options::unique left out.
    std::vector<made_sprite> sprites;
    std::size_t bank_sprites = 0;      // the sprites in the bank
    std::vector<made_image> images;    // in the order they were added
    std::vector<made_repeat> repeats;  // in the order made, the first repeats_with_text
    std::size_t repeat_count = 0;      // all of them
    std::vector<make_warning> warnings;
    share_summary sharing;  // all 0 without make_options::share
};

// Lays out the bank: header, CLUT blocks (one, or those place_in_blocks
// made), table, pixel data, as a merge of that many inputs is laid out
// (merged_header). The repeats are found once every image is added (by
// place_in_blocks, or here), by a hash of each sprite's size and drawn
// colours and a comparison where hashes meet, and with
// make_options::unique left out before any sprite is placed in a block. Adds the warning about more sprites than
// bankjoin merges. It ends the making: the sprites, images and warnings move into the result, and the maker has nothing
// more to give.
made_bank finish_bank(bank_maker& maker);

// "#8a2be2", or "transparent" for alpha 0.
std::string colour_text(rgba_colour colour);
// "0x801f"
std::string clut_entry_text(std::uint16_t entry);

}  // namespace bankjoin
