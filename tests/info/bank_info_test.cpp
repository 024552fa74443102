// SPDX-License-Identifier: MIT
// Unit tests of info/: what bankinfo shows, worked out from bytes in memory.
#include <bankjoin/info/bank_info.h>

#include <bankjoin/bank/sprite_bank.h>
#include <tests/support/bank_builder.h>
#include <tests/support/rendered_sheet.h>
#include <tests/support/shared_bank.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace bankjoin {

using colour = std::array<std::uint8_t, 4>;

// Red is in the low five bits, green in the next five and blue above them. A component v becomes v
// * 255 / 31, rounded: 15 gives 123.4, so 123, and 16 gives 131.6, so 132. Bit 15 does not decide
// the alpha alone: 0x0010 has it clear and is still opaque, and of these entries only 0x0000 is
// transparent.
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

// The check runs on the bytes held in the result, so the offsets in parts index the file returned
// beside them.
checked_bank checked(const std::vector<test_bank::sprite>& sprites) {
    checked_bank b{test_bank::make_bank(sprites).file, {}};
    const result<bank_parts> parts = check_bank(b.file);
    EXPECT_TRUE(parts) << parts.error.reason;
    if (parts) b.parts = *parts;
    return b;
}

}  // namespace

// The width of a row comes from the area of the sprites, each counted with a gap of one pixel to
// its right and below. Its square root is rounded up: 24 gives 5 and 12 gives 4. Two sprites 2
// wide need 2 + 1 + 2 = 5, so they share a row in the first case and wrap in the second.
TEST(SheetLayout, EmptySpritesTakeNoPlaceAndAFullRowDoesNotWrap) {
    struct place {
        // The sprite's number in the bank, which differs from its position in the list of places
        // once an empty sprite has been left out: in the last case sprite 3 is the second place.
        std::size_t index;
        std::uint32_t x, y;
    };
    struct {
        const char* what;
        std::vector<test_bank::sprite> sprites;
        std::vector<place> places;
        // The sheet ends at the last pixel of its sprites, with no gap after it, so a sheet can be
        // narrower than the row width: 2 against 4 in the second case.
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
        // This has to stop the test on a mismatch, because the loop below indexes both lists by
        // the same i.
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

// Two pixels share a byte, so sprite 0 takes 4 * 2 / 2 = 4 bytes and sprite 1, only one pixel
// wide, takes none. Sprite 2 therefore begins 4 bytes in. It is places[1], as sprite 1 has no
// place.
TEST(SheetLayout, PixelDataOfASpriteBeginAfterThoseOfEveryEarlierOne) {
    // Sprite 1 has no pixels, sprite 2 a row of 3 bytes with no place: 1 x 0.
    const checked_bank b = checked({{4, 2, 0}, {1, 4, 0}, {6, 1, 0}});
    const sheet_layout layout = lay_out_sheet(b.file, b.parts);
    ASSERT_EQ(layout.places.size(), 2u);
    EXPECT_EQ(layout.places[0].data_at, b.parts.pixels_at);
    EXPECT_EQ(layout.places[1].data_at, b.parts.pixels_at + 4);
}

// Without a CLUT block of its own a sprite is drawn with each pixel value times 17 as grey: 10
// gives 170 and 5 gives 85. The second sprite, which uses block 0, shows that the fallback is
// chosen sprite by sprite.
TEST(SheetRender, ASpriteWhoseClutIndexIsOnePastTheLastBlockIsDrawnInGreys) {
    // One CLUT block; the table right behind it, so a read of "block 1"
    // would find entries there, not fail.
    checked_bank b = checked({{2, 1, 1}, {2, 1, 0}});
    // The case rests on this: with a second block present, index 1 would be valid and sprite 0
    // would be drawn in colours.
    ASSERT_EQ(clut_blocks_present(b.file, b.parts), 1u);
    // The low four bits are the left pixel, so 0x5A reads as 10, then 5. Changing pixel bytes
    // after the check is fine here, as sizes and offsets stay what they were.
    b.file[b.parts.pixels_at] = 0x5A;      // sprite 0: 10, 5
    b.file[b.parts.pixels_at + 1] = 0x21;  // sprite 1: 1, 2
    const sheet_layout layout = lay_out_sheet(b.file, b.parts);
    ASSERT_EQ(layout.places.size(), 2u);
    const std::vector<std::uint8_t> rgba = render_sheet(b.file, b.parts, layout);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        // The sheet is stored row by row with four bytes a pixel. Widening y first keeps the
        // product out of 32-bit arithmetic.
        const std::size_t at = (std::size_t{y} * layout.width + x) * 4;
        return colour{rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
    };
    // Reads entry i of block 0 straight from the file, two bytes each, so the expected colours
    // follow whatever make_bank put there.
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

// Both data offsets equal the file's length, one past its last byte, and that must not drop an
// entry from the listing. pixel_offset counts from the sprite's own entry: 44 + 16 = 60 for sprite
// 0 and 52 + 8 = 60 for sprite 1.
TEST(Listing, EveryEntryIsListedWhenTheTableEndsTheFile) {
    // Sprites without pixels: the file ends with the table.
    const test_bank::bytes file = test_bank::make_bank({{1, 4, 0}, {3, 0, 0}}).file;
    ASSERT_EQ(file.size(), 12u + 32 + 2 * 8);
    const bank_listing l = list_bank("empty.bnk", file);
    // The newlines at both ends make the match a whole line, so the column widths are checked too.
    EXPECT_NE(l.text.find("\n       0      1       4     0            16          60       0\n"), std::string::npos)
        << l.text;
    EXPECT_NE(l.text.find("\n       1      3       0     0             8          60       0\n"), std::string::npos)
        << l.text;
}

// Opaque black, 0x8000, must stay distinct from the transparent 0x0000, though both have zero
// components. 0x0010 shows that a clear bit 15 alone does not give a dash.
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
    // Entries 0 and 9 put a dash at the start and inside a line. Entries 7 and 15 are the last of
    // their lines, where a wrong split into eights would show.
    first[0] = 0x0000;
    first[7] = 0x801F;
    first[9] = 0x0000;
    first[15] = 0xFC00;
    // Block 1 is given two entries and the listing shows sixteen, the others transparent. Two
    // blocks of 32 bytes after the 12 of the header put the sprite table at 76.
    const test_bank::bytes file = test_bank::bank_of({first, {0x0000, 0x8421}}, {{2, 1, 1, {0x10}}});
    const std::string text = list_bank("b.bnk", file).text;
    // The expected text runs from the last header line to the heading of the sprites, so an extra
    // line on either side of the blocks would fail as well.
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

// A block is listed only if the header counts it and all its 32 bytes are in the file. Here block
// 0 spans bytes 12 to 43 and block 1 spans 44 to 75.
TEST(Listing, OnlyTheClutBlocksCountedAndWhollyInsideTheFileAreListed) {
    const test_bank::bytes two = test_bank::bank_of({{0x8001}, {0x8002}}, {});
    test_bank::bytes far = two;
    // Offset 4 of the header holds clut_offset. One past the length leaves no byte for a block,
    // though the blocks themselves are still in the file and still counted.
    test_bank::put32(far, 4, static_cast<std::uint32_t>(far.size() + 1));
    struct {
        const char* what;
        test_bank::bytes file;
        // The number of blocks that should be listed, not the number the header claims. Cut at 75
        // bytes, block 1 lacks its last byte, so only block 0 counts.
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
    // Block 0 is looked for by its first line and block 1 by its second, so a block broken off
    // after one line is noticed. With no block to show, the heading must be gone too.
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

// Rebuilds the cell from the place, which holds only the sprite's own corner and size. A digit is
// 3 wide with a gap of 1, and one more column closes the box. A strip has 16 entries, 2 pixels
// each. Sprite 10, 2 x 1 with both options, has a cell max(2, 32, 9) = 32 wide and 8 + 1 + 3 = 12
// high.
cell_box cell_of(const sprite_place& p, const sheet_options& o) {
    const std::uint32_t digits = static_cast<std::uint32_t>(std::to_string(p.index).size());
    std::uint32_t w = p.width;
    if (o.strip) w = std::max(w, 32u);
    if (o.labels) w = std::max(w, 4 * digits + 1);
    // The label takes 7 rows and a gap of 1. With labels on, p.y must be at least 8, or this
    // unsigned subtraction would wrap; the layout puts the first row of sprites at y 8.
    const std::uint32_t top = p.y - (o.labels ? 8 : 0);
    return {p.x, top, p.x + w, p.y + p.height + (o.strip ? 3 : 0)};
}

}  // namespace

// Checks rules that hold for any bank in place of fixed positions: order, gaps, grid alignment,
// the size of the sheet and, for the smaller banks, the pixels. The cells come from cell_of, so a
// change to the size of labels or strips must be made there too.
TEST(SheetLayout, CellsOfEveryOptionStandApartInsideTheSheetOnBanksOfManySizes) {
    // The fields are strip, labels and columns. Zero columns lets the rows wrap by area; 65535
    // asks for more columns than any bank here has sprites, so all stand in one row.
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
    // From 7 sprites on, a bank holds some without pixels (k = 4, 13, ...), so positions among the
    // places and sprite numbers drift apart.
    for (const std::size_t count : {1u, 2u, 7u, 12u, 101u, 300u}) {
        std::vector<test_bank::sprite> sprites;
        for (std::size_t k = 0; k < count; ++k) {
            // Widths 2 to 254 and heights 1 to 60, now and then one without pixels.
            const auto w = static_cast<std::uint8_t>(k % 9 == 4 ? 1 : 2 + (k * 37) % 253);
            // Neighbouring sprites differ by 11 rows until the height wraps, so rows mix tall and
            // short cells.
            const auto h = static_cast<std::uint8_t>(1 + (k * 11) % 60);
            sprites.push_back({w, h, 0});
        }
        const checked_bank b = checked(sprites);
        for (const sheet_options& o : every) {
            const std::string what = std::to_string(count) + " sprites, strip " + std::to_string(o.strip) +
                                     ", labels " + std::to_string(o.labels) + ", columns " + std::to_string(o.columns);
            const sheet_layout layout = lay_out_sheet(b.file, b.parts, o);
            std::vector<cell_box> cells;
            // The furthest edges of the cells are collected here and compared with the size of the
            // sheet after the loop, so the sheet may be neither too small nor padded.
            std::uint32_t right = 0, bottom = 0;
            for (const sprite_place& p : layout.places) cells.push_back(cell_of(p, o));
            for (std::size_t i = 0; i < cells.size(); ++i) {
                right = std::max(right, cells[i].right);
                bottom = std::max(bottom, cells[i].bottom);
                if (i > 0) {
                    // Places keep the order of the bank. The checks below rely on it, as they
                    // compare each cell with the one before it.
                    ASSERT_LT(layout.places[i - 1].index, layout.places[i].index) << what;
                    // Left to right in a row, or lower down in a new row.
                    const bool same_row = cells[i].top == cells[i - 1].top;
                    if (same_row) {
                        // right is one past the cell, so the added 1 asks for an empty column
                        // between neighbours.
                        ASSERT_GE(cells[i].left, cells[i - 1].right + 1) << what << " " << i;
                    } else {
                        ASSERT_EQ(cells[i].left, 0u) << what << " " << i;
                        ASSERT_GT(cells[i].top, cells[i - 1].top) << what << " " << i;
                    }
                }
                // A new row begins below every cell of the rows above.
                for (std::size_t j = 0; j < i && cells[i].top != cells[j].top; ++j) {
                    // The loop stops at the first cell with the same top. That covers all earlier
                    // rows, because the cells of one row follow each other in the list. The 1 is
                    // the empty pixel row between rows.
                    ASSERT_GE(cells[i].top, cells[j].bottom + 1) << what << " " << j << " above " << i;
                }
                if (o.columns > 0) {
                    // A grid: column i % columns, its cells one above the other.
                    const std::size_t column = i % o.columns;
                    // i - column is the first cell of the row. With 7 columns, cell 10 is in
                    // column 3 and is compared with cell 7.
                    ASSERT_EQ(cells[i].top, cells[i - column].top) << what << " " << i;
                    if (i >= o.columns) {
                        // The cell directly above is o.columns places back, so comparing left
                        // edges row after row ties a whole column to its first cell.
                        ASSERT_EQ(cells[i].left, cells[i - o.columns].left) << what << " " << i;
                    }
                    // The tops are equal within a row, so this is what makes sure that a row ends
                    // after the number of columns asked for.
                    if (column == 0 && i > 0) {
                        ASSERT_NE(cells[i].top, cells[i - 1].top) << what << " " << i;
                    }
                }
            }
            ASSERT_EQ(layout.width, cells.empty() ? 1 : right) << what;
            ASSERT_EQ(layout.height, cells.empty() ? 1 : bottom) << what;
            // The bank of 300 sprites gets the layout checks only; the pixels are compared for the
            // smaller banks.
            if (count > 101) continue;
            // Each sprite is drawn as on the sheet without options, and
            // nothing is drawn outside the cells.
            const sheet_layout plain = lay_out_sheet(b.file, b.parts);
            const std::vector<std::uint8_t> drawn = render_sheet(b.file, b.parts, layout),
                                            alone = render_sheet(b.file, b.parts, plain);
            // One flag for each pixel of the sheet, set for whole cells, with their labels, strips
            // and unused corners. What stays false must be transparent.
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
                    // Compared one row at a time, because the two sheets differ in width and only
                    // the pixels within a row lie side by side in both.
                    ASSERT_TRUE(std::equal(&drawn[at], &drawn[at] + p.width * 4, &alone[from]))
                        << what << " sprite " << p.index << " row " << y;
                }
            }
            for (std::size_t i = 0; i < inside.size(); ++i) {
                if (!inside[i]) {
                    // Byte 3 of a pixel is its alpha. Gaps between cells and the space beside or
                    // below shorter ones must be left at 0.
                    ASSERT_EQ(drawn[i * 4 + 3], 0)
                        << what << " pixel " << i % layout.width << ", " << i / layout.width << " outside every cell";
                }
            }
            // Without a number of columns the rows wrap as the default sheet's do.
            if (o.columns == 0) {
                // The limit applies to wrapped rows only. In a grid the number of columns decides,
                // and the sheet may be wider.
                ASSERT_LE(layout.width, 2048u) << what;
            }
        }
    }
}

// Ten sprites are placed. With two columns, sprite 3 opens the second row, since sprite 2 leaves
// no hole: the columns hold 0, 3, 5, 7, 9 and 1, 4, 6, 8, 10. They are 2 and 6 wide with a gap, so
// the sheet is 9 wide. The first row is 3 high, which puts the second at y 4.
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
        // A selection of places that fixes the layout. y is the top of the sprite itself, below
        // its label: in the labelled column cell 1 begins at 10 and its sprite at 18.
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
            // Turns a sprite number into a position among the places. Only sprite 2 is missing, so
            // later ones stand one earlier: sprite 10 is places[9].
            const std::size_t i = p.index < 2 ? p.index : p.index - 1;
            EXPECT_EQ(layout.places[i].index, p.index) << c.what;
            EXPECT_EQ(layout.places[i].x, p.x) << c.what << " sprite " << p.index;
            EXPECT_EQ(layout.places[i].y, p.y) << c.what << " sprite " << p.index;
        }
        EXPECT_EQ(layout.width, c.width) << c.what;
        EXPECT_EQ(layout.height, c.height) << c.what;
    }
}

