/* SPDX-License-Identifier: MIT */
/* A plain C program that does next to nothing, built once for each command
 * with the libraries that command links (see bench/CMakeLists.txt), for
 * bench_startup to time the commands' start-up against. The library calls
 * below are never made (no run has that many arguments); they only make the
 * linker keep each library, as the command's own calls do; the C++ runtime
 * is linked the way the commands link it (bankjoin_command_link_options),
 * kept by the link itself (--no-as-needed) where it is a library of its
 * own, and, where the commands carry the parts of it they call, none of it.
 *
 * Given no name it does nothing and exits with status 0, the status of the
 * empty jobs it is the floor of: bankinfo and bankmake --version, and
 * bankjoin with no arguments, which prints its usage line.
 *
 * Given a name (the floor of bankjoin's empty merge), it writes there what
 * bankjoin writes for a merge of no banks, its 12-byte header, the careful
 * way bankjoin does: into an unnamed file in the current directory
 * (O_TMPFILE), checked write and close, linked under the name when it is new,
 * or under a temporary name of its own that is renamed over the old file. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#ifdef NOTHING_WITH_PNG
#include <png.h>
#endif
#ifdef NOTHING_WITH_DEFLATE
#include <libdeflate.h>
#include <zlib.h>
#endif

static int write_empty_bank(const char* name) {
    static const unsigned char header[12] = {0, 0, 0, 0, 12, 0, 0, 0, 12, 0, 0, 0};
    const int fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (write(fd, header, sizeof header) != (ssize_t)sizeof header) {
        close(fd);
        return 1;
    }
    if (linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return close(fd) != 0;
    if (errno != EEXIST) {
        close(fd);
        return 1;
    }
    char temp[64];
    snprintf(temp, sizeof temp, ".startup_nothing-%ld.tmp", (long)getpid());
    const int linked = linkat(AT_FDCWD, self, AT_FDCWD, temp, AT_SYMLINK_FOLLOW) == 0;
    if (close(fd) != 0 || !linked || rename(temp, name) != 0) {
        if (linked) unlink(temp);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 1000) {
#ifdef NOTHING_WITH_PNG
        if (png_access_version_number() == 0) return 1;
#endif
#ifdef NOTHING_WITH_DEFLATE
        if (zlibVersion() == NULL || libdeflate_adler32(1, NULL, 0) == 0) return 1;
#endif
        return argv[0][0] == '\0';
    }
    return argc > 1 ? write_empty_bank(argv[1]) : 0;
}
