// SPDX-License-Identifier: MIT
// Colour and bitplane conversion: turns 12-bit colour words into the 16-bit
// entries of a CLUT block, and four-bitplane pixel groups into packed 4-bit
// pixels, the forms a sprite bank holds.
//
// From C++ the routines are bankjoin::convert_palette and so on. The header
// can be used from C as well, where they are bankjoin_convert_palette and so
// on (C has no namespaces, so the names carry the library's).
//
// Pure routines over memory the caller supplies: no allocation, no I/O, no
// global state, no error reports; the caller answers for buffer sizes. Source
// words are read big-endian and results written little-endian, byte by byte,
// so results depend neither on the host's byte order nor on alignment.
//
// Colour word (16 bits, stored big-endian): three 4-bit components in bits
// 8-11, 4-7 and 0-3; bits 12-15 are ignored.
//
// CLUT entry: laid out as bank/clut_entry.h says. The components land,
// unscaled, in the low four bits of the entry's 5-bit slots (a component of
// 15 gives 15, not 31), and the bit-15 rule applies: colour word 0x0123 gives
// 0x8C41, and a word whose bits 0-11 are 0 gives 0x0000.
//
// Planar group (8 bytes): 16 pixels as four big-endian plane words; bit j of
// pixel x (pixel 0 first) is bit 15 - x of plane word j (bytes 2j, 2j+1).
//
// Packed pixels: in the nibble order of bank/pixels.h; a group gives 8
// bytes.
#pragma once

#include <bankjoin/bank/export.h>

#include <stdint.h>

#ifdef __cplusplus
#define BANKJOIN_CONVERT_NAME(name) name
namespace bankjoin {
#else
#define BANKJOIN_CONVERT_NAME(name) bankjoin_##name
#endif

// Converts 16 colour words (32 bytes at `source`) into the 16 entries of one
// CLUT block (32 bytes at `destination`). Destination may equal source; any
// other overlap gives the bytes of converting word by word in order.
BANKJOIN_API void BANKJOIN_CONVERT_NAME(convert_palette)(const void* source, void* destination);

// The 4-bit value of pixel `position` (0 to 15) of a group whose four plane
// words are given in numeric form, plane word 0 first. A position above 15
// gives 0.
BANKJOIN_API uint8_t BANKJOIN_CONVERT_NAME(plane_pixel)(uint8_t position, const uint16_t* planes);

// Converts (first_count * second_count) modulo 256 planar groups from
// `source` into packed pixels at `destination`, 8 bytes in and 8 bytes out
// per group. The product is held in 8 bits: 16 * 16 converts nothing and
// 2 * 129 converts 2 groups; the groups beyond are neither read nor written.
// A caller that wants every group converted keeps the product at 255 or
// less. Destination may equal source; any other overlap gives the bytes of
// converting group by group in order.
BANKJOIN_API void BANKJOIN_CONVERT_NAME(planar_to_packed)(const void* source, void* destination, uint8_t first_count,
                                                          uint8_t second_count);

// The bytes of planar data that records 0 to `last` of a table of 8-byte
// records describe: the sum of byte 4 * byte 5 * 8 over last + 1 records
// (note: last is the index of the last record, not the number of records).
// Bytes 0-3 and 6-7 of each record are not read. The sum is exact while it
// stays below 2^32, which any table of up to 8,256 records is sure to do.
BANKJOIN_API uint32_t BANKJOIN_CONVERT_NAME(planar_size)(const void* table, uint16_t last);

#ifdef __cplusplus
}  // namespace bankjoin

// The same routines under the names C calls them by.
extern "C" {
BANKJOIN_API void bankjoin_convert_palette(const void* source, void* destination);
BANKJOIN_API uint8_t bankjoin_plane_pixel(uint8_t position, const uint16_t* planes);
BANKJOIN_API void bankjoin_planar_to_packed(const void* source, void* destination, uint8_t first_count,
                                            uint8_t second_count);
BANKJOIN_API uint32_t bankjoin_planar_size(const void* table, uint16_t last);
}
#endif

#undef BANKJOIN_CONVERT_NAME
