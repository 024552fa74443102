// SPDX-License-Identifier: MIT
#include <tests/support/disk.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace bankjoin {

// Handles the disk work around a test: writes and reads whole files, lists and snapshots a
// directory, and makes and deletes scratch directories. Snapshots recurse by path, through walk,
// which takes names from list_names and contents from read_file; deletion recurses by open
// descriptor instead. No state is kept between calls, and a directory that cannot be opened lists
// as empty rather than raising an error.
bool write_file(const std::string& path, const file_bytes& content) {
    // Without this, opening the stream would truncate the target of a link, or a file that shares
    // its inode under another name.
    unlink(path.c_str());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    out.close();
    // Tested after the close, since buffered bytes may reach the disk only then and fail there.
    return static_cast<bool>(out);
}

file_bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return file_bytes(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> list_names(const std::string& dir) {
    std::set<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") found.insert(n);
        }
        closedir(d);
    }
    return found;
}

namespace {

// `rel` is empty or ends in "/", so keys come out as "a/b". A regular file with bits 0644 holding
// "hi" is recorded as "33188:hi": the mode is in decimal, kind and permissions together.
void walk(const std::string& root, const std::string& rel, dir_snapshot& shot) {
    for (const std::string& n : list_names(root + "/" + rel)) {
        const std::string name = rel + n;
        const std::string full = root + "/" + name;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        std::string what = std::to_string(st.st_mode) + ":";
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t length = readlink(full.c_str(), target, sizeof target);
            // readlink adds no terminating null and gives -1 on failure, so the length is passed
            // and a failure counts as empty.
            what += std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        } else if (S_ISREG(st.st_mode)) {
            const file_bytes content = read_file(full);
            what += std::string(content.begin(), content.end());
        } else if (S_ISDIR(st.st_mode)) {
            walk(root, name + "/", shot);
        }
        shot[name] = what;
    }
}

}  // namespace

dir_snapshot take_snapshot(const std::string& dir) {
    dir_snapshot shot;
    walk(dir, "", shot);
    return shot;
}

std::string make_temp_dir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp writes the chosen name over the Xs in place, so `pattern` is then the real path.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

namespace {

// Empties the directory open as `fd`, and closes it. Every name is taken
// relative to its directory, so that a tree deeper than PATH_MAX goes too.
void empty_directory(int fd) {
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    // Names are gathered before anything is removed, as readdir need not give a steady listing
    // while entries go.
    std::vector<std::string> entries;
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") entries.push_back(n);
    }
    for (const std::string& n : entries) {
        struct stat st;
        if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            fchmodat(fd, n.c_str(), 0700, 0);  // a test may have taken its bits away
            const int inner = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) empty_directory(inner);
            unlinkat(fd, n.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(fd, n.c_str(), 0);
        }
    }
    // Closes `fd` as well, which fdopendir took over, so it has to follow the last call that uses
    // `fd`.
    closedir(d);
}

}  // namespace

void remove_tree(const std::string& dir, bool keep_dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) empty_directory(fd);
    if (!keep_dir) rmdir(dir.c_str());
}

}  // namespace bankjoin
