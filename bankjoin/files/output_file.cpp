// SPDX-License-Identifier: MIT
#include <bankjoin/files/output_file.h>

#include <bankjoin/base/path_name.h>
#include <bankjoin/base/quoted_name.h>
#include <bankjoin/base/system_failure.h>
#include <bankjoin/files/cleanup.h>
#include <bankjoin/files/input_files.h>
#include <bankjoin/files/unnamed_file.h>
#include <bankjoin/files/whole_file.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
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
// How often a replaced file is looked at again when another run put its own
// file under the target's name meanwhile.
constexpr unsigned backup_looks = 16;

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

// How often a name is followed again when the regular file it leads to is
// replaced while it is followed.
constexpr int resolve_looks = 16;

// resolve_links for a name that is none of the process's descriptors;
// `replaced` is set when the file found at the end of the chain is not the
// one the name led to a moment before.
result<resolved_path> resolve_chain(const char* name, bool& replaced) {
    replaced = false;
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
            if (exists && (here.st_dev != dev || here.st_ino != ino)) {
                replaced = true;
                return fail_errno(ENOENT);
            }
            return found_at(path, here);
        }
        const result<std::string> link = read_link(path, here);
        if (!link) return link.error;
        path = link->front() == '/' ? *link : std::string(directory_prefix(path)) + *link;
    }
    return fail_errno(ELOOP);
}

}  // namespace

result<resolved_path> resolve_links(const char* name) {
    // What is not a link (or is nothing) is where the name leads, found in
    // one look; only a link is followed, and may be a descriptor's.
    struct stat first;
    if (lstat(name, &first) != 0) {
        if (errno == ENOENT) return resolved_path{name};
        return fail_errno(errno);
    }
    if (!S_ISLNK(first.st_mode)) return found_at(name, first);
    if (const std::optional<int> fd = own_descriptor(name)) {
        struct stat st;
        if (fstat(*fd, &st) != 0) return fail_errno(errno);
        resolved_path found = found_at(name, st);
        found.descriptor = *fd;
        return found;
    }
    // Another run that writes the same output renames its file over the
    // name between the two looks: the name is followed again, to that file.
    bool replaced = false;
    for (int look = 1;; ++look) {
        result<resolved_path> found = resolve_chain(name, replaced);
        if (!replaced || look == resolve_looks) return found;
    }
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
    // A file to be replaced, as it is now, which may not be what it was when
    // the work began. A new target is looked at again only if a file has
    // taken its name by the time it is linked there (place).
    const bool replace = target.exists;
    if (struct stat st; replace && stat(target.path.c_str(), &st) == 0) {
        if (status usable = check_output_identity(st); !usable.ok()) return usable.error;
    }
    out.replaces = replace;
    // A replaced file's bits are set once the file is ours; until then a
    // named temporary file is private. An unnamed one, which no name leads
    // to until it is put in place, is made with the bits it is to end with:
    // where the umask takes none of them away, it has them from the start,
    // and needs no fchmod (see below).
    const mode_t replaced_bits = target.mode & 0777;
    const mode_t mode = replace ? 0600 : 0666;
    out.directory = directory_prefix(target.path);
    out.fd = open(directory_of(out.directory), O_TMPFILE | O_WRONLY | O_CLOEXEC, replace ? replaced_bits : mode);
    // Any failure (no O_TMPFILE on this file system, an old kernel, no way
    // to name the file later) is tried again the named way, which says why
    // if it fails too.
    if (out.fd >= 0 && !unnamed_file_can_be_named(out.fd)) {
        close(out.fd);
        out.fd = -1;
    }
    out.unnamed = out.fd >= 0;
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
        // The unnamed file is known by its identity from here (its stamped
        // name is made of it), and its owner and bits are changed only
        // where they are not the replaced file's already.
        struct stat made;
        const bool known = out.unnamed && fstat(out.fd, &made) == 0;
        if (known) {
            out.dev = made.st_dev;
            out.ino = made.st_ino;
        }
        const bool same_owner = known && made.st_uid == target.uid && made.st_gid == target.gid;
        const bool same_bits = known && (made.st_mode & 0777) == replaced_bits;
        // The owner first, as a change of owner may clear mode bits. Only
        // root may give a file away; anyone else keeps the file as theirs.
        if (!same_owner && fchown(out.fd, target.uid, target.gid) != 0 && errno != EPERM) {
            const failure why = fail_errno("cannot keep its owner", errno);
            abandon_output(out);
            return why;
        }
        if ((!same_owner || !same_bits) && fchmod(out.fd, replaced_bits) != 0) {
            const failure why = fail_errno("cannot keep its permission bits", errno);
            abandon_output(out);
            return why;
        }
    }
    return out;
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

