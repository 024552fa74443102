// SPDX-License-Identifier: MIT
// Times the start-up of the three commands against a program that does
// nothing, linked with the same libraries:
//   bench_startup BANKJOIN BANKINFO BANKMAKE [ROUNDS]
// Each command runs an empty job as a process of its own (bankinfo and
// bankmake --version: the command line read, the process readied, one line
// written; bankjoin, which has no options, a merge of no banks into one
// file, its 12-byte header), taking turns
// with "bench_startup --nothing", this program started again, which links
// libpng, zlib and libdeflate as the commands do and returns at once.
#include "bench_timing.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace bankjoin::bench;

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--nothing") {
        // Names one thing of each library, so that none is dropped at link
        // time; none of them is called.
        volatile const void* keep[] = {reinterpret_cast<const void*>(&png_access_version_number),
                                       reinterpret_cast<const void*>(&zlibVersion),
                                       reinterpret_cast<const void*>(&libdeflate_adler32)};
        (void)keep;
        return 0;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_startup BANKJOIN BANKINFO BANKMAKE [ROUNDS]\n");
        return 2;
    }
    char paths[3][PATH_MAX];
    for (int i = 0; i < 3; ++i) {
        if (!realpath(argv[i + 1], paths[i])) {
            std::perror("bench_startup");
            return 1;
        }
    }
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 200;
    const std::string self = self_path();
    char pattern[] = "/tmp/bench-startup-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    const std::vector<command> commands = {{"bankjoin empty.bnk", {paths[0], "empty.bnk"}},
                                           {"bankinfo --version", {paths[1], "--version"}},
                                           {"bankmake --version", {paths[2], "--version"}},
                                           {"nothing, same libraries", {self, "--nothing"}}};
    std::printf("start-up, %d rounds, median (fastest-slowest)\n", rounds);
    const std::vector<timing> t = interleaved(dir, commands, rounds);
    for (std::size_t i = 0; i < commands.size(); ++i) print_timing(commands[i], t[i]);
    for (std::size_t i = 0; i < 3; ++i) print_ratio((commands[i].name + " / nothing").c_str(), t[i], t[3], 1.1);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
