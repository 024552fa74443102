// The one shape of result across the code: a value or the reason why not
// (`result<T>`), and done or the reason why not (`status`).
//
// A reason is one line of plain words without the file name, which the
// command adds when it reports it: "CLUT block at offset 40 runs past the end
// of the 44-byte file". When the failure concerns a file other than the one
// the caller asked about (a scratch file, the second of two inputs), the
// failure names it. Nothing here throws.
#pragma once

#include <optional>
#include <string>
#include <utility>

struct failure {
    std::string reason;
    std::optional<std::string> file;  // the file to blame, when the caller cannot tell
    int code = 0;  // the system's errno, when a system call failed
};

inline failure fail(std::string reason) { return {std::move(reason), std::nullopt, 0}; }
inline failure fail_in(std::string file, std::string reason) {
    return {std::move(reason), std::move(file), 0};
}

template <class T>
struct result {
    std::optional<T> value;
    failure error;  // meaningful only when there is no value

    result(T v) : value(std::move(v)) {}
    result(failure f) : error(std::move(f)) {}

    bool ok() const { return value.has_value(); }
    explicit operator bool() const { return value.has_value(); }
    T& operator*() { return *value; }
    const T& operator*() const { return *value; }
    T* operator->() { return &*value; }
    const T* operator->() const { return &*value; }
};

struct status {
    std::optional<failure> error;  // none when done

    status() = default;
    status(failure f) : error(std::move(f)) {}

    bool ok() const { return !error.has_value(); }
    const std::string& reason() const {
        static const std::string none;
        return error ? error->reason : none;
    }
};

// Done: `return done();` reads better than `return {};`.
inline status done() { return {}; }
