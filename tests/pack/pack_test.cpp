// SPDX-License-Identifier: MIT
// The CLUT packer against cases of known optimum, two constructions that
// defeat greedy packing, and brute force over every partition of small
// random cases; and the rules every result keeps: a valid packing, blocks
// numbered by first set, the same answer every time, never worse than
// first-fit decreasing. Then each piece where it decides: every lower
// bound with no steps to spend, the exact search and the default budget
// proving what less cannot, first-fit's walk of long lists, the place of
// empty and oversized sets. (The answers themselves, recorded, are in
// pinned_test.cpp.)
#include <bankjoin/pack/pack.h>

#include <tests/support/pack_anchors.h>
#include <tests/support/pack_cases.h>
#include <tests/support/pack_checks.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace bankjoin;

namespace {

using namespace pack_cases;

// `count` random sets of `size` of `alphabet` symbols.
sets_t sets_of(std::size_t count, std::size_t size, std::size_t alphabet) {
    rng_t rng{count * 131 + size * 7 + alphabet};
    sets_t sets;
    for (std::size_t i = 0; i < count; ++i) sets.push_back(random_set(rng, size, alphabet));
    return sets;
}

// Whether two assignments put the same sets together, whatever the
// blocks' numbers.
bool same_partition(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if ((a[i] == a[j]) != (b[i] == b[j])) return false;
    return true;
}

std::size_t distinct(const sets_t& sets) { return std::set<colour_set>(sets.begin(), sets.end()).size(); }

struct known_case {
    std::string name;
    sets_t sets;
    std::size_t capacity;
    std::size_t optimum;
};

std::vector<known_case> known_cases() {
    colour_set full;
    for (std::uint16_t x = 0; x < 16; ++x) full.push_back(x);
    colour_set other_full;
    for (std::uint16_t x = 8; x < 24; ++x) other_full.push_back(x);
    return {
        {"no sets", {}, 16, 0},
        {"one set", {{3, 1, 2}}, 16, 1},
        {"only empty sets", {{}, {}}, 16, 1},
        {"empty set beside full ones", {full, {}, other_full}, 16, 2},
        {"all identical", {full, full, full, full}, 16, 1},
        {"transparent entry counts", {{0, 1, 2}, {0, 3, 4}, {5, 6}}, 3, 3},
        {"full sets sharing half", {full, other_full, full}, 16, 2},
        {"subsets follow their superset", {{1, 2}, {1, 2, 3, 4}, {2, 3}, {5, 6, 7, 8}, {6, 7}, {1}}, 4, 2},
        {"symbol in every set", {{9, 1, 2}, {9, 3, 4}, {9, 1, 3}, {9, 2, 4}, {9, 5, 6}}, 5, 2},
        {"pairs into triangles", {{1, 2}, {4, 5}, {2, 3}, {5, 6}, {1, 3}, {4, 6}}, 3, 2},
        {"two triangles and a bridge", {{1, 2}, {3, 4}, {2, 3}, {1, 3}, {4, 5}, {5, 6}, {4, 6}}, 3, 3},
        {"halves fed alternately", halves_fed_alternately(3, 3, 4), 4, 9},
        {"halves fed alternately, 16 entries", halves_fed_alternately(4, 5, 16), 16, 20},
        {"intersections locked by two colours", intersections_locked_by_two_colours(3, 6), 6, 3},
        {"intersections locked by two colours, 16 entries", intersections_locked_by_two_colours(5, 16), 16, 5},
        {"full sets of 16 of 20, none fitting another", sets_of(3000, 16, 20), 16, distinct(sets_of(3000, 16, 20))},
    };
}

TEST(PackColourSets, ReachesAndProvesTheKnownOptimum) {
    for (const known_case& c : known_cases()) {
        SCOPED_TRACE(c.name);
        const pack_result r = pack_colour_sets(c.sets, {c.capacity});
        expect_valid(c.sets, r, c.capacity);
        EXPECT_EQ(r.block_count, c.optimum);
        EXPECT_TRUE(r.proven());
        if (c.sets.size() <= 9) {
            EXPECT_EQ(pack_anchors::brute_force_optimum(c.sets, c.capacity), c.optimum);
        }
    }
}

// The greedy traps lead a first fit that takes sets of one size in the
// order given: first-fit decreasing takes them by their symbols, so fed in
// their worst order it packs them as the search does, and the same sets
// reversed give the same blocks.
TEST(PackFirstFitDecreasing, IsNotLedAstrayByTheOrderOfTheTraps) {
    const struct {
        const char* name;
        sets_t sets;
        std::size_t capacity, optimum;
    } cases[] = {
        {"halves fed alternately", halves_fed_alternately(3, 3, 4), 4, 9},
        {"halves fed alternately, 16 entries", halves_fed_alternately(4, 5, 16), 16, 20},
        {"intersections locked by two colours", intersections_locked_by_two_colours(5, 16), 16, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pack_result r = pack_first_fit_decreasing(c.sets, c.capacity);
        EXPECT_EQ(r.block_count, c.optimum);
        EXPECT_EQ(pack_colour_sets(c.sets, {c.capacity}).block_count, c.optimum);
        const sets_t reversed(c.sets.rbegin(), c.sets.rend());
        std::vector<std::uint32_t> back = pack_first_fit_decreasing(reversed, c.capacity).block_of;
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(same_partition(back, r.block_of), true);
    }
}

// The exact search against brute force: never fewer blocks than possible,
// the optimum whenever it says so, and a lower bound that is one.
TEST(PackColourSets, AgreesWithBruteForceOnSmallCases) {
    rng_t rng{20240607};
    int proven = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t capacity = 4 + rng.below(3);
        const std::size_t count = 1 + rng.below(9);
        const std::size_t alphabet = capacity + 1 + rng.below(8);
        sets_t sets;
        for (std::size_t i = 0; i < count; ++i) sets.push_back(random_set(rng, 1 + rng.below(capacity), alphabet));
        const std::size_t optimum = pack_anchors::brute_force_optimum(sets, capacity);
        for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{40}, std::uint64_t{2000000}}) {
            SCOPED_TRACE("trial " + std::to_string(trial) + ", budget " + std::to_string(budget));
            const pack_result r = pack_colour_sets(sets, {capacity, budget, 0});
            expect_valid(sets, r, capacity);
            EXPECT_GE(r.block_count, optimum);
            EXPECT_LE(r.lower_bound, optimum);
            if (r.proven()) {
                EXPECT_EQ(r.block_count, optimum);
            }
            if (budget == 2000000) {
                EXPECT_TRUE(r.proven());
                proven += r.proven();
            }
        }
    }
    EXPECT_EQ(proven, 400);
}

