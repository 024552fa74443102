// SPDX-License-Identifier: MIT
#include <bankjoin/files/scratch_lock.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace bankjoin {

scratch_lock::~scratch_lock() {
    if (file_fd >= 0) close(file_fd);
    if (directory_fd >= 0) close(directory_fd);
}

status lock_current_directory(scratch_lock& lock) {
    lock.directory_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.directory_fd < 0) return done();
    if (flock(lock.directory_fd, LOCK_EX | LOCK_NB) == 0) return done();
    // Saved before close, which may overwrite errno.
    const int error = errno;
    close(lock.directory_fd);
    // Back to -1, or the destructor would close the number a second time, when it may belong to
    // another file.
    lock.directory_fd = -1;
    if (error == EWOULDBLOCK) return fail("another run holds the lock on the current directory");
    return done();
}

scratch_name look_at_scratch_name(const char* name) {
    struct stat st;
    if (lstat(name, &st) != 0) return scratch_name::free;
    if (!S_ISREG(st.st_mode)) return scratch_name::taken;
    // The name can change hands after lstat: O_NOFOLLOW refuses a link put there, and O_NONBLOCK
    // keeps a FIFO from stalling the open.
    const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return scratch_name::taken;
    // A shared lock, so that two runs looking at once don't take each other for the file's maker;
    // only an exclusive lock refuses it.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held ? scratch_name::in_use : scratch_name::taken;
}

bool is_scratch_file_in_use(const char* name) { return look_at_scratch_name(name) == scratch_name::in_use; }

void lock_scratch_file(int fd) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Only EWOULDBLOCK is worth another try: 1000 tries with 1 ms pauses, about a second in
        // all.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return;
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

// The duplicate shares fd's open file description, which owns the flock, so closing fd doesn't
// release it.
void keep_scratch_file_lock(scratch_lock& lock, int fd) { lock.file_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0); }

bool is_name_taken(const char* name) {
    struct stat st;
    return lstat(name, &st) == 0;
}

}  // namespace bankjoin
