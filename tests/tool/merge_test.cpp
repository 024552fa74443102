// SPDX-License-Identifier: MIT
// The merge driver called directly, in the test's directory as the current
// one: the merged bank it writes, its CLUT blocks' layout, what a failure
// blames and leaves behind, and a directory another merge holds.
#include <bankjoin/files/scratch_lock.h>
#include <bankjoin/tool/merge.h>
#include <tests/support/bank_builder.h>
#include <tests/support/temp_dir_fixture.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

// Writes small banks into a fresh directory, merges them through merge_banks and compares the
// result byte for byte with what test_bank::expected_merge builds, or checks the failure's reason,
// kind and file. The fixture makes that directory the current one, so merges use bare names and
// those same names come back in errors and progress lines. Directory listings and snapshots show
// whether a merge left anything behind. The two MergeLayout tests need no files: they call
// blocks_carried and merged_clut_index, whose results decide which CLUT blocks go into a merge and
// where its sprites point.
class Merge : public TempDir {
protected:
    // The old directory is noted before the change, since TearDown has to go back to it; the
    // current directory belongs to the whole process and would otherwise carry over into later
    // tests.
    void SetUp() override {
        TempDir::SetUp();
        ASSERT_NE(getcwd(before, sizeof before), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        progress = std::tmpfile();
        ASSERT_NE(progress, nullptr);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when an ASSERT in SetUp has failed, so progress may still
        // be null here.
        if (progress) std::fclose(progress);
        EXPECT_EQ(chdir(before), 0);
        TempDir::TearDown();
    }
    status merge(const char* merged, std::vector<const char*> inputs) { return merge_banks(merged, inputs, progress); }
    // Gives all progress text since the test began, not just that of the last merge. Reading runs
    // up to end of file, which leaves the stream ready for the next merge to write on behind it.
    std::string progress_said() {
        std::fflush(progress);
        std::rewind(progress);
        std::string said;
        // c is an int so that a byte of 255 is not mistaken for EOF.
        for (int c; (c = std::fgetc(progress)) != EOF;) said += static_cast<char>(c);
        return said;
    }
    char before[PATH_MAX] = {};
    std::FILE* progress = nullptr;
};

// The two inputs differ in size, seed and layout, so swapped or mixed-up data shows in the
// comparison. The second one has a CLUT block that no sprite names, which the merge must drop.
const test_bank::built first = test_bank::make_bank({{4, 2, 0}, {6, 1, 0}});
const test_bank::built second = test_bank::make_bank({{8, 3, 0}}, {.clut_blocks = 2, .gap = 5, .seed = 2});

// Only the first count entries of block are meaningful, so the comparison stops there.
std::vector<std::uint16_t> carried_list(const carried_blocks& carried) {
    return {carried.block.begin(), carried.block.begin() + static_cast<std::ptrdiff_t>(carried.count)};
}

}  // namespace

