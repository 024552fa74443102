// SPDX-License-Identifier: MIT
#include <bankjoin/make/make_bank.h>

#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/pixels.h>
#include <bankjoin/base/simd.h>
#include <bankjoin/base/system_failure.h>
#include <bankjoin/base/words.h>
#include <bankjoin/make/stored_rows.h>
#include <bankjoin/pack/pack.h>
#include <bankjoin/pack/share.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>

#if BANKJOIN_SSSE3
#include <tmmintrin.h>
#endif

namespace bankjoin {

// The bank while images are added.
struct bank_maker {
    make_options options;
    std::uint8_t* buffer = nullptr;  // the caller's: room for header, CLUT and table, then the pixel data
    std::size_t buffer_size = 0;
    std::size_t head = 0;  // bytes before the pixel data
    std::size_t pixel_capacity = 0;
    std::size_t pixel_used = 0;
    std::vector<pblk_entry> entries;
    std::vector<made_sprite> sprites;  // each entry's, its block set by finish_bank
    std::vector<made_image> images;
    std::vector<image_label> labels;  // each image's, as messages name it
    std::vector<make_warning> warnings;
    // many_blocks: each sprite's own entries. For from_colours and given, a
    // sprite's pixel values are its own until place_in_blocks: value v
    // stands for entries[v], in the order of first appearance. For
    // keep_indices they are the palette indices, `used` those its pixels use.
    struct sprite_colours {
        std::array<std::uint16_t, clut_entries_per_block> entries{};
        std::array<rgba_colour, clut_entries_per_block> colours{};  // the colour that brought each
        std::uint8_t count = 0;
        std::uint16_t used = 0;  // keep_indices: bit i for index i
    };
    std::vector<sprite_colours> sprite_sets;
    // many_blocks, keep_indices: each image's palette as entries, bit i of
    // `defined` for each index its palette has.
    struct image_palette {
        clut_block_entries entries{};
        std::uint16_t defined = 0;
    };
    std::vector<image_palette> palettes;
    // from_colours: each image's palette as a block, for an indexed image of
    // at most 16 colours (a bank's sprite, or its extraction): the images of
    // one palette share a number, a packing the packer starts from, so that
    // a bank's sprites go back to their blocks unless fewer are found.
    std::vector<std::uint32_t> palette_block;  // for each image, or no_given_block
    std::map<clut_block_entries, std::uint32_t> palette_number;
    // Set by place_in_blocks: the blocks, each sprite's, and what the packer
    // proved of them.
    std::vector<clut_block_entries> blocks;
    std::vector<std::uint16_t> block_of;
    block_proof proof;
    // share, from_colours in many blocks: what line_up_swaps found of the
    // blocks' orders it gave.
    bool lined_up = false;
    std::uint64_t lined_shared = 0, lined_most = 0;
    // Set once every image is added: every sprite made, in the order made,
    // with its repeat. With unique, `made_order` holds them, and the repeats
    // are left out of `entries`, `sprites` and `sprite_sets`, which then
    // hold the bank's sprites; without, `sprites` is that order itself and
    // `made_order` stays empty.
    bool repeats_found = false;
    std::vector<bool> keeps_repeats;  // per image, when keep_repeats_of was asked
    std::vector<made_sprite> made_order;
    std::vector<made_repeat> repeats;  // the first repeats_with_text
    std::size_t repeat_count = 0;

    // from_colours: the CLUT entries in order of first appearance.
    struct colour_entry {
        std::uint16_t clut_entry;
        rgba_colour first;  // the colour that brought it
        std::size_t image;
        std::uint8_t nibble;  // the pixel value it has until finish_bank
        bool shared;          // a warning was given
    };
    std::vector<colour_entry> colours;
    std::unordered_map<std::uint16_t, std::size_t> colour_of_entry;  // many_blocks: where in `colours`
    std::size_t opaque_count = 0;
    bool transparent_seen = false;

    // keep_indices: what each index is, and who fixed it.
    struct index_entry {
        bool used = false;     // by a pixel; its image fixed the entry
        bool defined = false;  // by a palette
        std::uint16_t clut_entry = transparent_clut_entry;
        rgba_colour colour{};
        std::size_t image = 0;
        bool shared = false;
    };
    std::array<index_entry, clut_entries_per_block> indices;

