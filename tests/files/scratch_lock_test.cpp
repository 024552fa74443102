// SPDX-License-Identifier: MIT
// The locks a merge holds on the current directory and its first scratch
// file: a second lock is refused while the first is held, and taken again
// once it is let go, whether by the object going or by its process ending.
#include <bankjoin/files/scratch_lock.h>
#include <tests/support/in_child.h>
#include <tests/support/temp_dir_fixture.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace bankjoin {

namespace {

// Works in the test's directory, as a merge works in the current one.
class ScratchLock : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        ASSERT_NE(getcwd(before, sizeof before), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(before), 0);
        TempDir::TearDown();
    }
    char before[PATH_MAX] = {};
};

}  // namespace

TEST_F(ScratchLock, ASecondDirectoryLockIsRefusedWhileTheFirstIsHeld) {
    {
        scratch_lock first;
        ASSERT_TRUE(lock_current_directory(first));
        scratch_lock second;
        const status refused = lock_current_directory(second);
        EXPECT_FALSE(refused);
        EXPECT_EQ(refused.error.kind, failure_kind::refused);
        EXPECT_EQ(second.directory_fd, -1) << "nothing kept open for a lock not taken";
        // Another process is refused too.
        EXPECT_TRUE(passed(in_child([] {
            scratch_lock other;
            EXPECT_FALSE(lock_current_directory(other));
        })));
    }
    scratch_lock again;
    EXPECT_TRUE(lock_current_directory(again)) << "let go when the object went";
}

TEST_F(ScratchLock, ALockHeldByAProcessIsLetGoWhenItEnds) {
    const int ended = in_child([] {
        scratch_lock held;
        ASSERT_TRUE(lock_current_directory(held));
        std::_Exit(0);  // no destructor runs
    });
    ASSERT_TRUE(passed(ended));
    scratch_lock after;
    EXPECT_TRUE(lock_current_directory(after));
}

// A directory that cannot be read cannot be locked: the run goes on without
// the lock, and the scratch file's lock tells a live run apart.
TEST_F(ScratchLock, ADirectoryThatCannotBeReadIsNoRefusal) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    ASSERT_EQ(mkdir("closed", 0300), 0);
    ASSERT_EQ(chdir("closed"), 0);
    scratch_lock lock;
    EXPECT_TRUE(lock_current_directory(lock));
    EXPECT_EQ(lock.directory_fd, -1);
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(chmod("closed", 0700), 0);  // for the removal after
}

TEST_F(ScratchLock, AScratchFileIsInUseWhileItsLockIsHeld) {
    const int fd = open("clutdata", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(is_scratch_file_in_use("clutdata")) << "not locked yet";
    lock_scratch_file(fd);
    EXPECT_TRUE(is_scratch_file_in_use("clutdata"));
    {
        scratch_lock lock;
        keep_scratch_file_lock(lock, fd);
        close(fd);
        EXPECT_TRUE(is_scratch_file_in_use("clutdata")) << "kept after its descriptor was closed";
        // A link to the locked file is not the scratch file: never opened.
        ASSERT_EQ(symlink("clutdata", "link"), 0);
        EXPECT_FALSE(is_scratch_file_in_use("link"));
    }
    EXPECT_FALSE(is_scratch_file_in_use("clutdata")) << "let go with the object";
    EXPECT_FALSE(is_scratch_file_in_use("missing"));
    ASSERT_EQ(mkdir("a directory", 0700), 0);
    EXPECT_FALSE(is_scratch_file_in_use("a directory"));
}

TEST_F(ScratchLock, OneLookTellsAFreeNameATakenOneAndOneInUse) {
    // What a merge finds under clutdata's name before it makes the file:
    // only a regular file whose lock is held is a live run's.
    const int locked = open("locked", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(locked, 0);
    lock_scratch_file(locked);
    ASSERT_TRUE(write_file(path("unlocked"), {1}));
    ASSERT_TRUE(write_file(path("unreadable"), {1}));
    ASSERT_EQ(chmod("unreadable", 0), 0);
    ASSERT_EQ(symlink("locked", "link to locked"), 0);
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    ASSERT_EQ(mkdir("directory", 0700), 0);
    const struct {
        const char* name;
        scratch_name found;
    } cases[] = {
        {"missing", scratch_name::free},
        {"unlocked", scratch_name::taken},
        {"locked", scratch_name::in_use},
        // opened by root whatever its mode; by anyone else, it cannot be
        // opened, and is no live run's
        {"unreadable", scratch_name::taken},
        {"link to locked", scratch_name::taken},
        {"dangling", scratch_name::taken},
        {"directory", scratch_name::taken},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(look_at_scratch_name(c.name), c.found) << c.name;
        EXPECT_EQ(is_scratch_file_in_use(c.name), c.found == scratch_name::in_use) << c.name;
    }
    close(locked);
    EXPECT_EQ(look_at_scratch_name("locked"), scratch_name::taken) << "let go with its descriptor";
}

TEST_F(ScratchLock, ANameIsTakenByAnythingEvenADanglingLink) {
    ASSERT_TRUE(write_file(path("file"), {1}));
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    ASSERT_EQ(mkdir("directory", 0700), 0);
    for (const char* name : {"file", "dangling", "directory"}) EXPECT_TRUE(is_name_taken(name)) << name;
    EXPECT_FALSE(is_name_taken("missing"));
}

}  // namespace bankjoin
