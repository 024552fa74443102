// SPDX-License-Identifier: MIT
// Unit tests of info/: what bankinfo shows, worked out from bytes in memory.
#include <bankjoin/info/bank_info.h>

#include <bankjoin/bank/sprite_bank.h>
#include <tests/support/bank_builder.h>
#include <tests/support/rendered_sheet.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace bankjoin {

using colour = std::array<std::uint8_t, 4>;

TEST(EntryColour, ScalesFiveBitComponentsAndRounds) {
    struct {
        std::uint16_t entry;
        colour rgba;
    } cases[] = {
        {0x0000, {0, 0, 0, 0}},     {0x8000, {0, 0, 0, 255}},   {0x801F, {255, 0, 0, 255}},
        {0x83E0, {0, 255, 0, 255}}, {0xFC00, {0, 0, 255, 255}}, {0x800F, {123, 0, 0, 255}},
        {0x8421, {8, 8, 8, 255}},   {0x0010, {132, 0, 0, 255}}, {0xBDEF, {123, 123, 123, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(clut_entry_colour(c.entry), c.rgba) << std::hex << c.entry;
}

namespace {

// A bank from make_bank, checked; the test stops if the check fails.
struct checked_bank {
    test_bank::bytes file;
    bank_parts parts;
};

checked_bank checked(const std::vector<test_bank::sprite>& sprites) {
    checked_bank b{test_bank::make_bank(sprites).file, {}};
    const result<bank_parts> parts = check_bank(b.file);
    EXPECT_TRUE(parts) << parts.error.reason;
    if (parts) b.parts = *parts;
    return b;
}

}  // namespace

TEST(SheetLayout, EmptySpritesTakeNoPlaceAndAFullRowDoesNotWrap) {
    struct place {
        std::size_t index;
        std::uint32_t x, y;
    };
    struct {
        const char* what;
        std::vector<test_bank::sprite> sprites;
        std::vector<place> places;
        std::uint32_t width, height;
    } cases[] = {
        // Area 2 * 3 * 4 = 24: rows 5 wide, which the two fill exactly.
        {"row exactly full", {{2, 3, 0}, {2, 3, 0}}, {{0, 0, 0}, {1, 3, 0}}, 5, 3},
        // Area 2 * 3 * 2 = 12: rows 4 wide, the second sprite wraps.
        {"row overfull", {{2, 1, 0}, {2, 1, 0}}, {{0, 0, 0}, {1, 0, 2}}, 2, 3},
        // Rows 8 wide; the sprites without pixels between are left out.
        {"empty between", {{2, 8, 0}, {1, 4, 0}, {6, 0, 0}, {2, 8, 0}}, {{0, 0, 0}, {3, 3, 0}}, 5, 8},
    };
    for (const auto& c : cases) {
        const checked_bank b = checked(c.sprites);
        const sheet_layout layout = lay_out_sheet(b.file, b.parts);
        ASSERT_EQ(layout.places.size(), c.places.size()) << c.what;
        for (std::size_t i = 0; i < c.places.size(); ++i) {
            EXPECT_EQ(layout.places[i].index, c.places[i].index) << c.what << " " << i;
            EXPECT_EQ(layout.places[i].x, c.places[i].x) << c.what << " " << i;
            EXPECT_EQ(layout.places[i].y, c.places[i].y) << c.what << " " << i;
        }
        EXPECT_EQ(layout.width, c.width) << c.what;
        EXPECT_EQ(layout.height, c.height) << c.what;
    }
}

TEST(SheetLayout, PixelDataOfASpriteBeginAfterThoseOfEveryEarlierOne) {
    // Sprite 1 has no pixels, sprite 2 a row of 3 bytes with no place: 1 x 0.
    const checked_bank b = checked({{4, 2, 0}, {1, 4, 0}, {6, 1, 0}});
    const sheet_layout layout = lay_out_sheet(b.file, b.parts);
    ASSERT_EQ(layout.places.size(), 2u);
    EXPECT_EQ(layout.places[0].data_at, b.parts.pixels_at);
    EXPECT_EQ(layout.places[1].data_at, b.parts.pixels_at + 4);
}

TEST(SheetRender, ASpriteWhoseClutIndexIsOnePastTheLastBlockIsDrawnInGreys) {
    // One CLUT block; the table right behind it, so a read of "block 1"
    // would find entries there, not fail.
    checked_bank b = checked({{2, 1, 1}, {2, 1, 0}});
    ASSERT_EQ(clut_blocks_present(b.file, b.parts), 1u);
    b.file[b.parts.pixels_at] = 0x5A;      // sprite 0: 10, 5
    b.file[b.parts.pixels_at + 1] = 0x21;  // sprite 1: 1, 2
    const sheet_layout layout = lay_out_sheet(b.file, b.parts);
    ASSERT_EQ(layout.places.size(), 2u);
    const std::vector<std::uint8_t> rgba = render_sheet(b.file, b.parts, layout);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t at = (std::size_t{y} * layout.width + x) * 4;
        return colour{rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
    };
    const auto in_clut = [&](std::size_t i) {
        return clut_entry_colour(static_cast<std::uint16_t>(test_bank::get16(&b.file[b.parts.clut_at + 2 * i])));
    };
    const sprite_place& grey = layout.places[0];
    EXPECT_EQ(pixel(grey.x, grey.y), (colour{170, 170, 170, 255}));
    EXPECT_EQ(pixel(grey.x + 1, grey.y), (colour{85, 85, 85, 255}));
    const sprite_place& own = layout.places[1];
    EXPECT_EQ(pixel(own.x, own.y), in_clut(1));
    EXPECT_EQ(pixel(own.x + 1, own.y), in_clut(2));
}

TEST(Listing, EveryEntryIsListedWhenTheTableEndsTheFile) {
    // Sprites without pixels: the file ends with the table.
    const test_bank::bytes file = test_bank::make_bank({{1, 4, 0}, {3, 0, 0}}).file;
    ASSERT_EQ(file.size(), 12u + 32 + 2 * 8);
    const bank_listing l = list_bank("empty.bnk", file);
    EXPECT_NE(l.text.find("\n       0      1       4     0            16          60       0\n"), std::string::npos)
        << l.text;
    EXPECT_NE(l.text.find("\n       1      3       0     0             8          60       0\n"), std::string::npos)
        << l.text;
}

TEST(Listing, AClutEntryIsItsColourInHexOrADashForTheTransparentOne) {
    struct {
        std::uint16_t entry;
        const char* text;
    } cases[] = {
        {0x0000, "-"},       {0x8000, "#000000"}, {0x801F, "#ff0000"}, {0x83E0, "#00ff00"},
        {0xFC00, "#0000ff"}, {0x800F, "#7b0000"}, {0x0010, "#840000"}, {0xFFFF, "#ffffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(listed_clut_entry(c.entry), c.text) << std::hex << c.entry;
}

TEST(Listing, EachClutBlockInsideTheFileIsTwoLinesBetweenTheHeaderAndTheSprites) {
    // Block 0 ends in opaque colours, so the line ends in one; block 1's
    // lines end in transparent entries, with no space after the dash.
    std::vector<std::uint16_t> first(16, 0x8000);
    first[0] = 0x0000;
    first[7] = 0x801F;
    first[9] = 0x0000;
    first[15] = 0xFC00;
    const test_bank::bytes file = test_bank::bank_of({first, {0x0000, 0x8421}}, {{2, 1, 1, {0x10}}});
    const std::string text = list_bank("b.bnk", file).text;
    EXPECT_NE(text.find("  pblk_offset  76\n"
                        "  clut  entries  colours\n"
                        "     0      0-7  -       #000000 #000000 #000000 #000000 #000000 #000000 #ff0000\n"
                        "     0     8-15  #000000 -       #000000 #000000 #000000 #000000 #000000 #0000ff\n"
                        "     1      0-7  -       #080808 -       -       -       -       -       -\n"
                        "     1     8-15  -       -       -       -       -       -       -       -\n"
                        "  sprite  width"),
              std::string::npos)
        << text;
}

TEST(Listing, OnlyTheClutBlocksCountedAndWhollyInsideTheFileAreListed) {
    const test_bank::bytes two = test_bank::bank_of({{0x8001}, {0x8002}}, {});
    test_bank::bytes far = two;
    test_bank::put32(far, 4, static_cast<std::uint32_t>(far.size() + 1));
    struct {
        const char* what;
        test_bank::bytes file;
        std::size_t blocks;
    } cases[] = {
        {"both", two, 2},
        // A refused bank still shows what lies inside it.
        {"cut inside block 1", test_bank::bytes(two.begin(), two.begin() + 12 + 32 + 31), 1},
        {"cut inside block 0", test_bank::bytes(two.begin(), two.begin() + 12 + 31), 0},
        {"counted one", test_bank::bank_of({{0x8001}, {0x8002}}, {}, 1), 1},
        {"counted none", test_bank::bank_of({{0x8001}}, {}, 0), 0},
        {"clut_offset past the end", far, 0},
    };
    for (const auto& c : cases) {
        const std::string text = list_bank("b.bnk", c.file).text;
        EXPECT_EQ(text.find("  clut  entries  colours\n") != std::string::npos, c.blocks > 0) << c.what << text;
        EXPECT_EQ(text.find("     0      0-7") != std::string::npos, c.blocks > 0) << c.what << text;
        EXPECT_EQ(text.find("     1     8-15") != std::string::npos, c.blocks > 1) << c.what << text;
        EXPECT_EQ(text.find("     2      0-7"), std::string::npos) << c.what << text;
    }
}

}  // namespace bankjoin
