// SPDX-License-Identifier: MIT
// The files a command creates (scratch files, temporary outputs), tracked so
// that they are removed when the run fails or is interrupted, and only they:
// a tracked file is removed only while the name still leads to the very file
// that was created (same device and inode).
//
// Tracking lives in a fixed table of files/' own, with no heap, because the
// signal handler reads it: room for max_tracked_files at once, more than any
// command has (a merge has its scratch files and the merged bank, bankmake a
// bank and the three texts beside it). An interrupt never sees a file that
// exists but is not yet tracked, or the reverse: creation holds signals
// back; a link is tracked by its identity before it is made, and a rename
// lets go of the name only once it is made, which a signal in between,
// finding no such file under the name, leaves alone.
//
// This is also where the process state that files need is kept: the
// command's name (temporary files are named after it) and which standard
// descriptors were closed when it started.
#pragma once

#include <bankjoin/bank/result.h>

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>

namespace bankjoin {

inline constexpr int no_slot = -1;

// The most files tracked at once; one more is refused with EMFILE. A
// command that has a fixed number at once checks it against this at compile
// time.
inline constexpr std::size_t max_tracked_files = 8;

// Holds back every signal the clean-up handles, for the life of the object:
// for steps that must be done together or not at all (putting a bank and
// its header in place). A signal that arrives meanwhile is handled after.
struct held_signals {
    sigset_t before;
    held_signals();
    ~held_signals();
    held_signals(const held_signals&) = delete;
    held_signals& operator=(const held_signals&) = delete;
};

// A file made by create_tracked: its descriptor, its place in the table,
// and the file as fstat gave it when it was made (which file it is, and the
// mode it got, `mode` less the umask), so that the caller need not ask again.
struct tracked_fd {
    int fd = -1;
    int slot = no_slot;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;  // st_mode
};

// Creates `path` exclusively (O_CREAT | O_EXCL | O_NOFOLLOW, plus `flags`)
// and tracks it. On failure the code is the errno: EEXIST when anything, even
// a dangling link, has the name; EMFILE when the table is full.
result<tracked_fd> create_tracked(const char* path, int flags, mode_t mode);

// Gives the open, unnamed file `fd` (made with O_TMPFILE; `dev`, `ino` as
// fstat gives them) the name `path` and tracks it; the result is its slot.
// The code on failure is the errno, EEXIST when the name is taken.
// `signals_held`: the caller holds signals back (held_signals) from before
// this call until the name is gone again (renamed or removed), so that no
// signal can meet the name, and no handler need be installed for it.
result<int> link_tracked(int fd, const char* path, dev_t dev, ino_t ino, bool signals_held = false);

// Removes the tracked file if the name still leads to it, and stops tracking
// it. Nothing to do for no_slot. Signals are held back meanwhile, so that no
// handler meets a name that is gone but still tracked (another file may take
// it, and even the inode); `signals_held`: the caller holds them
// (held_signals) already, for several files removed one after another.
status remove_tracked(int slot, bool signals_held = false);

// Renames the tracked file to `target` and stops tracking it. On failure the
// file is still tracked.
status rename_tracked(int slot, const char* target);

// Removes every tracked file; used on the failure paths.
void remove_all_tracked();

// Makes the directory `path` (mkdir, mode 0777 less the umask) and tracks
// it: a signal that ends the run removes it, after the tracked files, if it
// is still empty and still the directory that was made (rmdir: never
// anything in it). One directory at a time. The code on failure is the
// errno.
status make_tracked_directory(const char* path);

// Stops tracking the directory made by make_tracked_directory.
void forget_tracked_directory();

// Makes every signal that would end the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGALRM, the real-time signals, SIGSEGV and the other
// faults...) remove every tracked file (and the tracked directory, if it is
// empty) first, then end the process as the signal would have. A signal
// that was ignored when the handlers are installed stays ignored; one that
// had a handler gets it back for the ending. Called by the first
// create_tracked, link_tracked (but one whose caller holds signals) or
// make_tracked_directory of the run (until then there is nothing to
// remove, and every signal ends the run as it would have anyway); one call
// of sigaction a signal.
void install_cleanup_handlers();

// Whether install_cleanup_handlers has been called in this run.
bool cleanup_handlers_installed();

// Readies the process for a command that writes files, called once before
// any work:
// - remembers `command`, the name temporary files are given
//   (".<command>-XXXXXXXX.tmp") and messages from here use;
// - holds descriptors 0 to 2 open, so that no file the command opens takes
//   their number and receives its output: one that is closed gets a pipe of
//   its own that nothing else holds (reads give the end of the file, writes
//   fail with EBADF), and no output is written there (see
//   closed_standard_descriptor);
// - ignores SIGXFSZ (a file-size limit then shows as a failed write);
// - leaves the cleanup handlers to the first tracked file or directory,
//   SIGPIPE's among them: a pipe whose reader has gone ends the run as a
//   signal sent with kill does, its files removed (unless SIGPIPE was
//   ignored when the process started: then the write fails with EPIPE, and
//   says so).
// Fails (with the errno) if the standard descriptors cannot be held; the
// caller then ends with status 1, as nothing can be said safely.
status prepare_process(const char* command);

// The name given to prepare_process; "bankjoin" before it is called.
const char* command_name();

// Which standard descriptor (0, 1 or 2) `st` is the stand-in for, the one
// prepare_process put in place because it was closed; nothing when `st` is
// no stand-in.
std::optional<int> closed_standard_descriptor(const struct stat& st);

// Whether standard descriptor `fd` (0 to 2) was closed when the process
// started; false for any other number.
bool is_closed_at_start(int fd);

}  // namespace bankjoin
