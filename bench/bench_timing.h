// SPDX-License-Identifier: MIT
// Timing commands against their floor, fairly: each command runs as its own
// process from start to end (its files written and closed), the commands
// take turns round after round so that a change in the machine's load
// touches them alike, and each gets its median, its spread (the fastest and
// slowest round) and its peak resident memory. Ratios are of medians from
// the same rounds.
//
// Quick mode (BANKJOIN_BENCH_QUICK set to anything but 0 or nothing, as CI
// runs every benchmark): one round of each command and no warm-up, on the
// smaller inputs where a benchmark has several sizes. It shows that the
// benchmark builds and runs, and measures nothing.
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

inline bool quick_mode() {
    const char* quick = std::getenv("BANKJOIN_BENCH_QUICK");
    return quick && *quick && std::string(quick) != "0";
}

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
    std::string stderr_path = "";  // in `dir`, opened as stdout_path is; empty: the benchmark's own
};

struct timing {
    double median = 0, fastest = 0, slowest = 0;
    long max_rss_kib = 0;
    std::vector<double> rounds;  // the seconds of each round, in order
};

// Runs argv in `dir`; the wall time from fork to reaped exit.
inline double run_once(const std::string& dir, const command& c, long& max_rss_kib) {
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int out = open(c.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || dup2(out, 1) < 0) _exit(126);
        if (!c.stderr_path.empty()) {
            const int err = open(c.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (err < 0 || dup2(err, 2) < 0) _exit(126);
        }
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
        const std::string said = c.stderr_path.empty() ? "" : "; what it said is in " + dir + "/" + c.stderr_path;
        std::fprintf(stderr, "bench: %s failed (status %d)%s\n", c.name.c_str(), status, said.c_str());
        std::exit(1);
    }
    max_rss_kib = std::max(max_rss_kib, usage.ru_maxrss);
    return seconds;
}

// One warm-up round, then `rounds` rounds of every command in turn (in quick
// mode one round, no warm-up).
inline std::vector<timing> interleaved(const std::string& dir, const std::vector<command>& commands, int rounds) {
    std::vector<std::vector<double>> seconds(commands.size());
    std::vector<timing> out(commands.size());
    long ignored = 0;
    if (quick_mode()) {
        rounds = 1;
    } else {
        for (const command& c : commands) run_once(dir, c, ignored);
    }
    for (int i = 0; i < rounds; ++i) {
        for (std::size_t c = 0; c < commands.size(); ++c) {
            seconds[c].push_back(run_once(dir, commands[c], out[c].max_rss_kib));
        }
    }
    for (std::size_t c = 0; c < commands.size(); ++c) {
        std::vector<double>& s = seconds[c];
        out[c].rounds = s;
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

// The ratio of the medians, and its spread: the least and the greatest
// ratio of one round's times.
struct ratio {
    double median = 0, least = 0, greatest = 0;
};

inline ratio ratio_of(const timing& a, const timing& b) {
    ratio r{a.median / b.median, 0, 0};
    for (std::size_t i = 0; i < a.rounds.size() && i < b.rounds.size(); ++i) {
        const double x = a.rounds[i] / b.rounds[i];
        r.least = i == 0 ? x : std::min(r.least, x);
        r.greatest = i == 0 ? x : std::max(r.greatest, x);
    }
    return r;
}

// "  ratio bankmake / libpng decode   0.91 (0.85-0.97)  goal at most 1.00"
// (no goal when it is 0).
inline void print_ratio(const char* what, const timing& a, const timing& b, double goal) {
    const ratio r = ratio_of(a, b);
    std::printf("  ratio %-44s %5.2f (%.2f-%.2f)", what, r.median, r.least, r.greatest);
    if (goal > 0) std::printf("  goal at most %.2f: %s", goal, r.median <= goal ? "met" : "MISSED");
    std::printf("\n");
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