// Sets of about half a block, where most blocks hold two and a few three
// or four: the pairs' matching and the triples beside it against brute
// force. A bound that counts only some of the triples, or takes a block of
// four for one of three, claims more blocks than the fewest.
TEST(PackColourSets, PairsAndTriplesAgreeWithBruteForce) {
    rng_t rng{4711};
    int proven = 0;
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::size_t capacity = 8;
        sets_t sets;
        for (std::size_t i = 0, count = 4 + rng.below(6); i < count; ++i)
            sets.push_back(random_set(rng, 3 + rng.below(3), 10 + rng.below(6)));
        const std::size_t optimum = pack_anchors::brute_force_optimum(sets, capacity);
        const pack_result r = pack_colour_sets(sets, {capacity, 2000000, 0});
        expect_valid(sets, r, capacity);
        EXPECT_EQ(r.block_count, optimum);
        EXPECT_LE(r.lower_bound, optimum);
        proven += r.proven();
    }
    EXPECT_EQ(proven, 300);
}

// Up to 14 sets of a few colours each, three to five to a block, on a
// budget where the search looks ahead: the fewest blocks found, and a bound
// no higher. A search that forgets, going back, which items fit no open
// block, or a block it opened, rules out packings that exist.
TEST(PackColourSets, LookingAheadAgreesWithBruteForce) {
    rng_t rng{90210};
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::size_t capacity = 7 + rng.below(2);
        sets_t sets;
        for (std::size_t i = 0, count = 10 + rng.below(5); i < count; ++i)
            sets.push_back(random_set(rng, 2 + rng.below(4), 14 + rng.below(8)));
        const std::size_t optimum = pack_anchors::brute_force_optimum(sets, capacity);
        const pack_result r = pack_colour_sets(sets, {capacity, 400000, 0});
        expect_valid(sets, r, capacity);
        EXPECT_EQ(r.block_count, optimum);
        EXPECT_EQ(r.lower_bound, optimum);
    }
}

