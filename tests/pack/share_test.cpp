// SPDX-License-Identifier: MIT
// Lining up palette swaps: the orders line_up_swaps gives against every
// order of tiny blocks (what they share is at most the best any order
// shares, which is at most the bound; both equal on the families the search
// must solve), every order's shape (each block's symbols once, the pinned
// one first, places below the capacity, the sprites' places where their
// symbols stand), the same answer for the same sprites, and work that grows
// with the sprites, not faster.
#include <bankjoin/pack/share.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace bankjoin;

namespace {

swap_sprite sprite(std::uint32_t block, std::uint32_t shape, std::vector<std::uint16_t> entries,
                   std::uint32_t bytes = 4) {
    swap_sprite s;
    s.block = block;
    s.shape = shape;
    s.bytes = bytes;
    std::copy(entries.begin(), entries.end(), s.entries.begin());
    s.count = static_cast<std::uint8_t>(entries.size());
    return s;
}

// Each block's symbols, in order of value.
std::vector<std::vector<std::uint16_t>> symbols_of(const std::vector<swap_sprite>& sprites, std::size_t blocks) {
    std::vector<std::set<std::uint16_t>> sets(blocks);
    for (const swap_sprite& s : sprites) sets[s.block].insert(s.entries.begin(), s.entries.begin() + s.count);
    std::vector<std::vector<std::uint16_t>> out;
    for (const auto& set : sets) out.emplace_back(set.begin(), set.end());
    return out;
}

// Bytes shared when sprite k's own value v takes place places[k][v].
std::uint64_t shared_by(const std::vector<swap_sprite>& sprites, const std::vector<std::vector<std::uint8_t>>& places) {
    std::map<std::pair<std::uint32_t, std::vector<std::uint8_t>>, int> copies;
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < sprites.size(); ++k) {
        if (copies[{sprites[k].shape, places[k]}]++ > 0) bytes += sprites[k].bytes;
    }
    return bytes;
}

// The most any orders of the blocks share: every injective placing of each
// block's symbols below the capacity, the pinned symbol at place 0.
std::uint64_t best_by_brute_force(const std::vector<swap_sprite>& sprites, std::size_t blocks, std::size_t capacity,
                                  const line_up_options& options) {
    const std::vector<std::vector<std::uint16_t>> symbols = symbols_of(sprites, blocks);
    std::vector<std::map<std::uint16_t, std::uint8_t>> place(blocks);
    std::uint64_t best = 0;
    std::vector<std::vector<std::uint8_t>> places(sprites.size());
    const auto evaluate = [&] {
        for (std::size_t k = 0; k < sprites.size(); ++k) {
            places[k].clear();
            for (std::uint8_t v = 0; v < sprites[k].count; ++v) {
                places[k].push_back(place[sprites[k].block].at(sprites[k].entries[v]));
            }
        }
        best = std::max(best, shared_by(sprites, places));
    };
    std::vector<std::uint32_t> used(blocks, 0);
    const auto go = [&](const auto& self, std::size_t b, std::size_t i) -> void {
        if (b == blocks) return evaluate();
        if (i == symbols[b].size()) return self(self, b + 1, 0);
        const std::uint16_t symbol = symbols[b][i];
        const bool pinned = options.pin_first && symbol == options.first;
        for (std::uint8_t p = 0; p < capacity; ++p) {
            if ((used[b] >> p & 1) != 0 || (pinned && p != 0)) continue;
            if (!pinned && p == 0 && options.pin_first &&
                std::find(symbols[b].begin(), symbols[b].end(), options.first) != symbols[b].end()) {
                continue;
            }
            used[b] |= 1u << p;
            place[b][symbol] = p;
            self(self, b, i + 1);
            used[b] &= ~(1u << p);
        }
    };
    go(go, 0, 0);
    return best;
}

