// SPDX-License-Identifier: MIT
// Any bytes as a PNG file into bankmake's reader and its bank maker. The
// reader either refuses the bytes with a reason or gives rows that fill the
// image; the maker either refuses the image with a reason or makes a bank
// that passes bankjoin's input check, is laid out as a merge of one input,
// and shows every pixel of every sprite in its own colour's CLUT entry,
// checked here without the maker's code. The same image is also made a row
// of cells at a time, which must give the same bytes.
//
// The reader is also held to plain libpng: a file libpng refuses is
// refused, and one it reads without a warning is read to the same rows as
// stored (or refused for image data past the last row, which libpng skips).
//
// A mutated file mostly fails its CRCs or the zlib checksum; so each input
// is also tried with every chunk CRC and the checksum of the image data set
// to what the bytes give, which lets changed pixel data reach the maker.
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/make/decoded_image.h>
#include <bankjoin/make/make_bank.h>
#include <bankjoin/png/png_read.h>
#include <tests/support/libpng_rows.h>
#include "fuzz_target.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

using namespace bankjoin;

namespace {

// Larger images are decoded the same way, only slower: the fuzzer keeps to
// these so that it tries many inputs.
constexpr std::uint64_t max_fuzzed_pixels = 1 << 20;

// The entry a colour must get: 5 bits a channel, rounded; bit 15 for opaque.
std::uint16_t expected_entry(rgba_colour c) {
    if (c[3] == 0) return 0;
    return static_cast<std::uint16_t>(0x8000 | (c[0] * 31 + 127) / 255 | (c[1] * 31 + 127) / 255 << 5 |
                                      (c[2] * 31 + 127) / 255 << 10);
}

bool same_colour_as_entry(std::uint16_t entry, rgba_colour c) {
    const std::uint16_t want = expected_entry(c);
    if (want == 0 || entry == 0) return want == entry;
    return (entry & 0x7fff) == (want & 0x7fff);  // a given CLUT's entry may lack bit 15
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
void put_be32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The file with the Adler-32 of its IDAT stream and every chunk's CRC made
// right, as far as the chunks can be walked.
std::vector<std::uint8_t> repaired(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    std::vector<std::size_t> chunks;     // offsets of whole chunks
    std::vector<std::size_t> stream_at;  // file offset of each byte of the IDAT stream
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = be32(&file[at]);
        if (length > file.size() - at - 12) break;
        chunks.push_back(at);
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
            for (std::size_t i = 0; i < length; ++i) stream_at.push_back(at + 8 + i);
        }
        at += 12 + std::size_t{length};
    }
    if (stream_at.size() > 6) {
        std::vector<std::uint8_t> stream;
        for (const std::size_t at : stream_at) stream.push_back(file[at]);
        // Inflate the raw deflate data behind the 2-byte zlib header to find
        // where it ends and what it holds.
        z_stream z{};
        if (inflateInit2(&z, -15) == Z_OK) {
            std::vector<std::uint8_t> out(1 << 16);
            z.next_in = stream.data() + 2;
            z.avail_in = static_cast<uInt>(stream.size() - 2);
            uLong adler = adler32(0, nullptr, 0);
            int ret = Z_OK;
            std::size_t total = 0;
            while (ret == Z_OK && total < (std::size_t{64} << 20)) {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                ret = inflate(&z, Z_NO_FLUSH);
                const std::size_t got = out.size() - z.avail_out;
                adler = adler32(adler, out.data(), static_cast<uInt>(got));
                total += got;
                if (got == 0 && ret == Z_OK) break;
            }
            const std::size_t end = stream.size() - z.avail_in;
            inflateEnd(&z);
            if (ret == Z_STREAM_END && end + 4 <= stream.size()) {
                for (int i = 0; i < 4; ++i) {
                    file[stream_at[end + static_cast<std::size_t>(i)]] =
                        static_cast<std::uint8_t>(adler >> (24 - 8 * i));
                }
            }
        }
    }
    for (const std::size_t at : chunks) {
        const std::uint32_t length = be32(&file[at]);
        put_be32(&file[at + 8 + length], static_cast<std::uint32_t>(crc32(0, &file[at + 4], length + 4)));
    }
    return file;
}

struct decoded {
    decoded_image image;
    bool ok = false;
};

