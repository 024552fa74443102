/*
 * Slices decoded images into sprites of 4-bit pixels, settles the one CLUT they share and lays
 * everything out as a bank. start_bank sizes one buffer from an upper bound, add_image appends
 * pixel data at a fixed place in it, and finish_bank writes header, CLUT and table into the room
 * just before the pixels. The bank_maker carries what these calls share: the colours or indices
 * fixed so far, the warnings and how much of the buffer is used. For each image a slicer turns
 * pixels into values through the chosen clut_rule and remembers them. Under from_colours those
 * values are provisional until finish_bank, which has to run once, after the last image.
 */
#include "make_bank.h"

#include "bank/clut_entry.h"
#include "bank/pixels.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

namespace {

// A pixel value in the lookup tables that has not been worked out yet.
constexpr std::uint8_t unresolved = 0x80;

std::string size_text(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string pixel_text(std::uint32_t x, std::uint32_t y) {
    return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": ";
}

// The CLUT entry of a colour, or none for an alpha that is neither 0 nor 255.
std::optional<std::uint16_t> entry_of(pixel_colour c) {
    if (c[3] == 0) return transparent_entry;
    if (c[3] != 255) return std::nullopt;
    return opaque_entry({component_from_8bit(c[0]), component_from_8bit(c[1]), component_from_8bit(c[2])});
}

// Two colours that look alike: both transparent, or the same opaque colour.
bool same_colour(pixel_colour a, pixel_colour b) {
    // With either alpha 0, the two are alike only if both are, whatever their red, green and blue
    // hold: a transparent red and a transparent black count as the same.
    if (a[3] == 0 || b[3] == 0) return a[3] == b[3];
    return a == b;
}

// Looks at the three components alone, so entries that differ only in other bits still match.
bool same_components(std::uint16_t a, std::uint16_t b) {
    const clut_components x = entry_components(a), y = entry_components(b);
    return x.red == y.red && x.green == y.green && x.blue == y.blue;
}

failure bad_alpha(const std::string& label, std::uint32_t x, std::uint32_t y, std::uint8_t alpha) {
    return fail_in(label, pixel_text(x, y) + "alpha " + std::to_string(alpha) +
                              "; a pixel is either opaque or transparent");
}

failure not_in_palette(const decoded_image& image, std::uint8_t index, const std::string& label, std::uint32_t x,
                       std::uint32_t y) {
    return fail_in(label, pixel_text(x, y) + "palette index " + std::to_string(index) +
                              " is not in the palette, which has " + std::to_string(image.colours.size()) +
                              (image.colours.size() == 1 ? " entry" : " entries"));
}

std::string ordinal(std::size_t n) {
    // 11, 12 and 13 are tested first because their last digit would give the wrong suffix: 112
    // becomes 112th, while 21 becomes 21st and 17 becomes 17th.
    const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
}

// The pixel value of a colour under from_colours, taking a new entry for a
// new colour.
result<std::uint8_t> value_from_colours(bank_maker& m, pixel_colour c, std::size_t image, const std::string& label,
                                        std::uint32_t x, std::uint32_t y) {
    // The search is by entry and not by 8-bit colour, since rounding can bring several colours to
    // one entry and they must then get one value.
    const std::optional<std::uint16_t> entry = entry_of(c);
    if (!entry) return bad_alpha(label, x, y, c[3]);
    for (bank_maker::colour_entry& e : m.colours) {
        if (e.entry != *entry) continue;
        // The shared flag limits this to one warning per entry, however many further colours round
        // to it. Transparent pixels never get here with a difference, because same_colour ignores
        // their channels.
        if (!e.shared && !same_colour(c, e.first)) {
            e.shared = true;
            std::string text = "colour " + colour_text(c) + " shares CLUT entry " + entry_text(e.entry) + " with " +
                               colour_text(e.first);
            // The other image is named only when it is not the one being added; e.image is a
            // position in m.labels.
            if (e.image != image) text += " of " + m.labels[e.image];
            m.warnings.push_back({label, text});
        }
        return e.nibble;
    }
    // Reached only by a colour that has no entry yet, so a full list means this would be the 17th.
    // Transparency takes one of the 16 places like any other colour.
    if (m.colours.size() == clut_entries_per_block) {
        const std::string what = *entry == transparent_entry ? "transparency is the " + ordinal(clut_entries_per_block + 1) + " colour"
                                                             : "colour " + colour_text(c) + " is the " + ordinal(clut_entries_per_block + 1);
        return fail_in(label, pixel_text(x, y) + what + "; a CLUT holds " + std::to_string(clut_entries_per_block) +
                                  " entries");
    }
    // Until the end it is not known whether entry 0 is the transparent one,
    // so opaque colours count from 1 and move down a place in finish_bank
    // if no pixel was transparent. With 16 opaque colours there is no
    // transparent one, and the 16th wraps to 0.
    std::uint8_t nibble = 0;
    if (*entry == transparent_entry) {
        m.transparent_seen = true;
    } else {
        // Opaque colours get 1, 2, 3 and so on, and the 16th gets (15 + 1) % 16 = 0. That cannot
        // collide with transparency: if a transparent pixel came earlier the list is full after 15
        // opaque colours, and if it comes later the size check above refuses it.
        nibble = static_cast<std::uint8_t>((m.opaque_count + 1) % clut_entries_per_block);
        ++m.opaque_count;
    }
    m.colours.push_back({*entry, c, image, nibble, false});
    return nibble;
}

// Searches the given CLUT afresh and records nothing in the maker, which is why it can take it as
// const. The slicer's caches keep this from running for every pixel.
result<std::uint8_t> value_from_given(const bank_maker& m, pixel_colour c, const std::string& label, std::uint32_t x,
                                      std::uint32_t y) {
    const std::optional<std::uint16_t> entry = entry_of(c);
    if (!entry) return bad_alpha(label, x, y, c[3]);
    const bool transparent = *entry == transparent_entry;
    for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
        const std::uint16_t g = m.options.given_clut[i];
        // A transparent pixel needs an entry that counts as transparent; an opaque one needs equal
        // components in an entry that does not. The second condition keeps an opaque black pixel
        // from landing on a transparent entry whose components are also zero.
        if (transparent ? entry_is_transparent(g) : !entry_is_transparent(g) && same_components(g, *entry)) {
            return static_cast<std::uint8_t>(i);
        }
    }
    if (transparent) {
        return fail_in(label, pixel_text(x, y) + "transparent, and the CLUT of " + m.options.given_clut_name +
                                  " has no entry " + entry_text(transparent_entry));
    }
    return fail_in(label, pixel_text(x, y) + "colour " + colour_text(c) + " is not in the CLUT of " +
                              m.options.given_clut_name);
}

result<std::uint8_t> value_of_index(bank_maker& m, const decoded_image& image, std::uint8_t index, std::size_t which,
                                    const std::string& label, std::uint32_t x, std::uint32_t y) {
    // This test also guards m.indices, which has only 16 elements, so it has to come before the
    // slot is looked up.
    if (index >= clut_entries_per_block) {
        return fail_in(label, pixel_text(x, y) + "palette index " + std::to_string(index) + "; a CLUT holds " +
                                  std::to_string(clut_entries_per_block) +
                                  " entries (--remap builds one from the colours)");
    }
    if (index >= image.colours.size()) return not_in_palette(image, index, label, x, y);
    const pixel_colour c = image.colours[index];
    const std::optional<std::uint16_t> entry = entry_of(c);
    if (!entry) return bad_alpha(label, x, y, c[3]);
    bank_maker::index_entry& slot = m.indices[index];
    // The first pixel to use an index fixes its entry, replacing whatever add_image took from an
    // earlier palette that no pixel had used. If image A merely lists red at 5 and image B draws
    // with blue at 5, entry 5 becomes blue without an error.
    if (!slot.used) {
        slot = {true, true, *entry, c, which, false};
        return index;
    }
    // Entries are compared after rounding, so two palettes may differ slightly in 8-bit colour and
    // still agree here; that case only gets the warning below.
    if (slot.entry != *entry) {
        return fail_in(label, "palette entry " + std::to_string(index) + " is " + colour_text(c) + " where " +
                                  m.labels[slot.image] + " has " + colour_text(slot.colour) +
                                  "; a bank has one CLUT");
    }
    if (!slot.shared && !same_colour(c, slot.colour)) {
        slot.shared = true;
        m.warnings.push_back({label, "palette entry " + std::to_string(index) + " is " + colour_text(c) + " where " +
                                         m.labels[slot.image] + " has " + colour_text(slot.colour) +
                                         "; they share CLUT entry " + entry_text(slot.entry)});
    }
    return index;
}

// One image being sliced: where its cells are and how its pixels become
// values.
struct slicer {
    bank_maker& m;
    const decoded_image& image;
    std::size_t which;
    const std::string& label;
    std::uint32_t cell_width, cell_height;

