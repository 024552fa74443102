// SPDX-License-Identifier: MIT
// The words bankmake says of what it made: counts in the number they take,
// the blocks with what the packer proved of them and nothing more, the
// refusal for more blocks than --max-cluts allows, where the CLUT came
// from, and what became of each image.
#include <bankjoin/make/make_summary.h>

#include <gtest/gtest.h>

#include <string>

namespace bankjoin {

namespace {

// The proof carries a lower bound on the blocks needed. A bound that reaches the count makes it
// the fewest possible, a smaller one is quoted as a bound, and without a proof no claim is made. A
// single block gets no remark whatever the proof says.
TEST(MakeSummary, BlocksSayWhatThePackerProvedAndOnlyThat) {
    const block_proof unproved{};
    // The bound of 1 is there for the grammar: "1 is needed" against "2 are needed".
    const block_proof fewest{true, 3}, bound_below{true, 2}, bound_of_one{true, 1};
    const struct {
        block_proof proof;
        std::size_t blocks;
        const char* text;
    } cases[] = {
        {unproved, 1, "1 CLUT block"},
        {fewest, 1, "1 CLUT block"},     // one block needs no proof
        {unproved, 3, "3 CLUT blocks"},  // kept indices or given blocks: nothing was packed
        {fewest, 3, "3 CLUT blocks (the fewest possible)"},
        {block_proof{true, 5}, 3, "3 CLUT blocks (the fewest possible)"},
        {bound_below, 3, "3 CLUT blocks (at least 2 are needed)"},
        {bound_of_one, 2, "2 CLUT blocks (at least 1 is needed)"},
    };
    for (const auto& c : cases) EXPECT_EQ(blocks_text(c.proof, c.blocks), c.text) << c.text;
    // The text for the blocks is passed in ready-made and set between the other two counts, which
    // choose their own singular or plural.
    EXPECT_EQ(bank_text(4, "1 CLUT block", 1164), "4 sprites, 1 CLUT block, 1164 bytes");
    EXPECT_EQ(bank_text(1, blocks_text(bound_below, 3), 1), "1 sprite, 3 CLUT blocks (at least 2 are needed), 1 byte");
}

// The rule is looked at first: kept indices and given blocks have wordings of their own that claim
// no bound. For blocks built from colours, a bound above the limit proves the limit impossible;
// otherwise the message says only that the packing did not fit.
TEST(MakeSummary, TooManyBlocksSaysWhyByRuleAndBound) {
    make_options colours;
    make_options kept;
    kept.rule = clut_rule::keep_indices;
    make_options given;
    given.rule = clut_rule::given;
    given.given_clut_name = "base.bnk";
    const struct {
        block_proof proof;
        std::size_t blocks;
        std::uint32_t allowed;
        const make_options* options;
        const char* text;
    } cases[] = {
        {{},
         3,
         2,
         &kept,
         "the sprites take 3 CLUT blocks with their palette indices kept; --max-cluts allows 2 (--remap packs "
         "their colours afresh)"},
        {{}, 2, 1, &given, "the sprites use 2 CLUT blocks of base.bnk; --max-cluts allows 1"},
        {{true, 3}, 3, 2, &colours, "the sprites need 3 CLUT blocks; --max-cluts allows 2"},
        {{true, 4}, 5, 3, &colours, "the sprites need at least 4 CLUT blocks; --max-cluts allows 3"},
        {{true, 3}, 5, 3, &colours, "could not fit the sprites in 3 CLUT blocks (at least 3 are needed)"},
        {{true, 1}, 2, 1, &colours, "could not fit the sprites in 1 CLUT block (at least 1 is needed)"},
    };
    for (const auto& c : cases) {
        // The number of blocks exceeds the limit in each case. With 5 blocks and 3 allowed, a
        // bound of 4 gives "need at least 4", while a bound of 3 leaves open that 3 might do and
        // gives "could not fit".
        EXPECT_EQ(too_many_blocks(c.proof, c.blocks, c.allowed, *c.options), c.text) << c.text;
    }
}

TEST(MakeSummary, WhereTheClutCameFromAndWhatBecameOfAnImage) {
    make_options options;
    EXPECT_EQ(clut_source(options), "built from the colours");
    options.rule = clut_rule::keep_indices;
    EXPECT_EQ(clut_source(options), "kept from the palettes");
    options.rule = clut_rule::given;
    // The name goes into the text unchanged, so it must already be quoted; quoting it again would
    // garble it.
    options.given_clut_name = "'a'$'\\n''b.bnk'";  // as the command quotes it
    EXPECT_EQ(clut_source(options), "of 'a'$'\\n''b.bnk'");

    const cell_size cell{16, 16};
    const struct {
        // The last four numbers are cells, empty cells, first sprite and sprites made. Empty cells
        // take no sprite number: 8 cells with 1 empty, starting at 3, give 7 sprites, 3 to 9. With
        // no sprites made, the first number is not shown.
        made_image image;
        std::optional<cell_size> cell;
        const char* text;
    } images[] = {
        {{32, 16, 1, 0, 4, 1}, std::nullopt, "sprite 4"},
        {{64, 32, 8, 2, 0, 6}, cell, "8 cells of 16x16, sprites 0 to 5; 2 empty cells left out"},
        {{64, 32, 8, 1, 3, 7}, cell, "8 cells of 16x16, sprites 3 to 9; 1 empty cell left out"},
        {{32, 16, 2, 0, 0, 2}, cell, "2 cells of 16x16, sprites 0 to 1"},
        {{16, 16, 1, 0, 5, 1}, cell, "1 cell of 16x16, sprite 5"},
        {{32, 16, 2, 2, 7, 0}, cell, "2 cells of 16x16, all empty and left out"},
    };
    for (const auto& c : images) EXPECT_EQ(image_sprites_text(c.image, c.cell), c.text) << c.text;
    // The second argument is a count, not the last sprite: 3 and 2 give 3 to 4.
    EXPECT_EQ(sprite_range(0, 1), "sprite 0");
    EXPECT_EQ(sprite_range(3, 2), "sprites 3 to 4");
}

TEST(MakeSummary, TheClutRuleAndTheRoomABankNeeds) {
    // The first flag wins over the second, and the third turns kept indices into a fresh packing.
    EXPECT_EQ(choose_clut_rule(true, true, false), clut_rule::given);
    EXPECT_EQ(choose_clut_rule(true, false, false), clut_rule::given);
    EXPECT_EQ(choose_clut_rule(false, true, false), clut_rule::keep_indices);
    EXPECT_EQ(choose_clut_rule(false, true, true), clut_rule::from_colours);
    EXPECT_EQ(choose_clut_rule(false, false, false), clut_rule::from_colours);

    capacity_tally tally;
    tally.add({2, 64});  // sprites of 32 bytes
    // An entry without sprites must leave both sums as they were: 64 + 0 + 128 is 192.
    tally.add({0, 0});
    tally.add({1, 128});
    EXPECT_EQ(tally.needed().sprites, 3u);
    EXPECT_EQ(tally.needed().pixel_bytes, 192u);
    // No bank holds more than max_bank_sprites sprites: the pixel data is
    // capped at that many of the largest, however many cells there are.
    capacity_tally cells;
    // These are 8 bytes a sprite, but the single 16-byte sprite added next sets the size used for
    // the cap. The sprite count itself is not capped.
    cells.add({1'000'000, 1'000'000 * 8});
    cells.add({1, 16});
    EXPECT_EQ(cells.needed().sprites, 1'000'001u);
    EXPECT_EQ(cells.needed().pixel_bytes, 16u * max_bank_sprites);

    clut_block_entries clut{};
    clut[1] = 0x801f;
    clut[15] = 0xffff;
    // Each entry brings its own leading space, so the text can follow a label directly.
    EXPECT_EQ(clut_text(clut),
              " 0x0000 0x801f 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 "
              "0x0000 0xffff");
}

}  // namespace

}  // namespace bankjoin