// What every result must be: each block its symbols once at places below
// the capacity (free places holding the pinned symbol), the pinned one
// first; each sprite's places where its symbols stand; the bytes, the bound
// and the swaps left alone as the places give them.
void expect_valid(const std::vector<swap_sprite>& sprites, std::size_t blocks, const line_up_options& options,
                  const line_up_result& r, const std::string& what) {
    SCOPED_TRACE(what);
    const std::vector<std::vector<std::uint16_t>> symbols = symbols_of(sprites, blocks);
    ASSERT_EQ(r.blocks.size(), blocks);
    ASSERT_EQ(r.places.size(), sprites.size());
    for (std::size_t b = 0; b < blocks; ++b) {
        EXPECT_LE(r.blocks[b].size(), options.capacity) << "block " << b;
        const std::set<std::uint16_t> distinct(r.blocks[b].begin(), r.blocks[b].end());
        const bool holds_first = std::binary_search(symbols[b].begin(), symbols[b].end(), options.first);
        std::set<std::uint16_t> expected(symbols[b].begin(), symbols[b].end());
        if (!r.blocks[b].empty() && !holds_first && r.blocks[b].size() > symbols[b].size()) {
            expected.insert(options.first);  // free places
        }
        EXPECT_EQ(distinct, expected) << "block " << b << " holds its symbols, none other";
        const auto firsts = static_cast<std::size_t>(std::count(r.blocks[b].begin(), r.blocks[b].end(), options.first));
        EXPECT_EQ(r.blocks[b].size() - firsts, symbols[b].size() - (holds_first ? 1 : 0))
            << "block " << b << ": every symbol but the pinned one once";
        if (holds_first) {
            EXPECT_EQ(r.blocks[b].front(), options.first) << "block " << b;
        }
    }
    std::vector<std::vector<std::uint8_t>> places(sprites.size());
    for (std::size_t k = 0; k < sprites.size(); ++k) {
        const std::vector<std::uint16_t>& order = r.blocks[sprites[k].block];
        for (std::uint8_t v = 0; v < sprites[k].count; ++v) {
            const std::uint8_t p = r.places[k][v];
            ASSERT_LT(p, order.size()) << "sprite " << k;
            EXPECT_EQ(order[p], sprites[k].entries[v]) << "sprite " << k << " value " << int{v};
            places[k].push_back(p);
        }
    }
    EXPECT_EQ(r.bytes_shared, shared_by(sprites, places));
    EXPECT_LE(r.bytes_shared, r.most_shared);
    std::map<std::pair<std::uint32_t, std::vector<std::uint8_t>>, int> copies;
    std::map<std::uint32_t, int> of_shape;
    for (std::size_t k = 0; k < sprites.size(); ++k) {
        ++copies[{sprites[k].shape, places[k]}];
        ++of_shape[sprites[k].shape];
    }
    std::size_t alone = 0;
    for (std::size_t k = 0; k < sprites.size(); ++k) {
        alone += of_shape[sprites[k].shape] > 1 && copies[{sprites[k].shape, places[k]}] == 1;
    }
    EXPECT_EQ(r.unshared_swaps, alone);
}

struct share_case {
    const char* what;
    std::size_t blocks, capacity;
    std::vector<swap_sprite> sprites;
    std::uint64_t best;  // the most any orders share, by brute force
    bool proven;         // the bound is the best too
};

