// SPDX-License-Identifier: MIT
// Outputs that belong together are put in place all or none, and a run
// killed in the middle leaves names a later run removes, and only those.
// This executable is linked with -Wl,--wrap=rename,--wrap=linkat,--wrap=stat,--wrap=lstat,
// so that every such call in it, the library's included, goes through the
// wrappers below: a test fails the calls it picks, counted among those that
// put a file under a target's name (a rename or a link to a name that is no
// temporary one), or among the links that give a replaced file its second
// name; or it plays another run that renames its own file over a target
// just after a look at it.
#include <bankjoin/files/input_files.h>
#include <bankjoin/files/output_file.h>
#include <tests/support/in_child.h>
#include <tests/support/temp_dir_fixture.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

namespace bankjoin {

extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __real_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
extern "C" int __real_stat(const char* name, struct stat* st);
extern "C" int __real_lstat(const char* name, struct stat* st);

namespace {

bool is_temporary(const char* name) {
    const std::string text = name;
    return text.size() > 4 && text.compare(text.size() - 4, 4, ".tmp") == 0;
}

std::set<int> failing_placements;  // which calls that put a file under a target's name fail (from 1)
int placements = 0;
bool backups_refused = false;  // a replaced file gets no second name (EPERM)
// A file another run puts under a target's name just before the replaced
// one there is given its second name, once.
const char* intruder = nullptr;
// The same over the file `replaced`, just after a look at the name
// `looked_at` (the first, whether it follows links or not).
const char* looked_at = nullptr;
const char* replaced = nullptr;

bool fails_now(const char* to) {
    if (is_temporary(to)) return false;
    return failing_placements.count(++placements) > 0;
}

}  // namespace

extern "C" int __wrap_rename(const char* from, const char* to) {
    if (fails_now(to)) {
        errno = EIO;
        return -1;
    }
    return __real_rename(from, to);
}

extern "C" int __wrap_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    // The library's one question of whether a descriptor may be linked (a
    // link into the file itself, which no system makes) is no placement.
    if ((flags & AT_EMPTY_PATH) != 0 && to_dir == from_dir) return __real_linkat(from_dir, from, to_dir, to, flags);
    // An unnamed file is linked by its descriptor, or through /proc/self/fd;
    // a replaced file by its name.
    const bool by_name = (flags & AT_EMPTY_PATH) == 0 && std::string(from).rfind("/proc/self/fd/", 0) != 0;
    const bool backup = is_temporary(to) && by_name;
    if (backups_refused && backup) {
        errno = EPERM;
        return -1;
    }
    if (intruder && backup) {
        if (__real_rename(intruder, from) != 0) return -1;
        intruder = nullptr;
    }
    if (fails_now(to)) {
        errno = EIO;
        return -1;
    }
    return __real_linkat(from_dir, from, to_dir, to, flags);
}

namespace {

// After a look at `name`: the other run comes, when it is `looked_at`.
int after_look(const char* name, int found) {
    if (intruder && looked_at && std::string(name) == looked_at) {
        if (__real_rename(intruder, replaced) != 0) return -1;
        intruder = nullptr;
    }
    return found;
}

}  // namespace

extern "C" int __wrap_stat(const char* name, struct stat* st) { return after_look(name, __real_stat(name, st)); }
extern "C" int __wrap_lstat(const char* name, struct stat* st) { return after_look(name, __real_lstat(name, st)); }

namespace {

class PutInPlace : public TempDir {
protected:
    void TearDown() override {
        failing_placements.clear();
        backups_refused = false;
        intruder = nullptr;
        looked_at = replaced = nullptr;
        TempDir::TearDown();
    }