output_directory look_at_output_directory(const std::string& dir) {
    output_directory out;
    struct stat st;
    if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0) {
        out.usable = fail_errno(errno);
    } else if (!S_ISDIR(st.st_mode)) {
        out.usable = fail_errno(ENOTDIR);
    } else {
        out.dev = st.st_dev;
        out.ino = st.st_ino;
        if (access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0) out.writable_errno = errno;
    }
    if (out.usable.ok() && out.writable_errno != 0) out.usable = fail_errno(out.writable_errno);
    return out;
}

result<resolved_path> prepare_output_in(const output_directory& dir, const std::string& path,
                                        target_identity& identity) {
    struct stat st;
    const bool found = lstat(path.c_str(), &st) == 0;
    if (found && S_ISREG(st.st_mode) && dir.dev != 0) {
        // A regular file of that name, to be replaced: what check_target
        // and check_directory ask of it. A file of one's own with its owner
        // write bit set may be written (the system's check would say so);
        // anything else is asked of the system.
        if (status usable = check_output_identity(st); !usable.ok()) return usable.error;
        static const uid_t self = geteuid();
        if ((st.st_uid != self || (st.st_mode & S_IWUSR) == 0) && access(path.c_str(), W_OK) != 0) {
            return fail_errno(errno);
        }
        if (dir.writable_errno != 0) return fail_errno("cannot create a temporary file beside it", dir.writable_errno);
        identity = {true, st.st_dev, st.st_ino, {}};
        return found_at(path, st);
    }
    if (found || errno != ENOENT) {
        // Something else has the name, or it cannot be told: the whole way.
        result<resolved_path> target = prepare_output(path.c_str());
        if (target) identity = identify_target(*target);
        return target;
    }
    if (!dir.usable.ok()) return dir.usable.error;
    identity = {false, dir.dev, dir.ino, std::string(base_name(path))};
    return resolved_path{path};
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

std::string stamped_name(const std::string& prefix, dev_t dev, ino_t ino, unsigned attempt) {
    // A keyed mix of the file's identity: a name that a file whose name was
    // chosen by anyone else has by chance only once in 2^64.
    const auto mix = [](std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    };
    std::uint64_t stamp = 0x62616e6b6a6f696eULL;
    for (const char* c = command_name(); *c != '\0'; ++c) stamp = mix(stamp ^ static_cast<unsigned char>(*c));
    stamp = mix(mix(mix(stamp ^ static_cast<std::uint64_t>(dev)) ^ static_cast<std::uint64_t>(ino)) ^ attempt);
    char tail[32];
    std::snprintf(tail, sizeof tail, "-%016llx.tmp", static_cast<unsigned long long>(stamp));
    return prefix + "." + command_name() + tail;
}

namespace {

// Whether `name`, of the file `st`, is a name stamped_name gives that file.
bool is_stamped(std::string_view name, const struct stat& st) {
    const std::string command = std::string(".") + command_name() + "-";
    if (name.size() != command.size() + 16 + 4 || !name.starts_with(command) || !name.ends_with(".tmp")) return false;
    for (unsigned attempt = 0; attempt < name_attempts; ++attempt) {
        if (stamped_name("", st.st_dev, st.st_ino, attempt) == name) return true;
    }
    return false;
}

// The lock that tells a sweep (which holds it exclusively) from runs that
// put outputs in place (which share it): a flock on the directory, held by
// `fd`. The descriptor of a directory swept in the run is kept open once
// the lock is let go (see swept_directory): `pinned`.
struct directory_hold {
    int fd = -1;
    bool pinned = false;
    std::string prefix;
    directory_hold() = default;
    ~directory_hold() {
        if (fd >= 0 && pinned) {
            flock(fd, LOCK_UN);
        } else if (fd >= 0) {
            close(fd);
        }
    }
    directory_hold(directory_hold&& other) noexcept
        : fd(other.fd), pinned(other.pinned), prefix(std::move(other.prefix)) {
        other.fd = -1;
    }
    directory_hold(const directory_hold&) = delete;
    directory_hold& operator=(const directory_hold&) = delete;
    directory_hold& operator=(directory_hold&&) = delete;
};

// Removes the stamped names left in the directory `dir_fd` (just opened,
// so read from its start), read straight from the system a block of
// records at a time: no stream of its own to open, check and close.
void sweep(int dir_fd) {
    std::vector<std::string> stale;
    const std::string command = std::string(".") + command_name() + "-";
    alignas(struct dirent64) char block[16384];
    for (;;) {
        const ssize_t got = getdents64(dir_fd, block, sizeof block);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* found = reinterpret_cast<const struct dirent64*>(block + at);
            at += found->d_reclen;
            if (std::strncmp(found->d_name, command.c_str(), command.size()) != 0) continue;
            struct stat st;
            if (fstatat(dir_fd, found->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode) && st.st_uid == geteuid() && is_stamped(found->d_name, st)) {
                stale.push_back(found->d_name);
            }
        }
    }
    for (const std::string& name : stale) unlinkat(dir_fd, name.c_str(), 0);
}

// The directories this run has swept, each once (a directory an extraction
// writes a thousand files into is not read a thousand times): each held open
// (by the descriptor its hold took its lock with, which lets the lock go and
// stays open), so that its inode, by which it is known, is no other
// directory's while the run lasts. A few at most; past them, a directory is
// swept each time.
struct swept_directory {
    dev_t dev;
    ino_t ino;
    std::string prefix;  // as it was named
};
std::vector<swept_directory> swept;
constexpr std::size_t max_swept = 16;

bool was_swept(const struct stat& st) {
    return std::any_of(swept.begin(), swept.end(),
                       [&](const swept_directory& d) { return d.dev == st.st_dev && d.ino == st.st_ino; });
}

void remember_swept(directory_hold& hold, const struct stat& st) {
    if (swept.size() == max_swept) return;
    hold.pinned = true;
    swept.push_back({st.st_dev, st.st_ino, hold.prefix});
}

// Whether the directory named `prefix` was swept in this run, told by its
// name alone (no system call): for outputs that are only linked under a new
// name, which need no lock, so that a directory a thousand files go into is
// not opened a thousand times.
bool was_swept_as(const std::string& prefix) {
    return std::any_of(swept.begin(), swept.end(), [&](const swept_directory& d) { return d.prefix == prefix; });
}

// Takes the directory's lock, shared, for a run that names outputs there,
// having first swept the directory (the first time in the run) if no other
// run is naming outputs there.
// A lock that cannot be had (a directory that cannot be read, a lock held a
// long while, as a merge holds its current directory's) is done without.
directory_hold hold_directory(const std::string& prefix) {
    directory_hold hold;
    hold.prefix = prefix;
    hold.fd = open(directory_of(prefix), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (hold.fd < 0) return hold;
    struct stat st;
    if (fstat(hold.fd, &st) == 0 && !was_swept(st) && flock(hold.fd, LOCK_EX | LOCK_NB) == 0) {
        sweep(hold.fd);
        remember_swept(hold, st);
    }
    for (int tries = 0; tries < 100; ++tries) {
        if (flock(hold.fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) return hold;
        const timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
    return hold;
}

// What putting one output in place did, so that it can be taken back.
struct placement {
    int link_fd = -1;      // a new target's file, open until it is linked there
    bool placed = false;   // the target holds the new file
    bool was_new = false;  // no file had the name before
    dev_t dev = 0;         // the new file
    ino_t ino = 0;
    std::string backup;  // a second name of the file it replaced, until that is put back or removed
    dev_t old_dev = 0;
    ino_t old_ino = 0;
};

bool leads_to(const std::string& path, dev_t dev, ino_t ino) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// Gives the unnamed file `fd` its stamped name beside the target;
// `signals_held` as link_tracked has it.
status link_stamped(output_file& out, int fd, const placement& p, bool signals_held) {
    for (unsigned attempt = 0; attempt < name_attempts; ++attempt) {
        const result<int> linked =
            link_tracked(fd, stamped_name(out.directory, p.dev, p.ino, attempt).c_str(), p.dev, p.ino, signals_held);
        if (linked) {
            out.slot = *linked;
            return done();
        }
        if (linked.error.code != EEXIST) {
            return fail_errno("cannot create a temporary file beside it", linked.error.code);
        }
    }
    return fail("cannot create a temporary file beside it: no free name");
}

// Closes the output (a failed close is a failed write), its file named
// first: a new target's is kept open to be linked there; a replacing one
// gets its stamped name.
// The identity of the new file is looked up only where it is needed: for
// its stamped name, and to take it back when `many` outputs go in place
// together. `signals_held` as link_tracked has it.
status close_named(output_file& out, placement& p, bool many, bool signals_held) {
    struct stat st;
    if (out.dev != 0 || out.ino != 0) {
        p.dev = out.dev;
        p.ino = out.ino;
    } else if (out.fd >= 0 && (many || (out.unnamed && out.replaces)) && fstat(out.fd, &st) == 0) {
        p.dev = st.st_dev;
        p.ino = st.st_ino;
    }
    if (out.unnamed) {
        if (!out.replaces) p.link_fd = fcntl(out.fd, F_DUPFD_CLOEXEC, 0);
        if (p.link_fd < 0) {
            if (status named = link_stamped(out, out.fd, p, signals_held); !named.ok()) return named;
        }
        out.unnamed = false;
    }
    const int fd = out.fd;
    out.fd = -1;
    if (fd >= 0 && close(fd) != 0) return fail_errno("cannot write", errno);
    return done();
}

// The holds kept while a held_output_directories lives.
bool keeping_holds = false;
std::vector<directory_hold> kept_holds;

// Whether the directory `prefix` is held for the whole set of outputs.
bool is_kept(const std::string& prefix) {
    return std::any_of(kept_holds.begin(), kept_holds.end(),
                       [&](const directory_hold& h) { return h.prefix == prefix; });
}

// Holds the directory `prefix` for one put_in_place (in `holds`), or until
// the held_output_directories goes.
void hold_for_placing(std::vector<directory_hold>& holds, const std::string& prefix) {
    if (keeping_holds) {
        if (!is_kept(prefix)) kept_holds.push_back(hold_directory(prefix));
    } else if (std::none_of(holds.begin(), holds.end(), [&](const directory_hold& h) { return h.prefix == prefix; })) {
        holds.push_back(hold_directory(prefix));
    }
}

// What a placement that found the target's name taken needs before it
// gives the new file a stamped name: the directory held and the signals
// held back, which an output only linked under a new name goes without.
struct placing_guard {
    std::vector<directory_hold>& holds;
    std::optional<held_signals>& signals;
    bool many;  // one of several outputs that go in place all or none
};

bool is_held(const std::vector<directory_hold>& holds, const std::string& prefix) {
    return is_kept(prefix) ||
           std::any_of(holds.begin(), holds.end(), [&](const directory_hold& h) { return h.prefix == prefix; });
}

// Whether the file that has taken the name of a new target since it was
// checked may be replaced: not an input, nor a closed standard descriptor.
status check_taken_name(const output_file& out) {
    struct stat st;
    if (stat(out.target.c_str(), &st) != 0) return done();  // a dangling link, or gone again
    return check_output_identity(st);
}

// Puts one closed output in place: a new target's file is linked there (no
// other name ever); a replacing one is renamed over the target, which keeps
// a second name (its stamped one) until the run is done with it.
status place(output_file& out, placement& p, const placing_guard& guard) {
    if (p.link_fd >= 0) {
        const int error = link_unnamed_file(p.link_fd, out.target.c_str());
        const bool linked = error == 0;
        // A file that took the name since is replaced, as it would be by a
        // rename, once it is known not to be an input.
        status named = done();
        if (!linked && error == EEXIST) {
            if (!guard.signals) guard.signals.emplace();
            hold_for_placing(guard.holds, out.directory);
            named = check_taken_name(out);
            struct stat st;
            if (named.ok() && p.dev == 0 && p.ino == 0 && fstat(p.link_fd, &st) == 0) {
                p.dev = st.st_dev;
                p.ino = st.st_ino;
            }
            if (named.ok()) named = link_stamped(out, p.link_fd, p, true);
        }
        close(p.link_fd);
        p.link_fd = -1;
        if (linked) {
            p.placed = p.was_new = true;
            return done();
        }
        if (error != EEXIST) return fail_errno(error);
        if (!named.ok()) return named;
    }
    if (out.slot == no_slot) return done();  // written in place
    // The file replaced keeps a second name only while it may have to be
    // put back: when a later output of the same set fails. Another run may
    // put its own file there between the look and the link: the name linked
    // is then that file's, stamped for another (which no sweep would take
    // for a leftover), so it is taken back and the file there now looked at
    // again. Alone, an output is in place with the rename, or not at all.
    for (unsigned look = 0; guard.many && look < backup_looks; ++look) {
        struct stat old;
        if (lstat(out.target.c_str(), &old) != 0) {
            p.was_new = true;
            break;
        }
        p.old_dev = old.st_dev;
        p.old_ino = old.st_ino;
        bool again = false;
        for (unsigned attempt = 0; attempt < name_attempts; ++attempt) {
            const std::string backup = stamped_name(out.directory, old.st_dev, old.st_ino, attempt);
            if (linkat(AT_FDCWD, out.target.c_str(), AT_FDCWD, backup.c_str(), 0) == 0) {
                again = !leads_to(backup, old.st_dev, old.st_ino);
                if (again) {
                    unlink(backup.c_str());
                } else {
                    p.backup = backup;
                }
                break;
            }
            if (errno != EEXIST) break;  // no second name here (EPERM, no links): nothing to put back
        }
        if (!again) break;
    }
    if (status renamed = rename_tracked(out.slot, out.target.c_str()); !renamed.ok()) {
        if (!p.backup.empty() && leads_to(p.backup, p.old_dev, p.old_ino)) unlink(p.backup.c_str());
        p.backup.clear();
        return renamed;
    }
    out.slot = no_slot;
    p.placed = true;
    return done();
}

// Takes back a placed output: the replaced file under the target's name
// again, a new one removed. False when that cannot be done.
bool take_back(const output_file& out, placement& p) {
    if (!p.backup.empty()) {
        if (rename(p.backup.c_str(), out.target.c_str()) != 0) return false;
        p.backup.clear();
        return true;
    }
    if (p.was_new) return !leads_to(out.target, p.dev, p.ino) || unlink(out.target.c_str()) == 0;
    return false;
}

}  // namespace

held_output_directories::held_output_directories() { keeping_holds = true; }
held_output_directories::~held_output_directories() {
    keeping_holds = false;
    kept_holds.clear();
}

status put_in_place(pending_outputs& pending, const char* what) {
    std::vector<output_file>& files = pending.files;
    std::vector<directory_hold> holds;
    // A new target's unnamed file is only linked under its name: it needs
    // no lock, only its directory swept once in the run. Every other file
    // named here may get a stamped name, and its directory is held.
    const auto only_linked = [](const output_file& file) { return file.unnamed && !file.replaces; };
    for (const output_file& file : files) {
        const bool named_here = file.unnamed || file.slot != no_slot;
        if (!named_here || is_held(holds, file.directory)) continue;
        if (only_linked(file) && was_swept_as(file.directory)) continue;
        hold_for_placing(holds, file.directory);
    }
    // All put in place or (interrupted before) none: a signal waits until
    // the run is done with them. One file alone is in place or not with one
    // call (a link, a rename), and needs no such wait; a stamped name it
    // gets meanwhile is tracked. While signals are held, no stamped name
    // made here can meet one (it is renamed or removed before they are let
    // go), and none needs a handler: so a lone output that replaces a file,
    // in a run that has no handlers yet and is not putting many outputs in
    // place one after another (an extraction, which installs them once),
    // holds signals from its link to its rename, two calls where installing
    // the handlers takes one a signal.
    std::optional<held_signals> signals;
    if (files.size() != 1) {
        signals.emplace();
    } else if (files[0].unnamed && files[0].replaces && !keeping_holds && !cleanup_handlers_installed()) {
        signals.emplace();
    }
    const placing_guard guard{holds, signals, files.size() > 1};
    std::vector<placement> placements(files.size());
    const auto give_up = [&](std::size_t at, const std::string& reason) {
        // Taken back, the last first; those that cannot be are named.
        std::vector<std::string> kept;
        for (std::size_t i = files.size(); i-- > 0;) {
            if (placements[i].link_fd >= 0) close(placements[i].link_fd);
            if (placements[i].placed && !take_back(files[i], placements[i])) {
                kept.insert(kept.begin(), quoted_name(pending.names[i].value_or(files[i].target)));
            }
            if (!placements[i].backup.empty() &&
                leads_to(placements[i].backup, placements[i].old_dev, placements[i].old_ino)) {
                unlink(placements[i].backup.c_str());
            }
            abandon_output(files[i]);
        }
        std::string told = reason;
        if (!kept.empty()) {
            std::string list;
            for (std::size_t k = 0; k < kept.size(); ++k) {
                list += (k == 0 ? "" : k + 1 == kept.size() ? " and " : ", ") + kept[k];
            }
            told += "; " + list + (kept.size() == 1 ? " was" : " were") + " replaced already and cannot be put back";
        }
        std::optional<std::string> name = pending.names[at];
        files.clear();
        pending.names.clear();
        return status(name ? fail_in(std::move(*name), told) : fail(told));
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (status closed = close_named(files[i], placements[i], files.size() > 1, signals.has_value()); !closed.ok()) {
            return give_up(i, closed.reason());
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (status placed = place(files[i], placements[i], guard); !placed.ok()) {
            return give_up(i, "cannot put " + std::string(what) + " in place: " + placed.reason());
        }
    }
    for (placement& p : placements) {
        if (!p.backup.empty() && leads_to(p.backup, p.old_dev, p.old_ino)) unlink(p.backup.c_str());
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
