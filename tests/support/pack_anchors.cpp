// SPDX-License-Identifier: MIT
// First-fit decreasing and overload-and-remove over a table of blocks.
//
// Both look for a block among those a set could join. A block that shares no
// colour with the set takes it only if it has room for all of it, and the
// first such block is found in a tree of the room left; a block that shares
// colours is found through the list of blocks holding each colour, counting
// the colours shared, or, over at most 256 colours, where those lists grow
// long, by a test of each block's colours as bits. Every block is seen one
// way or the other, so nothing is capped.
#include <tests/support/pack_anchors.h>

#include <algorithm>
#include <bit>
#include <map>
#include <numeric>
#include <set>

namespace bankjoin::pack_anchors {
namespace {

constexpr std::uint32_t none = 0xFFFFFFFFu;

// The distinct sets, sorted (no repeats), colours renumbered from 0 in
// increasing order, in the canonical order: larger first, then by contents.
struct canonical_sets {
    std::vector<std::vector<std::uint32_t>> items;
    std::vector<std::uint32_t> item_of;  // per input set
    std::size_t colour_count = 0;
};

canonical_sets canonicalise(std::span<const colour_set> sets) {
    canonical_sets out;
    std::vector<std::vector<std::uint32_t>> sorted(sets.size());
    std::vector<std::uint32_t> colours;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        sorted[i].assign(sets[i].begin(), sets[i].end());
        std::sort(sorted[i].begin(), sorted[i].end());
        sorted[i].erase(std::unique(sorted[i].begin(), sorted[i].end()), sorted[i].end());
        colours.insert(colours.end(), sorted[i].begin(), sorted[i].end());
    }
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    out.colour_count = colours.size();
    for (std::vector<std::uint32_t>& s : sorted)
        for (std::uint32_t& c : s)
            c = static_cast<std::uint32_t>(std::lower_bound(colours.begin(), colours.end(), c) - colours.begin());
    const auto before = [](const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
        if (a.size() != b.size()) return a.size() > b.size();
        return a < b;
    };
    std::vector<std::uint32_t> order(sets.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (before(sorted[a], sorted[b])) return true;
        if (before(sorted[b], sorted[a])) return false;
        return a < b;
    });
    out.item_of.assign(sets.size(), none);
    for (const std::uint32_t i : order) {
        if (out.items.empty() || out.items.back() != sorted[i]) out.items.push_back(sorted[i]);
        out.item_of[i] = static_cast<std::uint32_t>(out.items.size() - 1);
    }
    return out;
}

// Blocks of at most `capacity` colours (or one oversized set alone), with
// the lists of blocks holding each colour and a tree of the room left.
struct block_table {
    std::size_t capacity;
    std::vector<std::vector<std::uint32_t>> colours;  // per block, sorted
    std::vector<std::vector<std::uint32_t>> holders;  // per colour, the blocks holding it
    // A tree of the most room under each node, plus one, so that a block of
    // one oversized set (0) takes not even an empty set.
    std::vector<std::size_t> room;
    std::size_t leaves = 1;
    std::vector<std::uint32_t> shared, seen;  // per block: colours shared, and with which set
    std::vector<std::uint32_t> touched;
    std::uint32_t visit = 0;
    // Over at most max_bit_colours colours: each block's colours as bits,
    // `words` words a block, and the set being placed likewise.
    static constexpr std::size_t max_bit_colours = 256;
    std::size_t words = 0;
    std::vector<std::uint64_t> bits, set_bits;

