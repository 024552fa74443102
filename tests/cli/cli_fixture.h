// SPDX-License-Identifier: MIT
// A fresh directory per end-to-end test, with helpers to put files in it and
// to see exactly what a run left there (tests/support/temp_dir_fixture.h), and the
// built commands to run in it.
#pragma once

#include <tests/support/bank_builder.h>
#include <tests/support/run_tool.h>
#include <tests/support/temp_dir_fixture.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bankjoin {

using test_bank::bytes;

// Runs a built program with these arguments in `dir`.
inline command_result run_program(const char* program, const std::string& dir, const std::vector<std::string>& args,
                                  const std::function<void()>& in_child = {},
                                  const std::function<void(int pid)>& on_started = {},
                                  std::chrono::milliseconds timeout = default_run_timeout) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(dir, argv, in_child, on_started, timeout);
}

// Runs the built bankjoin with these arguments.
inline command_result run_bankjoin(const std::string& dir, const std::vector<std::string>& args,
                                   const std::function<void()>& in_child = {},
                                   const std::function<void(int pid)>& on_started = {},
                                   std::chrono::milliseconds timeout = default_run_timeout) {
    return run_program(BANKJOIN_PATH, dir, args, in_child, on_started, timeout);
}

// Runs the built bankinfo with these arguments.
inline command_result run_bankinfo(const std::string& dir, const std::vector<std::string>& args,
                                   const std::function<void()>& in_child = {},
                                   const std::function<void(int pid)>& on_started = {},
                                   std::chrono::milliseconds timeout = default_run_timeout) {
    return run_program(BANKINFO_PATH, dir, args, in_child, on_started, timeout);
}

// Runs the built bankmake with these arguments.
inline command_result run_bankmake(const std::string& dir, const std::vector<std::string>& args,
                                   const std::function<void()>& in_child = {},
                                   const std::function<void(int pid)>& on_started = {},
                                   std::chrono::milliseconds timeout = default_run_timeout) {
    return run_program(BANKMAKE_PATH, dir, args, in_child, on_started, timeout);
}

// The write end of the FIFO at `fifo`, opened once the run `pid` holds the
// FIFO open for reading: an open for writing without blocking succeeds only
// then. A bankjoin given the FIFO as an input is then past everything it does
// before that input (its scratch files made and set up, the inputs before it
// gathered, its progress line out), and waits for what the FIFO gives. -1 if
// the run ended first. The descriptor blocks on writes and is not inherited.
inline int open_fifo_when_read(const std::string& fifo, pid_t pid) {
    int fd = -1;
    wait_while_running(pid, [&] { return (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
    if (fd >= 0) fcntl(fd, F_SETFL, 0);
    return fd;
}

using names = std::set<std::string>;

// Every entry under the directory: its kind, permission bits, and contents
// (a file's bytes, a link's target).
using snapshot = std::map<std::string, std::string>;

class Cli : public TempDir {};

}  // namespace bankjoin
