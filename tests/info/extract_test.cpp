// SPDX-License-Identifier: MIT
#include <bankjoin/info/extract.h>

#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/info/bank_info.h>
#include <tests/support/bank_builder.h>
#include <tests/support/shared_bank.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace bankjoin {

using test_bank::bytes;
using test_bank::make_bank;
using test_bank::put16;
using test_bank::put32;
using colour = std::array<std::uint8_t, 4>;

namespace {

// Three CLUT blocks, five sprites and three bytes of noise between the table
// and the pixel data:
//   0: 5 x 2, CLUT 0: drawn 4 x 2; rows 0 1 2 3 / 4 5 6 0
//   1: 1 x 4, CLUT 1: no pixels
//   2: 2 x 1, CLUT 1: 1 2
//   3: 4 x 0, CLUT 0: no pixels
//   4: 2 x 2, CLUT 9, which the bank lacks: 0 15 / 5 8
// CLUT block 0 holds red, green, blue, an entry without bit 15 and opaque
// black, and 0x0000 elsewhere; block 1 is opaque throughout; block 2 is
// used by no sprite.
const std::uint16_t clut0[16] = {0x0000, 0x801F, 0x83E0, 0xFC00, 0x0010, 0x8000};
// Multiplying by 0x0421 puts i in each of the three 5-bit channels, so the block is a ramp of
// greys: entry 3 is 0x8C63. With i up to 15 no channel carries into the next or into bit 15.
std::uint16_t clut1(std::size_t i) { return static_cast<std::uint16_t>(0x8000 | (i * 0x0421)); }

// The blocks start at bytes 12, 44 and 76, the table at 108 and the pixels at 151, behind three
// bytes of noise; the file ends at 158. The expected indices, colours and warnings further down
// are written out by hand from these values, so a change here must be carried through to them.
bytes known_bank() {
    const test_bank::sprite sprites[] = {{5, 2, 0}, {1, 4, 1}, {2, 1, 1}, {4, 0, 0}, {2, 2, 9}};
    // The low nibble is the left pixel: 0x10 is 0 then 1, and 0x85 is 5 then 8.
    const bytes pixels = {0x10, 0x32, 0x54, 0x06, 0x21, 0xF0, 0x85};
    const std::size_t table_at = 12 + 3 * 32, pixels_at = table_at + 5 * 8 + 3;
    // Filling with 0xEE leaves the gap at 148 to 150 non-zero, so a reader that took the pixel
    // data to follow the table directly would pick up wrong indices.
    bytes b(pixels_at, 0xEE);
    put16(b, 0, 5);
    put16(b, 2, 3);
    put32(b, 4, 12);
    put32(b, 8, static_cast<std::uint32_t>(table_at));
    for (std::size_t i = 0; i < 16; ++i) {
        put16(b, 12 + 2 * i, clut0[i]);
        put16(b, 44 + 2 * i, clut1(i));
        put16(b, 76 + 2 * i, 0x801F);
    }
    std::size_t data_at = pixels_at;
    for (std::size_t k = 0; k < 5; ++k) {
        const std::size_t at = table_at + 8 * k;
        b[at] = sprites[k].width;
        b[at + 1] = sprites[k].height;
        put16(b, at + 2, sprites[k].clut_index);
        // An entry's offset counts from the entry itself, not from the start of the file. Sprite 0
        // stores 151 - 108 = 43; sprite 4, whose entry is at 140 and whose pixels are at 156,
        // stores 16.
        put32(b, at + 4, static_cast<std::uint32_t>(data_at - at));
        // The division drops the odd column: width 5 takes 2 bytes a row and width 1 takes none,
        // so sprites 1 and 2 both point at byte 155.
        data_at += std::size_t{sprites[k].height} * (sprites[k].width / 2);
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

}  // namespace

// Only the last dot of the last component starts an extension, and not when it is that component's
// first character: ".bnk" stays whole while ".hidden.bnk" loses its end. A dot in a directory name
// does not count.
TEST(ExtractNames, StemIsTheLastComponentWithoutItsExtension) {
    struct {
        const char* name;
        const char* stem;
    } cases[] = {
        {"ship.bnk", "ship"},
        {"art/ship.bnk", "ship"},
        {"a.b.bnk", "a.b"},
        {"noext", "noext"},
        {"dir.d/noext", "noext"},
        {".bnk", ".bnk"},
        {"art/.hidden.bnk", ".hidden"},
        {"/abs/x.y", "x"},
        {"-", "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(bank_stem(c.name), c.stem) << c.name;
}

// The digits depend on the highest number, which is one less than the count: 1000 sprites end at
// 999 and still take three, while 1001 reach 1000 and take four.
TEST(ExtractNames, NumbersTakeThreeDigitsOrAsManyAsTheLargestNeeds) {
    struct {
        std::size_t sprites;
        int digits;
    } cases[] = {
        {0, 3}, {1, 3}, {999, 3}, {1000, 3}, {1001, 4}, {10000, 4}, {10001, 5}, {65535, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(sprite_number_digits(c.sprites), c.digits) << c.sprites;
    EXPECT_EQ(sprite_file_name("ship", 7, 3), "ship-007.png");
    EXPECT_EQ(sprite_file_name("ship", 999, 4), "ship-0999.png");
    EXPECT_EQ(sprite_file_name("ship", 65534, 5), "ship-65534.png");

    // A shell's "d/*.png" then gives the sprites in bank order.
    std::vector<std::string> names;
    // 1200 sprites pass the three-digit limit. Padded to three digits, "b-1000.png" would sort
    // before "b-101.png" and the order would be lost.
    const int digits = sprite_number_digits(1200);
    for (std::size_t k = 0; k < 1200; ++k) names.push_back(sprite_file_name("b", k, digits));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    // The separator is added only where the directory does not already end in one, so the root
    // directory does not give "//a.png".
    EXPECT_EQ(path_in_directory("d", "a.png"), "d/a.png");
    EXPECT_EQ(path_in_directory("d/", "a.png"), "d/a.png");
    EXPECT_EQ(path_in_directory("/", "a.png"), "/a.png");
    EXPECT_EQ(path_in_directory("x/y", "a.png"), "x/y/a.png");
}

TEST(Extract, PlansEverySpriteWithPixelsInItsOwnColours) {
    const bytes bank = known_bank();
    // The plan is made from the parts the check returns, so the assertion has to stop the test
    // before a failed result is dereferenced.
    const result<bank_parts> check = check_bank(bank);
    ASSERT_TRUE(check) << check.error.reason;
    const extraction plan = plan_extraction("art/known.bnk", bank, *check);

    // The list holds no gaps for sprites 1 and 3: sprite 2 is at position 1 and sprite 4 at
    // position 2. The index field and the file name keep the number from the bank.
    ASSERT_EQ(plan.sprites.size(), 3u);
    const extracted_sprite& s0 = plan.sprites[0];
    const extracted_sprite& s2 = plan.sprites[1];
    const extracted_sprite& s4 = plan.sprites[2];
    EXPECT_EQ(s0.index, 0u);
    EXPECT_EQ(s2.index, 2u);
    EXPECT_EQ(s4.index, 4u);
    EXPECT_EQ(s0.file_name, "known-000.png");
    EXPECT_EQ(s2.file_name, "known-002.png");
    EXPECT_EQ(s4.file_name, "known-004.png");
    EXPECT_EQ(std::make_pair(s0.width, s0.height), std::make_pair(4u, 2u));
    EXPECT_EQ(std::make_pair(s2.width, s2.height), std::make_pair(2u, 1u));
    EXPECT_EQ(std::make_pair(s4.width, s4.height), std::make_pair(2u, 2u));

    // CLUT block 0 as the contact sheet shows it; 0x0010 lacks bit 15 but is
    // drawn, so it is opaque.
    const colour none{0, 0, 0, 0};
    // A 5-bit channel is widened to eight bits, so the red of 16 in 0x0010 becomes 132 and 31
    // becomes 255. 0x0000 is transparent, while 0x8000, also black, is opaque.
    const colour block0[16] = {none,
                               {255, 0, 0, 255},
                               {0, 255, 0, 255},
                               {0, 0, 255, 255},
                               {132, 0, 0, 255},
                               {0, 0, 0, 255},
                               none,
                               none,
                               none,
                               none,
                               none,
                               none,
                               none,
                               none,
                               none,
                               none};
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(s0.palette[i], block0[i]) << "entry " << i;
        EXPECT_EQ(s2.palette[i], clut_entry_colour(clut1(i))) << "entry " << i;
        // A step of 17 spreads the sixteen indices over the whole range, from 0 to 15 * 17 = 255.
        const auto g = static_cast<std::uint8_t>(i * 17);
        EXPECT_EQ(s4.palette[i], (colour{g, g, g, 255})) << "entry " << i;
    }
    EXPECT_FALSE(s0.grey);
    EXPECT_FALSE(s2.grey);
    EXPECT_TRUE(s4.grey);

    // The lost column of the odd width is not invented.
    EXPECT_EQ(sprite_indices(bank, s0), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 0}));
    EXPECT_EQ(sprite_indices(bank, s2), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(sprite_indices(bank, s4), (std::vector<std::uint8_t>{0, 15, 5, 8}));

    // The comparison is exact, so order counts: sprites in bank order first, then blocks. Block 1
    // is absent because sprite 2 uses it, even though sprite 1 has no pixels. Sprite 4 is warned
    // about but still extracted.
    EXPECT_EQ(plan.warnings, (std::vector<std::string>{
                                 "sprite 1 has no pixels (width 1, height 4); no file holds it",
                                 "sprite 3 has no pixels (width 4, height 0); no file holds it",
                                 "sprite 4: CLUT index 9 has no CLUT block in the bank (it has 3); its file has a "
                                 "grey palette",
                                 "CLUT block 2 colours no extracted sprite; no file holds it",
                             }));
}

// A block counts as used only when a sprite that gets a file names it. A bank without sprites
// still gives a valid plan, with no files and a warning for each block.
TEST(Extract, ABlockUsedOnlyBySpritesWithoutPixelsIsInNoFile) {
    const test_bank::built none = make_bank({}, {2, 0, false, 1});
    // Sprite 0 names block 1 but has width 0, so block 1 is reported; sprite 1 has pixels and
    // keeps block 0 off the list.
    const test_bank::built empty_only = make_bank({{0, 3, 1}, {6, 2, 0}}, {2, 0, false, 2});
    struct {
        const bytes* bank;
        std::size_t files;
        std::vector<std::string> warnings;
    } cases[] = {
        {&none.file,
         0,
         {"CLUT block 0 colours no extracted sprite; no file holds it",
          "CLUT block 1 colours no extracted sprite; no file holds it"}},
        {&empty_only.file,
         1,
         {"sprite 0 has no pixels (width 0, height 3); no file holds it",
          "CLUT block 1 colours no extracted sprite; no file holds it"}},
    };
    for (const auto& c : cases) {
        const result<bank_parts> check = check_bank(*c.bank);
        ASSERT_TRUE(check) << check.error.reason;
        const extraction plan = plan_extraction("b.bnk", *c.bank, *check);
        EXPECT_EQ(plan.sprites.size(), c.files);
        EXPECT_EQ(plan.warnings, c.warnings);
    }
}

// The number of usable blocks comes from the room in the file, not from the header: from byte 30
// to the end at 62 there are 32 bytes, which is one block.
TEST(Extract, GreysForEveryIndexFromTheBlocksTheFileReallyHas) {
    // clut_count says 3, but the one CLUT block is the file's last 32 bytes:
    // header, two entries (CLUT 1 and CLUT 0), 2 pixel bytes, the block.
    bytes b(12 + 16 + 2 + 32, 0);
    put16(b, 0, 2);
    put16(b, 2, 3);
    put32(b, 4, 30);
    put32(b, 8, 12);
    for (std::size_t k = 0; k < 2; ++k) {
        b[12 + 8 * k] = 2;
        b[13 + 8 * k] = 1;
        put16(b, 14 + 8 * k, k == 0 ? 1 : 0);
        // Offsets count from each entry: 12 + 16 = 28 for the first sprite and 20 + 9 = 29 for the
        // second, one byte each.
        put32(b, 16 + 8 * k, static_cast<std::uint32_t>(16 - 8 * k + k));
    }
    b[28] = 0x21;
    b[29] = 0x21;
    for (std::size_t i = 0; i < 16; ++i) put16(b, 30 + 2 * i, 0x801F);
    const result<bank_parts> check = check_bank(b);
    ASSERT_TRUE(check) << check.error.reason;
    const extraction plan = plan_extraction("edge.bnk", b, *check);
    ASSERT_EQ(plan.sprites.size(), 2u);
    EXPECT_TRUE(plan.sprites[0].grey) << "CLUT index 1 is the first one past the blocks present";
    // Index 2 in the grey palette is 2 * 17 = 34, whereas the sprite with a real block gets the
    // red of 0x801F.
    EXPECT_EQ(plan.sprites[0].palette[2], (colour{34, 34, 34, 255}));
    EXPECT_FALSE(plan.sprites[1].grey);
    EXPECT_EQ(plan.sprites[1].palette[2], (colour{255, 0, 0, 255}));
    // Nothing of the two blocks clut_count claims past the one there: no
    // warning that they colour no sprite.
    EXPECT_EQ(plan.warnings,
              std::vector<std::string>{
                  "sprite 0: CLUT index 1 has no CLUT block in the bank (it has 1); its file has a grey palette"});
}

// The same sprites are planned from a bank where some share pixel data and from a plain one. All
// that reaches the output must match; only where the pixels lie may differ.
TEST(Extract, ASpriteThatSharesPixelsIsTakenOutWholeAsItsTwinsIs) {
    const test_bank::shared_twins twins = test_bank::known_shared_twins();
    const result<shared_bank_parts> shared = check_shared_bank(twins.shared);
    ASSERT_TRUE(shared) << shared.error.reason;
    const result<bank_parts> plain = check_bank(twins.plain);
    ASSERT_TRUE(plain) << plain.error.reason;
    const extraction got = plan_extraction("twins.bnk", twins.shared, shared->parts);
    const extraction want = plan_extraction("twins.bnk", twins.plain, *plain);
    ASSERT_EQ(got.sprites.size(), 6u);
    // Both lists are indexed by one counter below, so their sizes must agree first.
    ASSERT_EQ(got.sprites.size(), want.sprites.size());
    for (std::size_t i = 0; i < got.sprites.size(); ++i) {
        const extracted_sprite &g = got.sprites[i], &w = want.sprites[i];
        // The position of the pixels is left out of the tuple because the two files may store them
        // at different places; it is checked against the shared bank alone.
        EXPECT_EQ(std::make_tuple(g.index, g.file_name, g.width, g.height, g.grey, g.record.clut_index),
                  std::make_tuple(w.index, w.file_name, w.width, w.height, w.grey, w.record.clut_index));
        EXPECT_EQ(g.palette, w.palette) << "sprite " << g.index << " in its own colours";
        EXPECT_EQ(g.data_at, pixel_data_at(twins.shared, shared->parts, g.index));
        EXPECT_EQ(sprite_indices(twins.shared, g), sprite_indices(twins.plain, w)) << "sprite " << g.index;
    }
    // Position 2 is also sprite 2 here, since the first sprite without pixels is number 3.
    EXPECT_EQ(sprite_indices(twins.shared, got.sprites[2]), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}))
        << "sprite 2, sprite 0's pixels";
    EXPECT_EQ(got.warnings, want.warnings);
    EXPECT_EQ(got.warnings, (std::vector<std::string>{"sprite 3 has no pixels (width 0, height 3); no file holds it",
                                                      "sprite 7 has no pixels (width 0, height 3); no file holds it"}));
}

}  // namespace bankjoin
