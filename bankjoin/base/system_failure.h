// SPDX-License-Identifier: MIT
// Failures of system calls, in the system's own words, with their errno
// (failure_kind::system).
#pragma once

#include <bankjoin/bank/result.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace bankjoin {

// "No such file or directory", keeping the errno for callers that tell
// causes apart.
inline failure fail_errno(int error) { return {std::strerror(error), std::nullopt, error}; }

// "<action>: <the system's words>", e.g. "cannot write: No space left on device".
inline failure fail_errno(const char* action, int error) {
    return {std::string(action) + ": " + std::strerror(error), std::nullopt, error};
}

// "Cannot allocate memory", for a block or a container that cannot be had.
inline failure out_of_memory() { return fail_errno(ENOMEM); }

}  // namespace bankjoin
