// Writes the example sprite banks into the directory given (default "."):
// ship.bnk, gems.bnk and bricks.bnk. Colours start as 12-bit colour words and
// pixels as four-bitplane rows, turned into bank form by the conversion
// routines, as a sprite editor's exporter would.
#include "bank/sprite_bank.h"
#include "convert/convert.h"
#include "files/whole_file.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;
using shape = std::function<unsigned(int x, int y)>;  // colour index 0-15 of a pixel

struct sprite_art {
    int width;  // a multiple of 16
    int height;
    shape pixel;
};

bytes clut_block(const std::vector<std::uint16_t>& words) {
    bytes source(clut_block_size, 0);
    for (std::size_t i = 0; i < words.size() && i < 16; ++i) {
        source[2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
        source[2 * i + 1] = static_cast<std::uint8_t>(words[i]);
    }
    convert_palette(source.data(), source.data());
    return source;
}

// A sprite's packed pixels: each row of 16 pixels becomes one planar group,
// converted in place.
bytes packed_pixels(const sprite_art& art) {
    bytes planar;
    for (int y = 0; y < art.height; ++y) {
        for (int x0 = 0; x0 < art.width; x0 += 16) {
            unsigned planes[4] = {};
            for (int x = 0; x < 16; ++x) {
                const unsigned p = art.pixel(x0 + x, y) & 15u;
                for (unsigned j = 0; j < 4; ++j) planes[j] |= ((p >> j) & 1u) << (15 - x);
            }
            for (unsigned w : planes) {
                planar.push_back(static_cast<std::uint8_t>(w >> 8));
                planar.push_back(static_cast<std::uint8_t>(w));
            }
        }
    }
    const std::size_t groups = planar.size() / 8;
    for (std::size_t g = 0; g < groups; g += 255) {
        const auto count = static_cast<std::uint8_t>(groups - g < 255 ? groups - g : 255);
        planar_to_packed(&planar[8 * g], &planar[8 * g], count, 1);
    }
    return planar;
}

bytes make_bank(const std::vector<bytes>& cluts, const std::vector<sprite_art>& sprites) {
    const std::size_t n = sprites.size();
    bytes file(header_size);
    write_header(bank_header{static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(cluts.size()),
                             static_cast<std::uint32_t>(header_size),
                             static_cast<std::uint32_t>(header_size + clut_block_size * cluts.size())},
                 file.data());
    for (const bytes& clut : cluts) file.insert(file.end(), clut.begin(), clut.end());
    const std::size_t table_at = file.size();
    file.resize(table_at + entry_size * n);
    for (std::size_t k = 0; k < n; ++k) {
        const pblk_entry entry{static_cast<std::uint8_t>(sprites[k].width),
                               static_cast<std::uint8_t>(sprites[k].height), 0, 0};
        write_entry(entry, &file[table_at + entry_size * k]);
        const bytes pixels = packed_pixels(sprites[k]);
        file.insert(file.end(), pixels.begin(), pixels.end());
    }
    apply_offset_rule({&file[table_at], entry_size * n});
    return file;
}

int distance(int a, int b) { return a > b ? a - b : b - a; }

bool write_file(const std::string& path, const bytes& data) {
    return save_whole_file(path.c_str(), data.data(), static_cast<std::uint32_t>(data.size())).ok();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";

    // A ship in blues and a flame in warm colours; the second CLUT block is a
    // night-time palette that a merge drops.
    const auto ship = [](int x, int y) -> unsigned {
        const int half = y / 2;
        if (y >= 14 || distance(x, 8) > half) return 0;
        if (distance(x, 8) == half) return 1;
        return y < 6 ? 3 : 2;
    };
    const auto ship_flame = [ship](int x, int y) -> unsigned {
        if (y >= 14) return distance(x, 8) <= 16 - y ? (y == 14 ? 4u : 5u) : 0u;
        return ship(x, y);
    };
    const bytes ship_bank = make_bank(
        {clut_block({0x000, 0xFFF, 0x48C, 0x8CF, 0xF80, 0xFF0}), clut_block({0x000, 0x888, 0x224, 0x446, 0x620})},
        {{16, 16, ship}, {16, 16, ship_flame}});

    // Three gems, 16 by 8, each in its own colours of one palette.
    const auto gem = [](unsigned base) {
        return [base](int x, int y) -> unsigned {
            const int d = distance(x, 8) + distance(2 * y, 7);
            if (d > 7) return 0;
            return d > 5 ? 1 : base + (x < 8 ? 0u : 1u);
        };
    };
    const bytes gem_bank = make_bank({clut_block({0x000, 0x111, 0xF22, 0xA00, 0x2F2, 0x0A0, 0x22F, 0x00A})},
                                     {{16, 8, gem(2)}, {16, 8, gem(4)}, {16, 8, gem(6)}});

    // A 32 by 16 wall of bricks.
    const auto bricks = [](int x, int y) -> unsigned {
        if (y % 4 == 3) return 1;
        const int shift = (y / 4) % 2 == 0 ? 0 : 4;
        return (x + shift) % 8 == 7 ? 1u : 2u + static_cast<unsigned>((x / 8 + y / 4) % 2);
    };
    const bytes brick_bank = make_bank({clut_block({0x000, 0x999, 0xA42, 0x831})}, {{32, 16, bricks}});

    for (const auto& [name, data] : {std::pair<const char*, const bytes&>{"ship.bnk", ship_bank},
                                     {"gems.bnk", gem_bank}, {"bricks.bnk", brick_bank}}) {
        if (!write_file(dir + "/" + name, data)) {
            std::fprintf(stderr, "make_examples: %s/%s: cannot write\n", dir.c_str(), name);
            return 1;
        }
    }
    return 0;
}
