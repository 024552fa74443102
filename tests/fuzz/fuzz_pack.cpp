// SPDX-License-Identifier: MIT
// The CLUT packer on any sets: whatever it is given, a valid packing with
// blocks numbered by first set, a lower bound no higher than what it found,
// and never more blocks than first-fit decreasing. Input: a capacity byte
// (1 to 16), a budget byte (times 64 steps), then sets, each a length byte
// (at most the capacity) and that many 16-bit symbols, little-endian.
#include <bankjoin/pack/pack.h>

#include "fuzz_target.h"

#include <set>
#include <vector>

using namespace bankjoin;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t capacity = 1 + data[0] % 16;
    const std::uint64_t budget = std::uint64_t{data[1]} * 64;
    std::vector<colour_set> sets;
    std::size_t at = 2;
    while (at < size) {
        const std::size_t length = data[at++] % (capacity + 1);
        std::set<std::uint16_t> symbols;
        for (std::size_t k = 0; k < length && at + 1 < size; ++k, at += 2)
            symbols.insert(static_cast<std::uint16_t>(data[at] | data[at + 1] << 8));
        sets.emplace_back(symbols.begin(), symbols.end());
    }

    const pack_result r = pack_colour_sets(sets, {capacity, budget, 0});
    FUZZ_REQUIRE(r.block_of.size() == sets.size());
    std::uint32_t next = 0;
    for (const std::uint32_t b : r.block_of) {
        FUZZ_REQUIRE(b <= next);
        if (b == next) ++next;
    }
    FUZZ_REQUIRE(r.block_count == next);
    std::vector<std::set<std::uint16_t>> unions(r.block_count);
    for (std::size_t i = 0; i < sets.size(); ++i) unions[r.block_of[i]].insert(sets[i].begin(), sets[i].end());
    for (const std::set<std::uint16_t>& u : unions) FUZZ_REQUIRE(u.size() <= capacity);
    FUZZ_REQUIRE(r.lower_bound <= r.block_count);
    FUZZ_REQUIRE(sets.empty() == (r.block_count == 0));
    FUZZ_REQUIRE(r.block_count <= pack_first_fit_decreasing(sets, capacity).block_count);
    return 0;
}
