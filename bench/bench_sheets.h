// SPDX-License-Identifier: MIT
// The sheets the benchmarks make banks of. By default 15 x 17 cells of
// 254 x 255 (3810 x 4335, 16.5 Mpx, 255 sprites, the largest bank of big
// sprites a sheet can give); any other layout of cells may be asked for
// (sheet_cells), such as 256 x 255 cells of 16 x 16 (4096 x 4080, 16.7 Mpx,
// 65,280 sprites). Three kinds of art. Flat art: in each cell an oval figure
// in bands of colours 1 to 15 on a transparent ground, like a sprite.
// Shapes, a second drawing: in each cell a diamond of a size of its own,
// checked in two colours that change from cell to cell. Noise: every pixel a
// colour of its own choosing, so that nothing repeats.
#pragma once

#include <tests/support/png_fixture.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bankjoin::bench {

constexpr std::uint32_t cell_width = 254, cell_height = 255, columns = 15, rows = 17;
constexpr std::uint32_t sheet_width = cell_width * columns, sheet_height = cell_height * rows;

enum class art { flat, noise, shapes };

inline const char* art_name(art a) { return a == art::flat ? "flat art" : a == art::shapes ? "shapes" : "noise"; }

// Cells of cell_w x cell_h, `across` columns of them and `down` rows.
struct sheet_cells {
    std::uint32_t cell_w = cell_width, cell_h = cell_height, across = columns, down = rows;
    std::uint32_t width() const { return cell_w * across; }
    std::uint32_t height() const { return cell_h * down; }
};

inline std::uint8_t index_at(art a, std::uint32_t x, std::uint32_t y, const sheet_cells& l) {
    if (a == art::noise) {
        std::uint32_t h = x * 0x9e3779b1u ^ (y + 0x7f4a7c15u) * 0x85ebca6bu;
        h ^= h >> 15;
        h *= 0x2c1b3c6du;
        h ^= h >> 12;
        return static_cast<std::uint8_t>(1 + h % 15);
    }
    const std::uint32_t cell = (y / l.cell_h) * l.across + x / l.cell_w;
    const std::uint32_t cx = x % l.cell_w, cy = y % l.cell_h;
    const double half_w = (l.cell_w - 1) / 2.0, half_h = (l.cell_h - 1) / 2.0;
    if (a == art::shapes) {
        const double r = 0.55 + 0.45 * static_cast<double>(cell % 7) / 6.0;
        const double dx = (static_cast<double>(cx) - half_w) / half_w, dy = (static_cast<double>(cy) - half_h) / half_h;
        if ((dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy) > r) return 0;
        const std::uint32_t square = std::max<std::uint32_t>(1, l.cell_w / 12);
        const bool dark = (cx / square + cy / square) % 2 != 0;
        return static_cast<std::uint8_t>(1 + (cell * 2 + (dark ? 1 : 0)) % 15);
    }
    const double dx = (static_cast<double>(cx) - half_w) / (half_w * 0.95);
    const double dy = (static_cast<double>(cy) - half_h) / (half_h * (0.79 + 0.008 * static_cast<double>(cell % 20)));
    if (dx * dx + dy * dy > 1.0) return 0;
    const std::uint32_t band_x = std::max<std::uint32_t>(1, l.cell_w / 42),
                        band_y = std::max<std::uint32_t>(1, l.cell_h / 28);
    return static_cast<std::uint8_t>(1 + (cx / band_x + cy / band_y + cell) % 15);
}

inline std::uint8_t index_at(art a, std::uint32_t x, std::uint32_t y) { return index_at(a, x, y, sheet_cells{}); }

inline std::vector<test_png::rgba> sheet_palette() {
    std::vector<test_png::rgba> p{{0, 0, 0, 0}};
    for (std::uint8_t i = 1; i < 16; ++i) {
        p.push_back({static_cast<std::uint8_t>(i * 17), static_cast<std::uint8_t>(255 - i * 13),
                     static_cast<std::uint8_t>(i * 40 % 256), 255});
    }
    return p;
}

// The sheet as a PNG: indexed at 4 or 8 bits, or RGBA (depth 0).
inline test_png::bytes sheet_png(art a, int indexed_depth, const sheet_cells& l = {}) {
    const std::vector<test_png::rgba> colours = sheet_palette();
    const std::uint32_t w = l.width(), h = l.height();
    test_png::spec s{w,
                     h,
                     indexed_depth ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB_ALPHA,
                     indexed_depth ? indexed_depth : 8,
                     false,
                     indexed_depth ? colours : std::vector<test_png::rgba>{},
                     {},
                     {}};
    s.samples.reserve(std::size_t{w} * h * (indexed_depth ? 1 : 4));
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t i = index_at(a, x, y, l);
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