    std::array<std::uint8_t, max_colour_ids> value{};  // per id: pixel value, or unresolved
    std::array<bool, max_colour_ids> drawn{};          // per id: not fully transparent
    std::unordered_map<std::uint32_t, std::uint8_t> packed_value;  // per colour, for packed images

    result<std::uint8_t> value_of(std::uint32_t x, std::uint32_t y) {
        // Only indexed images arrive here under this rule, as add_image refuses the others before
        // slicing.
        if (m.options.rule == clut_rule::keep_indices) {
            return value_of_index(m, image, image.ids[std::size_t{y} * image.width + x], which, label, x, y);
        }
        // The index is checked before colour_at is asked for its colour, so an index past the
        // palette ends in a message that names the pixel.
        if (image.indexed) {
            const std::uint8_t index = image.ids[std::size_t{y} * image.width + x];
            if (index >= image.colours.size()) return not_in_palette(image, index, label, x, y);
        }
        const pixel_colour c = colour_at(image, x, y);
        switch (m.options.rule) {
        case clut_rule::keep_indices: break;
        case clut_rule::given: return value_from_given(m, c, label, x, y);
        case clut_rule::from_colours: break;
        }
        return value_from_colours(m, c, which, label, x, y);
    }

    bool cell_is_empty(std::uint32_t x0, std::uint32_t y0) const {
        for (std::uint32_t y = y0; y < y0 + cell_height; ++y) {
            const std::size_t row = std::size_t{y} * image.width;
            if (image.packed) {
                for (std::uint32_t x = x0; x < x0 + cell_width; ++x) {
                    // Alpha alone decides: a pixel with alpha 128 makes the cell non-empty, so the
                    // cell is kept and put_row then reports that pixel.
                    if (unpack_colour(image.packed[row + x])[3] != 0) return false;
                }
                continue;
            }
            const std::uint8_t* ids = image.ids.get() + row;
            for (std::uint32_t x = x0; x < x0 + cell_width; ++x) {
                if (drawn[ids[x]]) return false;
            }
        }
        return true;
    }

