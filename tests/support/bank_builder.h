// SPDX-License-Identifier: MIT
// Builds sprite banks for tests byte by byte, without the library's own
// readers and writers, and computes the merged bank they must give from what
// was put in, not from parsing the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bankjoin {

namespace test_bank {

using bytes = std::vector<std::uint8_t>;

struct sprite {
    std::uint8_t width = 0;
    std::uint8_t height = 0;
    std::uint16_t clut_index = 0;
};

struct layout {
    int clut_blocks = 1;             // clut_count; that many CLUT blocks (at least one) from clut_offset
    std::size_t gap = 0;             // bytes of noise between the parts and after the last
    bool table_before_clut = false;  // put the sprite table in front of the CLUT blocks
    std::uint8_t seed = 1;           // varies the CLUT and pixel bytes from bank to bank
};

// One bank as built: its file and the pieces a merge takes from it.
struct built {
    bytes file;
    bytes first_clut;          // 32 bytes
    std::vector<bytes> cluts;  // each CLUT block that clut_count counts, 32 bytes each
    std::vector<sprite> sprites;
    std::vector<bytes> pixels;  // per sprite, height * (width / 2) bytes
};

inline void put16(bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The same fields read back.
inline std::uint32_t get16(const std::uint8_t* p) { return p[0] + 256u * p[1]; }
inline std::uint32_t get32(const std::uint8_t* p) { return get16(p) + 65536u * get16(p + 2); }

inline std::uint8_t noise(std::size_t i, std::uint8_t seed) {
    return static_cast<std::uint8_t>(0xA5 ^ (i * 37) ^ (seed * 101));
}

inline built make_bank(const std::vector<sprite>& sprites, layout how = {}) {
    built bank;
    bank.sprites = sprites;
    const std::size_t n = sprites.size();
    std::size_t pixel_total = 0;
    for (const sprite& s : sprites) {
        bytes px(static_cast<std::size_t>(s.height) * (s.width / 2));
        for (std::size_t i = 0; i < px.size(); ++i) {
            px[i] = static_cast<std::uint8_t>(i * 7 + bank.pixels.size() * 29 + how.seed * 13);
        }
        pixel_total += px.size();
        bank.pixels.push_back(px);
    }
    // A bank counted as having no CLUT block still needs 32 bytes at its
    // clut_offset for a merge to take.
    const std::size_t clut_bytes = 32 * static_cast<std::size_t>(how.clut_blocks > 0 ? how.clut_blocks : 1);
    std::size_t at = 12 + how.gap;
    std::size_t clut_at, table_at;
    if (how.table_before_clut) {
        table_at = at;
        clut_at = table_at + 8 * n + how.gap;
        at = clut_at + clut_bytes + how.gap;
    } else {
        clut_at = at;
        table_at = clut_at + clut_bytes + how.gap;
        at = table_at + 8 * n + how.gap;
    }
    const std::size_t pixels_at = at;
    bank.file.resize(pixels_at + pixel_total + how.gap);
    for (std::size_t i = 0; i < bank.file.size(); ++i) bank.file[i] = noise(i, how.seed);

    put16(bank.file, 0, static_cast<std::uint32_t>(n));
    put16(bank.file, 2, static_cast<std::uint32_t>(how.clut_blocks));
    put32(bank.file, 4, static_cast<std::uint32_t>(clut_at));
    put32(bank.file, 8, static_cast<std::uint32_t>(table_at));
    for (std::size_t i = 0; i < clut_bytes; ++i) {
        bank.file[clut_at + i] = static_cast<std::uint8_t>(i * 3 + how.seed * 71 + (i / 32) * 11);
    }
    bank.first_clut.assign(bank.file.begin() + static_cast<std::ptrdiff_t>(clut_at),
                           bank.file.begin() + static_cast<std::ptrdiff_t>(clut_at + 32));
    for (int c = 0; c < how.clut_blocks; ++c) {
        const auto from = bank.file.begin() + static_cast<std::ptrdiff_t>(clut_at + 32 * static_cast<std::size_t>(c));
        bank.cluts.emplace_back(from, from + 32);
    }
    std::size_t data_at = pixels_at;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t entry_at = table_at + 8 * k;
        bank.file[entry_at] = sprites[k].width;
        bank.file[entry_at + 1] = sprites[k].height;
        put16(bank.file, entry_at + 2, sprites[k].clut_index);
        put32(bank.file, entry_at + 4, static_cast<std::uint32_t>(data_at - entry_at));
        for (std::size_t i = 0; i < bank.pixels[k].size(); ++i) bank.file[data_at + i] = bank.pixels[k][i];
        data_at += bank.pixels[k].size();
    }
    return bank;
}

// A sprite given whole: its table fields and its pixel bytes (height *
// (width / 2) of them; fewer are made up with zeros).
struct given_sprite {
    std::uint8_t width = 0;
    std::uint8_t height = 0;
    std::uint16_t clut_index = 0;
    bytes pixels;
};

// A bank of the CLUT blocks and sprites given, laid out as a merge lays one
// out: header, CLUT blocks (16 entries each; missing ones 0x0000), table,
// then each sprite's pixels after the last. clut_count is the number of
// blocks unless given (a count that disagrees with the file, for tests of
// damaged banks).
inline bytes bank_of(const std::vector<std::vector<std::uint16_t>>& cluts, const std::vector<given_sprite>& sprites,
                     int clut_count = -1) {
    const std::size_t n = sprites.size();
    const std::size_t table_at = 12 + 32 * cluts.size();
    bytes b(table_at + 8 * n, 0);
    put16(b, 0, static_cast<std::uint32_t>(n));
    put16(b, 2, static_cast<std::uint32_t>(clut_count >= 0 ? static_cast<std::size_t>(clut_count) : cluts.size()));
    put32(b, 4, 12);
    put32(b, 8, static_cast<std::uint32_t>(table_at));
    for (std::size_t c = 0; c < cluts.size(); ++c) {
        for (std::size_t i = 0; i < cluts[c].size() && i < 16; ++i) put16(b, 12 + 32 * c + 2 * i, cluts[c][i]);
    }
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t entry_at = table_at + 8 * k;
        b[entry_at] = sprites[k].width;
        b[entry_at + 1] = sprites[k].height;
        put16(b, entry_at + 2, sprites[k].clut_index);
        put32(b, entry_at + 4, static_cast<std::uint32_t>(b.size() - entry_at));
        bytes pixels = sprites[k].pixels;
        pixels.resize(static_cast<std::size_t>(sprites[k].height) * (sprites[k].width / 2));
        b.insert(b.end(), pixels.begin(), pixels.end());
    }
    return b;
}

