// Outputs written the careful way: links followed without an absolute path;
// files of /proc read whole.
#include "files/output_file.h"
#include "files/whole_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class OutputFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/bankjoin-output-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::ofstream(path("input")) << "a bank";
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string path(const char* name) const { return dir + "/" + name; }
    std::string dir;
};

}  // namespace

TEST_F(OutputFile, LinksAreFollowedWithoutMakingAnAbsolutePath) {
    ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
    std::ofstream(path("real/target")) << "x";
    ASSERT_EQ(symlink("real/target", path("via").c_str()), 0);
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
        ASSERT_EQ(lstat(r->path.c_str(), &found), 0) << name;
        ASSERT_EQ(stat(name, &asked), 0) << name;
        EXPECT_TRUE(S_ISREG(found.st_mode) && found.st_ino == asked.st_ino) << name << " -> " << r->path;
    }
    ASSERT_EQ(symlink("real/new", path("dangling").c_str()), 0);
    const result<resolved_path> fresh = resolve_links("dangling");
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->exists);
    EXPECT_EQ(fresh->path, "real/new");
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
    EXPECT_EQ(std::string(loaded->data.get(), loaded->data.get() + loaded->size), environment);
}