    // The image being added.
    struct image_state {
        std::size_t which = 0;
        image_label label{""};
        cell_size cell;
        std::array<std::uint8_t, max_colour_ids> value{};              // per id: its pixel value, once known
        std::array<bool, max_colour_ids> drawn{};                      // per id: not fully transparent
        std::array<std::uint16_t, 256> pair{};                         // per pair of ids below 16 (packed): both values
        std::unordered_map<std::uint32_t, std::uint8_t> packed_value;  // per colour, for packed images
        // Indices held as stored: their values and whether they are drawn
        // or not yet known, as tables (current once filled from `value`),
        // and a cell's ids one a byte for the cells packed id by id.
        stored_row_tables stored;
        bool stored_current = false;
        bool stored_known = false;  // every index of its bits has a value
        std::vector<std::uint8_t> cell_ids;
        bool whole = false;                        // one sprite, whatever the cells
        std::optional<std::uint32_t> cell_number;  // of the cell being made, with cells
        sprite_colours own;                        // many_blocks: the cell's own entries
        made_image summary;
    };
    image_state current;
};

namespace {

// A pixel value in the lookup tables that has not been worked out yet; and
// a pair of them.
constexpr std::uint8_t unresolved = 0x80;
constexpr std::uint16_t unresolved_pair = 0x100;

// The flags of an index held as stored, in the tables that pack its rows.
constexpr std::uint8_t drawn_index = 1, unknown_index = 2;

std::string size_text(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string pixel_text(std::uint32_t x, std::uint32_t y) {
    return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": ";
}

// The colour a pixel is made as: an opaque pixel of the key colour
// (make_options::key_colour) as a transparent one, (0, 0, 0, 0), so that it
// becomes exactly what a pixel of alpha 0 there would; any other as it is.
// Every colour the maker reads of an image comes through here.
rgba_colour as_made(const make_options& options, rgba_colour c) {
    const std::optional<rgba_colour>& key = options.key_colour;
    if (key && c[3] == 255 && c[0] == (*key)[0] && c[1] == (*key)[1] && c[2] == (*key)[2]) return {0, 0, 0, 0};
    return c;
}

// The CLUT entry of a colour, or none for an alpha that is neither 0 nor 255.
std::optional<std::uint16_t> entry_of(rgba_colour c) {
    if (c[3] == 0) return transparent_clut_entry;
    if (c[3] != 255) return std::nullopt;
    return opaque_clut_entry({component_from_8bit(c[0]), component_from_8bit(c[1]), component_from_8bit(c[2])});
}

// Two colours that look alike: both transparent, or the same opaque colour.
bool same_colour(rgba_colour a, rgba_colour b) {
    if (a[3] == 0 || b[3] == 0) return a[3] == b[3];
    return a == b;
}

bool same_components(std::uint16_t a, std::uint16_t b) {
    const clut_components x = clut_entry_components(a), y = clut_entry_components(b);
    return x.red == y.red && x.green == y.green && x.blue == y.blue;
}

failure bad_alpha(const image_label& label, std::uint32_t x, std::uint32_t y, std::uint8_t alpha) {
    return fail_at(label,
                   pixel_text(x, y) + "alpha " + std::to_string(alpha) + "; a pixel is either opaque or transparent");
}

failure not_in_palette(const decoded_image& image, std::uint8_t index, const image_label& label, std::uint32_t x,
                       std::uint32_t y) {
    return fail_at(label, pixel_text(x, y) + "palette index " + std::to_string(index) +
                              " is not in the palette, which has " + plural(image.colours.size(), "entry", "entries"));
}

// The warning for a colour that becomes the entry another colour brought.
void warn_if_shared(bank_maker& maker, bank_maker::colour_entry& e, rgba_colour c, std::size_t image,
                    const image_label& label) {
    if (e.shared || same_colour(c, e.first)) return;
    e.shared = true;
    std::string text = "colour " + colour_text(c) + " shares CLUT entry " + clut_entry_text(e.clut_entry) + " with " +
                       colour_text(e.first);
    if (e.image != image) text += " of " + maker.labels[e.image].text();
    maker.warnings.push_back({label.file, label.about(text)});
}

// A failure that the one CLUT block gave, which more blocks avoid.
failure for_more_blocks(failure why) {
    why.kind = failure_kind::needs_more_blocks;
    return why;
}

// "transparency is the 17th colour", "colour #8a2be2 is the 17th"
std::string seventeenth(std::uint16_t entry, rgba_colour c) {
    return entry == transparent_clut_entry
               ? "transparency is the " + ordinal(clut_entries_per_block + 1) + " colour"
               : "colour " + colour_text(c) + " is the " + ordinal(clut_entries_per_block + 1);
}

// The colours of the sprite whose pixel (x, y) is, each with the pixel it
// first appears at: "#000000 at 0,0, transparent at 1,0, ...", at most
// `most` of them, then how many more; and how many there are in all.
struct colour_list {
    std::string text;
    std::size_t count = 0;
};
colour_list colours_of_sprite(const bank_maker& maker, const decoded_image& image, std::uint32_t x, std::uint32_t y,
                              std::size_t most) {
    const cell_size cell = maker.current.cell;
    const std::uint32_t x0 = x / cell.width * cell.width, y0 = y / cell.height * cell.height;
    colour_list list;
    std::unordered_map<std::uint16_t, bool> seen;
    for (std::uint32_t v = y0; v < y0 + cell.height; ++v) {
        for (std::uint32_t u = x0; u < x0 + cell.width; ++u) {
            const rgba_colour c = colour_at(image, u, v);
            if (!seen.emplace(entry_of(c).value_or(transparent_clut_entry), true).second) continue;
            if (++list.count > most) continue;
            list.text +=
                (list.count == 1 ? "" : ", ") + colour_text(c) + " at " + std::to_string(u) + "," + std::to_string(v);
        }
    }
    if (list.count > most) list.text += ", and " + std::to_string(list.count - most) + " more";
    return list;
}

// The most colours a refusal for a 17th lists.
constexpr std::size_t listed_colours = 24;

// The pixel value of a colour in a sprite of its own entries (many_blocks,
// from_colours and given), taking a new one for a new entry.
result<std::uint8_t> value_from_own(bank_maker& maker, const decoded_image& image, rgba_colour c,
                                    const image_label& label, std::uint32_t x, std::uint32_t y) {
    const std::optional<std::uint16_t> entry = entry_of(c);
    if (!entry) return bad_alpha(label, x, y, c[3]);
    bank_maker::image_state& at = maker.current;
    if (maker.options.rule == clut_rule::from_colours) {
        const auto [where, fresh] = maker.colour_of_entry.emplace(*entry, maker.colours.size());
        if (fresh) {
            maker.colours.push_back({*entry, c, at.which, 0, false});
        } else {
            warn_if_shared(maker, maker.colours[where->second], c, at.which, label);
        }
    }
    bank_maker::sprite_colours& own = at.own;
    for (std::uint8_t v = 0; v < own.count; ++v) {
        if (own.entries[v] == *entry) return v;
    }
    if (own.count == clut_entries_per_block) {
        const std::string cell = at.cell_number ? "cell " + std::to_string(*at.cell_number) + ": " : "";
        const colour_list colours = colours_of_sprite(maker, image, x, y, listed_colours);
        // An image made one sprite that holds several is sliced by --cell;
        // a frame or a bank's sprite is not.
        const bool sliceable = !maker.options.cell && !at.whole;
        return fail_at(label, cell + pixel_text(x, y) + seventeenth(*entry, c) +
                                  (at.cell_number ? " of the cell" : "") + " (a sprite holds " +
                                  std::to_string(clut_entries_per_block) + " colours, transparency among them); its " +
                                  std::to_string(colours.count) + " colours: " + colours.text +
                                  (sliceable ? "; --cell slices an image into sprites of their own colours" : ""));
    }
    own.entries[own.count] = *entry;
    own.colours[own.count] = c;
    return own.count++;
}

// The pixel value of a colour under from_colours, taking a new entry for a
// new colour.
result<std::uint8_t> value_from_colours(bank_maker& maker, rgba_colour c, std::size_t image, const image_label& label,
                                        std::uint32_t x, std::uint32_t y) {
    const std::optional<std::uint16_t> entry = entry_of(c);
    if (!entry) return bad_alpha(label, x, y, c[3]);
    for (bank_maker::colour_entry& e : maker.colours) {
        if (e.clut_entry != *entry) continue;
        warn_if_shared(maker, e, c, image, label);
        return e.nibble;
    }
    if (maker.colours.size() == clut_entries_per_block) {
        return for_more_blocks(fail_at(label, pixel_text(x, y) + seventeenth(*entry, c) + "; a CLUT holds " +
                                                  std::to_string(clut_entries_per_block) + " entries"));
    }
    // Until the end it is not known whether entry 0 is the transparent one,
    // so opaque colours count from 1 and move down a place in finish_bank
    // if no pixel was transparent. With 16 opaque colours there is no
    // transparent one, and the 16th wraps to 0.
    std::uint8_t nibble = 0;
    if (*entry == transparent_clut_entry) {
        maker.transparent_seen = true;
    } else {
        nibble = static_cast<std::uint8_t>((maker.opaque_count + 1) % clut_entries_per_block);
        ++maker.opaque_count;
    }
    maker.colours.push_back({*entry, c, image, nibble, false});
    return nibble;
}

result<std::uint8_t> value_from_given(bank_maker& maker, rgba_colour c, const image_label& label, std::uint32_t x,
                                      std::uint32_t y) {
    const std::optional<std::uint16_t> entry = entry_of(c);
    if (!entry) return bad_alpha(label, x, y, c[3]);
    const bool transparent = *entry == transparent_clut_entry;
    for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
        const std::uint16_t g = maker.options.given_clut[i];
        if (transparent ? clut_entry_is_transparent(g) : !clut_entry_is_transparent(g) && same_components(g, *entry)) {
            return static_cast<std::uint8_t>(i);
        }
    }
    failure missing = transparent ? fail_at(label, pixel_text(x, y) + "transparent, and the CLUT of " +
                                                       maker.options.given_clut_name + " has no entry " +
                                                       clut_entry_text(transparent_clut_entry))
                                  : fail_at(label, pixel_text(x, y) + "colour " + colour_text(c) +
                                                       " is not in the CLUT of " + maker.options.given_clut_name);
    // Another of the given blocks may hold it.
    return maker.options.given_cluts.size() > 1 ? for_more_blocks(std::move(missing)) : missing;
}

result<std::uint8_t> value_of_index(bank_maker& maker, const decoded_image& image, std::uint8_t index,
                                    std::size_t which, const image_label& label, std::uint32_t x, std::uint32_t y) {
    if (index >= clut_entries_per_block) {
        return fail_at(label, pixel_text(x, y) + "palette index " + std::to_string(index) + "; a CLUT holds " +
                                  std::to_string(clut_entries_per_block) +
                                  " entries (--remap builds one from the colours)");
    }
    if (index >= image.colours.size()) return not_in_palette(image, index, label, x, y);
    const rgba_colour c = as_made(maker.options, image.colours[index]);
    const std::optional<std::uint16_t> entry = entry_of(c);
    if (!entry) return bad_alpha(label, x, y, c[3]);
    // With many blocks, sprites that disagree go to different blocks.
    if (maker.options.many_blocks) return index;
    bank_maker::index_entry& slot = maker.indices[index];
    if (!slot.used) {
        slot = {true, true, *entry, c, which, false};
        return index;
    }
    if (slot.clut_entry != *entry) {
        return for_more_blocks(fail_at(label, "palette entry " + std::to_string(index) + " is " + colour_text(c) +
                                                  " where " + maker.labels[slot.image].text() + " has " +
                                                  colour_text(slot.colour) + "; a bank has one CLUT"));
    }
    if (!slot.shared && !same_colour(c, slot.colour)) {
        slot.shared = true;
        maker.warnings.push_back(
            {label.file, label.about("palette entry " + std::to_string(index) + " is " + colour_text(c) + " where " +
                                     maker.labels[slot.image].text() + " has " + colour_text(slot.colour) +
                                     "; they share CLUT entry " + clut_entry_text(slot.clut_entry))});
    }
    return index;
}

// The colour of a pixel's id, or its refusal when the id is an index past
// the palette.
result<std::uint8_t> value_of(bank_maker& maker, const decoded_image& image, std::uint32_t x, std::uint32_t y) {
    const bank_maker::image_state& at = maker.current;
    if (maker.options.rule == clut_rule::keep_indices) {
        return value_of_index(maker, image, id_at(image, x, y), at.which, at.label, x, y);
    }
    if (!image.packed && image.indexed) {
        const std::uint8_t index = id_at(image, x, y);
        if (index >= image.colours.size()) return not_in_palette(image, index, at.label, x, y);
    }
    const rgba_colour c = as_made(maker.options, colour_at(image, x, y));
    if (maker.options.many_blocks) return value_from_own(maker, image, c, at.label, x, y);
    if (maker.options.rule == clut_rule::given) return value_from_given(maker, c, at.label, x, y);
    return value_from_colours(maker, c, at.which, at.label, x, y);
}

// The ids of the cell at (x0, y0), one a byte: row r at ids + r * stride.
// For an image of whole colours there are none.
struct cell_ids {
    const std::uint8_t* ids = nullptr;
    std::size_t stride = 0;
};

cell_ids ids_of_cell(bank_maker::image_state& at, const decoded_image& image, std::uint32_t x0, std::uint32_t y0) {
    if (image.packed) return {};
    if (image.index_bits == 8) return {index_row(image, y0) + x0, image.width};
    at.cell_ids.resize(std::size_t{at.cell.width} * at.cell.height);
    for (std::uint32_t r = 0; r < at.cell.height; ++r) {
        unpack_ids(image, x0, y0 + r, at.cell.width, at.cell_ids.data() + std::size_t{r} * at.cell.width);
    }
    return {at.cell_ids.data(), at.cell.width};
}

#if BANKJOIN_SSSE3
// Whether any of `width` ids is drawn, sixteen at a time through the
// drawn flags of ids below 16 (pshufb); ids of 16 and more one by one.
__attribute__((target("ssse3"))) bool any_drawn_ssse3(const std::uint8_t* ids, std::uint32_t width,
                                                      const std::array<bool, max_colour_ids>& drawn) {
    alignas(16) std::uint8_t flags[16];
    for (std::size_t i = 0; i < 16; ++i) flags[i] = drawn[i] ? 0xff : 0;
    const __m128i table = _mm_load_si128(reinterpret_cast<const __m128i*>(flags));
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xf0));
    std::uint32_t i = 0;
    for (; i + 16 <= width; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xffff) {
            for (std::uint32_t k = i; k < i + 16; ++k) {
                if (drawn[ids[k]]) return true;
            }
            continue;
        }
        if (_mm_movemask_epi8(_mm_shuffle_epi8(table, v)) != 0) return true;
    }
    for (; i < width; ++i) {
        if (drawn[ids[i]]) return true;
    }
    return false;
}
#endif

bool cell_is_empty(const bank_maker& maker, const decoded_image& image, std::uint32_t x0, std::uint32_t y0,
                   cell_ids cell) {
    const bank_maker::image_state& at = maker.current;
#if BANKJOIN_SSSE3
    if (!image.packed && cpu_has_ssse3()) {
        for (std::uint32_t r = 0; r < at.cell.height; ++r) {
            if (any_drawn_ssse3(cell.ids + r * cell.stride, at.cell.width, at.drawn)) return false;
        }
        return true;
    }
#endif
    for (std::uint32_t r = 0; r < at.cell.height; ++r) {
        if (image.packed) {
            const std::uint32_t* row = image.packed.get() + std::size_t{y0 + r - image.first_row} * image.width;
            for (std::uint32_t x = x0; x < x0 + at.cell.width; ++x) {
                if (as_made(maker.options, unpack_colour(row[x]))[3] != 0) return false;
            }
            continue;
        }
        const std::uint8_t* ids = cell.ids + r * cell.stride;
        for (std::uint32_t i = 0; i < at.cell.width; ++i) {
            if (at.drawn[ids[i]]) return false;
        }
    }
    return true;
}

// Where the pair of ids a, b (both below 16) stands in the table of pairs.
// Only an index: the byte stored there is packed as bank/pixels.h says.
constexpr std::uint8_t pair_index(std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a | b << 4); }

// Sets the pixel value of an id, and of the pairs of ids below 16 it is in.
void set_value(bank_maker::image_state& at, std::uint8_t id, std::uint8_t v) {
    at.value[id] = v;
    at.stored_current = false;
    if (id >= clut_entries_per_block) return;
    for (std::uint8_t other = 0; other < clut_entries_per_block; ++other) {
        const std::uint8_t w = at.value[other];
        const bool known = ((v | w) & unresolved) == 0;
        at.pair[pair_index(id, other)] = known ? pack_pixel_pair(v, w) : unresolved_pair;
        at.pair[pair_index(other, id)] = known ? pack_pixel_pair(w, v) : unresolved_pair;
    }
}

