// SPDX-License-Identifier: MIT
// The merge driver called directly, in the test's directory as the current
// one: the merged bank it writes, what a failure blames and leaves behind,
// and a directory another merge holds.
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

class Merge : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        ASSERT_NE(getcwd(before, sizeof before), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        progress = std::tmpfile();
        ASSERT_NE(progress, nullptr);
    }
    void TearDown() override {
        if (progress) std::fclose(progress);
        EXPECT_EQ(chdir(before), 0);
        TempDir::TearDown();
    }
    status merge(const char* merged, std::vector<const char*> inputs) { return merge_banks(merged, inputs, progress); }
    std::string progress_said() {
        std::fflush(progress);
        std::rewind(progress);
        std::string said;
        for (int c; (c = std::fgetc(progress)) != EOF;) said += static_cast<char>(c);
        return said;
    }
    char before[PATH_MAX] = {};
    std::FILE* progress = nullptr;
};

const test_bank::built first = test_bank::make_bank({{4, 2, 0}, {6, 1, 0}});
const test_bank::built second = test_bank::make_bank({{8, 3, 0}}, {.clut_blocks = 2, .gap = 5, .seed = 2});

}  // namespace

TEST_F(Merge, TheMergedBankHoldsEachInputInOrderAndNothingIsLeftBeside) {
    ASSERT_TRUE(write_file(path("a.bnk"), first.file));
    ASSERT_TRUE(write_file(path("b.bnk"), second.file));
    const status merged = merge("out.bnk", {"a.bnk", "b.bnk"});
    ASSERT_TRUE(merged) << merged.reason();
    EXPECT_EQ(read_file(path("out.bnk")), test_bank::expected_merge({&first, &second}));
    EXPECT_EQ(progress_said(), "Adding file a.bnk...\nAdding file b.bnk...\n");
    EXPECT_EQ(list_names(dir), (std::set<std::string>{"a.bnk", "b.bnk", "out.bnk"}));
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
    EXPECT_EQ(list_names(dir), std::set<std::string>{});
}

TEST_F(Merge, ADirectoryAnotherMergeHoldsIsRefusedBeforeAnythingIsMade) {
    ASSERT_TRUE(write_file(path("a.bnk"), first.file));
    {
        scratch_lock held;
        ASSERT_TRUE(lock_current_directory(held));
        const status merged = merge("out.bnk", {"a.bnk"});
        ASSERT_FALSE(merged);
        EXPECT_EQ(merged.reason(), "another bankjoin is merging in this directory; wait for it to finish");
        EXPECT_EQ(merged.error.file, std::nullopt);
        EXPECT_EQ(list_names(dir), (std::set<std::string>{"a.bnk"}));
        EXPECT_EQ(progress_said(), "") << "refused before any input";
    }
    EXPECT_TRUE(merge("out.bnk", {"a.bnk"})) << "let go with the lock";
}

TEST_F(Merge, AScratchNameInTheWayIsNamedAndLeftAlone) {
    ASSERT_TRUE(write_file(path("a.bnk"), first.file));
    for (const char* scratch : scratch_names) {
        remove_tree(dir, true);
        ASSERT_TRUE(write_file(path("a.bnk"), first.file));
        ASSERT_TRUE(write_file(path(scratch), {7}));
        const status merged = merge("out.bnk", {"a.bnk"});
        ASSERT_FALSE(merged) << scratch;
        EXPECT_EQ(merged.error.file, std::optional<std::string>(scratch));
        EXPECT_EQ(read_file(path(scratch)), file_bytes{7}) << scratch;
        EXPECT_EQ(list_names(dir), (std::set<std::string>{"a.bnk", scratch})) << scratch;
    }
}

}  // namespace bankjoin
