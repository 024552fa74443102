// SPDX-License-Identifier: MIT
#include <bankjoin/files/unnamed_file.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace bankjoin {

namespace {

enum class naming { not_asked, by_descriptor, through_proc, impossible };

naming way = naming::not_asked;

}  // namespace

bool unnamed_file_can_be_named(int fd) {
    if (way == naming::not_asked) {
        // The new name's directory is the file itself, which is none: the
        // link fails there (ENOTDIR) once the old name, the descriptor, is
        // accepted; it gives ENOENT where the system does not let us link a
        // descriptor, and EINVAL where it does not know AT_EMPTY_PATH.
        const bool by_descriptor = linkat(fd, "", fd, "x", AT_EMPTY_PATH) != 0 && errno == ENOTDIR;
        way = by_descriptor                        ? naming::by_descriptor
              : access("/proc/self/fd", X_OK) == 0 ? naming::through_proc
                                                   : naming::impossible;
    }
    return way != naming::impossible;
}

int link_unnamed_file(int fd, const char* path) {
    if (way == naming::by_descriptor) return linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0 ? 0 : errno;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace bankjoin