// Packs a row of ids through the table of pairs, one look-up a byte, when
// every id is below 16 and known; false otherwise. Eight ids at a time where
// the host's byte order lets a 64-bit word hold them in memory order.
#if BANKJOIN_SSSE3
// Sixteen ids at a time: each looked up in the values of ids below 16
// (pshufb), each pair of values joined into a byte (pmaddubsw: the first
// pixel plus 16 times the second, as pack_pixel_pair packs them). Returns
// how many ids were packed: up to the first sixteen that hold an id of 16
// or more or one whose value is not known.
__attribute__((target("ssse3"))) std::uint32_t pack_known_ssse3(const std::uint8_t* ids, std::uint32_t width,
                                                                const std::uint8_t* value, std::uint8_t* out) {
    static_assert(pack_pixel_pair(1, 2) == (1 | 2 << 4), "the first pixel in the low nibble");
    const __m128i table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value));
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xf0));
    const __m128i weights = _mm_set1_epi16(1 | 16 << 8);
    std::uint32_t i = 0;
    for (; i + 16 <= width; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xffff) break;
        const __m128i values = _mm_shuffle_epi8(table, v);
        if (_mm_movemask_epi8(values) != 0) break;  // unresolved
        const __m128i pairs = _mm_maddubs_epi16(values, weights);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i / pixels_per_byte), _mm_packus_epi16(pairs, pairs));
    }
    return i;
}

// pack_known_ssse3 over the rows of a cell `width` ids wide, a multiple of
// sixteen, the table taken once: row r of ids at ids + r * stride, packed at
// out + r * out_stride. Returns how many rows, from the first, were packed
// whole.
__attribute__((target("ssse3"))) std::uint32_t pack_known_rows_ssse3(const std::uint8_t* ids, std::size_t stride,
                                                                     std::uint32_t width, std::uint32_t rows,
                                                                     const std::uint8_t* value, std::uint8_t* out,
                                                                     std::size_t out_stride) {
    const __m128i table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value));
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xf0));
    const __m128i weights = _mm_set1_epi16(1 | 16 << 8);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = ids + r * stride;
        std::uint8_t* into = out + r * out_stride;
        for (std::uint32_t i = 0; i < width; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xffff) return r;
            const __m128i values = _mm_shuffle_epi8(table, v);
            if (_mm_movemask_epi8(values) != 0) return r;  // unresolved
            const __m128i pairs = _mm_maddubs_epi16(values, weights);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(into + i / pixels_per_byte), _mm_packus_epi16(pairs, pairs));
        }
    }
    return rows;
}
#endif

bool pack_known_row(const std::uint8_t* ids, std::uint32_t width, const std::uint16_t* pair, const std::uint8_t* value,
                    std::uint8_t* out) {
    std::uint32_t i = 0;
    std::uint16_t seen = 0;
#if BANKJOIN_SSSE3
    static_assert(unresolved == 0x80, "an unresolved value has the bit pshufb and movemask see");
    if (cpu_has_ssse3()) i = pack_known_ssse3(ids, width, value, out);
#else
    (void)value;
#endif
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t high_nibbles = 0xf0f0f0f0f0f0f0f0;
        for (; i + 8 <= width; i += 8) {
            std::uint64_t x;
            std::memcpy(&x, ids + i, sizeof x);
            if ((x & high_nibbles) != 0) return false;
            // Byte 2k of y is pair_index(ids[i + 2k], ids[i + 2k + 1]).
            const std::uint64_t y = x | x >> 4;
            const std::uint16_t a = pair[y & 0xff], b = pair[(y >> 16) & 0xff], c = pair[(y >> 32) & 0xff],
                                d = pair[(y >> 48) & 0xff];
            seen = static_cast<std::uint16_t>(seen | a | b | c | d);
            std::uint8_t* into = out + i / pixels_per_byte;
            into[0] = static_cast<std::uint8_t>(a);
            into[1] = static_cast<std::uint8_t>(b);
            into[2] = static_cast<std::uint8_t>(c);
            into[3] = static_cast<std::uint8_t>(d);
        }
    }
    for (; i < width; i += 2) {
        if (ids[i] > max_pixel_value || ids[i + 1] > max_pixel_value) return false;
        const std::uint16_t v = pair[pair_index(ids[i], ids[i + 1])];
        seen = static_cast<std::uint16_t>(seen | v);
        out[i / pixels_per_byte] = static_cast<std::uint8_t>(v);
    }
    return (seen & unresolved_pair) == 0;
}

// The packed pixels of one row of a cell, whose ids (for an image of ids)
// are at `ids`.
status put_row(bank_maker& maker, const decoded_image& image, std::uint32_t x0, std::uint32_t y,
               const std::uint8_t* ids, std::uint8_t* out) {
    bank_maker::image_state& at = maker.current;
    const std::uint32_t width = at.cell.width;
    const std::uint32_t bytes = row_bytes(static_cast<std::uint8_t>(width));
    if (image.packed) {
        const std::uint32_t* row = image.packed.get() + std::size_t{y - image.first_row} * image.width + x0;
        for (std::uint32_t i = 0; i < width; ++i) {
            auto found = at.packed_value.find(row[i]);
            if (found == at.packed_value.end()) {
                const result<std::uint8_t> v = value_of(maker, image, x0 + i, y);
                if (!v) return v.error;
                found = at.packed_value.emplace(row[i], *v).first;
            }
            set_pixel_in_row(out, i, found->second);
        }
        return done();
    }
    // Most rows hold only ids below 16 that are known.
    if (pack_known_row(ids, width, at.pair.data(), at.value.data(), out)) return done();
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint8_t seen = 0;
        for (std::uint32_t i = 0; i < bytes; ++i) {
            const std::uint8_t first = at.value[ids[2 * i]], second = at.value[ids[2 * i + 1]];
            seen |= first | second;
            out[i] = pack_pixel_pair(first, second);
        }
        if ((seen & unresolved) == 0) return done();
        // Some ids are new: work them out in pixel order, then pack again.
        for (std::uint32_t i = 0; i < width; ++i) {
            if ((at.value[ids[i]] & unresolved) == 0) continue;
            const result<std::uint8_t> v = value_of(maker, image, x0 + i, y);
            if (!v) return v.error;
            set_value(at, ids[i], *v);
        }
    }
    return done();
}

// Whether the cells of an image held as stored rows start and end on whole
// stored bytes, so that their pixels come a stored byte at a time.
bool cells_on_stored_bytes(const decoded_image& image, cell_size cell) {
    return image.index_bits < 8 && std::size_t{cell.width} * image.index_bits % 8 == 0;
}

// Packs the cell at (x0, y0) of an image held as stored rows into `out`, a
// stored byte at a time; the flags of the indices met, together: whether
// any is drawn (looked for only with `find_drawn`), and whether any has no
// pixel value yet (its pixels are then not what they must be).
std::uint8_t pack_stored_cell(bank_maker::image_state& at, const decoded_image& image, std::uint32_t x0,
                              std::uint32_t y0, bool find_drawn, std::uint8_t* out) {
    if (!at.stored_current) {
        std::array<std::uint8_t, max_stored_indices> values{}, flags{};
        at.stored_known = true;
        for (std::size_t i = 0; i < max_stored_indices; ++i) {
            const bool known = (at.value[i] & unresolved) == 0 || i >> image.index_bits != 0;
            values[i] = known ? at.value[i] & max_pixel_value : 0;
            flags[i] = static_cast<std::uint8_t>((at.drawn[i] ? drawn_index : 0) | (known ? 0 : unknown_index));
            at.stored_known = at.stored_known && known;
        }
        fill_stored_row_tables(at.stored, image.index_bits, values, flags);
        at.stored_current = true;
    }
    const std::size_t from = std::size_t{x0} * image.index_bits / 8;
    const std::size_t count = std::size_t{at.cell.width} * image.index_bits / 8;
    const std::uint32_t bytes = row_bytes(static_cast<std::uint8_t>(at.cell.width));
    const std::size_t stride = id_row_bytes(image);
    const std::uint8_t* in = index_row(image, y0) + from;
    std::uint8_t met = 0;
    std::uint32_t r = 0;
    // With every index known, the flags matter only until a drawn one; the
    // rows after it go in one call.
    for (; r < at.cell.height && !(at.stored_known && (!find_drawn || (met & drawn_index) != 0)); ++r) {
        met |= pack_stored_row(at.stored, in + r * stride, count, out + std::size_t{r} * bytes);
    }
    if (r < at.cell.height) {
        pack_stored_rows(at.stored, in + r * stride, stride, count, at.cell.height - r, out + std::size_t{r} * bytes,
                         bytes);
    }
    return met;
}

}  // namespace

std::string colour_text(rgba_colour colour) {
    if (colour[3] == 0) return "transparent";
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour[0], colour[1], colour[2]);
    return text;
}

std::string clut_entry_text(std::uint16_t entry) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", entry);
    return text;
}

status check_cell_size(cell_size cell) {
    const std::string size = size_text(cell.width, cell.height);
    if (cell.width == 0 || cell.height == 0) return fail(size + " has no pixels");
    if (cell.width > max_sprite_width || cell.height > max_sprite_height) {
        return fail(size + " is larger than a sprite can be (" + size_text(max_sprite_width, max_sprite_height) + ")");
    }
    if (drawn_width(static_cast<std::uint8_t>(cell.width)) != cell.width) {
        return fail(size + ": a sprite's width must be even");
    }
    return done();
}

std::uint32_t padded_width(std::uint32_t width, const make_options& options) {
    return options.pad && width % 2 != 0 ? width + 1 : width;
}

status check_image_size(std::uint32_t width, std::uint32_t height, const make_options& options, bool whole) {
    if (options.cell && !whole) {
        const cell_size cell = *options.cell;
        if (width % cell.width != 0 || height % cell.height != 0) {
            return fail(size_text(width, height) + " does not divide into " + size_text(cell.width, cell.height) +
                        " cells");
        }
        return done();
    }
    const std::uint32_t made_width = padded_width(width, options);
    if (made_width > max_sprite_width || height > max_sprite_height) {
        return fail(size_text(width, height) + " is larger than a sprite can be (" +
                    size_text(max_sprite_width, max_sprite_height) + ")" + (whole ? "" : "; slice it with --cell"));
    }
    if (drawn_width(static_cast<std::uint8_t>(made_width)) != made_width) {
        return fail(plural(width, "pixel", "pixels") +
                    " wide; a sprite's width must be even (--pad adds a transparent column)");
    }
    return done();
}

