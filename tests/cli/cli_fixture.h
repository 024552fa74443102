// A fresh directory per end-to-end test, with helpers to put files in it and
// to see exactly what a run left there.
#pragma once

#include "support/bank_builder.h"
#include "support/run_tool.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using test_bank::bytes;

// Runs the built bankjoin with these arguments.
inline run_result run_bankjoin(const std::string& dir, const std::vector<std::string>& args,
                               const std::function<void()>& in_child = {},
                               const std::function<void(int pid)>& on_started = {}) {
    std::vector<std::string> argv{BANKJOIN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(dir, argv, in_child, on_started);
}
using names = std::set<std::string>;

// Every entry under the directory: its kind, permission bits, and contents
// (a file's bytes, a link's target).
using snapshot = std::map<std::string, std::string>;

class Cli : public ::testing::Test {
public:
    void SetUp() override {
        char pattern[] = "/tmp/bankjoin-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    void write(const std::string& name, const bytes& content) const {
        unlink(path(name).c_str());
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    bytes read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(in), {});
    }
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
    void link(const std::string& target, const std::string& name) const {
        unlink(path(name).c_str());
        symlink(target.c_str(), path(name).c_str());
    }

    names listing() const {
        names found;
        if (DIR* d = opendir(dir.c_str())) {
            while (const dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") found.insert(n);
            }
            closedir(d);
        }
        return found;
    }

    snapshot take_snapshot() const {
        snapshot shot;
        walk("", shot);
        return shot;
    }

    // Empties the directory for the next case of a table.
    void clear() const { std::system(("rm -rf '" + dir + "'/* '" + dir + "'/.[!.]*").c_str()); }

    std::string dir;

private:
    void walk(const std::string& rel, snapshot& shot) const {
        DIR* d = opendir((dir + "/" + rel).c_str());
        if (!d) return;
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            const std::string name = rel + n;
            struct stat st;
            if (lstat(path(name).c_str(), &st) != 0) continue;
            std::string what = std::to_string(st.st_mode) + ":";
            if (S_ISLNK(st.st_mode)) {
                char target[4096];
                const ssize_t len = readlink(path(name).c_str(), target, sizeof target);
                what += std::string(target, len > 0 ? static_cast<std::size_t>(len) : 0);
            } else if (S_ISREG(st.st_mode)) {
                const bytes content = read(name);
                what += std::string(content.begin(), content.end());
            } else if (S_ISDIR(st.st_mode)) {
                walk(name + "/", shot);
            }
            shot[name] = what;
        }
        closedir(d);
    }
};
