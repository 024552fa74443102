// SPDX-License-Identifier: MIT
// The entry points every fuzz target defines. libFuzzer calls them when a
// target is built with -fsanitize=fuzzer; replay_main.cpp calls them on the
// files of a corpus so the same targets also run under CTest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace bankjoin {

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A broken rule is a finding: say which and stop, so the fuzzer keeps the input.
#define FUZZ_REQUIRE(condition)                                                               \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "%s:%d: broken rule: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

}  // namespace bankjoin