result<decoded_image> pad_image(const decoded_image& image) {
    const std::uint32_t w = image.width;
    if (image.first_row != 0 || image.rows_held < image.height) return fail("an image padded must be held whole");
    std::vector<rgba_colour> palette;
    std::uint8_t clear = 0;
    const bool by_index = image.indexed && !image.packed;
    if (by_index) {
        palette = image.colours;
        std::size_t i = 0;
        while (i < palette.size() && palette[i][3] != 0) ++i;
        if (i == palette.size()) {
            if (palette.size() >= max_colour_ids) {
                return fail("--pad: the palette holds " + std::to_string(max_colour_ids) +
                            " colours and none is transparent, so no column can be added");
            }
            palette.push_back({0, 0, 0, 0});
        }
        clear = static_cast<std::uint8_t>(i);
    }
    result<decoded_image> out = start_image(w + 1, image.height, by_index, palette);
    if (!out) return out;
    std::vector<std::uint8_t> row(by_index ? std::size_t{w} + 1 : (std::size_t{w} + 1) * 4, 0);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (by_index) {
            unpack_ids(image, 0, y, w, row.data());
            row[w] = clear;
            put_indices(*out, y, 0, 1, row.data(), w + 1);
            continue;
        }
        for (std::uint32_t x = 0; x < w; ++x) {
            const rgba_colour c = colour_at(image, x, y);
            std::memcpy(row.data() + std::size_t{x} * 4, c.data(), 4);
        }
        if (status put = put_colours(*out, y, 0, 1, row.data(), w + 1); !put.ok()) return put.error;
    }
    return out;
}

bank_capacity image_capacity(std::uint32_t width, std::uint32_t height, const make_options& options) {
    if (!options.cell) {
        const std::uint32_t made = padded_width(width, options);
        return {1, std::uint64_t{height} * row_bytes(static_cast<std::uint8_t>(made))};
    }
    const cell_size cell = *options.cell;
    const std::uint64_t cells = std::uint64_t{width / cell.width} * (height / cell.height);
    return {cells, cells * cell.height * row_bytes(static_cast<std::uint8_t>(cell.width))};
}

std::uint64_t bank_buffer_size(bank_capacity capacity, const make_options& options) {
    const std::uint64_t sprites = std::min<std::uint64_t>(capacity.sprites, max_bank_sprites);
    const std::uint64_t blocks =
        options.many_blocks ? std::max<std::uint64_t>({1, sprites, options.given_cluts.size()}) : 1;
    return header_size + clut_block_size * blocks + pblk_entry_size * sprites + capacity.pixel_bytes;
}

void bank_maker_closer::operator()(bank_maker* maker) const { delete maker; }

result<bank_maker_handle> start_bank(const make_options& options, bank_capacity capacity,
                                     std::span<std::uint8_t> buffer) {
    if (buffer.size() < bank_buffer_size(capacity, options)) return fail("the buffer for the bank is too small");
    bank_maker_handle maker(new (std::nothrow) bank_maker);
    if (!maker) return out_of_memory();
    maker->options = options;
    maker->buffer = buffer.data();
    maker->buffer_size = buffer.size();
    maker->head = static_cast<std::size_t>(bank_buffer_size(capacity, options) - capacity.pixel_bytes);
    maker->pixel_capacity = static_cast<std::size_t>(capacity.pixel_bytes);
    // The sprites' records are taken once, at the most the images can
    // give, so that no growing of them holds an old copy beside a new one.
    const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(capacity.sprites, max_bank_sprites));
    maker->entries.reserve(most);
    maker->sprites.reserve(most);
    if (options.many_blocks) maker->sprite_sets.reserve(most);
    return maker;
}

status begin_image(bank_maker& maker, const decoded_image& image, const image_label& label, bool whole) {
    const std::size_t which = maker.labels.size();
    maker.labels.push_back(label);
    if (maker.options.rule == clut_rule::keep_indices && !image.indexed) {
        return fail_at(label, "not an indexed image, so it has no palette indices to keep");
    }
    make_options sized = maker.options;
    if (whole) sized.cell.reset();
    sized.pad = false;  // padded before it comes here
    if (status fits = check_image_size(image.width, image.height, sized, whole); !fits.ok()) {
        return fail_at(label, fits.reason());
    }
    std::uint32_t& palette_block = maker.palette_block.emplace_back(no_given_block);
    if (image.indexed && image.colours.size() <= clut_entries_per_block) {
        clut_block_entries entries{};
        for (std::size_t i = 0; i < image.colours.size(); ++i)
            entries[i] = entry_of(image.colours[i]).value_or(transparent_clut_entry);
        const auto number = static_cast<std::uint32_t>(maker.palette_number.size());
        palette_block = maker.palette_number.try_emplace(entries, number).first->second;
    }
    bank_maker::image_state& at = maker.current;
    at.which = which;
    at.label = label;
    at.whole = whole;
    at.cell_number.reset();
    at.cell = sized.cell.value_or(cell_size{image.width, image.height});
    at.value.fill(unresolved);
    at.pair.fill(unresolved_pair);
    at.packed_value.clear();
    at.summary = {image.width, image.height, 0, 0, maker.sprites.size(), 0};
    at.summary.cells = std::uint64_t{image.width / at.cell.width} * (image.height / at.cell.height);
    if (maker.options.rule == clut_rule::keep_indices) {
        for (std::size_t i = 0; i < clut_entries_per_block && i < image.colours.size(); ++i) {
            bank_maker::index_entry& slot = maker.indices[i];
            if (slot.defined) continue;
            slot.defined = true;
            slot.colour = as_made(maker.options, image.colours[i]);
            slot.clut_entry = entry_of(slot.colour).value_or(transparent_clut_entry);
            slot.image = which;
        }
        if (maker.options.many_blocks) {
            bank_maker::image_palette palette;
            for (std::size_t i = 0; i < clut_entries_per_block && i < image.colours.size(); ++i) {
                palette.entries[i] =
                    entry_of(as_made(maker.options, image.colours[i])).value_or(transparent_clut_entry);
                palette.defined = static_cast<std::uint16_t>(palette.defined | 1u << i);
            }
            maker.palettes.push_back(palette);
        }
    }
    return done();
}

status add_rows(bank_maker& maker, const decoded_image& image) {
    bank_maker::image_state& at = maker.current;
    const cell_size cell = at.cell;
    if (image.first_row % cell.height != 0 || image.rows_held % cell.height != 0) {
        return fail_at(at.label, "rows held that are not whole cells");
    }
    for (std::size_t id = 0; id < max_colour_ids; ++id) {
        // An id that stands for no colour (an index past the palette) is
        // drawn, so that its cell is kept and the index refused.
        at.drawn[id] = id >= image.colours.size() || as_made(maker.options, image.colours[id])[3] != 0;
    }
    at.stored_current = false;
    const bool by_stored_bytes = cells_on_stored_bytes(image, cell);
    const std::uint32_t columns = image.width / cell.width;
    const bool cells = maker.options.cell && !at.whole;
    const bool skip_empty = cells && !maker.options.keep_empty;
    const std::uint32_t bytes_per_row = row_bytes(static_cast<std::uint8_t>(cell.width));
    const std::size_t sprite_bytes = std::size_t{bytes_per_row} * cell.height;
    // many_blocks, from_colours and given: each cell's pixel values are its own.
    const bool own_values = maker.options.many_blocks && maker.options.rule != clut_rule::keep_indices;
    const auto add_sprite = [&](std::uint32_t x0, std::uint32_t y0, const std::uint8_t* pixels) {
        if (maker.options.many_blocks) {
            if (!own_values) {
                std::uint16_t used = 0;
                for (std::size_t i = 0; i < sprite_bytes; ++i) {
                    used = static_cast<std::uint16_t>(used | 1u << pixel_in_row(pixels + i, 0) |
                                                      1u << pixel_in_row(pixels + i, 1));
                }
                at.own.used = used;
            }
            maker.sprite_sets.push_back(at.own);
        }
        maker.pixel_used += sprite_bytes;
        const auto w = static_cast<std::uint8_t>(cell.width), h = static_cast<std::uint8_t>(cell.height);
        maker.entries.push_back({w, h, 0, 0});
        std::optional<std::uint32_t> number;
        if (cells) number = y0 / cell.height * columns + x0 / cell.width;
        maker.sprites.push_back({static_cast<std::uint32_t>(at.which), number, w, h});
        ++at.summary.sprites;
    };
    const auto too_many = [&] {
        return fail_at(at.label, "more than " + std::to_string(max_bank_sprites) +
                                     " sprites; a bank counts its sprites in 16 bits");
    };
    for (std::uint32_t y0 = image.first_row; y0 < image.first_row + image.rows_held; y0 += cell.height) {
        for (std::uint32_t cx = 0; cx < columns; ++cx) {
            const std::uint32_t x0 = cx * cell.width;
            if (cells) at.cell_number = y0 / cell.height * columns + cx;
            if (own_values) {
                at.own = {};
                at.value.fill(unresolved);
                at.pair.fill(unresolved_pair);
                at.packed_value.clear();
                at.stored_current = false;
            }
            std::uint8_t* out = maker.buffer + maker.head + maker.pixel_used;
            const bool room = maker.pixel_capacity - maker.pixel_used >= sprite_bytes;
            if (by_stored_bytes && room) {
                // A stored byte at a time, unless an index in the cell has no
                // pixel value yet: then id by id below, which works the new
                // ones out in pixel order and packs the cell again.
                const std::uint8_t met = pack_stored_cell(at, image, x0, y0, skip_empty, out);
                if (skip_empty && (met & drawn_index) == 0) {
                    ++at.summary.skipped;
                    continue;
                }
                if ((met & unknown_index) == 0) {
                    if (maker.entries.size() == max_bank_sprites) return too_many();
                    add_sprite(x0, y0, out);
                    continue;
                }
            }
            const cell_ids ids = ids_of_cell(at, image, x0, y0);
            if (skip_empty && cell_is_empty(maker, image, x0, y0, ids)) {
                ++at.summary.skipped;
                continue;
            }
            if (maker.entries.size() == max_bank_sprites) return too_many();
            if (!room) return fail_at(at.label, "more pixel data than the bank was made ready for");
            std::uint32_t r = 0;
#if BANKJOIN_SSSE3
            // Cells a multiple of sixteen wide: as many rows as are known
            // in one call.
            if (ids.ids && cell.width % 16 == 0 && cpu_has_ssse3()) {
                r = pack_known_rows_ssse3(ids.ids, ids.stride, cell.width, cell.height, at.value.data(), out,
                                          bytes_per_row);
            }
#endif
            for (; r < cell.height; ++r) {
                const std::uint8_t* row_ids = ids.ids ? ids.ids + r * ids.stride : nullptr;
                std::uint8_t* row_out = out + std::size_t{r} * bytes_per_row;
                // Most rows hold only ids below 16 that are known: packed
                // here, without a status made for each.
                if (row_ids && pack_known_row(row_ids, cell.width, at.pair.data(), at.value.data(), row_out)) continue;
                if (status put = put_row(maker, image, x0, y0 + r, row_ids, row_out); !put.ok()) return put;
            }
            add_sprite(x0, y0, out);
        }
    }
    return done();
}

