// SPDX-License-Identifier: MIT
// The packer's two ways of proving a packing without the exact search, each
// on small hand-built sets where it alone decides the answer: the largest
// matching of the sets that share a block in pairs, and beside it every
// choice of the few triples that fit, where no four sets fit one block.
//
// The sets are built from pieces, each a few sets whose colours are shared
// in a planned way, and no two pieces ever fit one block together:
// - three sets that fit a block two at a time, never three. They make the
//   largest group of sets no two of which share a block (one a piece) a
//   block short of the fewest, and take more blocks than half their sets,
//   which is where the packer looks for pairs at all;
// - the piece whose packing the path under test decides.
// Each case states the fewest blocks, and brute force confirms it. The
// packer must find that many and prove it: a path that misses a packing
// claims more blocks than the fewest as its bound, one that counts a
// packing that does not exist gives a block that overflows. Last, one piece
// that first fit and overload-then-move-out both pack a block worse than
// its pairs do, copied until only the matching can answer on few steps.
#include <bankjoin/pack/pack.h>

#include <tests/support/pack_anchors.h>
#include <tests/support/pack_checks.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace bankjoin;

namespace {

using pack_cases::expect_valid;

constexpr std::size_t capacity = 16;

// `count` colours held by each of `sets` (numbers of sets in the case) and
// by no other set.
struct shared_colours {
    std::size_t count;
    std::vector<std::size_t> sets;
};

// The sets of a case, built from its pieces: each piece adds its sets after
// those before it, and its colours numbered after theirs, in the order
// given (so that, where two sets have as many colours, the one holding the
// colours given first comes first in the packer's order too).
struct case_builder {
    std::vector<shared_colours> groups;
    std::size_t sets = 0;

