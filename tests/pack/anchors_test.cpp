// SPDX-License-Identifier: MIT
// What the packer is measured against: exact first-fit decreasing and
// overload-and-remove (tests/support/pack_anchors), each against a plain
// loop written from its description and on hand cases; the LP bound, never
// above a brute-force optimum and well above the clique bound where many
// sets pair; and the packer, never worse than either anchor on the
// generated families and blind to the order of its input.
#include <bankjoin/pack/lp_bound.h>
#include <bankjoin/pack/pack.h>
#include <tests/support/pack_anchors.h>
#include <tests/support/pack_cases.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bankjoin {
namespace {

using namespace pack_cases;
using pack_anchors::anchor_packing;

using canonical = std::vector<std::uint16_t>;

canonical sorted_set(const colour_set& s) {
    std::set<std::uint16_t> u(s.begin(), s.end());
    return canonical(u.begin(), u.end());
}

// The packing as a partition of the distinct sets: for each block, its
// sets' contents. Two packings are the same up to renaming the blocks and
// reordering the input if and only if these are equal.
std::set<std::set<canonical>> partition(const sets_t& sets, const std::vector<std::uint32_t>& block_of) {
    std::map<std::uint32_t, std::set<canonical>> blocks;
    for (std::size_t i = 0; i < sets.size(); ++i) blocks[block_of[i]].insert(sorted_set(sets[i]));
    std::set<std::set<canonical>> out;
    for (const auto& [b, members] : blocks) out.insert(members);
    return out;
}

// The distinct sets in the anchors' canonical order: larger first, then by
// contents.
std::vector<canonical> canonical_items(const sets_t& sets) {
    std::set<canonical> distinct;
    for (const colour_set& s : sets) distinct.insert(sorted_set(s));
    std::vector<canonical> items(distinct.begin(), distinct.end());
    std::stable_sort(items.begin(), items.end(),
                     [](const canonical& a, const canonical& b) { return a.size() > b.size(); });
    return items;
}

std::size_t union_size(const std::set<std::uint16_t>& block, const canonical& s) {
    std::set<std::uint16_t> u = block;
    u.insert(s.begin(), s.end());
    return u.size();
}

// First-fit decreasing as described, by looking at every block in turn.
std::set<std::set<canonical>> plain_first_fit(const sets_t& sets, std::size_t capacity) {
    std::vector<std::set<std::uint16_t>> colours;
    std::vector<std::set<canonical>> members;
    for (const canonical& s : canonical_items(sets)) {
        std::size_t b = 0;
        while (b < colours.size() && !(s.size() <= capacity && union_size(colours[b], s) <= capacity)) ++b;
        if (b == colours.size()) colours.emplace_back(), members.emplace_back();
        colours[b].insert(s.begin(), s.end());
        members[b].insert(s);
    }
    return {members.begin(), members.end()};
}

// Overload and remove as described, recounting everything at every move.
std::set<std::set<canonical>> plain_overload_and_remove(const sets_t& sets, std::size_t capacity) {
    std::vector<std::set<std::uint16_t>> colours;
    std::vector<std::set<canonical>> members;
    std::vector<canonical> pool;
    for (const canonical& s : canonical_items(sets)) {
        if (s.size() > capacity) {
            colours.emplace_back(s.begin(), s.end());
            members.push_back({s});
        } else {
            pool.push_back(s);
        }
    }
    const auto held = [&](const canonical* skip) {
        std::map<std::uint16_t, int> count;
        for (const canonical& s : pool)
            if (&s != skip)
                for (const std::uint16_t c : s) ++count[c];
        return count;
    };
    while (held(nullptr).size() > capacity) {
        const std::map<std::uint16_t, int> count = held(nullptr);
        std::size_t out = 0, most = 0;
        for (std::size_t k = 0; k < pool.size(); ++k) {
            std::size_t freed = 0;
            for (const std::uint16_t c : pool[k]) freed += count.at(c) == 1;
            if (k == 0 || freed > most) out = k, most = freed;  // ties: the earlier in canonical order
        }
        const canonical s = pool[out];
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(out));
        std::size_t chosen = colours.size(), fewest = 0;
        for (std::size_t b = 0; b < colours.size(); ++b) {
            if (colours[b].size() > capacity || union_size(colours[b], s) > capacity) continue;
            const std::size_t added = union_size(colours[b], s) - colours[b].size();
            if (chosen == colours.size() || added < fewest) chosen = b, fewest = added;
        }
        if (chosen == colours.size()) colours.emplace_back(), members.emplace_back();
        colours[chosen].insert(s.begin(), s.end());
        members[chosen].insert(s);
    }
    if (!pool.empty()) members.emplace_back(pool.begin(), pool.end());
    return {members.begin(), members.end()};
}