// Checks one cell pixel by pixel. From the top its 12 rows are 7 of label box, 1 gap, 1 of sprite,
// 1 gap and 2 of strip. The label must say 1, the number in the bank, although this is the first
// sprite drawn.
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
    // The strip, 16 entries of 2 pixels, is the widest part and sets the width, past the sprite's
    // 2 and the label's 5.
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
        // The box is only as wide as its digit needs; the column right of it is transparent, not
        // black.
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
    // x / 2 turns a column into an entry number. Entry 4 is 0x8000 and must be drawn as opaque
    // black, while the entries around it leave the sheet transparent.
    for (std::uint32_t x = 0; x < 32; ++x) {
        EXPECT_EQ(pixel(x, 10), strip[x / 2]) << x;
        EXPECT_EQ(pixel(x, 11), strip[x / 2]) << x;
    }
    // The pixel byte 0x10 gives 0 for the left pixel and 1 for the right, so the left one is
    // transparent and the right one red.
    EXPECT_EQ(pixel(0, 8), none) << "the sprite under its label";
    EXPECT_EQ(pixel(1, 8), (colour{255, 0, 0, 255})) << "the sprite under its label";
}

TEST(SheetRender, EveryDigitOfALabelIsDrawn) {
    // The digits are seen in the labels of sprites 0 to 9 of one bank, each
    // in its own box, and those of sprite 10, the 1 first.
    const checked_bank b = checked(std::vector<test_bank::sprite>(11, {2, 1, 0}));
    // One column gives each label a row of its own, and no sprite is empty, so places[d] is sprite
    // d and shows the digit d.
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
                // The box starts 8 rows above the sprite and the digit one pixel inside it, which
                // gives p.y - 7 and p.x + 1.
                const std::size_t at = ((std::size_t{p.y} - 7 + r) * layout.width + p.x + 1 + c) * 4;
                // Only the red byte is read. That is enough to tell the white of a digit, 255,
                // from the black of its box, 0.
                EXPECT_EQ(rgba[at], font[d][r][c] == '#' ? 255 : 0) << "digit " << d << " row " << r << " col " << c;
            }
        }
    }
    const sprite_place& ten = layout.places[10];
    for (std::uint32_t r = 0; r < 5; ++r) {
        for (std::uint32_t c = 0; c < 7; ++c) {
            // Columns 0 to 2 are the digit 1, column 3 is the gap and columns 4 to 6 are the digit
            // 0, hence c - 4.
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
    // 255 rows of sprite, a gap of 1 and 2 rows of strip. The small sprite stands in the same row
    // and adds nothing to the height.
    ASSERT_EQ(layout.height, 258u);
    const std::vector<std::uint8_t> rgba = render_sheet(file, *parts, layout);
    for (const std::uint32_t y : {256u, 257u}) {
        // x is 2, the first pixel of entry 1, which is the opaque red 0x801F. Entry 0 is
        // transparent and would not show whether the strip had been drawn.
        const std::size_t at = (std::size_t{y} * layout.width + 2) * 4;
        EXPECT_EQ((colour{rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]}), (colour{255, 0, 0, 255})) << y;
    }
}

