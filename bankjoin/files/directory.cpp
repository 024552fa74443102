// SPDX-License-Identifier: MIT
#include <bankjoin/files/directory.h>

#include <bankjoin/base/path_name.h>
#include <bankjoin/base/quoted_name.h>
#include <bankjoin/base/system_failure.h>
#include <bankjoin/files/cleanup.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace bankjoin {

namespace {

// The directory `name` is to be made in, as the user wrote it ("a/" of
// "a/b" and of "a/b/"); nothing for a name in the current directory.
std::string_view parent_as_given(std::string_view name) {
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    return directory_prefix(name);
}

}  // namespace

result<bool> make_directory(const char* name) {
    if (name[0] == '\0') return fail_errno(ENOENT);  // no directory can have that name
    const status made = make_tracked_directory(name);
    if (made.ok()) return true;
    const int error = made.error.code;
    if (error == ENOENT && !parent_as_given(name).empty()) {
        // Only the last component is made: the one before it is missing
        // (or leads nowhere).
        return failure("the directory " + quoted_name(parent_as_given(name)) + " does not exist", std::nullopt, ENOENT);
    }
    if (error != EEXIST) return fail_errno(error);
    struct stat st;
    if (stat(name, &st) != 0) {
        // Something has the name, and leads nowhere.
        const int why = errno;
        if (why == ENOENT && lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
            return fail("is a symbolic link that leads nowhere");
        }
        return fail_errno(why);
    }
    if (!S_ISDIR(st.st_mode)) return fail_errno(ENOTDIR);
    return false;
}

void remove_empty_directory(const char* name) {
    forget_tracked_directory();
    rmdir(name);
}

}  // namespace bankjoin