void expect_valid(const sets_t& sets, const anchor_packing& p, std::size_t capacity) {
    EXPECT_TRUE(pack_anchors::packing_fits(sets, p.block_of, p.block_count, capacity));
    std::set<std::uint32_t> used(p.block_of.begin(), p.block_of.end());
    EXPECT_EQ(used.size(), p.block_count);
}

std::vector<std::vector<std::uint32_t>> wide(const sets_t& sets) {
    std::vector<std::vector<std::uint32_t>> out;
    for (const colour_set& s : sets) {
        const canonical c = sorted_set(s);
        out.emplace_back(c.begin(), c.end());
    }
    return out;
}

sets_t every_pair(std::uint16_t colours) {
    sets_t out;
    for (std::uint16_t a = 0; a < colours; ++a)
        for (std::uint16_t b = static_cast<std::uint16_t>(a + 1); b < colours; ++b) out.push_back({a, b});
    return out;
}

}  // namespace

// Random sets over few colours (the anchors test blocks as bits) and over
// many (they follow each colour's list of blocks), with repeats, subsets,
// sets larger than the capacity and empty sets among them.
TEST(PackAnchors, AgreeWithPlainLoopsOverEveryBlock) {
    for (std::uint64_t seed = 1; seed <= 120; ++seed) {
        rng_t rng{seed};
        const std::size_t capacity = 3 + rng.below(14);
        const std::size_t alphabet = seed % 2 == 0 ? 6 + rng.below(40) : 300 + rng.below(600);
        sets_t sets;
        const std::size_t n = 1 + rng.below(60);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t pick = rng.below(10);
            if (pick == 0 && !sets.empty())
                sets.push_back(sets[rng.below(sets.size())]);  // a repeat
            else if (pick == 1)
                sets.push_back(random_set(rng, std::min(alphabet, capacity + 1 + rng.below(3)), alphabet));
            else if (pick == 2)
                sets.emplace_back();
            else
                sets.push_back(random_set(rng, std::min(alphabet, 1 + rng.below(capacity)), alphabet));
        }
        SCOPED_TRACE("seed " + std::to_string(seed));
        const anchor_packing ffd = pack_anchors::first_fit_decreasing(sets, capacity);
        const anchor_packing oar = pack_anchors::overload_and_remove(sets, capacity);
        expect_valid(sets, ffd, capacity);
        expect_valid(sets, oar, capacity);
        EXPECT_EQ(partition(sets, ffd.block_of), plain_first_fit(sets, capacity));
        EXPECT_EQ(partition(sets, oar.block_of), plain_overload_and_remove(sets, capacity));
    }
}

// 600 full blocks all hold colour 0; a small set fits only the last of
// them, which first-fit must find however many blocks come first, where
// one that looks at a bounded number opens a block for it.
TEST(PackAnchors, FirstFitFindsTheOneFittingBlockFarBack) {
    sets_t sets;
    for (std::uint16_t b = 0; b < 600; ++b) {
        colour_set s{0};
        for (std::uint16_t k = 1; k < 16; ++k) s.push_back(static_cast<std::uint16_t>(1 + b * 15 + k));
        sets.push_back(s);
    }
    sets.push_back({0, sets.back()[7]});
    const anchor_packing ffd = pack_anchors::first_fit_decreasing(sets, 16);
    EXPECT_EQ(ffd.block_count, 600u);
    EXPECT_EQ(ffd.block_of[600], ffd.block_of[599]);
    const anchor_packing oar = pack_anchors::overload_and_remove(sets, 16);
    EXPECT_EQ(oar.block_count, 600u);
    EXPECT_EQ(oar.block_of[600], oar.block_of[599]);
}