// Banks whose sprites share pixel data: listed, drawn and laid out as their
// twins that share nothing, sprite for sprite.
namespace {

// The parts check_shared_bank gives; the test stops if it refuses.
shared_bank_parts shared_parts(const test_bank::bytes& file) {
    const result<shared_bank_parts> parts = check_shared_bank(file);
    EXPECT_TRUE(parts) << parts.error.reason;
    return parts ? *parts : shared_bank_parts{};
}

}  // namespace

TEST(SharedPixels, TheListingShowsWhoseDataEachSpriteSharesAndTheMergesRefusal) {
    const test_bank::shared_twins twins = test_bank::known_shared_twins();
    // The part of the listing that both twins have in common: header, CLUT blocks and the heading
    // of the sprites. Sharing changes only what follows the sprite table, so the same text is
    // looked for in both.
    const std::string head =
        "  pblk_count   8\n"
        "  clut_count   2\n"
        "  clut_offset  12\n"
        "  pblk_offset  76\n"
        "  clut  entries  colours\n"
        "     0      0-7  -       #100000 #210000 #310000 #420000 #520000 #630000 #730000\n"
        "     0     8-15  #840000 #940000 #a50000 #b50000 #c50000 #d60000 #e60000 #f70000\n"
        "     1      0-7  -       #000010 #000021 #000031 #000042 #000052 #000063 #000073\n"
        "     1     8-15  #000084 #000094 #0000a5 #0000b5 #0000c5 #0000d6 #0000e6 #0000f7\n"
        "  sprite  width  height  clut  pixel_offset     data at   bytes\n";
    // The refusal names the first sprite that shares, although sprites 4, 5 and 7 do so as well.
    // The same words must come from the listing's verdict and from check_bank.
    const std::string refusal =
        "sprite 2 shares the pixels of sprite 0, which bankjoin cannot merge; bankmake -o OUT.bnk merges banks that "
        "share pixels";
    // Only 6 bytes of pixels follow the table, which ends at 140: 4 for sprite 0, 1 for sprite 1
    // and 1 for sprite 6. Sprite 2 shares with sprite 0 though its CLUT index differs. Its offset
    // is smaller, 48 against 64, because it counts from its own entry: 92 + 48 = 140.
    const bank_listing shared = list_bank("twins.bnk", twins.shared);
    EXPECT_EQ(shared.text,
              "twins.bnk\n"
              "  length       146 bytes\n" +
                  head +
                  "       0      4       2     0            64         140       4\n"
                  "       1      2       1     1            60         144       1\n"
                  "       2      4       2     1            48         140       4  shares the pixels "
                  "of sprite 0\n"
                  "       3      0       3     0            45         145       0\n"
                  "       4      2       1     0            36         144       1  shares the pixels "
                  "of sprite 1\n"
                  "       5      4       2     0            24         140       4  shares the pixels "
                  "of sprite 0\n"
                  "       6      2       1     0            21         145       1\n"
                  "       7      0       3     1            13         145       0  shares the pixels "
                  "of sprite 3\n"
                  "  verdict: " +
                  refusal + "\n");
    EXPECT_EQ(shared.verdict.reason(), refusal);
    EXPECT_EQ(shared.verdict.reason(), check_bank(twins.shared).reason()) << "the merge's own words";

    // The twin that shares nothing is a bank a merge takes, listed as ever.
    const bank_listing plain = list_bank("plain.bnk", twins.plain);
    EXPECT_TRUE(plain.verdict.ok());
    EXPECT_EQ(plain.text.find("shares"), std::string::npos) << plain.text;
    // In the plain twin sprite 2 has its own copy of the pixels right after sprite 1's, at 145, so
    // its offset is 145 - 92 = 53.
    EXPECT_NE(plain.text.find(head + "       0      4       2     0            64         140       4\n"
                                     "       1      2       1     1            60         144       1\n"
                                     "       2      4       2     1            53         145       4\n"),
              std::string::npos)
        << plain.text;
    EXPECT_NE(plain.text.find("  verdict: ok\n"), std::string::npos) << plain.text;

    // Warnings are given as for a bank that passes, before the verdict.
    test_bank::bytes lost = twins.shared;
    test_bank::put16(lost, 76 + 6 * 8 + 2, 5);  // sprite 6 on a CLUT block the bank lacks
    const std::string text = list_bank("lost.bnk", lost).text;
    EXPECT_NE(text.find("of sprite 3\n"
                        "  warning: sprite 6: CLUT index 5 has no CLUT block in the bank (it has 2)\n"
                        "  verdict: sprite 2 shares"),
              std::string::npos)
        << text;
}

