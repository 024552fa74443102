// SPDX-License-Identifier: MIT
// What the caller brings to the packer beside the sets: a packing to start
// from, the blocks it needs at most; and what it gets beside the blocks:
// the same answer in any order, and the sets that prove the bound.
#include <bankjoin/pack/pack.h>

#include <tests/support/pack_cases.h>
#include <tests/support/pack_checks.h>
#include <tests/support/pack_families.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

using namespace bankjoin;

namespace {

using namespace pack_cases;

// Whether two assignments put the same sets together.
bool same_partition(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size()) return false;
    std::vector<std::uint32_t> a_to_b(a.size() + 1, 0xFFFFFFFFu), b_to_a(b.size() + 1, 0xFFFFFFFFu);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a_to_b[a[i]] == 0xFFFFFFFFu && b_to_a[b[i]] == 0xFFFFFFFFu) {
            a_to_b[a[i]] = b[i];
            b_to_a[b[i]] = a[i];
        }
        if (a_to_b[a[i]] != b[i] || b_to_a[b[i]] != a[i]) return false;
    }
    return true;
}

pack_options with_start(std::span<const std::uint32_t> start, std::uint64_t budget) {
    pack_options options;
    options.step_budget = budget;
    options.steps_per_set = 0;
    options.start = start;
    return options;
}

}  // namespace

// The same sets in any order, their symbols in any order, give the same
// blocks up to their numbers, the same bound and the same steps: also
// where nothing is proven, and with sets of one size that first fit would
// take in their order.
TEST(PackColourSets, GivesTheSameAnswerInAnyOrder) {
    rng_t rng{2024};
    const sets_t cases[] = {
        pack_families::realistic_sprites(rng, 150),
        pack_families::random_pool(rng, 200, 20),
        pack_families::random_pool(rng, 300, 64),
        random_sets(rng, 120, 2, 12, 40),
        halves_fed_alternately(3, 4, 6),
    };
    for (const sets_t& sets : cases) {
        SCOPED_TRACE(sets.size());
        const pack_options options{16, 200000, 0};
        const pack_result r = pack_colour_sets(sets, options);
        expect_valid(sets, r, 16);
        std::vector<std::uint32_t> order(sets.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        for (int shuffle = 0; shuffle < 3; ++shuffle) {
            for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.below(i)]);
            sets_t shuffled;
            for (const std::uint32_t i : order) {
                shuffled.push_back(sets[i]);
                std::reverse(shuffled.back().begin(), shuffled.back().end());
            }
            const pack_result other = pack_colour_sets(shuffled, options);
            expect_valid(shuffled, other, 16);
            EXPECT_EQ(other.block_count, r.block_count);
            EXPECT_EQ(other.lower_bound, r.lower_bound);
            EXPECT_EQ(other.steps, r.steps);
            std::vector<std::uint32_t> back(sets.size());
            for (std::size_t k = 0; k < order.size(); ++k) back[order[k]] = other.block_of[k];
            EXPECT_TRUE(same_partition(back, r.block_of));
            const pack_result first_fit = pack_first_fit_decreasing(shuffled, 16);
            std::vector<std::uint32_t> fit_back(sets.size());
            for (std::size_t k = 0; k < order.size(); ++k) fit_back[order[k]] = first_fit.block_of[k];
            EXPECT_TRUE(same_partition(fit_back, pack_first_fit_decreasing(sets, 16).block_of));
        }
    }
}