// A block is carried when its index is at least 1 and below blocks_present. Block 0 is left out
// because each input's first block has a place in the merge anyway. With 4 blocks present, {3, 0,
// 1, 3, 1} loses the 0 and the repeats and comes out sorted as {1, 3}.
TEST(MergeLayout, AnInputCarriesTheBlocksPastItsFirstThatItsSpritesName) {
    const struct {
        const char* what;
        std::vector<std::uint16_t> clut_indexes;
        std::size_t blocks_present;
        std::vector<std::uint16_t> carried;
    } cases[] = {
        {"every sprite on the first block", {0, 0, 0}, 4, {}},
        {"named out of order and twice: each once, in block order", {3, 0, 1, 3, 1}, 4, {1, 3}},
        {"a block no sprite names is left out", {2}, 4, {2}},
        {"the last block present is carried, the one past it is not", {2, 3}, 3, {2}},
        {"a bank of one block carries nothing", {1, 7, 0}, 1, {}},
        {"a bank whose clut_count is 0", {0, 1}, 0, {}},
        {"the largest index", {65535, 65534}, 65535, {65534}},
        {"no sprites", {}, 9, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(carried_list(blocks_carried(c.clut_indexes, c.blocks_present)), c.carried) << c.what;
    }
    std::vector<std::uint16_t> every(max_merge_sprites);
    // Counts down from 255 to 1, so the ascending result can't come from the input's order. One
    // block more than there are sprites is declared present, or index 255 would be cut off.
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint16_t>(every.size() - i);
    const carried_blocks all = blocks_carried(every, every.size() + 1);
    ASSERT_EQ(all.count, max_merge_sprites) << "255 sprites on 255 blocks past the first";
    EXPECT_EQ(all.block.front(), 1);
    // block.back() is the last slot of the array, so this also shows that the largest possible
    // list fills it exactly.
    EXPECT_EQ(all.block.back(), 255);
}

// The merged bank starts with one first block for each input, at the input's position, and the
// carried blocks follow in input order. Own indexes 0, 1, 7 and 65535 are not in the carried list,
// so they all fall back to the input's first block, at 2.
TEST(MergeLayout, ASpritePointsAtItsCarriedBlockBehindEveryFirstBlock) {
    // The input at position 2 of 5, after 3 blocks carried of earlier
    // inputs, carrying its blocks 2 and 6: they become 5 + 3 and 5 + 4.
    const std::vector<std::uint16_t> indexes = {2, 6};
    const carried_blocks carried = blocks_carried(indexes, 7);
    const struct {
        std::uint16_t own;
        std::uint16_t merged;
    } cases[] = {{0, 2}, {2, 8}, {6, 9}, {1, 2}, {7, 2}, {65535, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(merged_clut_index(c.own, 2, 5, 3, carried), c.merged) << "own index " << c.own;
    }
    const carried_blocks none = blocks_carried({}, 1);
    EXPECT_EQ(merged_clut_index(0, 0, 1, 0, none), 0) << "a one-block merge keeps index = position";
    EXPECT_EQ(merged_clut_index(0, 254, 255, 0, none), 254);
}

TEST_F(Merge, TheMergedBankHoldsEachInputInOrderAndNothingIsLeftBeside) {
    ASSERT_TRUE(write_file(path("a.bnk"), first.file));
    ASSERT_TRUE(write_file(path("b.bnk"), second.file));
    const status merged = merge("out.bnk", {"a.bnk", "b.bnk"});
    ASSERT_TRUE(merged) << merged.reason();
    // expected_merge has to get the banks in the order in which merge gets the names.
    EXPECT_EQ(read_file(path("out.bnk")), test_bank::expected_merge({&first, &second}));
    EXPECT_EQ(progress_said(), "Adding file a.bnk...\nAdding file b.bnk...\n");
    EXPECT_EQ(list_names(dir), (std::set<std::string>{"a.bnk", "b.bnk", "out.bnk"}));
}

TEST_F(Merge, ABlockThatClutCountNamesButTheFileDoesNotHoldIsNotCarried) {
    // Two blocks after the table, and only the 2 bytes of pixels behind
    // them, but clut_count says 5: a sprite on block 1 keeps it, one on
    // block 3 gets the first block, and nothing past the file is read.
    test_bank::built bank = test_bank::make_bank({{2, 1, 1}, {2, 1, 3}}, {.clut_blocks = 2, .table_before_clut = true});
    // Bytes 2 and 3 of the header hold clut_count, and only that field is changed; the blocks
    // themselves stay at two.
    test_bank::put16(bank.file, 2, 5);
    // The 32-bit value at offset 4 is where the CLUT blocks start. From there to the end are 2 *
    // 32 + 2 = 66 bytes, and 66 / 32 gives 2.
    ASSERT_EQ((bank.file.size() - test_bank::get32(&bank.file[4])) / 32, 2u) << "two blocks fit in the file";
    ASSERT_TRUE(write_file(path("a.bnk"), bank.file));
    const status merged = merge("out.bnk", {"a.bnk"});
    ASSERT_TRUE(merged) << merged.reason();
    const file_bytes out = read_file(path("out.bnk"));
    EXPECT_EQ(test_bank::get16(&out[2]), 2u) << "the first block and block 1";
    // The sprite table follows the 12-byte header and two blocks of 32 bytes. Its entries take 8
    // bytes each with the CLUT index at offset 2, so the two indexes are at 78 and 86.
    EXPECT_EQ(test_bank::get16(&out[12 + 64 + 2]), 1u);
    EXPECT_EQ(test_bank::get16(&out[12 + 64 + 8 + 2]), 0u);
    EXPECT_EQ(out, test_bank::expected_merge({&bank}));
}

TEST_F(Merge, AFailureBlamesItsFileAndLeavesTheDirectoryAsItWas) {
    ASSERT_TRUE(write_file(path("a.bnk"), first.file));
    ASSERT_TRUE(write_file(path("short.bnk"), {1, 2, 3}));
    ASSERT_TRUE(write_file(path("out.bnk"), {9}));
    const dir_snapshot was = take_snapshot();
    const status merged = merge("out.bnk", {"a.bnk", "short.bnk"});
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error.file, std::optional<std::string>("short.bnk"));
    EXPECT_EQ(merged.error.kind, failure_kind::refused);
    EXPECT_EQ(merged.reason(), "too short for a sprite bank: 3 bytes, and the header alone takes 12");
    EXPECT_EQ(take_snapshot(), was) << "no scratch file left, the merged file as it was";
}

TEST_F(Merge, AnInputThatCannotBeReadKeepsTheSystemsReason) {
    const status merged = merge("out.bnk", {"missing.bnk"});
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error.file, std::optional<std::string>("missing.bnk"));
    EXPECT_EQ(merged.reason(), "No such file or directory");
    // The directory was empty to begin with, so not even an out.bnk may have been made.
    EXPECT_EQ(list_names(dir), std::set<std::string>{});
}