// An owner is the first sprite with the same data offset and the same width and height. A sprite
// that shares nothing owns itself, so entry k is k. A bank without sharing gives an empty list,
// not a list of such entries.
TEST(SharedPixels, EachSpriteSharesTheDataOfTheFirstSpriteOfThem) {
    const test_bank::shared_twins twins = test_bank::known_shared_twins();
    // The last argument names, for each sprite, the sprite whose pixels it uses.
    const test_bank::shared_twins both_of_one =
        test_bank::shared_twins_of({{}}, {{2, 1, 0, {0x21}}, {2, 1, 0, {}}, {2, 1, 0, {}}}, {0, 0, 0});
    // Sprite 0 is 0 x 0 and takes no bytes, so it stands at the same offset as sprite 1. Sprite 2
    // must still get sprite 1 as its owner, because the sizes decide.
    const test_bank::shared_twins pair =
        test_bank::shared_twins_of({{}}, {{0, 0, 0, {}}, {2, 1, 0, {0x21}}, {2, 1, 0, {}}}, {0, 1, 1});
    // Sprites of no pixels have their data where the next sprite's begin,
    // so several stand at one place.
    const test_bank::shared_twins no_pixels_twice = test_bank::shared_twins_of(
        {{}}, {{0, 3, 0, {}}, {0, 3, 0, {}}, {2, 1, 0, {0x21}}, {0, 3, 0, {}}}, {0, 1, 2, 0});
    // Sprites 0 and 1 both stand at the start of the pixel data but differ in height. Sprite 3 is
    // 0 x 5, so it belongs to sprite 1, not to the first sprite at that place.
    const test_bank::shared_twins two_heights = test_bank::shared_twins_of(
        {{}}, {{0, 3, 0, {}}, {0, 5, 0, {}}, {2, 1, 0, {0x21}}, {0, 5, 0, {}}}, {0, 1, 2, 1});
    struct {
        const char* what;
        // A reference, so the twins above must outlive the table of cases.
        const test_bank::bytes& file;
        std::vector<std::uint32_t> owners;
    } cases[] = {
        {"the known bank, a sprite of no pixels owning one", twins.shared, {0, 1, 0, 3, 1, 0, 6, 3}},
        {"two share the first", both_of_one.shared, {0, 0, 0}},
        {"a sprite of no pixels at the owner's place first", pair.shared, {0, 1, 1}},
        {"two of no pixels at one place: the first of them", no_pixels_twice.shared, {0, 1, 2, 0}},
        {"two of no pixels and of two heights at one place: the one of its size", two_heights.shared, {0, 1, 2, 1}},
        {"nothing shared: no list", twins.plain, {}},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint32_t> owners = pixel_owners(c.file, shared_parts(c.file));
        EXPECT_EQ(owners, c.owners) << c.what;
        // The merge's refusal names the first that shares, and the same owner.
        for (std::size_t k = 0; k < owners.size(); ++k) {
            // Skips the sprites that own their data. The first one left is the one the refusal has
            // to name, and the break below ends the search there.
            if (owners[k] == k) continue;
            EXPECT_EQ(
                check_bank(c.file).reason().rfind("sprite " + std::to_string(k) + " shares the pixels of sprite " +
                                                      std::to_string(owners[k]) + ", which",
                                                  0),
                0u)
                << c.what << ": " << check_bank(c.file).reason();
            break;
        }
    }
}