// Random sets of 8 to 16 of 64 colours, nearly all of which fit a block
// only in pairs: the pairs' matching, and the threes beside it, prove the
// fewest blocks on the least budget that runs them, where the search alone
// has too few steps.
TEST(PackColourSets, MatchesPairsIntoAProofOnFewSteps) {
    for (const std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u})
        for (const std::size_t count : {120u, 200u}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(count) + " sets");
            rng_t rng{seed};
            const sets_t sets = random_pool(rng, count, 64);
            const pack_result r = pack_colour_sets(sets, {16, 65536, 0});
            expect_valid(sets, r, 16);
            EXPECT_TRUE(r.proven()) << r.block_count << " blocks, at least " << r.lower_bound;
        }
}

// Realistic and random banks of 200 sprites, a few of each kind: the fewest
// blocks found and proven at the default budget, and the same in any order.
TEST(PackColourSets, ProvesTheFewestBlocksOf200Sprites) {
    const struct {
        const char* name;
        sets_t (*make)(rng_t&);
    } kinds[] = {
        {"ramp art", [](rng_t& rng) { return ramp_art(rng, 200); }},
        {"palettes", [](rng_t& rng) { return palette_sprites(rng, 200, 8); }},
        {"random 8-16 of 20", [](rng_t& rng) { return random_pool(rng, 200, 20); }},
        {"random 8-16 of 64", [](rng_t& rng) { return random_pool(rng, 200, 64); }},
    };
    for (const auto& kind : kinds)
        for (const std::uint64_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(kind.name) + ", seed " + std::to_string(seed));
            rng_t rng{seed};
            const sets_t sets = kind.make(rng);
            const pack_result r = pack_colour_sets(sets);
            expect_valid(sets, r, 16);
            EXPECT_TRUE(r.proven()) << r.block_count << " blocks, at least " << r.lower_bound;
            const pack_result other = pack_colour_sets(shuffled(sets, rng));
            EXPECT_EQ(other.block_count, r.block_count);
            EXPECT_EQ(other.lower_bound, r.lower_bound);
            EXPECT_EQ(other.steps, r.steps);
        }
}

// Larger cases: a valid packing, the same twice, never worse than
// first-fit decreasing, and the same count for the sets in another order
// wherever both are proven.
TEST(PackColourSets, IsDeterministicAndOrderFreeWhereProven) {
    rng_t rng{77};
    int both_proven = 0;
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        sets_t sets;
        if (trial % 2 == 0) {
            const std::size_t characters = 2 + rng.below(10);  // one draw a statement: the same sets with any compiler
            sets = palette_sprites(rng, 20 + rng.below(180), characters);
        } else {
            for (std::size_t i = 0, n = 10 + rng.below(60); i < n; ++i)
                sets.push_back(random_set(rng, 1 + rng.below(16), 48));
        }
        const pack_options options{16, 300000, 0};
        const pack_result r = pack_colour_sets(sets, options);
        expect_valid(sets, r, 16);
        const pack_result again = pack_colour_sets(sets, options);
        EXPECT_EQ(again.block_of, r.block_of);
        EXPECT_EQ(again.lower_bound, r.lower_bound);
        EXPECT_EQ(again.steps, r.steps);
        EXPECT_LE(r.block_count, pack_first_fit_decreasing(sets, 16).block_count);

        sets_t shuffled = sets;
        for (std::size_t i = shuffled.size(); i > 1; --i) std::swap(shuffled[i - 1], shuffled[rng.below(i)]);
        for (colour_set& s : shuffled) std::reverse(s.begin(), s.end());
        const pack_result other = pack_colour_sets(shuffled, options);
        expect_valid(shuffled, other, 16);
        if (r.proven() && other.proven()) {
            EXPECT_EQ(other.block_count, r.block_count);
            ++both_proven;
        }
        EXPECT_LE(other.lower_bound, r.block_count);
        EXPECT_LE(r.lower_bound, other.block_count);
    }
    EXPECT_GT(both_proven, 12);
}

