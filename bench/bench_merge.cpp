// Times bankjoin against cat on the same input files, in the same run:
//   bench_merge BANKJOIN [REPEATS]
// Two merges: the largest the tool takes (255 inputs, 255 sprites of the
// largest size in all, about 8 MB of pixels) and a typical one (8 banks of 12
// sprites of 32 x 32). cat moves the bytes once, from the inputs into one
// file; bankjoin moves them through its scratch files. Prints the median wall
// time of each, their ratio, and the peak resident memory of each.
#include <bankjoin/support/bank_builder.h>
#include <bankjoin/support/disk.h>
#include <bankjoin/support/run_tool.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace bankjoin;

namespace {

struct measured {
    double seconds;
    long max_rss_kib;
};

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs argv in `dir`, standard output to `stdout_path` (or /dev/null).
measured run(const std::string& dir, const std::vector<std::string>& argv, const char* stdout_path) {
    const int out = open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        std::fprintf(stderr, "bench_merge: %s: cannot open\n", stdout_path);
        std::exit(1);
    }
    const double start = now();
    const pid_t pid = start_command(dir, argv, {-1, out, -1});
    int status = 0;
    rusage usage{};
    if (pid > 0) wait4(pid, &status, 0, &usage);
    const double seconds = now() - start;
    close(out);
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_merge: %s failed\n", argv[0].c_str());
        std::exit(1);
    }
    return {seconds, usage.ru_maxrss};
}

struct summary {
    double median_seconds;
    long max_rss_kib;
};

summary repeat(int times, const std::string& dir, const std::vector<std::string>& argv, const char* out) {
    std::vector<double> seconds;
    long rss = 0;
    for (int i = 0; i < times; ++i) {
        const measured m = run(dir, argv, out);
        seconds.push_back(m.seconds);
        rss = std::max(rss, m.max_rss_kib);
    }
    std::sort(seconds.begin(), seconds.end());
    return {seconds[seconds.size() / 2], rss};
}

// Writes the banks into a fresh directory and returns its name.
std::string write_banks(const std::vector<test_bank::built>& banks) {
    const std::string dir = make_temp_dir("bankjoin-bench");
    if (dir.empty()) std::exit(1);
    for (std::size_t i = 0; i < banks.size(); ++i) {
        if (!write_file(dir + "/in" + std::to_string(i) + ".bnk", banks[i].file)) std::exit(1);
    }
    return dir;
}

void bench(const char* title, const std::string& bankjoin, const std::string& dir, int inputs, int sprites,
           int repeats) {
    std::vector<std::string> names;
    for (int i = 0; i < inputs; ++i) names.push_back("in" + std::to_string(i) + ".bnk");
    std::vector<std::string> merge{bankjoin, "merged.bnk"};
    merge.insert(merge.end(), names.begin(), names.end());
    std::vector<std::string> cat{"cat"};
    cat.insert(cat.end(), names.begin(), names.end());
    run(dir, merge, "/dev/null");  // warm the page cache, and learn the sizes
    struct stat in_st{}, out_st{};
    std::size_t total = 0;
    for (const std::string& n : names) {
        if (stat((dir + "/" + n).c_str(), &in_st) == 0) total += static_cast<std::size_t>(in_st.st_size);
    }
    stat((dir + "/merged.bnk").c_str(), &out_st);
    // imgdata, the largest scratch file, holds the merged bank's pixel data:
    // all of it but the header, the CLUT blocks and the table.
    const long long imgdata = static_cast<long long>(out_st.st_size) - 12 - 32LL * inputs - 8LL * sprites;
    const summary b = repeat(repeats, dir, merge, "/dev/null");
    const summary c = repeat(repeats, dir, cat, (dir + "/cat.out").c_str());
    const long budget = static_cast<long>(imgdata / 1024 + 4096);
    std::printf("%s: %d inputs, %zu bytes in, %lld bytes out (imgdata %lld), median of %d runs\n", title,
                inputs, total, static_cast<long long>(out_st.st_size), imgdata, repeats);
    std::printf("  bankjoin  %8.2f ms  peak %6ld KiB\n", b.median_seconds * 1e3, b.max_rss_kib);
    std::printf("  cat       %8.2f ms  peak %6ld KiB\n", c.median_seconds * 1e3, c.max_rss_kib);
    std::printf("  ratio     %8.2f x   bankjoin's peak against imgdata + 4 MiB (%ld KiB): %s\n",
                b.median_seconds / c.median_seconds, budget, b.max_rss_kib <= budget ? "within" : "OVER");
    remove_tree(dir);
}

}  // namespace

// Run as "bench_merge BANKJOIN [REPEATS]": writes the banks, then runs itself
// again as "bench_merge --measure ..." so that the process that starts the
// timed commands is small (a child's peak memory counts what it was forked from).
int main(int argc, char** argv) {
    if (argc >= 6 && std::string(argv[1]) == "--measure") {
        const int repeats = std::atoi(argv[3]);
        bench("largest merge", argv[2], argv[4], 255, 255, repeats);
        bench("typical merge", argv[2], argv[5], 8, 96, repeats);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_merge BANKJOIN [REPEATS]\n");
        return 2;
    }
    std::string largest, typical;
    {
        std::vector<test_bank::built> banks;
        for (int i = 0; i < 255; ++i) {
            banks.push_back(test_bank::make_bank({{255, 255, 0}}, {1, 0, false, static_cast<std::uint8_t>(i)}));
        }
        largest = write_banks(banks);
        banks.clear();
        for (int i = 0; i < 8; ++i) {
            banks.push_back(test_bank::make_bank(std::vector<test_bank::sprite>(12, {32, 32, 0}),
                                                 {2, 0, false, static_cast<std::uint8_t>(i)}));
        }
        typical = write_banks(banks);
    }
    std::string repeats = argc > 2 ? argv[2] : "31";
    char measure[] = "--measure";
    char* args[] = {argv[0], measure, argv[1], repeats.data(), largest.data(), typical.data(), nullptr};
    execv("/proc/self/exe", args);
    std::perror("bench_merge: exec");
    return 1;
}