// Capacity 4. The four sets free one colour each, so the first by contents,
// {1,2,3}, leaves first; then {1,2,4} frees three and joins it, adding one
// colour; {5,6,7} and {5,6,8} then fit where they are.
TEST(PackAnchors, OverloadAndRemoveMovesTheSetThatFreesMost) {
    const sets_t sets{{5, 6, 8}, {1, 2, 4}, {5, 6, 7}, {3, 2, 1}};
    const anchor_packing oar = pack_anchors::overload_and_remove(sets, 4);
    EXPECT_EQ(oar.block_count, 2u);
    EXPECT_EQ(oar.block_of, (std::vector<std::uint32_t>{0, 1, 0, 1}));
}

TEST(PackAnchors, PackingFitsRefusesAnOverfullBlock) {
    const sets_t sets{{1, 2, 3}, {3, 4, 5}, {1, 2, 3, 4, 5, 6}};
    EXPECT_TRUE(pack_anchors::packing_fits(sets, std::vector<std::uint32_t>{0, 0, 1}, 2, 5));
    EXPECT_FALSE(pack_anchors::packing_fits(sets, std::vector<std::uint32_t>{0, 0, 1}, 2, 4));
    EXPECT_FALSE(pack_anchors::packing_fits(sets, std::vector<std::uint32_t>{0, 1, 1}, 2, 5));
    EXPECT_FALSE(pack_anchors::packing_fits(sets, std::vector<std::uint32_t>{0, 0, 2}, 2, 5));
    EXPECT_FALSE(pack_anchors::packing_fits(sets, std::vector<std::uint32_t>{0, 0}, 2, 5));
}

// The same sets in another order give the same blocks, up to their names.
TEST(PackAnchors, IgnoreTheOrderOfTheSets) {
    for (const case_kind kind :
         {case_kind::ramp_art, case_kind::palettes, case_kind::random_8_16_of_20, case_kind::random_8_16_of_64}) {
        const sets_t sets = make_case(kind, 300);
        const auto ffd = partition(sets, pack_anchors::first_fit_decreasing(sets, 16).block_of);
        const auto oar = partition(sets, pack_anchors::overload_and_remove(sets, 16).block_of);
        rng_t rng{9};
        for (int k = 0; k < 3; ++k) {
            const sets_t other = shuffled(sets, rng);
            SCOPED_TRACE(std::string(case_name(kind)) + ", shuffle " + std::to_string(k));
            EXPECT_EQ(partition(other, pack_anchors::first_fit_decreasing(other, 16).block_of), ffd);
            EXPECT_EQ(partition(other, pack_anchors::overload_and_remove(other, 16).block_of), oar);
        }
    }
}

// Small random problems, every budget from none to plenty: the bound is
// never above the fewest blocks possible.
TEST(LpBound, NeverAboveTheOptimum) {
    for (std::uint64_t seed = 1; seed <= 150; ++seed) {
        rng_t rng{seed * 7919};
        const std::size_t capacity = 3 + rng.below(6);
        const std::size_t alphabet = capacity + 1 + rng.below(10);
        sets_t sets;
        const std::size_t n = 2 + rng.below(9);
        for (std::size_t i = 0; i < n; ++i) sets.push_back(random_set(rng, 1 + rng.below(capacity), alphabet));
        const std::size_t optimum = pack_anchors::brute_force_optimum(sets, capacity);
        for (const std::uint64_t steps : {0ull, 20ull, 200ull, 2000ull, 1000000ull}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", steps " + std::to_string(steps));
            EXPECT_LE(lp_lower_bound(wide(sets), static_cast<std::uint32_t>(capacity), steps), optimum);
        }
    }
}

