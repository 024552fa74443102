// SPDX-License-Identifier: MIT
#include <bankjoin/files/output_file.h>

#include <bankjoin/base/path_name.h>

#include <bankjoin/base/system_failure.h>
#include <bankjoin/files/cleanup.h>
#include <bankjoin/files/input_files.h>
#include <bankjoin/files/whole_file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bankjoin {

namespace {

std::string temporary_name(const std::string& prefix, unsigned attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 12) ^
                              (attempt * 2654435761u);
    char tail[32];
    std::snprintf(tail, sizeof tail, "-%08lx.tmp", mix & 0xffffffffUL);
    return prefix + "." + command_name() + tail;
}

constexpr unsigned name_attempts = 100;

const char* directory_of(const std::string& prefix) { return prefix.empty() ? "." : prefix.c_str(); }

// What a message calls descriptor `fd`.
std::string descriptor_name(int fd) {
    static const char* const names[] = {"standard input", "standard output", "standard error"};
    return fd >= 0 && fd <= 2 ? names[fd] : "descriptor " + std::to_string(fd);
}

// The refusals that hold for any output, whatever its kind.
status check_output_identity(const struct stat& st) {
    if (status s = check_not_an_input(st); !s.ok()) return s;
    if (const std::optional<int> closed = closed_standard_descriptor(st)) {
        return fail("is " + descriptor_name(*closed) + ", which was closed when " + command_name() + " started");
    }
    return done();
}

// Whether the output can be written through `fd`, open on the file `st`.
status check_descriptor(int fd, const struct stat& st) {
    if (status s = check_output_identity(st); !s.ok()) return s;
    if (S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return fail_errno(errno);
    if ((flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) {
        return fail("is " + descriptor_name(fd) + ", which is not open for writing");
    }
    return done();
}

// Whether an O_TMPFILE file can be named later: through /proc/self/fd.
bool unnamed_files_can_be_named() {
    static const bool proc = access("/proc/self/fd", X_OK) == 0;
    return proc;
}

// The text of the link at `path`, however long.
result<std::string> read_link(const std::string& path, const struct stat& st) {
    std::size_t size = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256;
    for (;;) {
        std::string link(size, '\0');
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0) return fail_errno(errno);
        if (static_cast<std::size_t>(n) < link.size()) {
            link.resize(static_cast<std::size_t>(n));
            return link;
        }
        if (size >= (std::size_t{1} << 20)) return fail_errno(ENAMETOOLONG);
        size *= 2;  // the size lstat gives a link of /proc may be short
    }
}

resolved_path found_at(std::string path, const struct stat& st) {
    return {std::move(path), true, st.st_mode, st.st_uid, st.st_gid, st.st_dev, st.st_ino};
}

// The open descriptor of this process that `path`, a link, is the entry of
// in /proc/self/fd, however that directory is reached (/dev/fd, /proc/<our
// pid>/fd, /proc/thread-self/fd); nothing for any other path.
std::optional<int> descriptor_entry(const std::string& path) {
    const std::string_view base = base_name(path);
    if (base.empty() || base.size() > 9 || base.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::string dir = directory_to_open(path);
    struct stat there;
    if (stat(dir.c_str(), &there) != 0) return std::nullopt;
    bool ours = false;
    for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat st;
        ours = ours || (stat(own, &st) == 0 && st.st_dev == there.st_dev && st.st_ino == there.st_ino);
    }
    if (!ours) return std::nullopt;
    int fd = 0;
    for (const char digit : base) fd = fd * 10 + (digit - '0');
    if (fcntl(fd, F_GETFD) < 0) return std::nullopt;
    return fd;
}

// The descriptor of this process that `name`, or the chain of links that
// starts there, leads to; nothing when it leads to none.
std::optional<int> own_descriptor(const char* name) {
    std::string path = name;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat here;
        if (lstat(path.c_str(), &here) != 0 || !S_ISLNK(here.st_mode)) return std::nullopt;
        if (const std::optional<int> fd = descriptor_entry(path)) return fd;
        const result<std::string> link = read_link(path, here);
        if (!link || link->empty()) return std::nullopt;
        path = link->front() == '/' ? *link : std::string(directory_prefix(path)) + *link;
    }
    return std::nullopt;
}

}  // namespace