    block_table(std::size_t cap, std::size_t colour_count, std::size_t most_blocks)
        : capacity(cap), holders(colour_count) {
        if (colour_count <= max_bit_colours) words = std::max<std::size_t>(1, (colour_count + 63) / 64);
        while (leaves < most_blocks + 1) leaves *= 2;
        room.assign(2 * leaves, capacity + 1);
        shared.assign(leaves, 0);
        seen.assign(leaves, 0);
    }
    std::size_t count() const { return colours.size(); }
    void set_room(std::size_t b, std::size_t value) {  // value: room plus one
        std::size_t node = leaves + b;
        room[node] = value;
        for (node /= 2; node >= 1; node /= 2) room[node] = std::max(room[2 * node], room[2 * node + 1]);
    }
    // The first block (opened or not) with room for `wanted` new colours.
    std::size_t first_with_room(std::size_t wanted) const {
        std::size_t node = 1;
        while (node < leaves) node = room[2 * node] > wanted ? 2 * node : 2 * node + 1;
        return node - leaves;
    }
    // Counts, in `shared`, the colours of `set` each opened block holds; the
    // blocks holding any are in `touched`.
    void count_shared(const std::vector<std::uint32_t>& set) {
        ++visit;
        touched.clear();
        for (const std::uint32_t c : set)
            for (const std::uint32_t b : holders[c]) {
                if (seen[b] != visit) {
                    seen[b] = visit;
                    shared[b] = 0;
                    touched.push_back(b);
                }
                ++shared[b];
            }
    }
    std::size_t open_block() {
        colours.emplace_back();
        bits.resize(bits.size() + words, 0);
        return colours.size() - 1;
    }
    bool by_bits() const { return words != 0; }
    void load_set_bits(const std::vector<std::uint32_t>& set) {
        set_bits.assign(words, 0);
        for (const std::uint32_t c : set) set_bits[c / 64] |= std::uint64_t{1} << (c % 64);
    }
    // The colours of the set last given to load_set_bits that block b holds.
    std::size_t shared_bits(std::size_t b) const {
        std::size_t n = 0;
        for (std::size_t w = 0; w < words; ++w)
            n += static_cast<std::size_t>(std::popcount(bits[b * words + w] & set_bits[w]));
        return n;
    }
    void put(std::size_t b, const std::vector<std::uint32_t>& set) {
        if (set.size() > capacity) {  // never joined: no lists, no bits
            colours[b] = set;
            set_room(b, 0);
            return;
        }
        std::vector<std::uint32_t> merged;
        std::set_union(colours[b].begin(), colours[b].end(), set.begin(), set.end(), std::back_inserter(merged));
        for (const std::uint32_t c : set)
            if (!std::binary_search(colours[b].begin(), colours[b].end(), c))
                holders[c].push_back(static_cast<std::uint32_t>(b));
        colours[b] = std::move(merged);
        for (const std::uint32_t c : set)
            if (by_bits()) bits[b * words + c / 64] |= std::uint64_t{1} << (c % 64);
        set_room(b, capacity - colours[b].size() + 1);
    }
    std::size_t load(std::size_t b) const { return colours[b].size(); }
};

anchor_packing numbered(const canonical_sets& c, const std::vector<std::uint32_t>& block_of_item) {
    anchor_packing out;
    out.block_of.resize(c.item_of.size());
    std::map<std::uint32_t, std::uint32_t> number;
    for (std::size_t i = 0; i < c.item_of.size(); ++i) {
        const auto at = number.emplace(block_of_item[c.item_of[i]], static_cast<std::uint32_t>(number.size())).first;
        out.block_of[i] = at->second;
    }
    out.block_count = number.size();
    return out;
}

}  // namespace

anchor_packing first_fit_decreasing(std::span<const colour_set> sets, std::size_t capacity) {
    const canonical_sets c = canonicalise(sets);
    const std::size_t n = c.items.size();
    block_table table(capacity, c.colour_count, n);
    std::vector<std::uint32_t> block_of(n, none);
    for (std::size_t i = 0; i < n; ++i) {
        const std::vector<std::uint32_t>& set = c.items[i];
        std::size_t chosen = table.count();
        if (set.size() <= capacity) {
            chosen = std::min(chosen, table.first_with_room(set.size()));
            const auto fits = [&](std::size_t b, std::size_t shared) {
                return table.load(b) + set.size() - shared <= capacity;
            };
            if (table.by_bits()) {
                table.load_set_bits(set);
                for (std::size_t b = 0; b < chosen; ++b)
                    if (fits(b, table.shared_bits(b))) {
                        chosen = b;
                        break;
                    }
            } else {
                table.count_shared(set);
                for (const std::uint32_t b : table.touched)
                    if (b < chosen && fits(b, table.shared[b])) chosen = b;
            }
        }
        if (chosen == table.count()) table.open_block();
        table.put(chosen, set);
        block_of[i] = static_cast<std::uint32_t>(chosen);
    }
    return numbered(c, block_of);
}