// A given packing is the answer, renumbered, unless the search finds fewer
// blocks: kept with no steps at all, kept where the search proves it the
// fewest, given way where fewer exist.
TEST(PackColourSets, StartsFromTheGivenPacking) {
    // Pairs: {1..8} with {9..16} and {17..24} with {25..31}, or across
    // ({1..8} with {17..24}): two blocks either way; given across.
    std::vector<colour_set> sets;
    for (const int first : {1, 9, 17, 25}) {
        colour_set s;
        for (int x = 0; x < 8; ++x) s.push_back(static_cast<std::uint16_t>(first + x));
        sets.push_back(s);
    }
    const std::vector<std::uint32_t> across = {7, 3, 3, 7};
    for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{100000}}) {
        SCOPED_TRACE(budget);
        const pack_result r = pack_colour_sets(sets, with_start(across, budget));
        expect_valid(sets, r, 16);
        EXPECT_EQ(r.block_of, (std::vector<std::uint32_t>{0, 1, 1, 0}));
    }
    // Without it the sets pair in their own way.
    EXPECT_NE(pack_colour_sets(sets).block_of, (std::vector<std::uint32_t>{0, 1, 1, 0}));

    // Each set in a block of its own: the search finds two.
    const std::vector<std::uint32_t> apart = {0, 1, 2, 3};
    EXPECT_EQ(pack_colour_sets(sets, with_start(apart, 100000)).block_count, 2u);

    // A given block that overflows is no packing: ignored.
    const std::vector<std::uint32_t> overflowing = {0, 0, 0, 1};
    const pack_result ignored = pack_colour_sets(sets, with_start(overflowing, 0));
    expect_valid(sets, ignored, 16);
    EXPECT_EQ(ignored.block_count, 2u);
}

// Sets the given packing leaves out go into its blocks where they fit, so
// that a bank and a few sprites more take no more blocks than the bank:
// here sets of 8 to 16 of 20 colours whose blocks a search with many steps
// found, then a few more inside them, packed with no steps to spend.
TEST(PackColourSets, CompletesAGivenPackingThatLeavesSetsOut) {
    rng_t rng{31};
    sets_t sets = pack_families::random_pool(rng, 200, 20);
    const pack_result found = pack_colour_sets(sets);
    std::vector<std::uint32_t> start = found.block_of;
    const std::size_t more = 20;
    for (std::size_t k = 0; k < more; ++k) {
        sets.push_back(sets[rng.below(sets.size())]);
        sets.back().pop_back();
        start.push_back(no_given_block);
    }
    const pack_result r = pack_colour_sets(sets, with_start(start, 0));
    expect_valid(sets, r, 16);
    EXPECT_EQ(r.block_count, found.block_count);
    // (Without it, no steps give more.)
    EXPECT_GT(pack_colour_sets(sets, {16, 0, 0}).block_count, found.block_count);
}

// Given a target the search stops once it is met, and aims at it: with the
// steps of a plain run it meets a target that run misses, and past the bound
// it stops at once.
TEST(PackColourSets, AimsAtTheTargetGiven) {
    rng_t rng{1};
    const sets_t sets = pack_families::random_pool(rng, 300, 64);
    const pack_options plain{16, 400000, 0};
    const pack_result r = pack_colour_sets(sets, plain);
    ASSERT_FALSE(r.proven());
    pack_options aimed = plain;
    aimed.target_blocks = r.block_count + 3;
    const pack_result easy = pack_colour_sets(sets, aimed);
    expect_valid(sets, easy, 16);
    EXPECT_LE(easy.block_count, aimed.target_blocks);
    EXPECT_EQ(easy.steps, 0u);
    aimed.target_blocks = r.lower_bound - 1;
    const pack_result beyond = pack_colour_sets(sets, aimed);
    expect_valid(sets, beyond, 16);
    EXPECT_GE(beyond.lower_bound, r.lower_bound);
}