void end_image(bank_maker& maker) { maker.images.push_back(maker.current.summary); }

std::size_t images_added(const bank_maker& maker) { return maker.images.size(); }

std::span<std::uint8_t> room_past_pixels(bank_maker& maker) {
    const std::size_t used = maker.head + maker.pixel_used;
    return {maker.buffer + used, maker.buffer_size - used};
}

void keep_repeats_of(bank_maker& maker, std::size_t image) {
    if (maker.keeps_repeats.size() <= image) maker.keeps_repeats.resize(image + 1);
    maker.keeps_repeats[image] = true;
}

status add_image(bank_maker& maker, const decoded_image& image, const image_label& label, bool whole) {
    if (status begun = begin_image(maker, image, label, whole); !begun.ok()) return begun;
    if (status added = add_rows(maker, image); !added.ok()) return added;
    end_image(maker);
    return done();
}

namespace {

// Gives the pixels of a sprite, at `pixels`, the values `to` of its own.
void revalue(std::uint8_t* pixels, std::size_t bytes, const std::array<std::uint8_t, clut_entries_per_block>& to) {
    bool same = true;
    for (std::size_t v = 0; v < to.size(); ++v) same = same && to[v] == v;
    if (same) return;
    std::array<std::uint8_t, 256> moved;
    for (std::size_t v = 0; v < moved.size(); ++v) {
        const auto byte = static_cast<std::uint8_t>(v);
        moved[v] = pack_pixel_pair(to[pixel_in_row(&byte, 0)], to[pixel_in_row(&byte, 1)]);
    }
    for (std::size_t i = 0; i < bytes; ++i) pixels[i] = moved[pixels[i]];
}

// The sprite as messages name it: "walk.png: cell 5", "walk.png".
image_label sprite_label(const bank_maker& maker, std::size_t k) {
    const made_sprite& s = maker.sprites[k];
    image_label label = maker.labels[s.image];
    if (s.cell) label.place = label.about("cell " + std::to_string(*s.cell));
    return label;
}

// Where entry e of a given block is, or none: the transparent entry is
// 0x0000, an opaque one the first opaque entry of its components.
std::optional<std::uint8_t> given_place(const clut_block_entries& block, std::uint16_t e) {
    for (std::size_t i = 0; i < block.size(); ++i) {
        const std::uint16_t g = block[i];
        if (e == transparent_clut_entry ? clut_entry_is_transparent(g)
                                        : !clut_entry_is_transparent(g) && same_components(g, e)) {
            return static_cast<std::uint8_t>(i);
        }
    }
    return std::nullopt;
}

// Sprites' shapes for sharing: two sprites are of one shape when they have
// the same size, the same pixels once each is renumbered by the order its
// values first show (pixels in order), and the same such number for the
// transparent value (or none: a sprite whose pixels show no transparent
// value has none).
struct shape_input {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t bytes = 0;
    std::uint8_t width = 0, height = 0;
    std::uint8_t transparent = 0xFF;  // the pixel value that draws transparent, or 0xFF
};

// A sprite's pixels renumbered: each value by the order it first shows
// (pixels in order, both of a byte), into `bytes`; and the number of its
// transparent value, or 0xFF when it has none or no pixel shows it.
struct renumbered {
    std::vector<std::uint8_t> bytes;
    std::uint8_t transparent = 0xFF;
};
void renumber(const shape_input& s, renumbered& out) {
    std::array<std::uint8_t, clut_entries_per_block> number;
    number.fill(0xFF);
    std::uint8_t shown = 0;
    out.bytes.resize(s.bytes);
    const auto number_of = [&](std::uint8_t v) {
        if (number[v] == 0xFF) number[v] = shown++;
        return number[v];
    };
    for (std::size_t i = 0; i < s.bytes; ++i) {
        const std::uint8_t low = number_of(pixel_in_row(s.pixels + i, 0));
        out.bytes[i] = pack_pixel_pair(low, number_of(pixel_in_row(s.pixels + i, 1)));
    }
    out.transparent = s.transparent == 0xFF ? 0xFF : number[s.transparent];
}

struct byte_canon;
std::uint64_t mix(std::uint64_t h, std::uint64_t v);
std::uint64_t bytes_hash(const std::uint8_t* pixels, std::size_t size, const byte_canon* canon, std::uint64_t seed);

// Each sprite's shape: a hash of its size, renumbered pixels and
// transparent number, sorted; where hashes meet, the sprite is compared
// with the first of each shape of that hash. shape[k] is the first sprite
// of sprite k's shape.
std::vector<std::uint32_t> number_shapes(std::span<const shape_input> sprites) {
    const std::size_t n = sprites.size();
    struct slot {
        std::uint64_t hash;
        std::uint32_t sprite;
    };
    std::vector<slot> slots(n);
    renumbered mine, theirs;
    for (std::size_t k = 0; k < n; ++k) {
        const shape_input& s = sprites[k];
        renumber(s, mine);
        slots[k] = {
            mix(bytes_hash(mine.bytes.data(), mine.bytes.size(), nullptr, mix(s.width, s.height)), mine.transparent),
            static_cast<std::uint32_t>(k)};
    }
    std::sort(slots.begin(), slots.end(),
              [](const slot& a, const slot& b) { return a.hash != b.hash ? a.hash < b.hash : a.sprite < b.sprite; });
    std::vector<std::uint32_t> shape(n);
    std::vector<std::uint32_t> firsts;  // of the shapes of one hash
    for (std::size_t run = 0; run < n;) {
        std::size_t end = run + 1;
        while (end < n && slots[end].hash == slots[run].hash) ++end;
        firsts.clear();
        for (std::size_t i = run; i < end; ++i) {
            const std::uint32_t k = slots[i].sprite;
            const shape_input& s = sprites[k];
            bool found = false;
            if (!firsts.empty()) renumber(s, mine);
            for (const std::uint32_t j : firsts) {
                const shape_input& t = sprites[j];
                if (t.width != s.width || t.height != s.height) continue;
                renumber(t, theirs);
                if (theirs.transparent != mine.transparent || theirs.bytes != mine.bytes) continue;
                shape[k] = j;
                found = true;
                break;
            }
            if (found) continue;
            shape[k] = k;
            firsts.push_back(k);
        }
        run = end;
    }
    return shape;
}

void place_by_agreement(bank_maker& maker) {
    struct open_block {
        clut_block_entries entries{};
        std::uint16_t used = 0;
        std::vector<std::size_t> images;
    };
    std::vector<open_block> blocks;
    for (std::size_t k = 0; k < maker.sprite_sets.size(); ++k) {
        const std::uint16_t used = maker.sprite_sets[k].used;
        const std::size_t image = maker.sprites[k].image;
        const bank_maker::image_palette& palette = maker.palettes[image];
        std::size_t b = 0;
        for (; b < blocks.size(); ++b) {
            bool agree = true;
            for (std::size_t i = 0; i < clut_entries_per_block && agree; ++i) {
                if ((used & blocks[b].used) >> i & 1u) agree = blocks[b].entries[i] == palette.entries[i];
            }
            if (agree) break;
        }
        if (b == blocks.size()) blocks.emplace_back();
        open_block& block = blocks[b];
        for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
            if (used >> i & 1u) block.entries[i] = palette.entries[i];
        }
        block.used = static_cast<std::uint16_t>(block.used | used);
        if (std::find(block.images.begin(), block.images.end(), image) == block.images.end()) {
            block.images.push_back(image);
        }
        maker.block_of[k] = static_cast<std::uint16_t>(b);
    }
    // Sprites that all came with palettes of at most 16 colours (a bank
    // given back, or its extraction) need no more blocks than there are
    // palettes: when the agreement above takes more, each palette is a
    // block again, its sprites in it.
    bool every_one_given = !maker.sprites.empty();
    for (const made_sprite& sprite : maker.sprites)
        every_one_given = every_one_given && maker.palette_block[sprite.image] != no_given_block;
    if (every_one_given && blocks.size() > maker.palette_number.size()) {
        std::vector<std::uint16_t> block_of_palette(maker.palette_number.size(), 0xFFFF);
        for (std::size_t k = 0; k < maker.sprites.size(); ++k) {
            const std::size_t image = maker.sprites[k].image;
            std::uint16_t& b = block_of_palette[maker.palette_block[image]];
            if (b == 0xFFFF) {
                b = static_cast<std::uint16_t>(maker.blocks.size());
                maker.blocks.push_back(maker.palettes[image].entries);
            }
            maker.block_of[k] = b;
        }
        return;
    }
    if (blocks.empty()) blocks.emplace_back();
    for (open_block& block : blocks) {
        for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
            if (block.used >> i & 1u) continue;
            const auto has = [&](std::size_t image) { return (maker.palettes[image].defined >> i & 1u) != 0; };
            auto from = std::find_if(block.images.begin(), block.images.end(), has);
            if (from != block.images.end()) block.entries[i] = maker.palettes[*from].entries[i];
        }
        maker.blocks.push_back(block.entries);
    }
}