    // A piece of `count` sets: `add` gets the number of its first.
    template <class piece>
    case_builder& with(std::size_t count, piece add) {
        add(groups, sets);
        sets += count;
        return *this;
    }
    std::vector<colour_set> build() const {
        std::vector<colour_set> out(sets);
        std::uint16_t next = 0;
        for (const shared_colours& g : groups)
            for (std::size_t c = 0; c < g.count; ++c, ++next)
                for (const std::size_t s : g.sets) out[s].push_back(next);
        return out;
    }
};

using groups_t = std::vector<shared_colours>;

// Three sets of 11: 6 colours shared by all, 5 of each its own. Any two
// hold 16, all three 21: two blocks, though no two of them clash.
case_builder& pairs_only(case_builder& c) {
    return c.with(3, [](groups_t& g, std::size_t o) {
        g.push_back({6, {o, o + 1, o + 2}});
        for (std::size_t i = 0; i < 3; ++i) g.push_back({5, {o + i}});
    });
}

// Four sets of 7: 4 colours shared by all, and 3 (or, for the last,
// `last_own`) of each its own. With 3, all four hold exactly 16: one block;
// with 4, they hold 17 and any three at most 14: two blocks.
auto four_at_the_edge(std::size_t last_own) {
    return [last_own](groups_t& g, std::size_t o) {
        g.push_back({4, {o, o + 1, o + 2, o + 3}});
        for (std::size_t i = 0; i < 4; ++i) g.push_back({i == 3 ? last_own : 3, {o + i}});
    };
}

// Three sets of 10: 7 colours shared by all, 3 of each its own (or 4 for
// the last, with `over`): exactly 16 together, one block; or 17, two.
auto three_at_the_edge(bool over) {
    return [over](groups_t& g, std::size_t o) {
        g.push_back({7, {o, o + 1, o + 2}});
        for (std::size_t i = 0; i < 3; ++i) g.push_back({i == 2 && over ? 4u : 3u, {o + i}});
    };
}

// Five sets, two triples fitting a block, only the later of which (in the
// packer's order, largest first) leaves sets that pair:
//   a (6 colours), b and c (10 each), d (6), e (11);
//   {a, b, c} holds 16, and leaves d and e, which clash: three blocks;
//   {b, c, d} holds 16, and leaves a and e, which pair at 16: two blocks.
// a comes before d in the packer's order (its colours are given first), so
// {a, b, c} is tried first, and its sets must be free again for {b, c, d}.
void two_triples_one_way(groups_t& g, std::size_t o) {
    const std::size_t a = o, b = o + 1, c = o + 2, d = o + 3, e = o + 4;
    g.push_back({4, {b, c}});
    g.push_back({2, {a, b, c}});
    g.push_back({2, {b, c, d}});
    g.push_back({2, {b}});
    g.push_back({2, {c}});
    g.push_back({3, {a}});
    g.push_back({1, {a, e}});
    g.push_back({4, {d}});
    g.push_back({10, {e}});
}

// Four sets fitting a block only in pairs along a path q - a - b - r, where
// a and b (10 colours each) come first and pair with each other at 16, and
// q and r (9 each) pair only with a and with b. Taking pairs greedily in the
// packer's order puts a with b, leaving q and r apart (three blocks); the
// largest matching, a with q and b with r, needs the path from q (or r)
// through a and b: two blocks.
void path_greedy_misses(groups_t& g, std::size_t o) {
    const std::size_t a = o, b = o + 1, q = o + 2, r = o + 3;
    g.push_back({4, {a, b}});
    g.push_back({4, {a, q}});
    g.push_back({4, {b, r}});
    g.push_back({2, {a}});
    g.push_back({2, {b}});
    g.push_back({5, {q}});
    g.push_back({5, {r}});
}

// Six sets of 9, fitting a block only in pairs along the edges
//   a - b, a - r, b - c, b - d, c - d, c - e
// (2 colours shared along each edge, the rest each set's own; the sets'
// own colours given first, so that they come in the packer's order a, b,
// c, d, r, e). Pairing greedily puts a with b and c with d, leaving r and e
// apart (four blocks); the largest matching, a - r, b - d and c - e, takes
// the path from r through a = b, then d = c (the odd cycle b, c, d walked
// round) to e: three blocks.
void path_round_an_odd_cycle(groups_t& g, std::size_t o) {
    const std::size_t a = o, b = o + 1, c = o + 2, d = o + 3, r = o + 4, e = o + 5;
    for (const auto& [set, own] : {std::pair{a, 5}, {b, 3}, {c, 3}, {d, 5}, {r, 7}, {e, 7}})
        g.push_back({static_cast<std::size_t>(own), {set}});
    for (const auto& [x, y] : {std::pair{a, b}, {a, r}, {b, c}, {b, d}, {c, d}, {c, e}}) g.push_back({2, {x, y}});
}

struct matching_case {
    std::string name;
    std::vector<colour_set> sets;
    std::size_t fewest;
};

std::vector<matching_case> matching_cases() {
    const auto with_pairs_only = [](case_builder c, int pieces) {
        for (int k = 0; k < pieces; ++k) pairs_only(c);
        return c.build();
    };
    return {
        // Four in one block at exactly 16: a packer that sees no block of
        // four tries triples beside the pairs and claims a block too many.
        {"four sets holding 16 together", with_pairs_only(case_builder{}.with(4, four_at_the_edge(3)), 4), 9},
        {"four sets holding 17 together", with_pairs_only(case_builder{}.with(4, four_at_the_edge(4)), 4), 10},
        // One triple at exactly 16, beside pairs.
        {"three sets holding 16 together", with_pairs_only(case_builder{}.with(3, three_at_the_edge(false)), 3), 7},
        {"three sets holding 17 together", with_pairs_only(case_builder{}.with(3, three_at_the_edge(true)), 3), 8},
        // Two triples, the first and the last the packer finds: the fewest
        // needs both chosen at once.
        {"two triples chosen together",
         with_pairs_only(case_builder{}.with(3, three_at_the_edge(false)).with(3, three_at_the_edge(false)), 4), 10},
        // Of two triples sharing sets, only the one tried second.
        {"the later of two triples sharing sets", with_pairs_only(case_builder{}.with(5, two_triples_one_way), 3), 8},
        // A matching that needs an augmenting path, with no triple at all.
        {"pairs along a path greedy pairing misses", with_pairs_only(case_builder{}.with(4, path_greedy_misses), 3), 8},
        {"two such paths", with_pairs_only(case_builder{}.with(4, path_greedy_misses).with(4, path_greedy_misses), 4),
         12},
        {"pairs along a path round an odd cycle", with_pairs_only(case_builder{}.with(6, path_round_an_odd_cycle), 3),
         9},
        // The path beside a triple: the triples' choices each take a largest
        // matching of what they leave.
        {"a path beside a triple",
         with_pairs_only(case_builder{}.with(4, path_greedy_misses).with(3, three_at_the_edge(false)), 4), 11},
    };
}

// Each case: its fewest confirmed by brute force, then found and proven by
// the packer, on the default budget and on the least that runs these paths,
// and for the sets in the reverse order.
TEST(PackMatching, FindsAndProvesTheFewestWhereThePairsDecide) {
    for (const matching_case& c : matching_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pack_anchors::brute_force_optimum(c.sets, capacity), c.fewest);
        const std::vector<colour_set> reversed(c.sets.rbegin(), c.sets.rend());
        for (const std::vector<colour_set>* sets : {&c.sets, &reversed})
            for (const pack_options& options : {pack_options{capacity}, pack_options{capacity, 65536, 0}}) {
                SCOPED_TRACE(std::string(sets == &c.sets ? "given order" : "reversed") + ", budget " +
                             std::to_string(options.step_budget));
                const pack_result r = pack_colour_sets(*sets, options);
                expect_valid(*sets, r, capacity);
                EXPECT_EQ(r.block_count, c.fewest);
                EXPECT_EQ(r.lower_bound, c.fewest) << "the fewest, proven";
            }
    }
}

