// SPDX-License-Identifier: MIT
// The layout of one CLUT entry, the 16-bit colour of a CLUT block.
//
// A CLUT block is clut_entries_per_block CLUT entries, each stored
// little-endian. A CLUT entry holds three 5-bit components, red in bits 0-4,
// green in bits 5-9 and blue in bits 10-14. Bit 15 is set in every CLUT
// entry that is drawn: the CLUT entry 0x0000 is the transparent one, and
// every other is opaque, whether its bit 15 is set or not. CLUT entries
// written by this toolchain follow the rule "bit 15 is set when the CLUT
// entry is not 0x0000", so opaque black is 0x8000.
//
// Components scale to 8 bits as (v * 255 + 15) / 31, and back as
// (c * 31 + 127) / 255, the exact inverse: every 5-bit value survives the
// round trip through 8 bits.
#pragma once

#include <bankjoin/bank/sprite_bank.h>

#include <cstddef>
#include <cstdint>

namespace bankjoin {

inline constexpr std::uint16_t transparent_clut_entry = 0x0000;
inline constexpr std::uint16_t clut_entry_bit15 = 0x8000;
inline constexpr unsigned component_bits = 5;
inline constexpr unsigned component_max = 31;

struct clut_components {
    std::uint8_t red = 0, green = 0, blue = 0;  // 0 to 31 each
};

constexpr clut_components clut_entry_components(std::uint16_t clut_entry) {
    return {static_cast<std::uint8_t>(clut_entry & component_max),
            static_cast<std::uint8_t>((clut_entry >> component_bits) & component_max),
            static_cast<std::uint8_t>((clut_entry >> (2 * component_bits)) & component_max)};
}

// The three slots filled from the components (each taken modulo 32); bit 15
// clear.
constexpr std::uint16_t clut_entry_slots(clut_components c) {
    return static_cast<std::uint16_t>((c.red & component_max) | ((c.green & component_max) << component_bits) |
                                      ((c.blue & component_max) << (2 * component_bits)));
}

// The bit-15 rule: bit 15 set when any other bit is, so only 0x0000 stays
// transparent.
constexpr std::uint16_t with_bit15_rule(std::uint16_t slots) {
    return slots == 0 ? transparent_clut_entry : static_cast<std::uint16_t>(slots | clut_entry_bit15);
}

// An opaque colour: bit 15 always set, so even black stays visible.
constexpr std::uint16_t opaque_clut_entry(clut_components c) {
    return static_cast<std::uint16_t>(clut_entry_slots(c) | clut_entry_bit15);
}

constexpr bool clut_entry_is_transparent(std::uint16_t clut_entry) { return clut_entry == transparent_clut_entry; }

constexpr std::uint8_t component_to_8bit(std::uint8_t v) {
    return static_cast<std::uint8_t>(((v & component_max) * 255u + 15u) / component_max);
}

constexpr std::uint8_t component_from_8bit(std::uint8_t c) {
    return static_cast<std::uint8_t>((c * component_max + 127u) / 255u);
}

// CLUT entry i of the CLUT block at `block` (clut_entry_size bytes each,
// little-endian).
inline std::uint16_t clut_entry_at(const std::uint8_t* block, std::size_t i) {
    return read_u16le(block + i * clut_entry_size);
}
inline void put_clut_entry(std::uint8_t* block, std::size_t i, std::uint16_t clut_entry) {
    write_u16le(clut_entry, block + i * clut_entry_size);
}

// The names of version 1.0, for programs written against it.
[[deprecated("use transparent_clut_entry")]] inline constexpr std::uint16_t transparent_entry = transparent_clut_entry;
[[deprecated("use clut_entry_bit15")]] inline constexpr std::uint16_t entry_bit15 = clut_entry_bit15;
[[deprecated("use clut_entry_components")]] constexpr clut_components entry_components(std::uint16_t clut_entry) {
    return clut_entry_components(clut_entry);
}
[[deprecated("use clut_entry_slots")]] constexpr std::uint16_t entry_slots(clut_components c) {
    return clut_entry_slots(c);
}
[[deprecated("use opaque_clut_entry")]] constexpr std::uint16_t opaque_entry(clut_components c) {
    return opaque_clut_entry(c);
}
[[deprecated("use clut_entry_is_transparent")]] constexpr bool entry_is_transparent(std::uint16_t clut_entry) {
    return clut_entry_is_transparent(clut_entry);
}

}  // namespace bankjoin