// Families the search must line up in full. Symbol 0 is the pinned one.
std::vector<share_case> families() {
    return {
        {"three swaps, each in a block of its own",
         3,
         5,
         {sprite(0, 0, {0, 1, 2, 3}), sprite(1, 0, {0, 6, 5, 4}), sprite(2, 0, {0, 9, 7, 8})},
         8,
         true},
        {"swaps with no pinned symbol, in blocks of other sizes",
         2,
         5,
         {sprite(0, 0, {4, 3}), sprite(0, 1, {1, 2, 5}), sprite(1, 0, {7, 6})},
         4,
         true},
        {"swaps beside other art in their blocks, which they must not take the places of",
         3,
         5,
         {sprite(0, 0, {0, 1, 2}), sprite(0, 1, {3, 4}), sprite(1, 1, {0, 5}), sprite(1, 0, {0, 7, 6}),
          sprite(2, 0, {0, 8, 9}), sprite(2, 2, {0, 10})},
         8,
         true},
        {"two swaps in one block cannot share; the third shares with one",
         2,
         5,
         {sprite(0, 0, {0, 1, 2}), sprite(0, 0, {0, 2, 1}), sprite(1, 0, {0, 3, 4})},
         4,
         true},
        {"a sprite twice in one block: one copy without any order",
         2,
         4,
         {sprite(0, 0, {0, 1, 2}), sprite(0, 0, {0, 1, 2}), sprite(1, 1, {0, 3})},
         4,
         true},
        {"two shapes over one block and two small ones: a free place in each small one",
         3,
         5,
         {sprite(0, 0, {0, 1, 2}), sprite(0, 1, {0, 3, 4}), sprite(1, 0, {0, 6, 5}), sprite(2, 1, {0, 8, 7})},
         8,
         true},
        {"swaps whose shares tie one block's places to another's both ways round",
         3,
         4,
         {sprite(0, 0, {1, 2}), sprite(1, 0, {4, 3}), sprite(1, 1, {3, 5}), sprite(2, 1, {6, 7}), sprite(0, 1, {2, 8})},
         12,
         true},
        {"a pinned value against a block without the pinned symbol",
         2,
         4,
         {sprite(0, 0, {0, 1, 2}), sprite(1, 0, {3, 4, 5})},
         4,
         true},
        {"the pinned symbol at another value: no order shares",
         2,
         4,
         {sprite(0, 0, {0, 1, 2}), sprite(1, 0, {3, 0, 4})},
         0,
         true},
        {"sprites of one shape with other counts of values (a caller's mistake) share nothing, nor tie places",
         3,
         5,
         {sprite(0, 0, {1, 2}), sprite(0, 2, {0, 9}, 1), sprite(1, 0, {3, 4, 5}), sprite(1, 1, {5, 6}, 2),
          sprite(2, 1, {7, 8}, 2), sprite(2, 3, {0}, 1)},
         2,
         false},
        {"bytes at stake decide: the larger shape shares where both cannot",
         2,
         3,
         {sprite(0, 0, {1, 2}, 2), sprite(1, 0, {3, 4}, 2), sprite(0, 1, {1, 5}, 8), sprite(1, 1, {4, 6}, 8)},
         8,
         false},
    };
}

TEST(LineUpSwaps, SolvesTheFamiliesAsWellAsAnyOrder) {
    for (const share_case& c : families()) {
        line_up_options options;
        options.capacity = c.capacity;
        const line_up_result r = line_up_swaps(c.sprites, c.blocks, options);
        expect_valid(c.sprites, c.blocks, options, r, c.what);
        const std::uint64_t best = best_by_brute_force(c.sprites, c.blocks, c.capacity, options);
        EXPECT_EQ(best, c.best) << c.what << ": the table's best";
        EXPECT_EQ(r.bytes_shared, best) << c.what;
        EXPECT_GE(r.most_shared, best) << c.what;
        if (c.proven) {
            EXPECT_EQ(r.most_shared, best) << c.what << ": the bound proves it";
        }
    }
}

TEST(LineUpSwaps, NeverSharesMoreThanAnyOrderNorBoundsBelowIt) {
    std::mt19937 random(2027);
    for (int round = 0; round < 300; ++round) {
        const std::size_t blocks = 2 + random() % 2;
        const std::size_t capacity = 4;
        std::vector<swap_sprite> sprites;
        const bool pins = random() % 2 == 0;
        for (std::size_t b = 0; b < blocks; ++b) {
            // A pool of 4 of 7 symbols, 0 (pinned) in some.
            std::vector<std::uint16_t> pool{0, 1, 2, 3, 4, 5, 6};
            std::shuffle(pool.begin() + (pins ? 1 : 0), pool.end(), random);
            pool.resize(capacity);
            const int count = 1 + static_cast<int>(random() % 3);
            for (int k = 0; k < count; ++k) {
                const std::size_t values = 2 + random() % 2;
                std::vector<std::uint16_t> p = pool;
                std::shuffle(p.begin(), p.end(), random);
                p.resize(values);
                const std::uint32_t shape = static_cast<std::uint32_t>(values * 2 + random() % 2);
                sprites.push_back(sprite(static_cast<std::uint32_t>(b), shape, p, 1 + shape % 3));
            }
        }
        line_up_options options;
        options.capacity = capacity;
        const line_up_result r = line_up_swaps(sprites, blocks, options);
        const std::string what = "round " + std::to_string(round);
        expect_valid(sprites, blocks, options, r, what);
        const std::uint64_t best = best_by_brute_force(sprites, blocks, capacity, options);
        EXPECT_LE(r.bytes_shared, best) << what;
        EXPECT_GE(r.most_shared, best) << what;
    }
}

