// SPDX-License-Identifier: MIT
#include <bankjoin/make/decoded_image.h>

#include <bankjoin/base/system_failure.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

namespace bankjoin {

namespace {

// Twice as many slots as ids means at least half stay empty, so the probing in id_of always comes
// to an end.
constexpr std::size_t hash_slots = 2 * max_colour_ids;
// The slots are 16 bits wide so that -1 stays distinct from every id, 0 to 255.
constexpr std::int16_t empty_slot = -1;

// Counts the room, not rows_held, which shrinks at the bottom of the picture while the buffer
// keeps its size.
std::size_t pixel_count(const decoded_image& image) { return std::size_t{image.width} * image.rows_room; }

// y counts rows of the whole picture and must not be above first_row, or the unsigned subtraction
// wraps.
std::size_t row_at(const decoded_image& image, std::uint32_t y) {
    return std::size_t{y - image.first_row} * image.width;
}

std::size_t id_row_at(const decoded_image& image, std::uint32_t y) {
    return std::size_t{y - image.first_row} * id_row_bytes(image);
}

// The product wraps at 32 bits and the shift leaves its top 9 bits, 0 to 511, which is one value
// for each of the 512 slots.
std::size_t hash_of(std::uint32_t colour) {
    return static_cast<std::size_t>((colour * 2654435761u) >> 23) % hash_slots;
}

// The id of a colour, a new one if need be; none when all ids are taken.
std::optional<std::uint8_t> id_of(decoded_image& image, std::uint32_t colour) {
    // Linear probing from the hashed slot. No colour is ever removed, so an empty slot proves that
    // this one is new.
    std::size_t at = hash_of(colour);
    while (image.hash_id[at] != empty_slot) {
        if (image.hash_colour[at] == colour) return static_cast<std::uint8_t>(image.hash_id[at]);
        at = (at + 1) % hash_slots;
    }
    // Tested only after the search, so colours already known still get their id when all 256 are
    // taken.
    if (image.colours.size() == max_colour_ids) return std::nullopt;
    const auto id = static_cast<std::uint8_t>(image.colours.size());
    image.colours.push_back(unpack_colour(colour));
    image.hash_colour[at] = colour;
    image.hash_id[at] = id;
    return id;
}

// From one byte a pixel to the whole colour of each.
status switch_to_packed(decoded_image& image) {
    // Pixel i has the same place in both arrays, as put_colours works on ids of one byte each. If
    // the allocation fails, the ids are still intact.
    const std::size_t n = pixel_count(image);
    image.packed.reset(new (std::nothrow) std::uint32_t[n]);
    if (!image.packed) return out_of_memory();
    const std::uint8_t* ids = image.ids.get();
    for (std::size_t i = 0; i < n; ++i) {
        // Pixels not filled in yet (an interlaced image's later passes) get
        // whatever id 0 is; they are written before the image is used.
        const std::uint8_t id = ids[i] < image.colours.size() ? ids[i] : 0;
        image.packed[i] = image.colours.empty() ? 0 : pack_colour(image.colours[id]);
    }
    image.ids.reset();
    return done();
}

result<decoded_image> start_holding(std::uint32_t width, std::uint32_t height, bool indexed, std::uint8_t index_bits,
                                    std::span<const rgba_colour> palette, std::uint32_t rows_held) {
    decoded_image image;
    image.width = width;
    image.height = height;
    image.indexed = indexed;
    image.index_bits = index_bits;
    image.rows_held = rows_held == 0 || rows_held > height ? height : rows_held;
    image.rows_room = image.rows_held;
    // The array starts out as zeros, which would read as id 0 in every slot; a search for a new
    // colour would then never find an empty one.
    image.hash_id.fill(empty_slot);
    if (indexed) image.colours.assign(palette.begin(), palette.end());
    const std::size_t n = id_row_bytes(image) * image.rows_room;
    image.ids.reset(new (std::nothrow) std::uint8_t[n > 0 ? n : 1]);
    if (!image.ids) return out_of_memory();
    // Interlaced rows fill every pixel in the end; until then, and for an
    // image whose decoding stops early, no pixel is left undefined.
    std::memset(image.ids.get(), 0, n);
    return image;
}

}  // namespace

result<decoded_image> start_image(std::uint32_t width, std::uint32_t height, bool indexed,
                                  std::span<const rgba_colour> palette, std::uint32_t rows_held) {
    return start_holding(width, height, indexed, 8, palette, rows_held);
}

result<decoded_image> start_stored_indices(std::uint32_t width, std::uint32_t height, std::uint8_t index_bits,
                                           std::span<const rgba_colour> palette, std::uint32_t rows_held) {
    return start_holding(width, height, true, index_bits, palette, rows_held);
}

// Rounds up to whole bytes: 10 pixels of 2 bits are 20 bits and take 3 bytes.
std::size_t id_row_bytes(const decoded_image& image) { return (std::size_t{image.width} * image.index_bits + 7) / 8; }

void move_to_rows(decoded_image& image, std::uint32_t first_row) {
    // The rows keep what they held until they are filled in again: defined
    // values, though not this band's.
    image.first_row = first_row;
    // With 20 rows and a band of 8, moving to row 16 leaves 4 rows held. The count is not raised
    // again here; slide_to_rows takes it afresh from rows_room.
    if (first_row + image.rows_held > image.height) image.rows_held = image.height - first_row;
}

void slide_to_rows(decoded_image& image, std::uint32_t first_row) {
    const std::uint32_t end = image.first_row + image.rows_held;
    // Only a band that overlaps the old one has rows to keep. Sliding from rows 0 to 7 down to row
    // 6 skips 6 rows and moves the 2 kept ones to the top.
    if (first_row < end && first_row > image.first_row) {
        const std::size_t skipped = first_row - image.first_row, kept = end - first_row;
        if (image.packed) {
            std::uint32_t* rows = image.packed.get();
            // memmove, because source and destination overlap whenever more rows are kept than
            // skipped.
            std::memmove(rows, rows + skipped * image.width, kept * image.width * sizeof *rows);
        } else {
            std::uint8_t* rows = image.ids.get();
            const std::size_t bytes = id_row_bytes(image);
            std::memmove(rows, rows + skipped * bytes, kept * bytes);
        }
    }
    image.first_row = first_row;
    // first_row must not lie past the height, or the subtraction wraps and the full room is taken
    // as held.
    image.rows_held = std::min(image.rows_room, image.height - first_row);
}

std::uint8_t* index_row(decoded_image& image, std::uint32_t y) { return image.ids.get() + id_row_at(image, y); }
const std::uint8_t* index_row(const decoded_image& image, std::uint32_t y) {
    return image.ids.get() + id_row_at(image, y);
}

std::uint8_t id_at(const decoded_image& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* row = index_row(image, y);
    const unsigned bits = image.index_bits, per_byte = 8 / bits;
    // With 2 bits an id, pixel 5 is index 1 of byte 1, that is bits 4 and 5 of that byte.
    return bits == 8 ? row[x] : stored_index(row[x / per_byte], x % per_byte, bits);
}

void unpack_ids(const decoded_image& image, std::uint32_t x0, std::uint32_t y, std::uint32_t count, std::uint8_t* out) {
    const std::uint8_t* row = index_row(image, y);
    const unsigned bits = image.index_bits, per_byte = 8 / bits;
    if (bits == 8) {
        std::memcpy(out, row + x0, count);
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t x = x0 + i;
        out[i] = stored_index(row[x / per_byte], x % per_byte, bits);
    }
}

void put_indices(decoded_image& image, std::uint32_t y, std::uint32_t x0, std::uint32_t dx, const std::uint8_t* indices,
                 std::uint32_t count) {
    std::uint8_t* row = index_row(image, y);
    if (dx == 1) {
        std::memcpy(row + x0, indices, count);
        return;
    }
    // Pixels between the steps are left as they are, for the other passes of an interlaced image
    // to fill.
    for (std::uint32_t i = 0; i < count; ++i) row[x0 + std::size_t{i} * dx] = indices[i];
}

status put_colours(decoded_image& image, std::uint32_t y, std::uint32_t x0, std::uint32_t dx, const std::uint8_t* rgba,
                   std::uint32_t count) {
    // An offset in pixels, which serves both arrays because ids are one byte each here.
    const std::size_t row = row_at(image, y) + x0;
    std::uint32_t i = 0;
    if (!image.packed) {
        std::uint8_t* ids = image.ids.get() + row;
        for (; i < count; ++i) {
            const std::uint8_t* p = rgba + 4 * std::size_t{i};
            std::uint32_t colour = pack_colour({p[0], p[1], p[2], p[3]});
            if (p[3] == 0) colour = 0;  // every transparent colour is one
            // Runs of one colour are the common case.
            if (colour != image.last_colour || !image.has_last) {
                const std::optional<std::uint8_t> id = id_of(image, colour);
                // Leaves i at the pixel whose colour found no id. The switch converts all pixels
                // stored so far, and the loop below resumes at this one.
                if (!id) break;
                image.last_colour = colour;
                image.last_id = *id;
                image.has_last = true;
            }
            ids[std::size_t{i} * dx] = image.last_id;
        }
        if (i == count) return done();
        if (status switched = switch_to_packed(image); !switched.ok()) return switched;
    }
    // From here on, and in every later call, colours are stored whole; the ids are gone, so the
    // image never goes back to them.
    std::uint32_t* packed = image.packed.get() + row;
    for (; i < count; ++i) {
        const std::uint8_t* p = rgba + 4 * std::size_t{i};
        packed[std::size_t{i} * dx] = p[3] == 0 ? 0 : pack_colour({p[0], p[1], p[2], p[3]});
    }
    return done();
}

rgba_colour colour_at(const decoded_image& image, std::uint32_t x, std::uint32_t y) {
    if (image.packed) return unpack_colour(image.packed[row_at(image, y) + x]);
    const std::uint8_t id = id_at(image, x, y);
    // An indexed image can hold an id past the end of a short palette; such a pixel reads as
    // transparent black.
    if (id < image.colours.size()) return image.colours[id];
    return {0, 0, 0, 0};
}

}  // namespace bankjoin
