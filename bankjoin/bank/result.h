// SPDX-License-Identifier: MIT
// The one shape of result across the library: a value or the reason why not
// (`result<T>`), and done or the reason why not (`status`).
//
// A reason is one line of plain words without the file name, which the
// caller adds when it reports it: "CLUT block at offset 40 runs past the end
// of the 44-byte file". Nothing here throws.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace bankjoin {

struct failure {
    std::string reason;
};

inline failure fail(std::string reason) { return {std::move(reason)}; }

// Both shapes are reached the same way: ok() (or the bool they convert to)
// says whether it worked, `error` is the failure itself, meaningful only
// when it did not, and reason() its words ("" when it worked).

// A value, or the failure of type F why not.
template <class T, class F = failure>
struct result {
    std::optional<T> value;
    F error;  // meaningful only when there is no value

    result(T v) : value(std::move(v)) {}
    result(F f) : error(std::move(f)) {}
    // From a result of another failure type that converts to this one.
    template <class G>
        requires(!std::is_same_v<G, F> && std::is_convertible_v<G, F>)
    result(result<T, G> other) : value(std::move(other.value)), error(std::move(other.error)) {}
    template <class G>
        requires(!std::is_same_v<G, F> && std::is_convertible_v<G, F> && !std::is_same_v<G, T>)
    result(G f) : error(std::move(f)) {}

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

// Done, or the failure of type F why not.
template <class F = failure>
struct basic_status {
    F error;  // meaningful only when not done

    basic_status() = default;
    basic_status(F f) : error(std::move(f)), failed(true) {}
    template <class G>
        requires(!std::is_same_v<G, F> && std::is_convertible_v<G, F>)
    basic_status(G f) : error(F(std::move(f))), failed(true) {}
    template <class G>
        requires(!std::is_same_v<G, F> && std::is_convertible_v<G, F>)
    basic_status(basic_status<G> other) {
        if (!other.ok()) *this = basic_status(F(std::move(other.error)));
    }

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

using status = basic_status<failure>;

// Done: `return done();` reads better than `return {};`.
inline status done() { return {}; }

}  // namespace bankjoin