// Answers recorded on blocks of mixed art too large for every order to be
// tried (five blocks), each found where a part of the search is what shares
// the last bytes: they hold every order to its shape, and the bytes shared
// to what the search found when the table was written.
TEST(LineUpSwaps, RecordedAnswersWhereEachPartOfTheSearchCounts) {
    const struct {
        const char* what;
        std::size_t blocks, capacity;
        std::vector<swap_sprite> sprites;
        std::uint64_t shared, most;
    } cases[] = {
        {"a sprite that shares only with its shape's second group",
         5,
         5,
         {sprite(0, 7, {2, 5, 1}, 2), sprite(0, 7, {2, 1, 8}, 2), sprite(1, 6, {5, 0, 7}, 1), sprite(2, 5, {1, 4}, 3),
          sprite(2, 7, {6, 5, 1}, 2), sprite(2, 6, {4, 1, 0}, 1), sprite(3, 6, {4, 1, 7}, 1),
          sprite(3, 6, {1, 2, 5}, 1), sprite(4, 6, {8, 6, 2}, 1), sprite(4, 5, {0, 8}, 3), sprite(4, 4, {2, 0}, 2)},
         4,
         4},
        {"a shape whose sprites share more taken the other way round",
         5,
         5,
         {sprite(0, 6, {4, 2, 7}, 1), sprite(0, 6, {5, 2, 4}, 1), sprite(1, 5, {1, 7}, 3), sprite(1, 5, {3, 7}, 3),
          sprite(2, 6, {5, 2, 4}, 1), sprite(2, 7, {5, 2, 8}, 2), sprite(2, 4, {2, 3}, 2), sprite(3, 6, {1, 5, 4}, 1),
          sprite(3, 7, {4, 3, 5}, 2), sprite(4, 6, {5, 1, 7}, 1), sprite(4, 7, {6, 5, 1}, 2),
          sprite(4, 7, {2, 5, 1}, 2)},
         6,
         7},
        {"a repair that moves the groups beside those that meet",
         5,
         4,
         {sprite(0, 6, {1, 6, 0}, 1), sprite(1, 7, {5, 3, 6}, 2), sprite(1, 7, {5, 6, 3}, 2),
          sprite(2, 6, {7, 5, 4}, 1), sprite(3, 6, {3, 4, 8}, 1), sprite(3, 7, {4, 3, 5}, 2),
          sprite(4, 7, {5, 2, 8}, 2), sprite(4, 7, {2, 8, 6}, 2), sprite(4, 7, {2, 8, 6}, 2)},
         8,
         10},
        {"a shape undone after shares that moved places and joined groups",
         5,
         4,
         {sprite(0, 5, {2, 7}, 3), sprite(0, 7, {1, 7, 5}, 2), sprite(0, 5, {7, 1}, 3), sprite(1, 5, {8, 3}, 3),
          sprite(2, 7, {6, 1, 7}, 2), sprite(2, 4, {1, 7}, 2), sprite(2, 6, {1, 7, 3}, 1), sprite(3, 6, {7, 6, 1}, 1),
          sprite(3, 6, {6, 1, 8}, 1), sprite(3, 5, {8, 1}, 3), sprite(4, 7, {6, 5, 4}, 2), sprite(4, 6, {5, 0, 6}, 1)},
         10,
         12},
        {"the first order kept where the other way round shares as many of its shape",
         5,
         4,
         {sprite(0, 6, {3, 1, 4}, 1), sprite(0, 6, {6, 4, 1}, 1), sprite(0, 4, {6, 4}, 2), sprite(1, 7, {3, 8, 6}, 2),
          sprite(1, 6, {3, 8, 4}, 1), sprite(1, 5, {6, 3}, 3), sprite(2, 7, {3, 4, 5}, 2), sprite(2, 7, {6, 3, 4}, 2),
          sprite(2, 5, {6, 4}, 3), sprite(3, 5, {0, 7}, 3), sprite(3, 5, {0, 8}, 3), sprite(3, 7, {7, 2, 0}, 2),
          sprite(4, 4, {5, 8}, 2), sprite(4, 5, {8, 2}, 3)},
         12,
         16},
    };
    for (const auto& c : cases) {
        line_up_options options;
        options.capacity = c.capacity;
        const line_up_result r = line_up_swaps(c.sprites, c.blocks, options);
        expect_valid(c.sprites, c.blocks, options, r, c.what);
        EXPECT_EQ(r.bytes_shared, c.shared) << c.what;
        EXPECT_EQ(r.most_shared, c.most) << c.what;
    }
}

