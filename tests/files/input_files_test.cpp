// SPDX-License-Identifier: MIT
// The inputs no output may replace: an output that is the same file as an
// input is refused by device and inode, however it is named. The inputs are
// recorded process-wide, so each case runs in a child of its own and starts
// with none.
#include <bankjoin/files/input_files.h>
#include <bankjoin/files/output_file.h>
#include <bankjoin/files/whole_file.h>
#include <tests/support/in_child.h>
#include <tests/support/png_file.h>
#include <tests/support/temp_dir_fixture.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

class InputFiles : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        ASSERT_TRUE(write_file(path("input"), text("a bank")));
    }
    static file_bytes text(const std::string& s) { return file_bytes(s.begin(), s.end()); }
    std::string refusal() const { return "is the same file as the input " + path("input"); }
};

const std::vector<std::uint8_t> picture(4 * 4 * 4, 0x80);  // 4 x 4, grey, half transparent

}  // namespace

TEST_F(InputFiles, AnInputIsNeverAnOutputHoweverItIsNamed) {
    ASSERT_EQ(::link(path("input").c_str(), path("hard").c_str()), 0);
    ASSERT_EQ(symlink("input", path("soft").c_str()), 0);
    ASSERT_EQ(symlink("hard", path("soft to hard").c_str()), 0);
    EXPECT_TRUE(passed(in_child([&] {
        ASSERT_TRUE(load_whole_file(path("input").c_str()));
        for (const char* name : {"input", "hard", "soft", "soft to hard"}) {
            const result<resolved_path> prepared = prepare_output(path(name).c_str());
            EXPECT_FALSE(prepared) << name;
            EXPECT_EQ(prepared.error.reason, refusal()) << name;
            const status saved = save_png(path(name).c_str(), picture, 4, 4, 1);
            EXPECT_EQ(saved.reason(), refusal()) << name;
        }
        EXPECT_TRUE(prepare_output(path("other").c_str()));
    })));
    EXPECT_EQ(read_file(path("input")), text("a bank"));
    EXPECT_EQ(list_names(dir), (std::set<std::string>{"hard", "input", "soft", "soft to hard"}));
}

// A hard link made after the input was read is the same file still: the
// refusal goes by device and inode, not by name.
TEST_F(InputFiles, AHardLinkMadeAfterTheInputWasReadIsRefused) {
    EXPECT_TRUE(passed(in_child([&] {
        ASSERT_TRUE(load_whole_file(path("input").c_str()));
        ASSERT_EQ(::link(path("input").c_str(), path("later").c_str()), 0);
        struct stat st;
        ASSERT_EQ(stat(path("later").c_str(), &st), 0);
        EXPECT_EQ(check_not_an_input(st).reason(), refusal()) << "named as it was read";
        ASSERT_TRUE(write_file(path("copy"), text("a bank")));
        ASSERT_EQ(stat(path("copy").c_str(), &st), 0);
        EXPECT_TRUE(check_not_an_input(st)) << "the same bytes in another file are another file";
    })));
}

TEST_F(InputFiles, AnInputReadAfterTheOutputWasPreparedIsStillRefused) {
    EXPECT_TRUE(passed(in_child([&] {
        const result<resolved_path> target = prepare_output(path("input").c_str());
        ASSERT_TRUE(target) << "not read yet";
        ASSERT_TRUE(load_whole_file(path("input").c_str()));
        const std::uint8_t byte = 1;
        EXPECT_EQ(write_output_file(*target, {&byte, 1}).reason(), refusal());
    })));
    EXPECT_EQ(read_file(path("input")), text("a bank"));
    EXPECT_EQ(list_names(dir), (std::set<std::string>{"input"})) << "no temporary file left";
}

TEST_F(InputFiles, InputsAreRecordedByNameOrByDescriptorOrNotAtAll) {
    EXPECT_TRUE(passed(in_child([&] {
        note_input(path("input").c_str());
        EXPECT_FALSE(prepare_output(path("input").c_str()));
        note_input(path("missing").c_str());  // records nothing, and does not fail
        EXPECT_TRUE(prepare_output(path("missing").c_str()));
    })));
    EXPECT_TRUE(passed(in_child([&] {
        ASSERT_TRUE(load_whole_file(path("input").c_str(), link_rule::follow, input_record::not_recorded));
        EXPECT_TRUE(prepare_output(path("input").c_str())) << "the merge replaces an input by design";
    })));
    EXPECT_TRUE(passed(in_child([&] {
        const int fd = open(path("input").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        note_input(fd, "the name it was opened by");
        const result<resolved_path> prepared = prepare_output(path("input").c_str());
        EXPECT_EQ(prepared.error.reason, "is the same file as the input the name it was opened by");
        close(fd);
    })));
}

// The input's name is quoted in the refusal, as every file name in a message
// is.
TEST_F(InputFiles, TheInputsNameIsQuotedInTheRefusal) {
    EXPECT_TRUE(passed(in_child([&] {
        note_input(path("input").c_str());
        note_input(path("input").c_str());  // recorded once, under its first name
        struct stat st;
        ASSERT_EQ(stat(path("input").c_str(), &st), 0);
        const int fd = open(path("input").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        note_input(fd, "another\nname");
        EXPECT_EQ(check_not_an_input(st).reason(), refusal());
        close(fd);
    })));
    EXPECT_TRUE(passed(in_child([&] {
        const int fd = open(path("input").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        note_input(fd, "a\nb");
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        const status refused = check_not_an_input(st);
        EXPECT_EQ(refused.reason(), "is the same file as the input 'a'$'\\n''b'");
        EXPECT_EQ(refused.error.kind, failure_kind::refused);
        close(fd);
    })));
}

}  // namespace bankjoin
