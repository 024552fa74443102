// SPDX-License-Identifier: MIT
// Writing an output file (a merged bank, a picture) so that it appears whole
// or not at all.
//
// A regular file (new or existing) is written into an unnamed file in its
// directory (O_TMPFILE). Once every byte is written and it is closed without
// error, a new target's file is linked under the target's name, and never has
// another; one that replaces a file gets a temporary name beside the target,
// ".<command>-<16 hex digits>.tmp", and is renamed over the target a moment
// later. Where the system has no unnamed files (or no way to name one, by
// its descriptor or through /proc: unnamed_file.h), a temporary name
// ".<command>-XXXXXXXX.tmp" (8 digits) is created exclusively from the start
// (see prepare_process for the command's name).
//
// A run killed outright (SIGKILL) in the moment between the naming and the
// renames can leave the 16-digit names (of the new file, or of the file it
// replaces, which keeps such a name until the run is done with it): the next
// run that puts an output in that directory removes them, and only them (see
// stamped_name). The 8-digit names are never removed but by the run that
// made them.
//
// A replaced file keeps its permission bits (and, where the system lets us,
// its owner); a new one gets 0666 less the umask. The unnamed file that
// replaces one is made with those bits, which no name leads to until it is
// put in place, so that where the umask takes none of them away they need
// not be given back; a named temporary file is private (0600) until it
// has them. A target that is a
// symbolic link keeps the link: the file it leads to is replaced. A target
// that exists and is not a regular file (a device, a FIFO) is written in
// place and never renamed over or removed.
//
// A name that leads to one of the process's own open descriptors
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link that ends there) is
// written through that descriptor, in place, whatever it is open on (a
// file, a pipe, a socket): from where it stands, in its mode (append),
// nothing truncated, renamed or made beside it, as a program writes to its
// standard output. A descriptor not open for writing is refused.
//
// Every output is refused, before anything is written to it, when it is the
// same file as one of the process's inputs (input_files.h), and when it is a
// standard descriptor that was closed when the process started (the stand-in
// prepare_process put there).
//
// There is no fsync: the rename protects against a run that fails or is
// interrupted, not against the machine losing power.
#pragma once

#include <bankjoin/bank/result.h>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bankjoin {

// Where a name leads once its symbolic links are followed, one at a time
// (no absolute path is made, so a directory deeper than PATH_MAX works): for
// one of the process's open descriptors, that descriptor and the name as
// given; for an existing regular file, the file itself; for anything else
// that exists, the name as given; for a name that does not exist yet, the
// end of its chain of links (a dangling link leads to the file that is to be
// created).
struct resolved_path {
    std::string path;
    bool exists = false;
    mode_t mode = 0;  // st_mode of what exists there
    uid_t uid = 0;    // and its owner
    gid_t gid = 0;
    dev_t dev = 0;  // and which file it is
    ino_t ino = 0;
    int descriptor = -1;  // the process's own descriptor the name leads to, or -1
};
result<resolved_path> resolve_links(const char* name);

// Which file a target is, as a key that two targets share exactly when they
// are one file, however their names were spelt or linked: for a file that
// exists, its device and inode; for one that is to be made, its directory's
// and its name there.
struct target_identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // for a file to be made
    auto operator<=>(const target_identity&) const = default;
};
target_identity identify_target(const resolved_path& target);

// The identity of the file `name` leads to (links followed; a pipe behind
// /dev/stdout too), which an output that is the same file shares; the
// failure of stat (with its errno: ENOENT when it leads nowhere) when there
// is none.
result<target_identity> identify_existing(const char* name);

// Whether the output can go to `target`, found out before any work is done:
// not a directory, nor a socket by name; not an input, nor a standard
// descriptor that was closed at start; a descriptor open for writing; an
// existing file that may be written (a file its owner made read-only is not
// replaced); a new file in a directory that exists.
status check_target(const resolved_path& target);

// Whether a file can be created beside `target` (a new target, or the
// temporary file that replaces an existing regular one): its directory may
// be written. Nothing to check for a target written in place.
status check_directory(const resolved_path& target);

// Whether `path` stands directly in the current directory under one of the
// names given, however it is spelled ("x", "./x", an absolute path, a path
// through a link to the current directory).
// A directory that cannot be looked at holds none of them.
bool is_in_current_directory_as(const std::string& path, std::span<const char* const> names);

struct output_file {
    int fd = -1;
    int slot = -1;          // tracked temporary name; no_slot while there is none
    bool unnamed = false;   // an O_TMPFILE file, named when it is closed
    bool replaces = false;  // a regular file had the target's name when it was opened
    dev_t dev = 0;          // the unnamed file that replaces one, once known (else 0)
    ino_t ino = 0;
    std::string directory;  // the target's directory, as a prefix ("dir/", or "")
    std::string target;     // the file that ends up holding the output
};

