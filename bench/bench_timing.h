// SPDX-License-Identifier: MIT
// Timing commands against their floor, fairly: each command runs as its own
// process from start to end (its files written and closed), the commands
// take turns round after round so that a change in the machine's load
// touches them alike, and each gets its median, its spread (the fastest and
// slowest round) and its peak resident memory. Ratios are of medians from
// the same rounds.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bankjoin::bench {

inline double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A command and where its standard output goes: /dev/null, or a file it
// writes, opened (created, truncated) by the child itself so that the
// opening and the close at its exit are in its time.
struct command {
    std::string name;
    std::vector<std::string> argv;
    std::string stdout_path = "/dev/null";
};

struct timing {
    double median = 0, fastest = 0, slowest = 0;
    long max_rss_kib = 0;
};

// Runs argv in `dir`; the wall time from fork to reaped exit.
inline double run_once(const std::string& dir, const command& c, long& max_rss_kib) {
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int out = open(c.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || dup2(out, 1) < 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : c.argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid > 0) wait4(pid, &status, 0, &usage);
    const double seconds = now() - start;
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench: %s failed (status %d)\n", c.name.c_str(), status);
        std::exit(1);
    }
    max_rss_kib = std::max(max_rss_kib, usage.ru_maxrss);
    return seconds;
}

// One warm-up round, then `rounds` rounds of every command in turn.
inline std::vector<timing> interleaved(const std::string& dir, const std::vector<command>& commands, int rounds) {
    std::vector<std::vector<double>> seconds(commands.size());
    std::vector<timing> out(commands.size());
    long ignored = 0;
    for (const command& c : commands) run_once(dir, c, ignored);
    for (int i = 0; i < rounds; ++i) {
        for (std::size_t c = 0; c < commands.size(); ++c) {
            seconds[c].push_back(run_once(dir, commands[c], out[c].max_rss_kib));
        }
    }
    for (std::size_t c = 0; c < commands.size(); ++c) {
        std::vector<double>& s = seconds[c];
        std::sort(s.begin(), s.end());
        out[c].median = s[s.size() / 2];
        out[c].fastest = s.front();
        out[c].slowest = s.back();
    }
    return out;
}

// "  bankinfo --png     41.20 ms (39.8-45.1)  peak  12345 KiB"
inline void print_timing(const command& c, const timing& t) {
    std::printf("  %-34s %8.2f ms (%.2f-%.2f)  peak %7ld KiB\n", c.name.c_str(), t.median * 1e3, t.fastest * 1e3,
                t.slowest * 1e3, t.max_rss_kib);
}

inline void print_ratio(const char* what, const timing& a, const timing& b, double goal) {
    std::printf("  ratio %-40s %5.2f  (goal at most %.2f)\n", what, a.median / b.median, goal);
}

// The path of the running program, for running itself as a floor.
inline std::string self_path() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) std::exit(1);
    self[n] = '\0';
    return self;
}

}  // namespace bankjoin::bench
