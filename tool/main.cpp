// bankjoin <merged file> <file 1> <file 2> .... <file n>
//
// Every argument is a file name, taken character for character; there are
// no options. Exit status 0 on success (and for the usage line), 1 when the
// merge cannot be completed.
#include "cleanup.h"
#include "merge.h"

#include <cstdio>
#include <span>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::puts("Usage : bankjoin <merged file> <file 1> <file 2> .... <file n>n");
        return 0;
    }
    if (!prepare_process()) return 1;

    const std::span<const char* const> inputs(argv + 2, static_cast<std::size_t>(argc - 2));
    if (const auto failure = merge_banks(argv[1], inputs, stdout)) {
        if (failure->file) {
            std::fprintf(stderr, "bankjoin: %s: %s\n", failure->file->c_str(), failure->reason.c_str());
        } else {
            std::fprintf(stderr, "bankjoin: %s\n", failure->reason.c_str());
        }
        return 1;
    }
    return 0;
}
