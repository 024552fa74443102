// SPDX-License-Identifier: MIT
// bankjoin <merged file> <file 1> <file 2> .... <file n>
//
// Every argument is a file name, taken character for character; there are
// no options. Exit status 0 on success (and for the usage line), 1 when the
// merge cannot be completed.
#include <bankjoin/base/quoted_name.h>
#include <bankjoin/files/cleanup.h>
#include <bankjoin/tool/merge.h>
#include <bankjoin/tool/messages.h>

#include <cstdio>
#include <span>

using namespace bankjoin;

int main(int argc, char** argv) {
    if (argc < 2) {
        // Kept byte for byte, stray "n" included: scripts compare this line.
        print_out("Usage : bankjoin <merged file> <file 1> <file 2> .... <file n>n\n");
        return finish_standard_output(0);
    }
    if (!prepare_process("bankjoin")) return 1;
    install_out_of_memory_handler();

    // The progress lines go out of the way of a merged bank written to
    // standard output. Each is out before the merged bank is put in place.
    std::FILE* const progress = is_standard_output(argv[1]) ? stderr : stdout;
    const std::span<const char* const> inputs(argv + 2, static_cast<std::size_t>(argc - 2));
    const status merged = merge_banks(argv[1], inputs, progress);
    if (!merged.ok()) {
        report(merged.error);
        return finish_standard_output(1);
    }
    return finish_standard_output(0, quoted_name(argv[1]) + " was written");
}
