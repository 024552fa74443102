// SPDX-License-Identifier: MIT
// The sprite bank file format: its records, their little-endian layout, the
// pixel size and offset rules, and the check that an input bank holds what a
// merge reads from it.
//
// A bank is a 12-byte bank_header, CLUT blocks of 32 bytes (16 CLUT entries
// of 16 bits) from clut_offset, a table of 8-byte pblk_entry records from
// pblk_offset, and the 4-bit pixel data of the sprites. Every multi-byte field
// is little-endian and unsigned. A pblk entry's pixel_offset counts from the
// first byte of that pblk entry.
//
// Nothing here does I/O: everything works on caller-supplied bytes, so it
// can be tested and fuzzed on plain spans. Only a refusal allocates (its
// reason). The CLUT entry layout is in clut_entry.h, pixel access in
// pixels.h.
#pragma once

#include <bankjoin/bank/export.h>
#include <bankjoin/bank/result.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace bankjoin {

inline constexpr std::size_t header_size = 12;
inline constexpr std::size_t clut_entries_per_block = 16;
inline constexpr std::size_t clut_entry_size = 2;  // bytes, little-endian
inline constexpr std::size_t clut_block_size = clut_entries_per_block * clut_entry_size;
inline constexpr std::size_t pblk_entry_size = 8;
inline constexpr unsigned pixels_per_byte = 2;  // 4-bit pixels; see pixels.h
// A merge counts its inputs and its sprites in 8 bits.
inline constexpr std::size_t max_merge_inputs = 255;
inline constexpr std::size_t max_merge_sprites = 255;