// Where the relaxation is exact or rounds up to the optimum, the bound
// reaches it: its margin for rounding must not cost a whole block.
TEST(LpBound, ReachesTheOptimumWhereTheRelaxationDoes) {
    struct {
        const char* name;
        sets_t sets;
        std::uint32_t capacity;
        std::size_t bound;
    } const cases[] = {
        {"no sets", {}, 4, 0},
        {"all in one block", {{1, 2}, {2, 3}, {1, 3}, {4}}, 4, 1},
        {"no two fit together", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 5, 9}}, 4, 4},
        // Neighbours on a ring of five fit in pairs, never three: 2.5 rounds up.
        {"a ring of five", {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 1}}, 3, 3},
        {"repeats count once", {{1, 2, 3}, {1, 2, 3}, {3, 2, 1}, {4, 5, 6}}, 4, 2},
        // Every pair of 7 colours, 3 to a block: a pair fits beside the 10
        // that share a colour with it, but a block holds only a triangle's
        // three, so only a search sees 7 (the Fano plane's 7 lines).
        {"every pair of seven colours", every_pair(7), 3, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lp_lower_bound(wide(c.sets), c.capacity, 1000000), c.bound);
        EXPECT_EQ(pack_anchors::brute_force_optimum(c.sets, c.capacity), c.bound);
    }
}

// The bound on generated cases, pinned: it is the same on every machine,
// and a change to the weights, the search or the sharing of steps that
// weakens it shows here. 10,000 random sets of 8 to 16 of 64 colours: few
// fit together, most can pair with someone, so a block per set in a clique
// sees half of what the relaxation proves (the packer's clique and slot
// bounds prove 3,050 there); no bound is above exact first-fit decreasing.
TEST(LpBound, PinnedOnGeneratedCases) {
    struct {
        case_kind kind;
        std::size_t sprites;
        std::uint64_t steps;
        std::size_t bound;
    } const cases[] = {
        {case_kind::random_8_16_of_64, 10000, 100000000, 6073},
        {case_kind::random_8_16_of_64, 1000, 100000000, 689},
        {case_kind::random_8_16_of_20, 300, 100000000, 90},
        {case_kind::ramp_art, 200, 100000000, 14},
        {case_kind::palettes, 1000, 100000000, 31},
        {case_kind::random_8_16_of_64, 10000, 1000000, 0},  // too few steps for the pairs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(case_name(c.kind)) + ", " + std::to_string(c.sprites) + " sprites");
        const sets_t sets = make_case(c.kind, c.sprites);
        const std::size_t bound = lp_lower_bound(wide(sets), 16, c.steps);
        EXPECT_EQ(bound, c.bound);
        EXPECT_LE(bound, pack_anchors::first_fit_decreasing(sets, 16).block_count);
    }
}

// Over more than 256 colours the sets are compared as lists, not bits: 200
// chains of halves over 5,200 colours, each half fitting only beside its
// neighbours, need 1,000 blocks, and the relaxation sees every one.
TEST(LpBound, ComparesManyColoursAsLists) {
    const sets_t sets = halves_fed_alternately(200, 5, 16);
    EXPECT_EQ(lp_lower_bound(wide(sets), 16, 20000000), 1000u);
}

