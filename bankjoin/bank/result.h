// SPDX-License-Identifier: MIT
// The one shape of result across the library and the commands: a value or
// the reason why not (`result<T>`), and done or the reason why not
// (`status`).
//
// A failure carries a kind, for code that tells causes apart (no code reads
// the words), and a reason: one line of plain words without the file name,
// which the caller adds when it reports it: "CLUT block at offset 40 runs
// past the end of the 44-byte file". Where the caller cannot tell which file
// is to blame (a scratch file, the second of two images) the failure names
// it; where a system call failed it keeps the errno. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace bankjoin {

enum class failure_kind : std::uint8_t {
    refused,  // the input or the request is not what it must be; the reason says how
    not_png,  // the file does not begin as a PNG file does
    system,   // a system call failed; `code` is its errno
    // The one CLUT block of a bank being made cannot take what an image
    // needs (a 17th colour, a palette that disagrees), which a bank of many
    // blocks can: its maker tries again with many blocks.
    needs_more_blocks,
};

struct failure {
    failure_kind kind = failure_kind::refused;
    std::string reason;
    std::optional<std::string> file;  // the file to blame, when the caller cannot tell
    int code = 0;                     // the system's errno, for failure_kind::system

    failure() = default;
    explicit failure(std::string why, failure_kind what = failure_kind::refused) : kind(what), reason(std::move(why)) {}
    // A failure of a system call (errno_value not 0) or a refusal, blamed on
    // `blamed` when it names a file.
    failure(std::string why, std::optional<std::string> blamed, int errno_value)
        : kind(errno_value != 0 ? failure_kind::system : failure_kind::refused),
          reason(std::move(why)),
          file(std::move(blamed)),
          code(errno_value) {}
};

inline failure fail(std::string reason, failure_kind kind = failure_kind::refused) {
    return failure(std::move(reason), kind);
}
// The same, blamed on `file`.
inline failure fail_in(std::string file, std::string reason) { return {std::move(reason), std::move(file), 0}; }

// A failure handed up to be reported: told against `file` whatever file it
// named (for a step whose every message is about the file it works on)...
inline failure blamed_on(std::string file, failure why) {
    why.file = std::move(file);
    return why;
}
// ... told against `file` unless it names its own...
inline failure blamed_unless_named(std::string file, failure why) {
    if (!why.file) why.file = std::move(file);
    return why;
}
// ... or told against no one file.
inline failure blamed_on_none(const failure& why) {
    failure unblamed(why.reason, std::nullopt, why.code);
    unblamed.kind = why.kind;
    return unblamed;
}

// Both shapes are reached the same way: ok() (or the bool they convert to)
// says whether it worked, `error` is the failure itself, meaningful only
// when it did not, and reason() its words ("" when it worked).

// A value, or the failure why not.
template <class T>
struct result {
    std::optional<T> value;
    failure error;  // meaningful only when there is no value

    result(T v) : value(std::move(v)) {}
    result(failure f) : error(std::move(f)) {}

    bool ok() const { return value.has_value(); }
    explicit operator bool() const { return value.has_value(); }
    const std::string& reason() const { return ok() ? no_reason() : error.reason; }
    T& operator*() { return *value; }
    const T& operator*() const { return *value; }
    T* operator->() { return &*value; }
    const T* operator->() const { return &*value; }

private:
    static const std::string& no_reason() {
        static const std::string none;
        return none;
    }
};

// Done, or the failure why not.
struct status {
    failure error;  // meaningful only when not done

    status() = default;
    status(failure f) : error(std::move(f)), failed(true) {}

    bool ok() const { return !failed; }
    explicit operator bool() const { return !failed; }
    const std::string& reason() const { return failed ? error.reason : no_reason(); }

private:
    bool failed = false;
    static const std::string& no_reason() {
        static const std::string none;
        return none;
    }
};

// Done: `return done();` reads better than `return {};`.
inline status done() { return {}; }

}  // namespace bankjoin