// Sharing is accepted only at the data of an earlier sprite of equal size. One offset that breaks
// this refuses the whole bank, and the listing then names no owners and gives no warnings, even
// for sprites whose sharing is in order.
TEST(SharedPixels, ABankThatPointsAtPixelsItCannotShareIsRefusedAndSharesNothing) {
    // Points a sprite of the known bank at a chosen place in the file. Its table begins at 76 with
    // 8 bytes an entry, and the offset stored at byte 4 counts from the entry itself: for sprite 2
    // and place 141 it is 141 - 92 = 49.
    const auto pointed = [](std::size_t sprite, std::uint64_t data_at) {
        test_bank::bytes file = test_bank::known_shared_twins().shared;
        const std::size_t entry_at = 76 + 8 * sprite;
        test_bank::put32(file, entry_at + 4, static_cast<std::uint32_t>(data_at - entry_at));
        return file;
    };
    // Byte 1 of an entry is the height. Sprite 2 becomes 4 x 1 and still points at the data of
    // sprite 0, which is 4 x 2.
    const auto lower = [](std::size_t sprite) {
        test_bank::bytes file = test_bank::known_shared_twins().shared;
        --file[76 + 8 * sprite + 1];
        return file;
    };
    // Sprite 0's one byte is the first of entry 1 (2 x 1, its byte next),
    // and entry 2's data, 2 x 1 too, would be sprite 0's by a 32-bit sum.
    test_bank::bytes wraps(12 + 32 + 3 * 8, 0);
    // Three sprites, the CLUT area at 12 and the table at 44. The count of CLUT blocks stays 0.
    test_bank::put16(wraps, 0, 3);
    test_bank::put32(wraps, 4, 12);
    test_bank::put32(wraps, 8, 44);
    // The entries begin at 44, 52 and 60, so the data begin at 52, 53 and 60 + 4294967288 =
    // 4294967348. Cut to 32 bits the last sum is 52, the place of sprite 0's data, so it has to be
    // formed in a wider type.
    const std::uint32_t offsets[] = {8, 1, 0xFFFFFFF8};
    for (std::size_t k = 0; k < 3; ++k) {
        wraps[44 + 8 * k] = 2;
        wraps[45 + 8 * k] = 1;
        test_bank::put32(wraps, 48 + 8 * k, offsets[k]);
    }
    struct {
        const char* what;
        test_bank::bytes file;
        const char* verdict;
        const char* data_at;  // as the listing shows where the sprite's data begin
    } cases[] = {
        {"an offset that wraps in 32 bits", wraps,
         "sprite 2: pixel data at offset 4294967348 do not follow those of sprite 1, which end at offset 54",
         "  4294967348  "},
        {"into the middle of sprite 0's data", pointed(2, 141),
         "sprite 2: pixel data at offset 141 do not follow those of sprite 1, which end at offset 145", "  141  "},
        // Sprites 2 and 3 share as they may: the damage, sprite 4, is blamed.
        {"at the data of a sprite of another size", pointed(4, 140),
         "sprite 4: pixel data at offset 140 do not follow those of sprite 3, which end at offset 145", "  140  "},
        {"at the data of a sprite of its width, but not of its height", lower(2),
         "sprite 2: pixel data at offset 140 do not follow those of sprite 1, which end at offset 145", "  140  "},
    };
    // The table is still listed for a refused bank, with the offset that caused the refusal, so
    // the damage can be seen in the text.
    for (const auto& c : cases) {
        const bank_listing listing = list_bank("b.bnk", c.file);
        EXPECT_EQ(listing.verdict.reason(), c.verdict) << c.what;
        EXPECT_EQ(listing.text.find("shares the pixels"), std::string::npos) << c.what << listing.text;
        EXPECT_EQ(listing.text.find("warning"), std::string::npos) << c.what << listing.text;
        EXPECT_NE(listing.text.find(c.data_at), std::string::npos) << c.what << listing.text;
    }
}

