// SPDX-License-Identifier: MIT
// The names the C header gives sheets of several inputs (--prefix-names, and
// the clash refused without it) and the repeats left out of a bank, in the
// header and the JSON description.
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/make/bank_json.h>
#include <bankjoin/make/c_header.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bankjoin {

namespace {

// Two palette swaps of one sheet, two frames each, both tagged "walk";
// then an image of its own.
struct two_sheets {
    std::vector<std::string> files = {"art/hero_red.json", "hero-blue.json", "walk 0.png"};
    std::vector<header_sprite> sprites = {{0, std::nullopt, 16, 16, 0},
                                          {0, std::nullopt, 16, 16, 0},
                                          {1, std::nullopt, 16, 16, 1},
                                          {1, std::nullopt, 16, 16, 1},
                                          {2, std::nullopt, 8, 8, 0}};
    bank_facts facts;
    two_sheets() {
        facts.sprites = {sprite_facts{std::string("walk 0"), 100, 8, 15},
                         sprite_facts{std::string("walk 1"), {}, {}, {}},
                         sprite_facts{std::string("walk 0"), {}, {}, {}},
                         sprite_facts{std::string("walk 1"), {}, {}, {}}, sprite_facts{}};
        facts.tags = {header_tag{"walk", 0, 2, "forward", 0}, header_tag{"walk", 2, 2, "forward", 1}};
    }
};

TEST(HeaderNames, SheetsOfTheSameNamesAreRefusedNamingBothFiles) {
    two_sheets s;
    const result<std::string> clash = c_header_text("out.h", "out.bnk", s.files, s.sprites, 2, s.facts);
    ASSERT_FALSE(clash.ok());
    EXPECT_EQ(clash.error.reason,
              "the name OUT_WALK_0 would be defined twice, for frame \"walk 0\" of art/hero_red.json and for frame "
              "\"walk 0\" of hero-blue.json; --prefix-names starts each sheet's names with its file's name");
    // A frame of a sheet against an image's name is told so too.
    const std::vector<header_sprite> frame_and_image = {s.sprites[0], s.sprites[4]};
    bank_facts one;
    one.sprites = {s.facts.sprites[0], sprite_facts{}};
    const std::vector<std::string> files = {"hero.json", "hero.json", "walk_0.png"};
    const result<std::string> with_image =
        c_header_text("out.h", "out.bnk", files,
                      std::vector<header_sprite>{{0, std::nullopt, 2, 2, 0}, {2, std::nullopt, 2, 2, 0}}, 1, one);
    ASSERT_FALSE(with_image.ok());
    EXPECT_EQ(with_image.error.reason,
              "the name OUT_WALK_0 would be defined twice, for frame \"walk 0\" of hero.json and for sprite 1; "
              "--prefix-names starts each sheet's names with its file's name");
    // Two frames of one sheet: --prefix-names would not tell them apart.
    bank_facts same;
    same.sprites = {s.facts.sprites[0], s.facts.sprites[0]};
    const result<std::string> one_sheet =
        c_header_text("out.h", "out.bnk", files, std::vector<header_sprite>{s.sprites[0], s.sprites[1]}, 1, same);
    ASSERT_FALSE(one_sheet.ok());
    EXPECT_EQ(one_sheet.error.reason,
              "the name OUT_WALK_0 would be defined twice, for sprite 0 and for sprite 1; rename one of the files");
    // Tags alone clash too.
    two_sheets tags;
    tags.facts.sprites = {sprite_facts{std::string("a"), {}, {}, {}}, sprite_facts{std::string("b"), {}, {}, {}},
                          sprite_facts{std::string("c"), {}, {}, {}}, sprite_facts{std::string("d"), {}, {}, {}},
                          sprite_facts{}};
    const result<std::string> tag_clash = c_header_text("out.h", "out.bnk", tags.files, tags.sprites, 2, tags.facts);
    ASSERT_FALSE(tag_clash.ok());
    EXPECT_EQ(tag_clash.error.reason,
              "the name OUT_WALK_FIRST would be defined twice, for the tag \"walk\" of art/hero_red.json and for the "
              "tag \"walk\" of hero-blue.json; --prefix-names starts each sheet's names with its file's name");
}

TEST(HeaderNames, PrefixNamesStartASheetsNamesWithItsFiles) {
    two_sheets s;
    s.facts.prefix_names = true;
    const result<std::string> text = c_header_text("out.h", "out.bnk", s.files, s.sprites, 2, s.facts);
    ASSERT_TRUE(text.ok()) << text.error.reason;
    for (const char* line : {"#define OUT_HERO_RED_WALK_0 0\n", "#define OUT_HERO_RED_WALK_0_MS 100\n",
                             "#define OUT_HERO_RED_WALK_0_PIVOT_X 8\n", "#define OUT_HERO_RED_WALK_1 1\n",
                             "#define OUT_HERO_BLUE_WALK_0 2\n", "#define OUT_HERO_BLUE_WALK_1_CLUT 1\n",
                             "#define OUT_HERO_RED_WALK_FIRST 0\n", "#define OUT_HERO_BLUE_WALK_FIRST 2\n",
                             "#define OUT_HERO_BLUE_WALK_COUNT 2\n",
                             "#define OUT_WALK_0 4\n"}) {  // an image's name has no prefix but the header's
        EXPECT_NE(text->find(line), std::string::npos) << line << *text;
    }
    EXPECT_EQ(text->find("#define OUT_WALK_FIRST"), std::string::npos) << *text;
}

// A frame name loses an extension as a file name does, and only an
// extension: a dot that ends the name, begins it, or is followed by words
// or a directory stays, as an underscore.
TEST(HeaderNames, AFrameNameLosesOnlyAnExtension) {
    const struct {
        const char* frame;
        const char* identifier;
    } cases[] = {
        {"walk 3", "WALK_3"},       {"walk_01.png", "WALK_01"}, {"walk.", "WALK_"},       {".png", "_PNG"},
        {"v1.2 idle", "V1_2_IDLE"}, {"run.a/b", "RUN_A_B"},     {"idle.0.png", "IDLE_0"},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_identifier(c.frame), c.identifier) << c.frame;
}

TEST(HeaderNames, ARepeatLeftOutNamesTheSpriteKept) {
    const std::vector<std::string> files = {"a.png", "b.png", "tiles.png"};
    // a.png, b.png, then tiles.png of three cells: cell 1 is a.png again,
    // cell 2 is b.png again; the bank holds a, b and cell 0.
    const std::vector<header_sprite> sprites = {{0, std::nullopt, 16, 16, 0},
                                                {1, std::nullopt, 16, 16, 1},
                                                {2, 0, 16, 16, 0},
                                                {2, 1, 16, 16, 0, 0},
                                                {2, 2, 16, 16, 1, 1}};
    const result<std::string> text = c_header_text("t.h", "t.bnk", files, sprites, 2);
    ASSERT_TRUE(text.ok()) << text.error.reason;
    for (const char* line : {"#define T_SPRITE_COUNT 3\n", "#define T_TILES_0 2\n", "#define T_TILES_1 0\n",
                             "#define T_TILES_2 1\n", "#define T_TILES_2_CLUT 1\n"}) {
        EXPECT_NE(text->find(line), std::string::npos) << line << *text;
    }
    // The description, read from a bank of three sprites 16x16 (the third
    // of block 0), lists every name at the sprite kept.
    std::vector<std::uint8_t> bank(header_size + 2 * clut_block_size + 3 * pblk_entry_size + 3 * 128, 0);
    write_header(merged_header(2, 3), bank.data());
    for (std::size_t k = 0; k < 3; ++k) {
        const pblk_entry e{16, 16, static_cast<std::uint16_t>(k == 1 ? 1 : 0), 0};
        write_pblk_entry(e, bank.data() + header_size + 2 * clut_block_size + k * pblk_entry_size);
    }
    apply_offset_rule({bank.data() + header_size + 2 * clut_block_size, 3 * pblk_entry_size});
    ASSERT_TRUE(check_bank(bank).ok()) << check_bank(bank).error.reason;
    const std::string json = bank_json_text("t.bnk", bank, files, sprites, bank_facts{});
    for (
        const char* line :
        {"{\"index\": 2, \"name\": \"tiles.png\", \"file\": \"tiles.png\", \"cell\": 0, \"width\": 16, \"height\": 16, "
         "\"clut\": 0}",
         "{\"index\": 0, \"name\": \"tiles.png\", \"file\": \"tiles.png\", \"cell\": 1, \"width\": 16, \"height\": 16, "
         "\"clut\": 0}",
         "{\"index\": 1, \"name\": \"tiles.png\", \"file\": \"tiles.png\", \"cell\": 2, \"width\": 16, \"height\": 16, "
         "\"clut\": 1}"}) {
        EXPECT_NE(json.find(line), std::string::npos) << line << json;
    }
}

}  // namespace

}  // namespace bankjoin
