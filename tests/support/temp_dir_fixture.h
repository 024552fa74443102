// SPDX-License-Identifier: MIT
// A gtest fixture that gives each test a fresh directory, removed with
// everything in it afterwards, with helpers to put files in it and to see
// exactly what a run left there. Header only: the benchmarks, which do not
// use gtest, leave it out.
#pragma once

#include <tests/support/disk.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

namespace bankjoin {

class TempDir : public ::testing::Test {
public:
    void SetUp() override {
        // The files and directories a test makes, and those the commands it
        // runs make, get the modes of a usual umask whatever the one the
        // suite was started under: a test that runs a command as another
        // user relies on that user reading them, and on not writing them.
        umask(022);
        dir = make_temp_dir("bankjoin-test");
        ASSERT_FALSE(dir.empty()) << "cannot make a directory under /tmp";
    }
    void TearDown() override {
        if (!dir.empty()) remove_tree(dir);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // A new regular file; a link of that name is replaced, not followed.
    void write(const std::string& name, const file_bytes& content) const {
        if (!write_file(path(name), content)) ADD_FAILURE() << "cannot write " << path(name);
    }
    file_bytes read(const std::string& name) const { return read_file(path(name)); }
    bool exists(const std::string& name) const {
        struct stat st;
        return lstat(path(name).c_str(), &st) == 0;
    }
    bool is_link(const std::string& name) const {
        struct stat st;
        return lstat(path(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    unsigned mode_of(const std::string& name) const {
        struct stat st;
        return stat(path(name).c_str(), &st) == 0 ? st.st_mode & 07777u : 0u;
    }
    void make_dir(const std::string& name) const { mkdir(path(name).c_str(), 0755); }
    // A character device node of its own, so that no test opens the
    // machine's /dev/null, /dev/zero or /dev/full by name. Empty when made,
    // else why not (making nodes needs root and a file system that allows
    // them), for the test to skip with. A file system mounted nodev, as a
    // tmpfs /tmp often is, makes the node and then refuses to open it, as a
    // container's device rules may: such a node is removed, and the test
    // skipped, since no run could reach the device through it.
    std::string make_char_device(const std::string& name, unsigned major, unsigned minor) const {
        const std::string node = path(name);
        if (mknod(node.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) {
            return "cannot make a device node here: " + std::string(std::strerror(errno));
        }
        const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            return {};
        }
        if (errno != EACCES && errno != EPERM) return {};  // the device's own answer: ENXIO for none
        const std::string why = "cannot open a device node here: " + std::string(std::strerror(errno));
        unlink(node.c_str());
        return why;
    }
    void link(const std::string& target, const std::string& name) const {
        unlink(path(name).c_str());
        symlink(target.c_str(), path(name).c_str());
    }

    std::set<std::string> listing() const { return list_names(dir); }
    dir_snapshot take_snapshot() const { return bankjoin::take_snapshot(dir); }

    // Empties the directory for the next case of a table.
    void clear() const { remove_tree(dir, true); }

    std::string dir;
};

}  // namespace bankjoin