// 60 characters of 12 swaps each, every swap 3 to 7 colours of a pool of 64
// and the transparent one, put into the first block they fit (16 entries):
// blocks that mix many characters' colours, where groups of a shape that
// stayed apart join once the others have taken places (recorded: 40,576
// bytes; 40,064 without those joins).
TEST(LineUpSwaps, RecordedAnswerOnSwapsOfACommonPool) {
    std::uint64_t state = 1;
    const auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(state >> 33);
    };
    std::vector<swap_sprite> sprites;
    std::vector<std::set<std::uint16_t>> blocks;
    for (std::uint32_t c = 0; c < 60; ++c) {
        const std::uint32_t colours = 3 + next() % 5;
        for (int k = 0; k < 12; ++k) {
            std::vector<std::uint16_t> e{0};
            while (e.size() <= colours) {
                const auto symbol = static_cast<std::uint16_t>(1 + next() % 64);
                if (std::find(e.begin(), e.end(), symbol) == e.end()) e.push_back(symbol);
            }
            std::size_t b = 0;
            for (; b < blocks.size(); ++b) {
                std::set<std::uint16_t> joined = blocks[b];
                joined.insert(e.begin(), e.end());
                if (joined.size() <= 16) break;
            }
            if (b == blocks.size()) blocks.emplace_back();
            blocks[b].insert(e.begin(), e.end());
            sprites.push_back(sprite(static_cast<std::uint32_t>(b), c, e, 128));
        }
    }
    const line_up_result r = line_up_swaps(sprites, blocks.size(), {});
    expect_valid(sprites, blocks.size(), {}, r, "a common pool");
    EXPECT_EQ(blocks.size(), 183u);
    EXPECT_EQ(r.bytes_shared, 40576u);
    EXPECT_EQ(r.most_shared, 70400u);

    // On a budget of 1,000,000 steps, repairs of about 350 steps each leave
    // room for more shapes: 31,872 bytes, where repairs of 4,096 share 29,440.
    line_up_options tight;
    tight.step_budget = 1000000;
    const line_up_result short_of_steps = line_up_swaps(sprites, blocks.size(), tight);
    expect_valid(sprites, blocks.size(), tight, short_of_steps, "a common pool, a small budget");
    EXPECT_EQ(short_of_steps.bytes_shared, 31872u);
}

TEST(LineUpSwaps, ARepairMovesAGroupOnlyWhereItsPlaceIsTaken) {
    // Shape 5's share in block 2 puts 1 where 2 stood: 2 moves, and every
    // group whose place is free keeps it (the orders recorded).
    const std::vector<swap_sprite> sprites{
        sprite(0, 4, {1, 2}, 2),    sprite(1, 4, {8, 1}, 2), sprite(1, 6, {8, 2, 1}, 1), sprite(1, 6, {8, 1, 2}, 1),
        sprite(2, 6, {2, 0, 3}, 1), sprite(2, 5, {1, 7}, 3), sprite(2, 5, {0, 2}, 3)};
    line_up_options options;
    options.capacity = 5;
    const line_up_result r = line_up_swaps(sprites, 3, options);
    expect_valid(sprites, 3, options, r, "repair");
    EXPECT_EQ(r.bytes_shared, best_by_brute_force(sprites, 3, 5, options));
    EXPECT_EQ(r.bytes_shared, r.most_shared);
    EXPECT_EQ(r.blocks, (std::vector<std::vector<std::uint16_t>>{{2, 1}, {1, 8, 0, 0, 2}, {0, 2, 1, 7, 3}}));
}

