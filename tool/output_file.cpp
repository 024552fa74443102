#include "output_file.h"

#include "cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// "dir/name" -> "dir/", "name" -> "": the prefix that names the directory.
std::string directory_prefix(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string temporary_name(const std::string& prefix, unsigned attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^
                              (static_cast<unsigned long>(getpid()) << 12) ^ (attempt * 2654435761u);
    char tail[32];
    std::snprintf(tail, sizeof tail, ".bankjoin-%08lx.tmp", mix & 0xffffffffUL);
    return prefix + tail;
}

}  // namespace

resolved_path resolve_links(const char* name) {
    struct stat st;
    if (stat(name, &st) == 0) {
        // Something exists there. A device, FIFO or directory is used by the
        // name given, which also keeps links such as /dev/stdout working; a
        // regular file by its real path, beside which the temporary goes.
        resolved_path found{name, true, st.st_mode, st.st_uid, st.st_gid, {}};
        if (!S_ISREG(st.st_mode)) return found;
        char* real = realpath(name, nullptr);
        if (!real) return {name, false, 0, 0, 0, std::strerror(errno)};
        found.path = real;
        std::free(real);
        return found;
    }
    if (errno != ENOENT) return {name, false, 0, 0, 0, std::strerror(errno)};
    // Nothing there yet, or a link that leads nowhere: follow the chain by
    // hand to the name the new file is to get.
    std::string path = name;
    for (int depth = 0; depth < 40; ++depth) {
        if (lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return {path, false, 0, 0, 0, {}};
            return {path, false, 0, 0, 0, std::strerror(errno)};
        }
        if (!S_ISLNK(st.st_mode)) return {path, true, st.st_mode, st.st_uid, st.st_gid, {}};
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
            return {path, false, 0, 0, 0, std::strerror(n < 0 ? errno : ENAMETOOLONG)};
        }
        link.resize(static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : directory_prefix(path) + link;
    }
    return {path, false, 0, 0, 0, std::strerror(ELOOP)};
}

std::string check_target(const resolved_path& target) {
    if (!target.reason.empty()) return target.reason;
    if (target.path.empty()) return std::strerror(ENOENT);  // no file can have that name
    if (target.exists) {
        if (S_ISDIR(target.mode)) return std::strerror(EISDIR);
        if (access(target.path.c_str(), W_OK) != 0) return std::strerror(errno);
        return {};
    }
    const std::string prefix = directory_prefix(target.path);
    struct stat st;
    if (stat(prefix.empty() ? "." : prefix.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
    return {};
}

bool names_file_in_current_directory(const std::string& path, std::span<const char* const> names) {
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    bool listed = false;
    for (const char* name : names) listed = listed || base == name;
    if (!listed) return false;
    if (slash == std::string::npos) return true;
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    struct stat there, here;
    return stat(dir.c_str(), &there) == 0 && stat(".", &here) == 0 && there.st_dev == here.st_dev &&
           there.st_ino == here.st_ino;
}

output_open_result open_output(const resolved_path& target) {
    output_file out;
    out.target = target.path;
    if (target.exists && S_ISDIR(target.mode)) return {std::nullopt, std::strerror(EISDIR)};
    if (target.exists && !S_ISREG(target.mode)) {
        // A device or FIFO: written in place, as opening it for writing would.
        out.fd = open(target.path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (out.fd < 0) return {std::nullopt, std::string("cannot open: ") + std::strerror(errno)};
        out.slot = no_slot;
        return {std::move(out), {}};
    }
    const bool replace = target.exists;
    const std::string prefix = directory_prefix(target.path);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = temporary_name(prefix, attempt);
        // A replaced file's bits are set once the file is ours; until then
        // the temporary file is private.
        out.fd = create_tracked(temp.c_str(), O_WRONLY | O_NOCTTY, replace ? 0600 : 0666, &out.slot);
        if (out.fd >= 0) break;
        if (errno != EEXIST) {
            return {std::nullopt, std::string("cannot create a temporary file beside it: ") + std::strerror(errno)};
        }
    }
    if (out.fd < 0) return {std::nullopt, "cannot create a temporary file beside it: no free name"};
    if (replace) {
        // The owner first, as a change of owner may clear mode bits. Only
        // root may give a file away; anyone else keeps the file as theirs.
        if (fchown(out.fd, target.uid, target.gid) != 0 && errno != EPERM) {
            const std::string reason = std::string("cannot keep its owner: ") + std::strerror(errno);
            abandon_output(out);
            return {std::nullopt, reason};
        }
        if (fchmod(out.fd, target.mode & 0777) != 0) {
            const std::string reason = std::string("cannot keep its permission bits: ") + std::strerror(errno);
            abandon_output(out);
            return {std::nullopt, reason};
        }
    }
    return {std::move(out), {}};
}

std::string close_output(output_file& out) {
    const int fd = out.fd;
    out.fd = -1;
    if (close(fd) != 0) return std::strerror(errno);
    return {};
}

std::string commit_output(output_file& out) {
    if (out.slot == no_slot) return {};
    const int error = rename_tracked(out.slot, out.target.c_str());
    if (error != 0) return std::strerror(error);
    out.slot = no_slot;
    return {};
}

void abandon_output(output_file& out) {
    if (out.fd >= 0) {
        close(out.fd);
        out.fd = -1;
    }
    remove_tracked(out.slot);
    out.slot = no_slot;
}