// Reads every row into an image held whole, as the passes place them.
decoded decode(png_reader& reader, std::uint32_t rows_held) {
    decoded out;
    const png_description& described = png_described(reader);
    result<decoded_image> image = start_image(described.width, described.height, described.kind == png_kind::indexed,
                                              described.palette, rows_held);
    FUZZ_REQUIRE(image.ok());
    out.image = std::move(*image);
    std::vector<std::uint8_t> row(std::size_t{described.width} * 4);
    const std::uint64_t rows = png_row_count(described);
    for (std::uint64_t k = 0; k < rows; ++k) {
        const result<png_row_place> at = read_png_row(reader, row.data());
        if (!at) {
            FUZZ_REQUIRE(!at.error.reason.empty());
            return out;
        }
        FUZZ_REQUIRE(at->y < described.height && at->count > 0);
        FUZZ_REQUIRE(at->x0 + std::uint64_t{at->count - 1} * at->dx < described.width);
        if (described.kind == png_kind::indexed) {
            put_indices(out.image, at->y, at->x0, at->dx, row.data(), at->count);
        } else {
            FUZZ_REQUIRE(put_colours(out.image, at->y, at->x0, at->dx, row.data(), at->count).ok());
        }
    }
    const status end = finish_png(reader);
    FUZZ_REQUIRE(end.ok() || !end.reason().empty());
    out.ok = end.ok();
    return out;
}

// The bank of the image read again and made a row of cells at a time, as
// bankmake does (indices of fewer than 8 bits held as the file stores
// them); empty when that fails.
std::vector<std::uint8_t> made_by_bands(std::span<const std::uint8_t> file, const make_options& options) {
    result<png_reader_handle> opened = open_png_memory(file);
    FUZZ_REQUIRE(opened.ok());
    png_reader& reader = **opened;
    const png_description& described = png_described(reader);
    const bank_capacity capacity = image_capacity(described.width, described.height, options);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bank_buffer_size(capacity, options)));
    result<bank_maker_handle> maker = start_bank(options, capacity, buffer);
    FUZZ_REQUIRE(maker.ok());
    const std::uint32_t band = options.cell ? options.cell->height : described.height;
    const bool stored = described.kind == png_kind::indexed && described.bit_depth < 8 && !described.interlaced;
    result<decoded_image> image =
        stored ? start_stored_indices(described.width, described.height, static_cast<std::uint8_t>(described.bit_depth),
                                      described.palette, band)
               : start_image(described.width, described.height, described.kind == png_kind::indexed, described.palette,
                             band);
    FUZZ_REQUIRE(image.ok());
    if (!begin_image(**maker, *image, "fuzz.png").ok()) return {};
    std::vector<std::uint8_t> row(std::size_t{described.width} * 4);
    for (std::uint32_t y = 0; y < described.height; ++y) {
        const result<png_row_place> at =
            stored ? read_png_row_as_stored(reader, index_row(*image, y)) : read_png_row(reader, row.data());
        FUZZ_REQUIRE(at.ok());
        if (stored) {
            FUZZ_REQUIRE(at->y == y && at->x0 == 0 && at->dx == 1 && at->count == described.width);
        } else if (described.kind == png_kind::indexed) {
            put_indices(*image, at->y, at->x0, at->dx, row.data(), at->count);
        } else {
            FUZZ_REQUIRE(put_colours(*image, at->y, at->x0, at->dx, row.data(), at->count).ok());
        }
        if ((y + 1) % band == 0) {
            if (!add_rows(**maker, *image).ok()) return {};
            if (y + 1 < described.height) move_to_rows(*image, y + 1);
        }
    }
    end_image(**maker);
    if (options.many_blocks && !place_in_blocks(**maker).ok()) return {};
    const made_bank made = finish_bank(**maker);
    return {made.bytes.begin(), made.bytes.end()};
}

