// Runs a command in a given directory and captures what it printed and how it
// ended, for end-to-end tests of the built tool.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct run_result {
    int exit_status = -1;  // -1 when the process was killed by a signal
    int signal = 0;        // the signal that ended it, or 0
    std::string out;
    std::string err;
};

// `in_child` runs in the child after the fork, before exec (set a limit, a
// umask, drop privileges). `on_started` runs in the parent with the child's
// pid once it has started (send it a signal).
run_result run_command(const std::string& dir, const std::vector<std::string>& argv,
                       const std::function<void()>& in_child = {},
                       const std::function<void(int pid)>& on_started = {});
