// SPDX-License-Identifier: MIT
// What the conversion routines must give, worked out by arithmetic rather
// than by the masks and shifts of convert/: the unit tests and the fuzz
// target check the routines against these.
#pragma once

#include <bankjoin/convert/convert.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bankjoin {

namespace convert_model {

// The CLUT entry a 12-bit colour word gives: its three 4-bit components,
// from the high one down, unscaled in the red, green and blue slots, bit 15
// set; 0x0000 when all three are 0 (transparent). The top four bits of the
// word do not count.
inline std::uint16_t entry(std::uint16_t word) {
    const unsigned first = (word / 256) % 16, second = (word / 16) % 16, third = word % 16;
    const unsigned e = first + second * 32 + third * 1024;
    return static_cast<std::uint16_t>(e == 0 ? 0 : e + 32768);
}

// The packed bytes of one planar group (four big-endian 16-bit planes of 16
// pixels), built plane by plane: each plane's bits, most significant first,
// are spread onto the 16 pixels; two pixels to a byte, the earlier low.
inline std::array<std::uint8_t, 8> group(const std::uint8_t* planes) {
    unsigned pixel[16] = {};
    for (unsigned j = 0; j < 4; ++j) {
        unsigned word = planes[2 * j] * 256u + planes[2 * j + 1];
        for (unsigned x = 0; x < 16; ++x, word <<= 1) {
            if (word & 0x8000u) pixel[x] += 1u << j;
        }
    }
    std::array<std::uint8_t, 8> out{};
    for (unsigned k = 0; k < 8; ++k) out[k] = static_cast<std::uint8_t>(pixel[2 * k] + 16 * pixel[2 * k + 1]);
    return out;
}

// planar_to_packed as defined, through plane_pixel: group by group, each
// group's 8 bytes read before its 8 packed bytes are written, source and
// destination in one buffer.
inline void planar_to_packed_by_plane_pixel(std::vector<std::uint8_t>& buffer, std::size_t source,
                                            std::size_t destination, std::size_t groups) {
    for (std::size_t g = 0; g < groups; ++g) {
        const std::uint8_t* in = &buffer[source + 8 * g];
        std::uint16_t planes[4];
        for (std::size_t j = 0; j < 4; ++j) {
            planes[j] = static_cast<std::uint16_t>(in[2 * j] * 256 + in[2 * j + 1]);
        }
        for (std::uint8_t k = 0; k < 8; ++k) {
            const unsigned low = plane_pixel(static_cast<std::uint8_t>(2 * k), planes);
            const unsigned high = plane_pixel(static_cast<std::uint8_t>(2 * k + 1), planes);
            buffer[destination + 8 * g + k] = static_cast<std::uint8_t>(low | high << 4);
        }
    }
}

}  // namespace convert_model

}  // namespace bankjoin
