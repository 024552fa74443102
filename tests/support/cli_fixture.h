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
#include <cstdlib>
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

// The path of a system program where systems keep them, or empty when it is
// not there.
inline std::string find_program(const char* name) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/", "/usr/local/bin/"}) {
        const std::string path = std::string(dir) + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// The user and group nobody.
inline constexpr unsigned nobody_id = 65534;

// The start of a command line that runs the rest as the user nobody, in the
// group nobody and no other; empty, with the reason in `why`, where
// privileges cannot be dropped: that needs root and setpriv.
inline std::vector<std::string> as_nobody(const std::string& dir, std::string& why) {
    const std::string setpriv = find_program("setpriv");
    if (geteuid() != 0 || setpriv.empty()) {
        why = "dropping privileges needs root and setpriv";
        return {};
    }
    const std::string id = std::to_string(nobody_id);
    std::vector<std::string> prefix = {setpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    std::vector<std::string> probe = prefix;
    probe.push_back("true");
    if (const command_result r = run_command(dir, probe); r.exit_status != 0) {
        why = "cannot drop privileges here: " + r.err;
        return {};
    }
    return prefix;
}

// End-to-end runs under strace, each test skipped where strace is missing
// or cannot trace. The trace goes to `trace_log`, beside the directory so
// that snapshots leave it out, removed after the test.
class TracedCli : public Cli {
protected:
    void SetUp() override {
        Cli::SetUp();
        trace_log = dir + ".trace";
        strace = find_program("strace");
        if (strace.empty()) GTEST_SKIP() << "no strace here";
        const command_result probe = run_command(dir, {strace, "-o", trace_log, "true"});
        unlink(trace_log.c_str());
        if (probe.exit_status != 0) GTEST_SKIP() << "strace cannot trace here: " << probe.err;
    }
    void TearDown() override {
        unlink(trace_log.c_str());
        Cli::TearDown();
    }

    // Runs `command` under strace with `options` (the calls to trace, a
    // fault to inject), its children followed, the trace to `trace_log`. A
    // sanitized build's leak checker cannot work under ptrace, so it is off
    // for these runs.
    command_result traced(const std::vector<std::string>& options, const std::vector<std::string>& command) const {
        std::vector<std::string> argv{strace, "-f", "-qq", "-o", trace_log};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), command.begin(), command.end());
        return run_command(dir, argv, [] {
            const char* old = getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(old ? old : "") + (old ? ":" : "") + "detect_leaks=0").c_str(), 1);
        });
    }

    std::string strace, trace_log;
};

}  // namespace bankjoin
