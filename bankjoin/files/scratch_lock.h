// SPDX-License-Identifier: MIT
// The locks a command holds while its scratch files exist in the current
// directory, so that a second run there is told that one is running, rather
// than that the scratch files are in its way: a lock (flock) on the current
// directory, and one on the first scratch file, which a run that cannot
// read the directory still sees. Let go when the object goes. Nothing here
// prints.
#pragma once

#include <bankjoin/bank/result.h>

namespace bankjoin {

struct scratch_lock {
    int directory_fd = -1;  // the current directory, locked
    int file_fd = -1;       // a descriptor of its own for the scratch file's lock
    scratch_lock() = default;
    ~scratch_lock();
    scratch_lock(const scratch_lock&) = delete;
    scratch_lock& operator=(const scratch_lock&) = delete;
};

// Locks the current directory for the whole run. Fails (refused, "another
// run holds the lock on the current directory", for the caller to say in
// its own words) when another run holds the lock. Done when it is taken, and
// also where the directory cannot be locked (it cannot be read, or the file
// system has no locks): the run then goes on without, and the scratch
// file's lock tells a live run apart.
status lock_current_directory(scratch_lock& lock);

// What has the scratch file's name `name` in the current directory: nothing
// (or nothing that can be looked at: creating the file then says why);
// something (a file, even a dangling link); or a scratch file locked by the
// run that made it, which is working now. One lstat, and for a regular file
// an open to try the lock, which is let go at once; a file that cannot be
// opened is not in use.
enum class scratch_name { free, taken, in_use };
scratch_name look_at_scratch_name(const char* name);

// Whether the scratch file `name` found in the current directory is in use:
// look_at_scratch_name gives in_use.
bool is_scratch_file_in_use(const char* name);

// Locks the scratch file this run has just made, open as `fd`. A run that
// finds the file tries the lock a moment, so it is tried again a while
// rather than given up at once; without it the run goes on.
void lock_scratch_file(int fd);

// Keeps the scratch file's lock (if there is one) in `lock`, with a
// descriptor of its own, before `fd` is closed.
void keep_scratch_file_lock(scratch_lock& lock, int fd);

// Whether anything has the name in the current directory, a dangling link
// too. A name that cannot be looked at (lstat fails) is not taken: creating
// the file then says why.
bool is_name_taken(const char* name);

}  // namespace bankjoin
