// SPDX-License-Identifier: MIT
// PNG images of every colour type and bit depth that bankmake reads, for
// end-to-end tests: grey at 1 to 16 bits, grey with alpha, RGB, RGBA and
// indexed, plain and interlaced, with and without a tRNS chunk; each a
// 10 x 7 pattern of a few colours, with the 8-bit colour every pixel stands
// for.
#pragma once

#include <tests/support/png_fixture.h>

#include <png.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bankjoin {

namespace png_kinds {

using test_png::rgba;

// A sample at this bit depth scaled to 8 bits, as bankmake reads it.
inline std::uint8_t to_8bit(std::uint32_t v, int depth) {
    if (depth == 16) return static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
    return static_cast<std::uint8_t>(v * 255 / ((1u << depth) - 1));
}

// A fixture of a few colours of its kind in a pattern, and the 8-bit colour
// of each pixel.
struct fixture {
    std::string name;
    test_png::spec spec;
    std::vector<rgba> colours;
};

inline fixture make_fixture(int type, int depth, bool interlaced, bool trns) {
    const std::uint32_t top = (1u << depth) - 1;
    fixture f;
    f.name =
        "t" + std::to_string(type) + "d" + std::to_string(depth) + (interlaced ? "i" : "") + (trns ? "t" : "") + ".png";
    test_png::spec& s = f.spec;
    s = {10, 7, type, depth, interlaced, {}, {}, {}};
    // Four kinds of pixel (two for 1-bit grey), by position.
    const std::uint32_t kinds = type == PNG_COLOR_TYPE_GRAY && depth == 1 ? 2 : 4;
    const std::uint16_t level[4] = {0, static_cast<std::uint16_t>(top), static_cast<std::uint16_t>(top / 3),
                                    static_cast<std::uint16_t>(top - top / 5)};
    const std::vector<rgba> palette = {{255, 0, 255, static_cast<std::uint8_t>(trns ? 0 : 255)},
                                       {10, 200, 30, 255},
                                       {250, 250, 250, 255},
                                       {0, 0, 0, 255}};
    if (type == PNG_COLOR_TYPE_PALETTE) s.palette.assign(palette.begin(), palette.begin() + (depth == 1 ? 2 : 4));
    const std::uint32_t used = type == PNG_COLOR_TYPE_PALETTE ? static_cast<std::uint32_t>(s.palette.size()) : kinds;
    if (trns && type == PNG_COLOR_TYPE_GRAY) s.key = {{level[1], 0, 0}};
    if (trns && type == PNG_COLOR_TYPE_RGB) s.key = {{level[1], level[2], level[0]}};
    for (std::uint32_t y = 0; y < s.height; ++y) {
        for (std::uint32_t x = 0; x < s.width; ++x) {
            const std::uint32_t k = (x * 3 + y * 5 + x * y) % used;
            const std::uint32_t a = level[k], b = level[(k + 1) % 4], c = level[(k + 3) % 4];
            rgba colour;
            switch (type) {
                case PNG_COLOR_TYPE_GRAY:
                    s.samples.push_back(static_cast<std::uint16_t>(a));
                    colour = {to_8bit(a, depth), to_8bit(a, depth), to_8bit(a, depth),
                              static_cast<std::uint8_t>(s.key && a == (*s.key)[0] ? 0 : 255)};
                    break;
                case PNG_COLOR_TYPE_GRAY_ALPHA:
                    s.samples.insert(s.samples.end(),
                                     {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(k == 2 ? 0 : top)});
                    colour = {to_8bit(a, depth), to_8bit(a, depth), to_8bit(a, depth),
                              static_cast<std::uint8_t>(k == 2 ? 0 : 255)};
                    break;
                case PNG_COLOR_TYPE_RGB:
                    s.samples.insert(s.samples.end(), {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b),
                                                       static_cast<std::uint16_t>(c)});
                    colour = {to_8bit(a, depth), to_8bit(b, depth), to_8bit(c, depth),
                              static_cast<std::uint8_t>(
                                  s.key && a == (*s.key)[0] && b == (*s.key)[1] && c == (*s.key)[2] ? 0 : 255)};
                    break;
                case PNG_COLOR_TYPE_RGB_ALPHA:
                    s.samples.insert(s.samples.end(),
                                     {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b),
                                      static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(k == 3 ? 0 : top)});
                    colour = {to_8bit(a, depth), to_8bit(b, depth), to_8bit(c, depth),
                              static_cast<std::uint8_t>(k == 3 ? 0 : 255)};
                    break;
                default:
                    s.samples.push_back(static_cast<std::uint16_t>(k));
                    colour = s.palette[k];
            }
            f.colours.push_back(colour);
        }
    }
    return f;
}

inline std::vector<fixture> every_fixture() {
    std::vector<fixture> all;
    const std::pair<int, std::vector<int>> kinds[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},   {PNG_COLOR_TYPE_RGB, {8, 16}},
        {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},     {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
    };
    for (const auto& [type, depths] : kinds) {
        for (const int depth : depths) {
            for (const bool interlaced : {false, true}) {
                const bool has_trns = type != PNG_COLOR_TYPE_GRAY_ALPHA && type != PNG_COLOR_TYPE_RGB_ALPHA;
                for (const bool trns : {false, true}) {
                    if (trns && !has_trns) continue;
                    all.push_back(make_fixture(type, depth, interlaced, trns));
                }
            }
        }
    }
    return all;
}

}  // namespace png_kinds

}  // namespace bankjoin