    // The packed pixels of one row of a cell.
    status put_row(std::uint32_t x0, std::uint32_t y, std::uint8_t* out) {
        const std::uint32_t bytes = row_bytes(static_cast<std::uint8_t>(cell_width));
        if (image.packed) {
            for (std::uint32_t i = 0; i < cell_width; ++i) {
                const std::uint32_t colour = image.packed[std::size_t{y} * image.width + x0 + i];
                auto found = packed_value.find(colour);
                // value_of runs once per distinct colour of the image, at its first pixel in bank
                // order. That is what makes errors name the first bad pixel and new CLUT entries
                // follow the order of appearance.
                if (found == packed_value.end()) {
                    const result<std::uint8_t> v = value_of(x0 + i, y);
                    if (!v) return v.error;
                    found = packed_value.emplace(colour, *v).first;
                }
                set_pixel_in_row(out, i, found->second);
            }
            return done();
        }
        const std::uint8_t* ids = image.ids.get() + std::size_t{y} * image.width + x0;
        // The first pass packs at once and notices whether an id was still unknown. If so, the ids
        // are resolved and the second pass overwrites the row; two passes are enough because by
        // then every id in the row has a value. Later rows with known ids need only one.
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::uint8_t seen = 0;
            for (std::uint32_t i = 0; i < bytes; ++i) {
                const std::uint8_t first = value[ids[2 * i]], second = value[ids[2 * i + 1]];
                // Pixel values stay below 16, so the unresolved bit can be gathered with OR over
                // the whole row and tested once at the end instead of at each pixel.
                seen |= first | second;
                out[i] = pack_pixel_pair(first, second);
            }
            if ((seen & unresolved) == 0) return done();
            // Some ids are new: work them out in pixel order, then pack again.
            for (std::uint32_t i = 0; i < cell_width; ++i) {
                // An id that occurs several times in the row is resolved at its first place and
                // skipped afterwards. For ids 3, 3, 5 that means two calls of value_of, for pixels
                // 0 and 2.
                if ((value[ids[i]] & unresolved) == 0) continue;
                const result<std::uint8_t> v = value_of(x0 + i, y);
                if (!v) return v.error;
                value[ids[i]] = *v;
            }
        }
        return done();
    }
};

}  // namespace

