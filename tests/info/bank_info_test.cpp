// SPDX-License-Identifier: MIT
// Unit tests of info/: what bankinfo shows, worked out from bytes in memory.
#include <bankjoin/info/bank_info.h>

#include <bankjoin/bank/sprite_bank.h>
#include <tests/support/bank_builder.h>
#include <tests/support/rendered_sheet.h>

#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

// The cell of a place: the sprite, its label above and its strip under it,
// as wide as the widest, as lay_out_sheet describes it.
struct cell_box {
    std::uint32_t left, top, right, bottom;  // right and bottom one past
};

cell_box cell_of(const sprite_place& p, const sheet_options& o) {
    const std::uint32_t digits = static_cast<std::uint32_t>(std::to_string(p.index).size());
    std::uint32_t w = p.width;
    if (o.strip) w = std::max(w, 32u);
    if (o.labels) w = std::max(w, 4 * digits + 1);
    const std::uint32_t top = p.y - (o.labels ? 8 : 0);
    return {p.x, top, p.x + w, p.y + p.height + (o.strip ? 3 : 0)};
}

}  // namespace

TEST(SheetLayout, CellsOfEveryOptionStandApartInsideTheSheetOnBanksOfManySizes) {
    const sheet_options every[] = {
        {},
        {true, false, 0},
        {false, true, 0},
        {true, true, 0},
        {false, false, 1},
        {true, true, 1},
        {false, true, 3},
        {true, false, 7},
        {true, true, 200},
        {false, false, 65535},
    };
    // A bank whose sprites have no pixels gives the empty sheet, 1 x 1, in
    // every form.
    const checked_bank none = checked({{1, 4, 0}, {6, 0, 0}});
    for (const sheet_options& o : every) {
        const sheet_layout layout = lay_out_sheet(none.file, none.parts, o);
        EXPECT_TRUE(layout.places.empty());
        EXPECT_EQ(layout.width, 1u);
        EXPECT_EQ(layout.height, 1u);
    }
    for (const std::size_t count : {1u, 2u, 7u, 12u, 101u, 300u}) {
        std::vector<test_bank::sprite> sprites;
        for (std::size_t k = 0; k < count; ++k) {
            // Widths 2 to 254 and heights 1 to 60, now and then one without pixels.
            const auto w = static_cast<std::uint8_t>(k % 9 == 4 ? 1 : 2 + (k * 37) % 253);
            const auto h = static_cast<std::uint8_t>(1 + (k * 11) % 60);
            sprites.push_back({w, h, 0});
        }
        const checked_bank b = checked(sprites);
        for (const sheet_options& o : every) {
            const std::string what = std::to_string(count) + " sprites, strip " + std::to_string(o.strip) +
                                     ", labels " + std::to_string(o.labels) + ", columns " + std::to_string(o.columns);
            const sheet_layout layout = lay_out_sheet(b.file, b.parts, o);
            std::vector<cell_box> cells;
            std::uint32_t right = 0, bottom = 0;
            for (const sprite_place& p : layout.places) cells.push_back(cell_of(p, o));
            for (std::size_t i = 0; i < cells.size(); ++i) {
                right = std::max(right, cells[i].right);
                bottom = std::max(bottom, cells[i].bottom);
                if (i > 0) {
                    ASSERT_LT(layout.places[i - 1].index, layout.places[i].index) << what;
                    // Left to right in a row, or lower down in a new row.
                    const bool same_row = cells[i].top == cells[i - 1].top;
                    if (same_row) {
                        ASSERT_GE(cells[i].left, cells[i - 1].right + 1) << what << " " << i;
                    } else {
                        ASSERT_EQ(cells[i].left, 0u) << what << " " << i;
                        ASSERT_GT(cells[i].top, cells[i - 1].top) << what << " " << i;
                    }
                }
                // A new row begins below every cell of the rows above.
                for (std::size_t j = 0; j < i && cells[i].top != cells[j].top; ++j) {
                    ASSERT_GE(cells[i].top, cells[j].bottom + 1) << what << " " << j << " above " << i;
                }
                if (o.columns > 0) {
                    // A grid: column i % columns, its cells one above the other.
                    const std::size_t column = i % o.columns;
                    ASSERT_EQ(cells[i].top, cells[i - column].top) << what << " " << i;
                    if (i >= o.columns) {
                        ASSERT_EQ(cells[i].left, cells[i - o.columns].left) << what << " " << i;
                    }
                    if (column == 0 && i > 0) {
                        ASSERT_NE(cells[i].top, cells[i - 1].top) << what << " " << i;
                    }
                }
            }
            ASSERT_EQ(layout.width, cells.empty() ? 1 : right) << what;
            ASSERT_EQ(layout.height, cells.empty() ? 1 : bottom) << what;
            if (count > 101) continue;
            // Each sprite is drawn as on the sheet without options, and
            // nothing is drawn outside the cells.
            const sheet_layout plain = lay_out_sheet(b.file, b.parts);
            const std::vector<std::uint8_t> drawn = render_sheet(b.file, b.parts, layout),
                                            alone = render_sheet(b.file, b.parts, plain);
            std::vector<bool> inside(std::size_t{layout.width} * layout.height, false);
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const sprite_place &p = layout.places[i], &q = plain.places[i];
                for (std::uint32_t y = cells[i].top; y < cells[i].bottom; ++y) {
                    for (std::uint32_t x = cells[i].left; x < cells[i].right; ++x) {
                        inside[std::size_t{y} * layout.width + x] = true;
                    }
                }
                for (std::uint32_t y = 0; y < p.height; ++y) {
                    const std::size_t at = (std::size_t{p.y + y} * layout.width + p.x) * 4,
                                      from = (std::size_t{q.y + y} * plain.width + q.x) * 4;
                    ASSERT_TRUE(std::equal(&drawn[at], &drawn[at] + p.width * 4, &alone[from]))
                        << what << " sprite " << p.index << " row " << y;
                }
            }
            for (std::size_t i = 0; i < inside.size(); ++i) {
                if (!inside[i]) {
                    ASSERT_EQ(drawn[i * 4 + 3], 0)
                        << what << " pixel " << i % layout.width << ", " << i / layout.width << " outside every cell";
                }
            }
            // Without a number of columns the rows wrap as the default sheet's do.
            if (o.columns == 0) {
                ASSERT_LE(layout.width, 2048u) << what;
            }
        }
    }
}

