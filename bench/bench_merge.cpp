// SPDX-License-Identifier: MIT
// Times bankjoin against cat on the same input files, in the same run,
// taking turns (bench_timing.h):
//   bench_merge BANKJOIN [REPEATS]
// Two merges: the largest the tool takes (255 inputs, 255 sprites of the
// largest size in all, about 8 MB of pixels) and a typical one (8 banks of 12
// sprites of 32 x 32). cat moves the bytes once, from the inputs into one
// file, once as a shell runs it (cat ... > out) and once started with its
// output open; bankjoin moves them through its scratch files. Prints the
// median and spread of each, the ratios with their spread, and the peak
// resident memory.
#include <tests/support/bank_builder.h>
#include <tests/support/disk.h>
#include <tests/support/run_tool.h>

#include "bench_timing.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace bankjoin;

namespace {

// Writes the banks into a fresh directory and returns its name.
std::string write_banks(const std::vector<test_bank::built>& banks) {
    const std::string dir = make_temp_dir("bankjoin-bench");
    if (dir.empty()) std::exit(1);
    for (std::size_t i = 0; i < banks.size(); ++i) {
        if (!write_file(dir + "/in" + std::to_string(i) + ".bnk", banks[i].file)) std::exit(1);
    }
    return dir;
}

void bench_merge_of(const char* title, const std::string& bankjoin, const std::string& dir, int inputs, int sprites,
                    int repeats) {
    std::vector<std::string> names;
    std::string cat_line = "cat";
    for (int i = 0; i < inputs; ++i) {
        names.push_back("in" + std::to_string(i) + ".bnk");
        cat_line += " " + names.back();
    }
    std::vector<std::string> merge{bankjoin, "merged.bnk"};
    merge.insert(merge.end(), names.begin(), names.end());
    std::vector<std::string> cat{"cat"};
    cat.insert(cat.end(), names.begin(), names.end());
    // Each writes and closes a file of its own: bankjoin its merge, the
    // shell the file it opens for cat, cat run directly the file it is
    // started with as its output (opened by the child, closed at its exit).
    const std::vector<bench::command> commands = {
        {"bankjoin", merge},
        {"sh -c 'cat ... > out'", {"sh", "-c", cat_line + " > cat-shell.out"}},
        {"cat ... (output opened for it)", cat, "cat-direct.out"}};
    const std::vector<bench::timing> t = bench::interleaved(dir, commands, repeats);
    struct stat in_st {
    }, out_st{};
    std::size_t total = 0;
    for (const std::string& n : names) {
        if (stat((dir + "/" + n).c_str(), &in_st) == 0) total += static_cast<std::size_t>(in_st.st_size);
    }
    stat((dir + "/merged.bnk").c_str(), &out_st);
    // imgdata, the largest scratch file, holds the merged bank's pixel data:
    // all of it but the header, the CLUT blocks and the table.
    const long long imgdata = static_cast<long long>(out_st.st_size) - 12 - 32LL * inputs - 8LL * sprites;
    const long budget = static_cast<long>(imgdata / 1024 + 4096);
    std::printf("%s: %d inputs, %zu bytes in, %lld bytes out (imgdata %lld), %d rounds, median (fastest-slowest)\n",
                title, inputs, total, static_cast<long long>(out_st.st_size), imgdata, repeats);
    for (std::size_t c = 0; c < commands.size(); ++c) bench::print_timing(commands[c], t[c]);
    bench::print_ratio("bankjoin / shell's cat", t[0], t[1], 0);
    bench::print_ratio("bankjoin / cat run directly", t[0], t[2], 0);
    std::printf("  bankjoin's peak against imgdata + 4 MiB (%ld KiB): %s\n", budget,
                t[0].max_rss_kib <= budget ? "within" : "OVER");
    remove_tree(dir);
}

}  // namespace

// Run as "bench_merge BANKJOIN [REPEATS]": writes the banks, then runs itself
// again as "bench_merge --measure ..." so that the process that starts the
// timed commands is small (a child's peak memory counts what it was forked from).
int main(int argc, char** argv) {
    if (argc >= 6 && std::string(argv[1]) == "--measure") {
        const int repeats = std::atoi(argv[3]);
        bench_merge_of("largest merge", argv[2], argv[4], 255, 255, repeats);
        bench_merge_of("typical merge", argv[2], argv[5], 8, 96, repeats);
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
    // The commands run in the banks' directory: BANKJOIN by its whole path.
    char bankjoin[PATH_MAX];
    if (!realpath(argv[1], bankjoin)) {
        std::perror(argv[1]);
        return 1;
    }
    std::string repeats = argc > 2 ? argv[2] : "31";
    char measure[] = "--measure";
    char* args[] = {argv[0], measure, bankjoin, repeats.data(), largest.data(), typical.data(), nullptr};
    execv("/proc/self/exe", args);
    std::perror("bench_merge: exec");
    return 1;
}