// Opens the output for `target` (already resolved): an unnamed or temporary
// file beside it, the target itself when it is not a regular file, or a
// duplicate of the descriptor it names. The reason on failure is complete
// ("cannot create a temporary file beside it: ...", "is the same file as the
// input a.bnk").
result<output_file> open_output(const resolved_path& target);

// After a failure: closes the output if it is open and removes the temporary
// file. A target written in place is left as it is.
void abandon_output(output_file& out);

// Whether `target` is a regular file, or a name where one is to be made:
// anything else (a FIFO, a device, one of the process's descriptors) is
// refused ("is a FIFO, not a regular file"), for outputs that must each be a
// file of their own (extracted sprites) and whose opening must not wait.
status check_regular_target(const resolved_path& target);

// The whole path for an output held in memory: where `name` leads and
// whether it can be written (check_target, check_directory), found out
// before any work is done...
result<resolved_path> prepare_output(const char* name);

// The same for many outputs in one directory (the sprites of an
// extraction), at one system call a name: the directory is looked at once
// by look_at_output_directory, and then each name that nothing has yet is
// known to be a new file there with a single lstat; a name that something
// has (a file, a link, a FIFO) is resolved and checked in full, as
// prepare_output does. The value and the failure (its words, and the
// errno) are those of prepare_output, and `identity` is set to what
// identify_target gives.
struct output_directory {
    dev_t dev = 0;  // the directory, when it could be looked at
    ino_t ino = 0;
    status usable;           // whether a new file can be made there: check_target's and check_directory's word
    int writable_errno = 0;  // why no file can be made there, when the directory is one
};
output_directory look_at_output_directory(const std::string& dir);
result<resolved_path> prepare_output_in(const output_directory& dir, const std::string& path,
                                        target_identity& identity);

// ...and, once the bytes are ready, writing them there the careful way. On
// failure the target is left as it was and no temporary file remains.
status write_output_file(const resolved_path& target, std::span<const std::uint8_t> bytes);

// Several outputs that belong together (a bank and its C header): each is
// written whole into its own unnamed file first (a target written in place,
// a FIFO, gets its bytes then), and only then is each named, closed and put
// in place, in order, so that no temporary name exists before the renames.
// They are put in place all or none: a replaced file keeps a second name
// (its stamped one) until every output is in place, so that when one cannot
// be put in place, those before it are taken back (the replaced files put
// back, the new ones removed) and every target is as it was; the failure
// names the file. Where a replaced file cannot get a second name (a file
// system without hard links, a file of another user's under
// protected_hardlinks), it cannot be put back: the failure then ends with
// "; o.bnk and o.h were replaced already and cannot be put back".
struct output_piece {
    const char* name;  // as the user gave it, for the failure; null: the caller names it
    const resolved_path* target;
    std::span<const std::uint8_t> bytes;
};
status write_output_files(std::span<const output_piece> pieces);

// The same in two steps, for a command that says what it made (on standard
// output) between them, so that a standard output that fails leaves every
// target as it was: write_pending writes every byte and leaves the outputs
// pending, open and nameless; put_in_place names, closes and renames them.
// Pending outputs that are never put in place (a failure, a return) are
// abandoned when the object goes, the targets left as they were.
struct pending_outputs {
    std::vector<output_file> files;
    std::vector<std::optional<std::string>> names;  // of each piece, for the failure (copies)
    pending_outputs() = default;
    ~pending_outputs();
    pending_outputs(const pending_outputs&) = delete;
    pending_outputs& operator=(const pending_outputs&) = delete;
};
status write_pending(std::span<const output_piece> pieces, pending_outputs& pending);
status put_in_place(pending_outputs& pending, const char* what = "it");  // "cannot put <what> in place: ..."

// While one lives, the lock put_in_place takes on a directory where it
// names outputs (see stamped_name) is kept until the object goes, rather
// than let go after each call: for a command that puts many outputs in
// place one after another in one directory (an extraction), which takes it
// once. One at a time.
struct held_output_directories {
    held_output_directories();
    ~held_output_directories();
    held_output_directories(const held_output_directories&) = delete;
    held_output_directories& operator=(const held_output_directories&) = delete;
};

// The temporary name, in the directory `prefix` ("dir/", or ""), of the
// file `dev`, `ino` while it is being put in place; `attempt` (below 100)
// picks another when the name is taken. It is a mix of the command's name,
// the file's device and inode: a later run that finds a regular file of its
// owner's whose name is one of the names of that very file, in a directory
// where no run is putting outputs in place (a lock on the directory tells),
// removes it as left by a run that was killed. A file of anyone else's
// would have such a name only by a chance of one in 2^64.
std::string stamped_name(const std::string& prefix, dev_t dev, ino_t ino, unsigned attempt);

}  // namespace bankjoin
