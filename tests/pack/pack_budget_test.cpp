// SPDX-License-Identifier: MIT
// What the packer gives on a small step budget, pinned for random problems
// where its depth-first search, not the restarts, finds the packing it ends
// with: the blocks, the bound it proved and the steps it spent. The search
// is deterministic, so the same sets and budget give these numbers on every
// machine; a change to the search that changes any of them shows here. Every
// assignment is also checked to hold each set in its block.
#include <bankjoin/pack/pack.h>
#include <tests/support/pack_cases.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace bankjoin {

namespace {

// 8 to 37 sets of 3 to 11 symbols each below an alphabet of 24 to 39.
std::vector<colour_set> random_problem(std::uint64_t seed) {
    pack_cases::rng_t rng{seed};
    std::vector<colour_set> sets;
    const std::size_t n = 8 + rng.below(30);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t alphabet = 24 + rng.below(16);
        const std::size_t size = 3 + rng.below(9);
        sets.push_back(pack_cases::random_set(rng, size, alphabet));
    }
    return sets;
}

}  // namespace

TEST(PackBudget, SmallBudgetsGiveThePinnedPackings) {
    struct {
        std::uint64_t seed, budget;
        std::size_t blocks, lower_bound;
        std::uint64_t steps;
    } cases[] = {
        {4, 200, 10, 5, 204},     {4, 1000, 9, 5, 1006},    {15, 200, 6, 4, 200},      {15, 1000, 6, 4, 1000},
        {395, 1000, 12, 7, 1004}, {1669, 1000, 9, 5, 1005}, {2061, 1000, 12, 8, 1007},
    };
    for (const auto& c : cases) {
        const std::vector<colour_set> sets = random_problem(c.seed);
        const pack_result r = pack_colour_sets(sets, {16, c.budget, 0});
        EXPECT_EQ(r.block_count, c.blocks) << "seed " << c.seed << ", budget " << c.budget;
        EXPECT_EQ(r.lower_bound, c.lower_bound) << "seed " << c.seed << ", budget " << c.budget;
        EXPECT_EQ(r.steps, c.steps) << "seed " << c.seed << ", budget " << c.budget;
        ASSERT_EQ(r.block_of.size(), sets.size());
        std::vector<std::set<std::uint16_t>> blocks(r.block_count);
        for (std::size_t i = 0; i < sets.size(); ++i) {
            ASSERT_LT(r.block_of[i], r.block_count);
            blocks[r.block_of[i]].insert(sets[i].begin(), sets[i].end());
        }
        for (const std::set<std::uint16_t>& block : blocks) EXPECT_LE(block.size(), 16u) << "seed " << c.seed;
    }
}

}  // namespace bankjoin
