// SPDX-License-Identifier: MIT
#include <bankjoin/files/directory.h>
#include <tests/support/temp_dir_fixture.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace bankjoin {

namespace {

// Every test starts with a regular file, an empty directory, and three symbolic links: one to that
// directory, one to a missing name and one to itself. The target comes first in each `link` call.
class Directory : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        write("file", {'x'});
        make_dir("there");
        link("there", "to-there");
        link("nowhere", "dangling");
        link("loop", "loop");
    }
};

}  // namespace

TEST_F(Directory, MakesOnlyWhatIsMissingAndSaysWhyNot) {
    // `ok` is whether the call succeeds, `made` whether that very call created the directory;
    // `made` goes unchecked when `ok` is false. The cases share one directory and run in order, so
    // the second "new" finds what the first left.
    struct {
        const char* name;
        bool ok;
        bool made;
        const char* reason;
    } cases[] = {
        {"new", true, true, ""},
        {"new", true, false, ""},  // made by the case before
        {"there", true, false, ""},
        {"to-there", true, false, ""},
        {"with-slash/", true, true, ""},
        {"file", false, false, "Not a directory"},
        {"dangling", false, false, "is a symbolic link that leads nowhere"},
        {"loop", false, false, "Too many levels of symbolic links"},
        {"missing/new", false, false, "the directory missing/ does not exist"},
        {"missing/deeper/new/", false, false, "the directory missing/deeper/ does not exist"},
        {"file/new", false, false, "Not a directory"},
    };
    for (const auto& c : cases) {
        const result<bool> made = make_directory(path(c.name).c_str());
        // This must stop the test on a mismatch, since the branches below read the value or the
        // error according to `c.ok`.
        ASSERT_EQ(made.ok(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(*made, c.made) << c.name;
        } else {
            // A missing parent is named as it was given, here under the
            // fixture's directory; the errno stays the system's.
            const std::string_view reason = c.reason;
            const std::string_view missing = "the directory ";
            // For "missing/new" the fixture's path goes in after the 14-character prefix, giving
            // "the directory <dir>/missing/ does not exist". Other reasons are compared whole.
            const std::string expected = reason.starts_with(missing) ? std::string(missing) + dir + "/" +
                                                                           std::string(reason.substr(missing.size()))
                                                                     : std::string(reason);
            EXPECT_EQ(made.error.reason, expected) << c.name;
            if (reason.starts_with(missing)) {
                EXPECT_EQ(made.error.code, ENOENT) << c.name;
            }
        }
    }
    // Passed bare, because `path` would put the fixture's directory in front and the name would no
    // longer be empty.
    EXPECT_EQ(make_directory("").error.reason, "No such file or directory");
    struct stat st;
    // `lstat` looks at the link itself; `stat` would follow it and fail, as its target is missing.
    ASSERT_EQ(lstat(path("dangling").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is left as it was";
    ASSERT_EQ(lstat(path("file").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(Directory, NewDirectoryTakesItsModeFromTheUmask) {
    // The expected mode is 0777 with the mask's bits cleared: 027 leaves 0750. The mask goes into
    // the name in decimal (027 gives "masked23"), so each round makes a new directory.
    for (const auto& [mask, mode] : {std::pair{027u, 0750u}, std::pair{002u, 0775u}, std::pair{0u, 0777u}}) {
        const std::string name = path("masked" + std::to_string(mask));
        const mode_t old = umask(static_cast<mode_t>(mask));
        const result<bool> made = make_directory(name.c_str());
        // The umask belongs to the whole process, so it is put back before an assertion can leave
        // the test early.
        umask(old);
        ASSERT_TRUE(made && *made);
        struct stat st;
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777u, mode) << "umask " << mask;
    }
}

TEST_F(Directory, RemovesOnlyAnEmptyDirectory) {
    ASSERT_TRUE(make_directory(path("empty").c_str()));
    remove_empty_directory(path("empty").c_str());
    EXPECT_NE(access(path("empty").c_str(), F_OK), 0);
    write("there/kept", {'x'});
    remove_empty_directory(path("there").c_str());
    // Finding the file still there shows that its directory was kept too.
    EXPECT_EQ(access(path("there/kept").c_str(), F_OK), 0);
}

}  // namespace bankjoin
