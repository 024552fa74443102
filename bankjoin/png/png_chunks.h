// SPDX-License-Identifier: MIT
// What both PNG writers lay out alike (png_rgba.cpp's RGBA pictures,
// png_indexed.cpp's 4-bit indexed pictures): the signature, big-endian
// fields, a chunk's length, type and CRC, and the header chunk. Internal to
// png/: no header outside it includes this one.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bankjoin {

inline constexpr std::uint8_t png_file_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
inline constexpr std::size_t png_ihdr_size = 13;
inline constexpr std::uint8_t png_colour_type_indexed = 3;
inline constexpr std::uint8_t png_colour_type_rgba = 6;

inline void put_be32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The 8 bytes before a chunk's data: its length and type.
inline void put_chunk_head(std::uint8_t* head, const char* type, std::size_t length) {
    put_be32(head, static_cast<std::uint32_t>(length));
    std::memcpy(head + 4, type, 4);
}

// The CRC that follows a chunk's data, over its type and data.
inline std::uint32_t chunk_crc(const char* type, const std::uint8_t* data, std::size_t length) {
    // libdeflate takes a null buffer for a fresh start, not for no bytes.
    const std::uint32_t of_type = libdeflate_crc32(0, type, 4);
    return length > 0 ? libdeflate_crc32(of_type, data, length) : of_type;
}

// The IHDR chunk's data: deflate, adaptive filtering, not interlaced.
inline void put_ihdr(std::uint8_t* ihdr, std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                     std::uint8_t colour_type) {
    put_be32(ihdr, width);
    put_be32(ihdr + 4, height);
    ihdr[8] = bit_depth;
    ihdr[9] = colour_type;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
}

}  // namespace bankjoin
