/*
 * Makes a directory, telling a new one (true) from one already there (false), and removes an empty
 * one.
 */
#include "directory.h"

#include "system_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

result<bool> make_directory(const char* name) {
    if (name[0] == '\0') return fail_errno(ENOENT);  // no directory can have that name
    if (mkdir(name, 0777) == 0) return true;
    const int error = errno;
    if (error != EEXIST) return fail_errno(error);
    struct stat st;
    // stat follows links, so a link to a directory passes; a dangling one reports EEXIST.
    if (stat(name, &st) != 0) return fail_errno(error);
    if (!S_ISDIR(st.st_mode)) return fail_errno(ENOTDIR);
    return false;
}

void remove_empty_directory(const char* name) { rmdir(name); }