std::string colour_text(pixel_colour colour) {
    if (colour[3] == 0) return "transparent";
    // Eight bytes are exactly the # sign, six hex digits and the ending null.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour[0], colour[1], colour[2]);
    return text;
}

std::string entry_text(std::uint16_t entry) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", entry);
    return text;
}

std::optional<std::string> cell_size_problem(cell_size cell) {
    const std::string size = size_text(cell.width, cell.height);
    if (cell.width == 0 || cell.height == 0) return size + " has no pixels";
    if (cell.width > max_sprite_width || cell.height > max_sprite_height) {
        return size + " is larger than a sprite can be (" + size_text(max_sprite_width, max_sprite_height) + ")";
    }
    // The cast to one byte loses nothing only because larger widths were turned away above.
    // drawn_width drops an odd last column, so 15 gives 14 and is refused.
    if (drawn_width(static_cast<std::uint8_t>(cell.width)) != cell.width) {
        return size + ": a sprite's width must be even";
    }
    return std::nullopt;
}

status check_image_size(std::uint32_t width, std::uint32_t height, const make_options& options) {
    if (options.cell) {
        // The cell must already have passed cell_size_problem, since a side of 0 would divide by
        // zero here. The image itself may be larger than a sprite; only the remainder counts, so
        // 100 wide with cells of 16 fails on the 4 pixels left over.
        const cell_size cell = *options.cell;
        if (width % cell.width != 0 || height % cell.height != 0) {
            return fail(size_text(width, height) + " does not divide into " + size_text(cell.width, cell.height) +
                        " cells");
        }
        return done();
    }
    if (width > max_sprite_width || height > max_sprite_height) {
        return fail(size_text(width, height) + " is larger than a sprite can be (" +
                    size_text(max_sprite_width, max_sprite_height) + "); slice it with --cell");
    }
    if (drawn_width(static_cast<std::uint8_t>(width)) != width) {
        return fail(std::to_string(width) + (width == 1 ? " pixel" : " pixels") +
                    " wide; a sprite's width must be even");
    }
    return done();
}

bank_capacity image_capacity(std::uint32_t width, std::uint32_t height, const make_options& options) {
    const cell_size cell = options.cell.value_or(cell_size{width, height});
    // An upper bound, as empty cells may be skipped later. A 64x32 image in 16x16 cells gives 4 *
    // 2 = 8 cells, each of 16 rows of 8 bytes, so 1024 bytes. The products are 64-bit so that big
    // images do not overflow 32 bits.
    const std::uint64_t cells = std::uint64_t{width / cell.width} * (height / cell.height);
    return {cells, cells * cell.height * row_bytes(static_cast<std::uint8_t>(cell.width))};
}