status place_from_colours(bank_maker& maker, std::span<std::uint8_t* const> pixels) {
    const std::size_t n = maker.sprite_sets.size();
    std::vector<colour_set> sets(n);
    for (std::size_t k = 0; k < n; ++k) {
        const bank_maker::sprite_colours& own = maker.sprite_sets[k];
        sets[k].assign(own.entries.begin(), own.entries.begin() + own.count);
    }
    std::vector<std::uint32_t> start(n);
    for (std::size_t k = 0; k < n; ++k) start[k] = maker.palette_block[maker.sprites[k].image];
    pack_options packing;
    packing.capacity = clut_entries_per_block;
    packing.step_budget = maker.options.pack_steps;
    packing.target_blocks = maker.options.pack_target;
    packing.start = start;
    const pack_result packed = pack_colour_sets(sets, packing);
    if (packed.block_of.size() != n)
        return fail("the packer placed " + std::to_string(packed.block_of.size()) + " of " + std::to_string(n) +
                    " sprites");
    // Numbered in the order of their first sprite, whatever the packer's
    // numbers.
    std::unordered_map<std::uint32_t, std::uint16_t> number;
    for (std::size_t k = 0; k < n; ++k) {
        const auto [at, fresh] = number.emplace(packed.block_of[k], static_cast<std::uint16_t>(number.size()));
        maker.block_of[k] = at->second;
    }
    struct filling {
        std::vector<std::uint16_t> entries;
        bool transparent = false;
    };
    std::vector<filling> blocks(std::max<std::size_t>(number.size(), 1));
    for (std::size_t k = 0; k < n; ++k) {
        const bank_maker::sprite_colours& own = maker.sprite_sets[k];
        for (std::uint8_t v = 0; v < own.count; ++v) {
            if (own.entries[v] == transparent_clut_entry) blocks[maker.block_of[k]].transparent = true;
        }
    }
    if (maker.options.share) {
        // The blocks' orders that line up the most palette swaps, in the
        // blocks the packer chose: every sprite's pixels are its own values.
        std::vector<shape_input> inputs(n);
        for (std::size_t k = 0; k < n; ++k) {
            const bank_maker::sprite_colours& own = maker.sprite_sets[k];
            const auto at = std::find(own.entries.begin(), own.entries.begin() + own.count, transparent_clut_entry);
            const auto transparent = static_cast<std::uint8_t>(at - own.entries.begin());
            inputs[k] = {pixels[k], pblk_pixel_size(maker.entries[k]), maker.entries[k].width, maker.entries[k].height,
                         transparent < own.count ? transparent : std::uint8_t{0xFF}};
        }
        const std::vector<std::uint32_t> shape = number_shapes(inputs);
        std::vector<swap_sprite> swaps(n);
        for (std::size_t k = 0; k < n; ++k) {
            const bank_maker::sprite_colours& own = maker.sprite_sets[k];
            swaps[k].block = maker.block_of[k];
            swaps[k].shape = shape[k];
            swaps[k].bytes = inputs[k].bytes;
            std::copy(own.entries.begin(), own.entries.begin() + own.count, swaps[k].entries.begin());
            swaps[k].count = own.count;
        }
        line_up_options lining;
        lining.capacity = clut_entries_per_block;
        lining.first = transparent_clut_entry;
        // As the packer's: a budget that grows with the sprites, so that a
        // large bank gets as many tries a shape as a small one.
        lining.step_budget = maker.options.pack_steps + pack_options{}.steps_per_set * n;
        const line_up_result lined = line_up_swaps(swaps, blocks.size(), lining);
        for (std::size_t b = 0; b < blocks.size() && b < lined.blocks.size(); ++b) {
            blocks[b].entries.assign(lined.blocks[b].begin(), lined.blocks[b].end());  // free places stay 0x0000
        }
        maker.lined_up = true;
        maker.lined_shared = lined.bytes_shared;
        maker.lined_most = lined.most_shared;
    } else {
        for (filling& b : blocks) {
            if (b.transparent) b.entries.push_back(transparent_clut_entry);
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        const bank_maker::sprite_colours& own = maker.sprite_sets[k];
        filling& b = blocks[maker.block_of[k]];
        std::array<std::uint8_t, clut_entries_per_block> to{};
        for (std::uint8_t v = 0; v < own.count; ++v) {
            auto at = std::find(b.entries.begin(), b.entries.end(), own.entries[v]);
            if (at == b.entries.end()) {
                if (b.entries.size() == clut_entries_per_block) {
                    return fail_at(sprite_label(maker, k),
                                   "the packer put more than " + std::to_string(clut_entries_per_block) +
                                       " entries in CLUT block " + std::to_string(maker.block_of[k]));
                }
                at = b.entries.insert(b.entries.end(), own.entries[v]);
            }
            to[v] = static_cast<std::uint8_t>(at - b.entries.begin());
        }
        revalue(pixels[k], pblk_pixel_size(maker.entries[k]), to);
    }
    for (const filling& b : blocks) {
        clut_block_entries entries{};
        std::copy(b.entries.begin(), b.entries.end(), entries.begin());
        maker.blocks.push_back(entries);
    }
    maker.proof = {true, std::max<std::size_t>(packed.lower_bound, 1), {}};
    for (const std::uint32_t k : packed.clique) maker.proof.clique.push_back(sprite_label(maker, k).text());
    return done();
}

status place_in_given(bank_maker& maker, std::span<std::uint8_t* const> pixels) {
    const std::vector<clut_block_entries>& given = maker.options.given_cluts;
    // The blocks that hold each entry, in order. A block that holds all of
    // a sprite's entries holds its rarest one, so only that entry's blocks
    // are tried: a bank of many blocks, most of them decoys, costs no more
    // than the blocks that could serve. Sprites of the same entries take
    // the same block, found once.
    // Entries match as given_place matches them: the transparent entry
    // only itself, any other by its components.
    const auto match_key = [](std::uint16_t e) -> std::uint32_t {
        return clut_entry_is_transparent(e) ? 0x10000u : e & ~std::uint32_t{clut_entry_bit15} & 0xFFFFu;
    };
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> holding;
    for (std::size_t b = 0; b < given.size(); ++b) {
        for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
            if (given_place(given[b], given[b][i]) != i) continue;  // an entry's first place in its block
            holding[match_key(given[b][i])].push_back(static_cast<std::uint32_t>(b));
        }
    }
    static const std::vector<std::uint32_t> none;
    const auto blocks_holding = [&](std::uint16_t entry) -> const std::vector<std::uint32_t>& {
        const auto found = holding.find(match_key(entry));
        return found == holding.end() ? none : found->second;
    };
    std::unordered_map<std::string, std::optional<std::uint32_t>> chosen;
    std::size_t last = 0;
    for (std::size_t k = 0; k < maker.sprite_sets.size(); ++k) {
        const bank_maker::sprite_colours& own = maker.sprite_sets[k];
        std::array<std::uint16_t, clut_entries_per_block> sorted{};
        std::copy(own.entries.begin(), own.entries.begin() + own.count, sorted.begin());
        std::sort(sorted.begin(), sorted.begin() + own.count);
        const std::string key(reinterpret_cast<const char*>(sorted.data()), std::size_t{own.count} * sizeof sorted[0]);
        auto [memo, fresh] = chosen.try_emplace(key);
        if (fresh) {
            const std::vector<std::uint32_t>* candidates = &blocks_holding(own.count > 0 ? own.entries[0] : 0);
            for (std::uint8_t v = 1; v < own.count; ++v) {
                const std::vector<std::uint32_t>& these = blocks_holding(own.entries[v]);
                if (these.size() < candidates->size()) candidates = &these;
            }
            if (own.count == 0 && !given.empty()) memo->second = 0;
            for (const std::uint32_t b : *candidates) {
                bool holds = true;
                for (std::uint8_t v = 0; v < own.count && holds; ++v)
                    holds = given_place(given[b], own.entries[v]).has_value();
                if (holds) {
                    memo->second = b;
                    break;
                }
            }
        }
        const bool placed = memo->second.has_value();
        if (placed) {
            const std::uint32_t b = *memo->second;
            std::array<std::uint8_t, clut_entries_per_block> to{};
            for (std::uint8_t v = 0; v < own.count; ++v) to[v] = *given_place(given[b], own.entries[v]);
            maker.block_of[k] = static_cast<std::uint16_t>(b);
            last = std::max<std::size_t>(last, b);
            revalue(pixels[k], pblk_pixel_size(maker.entries[k]), to);
        }
        if (placed) continue;
        for (std::uint8_t v = 0; v < own.count; ++v) {
            if (!blocks_holding(own.entries[v]).empty()) continue;
            const std::string what = own.entries[v] == transparent_clut_entry
                                         ? "it is transparent, and no CLUT block of " + maker.options.given_clut_name +
                                               " has an entry " + clut_entry_text(transparent_clut_entry)
                                         : "colour " + colour_text(own.colours[v]) + " is in no CLUT block of " +
                                               maker.options.given_clut_name;
            return fail_at(sprite_label(maker, k), what);
        }
        return fail_at(sprite_label(maker, k), "no one CLUT block of " + maker.options.given_clut_name +
                                                   " holds all of its " + std::to_string(own.count) + " colours");
    }
    maker.blocks.assign(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(std::min(given.size(), last + 1)));
    if (maker.blocks.empty()) maker.blocks.push_back(maker.options.given_clut);
    return done();
}

// A sprite's pixel values as the colours they draw: for each value its CLUT
// entry, the transparent one as 0x0000 and an opaque one by its components
// with bit 15 set (entries of a given block that differ only there draw
// alike).
using value_entries = std::array<std::uint16_t, clut_entries_per_block>;

std::uint16_t drawn_entry(std::uint16_t e) {
    return e == transparent_clut_entry ? e : static_cast<std::uint16_t>(e | clut_entry_bit15);
}

// What sprite k's values stand for before any sprite is placed in a block.
value_entries entries_of_values(const bank_maker& maker, std::size_t k) {
    value_entries out{};
    const make_options& o = maker.options;
    if (o.many_blocks && o.rule != clut_rule::keep_indices) {
        const bank_maker::sprite_colours& own = maker.sprite_sets[k];
        for (std::uint8_t v = 0; v < own.count; ++v) out[v] = own.entries[v];
    } else if (o.many_blocks) {
        out = maker.palettes[maker.sprites[k].image].entries;
    } else if (o.rule == clut_rule::keep_indices) {
        for (std::size_t i = 0; i < clut_entries_per_block; ++i) out[i] = maker.indices[i].clut_entry;
    } else if (o.rule == clut_rule::given) {
        out = o.given_clut;
    } else {
        for (const bank_maker::colour_entry& e : maker.colours) out[e.nibble] = e.clut_entry;
    }
    for (std::uint16_t& e : out) e = drawn_entry(e);
    return out;
}

// For each byte of pixels, the two entries its pixels draw, joined.
using byte_entries = std::array<std::uint32_t, 256>;
byte_entries entries_of_bytes(const value_entries& values) {
    byte_entries out;
    for (std::size_t b = 0; b < out.size(); ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        out[b] = std::uint32_t{values[pixel_in_row(&byte, 0)]} | std::uint32_t{values[pixel_in_row(&byte, 1)]} << 16;
    }
    return out;
}

}  // namespace

bool draws_alike(const clut_block_entries& a_entries, const std::uint8_t* a, const clut_block_entries& b_entries,
                 const std::uint8_t* b, std::size_t size) {
    // The same bytes by the same colours draw the same; anything else is
    // compared by what it draws (two values may draw one colour).
    if (a_entries == b_entries && std::memcmp(a, b, size) == 0) return true;
    const byte_entries d = entries_of_bytes(a_entries), e = entries_of_bytes(b_entries);
    std::size_t i = 0;
    while (i < size && d[a[i]] == e[b[i]]) ++i;
    return i == size;
}

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15u + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdu;
}

// How sprites' pixel bytes are hashed so that two that draw alike hash
// equal, by how their values stand for entries:
// - shared: every sprite's values stand for the same entries (one block).
//   Alike drawings are alike bytes once each value is taken to the first
//   value that draws its colour, the same for all; when no two values draw
//   one colour (as a rule) the bytes are hashed as they are stored.
// - first_seen: a sprite's values are its own entries in the order its
//   pixels first show them (many_blocks, from_colours or given). Alike
//   drawings show their colours in the same order, so the bytes, with each
//   value taken to the first that draws its colour, are alike, and so are
//   the colours in that order: both are hashed.
// - per_pixel: values are palette indices of each image's own palette
//   (many_blocks, keep_indices), where one colour may be any index: the
//   bytes are numbered afresh by the order each drawn colour first shows,
//   a pixel at a time.
enum class hash_way { shared, first_seen, per_pixel };