anchor_packing overload_and_remove(std::span<const colour_set> sets, std::size_t capacity) {
    const canonical_sets c = canonicalise(sets);
    const std::size_t n = c.items.size();
    block_table table(capacity, c.colour_count, n);
    std::vector<std::uint32_t> block_of(n, none);

    // The overloaded block: per colour, how many of its sets hold it and the
    // exclusive or of their numbers (the one holder, when only one is left).
    std::vector<std::uint32_t> holding(c.colour_count, 0), holder_xor(c.colour_count, 0);
    std::size_t held = 0;
    std::vector<std::uint32_t> freed(n, 0);
    std::vector<std::set<std::uint32_t>> by_freed(capacity + 1);
    std::vector<std::uint32_t> in_pool;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (c.items[i].size() > capacity) {
            block_of[i] = static_cast<std::uint32_t>(table.open_block());
            table.put(block_of[i], c.items[i]);
            continue;
        }
        in_pool.push_back(i);
        for (const std::uint32_t x : c.items[i]) {
            held += holding[x]++ == 0;
            holder_xor[x] ^= i;
        }
    }
    for (const std::uint32_t i : in_pool) {
        for (const std::uint32_t x : c.items[i]) freed[i] += holding[x] == 1;
        by_freed[freed[i]].insert(i);
    }
    while (held > capacity) {
        std::size_t most = capacity;
        while (by_freed[most].empty()) --most;
        const std::uint32_t out = *by_freed[most].begin();
        by_freed[most].erase(by_freed[most].begin());
        for (const std::uint32_t x : c.items[out]) {
            holder_xor[x] ^= out;
            if (--holding[x] == 1) {
                const std::uint32_t last = holder_xor[x];
                by_freed[freed[last]].erase(last);
                by_freed[++freed[last]].insert(last);
            } else if (holding[x] == 0) {
                --held;
            }
        }
        const std::vector<std::uint32_t>& set = c.items[out];
        std::size_t chosen = table.count(), fewest = set.size() + 1;
        const std::size_t roomy = table.first_with_room(set.size());
        if (roomy < table.count()) chosen = roomy, fewest = set.size();
        const auto consider = [&](std::size_t b, std::size_t shared) {
            const std::size_t added = set.size() - shared;
            if (table.load(b) + added > capacity) return;
            if (added < fewest || (added == fewest && b < chosen)) chosen = b, fewest = added;
        };
        if (table.by_bits()) {
            table.load_set_bits(set);
            for (std::size_t b = 0; b < table.count(); ++b)
                if (table.load(b) <= capacity) consider(b, table.shared_bits(b));
        } else {
            table.count_shared(set);
            for (const std::uint32_t b : table.touched) consider(b, table.shared[b]);
        }
        if (chosen == table.count()) table.open_block();
        table.put(chosen, set);
        block_of[out] = static_cast<std::uint32_t>(chosen);
    }
    const std::uint32_t pool_block = static_cast<std::uint32_t>(table.count());
    for (const std::uint32_t i : in_pool)
        if (block_of[i] == none) block_of[i] = pool_block;
    return numbered(c, block_of);
}

std::size_t brute_force_optimum(std::span<const colour_set> sets, std::size_t capacity) {
    std::size_t best = sets.size();
    std::vector<std::set<std::uint16_t>> blocks;
    const auto go = [&](const auto& self, std::size_t i) -> void {
        if (blocks.size() >= best) return;
        if (i == sets.size()) {
            best = blocks.size();
            return;
        }
        for (std::size_t b = 0; b <= blocks.size(); ++b) {
            const bool fresh = b == blocks.size();
            if (fresh) blocks.emplace_back();
            const std::set<std::uint16_t> before = blocks[b];
            blocks[b].insert(sets[i].begin(), sets[i].end());
            if (blocks[b].size() <= capacity || (fresh && before.empty())) self(self, i + 1);
            blocks[b] = before;
            if (fresh) {
                blocks.pop_back();
                break;
            }
        }
    };
    go(go, 0);
    return best;
}

bool packing_fits(std::span<const colour_set> sets, std::span<const std::uint32_t> block_of, std::size_t blocks,
                  std::size_t capacity) {
    if (block_of.size() != sets.size()) return false;
    std::vector<std::set<std::uint16_t>> colours(blocks), first(blocks);
    std::vector<std::uint8_t> mixed(blocks, 0), used(blocks, 0);
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const std::uint32_t b = block_of[i];
        if (b >= blocks) return false;
        const std::set<std::uint16_t> own(sets[i].begin(), sets[i].end());
        if (!used[b]) first[b] = own;
        if (used[b] && own != first[b]) mixed[b] = 1;
        used[b] = 1;
        colours[b].insert(own.begin(), own.end());
    }
    for (std::size_t b = 0; b < blocks; ++b)
        if (colours[b].size() > capacity && mixed[b]) return false;
    return true;
}

}  // namespace bankjoin::pack_anchors
