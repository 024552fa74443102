// The files a run creates (the three scratch files and the temporary merged
// file), tracked so that they are removed when the run fails or is
// interrupted, and only they: a tracked file is removed only while the name
// still leads to the very file that was created (same device and inode).
//
// Tracking lives in a small fixed table with no heap, because the signal
// handler reads it. Creation and renaming hold signals back, so an interrupt
// never sees a file that exists but is not yet tracked, or the reverse.
#pragma once

#include <sys/types.h>

inline constexpr int no_slot = -1;

// Creates `path` exclusively (O_CREAT | O_EXCL | O_NOFOLLOW, plus `flags`)
// and tracks it. Returns the open descriptor and sets *slot, or returns -1
// with errno set (EEXIST when anything, even a dangling link, has the name).
int create_tracked(const char* path, int flags, mode_t mode, int* slot);

// Removes the tracked file if the name still leads to it, and stops tracking
// it. Returns 0, or the errno of the failed unlink.
int remove_tracked(int slot);

// Renames the tracked file to `target` and stops tracking it. Returns 0, or
// the errno of the failed rename (the file is then still tracked).
int rename_tracked(int slot, const char* target);

// Removes every tracked file; used on the failure paths.
void remove_all_tracked();

// Makes SIGINT, SIGTERM and SIGHUP remove every tracked file and then end the
// process by the same signal. A signal that was ignored when the process
// started stays ignored.
void install_cleanup_handlers();

// Readies the process for a command that writes files: holds descriptors 0
// to 2 open (on /dev/null if they are closed, so that no file the command
// opens takes their number and receives its output), ignores SIGXFSZ (a
// file-size limit then shows as a failed write) and SIGPIPE (a closed
// standard output does not stop the work), and installs the cleanup
// handlers. Returns false if the standard descriptors cannot be held.
bool prepare_process();
