// SPDX-License-Identifier: MIT
// Tracked files: removed on a failure and on a signal that ends the run,
// and only while the name still leads to the file that was made; the
// standard descriptors held open when the process starts with one closed.
// Each case that changes the process (handlers, descriptors, signals) runs
// in a child of its own.
#include <bankjoin/files/cleanup.h>
#include <tests/support/in_child.h>
#include <tests/support/temp_dir_fixture.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace bankjoin {

namespace {

class Cleanup : public TempDir {
protected:
    // Creates and tracks `name` in the test's directory, closing it at once.
    int track(const std::string& name) {
        const result<tracked_fd> created = create_tracked(path(name).c_str(), O_WRONLY, 0600);
        EXPECT_TRUE(created) << name << ": " << created.reason();
        if (!created) return no_slot;
        close(created->fd);
        return created->slot;
    }
};

}  // namespace

TEST_F(Cleanup, AFailureRemovesEveryTrackedFileAndNothingElse) {
    ASSERT_TRUE(write_file(path("mine"), {1, 2}));
    track("a");
    track("b");
    remove_all_tracked();
    EXPECT_EQ(list_names(dir), (std::set<std::string>{"mine"}));
}

TEST_F(Cleanup, ARenamedFileIsNoLongerTracked) {
    const int slot = track("temporary");
    ASSERT_TRUE(rename_tracked(slot, path("kept").c_str()));
    remove_all_tracked();
    EXPECT_EQ(list_names(dir), (std::set<std::string>{"kept"}));
}

// A tracked name that now leads elsewhere (the file was moved and something
// else put there) is left alone: only the very file that was made is
// removed, never what took its name.
TEST_F(Cleanup, OnlyTheFileThatWasMadeIsRemoved) {
    struct {
        const char* what;
        void (*replace)(const std::string& at);
    } cases[] = {
        {"another file", [](const std::string& at) { ASSERT_TRUE(write_file(at, {7})); }},
        {"a link to the file made", [](const std::string& at) { ASSERT_EQ(symlink("moved", at.c_str()), 0); }},
        {"a directory", [](const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0700), 0); }},
    };
    for (const auto& c : cases) {
        remove_tree(dir, true);
        const int slot = track("t");
        ASSERT_EQ(rename(path("t").c_str(), path("moved").c_str()), 0);
        c.replace(path("t"));
        EXPECT_TRUE(remove_tracked(slot)) << c.what;
        EXPECT_TRUE(exists("t")) << c.what << " removed";
        EXPECT_TRUE(exists("moved")) << c.what;
    }
    // A tracked file that is already gone is no failure.
    remove_tree(dir, true);
    const int slot = track("gone");
    ASSERT_EQ(unlink(path("gone").c_str()), 0);
    EXPECT_TRUE(remove_tracked(slot));
}

TEST_F(Cleanup, CreatingRefusesANameThatIsTakenEvenByADanglingLink) {
    ASSERT_EQ(symlink("nowhere", path("link").c_str()), 0);
    const result<tracked_fd> created = create_tracked(path("link").c_str(), O_WRONLY, 0600);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error.code, EEXIST);
    EXPECT_EQ(created.error.kind, failure_kind::system);
    EXPECT_FALSE(exists("nowhere")) << "nothing made through the link";
}

// A signal that ends the run removes the tracked files (and the directory
// made for them, if empty) and then ends the process as it would have.
TEST_F(Cleanup, ASignalThatEndsTheRunRemovesItsFilesFirst) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGPIPE, SIGRTMIN}) {
        remove_tree(dir, true);
        ASSERT_TRUE(write_file(path("mine"), {1}));
        const int ended = in_child([&] {
            ASSERT_TRUE(prepare_process("cleanup_test"));
            ASSERT_TRUE(make_tracked_directory(path("made").c_str()));
            track("made/scratch");
            track("temporary");
            kill(getpid(), sig);
        });
        EXPECT_TRUE(ended_by(ended, sig)) << sig << ": wait status " << ended;
        EXPECT_EQ(list_names(dir), (std::set<std::string>{"mine"})) << sig;
    }
}

TEST_F(Cleanup, AMadeDirectoryThatIsNotEmptyIsLeftOnASignal) {
    const int ended = in_child([&] {
        ASSERT_TRUE(prepare_process("cleanup_test"));
        ASSERT_TRUE(make_tracked_directory(path("made").c_str()));
        ASSERT_TRUE(write_file(path("made/not tracked"), {1}));
        track("made/scratch");
        raise(SIGTERM);
    });
    EXPECT_TRUE(ended_by(ended, SIGTERM)) << ended;
    EXPECT_EQ(list_names(path("made")), (std::set<std::string>{"not tracked"}));
}

