// SPDX-License-Identifier: MIT
#include <bankjoin/files/whole_file.h>

#include <bankjoin/base/system_failure.h>
#include <bankjoin/files/input_files.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace bankjoin {

namespace {

// A file the tool made itself (link_rule::refuse) is opened without waiting:
// a FIFO or a device put in its place by something else is then refused
// (load_whole_file, save_whole_file), where opening it could wait for ever
// for another end that never comes.
int open_flags(link_rule links) { return O_CLOEXEC | (links == link_rule::refuse ? O_NOFOLLOW | O_NONBLOCK : 0); }

// The reason for a file of the tool's own that is no longer a regular file.
failure not_regular() { return fail("is not a regular file: something else replaced it"); }

bool is_regular(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::unique_ptr<std::uint8_t[]> allocate(std::size_t size) {
    // new[] of 0 bytes gives a valid, non-null block.
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

// Reads up to `length` bytes; returns how many arrived before the end of the
// file, or -1 with errno set.
long long read_up_to(int fd, std::uint8_t* into, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = read(fd, into + got, length - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(got);
}

// No file past this size is a sprite bank, however it is read: a pipe or a
// device (/dev/zero has no end) is read no further, and a regular file that
// long is refused from its length, before any memory is taken.
constexpr std::size_t max_whole_size = std::size_t{1} << 30;

std::string more_than_any_bank() { return "more than " + std::to_string(max_whole_size >> 20) + " MiB"; }

std::string too_long_for_a_bank(std::uint64_t length, bool more) {
    if (more) return "gives " + more_than_any_bank() + " without ending; not a sprite bank";
    return "is " + std::to_string(length) + " bytes, " + more_than_any_bank() + "; not a sprite bank";
}

std::string too_long_text(const input_shape& shape, std::uint64_t length, bool more) {
    return (shape.too_long ? shape.too_long : too_long_for_a_bank)(length, more);
}

std::size_t most_of(const input_shape& shape) { return std::min(shape.most, max_whole_size); }

result<whole_file> read_regular(int fd, std::size_t size) {
    whole_file file{allocate(size), size};
    if (!file.data) return fail_errno(ENOMEM);
    const long long got = read_up_to(fd, file.data.get(), size);
    if (got < 0) return fail_errno(errno);
    if (static_cast<std::size_t>(got) != size) {
        return fail("file shrank from " + std::to_string(size) + " to " + std::to_string(got) +
                    " bytes while it was read");
    }
    return file;
}

// Reads a stream to its end, judging its start as soon as it is there, and
// giving up at the first byte past the most it may hold.
result<whole_file> read_stream(int fd, const input_shape& shape) {
    const std::size_t most = most_of(shape);
    const std::size_t start = std::min(shape.start_size, most);
    whole_file file{allocate(0), 0};
    std::size_t capacity = 0;
    bool judged = shape.judge_start == nullptr;
    for (;;) {
        if (file.size == capacity && capacity == most) {
            // Full: one byte more, and the stream is too long.
            std::uint8_t probe;
            const long long more = read_up_to(fd, &probe, 1);
            if (more < 0) return fail_errno(errno);
            if (more > 0) return fail(too_long_text(shape, file.size, true));
        } else if (file.size == capacity) {
            const std::size_t grown = std::max(std::min(capacity == 0 ? 65536 : capacity * 2, most), start);
            auto bigger = allocate(grown);
            if (!bigger) return fail_errno(ENOMEM);
            if (file.size > 0) std::memcpy(bigger.get(), file.data.get(), file.size);
            file.data = std::move(bigger);
            capacity = grown;
        }
        // The start alone first, when it is to be judged: nothing more is
        // read of a stream that is not what it must be.
        const std::size_t want = judged ? capacity - file.size : start - file.size;
        const long long got = want == 0 ? 0 : read_up_to(fd, file.data.get() + file.size, want);
        if (got < 0) return fail_errno(errno);
        file.size += static_cast<std::size_t>(got);
        if (!judged) {
            if (file.size < start && got > 0) continue;
            if (status fits = shape.judge_start(file.bytes()); !fits.ok()) return fits.error;
            judged = true;
            if (file.size == start && got > 0) continue;
        }
        if (got == 0 || file.size < capacity) return file;
    }
}

result<whole_file> load_from(int fd, const input_shape& shape) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail_errno(errno);
    if (S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > most_of(shape)) {
        return fail(too_long_text(shape, static_cast<std::uint64_t>(st.st_size), false));
    }
    // A regular file that shows a length of 0 may still have content, made
    // as it is read (the files of /proc).
    result<whole_file> loaded = S_ISREG(st.st_mode) && st.st_size > 0
                                    ? read_regular(fd, static_cast<std::size_t>(st.st_size))
                                    : read_stream(fd, shape);
    if (loaded && S_ISREG(st.st_mode) && st.st_size > 0 && shape.judge_start) {
        const std::size_t start = std::min(loaded->size, shape.start_size);
        if (status fits = shape.judge_start({loaded->data.get(), start}); !fits.ok()) return fits.error;
    }
    if (loaded) {
        loaded->dev = st.st_dev;
        loaded->ino = st.st_ino;
    }
    return loaded;
}

}  // namespace

result<whole_file> load_whole_file(const char* name, link_rule links, input_record record, const input_shape& shape) {
    const int fd = open(name, O_RDONLY | O_NOCTTY | open_flags(links));
    if (fd < 0) return fail_errno(errno);
    if (links == link_rule::refuse && !is_regular(fd)) {
        close(fd);
        return not_regular();
    }
    if (record == input_record::recorded) note_input(fd, name);
    result<whole_file> loaded = load_from(fd, shape);
    close(fd);  // read-only: nothing a failed close could lose
    return loaded;
}

status write_all(int fd, const std::uint8_t* data, std::size_t length) {
    std::size_t written = 0;
    while (written < length) {
        const ssize_t n = write(fd, data + written, length - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    return done();
}

result<std::uint32_t> save_whole_file(const char* name, const std::uint8_t* block, std::uint32_t length,
                                      link_rule links) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | open_flags(links), 0666);
    if (fd < 0) return fail_errno(errno);
    if (links == link_rule::refuse && !is_regular(fd)) {
        close(fd);
        return not_regular();
    }
    status written = write_all(fd, block, length);
    const int close_error = close(fd) == 0 ? 0 : errno;
    if (!written.ok()) return written.error;
    if (close_error != 0) return fail_errno(close_error);
    return length;
}

}  // namespace bankjoin
