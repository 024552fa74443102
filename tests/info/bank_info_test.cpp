// Unit tests of info/: what bankinfo shows, worked out from bytes in memory.
#include "info/bank_info.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

using colour = std::array<std::uint8_t, 4>;

TEST(EntryColour, ScalesFiveBitComponentsAndRounds) {
    struct { std::uint16_t entry; colour rgba; } cases[] = {
        {0x0000, {0, 0, 0, 0}},       {0x8000, {0, 0, 0, 255}},   {0x801F, {255, 0, 0, 255}},
        {0x83E0, {0, 255, 0, 255}},   {0xFC00, {0, 0, 255, 255}}, {0x800F, {123, 0, 0, 255}},
        {0x8421, {8, 8, 8, 255}},     {0x0010, {132, 0, 0, 255}}, {0xBDEF, {123, 123, 123, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(entry_colour(c.entry), c.rgba) << std::hex << c.entry;
}