TEST_F(Cleanup, ASignalIgnoredAtStartStaysIgnored) {
    const int ended = in_child([&] {
        signal(SIGHUP, SIG_IGN);
        ASSERT_TRUE(prepare_process("cleanup_test"));
        track("temporary");
        raise(SIGHUP);
        EXPECT_TRUE(exists("temporary")) << "the run goes on, its files with it";
        remove_all_tracked();
    });
    EXPECT_TRUE(passed(ended)) << ended;
}

// While signals are held, a signal waits: the file is there when it comes,
// and removed once it is let through.
TEST_F(Cleanup, HeldSignalsWaitUntilTheStepIsDone) {
    const int ended = in_child([&] {
        ASSERT_TRUE(prepare_process("cleanup_test"));
        {
            const held_signals hold;
            track("temporary");
            raise(SIGTERM);
            EXPECT_TRUE(exists("temporary"));
            if (::testing::Test::HasFailure()) std::_Exit(1);
        }
        std::_Exit(3);  // not reached: the signal ends the process first
    });
    EXPECT_TRUE(ended_by(ended, SIGTERM)) << ended;
    EXPECT_FALSE(exists("temporary"));
}

// A standard descriptor closed when the process starts is held by a file of
// its own, so no output takes its number, and is told apart from every other
// file; writes to it fail as they would have.
TEST_F(Cleanup, AStandardDescriptorClosedAtStartIsHeldAndRecognised) {
    for (const int closed : {0, 1, 2}) {
        const int ended = in_child([&] {
            close(closed);
            ASSERT_TRUE(prepare_process("cleanup_test"));
            for (int fd = 0; fd <= 2; ++fd) {
                EXPECT_GE(fcntl(fd, F_GETFD), 0) << fd << " is open";
                EXPECT_EQ(is_closed_at_start(fd), fd == closed) << fd;
                struct stat st;
                ASSERT_EQ(fstat(fd, &st), 0);
                const std::optional<int> stand_in = closed_standard_descriptor(st);
                EXPECT_EQ(stand_in, fd == closed ? std::optional<int>(fd) : std::nullopt) << fd;
            }
            EXPECT_FALSE(is_closed_at_start(3));
            EXPECT_FALSE(is_closed_at_start(-1));
            if (closed != 0) {
                EXPECT_EQ(::write(closed, "x", 1), -1);
                EXPECT_EQ(errno, EBADF);
            } else {
                char byte;
                EXPECT_EQ(::read(0, &byte, 1), 0) << "the end of the file";
            }
            const int opened = open(path("mine").c_str(), O_WRONLY | O_CREAT, 0600);
            EXPECT_GT(opened, 2);
            struct stat st;
            ASSERT_EQ(fstat(opened, &st), 0);
            EXPECT_EQ(closed_standard_descriptor(st), std::nullopt);
            // /dev/null is not the stand-in, though it held the number a moment.
            ASSERT_EQ(stat("/dev/null", &st), 0);
            EXPECT_EQ(closed_standard_descriptor(st), std::nullopt);
            EXPECT_STREQ(command_name(), "cleanup_test");
        });
        EXPECT_TRUE(passed(ended)) << "descriptor " << closed << " closed: " << ended;
    }
}

}  // namespace bankjoin

namespace bankjoin {

// An unnamed file linked under a name is tracked from before the link: a
// signal then removes it, a failed link (a name taken) tracks nothing, and
// however many links fail, the table keeps its room.
TEST_F(Cleanup, ALinkedFileIsTrackedAndAFailedLinkTakesNoRoom) {
    ASSERT_TRUE(write_file(path("taken"), {1}));
    const int ended = in_child([&] {
        ASSERT_TRUE(prepare_process("cleanup_test"));
        const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
        if (fd < 0) std::_Exit(0);  // no unnamed files here
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        for (std::size_t i = 0; i <= max_tracked_files; ++i) {
            const result<int> refused = link_tracked(fd, path("taken").c_str(), st.st_dev, st.st_ino);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error.code, EEXIST);
        }
        const result<int> linked = link_tracked(fd, path("linked").c_str(), st.st_dev, st.st_ino);
        ASSERT_TRUE(linked) << linked.reason();
        EXPECT_TRUE(exists("linked"));
        raise(SIGTERM);
    });
    EXPECT_TRUE(ended_by(ended, SIGTERM) || passed(ended)) << ended;
    EXPECT_EQ(list_names(dir), (std::set<std::string>{"taken"})) << "the linked name removed, the taken one kept";
    EXPECT_EQ(read("taken"), (file_bytes{1}));
}

}  // namespace bankjoin