// Little-endian unsigned fields, the byte order of every multi-byte field
// of a bank. `p` must hold 2 (or 4) bytes.
inline std::uint16_t read_u16le(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t read_u32le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void write_u16le(std::uint16_t v, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void write_u32le(std::uint32_t v, std::uint8_t* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct bank_header {
    std::uint16_t pblk_count = 0;
    std::uint16_t clut_count = 0;
    std::uint32_t clut_offset = 0;
    std::uint32_t pblk_offset = 0;
};

struct pblk_entry {
    std::uint8_t width = 0;
    std::uint8_t height = 0;
    std::uint16_t clut_index = 0;
    std::uint32_t pixel_offset = 0;
};

// Bytes of pixel data of one sprite: height * (width / 2). An odd width's
// last column is not stored.
BANKJOIN_API std::uint32_t pblk_pixel_size(const pblk_entry& sprite);

// Field by field, little-endian. `bytes` must hold header_size (or
// pblk_entry_size) bytes; callers check that before calling.
BANKJOIN_API bank_header read_header(const std::uint8_t* bytes);
BANKJOIN_API void write_header(const bank_header& header, std::uint8_t* bytes);
BANKJOIN_API pblk_entry read_pblk_entry(const std::uint8_t* bytes);
BANKJOIN_API void write_pblk_entry(const pblk_entry& sprite, std::uint8_t* bytes);

// The header of a bank laid out the way a merge writes it, for `clut_blocks`
// CLUT blocks and `sprites` pblk entries: the CLUT blocks right behind the header,
// the table right behind them, the pixel data right behind the table.
BANKJOIN_API bank_header merged_header(std::uint16_t clut_blocks, std::uint16_t sprites);

// The offset rule: rewrites the pixel_offset of every pblk entry of a table
// of `table.size() / pblk_entry_size` of them for a bank whose pixel data
// follow the table directly, back to back in table order. Pblk entry k then
// holds 8 * (N - k) + the pixel sizes of pblk entries 0 to k-1.
BANKJOIN_API void apply_offset_rule(std::span<std::uint8_t> table);

// Shared pixel data. A pblk entry may point at the pixel data of an earlier
// entry of the same width and height instead of data of its own (the
// sprites are drawn alike, each in its own CLUT block); the data that are
// the entries' own stand back to back in table order, as in any bank. A
// merge copies every entry's pixels in table order and re-bases them by
// the offset rule, which cannot keep such a table: check_bank refuses a bank
// that shares, check_shared_bank takes it.
//
// The offset rule for a table that shares: shares[k] is k for an entry of
// data of its own, or the earlier entry j < k (itself of data of its own)
// whose data entry k points at. Entry k's data start 8N + S(k) bytes from
// the table's start, S(k) the pixel sizes of the entries before k that have
// data of their own. `shares` holds one number for each entry; a number that
// is not k nor an earlier entry of data of its own is taken as k.
BANKJOIN_API void apply_shared_offset_rule(std::span<std::uint8_t> table, std::span<const std::uint32_t> shares);

// Where the parts that a merge takes from a bank stand in its bytes. All
// positions are file offsets and lie, with their lengths, inside the bytes.
struct bank_parts {
    bank_header header;
    std::size_t clut_at = 0;    // the first CLUT block, clut_block_size bytes
    std::size_t table_at = 0;   // header.pblk_count pblk entries
    std::size_t pixels_at = 0;  // pblk entry 0's pixel data; pixel_total bytes
    std::size_t pixel_total = 0;
};

// Checks that `bytes` hold a whole header, a CLUT block at clut_offset, the
// pblk table at pblk_offset, and (when there are sprites) pixel data that
// start at pblk entry 0's data and stand back to back in table order, all inside
// the bytes. Arithmetic is done in 64 bits, so no offset can wrap. A refused
// bank's reason is one short phrase with the numbers that are wrong, e.g.
// "sprite 3: pixel data at offset 9000 run past the end of the 8600-byte file".
// A file that fails the check and begins as another kind of file does is
// refused as that kind instead: "is a PNG file, not a sprite bank" for the
// PNG signature, "is a JSON file, not a sprite bank" for a text (no control
// byte but white space in its first 12 bytes) whose first byte past white
// space is `{` or `[`. A file that passes is a bank, whatever it begins with.
// A bank that would pass check_shared_bank but shares pixel data is refused
// naming its first shared sprite: "sprite 3 shares the pixels of sprite 1,
// which bankjoin cannot merge; bankmake -o OUT.bnk merges banks that share
// pixels".
BANKJOIN_API result<bank_parts> check_bank(std::span<const std::uint8_t> bytes);

// check_bank, but an entry whose pixel data do not follow those before may
// point at the very data of an earlier entry of its width and height:
// `shared` counts those entries, and pixel_total is the bytes of the data
// the entries have of their own. Every other refusal is check_bank's.
struct shared_bank_parts {
    bank_parts parts;
    std::size_t shared = 0;
};
BANKJOIN_API result<shared_bank_parts> check_shared_bank(std::span<const std::uint8_t> bytes);

// Where pblk entry k's pixel data begin, as a file offset, in a bank that
// check_bank or check_shared_bank passed: its own place plus its
// pixel_offset (inside the file for an entry of pixels).
BANKJOIN_API std::size_t pixel_data_at(std::span<const std::uint8_t> bytes, const bank_parts& parts, std::size_t k);

// The reason check_bank gives a file that begins as a PNG file or a JSON
// text does (see above), or null for any other beginning. The one judgement
// of it: every command that expects a bank asks here.
BANKJOIN_API const char* other_kind_of_file(std::span<const std::uint8_t> bytes);

// The CLUT blocks of a checked bank: those that clut_count counts and that
// stand, whole, inside the bytes from clut_offset on. A sprite whose
// clut_index is this number or more has no CLUT block.
BANKJOIN_API std::size_t clut_blocks_present(std::span<const std::uint8_t> bytes, const bank_parts& parts);

// The names of version 1.0, for programs written against it.
[[deprecated("use pblk_entry_size")]] inline constexpr std::size_t entry_size = pblk_entry_size;
[[deprecated("use max_merge_inputs")]] inline constexpr std::size_t max_inputs = max_merge_inputs;
[[deprecated("use max_merge_sprites")]] inline constexpr std::size_t max_sprites = max_merge_sprites;
[[deprecated("use read_pblk_entry")]] inline pblk_entry read_entry(const std::uint8_t* at) {
    return read_pblk_entry(at);
}
[[deprecated("use write_pblk_entry")]] inline void write_entry(const pblk_entry& sprite, std::uint8_t* at) {
    write_pblk_entry(sprite, at);
}

}  // namespace bankjoin
