#include "convert.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t palette_entries = 16;
constexpr std::uint32_t group_size = 8;  // bytes of one planar group, and of its packed pixels
constexpr std::size_t planar_entry_size = 8;

std::uint16_t big_endian_word(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

void convert_palette(const void* source, void* destination) {
    const auto* in = static_cast<const unsigned char*>(source);
    auto* out = static_cast<unsigned char*>(destination);
    for (std::size_t i = 0; i < palette_entries; ++i) {
        // Entry i takes the two bytes of colour word i, read before they are
        // written, so the conversion works in place.
        const unsigned c = big_endian_word(in + 2 * i);
        unsigned e = ((c >> 8) & 0xF) | (((c >> 4) & 0xF) << 5) | ((c & 0xF) << 10);
        if (e != 0) e |= 0x8000;
        out[2 * i] = static_cast<unsigned char>(e);
        out[2 * i + 1] = static_cast<unsigned char>(e >> 8);
    }
}

std::uint8_t plane_pixel(std::uint8_t position, const std::uint16_t* planes) {
    if (position > 15) return 0;
    const unsigned bit = 15u - position;
    unsigned result = 0;
    for (unsigned j = 0; j < 4; ++j) result |= ((planes[j] >> bit) & 1u) << j;
    return static_cast<std::uint8_t>(result);
}

void planar_to_packed(const void* source, void* destination, std::uint8_t first_count,
                      std::uint8_t second_count) {
    const auto* in = static_cast<const unsigned char*>(source);
    auto* out = static_cast<unsigned char*>(destination);
    const std::uint8_t groups = static_cast<std::uint8_t>(first_count * second_count);
    for (std::uint8_t g = 0; g < groups; ++g) {
        // The plane words are copied out before this group's output is
        // written over them, so the conversion works in place.
        const std::uint16_t planes[4] = {big_endian_word(in), big_endian_word(in + 2), big_endian_word(in + 4),
                                         big_endian_word(in + 6)};
        for (std::uint8_t x = 0; x < 16; x += 2) {
            const unsigned low = plane_pixel(x, planes);
            const unsigned high = plane_pixel(static_cast<std::uint8_t>(x + 1), planes);
            out[x / 2] = static_cast<unsigned char>(low | (high << 4));
        }
        in += group_size;
        out += group_size;
    }
}

std::uint32_t planar_size(const void* table, std::uint16_t last) {
    const auto* record = static_cast<const unsigned char*>(table);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i <= last; ++i, record += planar_entry_size) {
        sum += std::uint32_t{record[4]} * record[5] * group_size;
    }
    return sum;
}
