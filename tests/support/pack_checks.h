// SPDX-License-Identifier: MIT
// What every packing the packer gives must be, for its tests: one block for
// each set, blocks numbered by the first set in each, each block's union
// within the capacity, and the bound no more than the blocks used.
#pragma once

#include <bankjoin/pack/pack.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace bankjoin::pack_cases {

inline void expect_valid(const std::vector<colour_set>& sets, const pack_result& r, std::size_t capacity) {
    ASSERT_EQ(r.block_of.size(), sets.size());
    std::uint32_t next = 0;
    for (const std::uint32_t b : r.block_of) {
        ASSERT_LE(b, next) << "blocks are numbered by first set";
        if (b == next) ++next;
    }
    EXPECT_EQ(r.block_count, next);
    std::vector<std::set<std::uint16_t>> unions(r.block_count);
    for (std::size_t i = 0; i < sets.size(); ++i) unions[r.block_of[i]].insert(sets[i].begin(), sets[i].end());
    for (std::size_t b = 0; b < unions.size(); ++b) EXPECT_LE(unions[b].size(), capacity) << "block " << b;
    EXPECT_LE(r.lower_bound, r.block_count);
}

}  // namespace bankjoin::pack_cases