result<std::unique_ptr<bank_maker>> start_bank(const make_options& options, bank_capacity capacity) {
    std::unique_ptr<bank_maker> m(new (std::nothrow) bank_maker);
    const failure no_memory{std::strerror(ENOMEM), std::nullopt, ENOMEM};
    if (!m) return no_memory;
    m->options = options;
    // Room for the table stops at max_bank_sprites because add_image refuses more sprites than
    // that; many of the counted cells may still turn out empty.
    const std::uint64_t table = entry_size * std::min<std::uint64_t>(capacity.sprites, max_bank_sprites);
    const std::uint64_t total = header_size + clut_block_size + table + capacity.pixel_bytes;
    // Matters where size_t is narrower than 64 bits: the casts below would otherwise cut the size
    // short and the buffer would be too small.
    if (total > SIZE_MAX) return no_memory;
    m->head = static_cast<std::size_t>(total - capacity.pixel_bytes);
    m->pixel_capacity = static_cast<std::size_t>(capacity.pixel_bytes);
    m->buffer.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(total)]);
    if (!m->buffer) return no_memory;
    return m;
}

status add_image(bank_maker& m, const decoded_image& image, const std::string& label) {
    const std::size_t which = m.labels.size();
    // The label goes in before any check, so that m.labels[which] is valid for every message.
    // Nothing is rolled back on failure: the label and the cells already added stay in the maker.
    m.labels.push_back(label);
    if (m.options.rule == clut_rule::keep_indices && !image.indexed) {
        return fail_in(label, "not an indexed image, so it has no palette indices to keep");
    }
    if (status fits = check_image_size(image.width, image.height, m.options); !fits.ok()) {
        return fail_in(label, fits.reason());
    }
    const cell_size cell = m.options.cell.value_or(cell_size{image.width, image.height});
    slicer s{m, image, which, label, cell.width, cell.height, {}, {}, {}};
    // Needed because the zeros that value starts with would read as pixel value 0, already known.
    s.value.fill(unresolved);
    for (std::size_t id = 0; id < max_colour_ids; ++id) {
        // An id that stands for no colour (an index past the palette) is
        // drawn, so that its cell is kept and the index refused.
        s.drawn[id] = id >= image.colours.size() || image.colours[id][3] != 0;
    }
    if (m.options.rule == clut_rule::keep_indices) {
        for (std::size_t i = 0; i < clut_entries_per_block && i < image.colours.size(); ++i) {
            bank_maker::index_entry& slot = m.indices[i];
            // The first palette to list an index keeps it, as a stand-by for indices no pixel
            // uses. The used flag stays false, so a later pixel can still replace the entry in
            // value_of_index.
            if (slot.defined) continue;
            slot.defined = true;
            slot.entry = entry_of(image.colours[i]).value_or(transparent_entry);
            slot.colour = image.colours[i];
            slot.image = which;
        }
    }

    made_image summary{image.width, image.height, 0, 0, m.sprites.size(), 0};
    const std::uint32_t columns = image.width / cell.width, rows = image.height / cell.height;
    summary.cells = std::uint64_t{columns} * rows;
    // Without cells an image is one sprite and is kept even when fully transparent.
    const bool skip_empty = m.options.cell && !m.options.keep_empty;
    const std::uint32_t bytes_per_row = row_bytes(static_cast<std::uint8_t>(cell.width));
    const std::size_t sprite_bytes = std::size_t{bytes_per_row} * cell.height;
    for (std::uint32_t cy = 0; cy < rows; ++cy) {
        for (std::uint32_t cx = 0; cx < columns; ++cx) {
            const std::uint32_t x0 = cx * cell.width, y0 = cy * cell.height;
            if (skip_empty && s.cell_is_empty(x0, y0)) {
                ++summary.skipped;
                continue;
            }
            // Checked after the skip, so empty cells do not count towards the limit, and before
            // any pixel of the cell is written.
            if (m.entries.size() == max_bank_sprites) {
                return fail_in(label, "more than " + std::to_string(max_bank_sprites) +
                                          " sprites; a bank counts its sprites in 16 bits");
            }
            // Written as a subtraction because pixel_used never exceeds pixel_capacity, so it
            // cannot wrap. It fails when start_bank was given a capacity that did not allow for
            // this image.
            if (m.pixel_capacity - m.pixel_used < sprite_bytes) {
                return fail_in(label, "more pixel data than the bank was made ready for");
            }
            std::uint8_t* out = m.buffer.get() + m.head + m.pixel_used;
            for (std::uint32_t r = 0; r < cell.height; ++r) {
                if (status put = s.put_row(x0, y0 + r, out + std::size_t{r} * bytes_per_row); !put.ok()) return put;
            }
            // Moves on only once every row of the cell is in place, so a cell that fails halfway
            // is not counted. Pixel blocks and entries thus grow in the same order.
            m.pixel_used += sprite_bytes;
            const auto w = static_cast<std::uint8_t>(cell.width), h = static_cast<std::uint8_t>(cell.height);
            m.entries.push_back({w, h, 0, 0});
            std::optional<std::uint32_t> number;
            // Numbers count skipped cells too, so they give the place in the image: with 4
            // columns, the cell at row 1, column 2 is 6 even if earlier ones were left out.
            if (m.options.cell) number = cy * columns + cx;
            m.sprites.push_back({which, number, w, h});
            ++summary.sprites;
        }
    }
    m.images.push_back(summary);
    return done();
}