// The packer as bankmake runs it, on every generated family up to 2,000
// sprites (bench_pack goes further): its packing holds every set, it uses
// no more blocks than either anchor, its bound is below both, and three
// shuffles of the input give the same count. The cases today's packer
// misses are named in `awaiting` and skipped, each for what it misses, until
// the packer that meets them lands; then the list is emptied.
TEST(PackAnchors, PackerIsNeverWorseAndIgnoresTheOrder) {
    struct awaiting_case {
        case_kind kind;
        std::size_t sprites;
        const char* misses;
    };
    const awaiting_case awaiting[] = {
        {case_kind::ramp_art, 0, "none: every case is held to the anchors"},
    };
    std::vector<std::string> skipped;
    for (const case_kind kind : {case_kind::ramp_art, case_kind::palettes, case_kind::halves, case_kind::locked,
                                 case_kind::random_8_16_of_20, case_kind::random_8_16_of_64}) {
        for (const std::size_t sprites : {120u, 200u, 300u, 1000u, 2000u}) {
            const std::string name = std::string(case_name(kind)) + ", " + std::to_string(sprites) + " sprites";
            const auto waits = std::find_if(std::begin(awaiting), std::end(awaiting), [&](const awaiting_case& a) {
                return a.kind == kind && a.sprites == sprites;
            });
            if (waits != std::end(awaiting)) {
                skipped.push_back(name + ": " + waits->misses);
                continue;
            }
            SCOPED_TRACE(name);
            const sets_t sets = make_case(kind, sprites);
            const pack_result packed = pack_colour_sets(sets);
            const std::size_t ffd = pack_anchors::first_fit_decreasing(sets, 16).block_count;
            const std::size_t oar = pack_anchors::overload_and_remove(sets, 16).block_count;
            EXPECT_TRUE(pack_anchors::packing_fits(sets, packed.block_of, packed.block_count, 16));
            EXPECT_LE(packed.block_count, ffd);
            EXPECT_LE(packed.block_count, oar);
            EXPECT_LE(packed.lower_bound, std::min(ffd, oar));
            rng_t rng{sprites};
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(pack_colour_sets(shuffled(sets, rng)).block_count, packed.block_count) << "shuffle " << k;
        }
    }
    if (!skipped.empty()) {
        std::string list;
        for (const std::string& s : skipped) list += "\n  " + s;
        GTEST_SKIP() << "awaiting the packer that meets these:" << list;
    }
}

