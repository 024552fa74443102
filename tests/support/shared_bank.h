// SPDX-License-Identifier: MIT
// Banks whose sprites share pixel data, built byte by byte as bank_builder.h
// builds banks (without the library's readers and writers), each with its
// twin: the same header, CLUT blocks and table, but every sprite holding a
// copy of its pixels, as a bank that shares nothing. A reader must show the
// two alike, sprite for sprite.
#pragma once

#include <tests/support/bank_builder.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bankjoin {

namespace test_bank {

struct shared_twins {
    bytes shared;  // the sharers point at their owners' data
    bytes plain;   // every sprite's data its own, back to back (bank_of)
};

// The banks of `cluts` and `sprites` (see bank_of) where sprite k shows the
// pixels of sprite shares[k]: k itself, or an earlier sprite of its size
// with data of its own, whose pixels it takes (its own `pixels` are not
// used). In `shared` the data of their own stand back to back after the
// table, in table order, and a sharer's pixel_offset leads to its owner's.
inline shared_twins shared_twins_of(const std::vector<std::vector<std::uint16_t>>& cluts,
                                    std::vector<given_sprite> sprites, const std::vector<std::uint32_t>& shares) {
    const std::size_t n = sprites.size();
    for (std::size_t k = 0; k < n; ++k) {
        sprites[k].pixels.resize(static_cast<std::size_t>(sprites[k].height) * (sprites[k].width / 2));
        if (shares[k] != k) sprites[k].pixels = sprites[shares[k]].pixels;
    }
    shared_twins twins;
    twins.plain = bank_of(cluts, sprites);
    const std::size_t table_at = 12 + 32 * cluts.size();
    twins.shared.assign(twins.plain.begin(), twins.plain.begin() + static_cast<std::ptrdiff_t>(table_at + 8 * n));
    std::vector<std::size_t> data_of(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (shares[k] == k) {
            data_of[k] = twins.shared.size();
            twins.shared.insert(twins.shared.end(), sprites[k].pixels.begin(), sprites[k].pixels.end());
        } else {
            data_of[k] = data_of[shares[k]];
        }
        put32(twins.shared, table_at + 8 * k + 4, static_cast<std::uint32_t>(data_of[k] - (table_at + 8 * k)));
    }
    return twins;
}

// Two CLUT blocks and eight sprites, four with data of their own:
//   0: 4 x 2, CLUT 0                 1: 2 x 1, CLUT 1
//   2: 4 x 2, CLUT 1, 0's pixels     3: 0 x 3, CLUT 0, no pixels
//   4: 2 x 1, CLUT 0, 1's pixels     5: 4 x 2, CLUT 0, 0's pixels
//   6: 2 x 1, CLUT 0                 7: 0 x 3, CLUT 1, 3's (no) pixels
// Table at 76, data of their own at 140 (0's), 144 (1's), 145 (3's and
// 6's); the shared bank is 146 bytes. Sprite 7 shares the data of a sprite
// of no pixels that stand where sprite 6's begin.
inline shared_twins known_shared_twins() {
    std::vector<std::uint16_t> warm(16), cool(16);
    for (std::size_t i = 1; i < 16; ++i) {
        warm[i] = static_cast<std::uint16_t>(0x8000 | (2 * i));        // reds
        cool[i] = static_cast<std::uint16_t>(0x8000 | (2 * i) << 10);  // blues
    }
    return shared_twins_of({warm, cool},
                           {{4, 2, 0, {0x10, 0x32, 0x54, 0x76}},
                            {2, 1, 1, {0xF8}},
                            {4, 2, 1, {}},
                            {0, 3, 0, {}},
                            {2, 1, 0, {}},
                            {4, 2, 0, {}},
                            {2, 1, 0, {0x9A}},
                            {0, 3, 1, {}}},
                           {0, 1, 0, 3, 1, 0, 6, 3});
}

// The bank of the command-line cases (twins.bnk) and of the documents: two
// CLUT blocks of three colours, and sprites 0 (4 x 2, CLUT 0; rows 0 1 2 3
// / 3 2 1 0), 1 (4 x 2, CLUT 1, sprite 0's pixels) and 2 (2 x 2, CLUT 0).
// The shared bank is 106 bytes, its twin 110.
inline shared_twins small_shared_twins() {
    return shared_twins_of({{0x0000, 0x801F, 0x83E0, 0xFC00}, {0x0000, 0xFFFF, 0x8000, 0x83FF}},
                           {{4, 2, 0, {0x10, 0x32, 0x23, 0x01}}, {4, 2, 1, {}}, {2, 2, 0, {0x11, 0x22}}}, {0, 0, 2});
}

// A file that begins as a JSON text does ("{" and tabs) and that would be a
// bank that shares pixel data: 2427 sprites, 2313 CLUT blocks, the first
// block and the table at 151587081 (0x09090909); sprite 0 (2 x 1) holds the
// byte after the table, sprite 1 shares it, the others have no pixels. It
// is 151606498 bytes, all but the last 19417 zeros (a sparse file on disk).
inline constexpr std::size_t json_text_table_at = 0x09090909;
inline bytes json_text_that_would_share() {
    const std::size_t count = 0x097B, data = json_text_table_at + 8 * count;
    bytes file(data + 1, 0);
    file[0] = '{';
    for (std::size_t i = 1; i < 12; ++i) file[i] = '\t';
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t entry_at = json_text_table_at + 8 * k;
        file[entry_at] = k < 2 ? 2 : 0;
        file[entry_at + 1] = k < 2 ? 1 : 0;
        put32(file, entry_at + 4, static_cast<std::uint32_t>((k < 2 ? data : data + 1) - entry_at));
    }
    return file;
}

}  // namespace test_bank

}  // namespace bankjoin