// Makes the bank; on success checks it pixel by pixel against the image,
// and (for an image that is not interlaced) against the bank made by bands.
void make_and_check(const decoded_image& image, const make_options& options, std::span<const std::uint8_t> file,
                    bool interlaced) {
    if (!check_image_size(image.width, image.height, options).ok()) return;
    const bank_capacity capacity = image_capacity(image.width, image.height, options);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bank_buffer_size(capacity, options)));
    result<bank_maker_handle> maker = start_bank(options, capacity, buffer);
    FUZZ_REQUIRE(maker.ok());
    const status added = add_image(**maker, image, "fuzz.png");
    if (!added.ok()) {
        FUZZ_REQUIRE(!added.reason().empty() && added.error.file == "fuzz.png");
        return;
    }
    if (options.many_blocks) {
        const status placed = place_in_blocks(**maker);
        // Only given blocks can fail to hold a sprite.
        FUZZ_REQUIRE(placed.ok() || options.rule == clut_rule::given);
        if (!placed.ok()) return;
    }
    const made_bank made = finish_bank(**maker);
    // Blocks numbered in the order of their first sprite.
    std::uint16_t next = 0;
    for (const made_sprite& s : made.sprites) {
        FUZZ_REQUIRE(s.block <= next || options.rule == clut_rule::given);
        if (s.block == next) ++next;
    }
    const std::span<const std::uint8_t> bank = made.bytes;
    const result<bank_parts> parts = check_bank(bank);
    FUZZ_REQUIRE(parts.ok());
    const std::size_t n = made.sprites.size();
    const bank_header h = read_header(bank.data());
    const std::size_t blocks = made.blocks.size();
    const bank_header m = merged_header(static_cast<std::uint16_t>(blocks), static_cast<std::uint16_t>(n));
    FUZZ_REQUIRE(h.pblk_count == m.pblk_count && h.clut_count == blocks && h.clut_offset == m.clut_offset &&
                 h.pblk_offset == m.pblk_offset);
    // Nothing after the pixel data; with no sprites, nothing after the CLUT.
    FUZZ_REQUIRE(n == 0 ? bank.size() == header_size + clut_block_size * blocks
                        : parts->pixels_at + parts->pixel_total == bank.size());

    const cell_size cell = options.cell.value_or(cell_size{image.width, image.height});
    const std::uint32_t columns = image.width / cell.width;
    std::size_t at = header_size + clut_block_size * blocks + pblk_entry_size * n;
    for (std::size_t k = 0; k < n; ++k) {
        const made_sprite& s = made.sprites[k];
        const std::uint16_t clut = read_pblk_entry(bank.data() + parts->table_at + pblk_entry_size * k).clut_index;
        FUZZ_REQUIRE(clut < blocks);
        const std::uint8_t* block = bank.data() + header_size + clut_block_size * clut;
        const std::uint32_t number = s.cell.value_or(0);
        const std::uint32_t x0 = number % columns * cell.width, y0 = number / columns * cell.height;
        for (std::uint32_t y = 0; y < cell.height; ++y) {
            for (std::uint32_t x = 0; x < cell.width; ++x) {
                const std::uint8_t byte = bank[at + (std::size_t{y} * cell.width + x) / 2];
                const std::uint8_t value = x % 2 == 0 ? byte & 15 : byte >> 4;
                const std::uint16_t entry = read_u16le(block + 2 * std::size_t{value});
                const rgba_colour c = colour_at(image, x0 + x, y0 + y);
                FUZZ_REQUIRE(same_colour_as_entry(entry, c));
                if (options.rule == clut_rule::keep_indices) {
                    FUZZ_REQUIRE(value == image.ids[std::size_t{y0 + y} * image.width + x0 + x]);
                }
            }
        }
        at += std::size_t{cell.height} * (cell.width / 2);
    }
    FUZZ_REQUIRE(at == bank.size());
    if (!interlaced) {
        const std::vector<std::uint8_t> by_bands = made_by_bands(file, options);
        FUZZ_REQUIRE(std::equal(by_bands.begin(), by_bands.end(), bank.begin(), bank.end()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

namespace {

// Whether the file's image data, every IDAT in turn, is one whole zlib
// stream that inflates to its end, Adler-32 and all.
bool image_data_is_whole(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> stream;
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::uint32_t length = (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
                                     (std::uint32_t{data[at + 2]} << 8) | data[at + 3];
        if (length > size - at - 12) break;
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0)
            stream.insert(stream.end(), data + at + 8, data + at + 8 + length);
        at += std::size_t{length} + 12;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    std::vector<std::uint8_t> out(1 << 16);
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    int ended = Z_OK;
    while (ended == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        ended = inflate(&z, Z_NO_FLUSH);
        if (ended == Z_BUF_ERROR && z.avail_out == 0) ended = Z_OK;
    }
    inflateEnd(&z);
    return ended == Z_STREAM_END;
}

// Both ways of reading the image data, held whole and inflated as read,
// each held to libpng.
void compare_with_libpng(const std::uint8_t* data, std::size_t size, std::size_t held) {
    std::string error;
    bool at_the_end = false;  // refused with the last row, or by finish_png after it
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<std::uint32_t> pixels;  // of each row
    int bit_depth = 8;
    {
        result<png_reader_handle> opened = open_png_memory({data, size}, held);
        FUZZ_REQUIRE(opened.ok());
        png_reader& r = **opened;
        const png_description& described = png_described(r);
        bit_depth = described.bit_depth;  // below 8 only for grey and indexed images, of one sample
        std::vector<std::uint8_t> row(std::size_t{described.width} * 8 + 8);
        const std::uint64_t count = png_row_count(described);
        for (std::uint64_t k = 0; k < count && error.empty(); ++k) {
            const result<png_row_place> at = read_png_row_as_stored(r, row.data());
            if (!at) {
                error = at.error.reason;
                at_the_end = k + 1 == count;
            } else {
                rows.emplace_back(
                    row.begin(), row.begin() + static_cast<std::ptrdiff_t>(png_stored_row_bytes(described, at->count)));
                pixels.push_back(at->count);
            }
        }
        if (error.empty()) {
            if (const status end = finish_png(r); !end.ok()) {
                error = end.reason();
                at_the_end = true;
            }
        }
    }
    test_png::libpng_decoded reference = test_png::libpng_rows(data, size);
    // The reader gives the bits past a row's last pixel as 0 (a sample of
    // fewer than 8 bits leaves some in its last byte); libpng gives them as
    // the file holds them.
    for (std::size_t k = 0; k < reference.rows.size() && k < pixels.size(); ++k) {
        const unsigned used = static_cast<unsigned>((std::uint64_t{pixels[k]} * static_cast<unsigned>(bit_depth)) % 8);
        if (used != 0 && !reference.rows[k].empty()) {
            reference.rows[k].back() = static_cast<std::uint8_t>(reference.rows[k].back() & (0xff00u >> used));
        }
    }
    if (!reference.ok) {
        FUZZ_REQUIRE(!error.empty());
        return;
    }
    // libpng stops reading the stream once the last row is out, so the end
    // of a stream cut into chunks of its own after it (the final block, the
    // Adler-32) is read here alone: damage there is refused here, with the
    // last row or after it, the rows before it those libpng gives.
    // So is a stream damaged past the data of the last row, which libpng
    // never inflates and the reader, inflating ahead, may meet before it
    // gives the last rows.
    if ((at_the_end || !image_data_is_whole(data, size)) && rows.size() <= reference.rows.size() &&
        std::equal(rows.begin(), rows.end(), reference.rows.begin())) {
        return;
    }
    if (!reference.warned && error != "IDAT: too much image data") FUZZ_REQUIRE(error.empty());
    if (error.empty()) FUZZ_REQUIRE(rows == reference.rows);
}

}  // namespace

namespace {

void try_file(const std::uint8_t* data, std::size_t size) {
    result<png_reader_handle> opened = open_png_memory({data, size});
    if (!opened) {
        FUZZ_REQUIRE(!opened.error.reason.empty());
        return;
    }
    const png_description described = png_described(**opened);
    FUZZ_REQUIRE(described.width > 0 && described.height > 0 && described.width <= max_read_png_side &&
                 described.height <= max_read_png_side);
    FUZZ_REQUIRE(std::uint64_t{described.width} * described.height <= max_read_png_pixels);
    if (std::uint64_t{described.width} * described.height > max_fuzzed_pixels) return;
    compare_with_libpng(data, size, max_held_image_data);
    compare_with_libpng(data, size, 0);
    decoded whole = decode(**opened, 0);
    if (!whole.ok) return;
    const decoded_image& image = whole.image;

    // The CLUT rules, whole images and cells, empty cells left out or kept.
    std::vector<make_options> tries(6);
    tries[0].rule = image.indexed ? clut_rule::keep_indices : clut_rule::from_colours;
    tries[1].rule = clut_rule::from_colours;
    tries[1].cell = cell_size{2, 1};
    tries[1].keep_empty = size % 2 == 0;
    tries[2].rule = clut_rule::given;
    tries[2].given_clut = {0x0000, 0x8000, 0x801f, 0x03e0, 0xfc00, 0xffff, 0x0421};
    tries[2].given_clut_name = "given.bnk";
    if (image.height % 2 == 0 && image.width % 4 == 0) tries[2].cell = cell_size{4, 2};
    // Many blocks: cells packed from their colours, kept indices placed by
    // agreement, and two given blocks.
    for (std::size_t t = 3; t < tries.size(); ++t) {
        tries[t] = tries[t - 3];
        tries[t].many_blocks = true;
        tries[t].pack_steps = 20000;
    }
    tries[3].cell = image.width % 4 == 0 && image.height % 2 == 0 ? cell_size{4, 2} : cell_size{2, 1};
    tries[5].given_cluts = {tries[2].given_clut, {0x0000, 0x8421, 0x8c63, 0x801f, 0x83ff}};
    for (const make_options& options : tries) make_and_check(image, options, {data, size}, described.interlaced);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try_file(data, size);
    const std::vector<std::uint8_t> fixed = repaired(data, size);
    if (!std::equal(fixed.begin(), fixed.end(), data, data + size)) try_file(fixed.data(), fixed.size());
    return 0;
}