TEST_F(Merge, ADirectoryAnotherMergeHoldsIsRefusedBeforeAnythingIsMade) {
    ASSERT_TRUE(write_file(path("a.bnk"), first.file));
    {
        // The test takes the lock in its own process, so the lock has to shut out a second holder
        // even there. The inner block ends its life before the merge that must succeed.
        scratch_lock held;
        ASSERT_TRUE(lock_current_directory(held));
        const status merged = merge("out.bnk", {"a.bnk"});
        ASSERT_FALSE(merged);
        EXPECT_EQ(merged.reason(), "another bankjoin is merging in this directory; wait for it to finish");
        // No single file is to blame, so none is named.
        EXPECT_EQ(merged.error.file, std::nullopt);
        EXPECT_EQ(list_names(dir), (std::set<std::string>{"a.bnk"}));
        EXPECT_EQ(progress_said(), "") << "refused before any input";
    }
    EXPECT_TRUE(merge("out.bnk", {"a.bnk"})) << "let go with the lock";
}

TEST_F(Merge, AScratchNameInTheWayIsNamedAndLeftAlone) {
    ASSERT_TRUE(write_file(path("a.bnk"), first.file));
    for (const char* scratch : scratch_names) {
        // Clears away the scratch file of the round before; the listing below allows only a.bnk
        // and the current name.
        remove_tree(dir, true);
        ASSERT_TRUE(write_file(path("a.bnk"), first.file));
        ASSERT_TRUE(write_file(path(scratch), {7}));
        const status merged = merge("out.bnk", {"a.bnk"});
        ASSERT_FALSE(merged) << scratch;
        EXPECT_EQ(merged.error.file, std::optional<std::string>(scratch));
        // The file must be neither overwritten by the merge nor deleted when it cleans up after
        // the failure.
        EXPECT_EQ(read_file(path(scratch)), file_bytes{7}) << scratch;
        EXPECT_EQ(list_names(dir), (std::set<std::string>{"a.bnk", scratch})) << scratch;
    }
}

}  // namespace bankjoin

