#include <bankjoin/files/whole_file.h>

#include <bankjoin/files/input_files.h>
#include <bankjoin/files/system_error.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace bankjoin {

namespace {

int open_flags(link_rule links) {
    return O_CLOEXEC | (links == link_rule::refuse ? O_NOFOLLOW : 0);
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

run_result<whole_file> read_regular(int fd, std::size_t size) {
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

run_result<whole_file> read_stream(int fd) {
    whole_file file{allocate(0), 0};
    std::size_t capacity = 0;
    for (;;) {
        if (file.size == capacity) {
            if (capacity >= max_whole_size) {
                return fail("gives " + more_than_any_bank() + " without ending; not a sprite bank");
            }
            const std::size_t grown = capacity == 0 ? 65536 : capacity * 2;
            auto bigger = allocate(grown);
            if (!bigger) return fail_errno(ENOMEM);
            if (file.size > 0) std::memcpy(bigger.get(), file.data.get(), file.size);
            file.data = std::move(bigger);
            capacity = grown;
        }
        const long long got = read_up_to(fd, file.data.get() + file.size, capacity - file.size);
        if (got < 0) return fail_errno(errno);
        if (got == 0) return file;
        file.size += static_cast<std::size_t>(got);
    }
}

run_result<whole_file> load_from(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail_errno(errno);
    if (S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_whole_size) {
        return fail("is " + std::to_string(st.st_size) + " bytes, " + more_than_any_bank() + "; not a sprite bank");
    }
    // A regular file that shows a length of 0 may still have content, made
    // as it is read (the files of /proc).
    run_result<whole_file> loaded = S_ISREG(st.st_mode) && st.st_size > 0
                                    ? read_regular(fd, static_cast<std::size_t>(st.st_size))
                                    : read_stream(fd);
    if (loaded) {
        loaded->dev = st.st_dev;
        loaded->ino = st.st_ino;
    }
    return loaded;
}

}  // namespace

run_result<whole_file> load_whole_file(const char* name, link_rule links, input_record record) {
    const int fd = open(name, O_RDONLY | O_NOCTTY | open_flags(links));
    if (fd < 0) return fail_errno(errno);
    if (record == input_record::recorded) note_input(fd, name);
    run_result<whole_file> loaded = load_from(fd);
    close(fd);  // read-only: nothing a failed close could lose
    return loaded;
}

run_status write_all(int fd, const std::uint8_t* data, std::size_t length) {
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

run_result<std::uint32_t> save_whole_file(const char* name, const std::uint8_t* block, std::uint32_t length,
                                      link_rule links) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | open_flags(links), 0666);
    if (fd < 0) return fail_errno(errno);
    run_status written = write_all(fd, block, length);
    const int close_error = close(fd) == 0 ? 0 : errno;
    if (!written.ok()) return *written.error;
    if (close_error != 0) return fail_errno(close_error);
    return length;
}

}  // namespace bankjoin
