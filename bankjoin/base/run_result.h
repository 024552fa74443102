// SPDX-License-Identifier: MIT
// Failures as the commands report them: besides the reason, the file to
// blame when the caller cannot tell (a scratch file, the second of two
// images) and the system's errno when a system call failed, so that callers
// can tell causes apart. Built on result.h; not part of the installed
// library, whose callers name their own files.
#pragma once

#include <bankjoin/bank/result.h>

#include <optional>
#include <string>
#include <utility>

namespace bankjoin {

struct run_failure {
    std::string reason;
    std::optional<std::string> file;  // the file to blame, when the caller cannot tell
    int code = 0;                     // the system's errno, when a system call failed

    run_failure() = default;
    run_failure(std::string why, std::optional<std::string> blamed, int errno_value)
        : reason(std::move(why)), file(std::move(blamed)), code(errno_value) {}
    run_failure(failure f) : reason(std::move(f.reason)) {}
};

template <class T>
using run_result = result<T, run_failure>;
using run_status = basic_status<run_failure>;

inline run_failure fail_in(std::string file, std::string reason) { return {std::move(reason), std::move(file), 0}; }

}  // namespace bankjoin