TEST(SharedPixels, AFileThatBeginsAsAJsonTextIsNoBankThoughItWouldShare) {
    const test_bank::bytes file = test_bank::json_text_that_would_share();
    const result<shared_bank_parts> shared = check_shared_bank(file);
    // Shows that the sharing check alone would take this file. Without that, the refusals below
    // would not prove that the JSON test comes first.
    ASSERT_TRUE(shared) << shared.error.reason;
    EXPECT_EQ(shared->shared, 1u);
    const result<bank_parts> merge_check = check_bank(file);
    EXPECT_EQ(merge_check.reason(), "is a JSON file, not a sprite bank");
    // listed_parts is given the merge's result and must keep this refusal, not replace it with the
    // parts the sharing check would find.
    EXPECT_EQ(listed_parts(file, merge_check).reason(), "is a JSON file, not a sprite bank");
    const bank_listing listing = list_bank("text.json", file);
    EXPECT_EQ(listing.text, "text.json\n  length       151606498 bytes\n  verdict: is a JSON file, not a sprite bank\n")
        << "no header, no sprites, no warnings";
}

// Sharing must not change the picture. Both twins are laid out and drawn with the same options and
// compared place by place, then pixel by pixel.
TEST(SharedPixels, TheSheetDrawsEachSpriteWholeAsItsTwinDoes) {
    const test_bank::shared_twins twins = test_bank::known_shared_twins();
    const shared_bank_parts shared = shared_parts(twins.shared);
    const result<bank_parts> plain = check_bank(twins.plain);
    ASSERT_TRUE(plain) << plain.error.reason;
    const sheet_options every[] = {{}, {true, true, 0}, {false, true, 2}};
    for (const sheet_options& options : every) {
        const sheet_layout got = lay_out_sheet(twins.shared, shared.parts, options);
        const sheet_layout want = lay_out_sheet(twins.plain, *plain, options);
        // Eight sprites less 3 and 7, which are 0 wide.
        ASSERT_EQ(got.places.size(), 6u) << "the sprites with pixels";
        ASSERT_EQ(got.places.size(), want.places.size());
        for (std::size_t i = 0; i < got.places.size(); ++i) {
            const sprite_place &g = got.places[i], &w = want.places[i];
            EXPECT_EQ(std::make_tuple(g.index, g.x, g.y, g.width, g.height),
                      std::make_tuple(w.index, w.x, w.y, w.width, w.height));
            // Where the data begin cannot be compared with the twin, whose copies lie elsewhere,
            // so it is checked against the sprite's own entry.
            EXPECT_EQ(g.data_at, pixel_data_at(twins.shared, shared.parts, g.index));
        }
        EXPECT_EQ(std::make_pair(got.width, got.height), std::make_pair(want.width, want.height));
        EXPECT_EQ(render_sheet(twins.shared, shared.parts, got), render_sheet(twins.plain, *plain, want))
            << "every pixel of every sprite, in its own colours";
    }
}

