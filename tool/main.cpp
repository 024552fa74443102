// bankjoin <merged file> <file 1> <file 2> .... <file n>
//
// Every argument is a file name, taken character for character; there are
// no options. Exit status 0 on success (and for the usage line), 1 when the
// merge cannot be completed.
#include "cleanup.h"
#include "merge.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <span>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::puts("Usage : bankjoin <merged file> <file 1> <file 2> .... <file n>n");
        return 0;
    }
    // With standard output or error closed, the next file opened would take
    // its number, and progress lines or messages would land in a scratch
    // file; hold the numbers with /dev/null instead.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) < 0) return 1;
    }
    // A full disk or a file-size limit shows as a failed write, and a closed
    // standard output does not stop the merge; an interrupt cleans up first.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    install_cleanup_handlers();

    const std::span<const char* const> inputs(argv + 2, static_cast<std::size_t>(argc - 2));
    if (const auto failure = merge_banks(argv[1], inputs, stdout)) {
        if (failure->file.empty()) {
            std::fprintf(stderr, "bankjoin: %s\n", failure->reason.c_str());
        } else {
            std::fprintf(stderr, "bankjoin: %s: %s\n", failure->file.c_str(), failure->reason.c_str());
        }
        return 1;
    }
    return 0;
}