// The clique: sets no two of which fit one block, each the first of its
// equal sets, as many as the bound it proves; none when no two clash.
TEST(PackColourSets, NamesTheSetsThatProveTheBound) {
    const sets_t sets = {{3, 4, 5}, {2, 6, 7}, {1, 8, 9}, {1, 2, 3}, {1, 8, 9}, {1}};
    const pack_result r = pack_colour_sets(sets, {5, 0, 0});
    EXPECT_EQ(r.lower_bound, 3u);
    EXPECT_EQ(r.clique, (std::vector<std::uint32_t>{0, 1, 2}));
    for (std::size_t a = 0; a < r.clique.size(); ++a)
        for (std::size_t b = 0; b < a; ++b) {
            std::set<std::uint16_t> u(sets[r.clique[a]].begin(), sets[r.clique[a]].end());
            u.insert(sets[r.clique[b]].begin(), sets[r.clique[b]].end());
            EXPECT_GT(u.size(), 5u);
        }
    EXPECT_EQ(pack_colour_sets(sets_t{{1, 2}, {3, 4}, {1, 5}}, {3, 0, 0}).clique.size(), 2u);
    const pack_result pairs = pack_colour_sets(sets_t{{1, 2}, {3, 4}, {5, 6}}, {4, 0, 0});
    EXPECT_EQ(pairs.block_count, 2u);
    EXPECT_TRUE(pairs.clique.empty());
}

// A given packing that leaves a set out, and holds one inside it elsewhere:
// the set left out does not follow the smaller one (their block would
// overflow), and, given whole, a smaller set stays in its own given block
// though the larger's would hold it; on ties with first fit, the given
// blocks win.
TEST(PackColourSets, KeepsTheGivenBlocksOfSetsInsideOthers) {
    colour_set ten, eight;
    for (int x = 1; x <= 10; ++x) ten.push_back(static_cast<std::uint16_t>(x));
    for (int x = 11; x <= 18; ++x) eight.push_back(static_cast<std::uint16_t>(x));
    const sets_t sets = {{1, 2}, ten, eight};
    const std::vector<std::uint32_t> partial = {5, no_given_block, 5};
    const pack_result r = pack_colour_sets(sets, with_start(partial, 0));
    expect_valid(sets, r, 16);
    EXPECT_EQ(r.block_of, (std::vector<std::uint32_t>{0, 1, 0}));
    const std::vector<std::uint32_t> whole = {5, 2, 5};
    EXPECT_EQ(pack_colour_sets(sets, with_start(whole, 100000)).block_of, (std::vector<std::uint32_t>{0, 1, 0}));

    // Four sets of 8 that pair either way: the given pairs, completed by
    // first fit, are kept over first fit's own.
    std::vector<colour_set> fours;
    for (const int first : {1, 9, 17, 25}) {
        colour_set s;
        for (int x = 0; x < 8; ++x) s.push_back(static_cast<std::uint16_t>(first + x));
        fours.push_back(s);
    }
    const std::vector<std::uint32_t> three_given = {7, 3, 3, no_given_block};
    EXPECT_EQ(pack_colour_sets(fours, with_start(three_given, 0)).block_of, (std::vector<std::uint32_t>{0, 1, 1, 0}));
}

// Aimed at a target, the search meets one that the same steps without it
// miss (two blocks below their best), also beside a set too large for any
// block, which takes a block of its own out of the target. (On so few
// steps the search does not check ahead; on more, a plain run finds these
// fewest blocks itself.)
TEST(PackColourSets, MeetsATargetThatAPlainRunMisses) {
    rng_t rng{141};
    const std::size_t count = 60 + rng.below(100);
    sets_t sets = pack_families::random_pool(rng, count, 20);
    const pack_options plain{16, 60000, 0};
    const pack_result r = pack_colour_sets(sets, plain);
    ASSERT_EQ(r.block_count, 53u);
    pack_options aimed = plain;
    aimed.target_blocks = 51;
    const pack_result met = pack_colour_sets(sets, aimed);
    expect_valid(sets, met, 16);
    EXPECT_LE(met.block_count, 51u);
    colour_set large;
    for (int x = 0; x < 17; ++x) large.push_back(static_cast<std::uint16_t>(1000 + x));
    sets.push_back(large);
    aimed.target_blocks = 52;
    const pack_result with_large = pack_colour_sets(sets, aimed);
    EXPECT_LE(with_large.block_count, 52u);
}
