// SPDX-License-Identifier: MIT
#include <bankjoin/files/whole_file.h>
#include <tests/support/temp_dir_fixture.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace bankjoin {

namespace {

// Exercises load_whole_file and save_whole_file against real files in the fixture's temporary
// directory. Each test sets up what it needs there, makes its calls, then checks the result and,
// where the disk matters, what is left on it. Failures are compared by their reason text, which is
// the system's own wording for the error.
class WholeFile : public TempDir {};

file_bytes text(const std::string& s) { return file_bytes(s.begin(), s.end()); }

}  // namespace

TEST_F(WholeFile, MissingFileGivesNoBufferAndCreatesNothing) {
    const result<whole_file> r = load_whole_file(path("absent").c_str());
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error.reason, "No such file or directory");
    EXPECT_NE(access(path("absent").c_str(), F_OK), 0);
}

// Linux lets a directory be opened for reading, so a successful open alone does not show that
// there are bytes to load.
TEST_F(WholeFile, DirectoryGivesNoBuffer) {
    const result<whole_file> r = load_whole_file(dir.c_str());
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error.reason, "Is a directory");
}

TEST_F(WholeFile, EmptyFileGivesAnEmptyBufferNotNone) {
    write("empty", {});
    const result<whole_file> r = load_whole_file(path("empty").c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size, 0u);
    // A non-null pointer with size 0 keeps an empty file distinct from a failed load.
    EXPECT_NE(r->data, nullptr);
}

TEST_F(WholeFile, SaveThenLoadGivesBackTheSameBytes) {
    std::vector<std::uint8_t> block(70000);
    // As 131 is odd, every run of 256 bytes holds each value once (7, 138, 13, ...), so shifted or
    // dropped bytes show up. The 70000 bytes also exceed what a 16-bit length can count.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131 + 7);
    write("f", file_bytes(200000, 'x'));  // longer: must go
    const result<std::uint32_t> saved =
        save_whole_file(path("f").c_str(), block.data(), static_cast<std::uint32_t>(block.size()));
    ASSERT_TRUE(saved.ok()) << saved.error.reason;
    EXPECT_EQ(*saved, block.size());
    const result<whole_file> r = load_whole_file(path("f").c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(std::vector<std::uint8_t>(r->data.get(), r->data.get() + r->size), block);
}

TEST_F(WholeFile, SavingZeroBytesCreatesOrEmptiesTheFile) {
    write("old", text("former contents"));
    for (const char* name : {"new", "old"}) {
        const result<std::uint32_t> saved = save_whole_file(path(name).c_str(), nullptr, 0);
        EXPECT_TRUE(saved.ok()) << name << ": " << saved.error.reason;
        EXPECT_EQ(*saved, 0u);
        struct stat st;
        ASSERT_EQ(stat(path(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_size, 0) << name;
    }
}

TEST_F(WholeFile, RefusingLinksLeavesWhatTheyPointAtAlone) {
    write("user", text("keep me"));
    ASSERT_EQ(symlink(path("user").c_str(), path("link").c_str()), 0);
    const std::uint8_t byte = 1;
    EXPECT_FALSE(save_whole_file(path("link").c_str(), &byte, 1, link_rule::refuse).ok());
    EXPECT_FALSE(load_whole_file(path("link").c_str(), link_rule::refuse).ok());
    EXPECT_EQ(read("user"), text("keep me"));
    // Following the link works by default, which shows that the refusals above came from
    // link_rule::refuse and not from a broken link.
    EXPECT_TRUE(load_whole_file(path("link").c_str()).ok());
}

TEST_F(WholeFile, SaveIntoAMissingDirectorySaysWhy) {
    const std::uint8_t byte = 1;
    const result<std::uint32_t> saved = save_whole_file(path("no/such").c_str(), &byte, 1);
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.error.reason, "No such file or directory");
}

}  // namespace bankjoin