TEST(SheetLayout, AGridIsAsWideAsItsWidestCellsAndTakesFewerColumnsThanAsked) {
    // Sprite 2 has no pixels; sprite 10's label, 9 wide, is wider than it.
    std::vector<test_bank::sprite> sprites(11, {2, 1, 0});
    sprites[1] = {6, 3, 0};
    sprites[2] = {1, 5, 0};
    const checked_bank b = checked(sprites);
    struct place {
        std::size_t index;
        std::uint32_t x, y;
    };
    struct {
        const char* what;
        sheet_options options;
        std::vector<place> some;
        std::uint32_t width, height;
    } cases[] = {
        // Columns 2 wide (widths 2, 2, ...) and 6 wide (6, 2, ...).
        {"two columns", {false, false, 2}, {{0, 0, 0}, {1, 3, 0}, {3, 0, 4}, {4, 3, 4}, {10, 3, 10}}, 9, 11},
        {"more columns than sprites", {false, false, 50}, {{0, 0, 0}, {1, 3, 0}, {3, 10, 0}, {10, 31, 0}}, 33, 3},
        // Labels 5 wide, 9 for sprite 10: cells 8 + 1 high, 8 + 3 for sprite 1.
        {"one column, labels", {false, true, 1}, {{0, 0, 8}, {1, 0, 18}, {3, 0, 30}, {10, 0, 100}}, 9, 101},
        {"strips", {true, false, 1}, {{0, 0, 0}, {1, 0, 5}, {3, 0, 12}}, 32, 10 * 4 + 2 + 9},
        // Cells 33 x 13 (15 for sprite 1) with their gaps make an area of
        // 4356, rows 66 wide: two cells a row, as high as the higher.
        {"strips and labels in rows", {true, true, 0}, {{0, 0, 8}, {1, 33, 8}, {3, 0, 23}, {10, 33, 62}}, 65, 66},
    };
    for (const auto& c : cases) {
        const sheet_layout layout = lay_out_sheet(b.file, b.parts, c.options);
        ASSERT_EQ(layout.places.size(), 10u) << c.what;
        for (const place& p : c.some) {
            const std::size_t i = p.index < 2 ? p.index : p.index - 1;
            EXPECT_EQ(layout.places[i].index, p.index) << c.what;
            EXPECT_EQ(layout.places[i].x, p.x) << c.what << " sprite " << p.index;
            EXPECT_EQ(layout.places[i].y, p.y) << c.what << " sprite " << p.index;
        }
        EXPECT_EQ(layout.width, c.width) << c.what;
        EXPECT_EQ(layout.height, c.height) << c.what;
    }
}