// Six sets that fit a block only in pairs, along
//   0 - 1, 0 - 2, 0 - 4, 1 - 2, 2 - 5, 3 - 4, 4 - 5
// (each with 16 colours or fewer together; no three fit): three blocks, as
// 0 - 1, 2 - 5 and 3 - 4, but four by first fit and by overload-then-move-
// out alike. 80 copies over colours of their own, on the least budget that
// runs the matching: too many sets for the restarts or the search to mend
// 80 blocks on so few steps, so the matching's packing must be the answer.
TEST(PackMatching, AnswersWithTheMatchingWhereEveryHeuristicTakesMore) {
    const std::vector<colour_set> piece = {
        {6, 9, 14, 16, 18, 19, 20, 21, 24},    {1, 3, 4, 5, 12, 15, 16, 20, 21, 24, 25},
        {0, 7, 9, 12, 13, 14, 15, 20, 21, 25}, {0, 1, 6, 7, 8, 10, 12, 16, 17, 18, 22},
        {1, 6, 7, 10, 11, 14, 16, 19, 22},     {3, 4, 6, 7, 11, 13, 15, 17, 21, 23},
    };
    ASSERT_EQ(pack_anchors::brute_force_optimum(piece, capacity), 3u);
    ASSERT_EQ(pack_first_fit_decreasing(piece, capacity).block_count, 4u);
    ASSERT_EQ(pack_anchors::overload_and_remove(piece, capacity).block_count, 4u);

    constexpr std::size_t copies = 80;
    std::vector<colour_set> sets;
    for (std::size_t k = 0; k < copies; ++k)
        for (colour_set set : piece) {
            for (std::uint16_t& c : set) c = static_cast<std::uint16_t>(c + 26 * k);
            sets.push_back(set);
        }
    const pack_result r = pack_colour_sets(sets, {capacity, 65536, 0});
    expect_valid(sets, r, capacity);
    EXPECT_EQ(r.block_count, 3 * copies);
    EXPECT_EQ(r.lower_bound, 3 * copies) << "the fewest, proven";
}

}  // namespace