result<resolved_path> resolve_links(const char* name) {
    if (const std::optional<int> fd = own_descriptor(name)) {
        struct stat st;
        if (fstat(*fd, &st) != 0) return fail_errno(errno);
        resolved_path found = found_at(name, st);
        found.descriptor = *fd;
        return found;
    }
    struct stat st {};
    const bool exists = stat(name, &st) == 0;
    if (exists) {
        // A device, FIFO or directory is used by the name given, which also
        // keeps links such as /dev/stdout working.
        if (!S_ISREG(st.st_mode)) return found_at(name, st);
    } else if (errno != ENOENT) {
        return fail_errno(errno);
    }
    // A regular file, beside which the temporary goes, or nothing there yet
    // (or a link that leads nowhere): follow the chain by hand to the file
    // itself, or the name the new file is to get.
    const dev_t dev = st.st_dev;
    const ino_t ino = st.st_ino;
    std::string path = name;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat here;
        if (lstat(path.c_str(), &here) != 0) {
            // An existing file whose name leads nowhere (a link of /proc to a
            // file that was removed) has no name to be replaced under.
            if (errno == ENOENT && !exists) return resolved_path{path};
            return fail_errno(errno);
        }
        if (!S_ISLNK(here.st_mode)) {
            if (exists && (here.st_dev != dev || here.st_ino != ino)) return fail_errno(ENOENT);
            return found_at(path, here);
        }
        const result<std::string> link = read_link(path, here);
        if (!link) return link.error;
        path = link->front() == '/' ? *link : std::string(directory_prefix(path)) + *link;
    }
    return fail_errno(ELOOP);
}

target_identity identify_target(const resolved_path& target) {
    if (target.exists) return {true, target.dev, target.ino, {}};
    struct stat dir;
    if (stat(directory_to_open(target.path).c_str(), &dir) != 0) return {false, 0, 0, target.path};
    return {false, dir.st_dev, dir.st_ino, std::string(base_name(target.path))};
}

result<target_identity> identify_existing(const char* name) {
    struct stat st;
    if (stat(name, &st) != 0) return fail_errno(errno);
    return target_identity{true, st.st_dev, st.st_ino, {}};
}

status check_target(const resolved_path& target) {
    if (target.path.empty()) return fail_errno(ENOENT);  // no file can have that name
    if (target.descriptor >= 0) {
        struct stat st;
        if (fstat(target.descriptor, &st) != 0) return fail_errno(errno);
        return check_descriptor(target.descriptor, st);
    }
    if (target.exists) {
        if (S_ISDIR(target.mode)) return fail_errno(EISDIR);
        if (S_ISSOCK(target.mode)) return fail_errno(ENXIO);  // what opening one gives
        struct stat st {};
        st.st_dev = target.dev;
        st.st_ino = target.ino;
        if (status s = check_output_identity(st); !s.ok()) return s;
        if (access(target.path.c_str(), W_OK) != 0) return fail_errno(errno);
        return done();
    }
    const std::string prefix(directory_prefix(target.path));
    struct stat st;
    if (stat(directory_of(prefix), &st) != 0) return fail_errno(errno);
    if (!S_ISDIR(st.st_mode)) return fail_errno(ENOTDIR);
    return done();
}

status check_directory(const resolved_path& target) {
    if (target.descriptor >= 0 || (target.exists && !S_ISREG(target.mode))) return done();
    if (access(directory_to_open(target.path).c_str(), W_OK | X_OK) == 0) return done();
    if (target.exists) return fail_errno("cannot create a temporary file beside it", errno);
    return fail_errno(errno);
}