TEST(LineUpSwaps, BlocksNoShareReachesKeepTheirFirstMetOrder) {
    // Block 0's sprites are no swaps; block 1's swap, with block 2's.
    const std::vector<swap_sprite> sprites{sprite(0, 0, {5, 0, 3}), sprite(0, 1, {9, 4}), sprite(1, 2, {7, 0, 8}),
                                           sprite(2, 2, {2, 0, 1})};
    const line_up_result r = line_up_swaps(sprites, 3, {});
    expect_valid(sprites, 3, {}, r, "first met");
    EXPECT_EQ(r.blocks[0], (std::vector<std::uint16_t>{0, 5, 3, 9, 4}));
    EXPECT_EQ(r.bytes_shared, 4u);
    EXPECT_EQ(r.most_shared, 4u);
    EXPECT_EQ(r.unshared_swaps, 0u);

    // Without a swap it is the first-met order everywhere, nothing shared.
    const std::vector<swap_sprite> alone{sprite(0, 0, {5, 0, 3}), sprite(1, 1, {7, 0, 8})};
    const line_up_result plain = line_up_swaps(alone, 2, {});
    EXPECT_EQ(plain.blocks, (std::vector<std::vector<std::uint16_t>>{{0, 5, 3}, {0, 7, 8}}));
    EXPECT_EQ(plain.bytes_shared + plain.most_shared + plain.unshared_swaps, 0u);
}

TEST(LineUpSwaps, CountsTheSwapsThatShareWithNone) {
    // Shape 0: two in block 0 with other symbols cannot share, nor can the
    // third, which pins another value; shape 1 shares.
    const std::vector<swap_sprite> sprites{sprite(0, 0, {0, 1, 2}), sprite(0, 0, {0, 2, 1}), sprite(1, 0, {3, 0, 4}),
                                           sprite(0, 1, {1, 2}), sprite(1, 1, {3, 4})};
    line_up_options options;
    options.capacity = 5;
    const line_up_result r = line_up_swaps(sprites, 2, options);
    expect_valid(sprites, 2, options, r, "unshared");
    EXPECT_EQ(r.unshared_swaps, 3u);
    EXPECT_EQ(r.bytes_shared, 4u);
    EXPECT_EQ(r.most_shared, 4u) << "shape 0: three sprites, three pinned values apart";
}

// Families of palette swaps at scale: `characters` shapes (4 at most) of 4
// own values (the pinned one first), `swaps` of each, block k holding swap k
// of every character and, first, a sprite of k % 4 colours of its own, so
// that no order the blocks start from lines the swaps up.
std::vector<swap_sprite> swap_families(std::size_t characters, std::size_t swaps, std::size_t& blocks) {
    std::vector<swap_sprite> sprites;
    blocks = swaps;
    for (std::size_t k = 0; k < swaps; ++k) {
        std::vector<std::uint16_t> filler{0};
        for (std::uint16_t j = 1; j <= k % 4; ++j) filler.push_back(j);
        sprites.push_back(sprite(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(1000 + k), filler, 128));
        for (std::size_t turn = 0; turn < characters; ++turn) {
            const std::size_t c = (turn + k) % characters;
            // Character c in block k: 0, then 3 colours of its own (c and k
            // decide them), in an order that turns with k.
            std::vector<std::uint16_t> e{0};
            for (std::uint16_t v = 0; v < 3; ++v) {
                e.push_back(static_cast<std::uint16_t>(0x100 + (c * 3 + (v + k) % 3) + 16 * (k % 7)));
            }
            sprites.push_back(sprite(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(c), e, 128));
        }
    }
    return sprites;
}