// First-fit decreasing as its header says: a set goes into the first block
// it fits, also when it fills that block's room exactly, and the symbols a
// block already holds take no more of its room.
TEST(PackFirstFitDecreasing, PutsEachSetInTheFirstBlockItFits) {
    const struct {
        const char* name;
        sets_t sets;
        std::size_t capacity;
        std::vector<std::uint32_t> block_of;
        std::size_t lower_bound;  // ceil(distinct symbols / capacity)
    } cases[] = {
        {"a set filling the room left", {{3, 4, 5, 6}, {1, 2}, {7, 8}}, 4, {0, 1, 1}, 2},
        {"symbols held already", {{1, 2, 3}, {1, 2}, {4}}, 4, {0, 0, 0}, 1},
        {"one symbol past a block", {{1, 2, 3}, {4, 5}}, 4, {0, 1}, 2},
        {"only empty sets", {{}, {}}, 4, {0, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pack_result r = pack_first_fit_decreasing(c.sets, c.capacity);
        expect_valid(c.sets, r, c.capacity);
        EXPECT_EQ(r.block_of, c.block_of);
        EXPECT_EQ(r.lower_bound, c.lower_bound);
    }
    // A set larger than a block has one of its own, and the bound stays
    // within the blocks.
    const pack_result r = pack_first_fit_decreasing(sets_t{{1, 2, 3, 4, 5}}, 3);
    EXPECT_EQ(r.block_of, std::vector<std::uint32_t>{0});
    EXPECT_EQ(r.lower_bound, 1u);
}

// First fit over every block, the plain way: sets by decreasing size, ties
// by their symbols, each tried against every block in turn; blocks then
// numbered by first set.
std::vector<std::uint32_t> plain_first_fit(const sets_t& sets, std::size_t capacity) {
    std::vector<colour_set> sorted(sets);
    for (colour_set& s : sorted) std::sort(s.begin(), s.end());
    std::vector<std::uint32_t> order(sets.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (sorted[a].size() != sorted[b].size()) return sorted[a].size() > sorted[b].size();
        return sorted[a] < sorted[b];
    });
    std::vector<colour_set> blocks;
    std::vector<std::uint32_t> block_of(sets.size());
    colour_set joined;
    for (const std::uint32_t i : order) {
        std::size_t b = 0;
        for (; b < blocks.size(); ++b) {
            joined.clear();
            std::set_union(blocks[b].begin(), blocks[b].end(), sorted[i].begin(), sorted[i].end(),
                           std::back_inserter(joined));
            if (joined.size() <= capacity) break;
        }
        if (b == blocks.size()) {
            blocks.emplace_back();
            joined = sorted[i];
        }
        blocks[b] = joined;
        block_of[i] = static_cast<std::uint32_t>(b);
    }
    std::vector<std::uint32_t> number(blocks.size(), 0xFFFFFFFFu);
    std::uint32_t next = 0;
    for (std::uint32_t& b : block_of) {
        if (number[b] == 0xFFFFFFFFu) number[b] = next++;
        b = number[b];
    }
    return block_of;
}

// First fit finds the first block a set fits however many blocks hold its
// symbols: thousands of blocks sharing colour 0 over many colours (where it
// walks the lists of blocks holding each symbol), and crowded sets over
// few colours (where it tries the blocks before its first fit one by one),
// each beside a block that a set fills exactly or leaves room in.
TEST(PackFirstFitDecreasing, FindsTheFirstFitHoweverManyBlocksShareItsSymbols) {
    const auto symbol = [](std::size_t x) { return static_cast<std::uint16_t>(x); };
    // `count` sets of `capacity` symbols, each holding colour 0, over colours
    // from 1 on.
    const auto full_of_zero = [&](std::size_t count, std::size_t capacity) {
        sets_t sets;
        for (std::size_t k = 0; k < count; ++k) {
            colour_set s{0};
            for (std::size_t x = 0; x + 1 < capacity; ++x) s.push_back(symbol(1 + k * (capacity - 1) + x));
            sets.push_back(s);
        }
        return sets;
    };
    const auto then = [](sets_t sets, const sets_t& more) {
        sets.insert(sets.end(), more.begin(), more.end());
        return sets;
    };
    rng_t rng{4242};
    sets_t crowded = random_sets(rng, 3000, 2, 5, 40);
    sets_t crowded_full = random_sets(rng, 2000, 5, 6, 24);
    const struct {
        const char* name;
        sets_t sets;
        std::size_t capacity;
    } cases[] = {
        {"room for all but one", then(full_of_zero(4097, 3), {{0, 60000}, {0, 60001}}), 3},
        {"the first with room for all",
         then(full_of_zero(4096, 5), {{40001, 40002, 40003}, {0, 40010, 40011}, {0, 40010, 40012}, {0, 40013}}), 5},
        {"the earlier of two fits",
         then(full_of_zero(4096, 5), {{0, 50000, 50001, 50002}, {0, 50010, 50011}, {0, 50000, 50020}}), 5},
        {"few colours, long lists", crowded, 6},
        {"few colours, full blocks", crowded_full, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pack_result r = pack_first_fit_decreasing(c.sets, c.capacity);
        expect_valid(c.sets, r, c.capacity);
        EXPECT_EQ(r.block_of, plain_first_fit(c.sets, c.capacity));
    }
}

// With no steps to spend, the lower bounds alone prove a packing optimal
// when it meets them: here every set but the largest clashes with every
// other, so the group that proves it does not start at the first set.
TEST(PackColourSets, ProvesWithoutSearchWhereTheBoundsMeetTheFirstFit) {
    const sets_t sets = {{1, 2, 3}, {1, 8, 9}, {2, 6, 7}, {3, 4, 5}};
    const pack_result r = pack_colour_sets(sets, {5, 0, 0});
    expect_valid(sets, r, 5);
    EXPECT_EQ(r.block_count, 3u);
    EXPECT_EQ(r.lower_bound, 3u);
    EXPECT_EQ(r.steps, 0u);
}

// The lower bound with no steps to spend is the bounds alone, and each of
// them decides somewhere: every symbol needs a slot; a group of sets no two
// of which share a block needs a block each, also when the group starts
// past the first sets; a block of that group takes no more of the other
// symbols than its room and the sets fitting with its own bring; and when
// that last count would cost too much (a group of thousands), the group's
// own symbols with all the others still need their slots.
TEST(PackColourSets, BoundsTheBlocksWithoutSearch) {
    const struct {
        const char* name;
        sets_t sets;
        std::size_t capacity;
        std::size_t lower_bound;
    } cases[] = {
        {"every symbol a slot", {{1, 2}, {3, 4}, {5, 6}}, 4, 2},
        {"apart, not from the first set", {{1, 2, 3}, {1, 8, 9}, {2, 6, 7}, {3, 4, 5}}, 5, 3},
        {"apart, from the third set",
         {{1, 5, 21},
          {15},
          {9, 10, 12, 18},
          {5},
          {4, 7, 12},
          {1, 2, 9, 16, 19},
          {8, 17},
          {8, 9, 13, 15, 20},
          {3, 10, 12, 17, 19},
          {2, 3, 4, 6, 12, 15, 17},
          {1, 3, 11, 17},
          {5, 6, 12, 15, 17}},
         7,
         6},
        {"apart, from the fourth set",
         {{0, 1, 5, 6, 8},
          {1, 3, 4, 5, 8, 9},
          {0, 1, 3, 4, 6},
          {6, 7, 9},
          {9},
          {1, 7},
          {8},
          {0, 1, 2, 3, 4},
          {1},
          {0, 1, 2, 4, 8},
          {0, 4, 5, 6}},
         6,
         5},
        {"what the group's blocks can take",
         {{4, 8, 9}, {1, 2}, {1, 7}, {1, 3, 6}, {3}, {1, 2}, {1}, {0, 5, 6, 9}},
         4,
         4},
        {"what the group's blocks can take, again",
         {{4, 10}, {1, 9}, {0, 4, 5}, {5, 7}, {2, 5}, {0, 8, 10}, {4, 5, 10, 12}, {12}, {8}, {1, 4, 11}, {0, 5}},
         4,
         5},
        {"no more than a block's room",
         {{14, 15, 21, 26, 29}, {0, 2, 5, 6, 24}, {6, 9, 11, 14, 15, 19, 24, 27}, {2, 4, 17, 23, 25}},
         10,
         3},
        {"only the symbols outside the group",
         {{0, 10}, {10, 11}, {1, 7, 10}, {1, 2, 4, 11}, {1, 4, 10}, {3, 6, 9}, {3, 4}, {1, 10}},
         4,
         4},
        {"each symbol brought once",
         {{0},
          {17, 18, 28, 32, 36},
          {8, 19, 25, 26, 27},
          {12, 31, 34},
          {1, 10, 18, 20, 21, 27, 29, 30, 35, 38},
          {30, 34},
          {3, 4, 14, 16, 17, 33, 35, 39, 40},
          {12},
          {0, 2, 8, 12, 17, 23, 27, 31, 36}},
         12,
         4},
        {"apart, from the eighth set",
         {{0, 2, 5, 6, 7, 11, 13, 1000},
          {0, 3, 5, 10, 11, 12, 1000},
          {0, 1, 3, 4, 5, 10, 11, 13, 14, 1000},
          {0, 3, 5, 7, 11, 13, 1000},
          {0, 1, 2, 6, 8, 9, 10, 11, 12, 13},
          {0, 2, 3, 4, 5, 8, 10, 12, 13, 1000},
          {2, 5, 7, 8, 9, 13, 1000},
          {2, 4, 6, 7, 11, 13, 14, 1000}},
         10,
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pack_result r = pack_colour_sets(c.sets, {c.capacity, 0, 0});
        expect_valid(c.sets, r, c.capacity);
        EXPECT_EQ(r.lower_bound, c.lower_bound);
        EXPECT_EQ(r.steps, 0u);
        EXPECT_LE(c.lower_bound, pack_anchors::brute_force_optimum(c.sets, c.capacity));
    }

    // 2,100 full sets of 16 of 20, no two of which share a block, with
    // {51, 52}, {60..67} and {70..77}: the last three need two blocks, and
    // the group of the full sets and {51, 52} leaves 16 symbols to slots
    // its blocks have only 14 of.
    sets_t sets;
    for (std::uint32_t left_out = 0; sets.size() < 2100; ++left_out) {
        if (std::popcount(left_out) != 4) continue;
        colour_set full;
        for (std::uint16_t x = 0; x < 20; ++x)
            if ((left_out >> x & 1) == 0) full.push_back(x);
        sets.push_back(full);
    }
    sets.push_back({51, 52});
    sets.push_back({60, 61, 62, 63, 64, 65, 66, 67});
    sets.push_back({70, 71, 72, 73, 74, 75, 76, 77});
    const pack_result r = pack_colour_sets(sets, {16, 0, 0});
    expect_valid(sets, r, 16);
    EXPECT_EQ(r.block_count, 2102u);
    EXPECT_EQ(r.lower_bound, 2102u);
}

// The exact search, going back over an item that opened a block, closes that
// block again: a later item may open it, never one past it. Cases whose
// optimum it proves within 40,000 steps only so; left open, the block doubles
// the branches and the proof, even the packing, is lost.
TEST(PackColourSets, SearchClosesTheBlocksItGoesBackOver) {
    const struct {
        std::uint64_t seed;
        std::size_t blocks;
        std::size_t first_fit;
    } cases[] = {{880, 24, 24}, {1310, 18, 19}, {1462, 13, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        rng_t rng{c.seed};
        const sets_t sets = random_sets(rng, 16 + rng.below(24), 4, 16, 40);
        ASSERT_EQ(pack_first_fit_decreasing(sets, 16).block_count, c.first_fit);
        const pack_result r = pack_colour_sets(sets, {16, 40000, 0});
        expect_valid(sets, r, 16);
        EXPECT_EQ(r.block_count, c.blocks);
        EXPECT_TRUE(r.proven());
    }
}

// A proof stands: sprites of a few palettes whose fewest blocks the search
// finds and proves within 20,000 steps (all but one, whose bound stays
// below its packing). A search that forgets, going back,
// which symbols the items it takes away leave uncovered prunes branches
// that hold a packing, and claims one block more (or a bound past its own
// packing) to be the fewest.
TEST(PackColourSets, ProvesOnlyWhatHolds) {
    const struct {
        std::uint64_t seed;
        std::size_t blocks;
        std::size_t lower_bound;
    } cases[] = {{13, 6, 6}, {17, 8, 8}, {54, 7, 7}, {91, 9, 7}, {112, 9, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        rng_t rng{c.seed};
        const std::size_t characters = 3 + rng.below(10);
        const std::size_t sprites = 20 + rng.below(100);
        const sets_t sets = palette_sprites(rng, sprites, characters);
        const pack_result r = pack_colour_sets(sets, {16, 20000, 0});
        expect_valid(sets, r, 16);
        EXPECT_EQ(r.block_count, c.blocks);
        EXPECT_EQ(r.lower_bound, c.lower_bound);
    }
}

// The budget a caller gets without asking is two million steps: enough to
// prove, among others, a case that 20,000 steps leave open.
TEST(PackColourSets, TheDefaultBudgetProvesWhatFewStepsCannot) {
    rng_t rng{880};
    const sets_t sets = random_sets(rng, 16 + rng.below(24), 4, 16, 40);
    const pack_result few = pack_colour_sets(sets, {16, 20000, 0});
    EXPECT_FALSE(few.proven());
    const pack_result r = pack_colour_sets(sets);
    expect_valid(sets, r, 16);
    EXPECT_EQ(r.block_count, 24u);
    EXPECT_TRUE(r.proven());
    EXPECT_GT(r.steps, 20000u);
}

TEST(PackColourSets, KeepsToTheStepBudget) {
    rng_t rng{5};
    sets_t sets;
    for (int i = 0; i < 120; ++i) sets.push_back(random_set(rng, 3 + rng.below(10), 40));
    const std::size_t ffd = pack_first_fit_decreasing(sets, 16).block_count;
    // A few budgets, and every budget of a stretch in which the search's steps reach some
    // of them exactly.
    std::vector<std::uint64_t> budgets = {0, 1, 100, 5000};
    for (std::uint64_t b = 3800; b < 4000; ++b) budgets.push_back(b);
    for (const std::uint64_t budget : budgets) {
        SCOPED_TRACE(budget);
        const pack_result r = pack_colour_sets(sets, {16, budget, 0});
        expect_valid(sets, r, 16);
        EXPECT_LE(r.block_count, ffd);
        // A step is one block an item is tried against: no item is tried
        // once the budget is spent, so the search stops within one item's
        // tries past it, against at most ffd - 1 blocks and the step that
        // takes one.
        EXPECT_LE(r.steps, budget + ffd);
    }
    EXPECT_EQ(pack_colour_sets(sets, {16, 0, 0}).steps, 0u);
}

// Many sets over few symbols, few pairs of which share a block: every
// block holds symbols of very many others, and no stage may cost more than
// its steps and a bounded look at each set. Counted work, not time: the
// packing of 10,000 of these as good as before, and 65,535 costing no more
// steps than the budget allows.
TEST(PackColourSets, PacksManySetsOverFewSymbolsInBoundedWork) {
    const sets_t some = sets_of(10000, 10, 64);
    const pack_result r = pack_colour_sets(some);
    expect_valid(some, r, 16);
    EXPECT_LE(r.block_count, pack_first_fit_decreasing(some, 16).block_count);
    EXPECT_LE(r.block_count, 4960u);  // pairs nearly all: 5,000 would be one pair a block

    const sets_t all = sets_of(65535, 10, 64);
    const pack_options options;
    const pack_result q = pack_colour_sets(all, options);
    expect_valid(all, q, 16);
    EXPECT_LE(q.steps, options.step_budget + options.steps_per_set * all.size() + q.block_count + 1);
    EXPECT_LE(q.block_count, pack_first_fit_decreasing(all, 16).block_count);
    EXPECT_LE(q.block_count, 32768u);
}

// A set of no colours goes where the largest set goes (the first of the
// largest in the reductions' order), before first-fit could put it first.
TEST(PackColourSets, PutsAnEmptySetWithTheLargest) {
    const sets_t sets = {{}, {1, 2}, {3, 4, 5}};
    const pack_result r = pack_colour_sets(sets, {3});
    expect_valid(sets, r, 3);
    EXPECT_EQ(r.block_of, (std::vector<std::uint32_t>{0, 1, 0}));
}

// Each oversized set has a block of its own, and each counts in the lower
// bound; also after a search has found fewer blocks than first-fit.
TEST(PackColourSets, GivesEachOversizedSetABlockOfItsOwn) {
    const struct {
        const char* name;
        sets_t sets;
        std::vector<std::uint32_t> block_of;
    } cases[] = {
        {"one", {{1, 2}, {1, 2, 3, 4, 5}, {2, 3}}, {0, 1, 0}},
        {"two", {{1, 2}, {1, 2, 3, 4, 5}, {2, 3}, {6, 7, 8, 9}}, {0, 1, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pack_result r = pack_colour_sets(c.sets, {3});
        EXPECT_EQ(r.block_of, c.block_of);
        EXPECT_EQ(r.block_count, *std::max_element(c.block_of.begin(), c.block_of.end()) + 1);
        EXPECT_EQ(r.lower_bound, r.block_count);
    }
    // Sets that first-fit puts in 5 blocks and the search in 4, and one of
    // 6 symbols last.
    sets_t sets = {{1, 2, 3, 4, 7}, {0, 4, 5}, {1, 3, 4, 7, 8}, {0, 1, 4}, {0, 3, 5, 8}, {5}, {5, 6, 8}, {5, 8}};
    ASSERT_EQ(pack_first_fit_decreasing(sets, 5).block_count, 5u);
    sets.push_back({10, 11, 12, 13, 14, 15});
    pack_result r = pack_colour_sets(sets, {5});
    EXPECT_EQ(r.block_count, 5u);
    EXPECT_EQ(r.lower_bound, 5u);
    EXPECT_EQ(std::count(r.block_of.begin(), r.block_of.end(), r.block_of.back()), 1);
    sets.pop_back();
    r.block_of.pop_back();
    --r.block_count;
    --r.lower_bound;
    expect_valid(sets, r, 5);
}

// The largest bank: many sprites of a few palettes, and random sets that
// fill thousands of blocks, without running out of stack or time.
TEST(PackColourSets, PacksTheLargestBank) {
    rng_t rng{65535};
    const sets_t palettes = palette_sprites(rng, 65535, 40);
    const pack_result r = pack_colour_sets(palettes);
    expect_valid(palettes, r, 16);
    sets_t random;
    for (int i = 0; i < 65535; ++i) random.push_back(random_set(rng, 1 + rng.below(16), 65536));
    const pack_result q = pack_colour_sets(random, {16, 20000, 0});
    expect_valid(random, q, 16);
}

}  // namespace
