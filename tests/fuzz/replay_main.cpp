// SPDX-License-Identifier: MIT
// Runs a fuzz target over files and directories of inputs, without libFuzzer:
// replay_<target> CORPUS_DIR_OR_FILE...
#include <tests/support/disk.h>
#include "fuzz_target.h"

#include <sys/stat.h>

#include <string>

using namespace bankjoin;

namespace {

// Returns 1 so that callers can add up the inputs run. The target's own result is ignored, so the
// closing message is kept back only by a target that ends the process.
int run_file(const std::string& path) {
    const file_bytes data = read_file(path);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return 1;
}

// Walks a directory recursively and returns the number of files run below it. An unreadable path
// ends the whole run with status 1.
int run_path(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "replay: %s: cannot read\n", path.c_str());
        std::exit(1);
    }
    if (!S_ISDIR(st.st_mode)) return run_file(path);
    int count = 0;
    for (const std::string& name : list_names(path)) count += run_path(path + "/" + name);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    int count = 0;
    for (int i = 1; i < argc; ++i) count += run_path(argv[i]);
    std::printf("replayed %d inputs without a finding\n", count);
    // A run that met no input, such as one over an empty directory, exits with 1 and cannot pass
    // for a success.
    return count > 0 ? 0 : 1;
}
