// A fresh directory per end-to-end test, with helpers to put files in it and
// to see exactly what a run left there (support/temp_dir_fixture.h), and the
// built commands to run in it.
#pragma once

#include "support/bank_builder.h"
#include "support/run_tool.h"
#include "support/temp_dir_fixture.h"

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using test_bank::bytes;

// Runs a built program with these arguments in `dir`.
inline run_result run_program(const char* program, const std::string& dir, const std::vector<std::string>& args,
                              const std::function<void()>& in_child = {},
                              const std::function<void(int pid)>& on_started = {},
                              std::chrono::milliseconds timeout = default_run_timeout) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(dir, argv, in_child, on_started, timeout);
}

// Runs the built bankjoin with these arguments.
inline run_result run_bankjoin(const std::string& dir, const std::vector<std::string>& args,
                               const std::function<void()>& in_child = {},
                               const std::function<void(int pid)>& on_started = {},
                               std::chrono::milliseconds timeout = default_run_timeout) {
    return run_program(BANKJOIN_PATH, dir, args, in_child, on_started, timeout);
}

// Runs the built bankinfo with these arguments.
inline run_result run_built_bankinfo(const std::string& dir, const std::vector<std::string>& args,
                                     const std::function<void()>& in_child = {},
                                     const std::function<void(int pid)>& on_started = {},
                                     std::chrono::milliseconds timeout = default_run_timeout) {
    return run_program(BANKINFO_PATH, dir, args, in_child, on_started, timeout);
}

// Runs the built bankmake with these arguments.
inline run_result run_bankmake(const std::string& dir, const std::vector<std::string>& args,
                               const std::function<void()>& in_child = {},
                               const std::function<void(int pid)>& on_started = {},
                               std::chrono::milliseconds timeout = default_run_timeout) {
    return run_program(BANKMAKE_PATH, dir, args, in_child, on_started, timeout);
}

using names = std::set<std::string>;

// Every entry under the directory: its kind, permission bits, and contents
// (a file's bytes, a link's target).
using snapshot = std::map<std::string, std::string>;

class Cli : public TempDir {};