    std::vector<std::string> listing() const {
        std::vector<std::string> found;
        if (DIR* d = opendir(dir.c_str())) {
            while (const dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") found.push_back(name);
            }
            closedir(d);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // Writes the four outputs a..d (a, b and d replace files; c is new) and
    // puts them in place, failing the placements `failing`.
    status put_four(std::set<int> failing) {
        std::vector<std::string> names = {path("a"), path("b"), path("c"), path("d")};
        std::vector<resolved_path> targets;
        for (const std::string& name : names) {
            const result<resolved_path> target = prepare_output(name.c_str());
            if (!target) return target.error;
            targets.push_back(*target);
        }
        std::vector<output_piece> pieces;
        for (std::size_t i = 0; i < names.size(); ++i) pieces.push_back({names[i].c_str(), &targets[i], fresh[i]});
        pending_outputs pending;
        if (status written = write_pending(pieces, pending); !written.ok()) return written;
        placements = 0;
        failing_placements = std::move(failing);
        const status placed = put_in_place(pending);
        failing_placements.clear();
        return placed;
    }

    void write_old() {
        write("a", old_a);
        write("b", old_b);
        write("d", old_d);
    }
    void expect_old(const std::string& what) {
        EXPECT_EQ(read("a"), old_a) << what;
        EXPECT_EQ(read("b"), old_b) << what;
        EXPECT_FALSE(exists("c")) << what;
        EXPECT_EQ(read("d"), old_d) << what;
        EXPECT_EQ(listing(), (std::vector<std::string>{"a", "b", "d"})) << what << ": nothing else left";
    }

    const file_bytes old_a{1}, old_b{2, 2}, old_d{4, 4, 4, 4};
    const std::vector<file_bytes> fresh{{10}, {20, 20}, {30, 30, 30}, {40}};
};

}  // namespace

TEST_F(PutInPlace, AllAreInPlaceAndNothingElseIsLeft) {
    write_old();
    ASSERT_TRUE(put_four({}).ok());
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(read(std::string(1, static_cast<char>('a' + i))), fresh[i]);
    EXPECT_EQ(listing(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(PutInPlace, AFailedPlacementTakesBackEveryEarlierOne) {
    // The first, a middle one, the new one, the last.
    for (int nth = 1; nth <= 4; ++nth) {
        write_old();
        const status placed = put_four({nth});
        ASSERT_FALSE(placed.ok()) << nth;
        const std::string failed = path(std::string(1, static_cast<char>('a' + nth - 1)));
        EXPECT_EQ(placed.error.file, failed) << nth;
        EXPECT_EQ(placed.reason(), "cannot put it in place: Input/output error") << nth;
        expect_old("placement " + std::to_string(nth) + " failed");
    }
}

TEST_F(PutInPlace, ASecondNameThatIsTakenIsLookedForFurther) {
    // The first second name of a's file is taken by a file of its own: a
    // is kept under the next, and still put back when d fails.
    write_old();
    struct stat st;
    ASSERT_EQ(stat(path("a").c_str(), &st), 0);
    const std::string taken = stamped_name("", st.st_dev, st.st_ino, 0);
    write(taken, {9});
    const status placed = put_four({4});
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.reason(), "cannot put it in place: Input/output error");
    EXPECT_EQ(read("a"), old_a);
    EXPECT_EQ(read(taken), (file_bytes{9}));
    EXPECT_EQ(listing(), (std::vector<std::string>{taken, "a", "b", "d"}));
}

TEST_F(PutInPlace, AFileAnotherRunPutsThereMeanwhileLeavesNoSecondNameBehind) {
    // Between the look at a's file and the link that gives it a second
    // name, another run renames its own file over a: that file is the one
    // replaced, and no name is left beside the outputs, whether they are
    // put in place or (d failing) taken back.
    for (const bool fails : {false, true}) {
        write_old();
        write("other", {7});
        const std::string other = path("other");
        intruder = other.c_str();
        const status placed = put_four(fails ? std::set<int>{4} : std::set<int>{});
        EXPECT_EQ(intruder, nullptr) << "the other run came";
        EXPECT_EQ(placed.ok(), !fails);
        EXPECT_EQ(read("a"), fails ? file_bytes{7} : fresh[0]) << fails;
        EXPECT_EQ(listing(),
                  fails ? (std::vector<std::string>{"a", "b", "d"}) : (std::vector<std::string>{"a", "b", "c", "d"}))
            << fails;
        unlink(path("c").c_str());
    }
}

TEST_F(PutInPlace, ATargetReplacedWhileItsNameIsFollowedIsFollowedAgain) {
    // Another run renames its file over the target just after the first
    // look: the target is that file, not a name that leads nowhere, and
    // is replaced in turn. Through a link to it as well.
    write("other", {7});
    write("a", old_a);
    ASSERT_EQ(symlink("a", path("link").c_str()), 0);
    for (const char* name : {"a", "link"}) {
        const std::string given = path(name), other = path("other"), a = path("a");
        looked_at = given.c_str();
        intruder = other.c_str();
        replaced = a.c_str();
        const result<resolved_path> target = prepare_output(given.c_str());
        EXPECT_EQ(intruder, nullptr) << "the other run came";
        ASSERT_TRUE(target.ok()) << name << ": " << target.error.reason;
        EXPECT_EQ(target->path, path("a")) << name;
        const std::uint8_t byte = 5;
        ASSERT_TRUE(write_output_file(*target, {&byte, 1}).ok()) << name;
        EXPECT_EQ(read("a"), (file_bytes{5})) << name;
        write("other", {7});
    }
}

TEST_F(PutInPlace, WhatCannotBeTakenBackIsNamed) {
    // d fails (the 4th); taking back c removes it, b's rename back (the 5th)
    // fails, a's is done.
    write_old();
    const status placed = put_four({4, 5});
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error.file, path("d"));
    EXPECT_EQ(placed.reason(), "cannot put it in place: Input/output error; " + path("b") +
                                   " was replaced already and cannot be put back");
    EXPECT_EQ(read("a"), old_a);
    EXPECT_EQ(read("b"), fresh[1]);
    EXPECT_FALSE(exists("c"));
    EXPECT_EQ(read("d"), old_d);
    EXPECT_EQ(listing(), (std::vector<std::string>{"a", "b", "d"}));

    // Without second names nothing replaced can be put back: each is named,
    // in order.
    write_old();
    backups_refused = true;
    const status unkept = put_four({4});
    ASSERT_FALSE(unkept.ok());
    EXPECT_EQ(unkept.reason(), "cannot put it in place: Input/output error; " + path("a") + " and " + path("b") +
                                   " were replaced already and cannot be put back");
    EXPECT_FALSE(exists("c")) << "a new one is still removed";
    EXPECT_EQ(read("d"), old_d);
    EXPECT_EQ(listing(), (std::vector<std::string>{"a", "b", "d"}));
}

TEST_F(PutInPlace, ALaterRunRemovesWhatAKilledOneLeftAndNothingElse) {
    // What a killed run leaves: a file under one of its own stamped names.
    const auto leave_stamped = [&](const std::string& kept_as, unsigned attempt) {
        write(kept_as, {9});
        struct stat st;
        EXPECT_EQ(stat(path(kept_as).c_str(), &st), 0);
        const std::string stamped = stamped_name(dir + "/", st.st_dev, st.st_ino, attempt);
        EXPECT_EQ(__real_rename(path(kept_as).c_str(), stamped.c_str()), 0);
        return stamped.substr(dir.size() + 1);
    };
    const std::string left = leave_stamped("x", 0), left_later = leave_stamped("y", 99);  // the last of the names
    // What is not such a file: a file whose stamped name is another file's;
    // a link to a stamped file, or one named for itself; a temporary name
    // made from the start; another command's name.
    write("z", {9});
    struct stat z;
    ASSERT_EQ(stat(path("z").c_str(), &z), 0);
    const std::string not_its_own = stamped_name("", z.st_dev, z.st_ino + 1000000, 0);
    ASSERT_EQ(__real_rename(path("z").c_str(), path(not_its_own).c_str()), 0);
    const std::string link_name = stamped_name("", z.st_dev, z.st_ino + 2000000, 0);
    ASSERT_EQ(symlink(left.c_str(), path(link_name).c_str()), 0);
    // A link named for its very own inode.
    ASSERT_EQ(symlink("first", path("own-link").c_str()), 0);
    struct stat own;
    ASSERT_EQ(lstat(path("own-link").c_str(), &own), 0);
    const std::string own_link = stamped_name("", own.st_dev, own.st_ino, 0);
    ASSERT_EQ(__real_rename(path("own-link").c_str(), path(own_link).c_str()), 0);
    write(".bankjoin-0123abcd.tmp", {9});
    write(".bankinfo-0123456789abcdef.tmp", {9});
    const std::vector<std::string> kept = {".bankinfo-0123456789abcdef.tmp", ".bankjoin-0123abcd.tmp", link_name,
                                           own_link, not_its_own};

    // While another run puts outputs in place there (it holds the
    // directory's lock), nothing is removed...
    const int other = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(other, LOCK_SH), 0);
    const auto put_one = [&](const char* name) {
        const result<resolved_path> target = prepare_output(path(name).c_str());
        EXPECT_TRUE(target.ok());
        const std::uint8_t byte = 1;
        EXPECT_TRUE(write_output_file(*target, {&byte, 1}).ok());
    };
    put_one("first");
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {left, left_later, "first"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(), expected);
    close(other);

    // ...and once none does, the next run that puts one there removes its
    // own leftovers, and only them.
    put_one("second");
    expected = kept;
    expected.insert(expected.end(), {"first", "second"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(), expected);
}

}  // namespace bankjoin

namespace bankjoin {

// A new output is looked at again only if its name is taken by the time it
// is linked there: a name that has become an input meanwhile (a hard link to
// it) is refused, the input left whole under both its names, and a name
// taken by any other file is replaced, as a rename would.
TEST_F(PutInPlace, ANameTakenMeanwhileIsReplacedUnlessItIsAnInput) {
    for (const bool input : {true, false}) {
        clear();
        write("in", {5, 5});
        const int ended = in_child([&] {
            note_input(path("in").c_str());
            const result<resolved_path> target = prepare_output(path("out").c_str());
            ASSERT_TRUE(target.ok());
            const file_bytes bytes{9};
            const output_piece piece{nullptr, &*target, bytes};
            pending_outputs pending;
            ASSERT_TRUE(write_pending({&piece, 1}, pending).ok());
            if (input) {
                ASSERT_EQ(::link(path("in").c_str(), path("out").c_str()), 0);
            } else {
                write("out", {7});
            }
            const status placed = put_in_place(pending);
            if (input) {
                ASSERT_FALSE(placed.ok());
                EXPECT_EQ(placed.reason(), "cannot put it in place: is the same file as the input " + path("in"));
                EXPECT_EQ(read("out"), (file_bytes{5, 5}));
            } else {
                ASSERT_TRUE(placed.ok()) << placed.reason();
                EXPECT_EQ(read("out"), (file_bytes{9}));
            }
            EXPECT_EQ(read("in"), (file_bytes{5, 5}));
            EXPECT_EQ(listing(), (std::vector<std::string>{"in", "out"})) << "nothing else left";
        });
        EXPECT_TRUE(passed(ended)) << (input ? "an input" : "another file") << ": " << ended;
    }
}

}  // namespace bankjoin
