// SPDX-License-Identifier: MIT
// Failures of system calls, in the system's own words.
#pragma once

#include <bankjoin/base/run_result.h>

#include <cstring>
#include <string>

namespace bankjoin {

// "No such file or directory", keeping the errno for callers that tell
// causes apart.
inline run_failure fail_errno(int error) { return {std::strerror(error), std::nullopt, error}; }

// "<action>: <the system's words>", e.g. "cannot write: No space left on device".
inline run_failure fail_errno(const char* action, int error) {
    return {std::string(action) + ": " + std::strerror(error), std::nullopt, error};
}

}  // namespace bankjoin
