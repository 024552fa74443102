// SPDX-License-Identifier: MIT
// Runs a command in a given directory, for end-to-end tests of the built
// tools and for the benchmarks: fork and exec written once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bankjoin {

// The descriptors a child gets as its standard input, output and error;
// -1 leaves the parent's in place.
struct child_stdio {
    int in = -1;
    int out = -1;
    int err = -1;
};

// Starts argv (argv[0] found through PATH when it has no slash) in `dir`
// with `stdio`, in a process group of its own that is killed when the
// calling thread ends, with default signal handling and no signal blocked.
// `in_child` runs in the child just before exec (set a limit, a umask, close
// a descriptor). Returns the child's pid, or -1.
pid_t start_command(const std::string& dir, const std::vector<std::string>& argv, child_stdio stdio,
                    const std::function<void()>& in_child = {});

struct command_result {
    int exit_status = -1;    // -1 when the process was killed by a signal
    int signal = 0;          // the signal that ended it, or 0
    bool timed_out = false;  // it was still running at the deadline and was killed
    std::string out;
    std::string err;
};

inline constexpr std::chrono::milliseconds default_run_timeout{60000};

// Runs argv to its end, its standard input an empty pipe, capturing what it
// prints. `on_started` runs in the parent with the child's pid once it has
// started (send it a signal). A run still going after `timeout` is killed
// with its whole process group by SIGKILL, and says so in `timed_out`, so
// that a hang fails the test instead of stalling it.
command_result run_command(const std::string& dir, const std::vector<std::string>& argv,
                           const std::function<void()>& in_child = {},
                           const std::function<void(int pid)>& on_started = {},
                           std::chrono::milliseconds timeout = default_run_timeout);

// Polls `condition` until it holds, for as long as the child `pid` (one not
// yet waited for, as in `on_started`) is still running, and at most `limit`.
// False when the child ended first: what it was waited for will not come.
// The child is left to be waited for.
bool wait_while_running(pid_t pid, const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = default_run_timeout);

}  // namespace bankjoin
