// SPDX-License-Identifier: MIT
// The words every command's messages share, and the parts of a file name.
#include <bankjoin/base/path_name.h>
#include <bankjoin/base/words.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace bankjoin {

namespace {

TEST(Words, CountsTakeTheirNumberAndOrdinalsTheirSuffix) {
    // A count of 1 takes the singular; 0 takes the plural, as the larger counts do.
    EXPECT_EQ(plural(0, "sprite", "sprites"), "0 sprites");
    EXPECT_EQ(plural(1, "sprite", "sprites"), "1 sprite");
    EXPECT_EQ(plural(2, "sprite", "sprites"), "2 sprites");
    EXPECT_EQ(plural(11, "CLUT block", "CLUT blocks"), "11 CLUT blocks");
    // This count is 2 to the power 32: held in 32 bits it would wrap and print as 0.
    EXPECT_EQ(plural(4294967296u, "byte", "bytes"), "4294967296 bytes");
    // The last two digits come before the last one: 11 to 13 and 111 to 113 take "th", while 21
    // and 101 go by their final 1 and take "st".
    const struct {
        std::uint64_t n;
        const char* text;
    } ordinals[] = {{1, "1st"},     {2, "2nd"},     {3, "3rd"},     {4, "4th"},   {11, "11th"}, {12, "12th"},
                    {13, "13th"},   {17, "17th"},   {21, "21st"},   {22, "22nd"}, {23, "23rd"}, {101, "101st"},
                    {111, "111th"}, {112, "112th"}, {113, "113th"}, {0, "0th"}};
    for (const auto& c : ordinals) EXPECT_EQ(ordinal(c.n), c.text) << c.n;
}

TEST(PathName, TheDirectoryIsUpToTheLastSlashAndTheNameWhatFollows) {
    // With no slash the prefix is empty, but the directory to open is ".", as an empty name opens
    // nothing. The stem loses the last extension alone, and a dot that begins the name starts
    // none.
    struct {
        std::string_view path, base, prefix, to_open, stem;
    } cases[] = {
        {"dir/walk.png", "walk.png", "dir/", "dir/", "walk"},
        {"walk.png", "walk.png", "", ".", "walk"},
        {"/walk.png", "walk.png", "/", "/", "walk"},
        {"a/b/c.tar.gz", "c.tar.gz", "a/b/", "a/b/", "c.tar"},
        {"dir/", "", "dir/", "dir/", ""},
        {".hidden", ".hidden", "", ".", ".hidden"},
        {"dir/.hidden", ".hidden", "dir/", "dir/", ".hidden"},
        {"noext", "noext", "", ".", "noext"},
        {"", "", "", ".", ""},
    };
    // In each row the prefix followed by the base gives the path back.
    for (const auto& c : cases) {
        EXPECT_EQ(base_name(c.path), c.base) << c.path;
        EXPECT_EQ(directory_prefix(c.path), c.prefix) << c.path;
        EXPECT_EQ(directory_to_open(c.path), c.to_open) << c.path;
        EXPECT_EQ(name_stem(c.path), c.stem) << c.path;
    }
}

}  // namespace

}  // namespace bankjoin