// The CLUT blocks past its first that a merge carries of an input: those
// its sprites name, each once, in block order.
inline std::vector<std::uint16_t> carried_blocks_of(const built& in) {
    std::vector<bool> named(in.cluts.size(), false);
    for (const sprite& s : in.sprites) {
        if (s.clut_index < in.cluts.size()) named[s.clut_index] = true;
    }
    std::vector<std::uint16_t> carried;
    for (std::size_t b = 1; b < named.size(); ++b) {
        if (named[b]) carried.push_back(static_cast<std::uint16_t>(b));
    }
    return carried;
}

// The merged bank that inputs, in this order, must give: each input's first
// CLUT block at its position, then the blocks past the first its sprites
// use, input by input; a sprite on a carried block points at it, any other
// at its input's first block.
inline bytes expected_merge(const std::vector<const built*>& inputs) {
    std::size_t n = 0, pixel_total = 0, carried_total = 0;
    for (const built* in : inputs) {
        n += in->sprites.size();
        for (const bytes& px : in->pixels) pixel_total += px.size();
        carried_total += carried_blocks_of(*in).size();
    }
    const std::size_t k = inputs.size();
    const std::size_t blocks = k + carried_total;
    bytes out(12 + 32 * blocks + 8 * n + pixel_total);
    put16(out, 0, static_cast<std::uint32_t>(n));
    put16(out, 2, static_cast<std::uint32_t>(blocks));
    put32(out, 4, 12);
    put32(out, 8, static_cast<std::uint32_t>(12 + 32 * blocks));
    std::size_t entry_at = 12 + 32 * blocks;
    std::size_t data_at = entry_at + 8 * n;
    std::size_t carried_at = k;  // the merged index of the next carried block
    for (std::size_t p = 0; p < k; ++p) {
        for (std::size_t i = 0; i < 32; ++i) out[12 + 32 * p + i] = inputs[p]->first_clut[i];
        const std::vector<std::uint16_t> carried = carried_blocks_of(*inputs[p]);
        for (std::size_t c = 0; c < carried.size(); ++c) {
            for (std::size_t i = 0; i < 32; ++i) out[12 + 32 * (carried_at + c) + i] = inputs[p]->cluts[carried[c]][i];
        }
        for (std::size_t s = 0; s < inputs[p]->sprites.size(); ++s) {
            std::size_t index = p;
            for (std::size_t c = 0; c < carried.size(); ++c) {
                if (carried[c] == inputs[p]->sprites[s].clut_index) index = carried_at + c;
            }
            out[entry_at] = inputs[p]->sprites[s].width;
            out[entry_at + 1] = inputs[p]->sprites[s].height;
            put16(out, entry_at + 2, static_cast<std::uint32_t>(index));
            put32(out, entry_at + 4, static_cast<std::uint32_t>(data_at - entry_at));
            for (std::uint8_t b : inputs[p]->pixels[s]) out[data_at++] = b;
            entry_at += 8;
        }
        carried_at += carried.size();
    }
    return out;
}

}  // namespace test_bank

}  // namespace bankjoin