bool is_in_current_directory_as(const std::string& path, std::span<const char* const> names) {
    const std::string_view base = base_name(path);
    bool listed = false;
    for (const char* name : names) listed = listed || base == name;
    if (!listed) return false;
    if (directory_prefix(path).empty()) return true;
    const std::string dir = directory_to_open(path);
    struct stat there, here;
    return stat(dir.c_str(), &there) == 0 && stat(".", &here) == 0 && there.st_dev == here.st_dev &&
           there.st_ino == here.st_ino;
}

result<output_file> open_output(const resolved_path& target) {
    output_file out;
    out.target = target.path;
    out.slot = no_slot;
    if (target.descriptor >= 0) {
        // Written through a descriptor of its own that shares the offset and
        // the flags (append) of the one named: nothing truncated, renamed or
        // reopened.
        out.fd = fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0);
        if (out.fd < 0) return fail_errno("cannot open", errno);
        struct stat st;
        status usable = fstat(out.fd, &st) == 0 ? check_descriptor(target.descriptor, st) : status(fail_errno(errno));
        if (!usable.ok()) {
            abandon_output(out);
            return usable.error;
        }
        return out;
    }
    if (target.exists && S_ISDIR(target.mode)) return fail_errno(EISDIR);
    if (target.exists && !S_ISREG(target.mode)) {
        // A device or FIFO: written in place, as opening it for writing
        // would. What was opened is checked, not what the name led to before.
        out.fd = open(target.path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (out.fd < 0) return fail_errno("cannot open", errno);
        struct stat st;
        status usable = fstat(out.fd, &st) == 0 ? check_output_identity(st) : status(fail_errno(errno));
        if (!usable.ok()) {
            abandon_output(out);
            return usable.error;
        }
        return out;
    }
    // The target as it is now, which may not be what it was when the work
    // began.
    if (struct stat st; stat(target.path.c_str(), &st) == 0) {
        if (status usable = check_output_identity(st); !usable.ok()) return usable.error;
    }
    const bool replace = target.exists;
    // A replaced file's bits are set once the file is ours; until then the
    // file is private.
    const mode_t mode = replace ? 0600 : 0666;
    out.directory = directory_prefix(target.path);
    if (unnamed_files_can_be_named()) {
        out.fd = open(directory_of(out.directory), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        out.unnamed = out.fd >= 0;
        // Any failure (no O_TMPFILE on this file system, an old kernel) is
        // tried again the named way, which says why if it fails too.
    }
    for (unsigned attempt = 0; out.fd < 0 && attempt < name_attempts; ++attempt) {
        const std::string temp = temporary_name(out.directory, attempt);
        const result<tracked_fd> created = create_tracked(temp.c_str(), O_WRONLY | O_NOCTTY, mode);
        if (created) {
            out.fd = created->fd;
            out.slot = created->slot;
            break;
        }
        if (created.error.code != EEXIST) {
            return fail_errno("cannot create a temporary file beside it", created.error.code);
        }
    }
    if (out.fd < 0) return fail("cannot create a temporary file beside it: no free name");
    if (replace) {
        // The owner first, as a change of owner may clear mode bits. Only
        // root may give a file away; anyone else keeps the file as theirs.
        if (fchown(out.fd, target.uid, target.gid) != 0 && errno != EPERM) {
            const failure why = fail_errno("cannot keep its owner", errno);
            abandon_output(out);
            return why;
        }
        if (fchmod(out.fd, target.mode & 0777) != 0) {
            const failure why = fail_errno("cannot keep its permission bits", errno);
            abandon_output(out);
            return why;
        }
    }
    return out;
}

status close_output(output_file& out) {
    if (out.unnamed) {
        // Named only now, complete, a moment before it is renamed over the
        // target.
        for (unsigned attempt = 0; out.slot == no_slot; ++attempt) {
            if (attempt == name_attempts) return fail("cannot create a temporary file beside it: no free name");
            const std::string temp = temporary_name(out.directory, attempt);
            const result<int> linked = link_tracked(out.fd, temp.c_str());
            if (linked) {
                out.slot = *linked;
            } else if (linked.error.code != EEXIST) {
                return fail_errno("cannot create a temporary file beside it", linked.error.code);
            }
        }
        out.unnamed = false;
    }
    const int fd = out.fd;
    out.fd = -1;
    if (close(fd) != 0) return fail_errno("cannot write", errno);
    return done();
}

status commit_output(output_file& out) {
    if (out.slot == no_slot) return done();
    if (status renamed = rename_tracked(out.slot, out.target.c_str()); !renamed.ok()) return renamed;
    out.slot = no_slot;
    return done();
}

void abandon_output(output_file& out) {
    if (out.fd >= 0) {
        close(out.fd);
        out.fd = -1;
    }
    remove_tracked(out.slot);
    out.slot = no_slot;
}

result<resolved_path> prepare_output(const char* name) {
    result<resolved_path> target = resolve_links(name);
    if (!target) return target;
    if (status usable = check_target(*target); !usable.ok()) return usable.error;
    if (status usable = check_directory(*target); !usable.ok()) return usable.error;
    return target;
}

status check_regular_target(const resolved_path& target) {
    if (target.descriptor >= 0) return fail("is " + descriptor_name(target.descriptor) + ", not a regular file");
    if (!target.exists || S_ISREG(target.mode)) return done();
    const char* kind = S_ISFIFO(target.mode)   ? "a FIFO"
                       : S_ISCHR(target.mode)  ? "a character device"
                       : S_ISBLK(target.mode)  ? "a block device"
                       : S_ISSOCK(target.mode) ? "a socket"
                       : S_ISDIR(target.mode)  ? "a directory"
                                               : "not a file";
    return fail(std::string("is ") + kind + ", not a regular file");
}

pending_outputs::~pending_outputs() {
    for (output_file& file : files) abandon_output(file);
}

status write_pending(std::span<const output_piece> pieces, pending_outputs& pending) {
    const auto give_up = [&](const char* name, const std::string& reason) {
        for (output_file& file : pending.files) abandon_output(file);
        pending.files.clear();
        pending.names.clear();
        return status(name ? fail_in(name, reason) : fail(reason));
    };
    // Every byte first, each unnamed file still open and nameless, so that a
    // run that is held up here (by a FIFO that waits for its reader) or
    // killed outright leaves no temporary name behind.
    for (const output_piece& piece : pieces) {
        result<output_file> out = open_output(*piece.target);
        if (!out) return give_up(piece.name, out.error.reason);
        pending.files.push_back(std::move(*out));
        pending.names.push_back(piece.name ? std::optional<std::string>(piece.name) : std::nullopt);
        const output_file& file = pending.files.back();
        if (status written = write_all(file.fd, piece.bytes.data(), piece.bytes.size()); !written.ok()) {
            return give_up(piece.name, "cannot write: " + written.reason());
        }
    }
    return done();
}

status put_in_place(pending_outputs& pending, const char* what) {
    std::vector<output_file>& files = pending.files;
    const auto give_up = [&](std::size_t from, std::optional<std::string> name, const std::string& reason) {
        for (std::size_t i = from; i < files.size(); ++i) abandon_output(files[i]);
        files.clear();
        pending.names.clear();
        return status(name ? fail_in(std::move(*name), reason) : fail(reason));
    };
    // Each is named and closed (a failed close is a failed write)...
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (status closed = close_output(files[i]); !closed.ok()) return give_up(0, pending.names[i], closed.reason());
    }
    // ...and all put in place, or (interrupted before) none: a signal waits
    // until the renames are done.
    const held_signals hold;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (status committed = commit_output(files[i]); !committed.ok()) {
            return give_up(i, pending.names[i], "cannot put " + std::string(what) + " in place: " + committed.reason());
        }
    }
    files.clear();
    pending.names.clear();
    return done();
}

status write_output_file(const resolved_path& target, std::span<const std::uint8_t> bytes) {
    const output_piece piece{nullptr, &target, bytes};
    return write_output_files({&piece, 1});
}

status write_output_files(std::span<const output_piece> pieces) {
    pending_outputs pending;
    if (status written = write_pending(pieces, pending); !written.ok()) return written;
    return put_in_place(pending);
}

}  // namespace bankjoin