// For each byte, the byte with each of its values taken to the first value
// of `values` that draws its colour (for first_seen, renumbered among those
// first ones); `same` when every byte stays as it is.
struct byte_canon {
    std::array<std::uint8_t, 256> to{};
    bool same = true;
};
byte_canon canon_of(const value_entries& values, std::size_t count, bool renumber) {
    std::array<std::uint8_t, clut_entries_per_block> first{};
    std::uint8_t numbered = 0;
    bool same = true;
    for (std::size_t v = 0; v < clut_entries_per_block; ++v) {
        std::size_t u = 0;
        while (u < v && !(u < count && values[u] == values[v])) ++u;
        first[v] = u == v || v >= count ? (renumber ? numbered++ : static_cast<std::uint8_t>(v)) : first[u];
        same = same && first[v] == v;
    }
    byte_canon out;
    out.same = same;
    for (std::size_t b = 0; b < out.to.size(); ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        out.to[b] = pack_pixel_pair(first[pixel_in_row(&byte, 0)], first[pixel_in_row(&byte, 1)]);
    }
    return out;
}

constexpr std::uint64_t odd = 0x9e3779b97f4a7c15u;
// Eight bytes as one word, in the machine's order (hashes stay in one run).
std::uint64_t word_at(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
std::uint64_t step(std::uint64_t lane, std::uint64_t w) { return std::rotl((lane ^ w) * odd, 29); }

// A hash of `size` bytes, eight at a time in four independent lanes, each
// step a bijection of its lane (an xor, a multiply by an odd number, a
// rotation), so that no chain of one multiply after another waits on each
// word; through `canon` unless it is `same`.
std::uint64_t bytes_hash(const std::uint8_t* pixels, std::size_t size, const byte_canon* canon, std::uint64_t seed) {
    std::uint64_t lanes[4] = {seed, seed ^ 1, seed ^ 2, seed ^ 3};
    std::size_t i = 0;
    if (canon == nullptr || canon->same) {
        for (; i + 32 <= size; i += 32) {
            for (std::size_t l = 0; l < 4; ++l) lanes[l] = step(lanes[l], word_at(pixels + i + 8 * l));
        }
        // The lanes of the words past the last 32 bytes are those the
        // canonical bytes give them below, so both ways hash one drawing
        // alike.
        for (; i + 8 <= size; i += 8) lanes[(i >> 3) & 3] = step(lanes[(i >> 3) & 3], word_at(pixels + i));
    } else {
        std::uint8_t word[8];
        for (; i + 8 <= size; i += 8) {
            for (std::size_t b = 0; b < 8; ++b) word[b] = canon->to[pixels[i + b]];
            lanes[(i >> 3) & 3] = step(lanes[(i >> 3) & 3], word_at(word));
        }
    }
    std::uint64_t tail = 0;
    for (; i < size; ++i) {
        const std::uint8_t b = canon == nullptr || canon->same ? pixels[i] : canon->to[pixels[i]];
        tail = tail << 8 | b;
    }
    lanes[1] = step(lanes[1], tail);
    return mix(mix(mix(mix(lanes[0], lanes[1]), lanes[2]), lanes[3]), size);
}

// per_pixel: the bytes with their values numbered by the order each drawn
// colour first shows (pixels in order, both of a byte), hashed with those
// colours in that order.
std::uint64_t first_shown_hash(const value_entries& values, const std::uint8_t* pixels, std::size_t size,
                               std::uint64_t seed) {
    std::array<std::uint8_t, clut_entries_per_block> number{};
    std::array<std::uint16_t, clut_entries_per_block> shown{};
    std::uint16_t seen = 0;  // bit v once value v is numbered
    std::uint8_t count = 0;
    const auto number_of = [&](std::uint8_t v) {
        if (!(seen >> v & 1u)) {
            seen = static_cast<std::uint16_t>(seen | 1u << v);
            std::uint8_t c = 0;
            while (c < count && shown[c] != values[v]) ++c;
            if (c == count) shown[count++] = values[v];
            number[v] = c;
        }
        return number[v];
    };
    std::uint64_t lanes[4] = {seed, seed ^ 1, seed ^ 2, seed ^ 3};
    std::uint64_t word = 0;
    std::size_t i = 0;
    for (; i < size; ++i) {
        const std::uint8_t b = pixels[i];
        word = word << 8 | pack_pixel_pair(number_of(pixel_in_row(&b, 0)), number_of(pixel_in_row(&b, 1)));
        if ((i & 7) == 7) {
            lanes[(i >> 3) & 3] = step(lanes[(i >> 3) & 3], word);
            word = 0;
        }
    }
    lanes[1] = step(lanes[1], word);
    std::uint64_t h = mix(mix(mix(mix(lanes[0], lanes[1]), lanes[2]), lanes[3]), size);
    for (std::uint8_t c = 0; c < count; ++c) h = mix(h, shown[c]);
    return h;
}

// The message text of sprite k (before any is left out): "walk.png: cell
// 7"; and of a repeat and the sprite it repeats, the file said once when
// both are of one file.
std::string repeat_text(const bank_maker& maker, std::size_t k, std::size_t of) {
    const image_label a = sprite_label(maker, k), b = sprite_label(maker, of);
    // One file given twice: "u.bnk: sprite 0 again".
    if (a.text() == b.text()) return a.text() + " again";
    if (a.shown == b.shown && !a.place.empty() && !b.place.empty()) {
        return a.shown + ": " + a.place + " is " + b.place + " again";
    }
    return a.text() + " is " + b.text() + " again";
}

// Finds every sprite's repeat, and with unique leaves the repeats out.
// Each sprite is hashed by its size and what it draws. The sprites that
// repeat no other are kept by hash in an open table (those of one hash in a
// chain, in the order made), and each sprite in turn is compared, by the
// pixels and entries the bank holds, with those of its hash: the first that
// draws alike is the one it repeats; none, and it joins the chain.
void settle_repeats(bank_maker& maker) {
    if (maker.repeats_found) return;
    maker.repeats_found = true;
    const std::size_t n = maker.entries.size();
    const make_options& o = maker.options;
    const hash_way way = !o.many_blocks                      ? hash_way::shared
                         : o.rule == clut_rule::keep_indices ? hash_way::per_pixel
                                                             : hash_way::first_seen;
    std::vector<std::size_t> offset(n + 1);
    for (std::size_t k = 0; k < n; ++k) offset[k + 1] = offset[k] + pblk_pixel_size(maker.entries[k]);
    std::uint8_t* const data = maker.buffer + maker.head;
    const auto size_seed = [&](std::size_t k) { return mix(maker.entries[k].width, maker.entries[k].height); };
    std::vector<std::uint64_t> hashes(n);
    // Shared, every sprite's values stand for the entries of the first.
    const value_entries shared = way == hash_way::shared && n > 0 ? entries_of_values(maker, 0) : value_entries{};
    const auto values_of = [&](std::size_t k) {
        return way == hash_way::shared ? shared : entries_of_values(maker, k);
    };
    if (way == hash_way::shared) {
        const byte_canon canon = n > 0 ? canon_of(shared, clut_entries_per_block, false) : byte_canon{};
        for (std::size_t k = 0; k < n; ++k) {
            hashes[k] = bytes_hash(data + offset[k], offset[k + 1] - offset[k], &canon, size_seed(k));
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            const value_entries values = entries_of_values(maker, k);
            std::uint64_t h = 0;
            if (way == hash_way::per_pixel) {
                h = first_shown_hash(values, data + offset[k], offset[k + 1] - offset[k], size_seed(k));
            } else {
                const std::size_t count = maker.sprite_sets[k].count;
                const byte_canon canon = canon_of(values, count, true);
                h = bytes_hash(data + offset[k], offset[k + 1] - offset[k], canon.same ? nullptr : &canon,
                               size_seed(k));
                // The colours in the order first shown, each once.
                for (std::size_t v = 0; v < count; ++v) {
                    if (std::find(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(v), values[v]) ==
                        values.begin() + static_cast<std::ptrdiff_t>(v))
                        h = mix(h, values[v]);
                }
            }
            hashes[k] = h;
        }
    }
    // Without unique the order made is the bank's: the records themselves
    // take the repeats, and no copy of them is made.
    std::vector<made_sprite>& order = o.unique ? (maker.made_order = maker.sprites) : maker.sprites;
    // At most half full: a slot holds the first sprite of a hash that
    // repeats no other, `later` the next of that hash after each.
    constexpr std::uint32_t none = UINT32_MAX;
    static_assert(max_bank_sprites < none, "a sprite's number fits a slot");
    const std::size_t slots = std::bit_ceil(std::max<std::size_t>(2 * n, 16));
    std::vector<std::uint32_t> first(slots, none), later(n, none);
    for (std::size_t k = 0; k < n; ++k) {
        const pblk_entry& e = maker.entries[k];
        std::size_t at = static_cast<std::size_t>(hashes[k] >> 7) & (slots - 1);
        while (first[at] != none && hashes[first[at]] != hashes[k]) at = (at + 1) & (slots - 1);
        std::uint32_t* link = &first[at];
        for (; *link != none; link = &later[*link]) {
            const std::size_t j = *link;
            if (maker.entries[j].width != e.width || maker.entries[j].height != e.height) continue;
            if (!draws_alike(values_of(j), data + offset[j], values_of(k), data + offset[k], offset[k + 1] - offset[k]))
                continue;
            order[k].repeat_of = j;
            break;
        }
        if (*link == none) *link = static_cast<std::uint32_t>(k);
    }
    hashes = {};
    first = {};
    later = {};
    offset = {};
    for (std::size_t k = 0; k < n; ++k) {
        if (const std::optional<std::size_t> j = order[k].repeat_of) {
            if (maker.repeat_count++ < repeats_with_text) maker.repeats.push_back({k, *j, repeat_text(maker, k, *j)});
        }
    }
    std::size_t kept = 0;
    for (std::size_t k = 0; k < n; ++k) {
        made_sprite& s = order[k];
        const bool kept_for_image = s.image < maker.keeps_repeats.size() && maker.keeps_repeats[s.image];
        s.left_out = maker.options.unique && s.repeat_of.has_value() && !kept_for_image;
        s.index = s.left_out ? order[*s.repeat_of].index : static_cast<std::uint32_t>(kept++);
    }
    if (kept == n) return;
    // The bank's sprites close up, their pixel data in order.
    std::size_t into = 0, out = 0, from = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t size = pblk_pixel_size(maker.entries[k]);
        from += size;
        if (order[k].left_out) continue;
        if (from - size != into) std::memmove(data + into, data + from - size, size);
        into += size;
        maker.entries[out] = maker.entries[k];
        maker.sprites[out] = maker.sprites[k];
        if (!maker.sprite_sets.empty()) maker.sprite_sets[out] = maker.sprite_sets[k];
        ++out;
    }
    maker.entries.resize(out);
    maker.sprites.resize(out);
    if (!maker.sprite_sets.empty()) maker.sprite_sets.resize(out);
    maker.pixel_used = into;
}

}  // namespace

