// SPDX-License-Identifier: MIT
// The packer on inputs of the sizes its budget is set for, by kind: sprites
// like a game's and random sets of 8 to 16 of a small pool, 200 and 10,000
// of them. Counts, not times (those are the benchmark's): never more blocks
// than first-fit decreasing takes, in the order given or in the packer's,
// nor than overload-then-move-out, written here plainly; and no more than
// the packer took when this table was written.
#include <bankjoin/pack/pack.h>

#include <tests/support/pack_families.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace bankjoin;

namespace {

using pack_cases::rng_t;
using pack_cases::sets_t;

// First fit, sets by decreasing size in the order given, each against
// every block: the blocks it takes.
std::size_t first_fit_as_given(const sets_t& sets, std::size_t capacity) {
    std::vector<std::size_t> order(sets.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sets[a].size() > sets[b].size(); });
    std::vector<std::set<std::uint16_t>> blocks;
    for (const std::size_t i : order) {
        bool placed = false;
        for (std::set<std::uint16_t>& block : blocks) {
            std::size_t more = 0;
            for (const std::uint16_t x : sets[i]) more += block.count(x) == 0;
            if (block.size() + more <= capacity) {
                block.insert(sets[i].begin(), sets[i].end());
                placed = true;
                break;
            }
        }
        if (!placed) blocks.emplace_back(sets[i].begin(), sets[i].end());
    }
    return blocks.size();
}

// Every set in one block; while it holds more than the capacity, the set in
// it whose leaving frees most of its symbols (ties to the larger) moves to
// the other block it fits adding fewest symbols, or to a new one.
std::size_t overload_then_move_out(const sets_t& sets, std::size_t capacity) {
    std::map<std::uint16_t, std::size_t> first;  // symbols of block 0, with their sets
    std::vector<bool> in_first(sets.size(), true);
    for (const colour_set& s : sets)
        for (const std::uint16_t x : s) ++first[x];
    std::vector<std::set<std::uint16_t>> others;
    while (first.size() > capacity) {
        std::size_t chosen = sets.size(), freed_most = 0;
        for (std::size_t i = 0; i < sets.size(); ++i) {
            if (!in_first[i]) continue;
            std::size_t freed = 0;
            for (const std::uint16_t x : sets[i]) freed += first[x] == 1;
            if (chosen == sets.size() || freed > freed_most ||
                (freed == freed_most && sets[i].size() > sets[chosen].size())) {
                chosen = i;
                freed_most = freed;
            }
        }
        in_first[chosen] = false;
        for (const std::uint16_t x : sets[chosen])
            if (--first[x] == 0) first.erase(x);
        std::size_t into = others.size(), fewest = capacity + 1;
        for (std::size_t b = 0; b < others.size(); ++b) {
            std::size_t more = 0;
            for (const std::uint16_t x : sets[chosen]) more += others[b].count(x) == 0;
            if (others[b].size() + more <= capacity && more < fewest) {
                into = b;
                fewest = more;
            }
        }
        if (into == others.size()) others.emplace_back();
        others[into].insert(sets[chosen].begin(), sets[chosen].end());
    }
    return 1 + others.size();
}

}  // namespace

TEST(PackColourSets, TakesNoMoreBlocksThanTheAnchorsAtTheSizesItIsSetFor) {
    const struct {
        std::string name;
        std::size_t sprites;
        std::size_t recorded;  // blocks when this table was written
    } cases[] = {
        {"realistic", 200, 17},    {"random of 20", 200, 62},     {"random of 64", 200, 148},
        {"realistic", 10000, 692}, {"random of 20", 10000, 1226}, {"random of 64", 10000, 6252},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ", " + std::to_string(c.sprites));
        rng_t rng{c.sprites * 7 + 1};
        const sets_t sets = c.name == "realistic"      ? pack_families::realistic_sprites(rng, c.sprites)
                            : c.name == "random of 20" ? pack_families::random_pool(rng, c.sprites, 20)
                                                       : pack_families::random_pool(rng, c.sprites, 64);
        const pack_result r = pack_colour_sets(sets);
        EXPECT_LE(r.block_count, c.recorded);
        EXPECT_LE(r.block_count, pack_first_fit_decreasing(sets, 16).block_count);
        if (c.sprites <= 2000) {
            EXPECT_LE(r.block_count, first_fit_as_given(sets, 16));
            EXPECT_LE(r.block_count, overload_then_move_out(sets, 16));
        }
    }
}
