// SPDX-License-Identifier: MIT
// One block of memory for a whole bank or a whole image, freed with free().
// A large one is asked for in huge pages where the system has them: first
// touching tens of megabytes in small pages (two thousand page faults for
// 8 MB) costs as much as the work that fills them. A block that cannot be
// had is null, for the caller to report ("Cannot allocate memory").
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace bankjoin {

struct free_block {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using big_block = std::unique_ptr<std::uint8_t, free_block>;

// At least `size` bytes (one for 0), or null.
big_block allocate_big_block(std::uint64_t size);

}  // namespace bankjoin