TEST(SheetRender, LabelsAreWhiteDigitsOnABlackBoxAndStripsTheSpritesColours) {
    // Sprite 0 has no pixels, so the one drawn is sprite 1, CLUT block 0:
    // its label "1", its strip two transparent entries and two colours.
    const test_bank::bytes file =
        test_bank::bank_of({{0x0000, 0x801F, 0x0000, 0x83E0, 0x8000}}, {{0, 0, 0, {}}, {2, 1, 0, {0x10}}});
    const result<bank_parts> parts = check_bank(file);
    ASSERT_TRUE(parts) << parts.error.reason;
    const checked_bank b{file, *parts};
    const sheet_layout layout = lay_out_sheet(b.file, b.parts, {true, true, 0});
    ASSERT_EQ(layout.places.size(), 1u);
    ASSERT_EQ(layout.width, 32u);
    ASSERT_EQ(layout.height, 8u + 1 + 3);
    const std::vector<std::uint8_t> rgba = render_sheet(b.file, b.parts, layout);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t at = (std::size_t{y} * layout.width + x) * 4;
        return colour{rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
    };
    const colour black{0, 0, 0, 255}, white{255, 255, 255, 255}, none{0, 0, 0, 0};
    // The box, 5 x 7: "1" is .#. ##. .#. .#. ###, one pixel in.
    const char* const box[7] = {".....", "..#..", ".##..", "..#..", "..#..", ".###.", "....."};
    for (std::uint32_t y = 0; y < 7; ++y) {
        for (std::uint32_t x = 0; x < 5; ++x) {
            EXPECT_EQ(pixel(x, y), box[y][x] == '#' ? white : black) << x << ", " << y;
        }
        EXPECT_EQ(pixel(5, y), none) << y;
    }
    for (std::uint32_t x = 0; x < 32; ++x) {
        EXPECT_EQ(pixel(x, 7), none) << "gap above the sprite at " << x;
        EXPECT_EQ(pixel(x, 9), none) << "gap above the strip at " << x;
    }
    const colour strip[16] = {none,  {255, 0, 0, 255},
                              none,  {0, 255, 0, 255},
                              black, none,
                              none,  none,
                              none,  none,
                              none,  none,
                              none,  none,
                              none,  none};
    for (std::uint32_t x = 0; x < 32; ++x) {
        EXPECT_EQ(pixel(x, 10), strip[x / 2]) << x;
        EXPECT_EQ(pixel(x, 11), strip[x / 2]) << x;
    }
    EXPECT_EQ(pixel(0, 8), none) << "the sprite under its label";
    EXPECT_EQ(pixel(1, 8), (colour{255, 0, 0, 255})) << "the sprite under its label";
}

TEST(SheetRender, EveryDigitOfALabelIsDrawn) {
    // The digits are seen in the labels of sprites 0 to 9 of one bank, each
    // in its own box, and those of sprite 10, the 1 first.
    const checked_bank b = checked(std::vector<test_bank::sprite>(11, {2, 1, 0}));
    const sheet_layout layout = lay_out_sheet(b.file, b.parts, {false, true, 1});
    const std::vector<std::uint8_t> rgba = render_sheet(b.file, b.parts, layout);
    const char* const font[10][5] = {
        {"###", "#.#", "#.#", "#.#", "###"}, {".#.", "##.", ".#.", ".#.", "###"}, {"###", "..#", "###", "#..", "###"},
        {"###", "..#", "###", "..#", "###"}, {"#.#", "#.#", "###", "..#", "..#"}, {"###", "#..", "###", "..#", "###"},
        {"###", "#..", "###", "#.#", "###"}, {"###", "..#", "..#", "..#", "..#"}, {"###", "#.#", "###", "#.#", "###"},
        {"###", "#.#", "###", "..#", "###"},
    };
    for (std::size_t d = 0; d < 10; ++d) {
        const sprite_place& p = layout.places[d];
        for (std::uint32_t r = 0; r < 5; ++r) {
            for (std::uint32_t c = 0; c < 3; ++c) {
                const std::size_t at = ((std::size_t{p.y} - 7 + r) * layout.width + p.x + 1 + c) * 4;
                EXPECT_EQ(rgba[at], font[d][r][c] == '#' ? 255 : 0) << "digit " << d << " row " << r << " col " << c;
            }
        }
    }
    const sprite_place& ten = layout.places[10];
    for (std::uint32_t r = 0; r < 5; ++r) {
        for (std::uint32_t c = 0; c < 7; ++c) {
            const char want = c < 3 ? font[1][r][c] : c == 3 ? '.' : font[0][r][c - 4];
            const std::size_t at = ((std::size_t{ten.y} - 7 + r) * layout.width + ten.x + 1 + c) * 4;
            EXPECT_EQ(rgba[at], want == '#' ? 255 : 0) << "10, row " << r << " col " << c;
        }
    }
}

TEST(SheetRender, TheStripOfTheTallestSpriteIsDrawn) {
    // 255 rows: its strip stands 256 and 257 rows below its top, further
    // than any sprite reaches.
    const test_bank::bytes file = test_bank::bank_of({{0x0000, 0x801F}}, {{2, 255, 0, {}}, {2, 1, 0, {}}});
    const result<bank_parts> parts = check_bank(file);
    ASSERT_TRUE(parts) << parts.error.reason;
    const sheet_layout layout = lay_out_sheet(file, *parts, {true, false, 0});
    ASSERT_EQ(layout.places[0].y, 0u);
    ASSERT_EQ(layout.height, 258u);
    const std::vector<std::uint8_t> rgba = render_sheet(file, *parts, layout);
    for (const std::uint32_t y : {256u, 257u}) {
        const std::size_t at = (std::size_t{y} * layout.width + 2) * 4;
        EXPECT_EQ((colour{rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]}), (colour{255, 0, 0, 255})) << y;
    }
}

}  // namespace bankjoin
