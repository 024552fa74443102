// SPDX-License-Identifier: MIT
// Times the start-up of the three commands against plain C programs that
// do nothing, each linked with the libraries of its command
// (startup_nothing.c):
//   bench_startup BANKJOIN BANKINFO BANKMAKE NOTHING_JOIN NOTHING_INFO NOTHING_MAKE [ROUNDS]
// Each command runs an empty job as a process of its own, taking turns with
// the others round after round:
// - bankinfo and bankmake --version: the command line read, the process
//   readied, one line written;
// - bankjoin with no arguments, which has no options: its usage line
//   written, and the exit status of the usage (0) given;
// - bankjoin empty.bnk: a merge of no banks into one file, its 12-byte
//   header, written the careful way.
// Each has a floor linked with its command's libraries. The first three's
// does nothing and exits with status 0, as they do; the empty merge's does
// its job's work too: it writes the same 12 bytes to a file of its own the
// same careful way (an unnamed file, linked under a temporary name renamed
// over the file of the round before), so that the ratio is of start-up and
// the merge's own work alone.
#include "bench_timing.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace bankjoin::bench;

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(
            stderr,
            "usage: bench_startup BANKJOIN BANKINFO BANKMAKE NOTHING_JOIN NOTHING_INFO NOTHING_MAKE [ROUNDS]\n");
        return 2;
    }
    char paths[6][PATH_MAX];
    for (int i = 0; i < 6; ++i) {
        if (!realpath(argv[i + 1], paths[i])) {
            std::perror("bench_startup");
            return 1;
        }
    }
    const int rounds = argc > 7 ? std::atoi(argv[7]) : 200;
    char pattern[] = "/tmp/bench-startup-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    // Each command, then its floor.
    const std::vector<command> commands = {{"bankjoin (its usage)", {paths[0]}},
                                           {"nothing, bankjoin's libraries", {paths[3]}},
                                           {"bankjoin empty.bnk", {paths[0], "empty.bnk"}},
                                           {"writing alone, bankjoin's libraries", {paths[3], "floor.bnk"}},
                                           {"bankinfo --version", {paths[1], "--version"}},
                                           {"nothing, bankinfo's libraries", {paths[4]}},
                                           {"bankmake --version", {paths[2], "--version"}},
                                           {"nothing, bankmake's libraries", {paths[5]}}};
    std::printf("start-up, %d rounds, median (fastest-slowest)\n", rounds);
    const std::vector<timing> t = interleaved(dir, commands, rounds);
    for (std::size_t i = 0; i < commands.size(); ++i) print_timing(commands[i], t[i]);
    for (std::size_t i = 0; i < commands.size(); i += 2) {
        print_ratio((commands[i].name + " / its floor").c_str(), t[i], t[i + 1], 1.1);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