TEST(SharedPixels, SixtyFiveThousandSpritesSharingOneAreListedAndLaidOut) {
    // The largest number the 16-bit count in the header can hold.
    const std::size_t n = 65535;
    std::vector<test_bank::given_sprite> sprites(n, {2, 1, 0, {}});
    sprites[0].pixels = {0x21};
    const test_bank::shared_twins twins =
        test_bank::shared_twins_of({{0, 0x801F, 0x83E0}}, sprites, std::vector<std::uint32_t>(n, 0));
    // Header, one CLUT block, the table and a single byte of pixels, which puts that byte at 44 +
    // 524280 = 524324.
    ASSERT_EQ(twins.shared.size(), 12 + 32 + 8 * n + 1);
    const shared_bank_parts shared = shared_parts(twins.shared);
    EXPECT_EQ(shared.shared, n - 1);
    // No sprite may get its neighbour as owner: the first of them, sprite 0, is named even for the
    // last.
    EXPECT_EQ(pixel_owners(twins.shared, shared), std::vector<std::uint32_t>(n, 0));
    const std::string text = list_bank("many.bnk", twins.shared).text;
    // The last entry begins at 524316, so its offset is only 8. The warning about the number of
    // sprites follows the table directly.
    EXPECT_NE(text.find("\n   65534      2       1     0             8      524324       1  shares the pixels of "
                        "sprite 0\n  warning: 65535 sprites, more than the 255 a merge can take\n"),
              std::string::npos)
        << text.substr(text.size() - 300);
    const sheet_layout layout = lay_out_sheet(twins.shared, shared.parts);
    ASSERT_EQ(layout.places.size(), n);
    // A shared byte gives each sprite its own place on the sheet while the data offset stays the
    // same from first to last.
    EXPECT_EQ(layout.places.back().data_at, layout.places.front().data_at);
}

}  // namespace bankjoin