status place_in_blocks(bank_maker& maker) {
    settle_repeats(maker);
    maker.blocks.clear();
    maker.block_of.assign(maker.entries.size(), 0);
    maker.proof = {};
    if (maker.sprite_sets.size() != maker.entries.size()) return fail("the sprites' colours were not kept");
    std::vector<std::uint8_t*> pixels(maker.entries.size());
    std::size_t at = 0;
    for (std::size_t k = 0; k < maker.entries.size(); ++k) {
        pixels[k] = maker.buffer + maker.head + at;
        at += pblk_pixel_size(maker.entries[k]);
    }
    switch (maker.options.rule) {
        case clut_rule::keep_indices:
            place_by_agreement(maker);
            return done();
        case clut_rule::from_colours:
            return place_from_colours(maker, pixels);
        case clut_rule::given:
            return place_in_given(maker, pixels);
    }
    return done();
}

namespace {

// Without place_in_blocks, the one block, by the CLUT rule; under
// from_colours without a transparent pixel, the pixels' values move down one
// so that entry 0 goes to the first opaque colour.
clut_block_entries the_one_block(bank_maker& maker) {
    clut_block_entries clut{};
    switch (maker.options.rule) {
        case clut_rule::keep_indices:
            for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
                clut[i] = maker.indices[i].defined ? maker.indices[i].clut_entry : transparent_clut_entry;
            }
            break;
        case clut_rule::given:
            clut = maker.options.given_clut;
            break;
        case clut_rule::from_colours: {
            const bool shift = !maker.transparent_seen;
            for (const bank_maker::colour_entry& e : maker.colours) {
                const auto slot =
                    static_cast<std::size_t>(shift ? (e.nibble + max_pixel_value) % clut_entries_per_block : e.nibble);
                clut[slot] = e.clut_entry;
            }
            if (shift && !maker.colours.empty()) {
                std::array<std::uint8_t, 256> moved;
                for (std::size_t v = 0; v < moved.size(); ++v) {
                    const auto byte = static_cast<std::uint8_t>(v);
                    const auto down = [](std::uint8_t p) {
                        return static_cast<std::uint8_t>((p + max_pixel_value) % clut_entries_per_block);
                    };
                    moved[v] = pack_pixel_pair(down(pixel_in_row(&byte, 0)), down(pixel_in_row(&byte, 1)));
                }
                std::uint8_t* pixels = maker.buffer + maker.head;
                for (std::size_t i = 0; i < maker.pixel_used; ++i) pixels[i] = moved[pixels[i]];
            }
            break;
        }
    }
    return clut;
}

// make_options::share, once the pixels are final: every bank sprite whose
// pixel bytes are those of an earlier one of its size points at that one's
// (the first of them in table order keeps the data); the data that stay
// move down, back to back in table order. shares[k] is the sprite whose
// data entry k points at (k itself for data of its own).
share_summary share_pixels(bank_maker& maker, std::span<const clut_block_entries> blocks,
                           std::vector<std::uint32_t>& shares) {
    const std::size_t n = maker.entries.size();
    std::uint8_t* const data = maker.buffer + maker.head;
    std::vector<std::size_t> offset(n + 1);
    for (std::size_t k = 0; k < n; ++k) offset[k + 1] = offset[k] + pblk_pixel_size(maker.entries[k]);
    struct slot {
        std::uint64_t hash;
        std::uint32_t sprite;
    };
    std::vector<slot> slots(n);
    for (std::size_t k = 0; k < n; ++k) {
        const pblk_entry& e = maker.entries[k];
        slots[k] = {bytes_hash(data + offset[k], offset[k + 1] - offset[k], nullptr, mix(e.width, e.height)),
                    static_cast<std::uint32_t>(k)};
    }
    std::sort(slots.begin(), slots.end(),
              [](const slot& a, const slot& b) { return a.hash != b.hash ? a.hash < b.hash : a.sprite < b.sprite; });
    shares.resize(n);
    for (std::size_t k = 0; k < n; ++k) shares[k] = static_cast<std::uint32_t>(k);
    for (std::size_t run = 0; run < n;) {
        std::size_t end = run + 1;
        while (end < n && slots[end].hash == slots[run].hash) ++end;
        for (std::size_t i = run + 1; i < end; ++i) {
            const std::uint32_t k = slots[i].sprite;
            const pblk_entry& e = maker.entries[k];
            for (std::size_t m = run; m < i; ++m) {
                const std::uint32_t j = slots[m].sprite;
                if (shares[j] != j) continue;
                if (maker.entries[j].width != e.width || maker.entries[j].height != e.height) continue;
                if (std::memcmp(data + offset[j], data + offset[k], offset[k + 1] - offset[k]) != 0) continue;
                shares[k] = j;
                break;
            }
        }
        run = end;
    }
    slots = {};
    share_summary summary;
    summary.bytes_total = offset[n];
    // Palette swaps that keep pixels of their own: sprites of a shape of
    // several that share with none of that shape.
    std::vector<shape_input> inputs(n);
    for (std::size_t k = 0; k < n; ++k) {
        const clut_block_entries& block = blocks[std::min<std::size_t>(maker.entries[k].clut_index, blocks.size() - 1)];
        std::uint8_t transparent = 0xFF;
        for (std::size_t v = 0; v < clut_entries_per_block && transparent == 0xFF; ++v) {
            if (block[v] == transparent_clut_entry) transparent = static_cast<std::uint8_t>(v);
        }
        inputs[k] = {data + offset[k], static_cast<std::uint32_t>(offset[k + 1] - offset[k]), maker.entries[k].width,
                     maker.entries[k].height, transparent};
    }
    const std::vector<std::uint32_t> shape = number_shapes(inputs);
    inputs = {};
    std::vector<std::uint32_t> of_shape(n);
    std::vector<bool> in_share(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (shares[k] == k) continue;
        in_share[k] = true;
        if (!in_share[shares[k]]) ++summary.owners;
        in_share[shares[k]] = true;
        ++summary.sharing;
    }
    for (std::size_t k = 0; k < n; ++k) {
        ++of_shape[shape[k]];
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (of_shape[shape[k]] > 1 && !in_share[k]) ++summary.unshared_swaps;
    }
    // The data that stay, back to back in table order.
    std::size_t into = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (shares[k] != k) continue;
        const std::size_t size = offset[k + 1] - offset[k];
        if (offset[k] != into) std::memmove(data + into, data + offset[k], size);
        into += size;
    }
    maker.pixel_used = into;
    summary.bytes_shared = summary.bytes_total - into;
    // The order of a palette's entries, or of the one block's, is not
    // chosen: what is shared is the most these blocks allow. Where
    // line_up_swaps chose the orders, it says the most of the swaps; bytes
    // alike beyond what it counted (a sprite transparent where one of
    // another block, of no transparent entry, draws its first colour) come
    // on top.
    summary.lined_up_shared = maker.lined_shared;
    summary.most_shared = summary.bytes_shared;
    if (maker.lined_up && summary.bytes_shared >= maker.lined_shared) {
        summary.most_shared = std::clamp(maker.lined_most + (summary.bytes_shared - maker.lined_shared),
                                         summary.bytes_shared, summary.bytes_total);
    }
    return summary;
}

// Header, blocks and table just before the pixel data: the bank's bytes;
// the table by the offset rule, or with `shares` by the shared one.
std::span<const std::uint8_t> lay_out(const bank_maker& maker, std::span<const clut_block_entries> blocks,
                                      std::span<const std::uint32_t> shares = {}) {
    const std::size_t n = maker.entries.size();
    const std::size_t front = header_size + clut_block_size * blocks.size() + pblk_entry_size * n;
    std::uint8_t* start = maker.buffer + maker.head - front;
    write_header(merged_header(static_cast<std::uint16_t>(blocks.size()), static_cast<std::uint16_t>(n)), start);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
            put_clut_entry(start + header_size + b * clut_block_size, i, blocks[b][i]);
        }
    }
    std::uint8_t* table = start + header_size + clut_block_size * blocks.size();
    for (std::size_t k = 0; k < n; ++k) write_pblk_entry(maker.entries[k], table + k * pblk_entry_size);
    if (maker.options.share) {
        apply_shared_offset_rule({table, pblk_entry_size * n}, shares);
    } else {
        apply_offset_rule({table, pblk_entry_size * n});
    }
    return {start, front + maker.pixel_used};
}

}  // namespace

made_bank finish_bank(bank_maker& maker) {
    settle_repeats(maker);
    made_bank made;
    if (!maker.blocks.empty()) {
        for (std::size_t k = 0; k < maker.entries.size(); ++k) {
            maker.entries[k].clut_index = maker.block_of[k];
            maker.sprites[k].block = maker.block_of[k];
        }
        made.blocks = std::move(maker.blocks);
    } else {
        made.blocks.push_back(the_one_block(maker));
    }
    std::vector<std::uint32_t> shares;
    if (maker.options.share) {
        made.sharing = share_pixels(maker, made.blocks, shares);
        for (std::size_t k = 0; k < shares.size(); ++k) {
            maker.sprites[k].shares_pixels_of = shares[k] == k ? own_pixels : static_cast<std::uint16_t>(shares[k]);
        }
    }
    made.bytes = lay_out(maker, made.blocks, shares);
    const std::size_t n = maker.entries.size();
    if (n > max_merge_sprites) {
        maker.warnings.push_back(
            {"", std::to_string(n) + " sprites; bankjoin merges at most " + std::to_string(max_merge_sprites)});
    }
    made.proof = maker.proof;
    made.bank_sprites = n;
    // Every sprite made, each with its bank sprite's block.
    if (maker.options.unique) {
        for (made_sprite& s : maker.made_order) {
            s.block = maker.sprites[s.index].block;
            s.shares_pixels_of = maker.sprites[s.index].shares_pixels_of;
        }
        made.sprites = std::move(maker.made_order);
    } else {
        made.sprites = std::move(maker.sprites);
    }
    made.repeats = std::move(maker.repeats);
    made.repeat_count = maker.repeat_count;
    made.images = std::move(maker.images);
    made.warnings = std::move(maker.warnings);
    return made;
}

}  // namespace bankjoin
