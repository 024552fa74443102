/*
 * Loads a file into one memory block and writes a block back out, reporting failures as text
 * instead of throwing them. Loading opens the name first and then asks the open descriptor what it
 * is: a regular file is read at its known size, anything else but a directory goes through a
 * buffer that grows until the input ends. Both paths share one read loop that absorbs short reads
 * and interrupts, and saving has its counterpart for writes.
 */
#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

int open_flags(link_rule links) {
    // O_NOFOLLOW covers just the last component of the path; links in its directories are still
    // followed.
    return O_CLOEXEC | (links == link_rule::refuse ? O_NOFOLLOW : 0);
}

// Null means out of memory, which callers must test for; the bytes start uninitialised.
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

// Bytes appended after the size was taken are not read; an empty file passes with a count of 0.
load_result read_regular(int fd, std::size_t size) {
    whole_file file{allocate(size), size};
    if (!file.data) return {std::nullopt, std::strerror(ENOMEM)};
    const long long got = read_up_to(fd, file.data.get(), size);
    if (got < 0) return {std::nullopt, std::strerror(errno)};
    if (static_cast<std::size_t>(got) != size) {
        return {std::nullopt, "file shrank from " + std::to_string(size) + " to " +
                                  std::to_string(got) + " bytes while it was read"};
    }
    return {std::move(file), {}};
}

// A pipe or device is read to its end, but not without bound: /dev/zero has
// no end. Anything past this size is no sprite bank anyway.
constexpr std::size_t max_stream_size = std::size_t{1} << 30;

load_result read_stream(int fd) {
    whole_file file{allocate(0), 0};
    std::size_t capacity = 0;
    for (;;) {
        if (file.size == capacity) {
            if (capacity >= max_stream_size) {
                return {std::nullopt, "gives more than " + std::to_string(max_stream_size >> 20) +
                                          " MiB without ending; not a sprite bank"};
            }
            // Doubles from 64 KiB, so a 100000-byte stream fills 65536, moves to 131072 and ends
            // there with size 100000.
            const std::size_t grown = capacity == 0 ? 65536 : capacity * 2;
            auto bigger = allocate(grown);
            if (!bigger) return {std::nullopt, std::strerror(ENOMEM)};
            if (file.size > 0) std::memcpy(bigger.get(), file.data.get(), file.size);
            file.data = std::move(bigger);
            capacity = grown;
        }
        const long long got = read_up_to(fd, file.data.get() + file.size, capacity - file.size);
        if (got < 0) return {std::nullopt, std::strerror(errno)};
        // The space asked for is never zero here, so a count of 0 can only mean the end.
        if (got == 0) return {std::move(file), {}};
        file.size += static_cast<std::size_t>(got);
    }
}

}  // namespace

load_result load_whole_file(const char* name, link_rule links) {
    const int fd = open(name, O_RDONLY | O_NOCTTY | open_flags(links));
    if (fd < 0) return {std::nullopt, std::strerror(errno)};
    load_result result;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        result = {std::nullopt, std::strerror(errno)};
    } else if (S_ISDIR(st.st_mode)) {
        result = {std::nullopt, std::strerror(EISDIR)};
    } else if (S_ISREG(st.st_mode)) {
        result = read_regular(fd, static_cast<std::size_t>(st.st_size));
    } else {
        result = read_stream(fd);
    }
    // The result already holds its error text, so close may change errno.
    close(fd);  // read-only: nothing a failed close could lose
    return result;
}

// Returns 0 or the errno value itself. If 4 of 10 bytes are taken, the next call offers the 6 from
// offset 4.
int write_all(int fd, const std::uint8_t* data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, data + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

save_result save_whole_file(const char* name, const std::uint8_t* block, std::uint32_t length,
                            link_rule links) {
    // O_TRUNC empties an existing file at once, so a later failure leaves it empty or partial.
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | open_flags(links), 0666);
    if (fd < 0) return {0, std::strerror(errno)};
    const int write_error = write_all(fd, block, length);
    // Closes even after a failed write, whose error is kept apart and reported first.
    const int close_error = close(fd) == 0 ? 0 : errno;
    if (write_error != 0) return {0, std::strerror(write_error)};
    if (close_error != 0) return {0, std::strerror(close_error)};
    return {length, {}};
}