made_bank finish_bank(bank_maker& m) {
    made_bank made;
    std::uint8_t* pixels = m.buffer.get() + m.head;
    switch (m.options.rule) {
    case clut_rule::keep_indices:
        for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
            made.clut[i] = m.indices[i].defined ? m.indices[i].entry : transparent_entry;
        }
        break;
    case clut_rule::given: made.clut = m.options.given_clut; break;
    case clut_rule::from_colours: {
        // Without a transparent pixel, entry 0 goes to the first opaque
        // colour: every value moves down one.
        const bool shift = !m.transparent_seen;
        // The entries move with the same wrap as the pixels: value 1 goes to slot 0, 2 to slot 1,
        // and the 0 of a 16th opaque colour to slot 15.
        for (const bank_maker::colour_entry& e : m.colours) {
            const auto slot = static_cast<std::size_t>(shift ? (e.nibble + max_pixel_value) % clut_entries_per_block : e.nibble);
            made.clut[slot] = e.entry;
        }
        made.clut_used = m.colours.size();
        if (shift && !m.colours.empty()) {
            // Each byte holds two pixels, so a table of all 256 bytes shifts both with one lookup:
            // a byte with values 3 and 1 becomes 2 and 0. The pixels are changed in place, so a
            // second call of finish_bank would move them again.
            std::array<std::uint8_t, 256> moved;
            for (std::size_t v = 0; v < moved.size(); ++v) {
                const auto byte = static_cast<std::uint8_t>(v);
                const auto down = [](std::uint8_t p) {
                    return static_cast<std::uint8_t>((p + max_pixel_value) % clut_entries_per_block);
                };
                moved[v] = pack_pixel_pair(down(pixel_in_row(&byte, 0)), down(pixel_in_row(&byte, 1)));
            }
            for (std::size_t i = 0; i < m.pixel_used; ++i) pixels[i] = moved[pixels[i]];
        }
        break;
    }
    }

    const std::size_t n = m.entries.size();
    // Uses the sprites really made, not the number allowed for. With room for 8 entries and 5
    // made, the bank starts 3 * entry_size bytes into the buffer, and the pixel data need not move
    // to close the gap. The sprite count must not exceed the capacity given to start_bank, or
    // start would lie before the buffer.
    const std::size_t front = header_size + clut_block_size + entry_size * n;
    std::uint8_t* start = pixels - front;
    write_header(merged_header(1, static_cast<std::uint16_t>(n)), start);
    for (std::size_t i = 0; i < clut_entries_per_block; ++i) put_clut_entry(start + header_size, i, made.clut[i]);
    std::uint8_t* table = start + header_size + clut_block_size;
    for (std::size_t k = 0; k < n; ++k) write_entry(m.entries[k], table + k * entry_size);
    // Works on the table as written, so it has to follow the loop that writes the entries.
    apply_offset_rule({table, entry_size * n});
    made.bytes = {start, front + m.pixel_used};
    if (n > max_sprites) {
        m.warnings.push_back({"", std::to_string(n) + " sprites; bankjoin merges at most " +
                                      std::to_string(max_sprites)});
    }
    return made;
}
