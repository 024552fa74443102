// SPDX-License-Identifier: MIT
// What is inside a sprite bank, for people: a listing of its header and
// sprites with the verdict of the merge's input check, warnings about CLUT
// indices and blocks, and a contact sheet of its sprites in their colours.
//
// Pure: works on the bank's bytes and returns text and pixels; no I/O.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/base/rgba_colour.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bankjoin {

struct bank_listing {
    std::string text;  // the whole listing, lines ending in '\n'
    status verdict;    // the check a merge applies to an input, in its own words
};

// Lists the bank read from `bytes` under `name`, as it is to be shown (a
// name with control characters quoted by the caller): its length and header
// fields; the CLUT blocks that lie inside the file, two lines each ("clut",
// "entries 0-7" or "8-15", eight colours as listed_clut_entry gives them);
// the pblk entries that lie inside the file; warnings; the verdict. A bank
// that shares pixel data (check_shared_bank takes it, check_bank does not)
// is listed, warnings and all, as a bank that passes, each pblk entry that
// shares ending its row with "  shares the pixels of sprite N"; its verdict
// is check_bank's refusal.
bank_listing list_bank(const std::string& name, std::span<const std::uint8_t> bytes);

// The parts of `bytes` that a listing shows, given check_bank's verdict on
// them (`merge_check`): its parts, sharing nothing; or, for a bank that
// check_bank refuses only because it shares pixel data, check_shared_bank's;
// otherwise the refusal. A file that begins as another kind of file and is
// refused is never read as a bank.
result<shared_bank_parts> listed_parts(std::span<const std::uint8_t> bytes, const result<bank_parts>& merge_check);

// Whose pixel data each pblk entry of a bank that check_shared_bank passed
// shows: k for entry k of data of its own, or, for an entry that shares,
// the first entry of those data (its width and height, data of its own).
// One number for each entry; an empty list for a bank that shares nothing
// (`shared` 0), so that such a bank costs no memory.
std::vector<std::uint32_t> pixel_owners(std::span<const std::uint8_t> bytes, const shared_bank_parts& checked);

// Warnings about a bank that passed the check (or check_shared_bank):
// sprites whose CLUT index has no CLUT block, CLUT blocks no sprite uses, a
// clut_count larger than the blocks that fit in the file, more sprites than
// a merge takes. `for_sheet` adds to the first kind that the sprite is drawn
// in greys.
std::vector<std::string> bank_warnings(std::span<const std::uint8_t> bytes, const bank_parts& parts,
                                       bool for_sheet = false);

// A CLUT entry as red, green, blue, alpha: its components scaled to 8 bits,
// opaque; the transparent entry gives alpha 0 (see bank/clut_entry.h).
rgba_colour clut_entry_colour(std::uint16_t entry);

// A CLUT entry as the listing shows it: "#rrggbb", its colour as
// clut_entry_colour gives it, in lower-case hex; "-" for the transparent
// entry.
std::string listed_clut_entry(std::uint16_t entry);

// The grey that a pixel value gets when its sprite's CLUT index has no CLUT
// block in the bank: value * 17, opaque.
rgba_colour fallback_grey(std::uint8_t value);

struct sprite_place {
    std::size_t index;            // entry number
    std::uint32_t x, y;           // the sprite's top-left corner on the unscaled sheet
    std::uint32_t width, height;  // drawn size: width rounded down to even
    std::size_t data_at;          // where its pixel data begin in the bank
};

// What a contact sheet shows beside the sprites, and how it lays them out.
struct sheet_options {
    // Under each sprite, 1 pixel below it, a strip of its 16 colours:
    // swatches 2 x 2 pixels, CLUT entry 0 at the left, the transparent entry
    // transparent, greys for a CLUT index with no CLUT block.
    bool strip = false;
    // Above each sprite, 1 pixel above it, its number in white digits 3 x 5
    // pixels on a black box 7 high and 4 wide a digit, plus 1.
    bool labels = false;
    // Sprites a row: 0 for rows that wrap to keep the sheet roughly square;
    // N for a grid of N columns (fewer when there are fewer sprites), each
    // column as wide as its widest cell, each row as high as its highest.
    std::uint32_t columns = 0;
};

// Every sprite with pixels to draw, left to right in entry order, in rows
// that wrap to keep the sheet roughly square (at most 2048 pixels wide unless
// a sprite is wider), or in a grid of `options.columns`, with a 1-pixel
// transparent gap between cells and between rows. A cell is the sprite, and
// its label above it and its strip under it as the options ask, as wide as
// the widest of them; its sprite stands at its left. Sprites with no pixels
// (width below 2, or height 0) are left out. Without options the sheet is
// the sprites alone, as bankinfo has always drawn it. The sheet is at most
// 65535 cells of at most 266 x 266 pixels, so every size fits 32 bits. The
// bank is one that check_bank or check_shared_bank passed: each sprite is
// drawn from the data at its pixel_data_at, so sprites that share pixel data
// are each drawn whole, in their own colours.
struct sheet_layout {
    std::vector<sprite_place> places;
    std::uint32_t width = 1, height = 1;  // at least 1 x 1
    sheet_options options;                // what render_sheet_row draws beside the sprites
};
sheet_layout lay_out_sheet(std::span<const std::uint8_t> bytes, const bank_parts& parts,
                           const sheet_options& options = {});

// Row y of the unscaled sheet, layout.width pixels of 4 bytes (RGBA), into
// `rgba`. Rows drawn one after another, top to bottom, need no more memory
// than one of them.
void render_sheet_row(std::span<const std::uint8_t> bytes, const bank_parts& parts, const sheet_layout& layout,
                      std::uint32_t y, std::span<std::uint8_t> rgba);

}  // namespace bankjoin