TEST(LineUpSwaps, LinesUpWholeFamiliesAndTheSameWhateverTheOrder) {
    std::size_t blocks = 0;
    std::vector<swap_sprite> sprites = swap_families(4, 40, blocks);
    const line_up_result r = line_up_swaps(sprites, blocks, {});
    expect_valid(sprites, blocks, {}, r, "families");
    EXPECT_EQ(r.bytes_shared, 4u * 39u * 128u);
    EXPECT_EQ(r.most_shared, r.bytes_shared);

    const line_up_result again = line_up_swaps(sprites, blocks, {});
    EXPECT_EQ(again.blocks, r.blocks);
    EXPECT_EQ(again.places, r.places);
    EXPECT_EQ(again.steps, r.steps);

    std::mt19937 random(7);
    std::shuffle(sprites.begin(), sprites.end(), random);
    const line_up_result shuffled = line_up_swaps(sprites, blocks, {});
    EXPECT_EQ(shuffled.bytes_shared, r.bytes_shared);
    EXPECT_EQ(shuffled.most_shared, r.most_shared);
    EXPECT_EQ(shuffled.steps, r.steps) << "the search's order is the sprites' own, not the order given";
}

TEST(LineUpSwaps, TheSameBytesForTheSpritesInAnotherOrder) {
    std::mt19937 random(11);
    for (share_case c : families()) {
        line_up_options options;
        options.capacity = c.capacity;
        const line_up_result r = line_up_swaps(c.sprites, c.blocks, options);
        for (int round = 0; round < 6; ++round) {
            std::shuffle(c.sprites.begin(), c.sprites.end(), random);
            const line_up_result other = line_up_swaps(c.sprites, c.blocks, options);
            expect_valid(c.sprites, c.blocks, options, other, c.what);
            EXPECT_EQ(other.bytes_shared, r.bytes_shared) << c.what;
            EXPECT_EQ(other.most_shared, r.most_shared) << c.what;
        }
    }
}

TEST(LineUpSwaps, StopsSharingAtTheBudget) {
    std::size_t blocks = 0;
    const std::vector<swap_sprite> sprites = swap_families(3, 30, blocks);
    const line_up_result full = line_up_swaps(sprites, blocks, {});
    EXPECT_EQ(full.bytes_shared, full.most_shared);

    // No budget: no share tried, every block as first met.
    line_up_options options;
    options.step_budget = 0;
    const line_up_result none = line_up_swaps(sprites, blocks, options);
    expect_valid(sprites, blocks, options, none, "no budget");
    EXPECT_EQ(none.steps, 0u);
    for (std::size_t b = 0; b < blocks; ++b) {
        std::vector<std::uint16_t> first_met{0};
        for (const swap_sprite& s : sprites) {
            if (s.block == b) first_met.insert(first_met.end(), s.entries.begin() + 1, s.entries.begin() + s.count);
        }
        EXPECT_EQ(none.blocks[b], first_met) << "block " << b;
    }

    // Half the steps: some shared, not all, and no share begun past the
    // budget.
    options.step_budget = full.steps / 2;
    const line_up_result half = line_up_swaps(sprites, blocks, options);
    expect_valid(sprites, blocks, options, half, "half the budget");
    EXPECT_LT(half.bytes_shared, full.bytes_shared);
    EXPECT_GE(half.steps, options.step_budget);
    EXPECT_LT(half.steps, options.step_budget + full.steps / 4) << "one share past the budget at most";
}

TEST(LineUpSwaps, WorkGrowsWithTheSpritesNotFaster) {
    std::size_t small_blocks = 0, large_blocks = 0;
    const std::vector<swap_sprite> small = swap_families(4, 500, small_blocks);
    const std::vector<swap_sprite> large = swap_families(4, 4000, large_blocks);
    const line_up_result a = line_up_swaps(small, small_blocks, {});
    const line_up_result b = line_up_swaps(large, large_blocks, {});
    EXPECT_EQ(a.bytes_shared, a.most_shared);
    EXPECT_EQ(b.bytes_shared, b.most_shared);
    EXPECT_LT(b.steps, a.steps * 8 * 3 / 2) << a.steps << " steps for 2,000 sprites, " << b.steps << " for 16,000";
}

}  // namespace