namespace bankjoin {
namespace {

// The blocks the packer takes beside the anchors' on one input, with the
// budget given; a message naming what it lost to, or empty.
std::string behind_an_anchor(const sets_t& sets, std::size_t capacity, std::uint64_t budget) {
    pack_options options;
    options.capacity = capacity;
    options.step_budget = budget;
    options.steps_per_set = 0;
    const pack_result packed = pack_colour_sets(sets, options);
    const std::size_t ffd = pack_anchors::first_fit_decreasing(sets, capacity).block_count;
    const std::size_t oar = pack_anchors::overload_and_remove(sets, capacity).block_count;
    if (packed.block_count <= ffd && packed.block_count <= oar) return {};
    return std::to_string(packed.block_count) + " blocks against first fit's " + std::to_string(ffd) +
           " and overload and remove's " + std::to_string(oar);
}

}  // namespace

// The anchors are a floor whatever the budget: on every generated family
// at 10,000 sprites (the ramp art there is where the packer's own overload
// and remove once took a block more than the anchor's, counting repeated
// sets twice) and on the quicker ones at the most a bank holds, with a
// budget too small for any restart or search, the packer takes no more
// blocks than either anchor.
TEST(PackAnchors, PackerIsNeverWorseOnLargeInputsWhateverTheBudget) {
    const struct {
        case_kind kind;
        std::size_t sprites;
    } cases[] = {
        {case_kind::ramp_art, 10000},
        {case_kind::palettes, 10000},
        {case_kind::halves, 10000},
        {case_kind::locked, 10000},
        {case_kind::random_8_16_of_20, 10000},
        {case_kind::random_8_16_of_64, 10000},
        {case_kind::ramp_art, 65535},
        {case_kind::locked, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(case_name(c.kind)) + ", " + std::to_string(c.sprites) + " sprites");
        EXPECT_EQ(behind_an_anchor(make_case(c.kind, c.sprites), 16, 100000), "");
    }
}

// Inputs where, with no budget, only overload and remove over all the sets
// finds the fewest blocks: it must treat a set that fills a block whole
// like any other (sets inside it may join its block), and keep a set larger
// than a block out of the overloaded one.
TEST(PackAnchors, PackerMeetsOverloadAndRemoveWhereItAloneWins) {
    const struct {
        const char* name;
        std::size_t capacity;
        sets_t sets;
    } cases[] = {
        {"a set that fills a block, with sets inside it",
         7,
         {{7, 10},
          {7},
          {0, 4, 5, 8, 9, 10, 11},
          {7},
          {1, 6, 7, 8, 10, 11},
          {2, 7, 8, 10},
          {1, 3, 4, 5, 6, 8, 11},
          {4},
          {4},
          {1, 3, 4, 5, 6, 8, 11},
          {2},
          {0, 1, 6},
          {7},
          {2, 4, 7, 8, 9}}},
        {"a set larger than a block",
         3,
         {{2, 6}, {2, 6}, {9, 11}, {6, 11}, {1, 11}, {2, 6}, {2, 5, 7, 9}, {8, 10, 11}, {1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pack_anchors::overload_and_remove(c.sets, c.capacity).block_count, 4u);
        EXPECT_EQ(behind_an_anchor(c.sets, c.capacity, 0), "");
    }
}

// Small random inputs over pools of 5 to 300 colours, blocks of 2 to 16,
// with repeats, subsets of other sets, empty sets and sets larger than the
// capacity among them, each with no budget, a little and bankmake's: never
// a block more than either anchor.
TEST(PackAnchors, PackerIsNeverWorseOnSmallRandomInputs) {
    const struct {
        std::size_t pool, capacity;
    } shapes[] = {{5, 2}, {9, 4}, {12, 8}, {20, 16}, {24, 8}, {40, 16}, {64, 16}, {300, 16}};
    for (const auto& shape : shapes) {
        for (std::uint64_t seed = 1; seed <= 40; ++seed) {
            rng_t rng{seed * 7919 + shape.pool};
            sets_t sets;
            const std::size_t n = 2 + rng.below(60);
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t pick = rng.below(16);
                if (pick == 0 && !sets.empty()) {
                    sets.push_back(sets[rng.below(sets.size())]);  // a repeat
                } else if (pick == 1 && !sets.empty()) {
                    colour_set part = sets[rng.below(sets.size())];  // a subset of another
                    if (part.size() > 1) part.resize(1 + rng.below(part.size() - 1));
                    sets.push_back(part);
                } else if (pick == 2) {
                    sets.emplace_back();
                } else if (pick == 3 && seed % 4 == 0) {
                    sets.push_back(random_set(rng, std::min(shape.pool, shape.capacity + 1), shape.pool));
                } else {
                    sets.push_back(random_set(rng, 1 + rng.below(std::min(shape.pool, shape.capacity)), shape.pool));
                }
            }
            for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{20000}, std::uint64_t{20000000}}) {
                SCOPED_TRACE("pool " + std::to_string(shape.pool) + ", capacity " + std::to_string(shape.capacity) +
                             ", seed " + std::to_string(seed) + ", budget " + std::to_string(budget));
                EXPECT_EQ(behind_an_anchor(sets, shape.capacity, budget), "");
            }
        }
    }
}

}  // namespace bankjoin

// The library's first-fit decreasing is the plain one exactly, block for
// block, on pools of one to five words and of more than its bitsets take,
// with enough sets that most blocks are full and the bitset scan (the
// blocks with room, then the full ones holding a set's rarest colour) is
// the way it looks.
TEST(PackAnchors, LibraryFirstFitIsThePlainOneOnEveryPoolSize) {
    const std::size_t pools[] = {20, 64, 65, 128, 150, 300, 1100};
    for (const std::size_t pool : pools) {
        SCOPED_TRACE("pool " + std::to_string(pool));
        rng_t rng{pool};
        const sets_t sets = random_pool(rng, 3000, pool);
        const pack_result r = pack_first_fit_decreasing(sets, 16);
        const anchor_packing ffd = pack_anchors::first_fit_decreasing(sets, 16);
        EXPECT_EQ(r.block_count, ffd.block_count);
        EXPECT_EQ(partition(sets, r.block_of), partition(sets, ffd.block_of));
    }
}

}  // namespace bankjoin
