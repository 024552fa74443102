// SPDX-License-Identifier: MIT
// The sheets the benchmarks make banks of: 15 x 17 cells of 254 x 255
// (3810 x 4335, 16.5 Mpx, 255 sprites, the largest bank a sheet can give),
// in two kinds of art. Flat art: in each cell an oval figure in bands of
// colours 1 to 15 on a transparent ground, like a sprite. Noise: every pixel
// a colour of its own choosing, so that nothing repeats.
#pragma once

#include <tests/support/png_fixture.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bankjoin::bench {

constexpr std::uint32_t cell_width = 254, cell_height = 255, columns = 15, rows = 17;
constexpr std::uint32_t sheet_width = cell_width * columns, sheet_height = cell_height * rows;

enum class art { flat, noise };

inline const char* art_name(art a) { return a == art::flat ? "flat art" : "noise"; }

inline std::uint8_t index_at(art a, std::uint32_t x, std::uint32_t y) {
    if (a == art::noise) {
        std::uint32_t h = x * 0x9e3779b1u ^ (y + 0x7f4a7c15u) * 0x85ebca6bu;
        h ^= h >> 15;
        h *= 0x2c1b3c6du;
        h ^= h >> 12;
        return static_cast<std::uint8_t>(1 + h % 15);
    }
    const std::uint32_t cell = (y / cell_height) * columns + x / cell_width;
    const double dx = (static_cast<double>(x % cell_width) - 127.0) / 120.0;
    const double dy = (static_cast<double>(y % cell_height) - 127.0) / (100.0 + static_cast<double>(cell % 20));
    if (dx * dx + dy * dy > 1.0) return 0;
    return static_cast<std::uint8_t>(1 + (x % cell_width / 6 + y % cell_height / 9 + cell) % 15);
}

inline std::vector<test_png::rgba> sheet_palette() {
    std::vector<test_png::rgba> p{{0, 0, 0, 0}};
    for (std::uint8_t i = 1; i < 16; ++i) {
        p.push_back({static_cast<std::uint8_t>(i * 17), static_cast<std::uint8_t>(255 - i * 13),
                     static_cast<std::uint8_t>(i * 40 % 256), 255});
    }
    return p;
}

// The sheet as a PNG: indexed at 4 or 8 bits, or RGBA (depth 0).
inline test_png::bytes sheet_png(art a, int indexed_depth) {
    const std::vector<test_png::rgba> colours = sheet_palette();
    test_png::spec s{sheet_width,
                     sheet_height,
                     indexed_depth ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB_ALPHA,
                     indexed_depth ? indexed_depth : 8,
                     false,
                     indexed_depth ? colours : std::vector<test_png::rgba>{},
                     {},
                     {}};
    s.samples.reserve(std::size_t{sheet_width} * sheet_height * (indexed_depth ? 1 : 4));
    for (std::uint32_t y = 0; y < sheet_height; ++y) {
        for (std::uint32_t x = 0; x < sheet_width; ++x) {
            const std::uint8_t i = index_at(a, x, y);
            if (indexed_depth) {
                s.samples.push_back(i);
            } else {
                s.samples.insert(s.samples.end(), colours[i].begin(), colours[i].end());
            }
        }
    }
    return test_png::encode(s);
}

inline bool write_bytes(const std::string& path, const test_png::bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace bankjoin::bench