namespace bankjoin {

// A bank of `sprites` 2x1 sprites, sprite k on block k + 1 past `first_on_0`
// sprites on block 0, with one block more than they name.
namespace {
// For 54 sprites with 1 on block 0, sprite 0 gets block 0 and sprites 1 to 53 get blocks 1 to 53,
// so 53 blocks are carried. With none on block 0, 200 sprites carry 200 blocks.
test_bank::built bank_on_blocks(std::size_t sprites, std::size_t first_on_0, std::uint8_t seed) {
    std::vector<test_bank::sprite> list;
    for (std::size_t k = 0; k < sprites; ++k) {
        list.push_back({2, 1, static_cast<std::uint16_t>(k < first_on_0 ? 0 : k - first_on_0 + 1)});
    }
    return test_bank::make_bank(list, {.clut_blocks = static_cast<int>(sprites + 1), .seed = seed});
}
}  // namespace

// The sprites stay within their own limit of 255 so that the blocks alone decide: a and b have 200
// + 54 = 254 sprites and 2 + 200 + 53 = 255 blocks.
TEST_F(Merge, TheCarriedBlocksMayBringTheMergeTo255AndNoFurther) {
    // 2 inputs and 253 carried blocks: 255, merged.
    const test_bank::built a = bank_on_blocks(200, 0, 3);
    const test_bank::built b = bank_on_blocks(54, 1, 4);
    ASSERT_TRUE(write_file(path("a.bnk"), a.file));
    ASSERT_TRUE(write_file(path("b.bnk"), b.file));
    const status merged = merge("out.bnk", {"a.bnk", "b.bnk"});
    ASSERT_TRUE(merged) << merged.reason();
    const file_bytes out = read_file(path("out.bnk"));
    EXPECT_EQ(test_bank::get16(&out[2]), 255u);
    EXPECT_EQ(out, test_bank::expected_merge({&a, &b}));

    // One block more is refused, blaming the input that brings it, with
    // nothing left behind.
    const test_bank::built c = bank_on_blocks(55, 1, 5);
    ASSERT_TRUE(write_file(path("c.bnk"), c.file));
    const dir_snapshot was = take_snapshot();
    const status refused = merge("out.bnk", {"a.bnk", "c.bnk"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error.file, std::optional<std::string>("c.bnk"));
    EXPECT_EQ(refused.error.kind, failure_kind::refused);
    EXPECT_EQ(refused.reason(), "brings the merge to 256 CLUT blocks, more than the 255 it can take");
    // The snapshot holds the out.bnk of the merge that worked, which the refused one must not
    // touch.
    EXPECT_EQ(take_snapshot(), was);
    // Every input's first block counts from the start: 55 inputs and 201
    // blocks carried of the first are refused there, before the others are read.
    std::vector<const char*> many(55, "c.bnk");
    many[0] = "a.bnk";
    const test_bank::built d = bank_on_blocks(201, 0, 6);
    // a.bnk is replaced by a bank that carries 201 blocks, so 55 + 201 = 256 is reached at the
    // first input.
    ASSERT_TRUE(write_file(path("a.bnk"), d.file));
    const status first_blamed = merge("out.bnk", many);
    ASSERT_FALSE(first_blamed);
    EXPECT_EQ(first_blamed.error.file, std::optional<std::string>("a.bnk"));
    EXPECT_EQ(first_blamed.reason(), "brings the merge to 256 CLUT blocks, more than the 255 it can take");
    // The text covers all three merges. An input is announced before it is refused, so c.bnk shows
    // once for the second merge, and the third stops after a.bnk.
    EXPECT_EQ(progress_said(),
              "Adding file a.bnk...\nAdding file b.bnk...\nAdding file a.bnk...\nAdding file c.bnk...\n"
              "Adding file a.bnk...\n");
}

}  // namespace bankjoin
