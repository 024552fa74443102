// SPDX-License-Identifier: MIT
// Outputs written the careful way: never over an input, names quoted for
// messages, links followed without an absolute path.
#include <bankjoin/base/quoted_name.h>
#include <bankjoin/files/cleanup.h>
#include <bankjoin/files/input_files.h>
#include <bankjoin/files/output_file.h>
#include <bankjoin/files/whole_file.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

// Each test gets a fresh directory holding one file, "input", with the bytes "a bank". A listing()
// of {"input"} at the end therefore means that the code under test left nothing behind.
class OutputFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array, and dir
        // can be set only after the call.
        char pattern[] = "/tmp/bankjoin-output-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::ofstream(path("input")) << "a bank";
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string path(const char* name) const { return dir + "/" + name; }
    std::string contents(const char* name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Hidden names are kept, so a leftover temporary file whose name starts with a dot shows up
    // too. The names are sorted because readdir gives them in no fixed order.
    std::vector<std::string> listing() const {
        std::vector<std::string> found;
        if (DIR* directory = opendir(dir.c_str())) {
            while (const dirent* listed = readdir(directory)) {
                const std::string name = listed->d_name;
                if (name != "." && name != "..") found.push_back(name);
            }
            closedir(directory);
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    std::string dir;
};

const std::vector<std::uint8_t> picture(4 * 4 * 4, 0x80);  // 4 x 4, grey, half transparent

}  // namespace

TEST_F(OutputFile, TheTrackingTableHoldsAsManyFilesAsItSaysAndRefusesOneMore) {
    std::vector<tracked_fd> made;
    for (std::size_t i = 0; i < max_tracked_files; ++i) {
        const result<tracked_fd> created =
            create_tracked(path(("t" + std::to_string(i)).c_str()).c_str(), O_WRONLY, 0600);
        ASSERT_TRUE(created.ok()) << i << ": " << created.reason();
        made.push_back(*created);
    }
    // The table is full by now, so this call must fail before it creates anything; the access
    // check below confirms that no such name appeared.
    const result<tracked_fd> more = create_tracked(path("more").c_str(), O_WRONLY, 0600);
    EXPECT_FALSE(more.ok());
    EXPECT_EQ(more.error.code, EMFILE);
    EXPECT_EQ(access(path("more").c_str(), F_OK), -1) << "nothing made that is not tracked";
    for (const tracked_fd& t : made) close(t.fd);
    // Removes the files by what the table recorded, their descriptors being closed already.
    // "input" was never tracked and has to survive.
    remove_all_tracked();
    EXPECT_EQ(listing(), (std::vector<std::string>{"input"}));
}

TEST_F(OutputFile, WrittenWholeWithNothingLeftBeside) {
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
    // "new" does not exist yet and "input" does, so both creating and replacing are covered.
    for (const char* name : {"new", "input"}) {
        const result<resolved_path> target = prepare_output(path(name).c_str());
        ASSERT_TRUE(target) << name;
        ASSERT_TRUE(write_output_file(*target, bytes).ok()) << name;
        // The comparison stops at the literal's first zero byte, so the test bytes must contain
        // none.
        EXPECT_EQ(contents(name), "\x01\x02\x03\x04\x05") << name;
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"input", "new"}));
}

TEST_F(OutputFile, LinksAreFollowedWithoutMakingAnAbsolutePath) {
    ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
    std::ofstream(path("real/target")) << "x";
    ASSERT_EQ(symlink("real/target", path("via").c_str()), 0);
    // A link's text counts from the directory that holds the link: real/again leads to
    // real/../via, which is dir/via, and from there to real/target.
    ASSERT_EQ(symlink("../via", path("real/again").c_str()), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // Existing files are found relative to where they are asked for, as
    // the same file; a new one by the name it is to get.
    for (const char* name : {"input", "via", "real/again"}) {
        const result<resolved_path> r = resolve_links(name);
        ASSERT_TRUE(r) << name << ": " << r.error.reason;
        EXPECT_TRUE(r->exists) << name;
        EXPECT_NE(r->path.front(), '/') << name;
        struct stat found, asked;
        // lstat does not follow a final link, so a regular file here proves that the links were
        // resolved. stat on the asked name follows them, and equal inodes show that both end at
        // the same file.
        ASSERT_EQ(lstat(r->path.c_str(), &found), 0) << name;
        ASSERT_EQ(stat(name, &asked), 0) << name;
        EXPECT_TRUE(S_ISREG(found.st_mode) && found.st_ino == asked.st_ino) << name << " -> " << r->path;
    }
    ASSERT_EQ(symlink("real/new", path("dangling").c_str()), 0);
    const result<resolved_path> fresh = resolve_links("dangling");
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->exists);
    EXPECT_EQ(fresh->path, "real/new");
    // The working directory belongs to the whole process, so it is moved out before TearDown
    // removes dir.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(OutputFile, AFileOfLengthZeroWithContentIsReadToItsEnd) {
    std::ifstream in("/proc/self/environ", std::ios::binary);
    const std::string environment(std::istreambuf_iterator<char>(in), {});
    struct stat st;
    ASSERT_EQ(stat("/proc/self/environ", &st), 0);
    ASSERT_EQ(st.st_size, 0) << "the kind of file this is about";
    const result<whole_file> loaded = load_whole_file("/proc/self/environ");
    ASSERT_TRUE(loaded) << loaded.error.reason;
    // Environment entries are separated by zero bytes, so the string is built from a pointer range
    // and not as a C string.
    EXPECT_EQ(std::string(loaded->data.get(), loaded->data.get() + loaded->size), environment);
}

TEST_F(OutputFile, CreateTrackedNeverOpensWhatAlreadyHasTheName) {
    // An existing file, and a dangling link to a file that must not appear.
    ASSERT_EQ(symlink("target", path("dangling").c_str()), 0);
    for (const char* name : {"input", "dangling"}) {
        // O_TRUNC makes a wrong open visible: it would empty "input", and following the dangling
        // link would add "target" to the listing.
        const result<tracked_fd> made = create_tracked(path(name).c_str(), O_WRONLY | O_TRUNC, 0644);
        EXPECT_FALSE(made) << name;
        if (made) {
            close(made->fd);
            (void)remove_tracked(made->slot);
        } else {
            EXPECT_EQ(made.error.code, EEXIST) << name;
        }
    }
    EXPECT_EQ(contents("input"), "a bank");
    EXPECT_EQ(listing(), (std::vector<std::string>{"dangling", "input"}));
}

TEST_F(OutputFile, AChainOfTenLinksLeadsToTheFileItNames) {
    // chain0 -> chain1 -> ... -> chain9 -> input
    for (int i = 0; i < 10; ++i) {
        // Links 0 to 8 point to the next one and link 9 to "input", which makes ten to follow.
        const std::string to = i == 9 ? "input" : "chain" + std::to_string(i + 1);
        ASSERT_EQ(symlink(to.c_str(), path(("chain" + std::to_string(i)).c_str()).c_str()), 0);
    }
    const result<resolved_path> target = prepare_output(path("chain0").c_str());
    ASSERT_TRUE(target) << target.error.reason;
    const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
    ASSERT_TRUE(write_output_file(*target, bytes).ok());
    EXPECT_EQ(contents("input"), "new");
    struct stat st;
    // The write must replace the file at the end of the chain. Had it renamed over the name it was
    // given, chain0 would now be a regular file.
    ASSERT_EQ(lstat(path("chain0").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace bankjoin
