// SPDX-License-Identifier: MIT
// The CLUT packer: reductions, lower bounds, two heuristics and an exact
// search, in that order.
//
// 1. Reductions. A set equal to or contained in another goes wherever the
//    larger one goes, so only the sets no other set contains ("items") are
//    packed. A symbol every item holds takes one entry of every block; it is
//    dropped and the capacity lowered by one. Sets larger than the capacity
//    take a block of their own and stay out of the rest.
// 2. Lower bounds. Every symbol needs a slot: ceil(|union| / capacity). A
//    group of items no two of which fit one block together (a clique of the
//    incompatibility graph) needs a block each; the symbols outside the
//    clique's own sets need slots too, and a clique block can take no more of
//    them than its spare room or than the symbols its compatible items bring.
// 3. Heuristics. First-fit decreasing, then overload-and-remove with seeded
//    restarts aiming at one block fewer than the best found (see
//    overload_and_remove below).
// 4. Exact search. A depth-first branch and bound asks whether the items fit
//    in best-1 blocks: items in a fixed order (the clique first, then by
//    decreasing size), each into an open block it fits or into the next
//    unopened one (never a later one: blocks are interchangeable), pruned
//    when the symbols still uncovered cannot fit in the room left. Finding
//    a packing lowers the best and asks again; exhausting the space proves
//    the best optimal.
//
// Work is counted in steps, one for each block an item is tried against, so
// a budget bounds the time on any machine and the answer never depends on it.
#include <bankjoin/pack/pack.h>

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <set>

namespace bankjoin {
namespace {

constexpr std::uint32_t unassigned = 0xFFFFFFFFu;
// The search tables hold a cell for each block and symbol; past this many
// cells the heuristics and the exact search stand aside (the first-fit
// packing and the bounds remain).
constexpr std::size_t max_table_cells = std::size_t{1} << 22;
// Pair tests the clique bound may spend, and candidates the subset reduction
// examines for one set: both only strengthen the answer, so capping them
// keeps huge inputs quick without making anything wrong.
constexpr std::uint64_t max_clique_tests = 4000000;
constexpr std::size_t max_subset_candidates = 256;
// Symbols first-fit decreasing may look at to find the block a set fits
// before it settles for the first with room for all of it (see below).
constexpr std::size_t max_fit_visits = 4096;
constexpr std::uint64_t seed = 0x62616E6B6A6F696EULL;  // any fixed value

// Sets stored end to end: set i is symbols[start[i]] to symbols[start[i+1]-1],
// sorted, no repeats.
struct flat_sets {
    std::vector<std::uint32_t> start{0};
    std::vector<std::uint32_t> symbols;
    std::size_t symbol_count = 0;  // every symbol is below this

    std::size_t count() const { return start.size() - 1; }
    std::size_t size(std::size_t i) const { return start[i + 1] - start[i]; }
    const std::uint32_t* begin(std::size_t i) const { return symbols.data() + start[i]; }
    const std::uint32_t* end(std::size_t i) const { return symbols.data() + start[i + 1]; }
    void add(const std::uint32_t* first, const std::uint32_t* last) {
        symbols.insert(symbols.end(), first, last);
        start.push_back(static_cast<std::uint32_t>(symbols.size()));
    }
};

// A tiny generator with the same output everywhere.
struct splitmix64 {
    std::uint64_t state;

    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
};

void shuffle(std::vector<std::uint32_t>& v, splitmix64& rng) {
    for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[rng.below(i)]);
}

std::size_t union_size(const flat_sets& s, std::size_t a, std::size_t b) {
    const std::uint32_t *x = s.begin(a), *xe = s.end(a), *y = s.begin(b), *ye = s.end(b);
    std::size_t n = 0;
    while (x != xe && y != ye) {
        if (*x < *y)
            ++x;
        else if (*y < *x)
            ++y;
        else
            ++x, ++y;
        ++n;
    }
    return n + static_cast<std::size_t>(xe - x) + static_cast<std::size_t>(ye - y);
}

bool contains(const flat_sets& s, std::size_t big, std::size_t small) {
    return std::includes(s.begin(big), s.end(big), s.begin(small), s.end(small));
}

std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// Sets by decreasing size, ties in their own order.
std::vector<std::uint32_t> by_decreasing_size(const flat_sets& s) {
    std::vector<std::uint32_t> order(s.count());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return s.size(a) > s.size(b); });
    return order;
}

// First-fit decreasing: each set, largest first, into the first block whose
// union with it stays within the capacity, else into a new block. Returns the
// block of each set; blocks are numbered in the order they were opened.
//
// The first block that fits is the earlier of two: the first with room for
// the whole set (a tree of the room left finds it, unopened blocks counting
// as empty) and the first of the blocks before it that shares enough symbols
// with it. Those are found one of two ways, whichever is cheaper: through the
// lists of the blocks holding each of its symbols, or, when those lists are
// long (few symbols shared by very many blocks), by trying the blocks in
// order, each costing the symbols it holds, as far as max_fit_visits symbols
// allow: the first block that fits is usually near the front. Only a set whose
// lists are that long and whose first fit lies further on misses it (and
// goes to the first block with room for all of it), so a set costs at most
// max_fit_visits plus its size and first-fit decreasing stays linear in the
// sets. A set equal to an earlier one goes where that one went, which is
// always its first fit: the blocks before it had no room for it then and
// have less now.
std::vector<std::uint32_t> first_fit_decreasing(const flat_sets& s, std::size_t capacity, std::uint32_t& blocks) {
    const std::size_t n = s.count();
    std::vector<std::uint32_t> block_of(n, unassigned);
    std::size_t leaves = 1;
    while (leaves < n + 1) leaves *= 2;
    std::vector<std::size_t> room(2 * leaves, capacity);  // most room left under each node
    const auto set_room = [&](std::size_t b, std::size_t value) {
        std::size_t node = leaves + b;
        room[node] = value;
        for (node /= 2; node >= 1; node /= 2) room[node] = std::max(room[2 * node], room[2 * node + 1]);
    };
    const auto first_with_room = [&](std::size_t wanted) {
        if (room[1] < wanted) return leaves;
        std::size_t node = 1;
        while (node < leaves) node = room[2 * node] >= wanted ? 2 * node : 2 * node + 1;
        return node - leaves;
    };
    const std::vector<std::uint32_t> order = by_decreasing_size(s);
    // twin[i]: the first set in the order equal to set i (ties in size keep
    // their own order, so it is the lowest numbered).
    std::vector<std::uint32_t> twin(order);
    std::sort(twin.begin(), twin.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (std::lexicographical_compare(s.begin(a), s.end(a), s.begin(b), s.end(b))) return true;
        if (std::lexicographical_compare(s.begin(b), s.end(b), s.begin(a), s.end(a))) return false;
        return a < b;
    });
    {
        std::vector<std::uint32_t> first(n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t i = twin[k];
            const bool same = k > 0 && std::equal(s.begin(i), s.end(i), s.begin(twin[k - 1]), s.end(twin[k - 1]));
            first[i] = same ? first[twin[k - 1]] : i;
        }
        twin = std::move(first);
    }
    std::vector<std::size_t> held;                                    // symbols of each block
    std::vector<std::vector<std::uint32_t>> contents;                 // the symbols themselves
    std::vector<std::vector<std::uint32_t>> holders(s.symbol_count);  // blocks holding a symbol
    std::vector<std::uint32_t> shared;                                // symbols a block shares with the set
    std::vector<std::uint32_t> touched;
    std::vector<std::uint32_t> in_set(s.symbol_count, unassigned), in_block(s.symbol_count, unassigned);
    std::vector<std::set<std::uint32_t>> by_room(capacity + 1);  // opened blocks, by room left
    for (const std::uint32_t i : order) {
        if (twin[i] != i) {
            block_of[i] = block_of[twin[i]];
            continue;
        }
        const std::size_t size = s.size(i);
        std::size_t chosen = size <= capacity ? first_with_room(size) : held.size();
        chosen = std::min(chosen, held.size());
        std::size_t listed = 0;
        for (const std::uint32_t* p = s.begin(i); p != s.end(i); ++p) listed += holders[*p].size();
        if (listed <= max_fit_visits) {
            touched.clear();
            for (const std::uint32_t* p = s.begin(i); p != s.end(i); ++p)
                for (const std::uint32_t b : holders[*p]) {
                    if (b >= shared.size()) shared.resize(std::size_t{b} + 1, 0);
                    if (shared[b]++ == 0) touched.push_back(b);
                }
            for (const std::uint32_t b : touched) {
                if (b < chosen && held[b] + size - shared[b] <= capacity) chosen = b;
                shared[b] = 0;
            }
        } else {
            // Blocks by decreasing room, each room in block order: the
            // roomier a block, the fewer symbols the set must share with it.
            for (const std::uint32_t* p = s.begin(i); p != s.end(i); ++p) in_set[*p] = i;
            std::size_t visits = 0;
            for (std::size_t wanted = size; wanted-- > 0 && visits < max_fit_visits;) {
                for (auto it = by_room[wanted].begin();
                     it != by_room[wanted].end() && *it < chosen && visits < max_fit_visits; ++it) {
                    const std::uint32_t b = *it;
                    visits += std::max<std::size_t>(1, held[b]);
                    std::size_t common = 0;
                    for (const std::uint32_t x : contents[b]) common += in_set[x] == i;
                    if (held[b] + size - common <= capacity) {
                        chosen = b;
                        break;
                    }
                }
            }
        }
        if (chosen == held.size()) {
            held.push_back(0);
            contents.emplace_back();
        }
        const auto b = static_cast<std::uint32_t>(chosen);
        if (held[b] <= capacity) by_room[capacity - held[b]].erase(b);
        for (const std::uint32_t x : contents[b]) in_block[x] = i;
        for (const std::uint32_t* p = s.begin(i); p != s.end(i); ++p)
            if (in_block[*p] != i) {
                in_block[*p] = i;
                holders[*p].push_back(b);
                contents[b].push_back(*p);
                ++held[b];
            }
        if (chosen < leaves) set_room(chosen, held[b] > capacity ? 0 : capacity - held[b]);
        if (held[b] <= capacity) by_room[capacity - held[b]].insert(b);
        block_of[i] = b;
    }
    blocks = static_cast<std::uint32_t>(held.size());
    return block_of;
}

// The sets of the caller, sorted and without repeats, over their symbols
// renumbered 0 to symbol_count-1 in increasing order.
flat_sets normalise(std::span<const colour_set> sets) {
    flat_sets out;
    std::vector<std::uint32_t> alphabet;
    for (const colour_set& set : sets) alphabet.insert(alphabet.end(), set.begin(), set.end());
    std::sort(alphabet.begin(), alphabet.end());
    alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
    out.symbol_count = alphabet.size();
    std::vector<std::uint32_t> one;
    for (const colour_set& set : sets) {
        one.clear();
        for (const std::uint16_t x : set)
            one.push_back(
                static_cast<std::uint32_t>(std::lower_bound(alphabet.begin(), alphabet.end(), x) - alphabet.begin()));
        std::sort(one.begin(), one.end());
        one.erase(std::unique(one.begin(), one.end()), one.end());
        out.add(one.data(), one.data() + one.size());
    }
    return out;
}

// Renumbers blocks in the order of their first set.
std::size_t renumber_by_first_set(std::vector<std::uint32_t>& block_of) {
    std::vector<std::uint32_t> new_number;
    std::uint32_t next = 0;
    for (std::uint32_t& b : block_of) {
        if (b >= new_number.size()) new_number.resize(std::size_t{b} + 1, unassigned);
        if (new_number[b] == unassigned) new_number[b] = next++;
        b = new_number[b];
    }
    return next;
}

// The items left after the reductions, over symbols renumbered 0 to
// symbol_count-1, sorted by decreasing size.
struct problem {
    flat_sets items;
    std::size_t capacity = 0;
    std::size_t symbol_count = 0;
    std::vector<std::uint32_t> item_of;  // for each set given: its item, or unassigned if oversized
};

problem reduce(const flat_sets& sets, std::size_t capacity) {
    problem p;
    p.item_of.assign(sets.count(), unassigned);
    std::vector<std::uint32_t> order;
    for (std::uint32_t i = 0; i < sets.count(); ++i)
        if (sets.size(i) <= capacity) order.push_back(i);
    // Larger first, equal sets side by side.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (sets.size(a) != sets.size(b)) return sets.size(a) > sets.size(b);
        if (std::lexicographical_compare(sets.begin(a), sets.end(a), sets.begin(b), sets.end(b))) return true;
        if (std::lexicographical_compare(sets.begin(b), sets.end(b), sets.begin(a), sets.end(a))) return false;
        return a < b;
    });
    std::vector<std::uint32_t> kept;                                     // sets that are items, in item order
    std::vector<std::vector<std::uint32_t>> holders(sets.symbol_count);  // items holding a symbol
    for (const std::uint32_t i : order) {
        std::uint32_t into = unassigned;
        if (sets.size(i) == 0 && !kept.empty()) {
            into = 0;  // an empty set fits anywhere; the largest item comes first
        } else if (!kept.empty() &&
                   std::equal(sets.begin(i), sets.end(i), sets.begin(kept.back()), sets.end(kept.back()))) {
            into = static_cast<std::uint32_t>(kept.size() - 1);
        } else {
            const std::uint32_t* rarest = sets.begin(i);
            for (const std::uint32_t* q = sets.begin(i); q != sets.end(i); ++q)
                if (holders[*q].size() < holders[*rarest].size()) rarest = q;
            const std::vector<std::uint32_t>& candidates = holders[*rarest];
            // Items come largest first, and one no larger than the set
            // cannot hold it (an equal one was caught above).
            for (std::size_t c = 0; c < candidates.size() && c < max_subset_candidates; ++c) {
                if (sets.size(kept[candidates[c]]) <= sets.size(i)) break;
                if (contains(sets, kept[candidates[c]], i)) {
                    into = candidates[c];
                    break;
                }
            }
        }
        if (into == unassigned) {
            into = static_cast<std::uint32_t>(kept.size());
            kept.push_back(i);
            for (const std::uint32_t* q = sets.begin(i); q != sets.end(i); ++q) holders[*q].push_back(into);
        }
        p.item_of[i] = into;
    }
    // Symbols every item holds leave with one entry of capacity each; the
    // others are numbered densely in increasing order.
    std::vector<std::uint32_t> dense(sets.symbol_count, unassigned);
    std::size_t universal = 0;
    for (std::size_t x = 0; x < sets.symbol_count; ++x) {
        if (holders[x].empty()) continue;
        if (kept.size() > 1 && holders[x].size() == kept.size())
            ++universal;
        else
            dense[x] = static_cast<std::uint32_t>(p.symbol_count++);
    }
    p.capacity = capacity - universal;
    std::vector<std::uint32_t> one;
    for (const std::uint32_t i : kept) {
        one.clear();
        for (const std::uint32_t* q = sets.begin(i); q != sets.end(i); ++q)
            if (dense[*q] != unassigned) one.push_back(dense[*q]);
        p.items.add(one.data(), one.data() + one.size());
    }
    p.items.symbol_count = p.symbol_count;
    return p;
}

// Lower bounds on the blocks the items need; the clique found comes back in
// `clique` for the search to place first.
std::size_t lower_bound_of(const problem& p, std::vector<std::uint32_t>& clique) {
    const flat_sets& s = p.items;
    const std::size_t n = s.count(), capacity = p.capacity;
    if (n == 0) return 0;
    if (capacity == 0) return 1;  // then every item is empty
    std::size_t best = std::max<std::size_t>(1, ceil_div(p.symbol_count, capacity));
    std::uint64_t tests = 0;
    std::vector<std::uint32_t> members;
    // Greedy cliques, each started from one of the first items (the largest)
    // and grown through the rest in order. Two distinct items of `capacity`
    // symbols each never fit together, so those join without a test; over
    // few symbols, a test is a popcount of the items' symbols as bits.
    const std::size_t words = ceil_div(p.symbol_count, 64);
    std::vector<std::uint64_t> bits;
    if (words <= 4) {
        bits.assign(n * words, 0);
        for (std::size_t i = 0; i < n; ++i)
            for (const std::uint32_t* q = s.begin(i); q != s.end(i); ++q)
                bits[i * words + *q / 64] |= std::uint64_t{1} << (*q % 64);
    }
    const auto fit = [&](std::size_t a, std::size_t b) {
        ++tests;
        if (bits.empty()) return union_size(s, a, b) <= capacity;
        std::size_t together = 0;
        for (std::size_t w = 0; w < words; ++w)
            together += static_cast<std::size_t>(std::popcount(bits[a * words + w] | bits[b * words + w]));
        return together <= capacity;
    };
    std::vector<std::uint32_t> not_full;  // the members with room to spare
    const std::size_t starts = std::min<std::size_t>(n, 8);
    for (std::size_t first = 0; first < starts && tests < max_clique_tests; ++first) {
        members.assign(1, static_cast<std::uint32_t>(first));
        not_full.clear();
        if (s.size(first) < capacity) not_full.push_back(static_cast<std::uint32_t>(first));
        for (std::size_t j = 0; j < n && tests < max_clique_tests; ++j) {
            if (j == first) continue;
            const bool full = s.size(j) == capacity;
            bool apart = true;
            for (const std::uint32_t clique_item : full ? not_full : members)
                if (fit(j, clique_item)) {
                    apart = false;
                    break;
                }
            if (!apart) continue;
            members.push_back(static_cast<std::uint32_t>(j));
            if (!full) not_full.push_back(static_cast<std::uint32_t>(j));
        }
        if (members.size() > clique.size()) clique = members;
    }
    best = std::max(best, clique.size());

    // Slots: each clique block holds its own set; the symbols outside the
    // clique's sets need slots as well, and clique block i can give them at
    // most min(its spare room, the outside symbols of items fitting with its
    // set).
    std::vector<std::uint8_t> inside(p.symbol_count, 0), in_clique(n, 0);
    std::size_t own = 0;
    for (const std::uint32_t clique_item : clique) {
        in_clique[clique_item] = 1;
        own += s.size(clique_item);
        for (const std::uint32_t* q = s.begin(clique_item); q != s.end(clique_item); ++q) inside[*q] = 1;
    }
    std::size_t outside = 0;
    for (std::size_t x = 0; x < p.symbol_count; ++x) outside += inside[x] == 0;
    best = std::max(best, ceil_div(own + outside, capacity));
    if (outside == 0 || static_cast<std::uint64_t>(clique.size()) * n > max_clique_tests) return best;
    std::vector<std::uint32_t> seen(p.symbol_count, 0);
    std::size_t absorbed = 0;
    for (std::uint32_t c = 0; c < clique.size(); ++c) {
        const std::uint32_t clique_item = clique[c];
        std::size_t brought = 0;
        const std::size_t spare = capacity - s.size(clique_item);
        for (std::size_t j = 0; j < n && brought < spare; ++j) {
            if (in_clique[j] || union_size(s, j, clique_item) > capacity) continue;
            for (const std::uint32_t* q = s.begin(j); q != s.end(j); ++q)
                if (!inside[*q] && seen[*q] != c + 1) {
                    seen[*q] = c + 1;
                    ++brought;
                }
        }
        absorbed += std::min(spare, brought);
    }
    if (outside > absorbed) best = std::max(best, clique.size() + ceil_div(outside - absorbed, capacity));
    return best;
}

// Overload-and-remove, aiming at `bins` bins. Each item, in the given order,
// goes into the bin it adds the fewest new symbols to (fewest symbols held,
// then lowest number, on ties), even past the capacity. Then, round after
// round, every overloaded bin gives up items until it fits again, each time
// the item whose leaving frees the most symbols for its size, and the items
// given up go back in shuffled order, each into the bin other than the one it
// left where it overloads least, then adds fewest new symbols. Stops when no
// bin is overloaded (the packing is written to `bin_of`) or after
// `max_rounds` rounds or `step_limit` steps.
bool overload_and_remove(const problem& p, std::size_t bins, const std::vector<std::uint32_t>& order, splitmix64& rng,
                         std::uint64_t step_limit, std::uint64_t& steps, std::vector<std::uint32_t>& bin_of) {
    const flat_sets& s = p.items;
    const std::size_t symbol_count = p.symbol_count, capacity = p.capacity;
    std::vector<std::uint32_t> count(bins * symbol_count, 0);  // items of a bin holding a symbol
    std::vector<std::size_t> held(bins, 0);                    // distinct symbols of a bin
    std::vector<std::vector<std::uint32_t>> members(bins);
    bin_of.assign(s.count(), unassigned);

    const auto put = [&](std::uint32_t item, std::size_t b) {
        for (const std::uint32_t* q = s.begin(item); q != s.end(item); ++q)
            held[b] += count[b * symbol_count + *q]++ == 0;
        members[b].push_back(item);
        bin_of[item] = static_cast<std::uint32_t>(b);
    };
    const auto take = [&](std::uint32_t item) {
        const std::size_t b = bin_of[item];
        for (const std::uint32_t* q = s.begin(item); q != s.end(item); ++q)
            held[b] -= --count[b * symbol_count + *q] == 0;
        members[b].erase(std::find(members[b].begin(), members[b].end(), item));
        bin_of[item] = unassigned;
    };
    const auto added = [&](std::uint32_t item, std::size_t b) {
        std::size_t n = 0;
        for (const std::uint32_t* q = s.begin(item); q != s.end(item); ++q) n += count[b * symbol_count + *q] == 0;
        return n;
    };
    const auto place = [&](std::uint32_t item, std::size_t left, bool least_overload) {
        std::size_t chosen = bins, key_over = 0, key_new = 0;
        for (std::size_t b = 0; b < bins; ++b) {
            if (b == left) continue;
            ++steps;
            const std::size_t n = added(item, b);
            const std::size_t over = least_overload && held[b] + n > capacity ? held[b] + n - capacity : 0;
            if (chosen == bins || over < key_over ||
                (over == key_over && (n < key_new || (n == key_new && held[b] < held[chosen])))) {
                chosen = b;
                key_over = over;
                key_new = n;
            }
        }
        put(item, chosen == bins ? left : chosen);
    };

    for (const std::uint32_t item : order) {
        if (steps >= step_limit) return false;
        place(item, bins, false);
    }
    constexpr int max_rounds = 64;
    std::vector<std::uint32_t> removed;
    std::vector<std::uint32_t> left_bin(s.count(), 0);
    for (int round = 0; round < max_rounds && steps < step_limit; ++round) {
        removed.clear();
        for (std::size_t b = 0; b < bins; ++b) {
            while (held[b] > capacity) {
                // Most symbols freed per symbol held, ties to the earlier item.
                std::uint32_t worst = members[b][0];
                std::size_t worst_freed = 0, worst_size = 1;
                bool first = true;
                for (const std::uint32_t item : members[b]) {
                    std::size_t freed = 0;
                    for (const std::uint32_t* q = s.begin(item); q != s.end(item); ++q)
                        freed += count[b * symbol_count + *q] == 1;
                    const std::size_t size = std::max<std::size_t>(1, s.size(item));
                    if (first || freed * worst_size > worst_freed * size) {
                        worst = item;
                        worst_freed = freed;
                        worst_size = size;
                        first = false;
                    }
                }
                take(worst);
                left_bin[worst] = static_cast<std::uint32_t>(b);
                removed.push_back(worst);
            }
        }
        if (removed.empty()) return true;
        shuffle(removed, rng);
        for (const std::uint32_t item : removed) {
            if (steps >= step_limit) return false;
            place(item, left_bin[item], true);
        }
    }
    for (std::size_t b = 0; b < bins; ++b)
        if (held[b] > capacity) return false;
    return true;
}

// What a search for a packing into fewer blocks came to.
enum class search_outcome : std::uint8_t {
    packed,        // a packing was found, in `block_of`
    none_exists,   // every assignment was tried: the bound is proven
    out_of_steps,  // the step limit came first; nothing is known
};

// Depth-first search for a packing of the items into at most `bins` blocks,
// with an explicit stack.
search_outcome search(const problem& p, std::size_t bins, const std::vector<std::uint32_t>& order,
                      std::uint64_t step_limit, std::uint64_t& steps, std::vector<std::uint32_t>& block_of) {
    const flat_sets& s = p.items;
    const std::size_t n = s.count(), symbol_count = p.symbol_count, capacity = p.capacity;
    std::vector<std::uint8_t> member(bins * symbol_count, 0);
    std::vector<std::size_t> load(bins, 0);
    std::vector<std::uint32_t> cover(symbol_count, 0), waiting(symbol_count, 0);
    for (std::size_t i = 0; i < n; ++i)
        for (const std::uint32_t* q = s.begin(i); q != s.end(i); ++q) ++waiting[*q];
    std::size_t uncovered = 0, total_load = 0, open = 0;
    for (std::size_t x = 0; x < symbol_count; ++x) uncovered += waiting[x] > 0;
    const std::size_t room = bins * capacity;

    // Per depth: the candidate blocks (in `candidates` from cand_begin[depth]),
    // the next to try, the block taken and the symbols it gained (in `trail`
    // from trail_begin[depth]).
    std::vector<std::uint32_t> candidates, trail;
    std::vector<std::size_t> cand_begin(n + 1, 0), cand_next(n + 1, 0), trail_begin(n + 1, 0);
    std::vector<std::uint32_t> taken(n, unassigned);
    std::vector<std::pair<std::size_t, std::uint32_t>> ranked;

    const auto enter = [&](std::size_t depth) {
        const std::uint32_t item = order[depth];
        ranked.clear();
        for (std::uint32_t b = 0; b < open; ++b) {
            ++steps;
            std::size_t gained = 0;
            for (const std::uint32_t* q = s.begin(item); q != s.end(item); ++q)
                gained += member[b * symbol_count + *q] == 0;
            if (load[b] + gained <= capacity) ranked.emplace_back(gained, b);
        }
        std::sort(ranked.begin(), ranked.end());
        candidates.resize(cand_begin[depth]);
        for (const auto& r : ranked) candidates.push_back(r.second);
        if (open < bins) candidates.push_back(static_cast<std::uint32_t>(open));
        cand_next[depth] = cand_begin[depth];
        cand_begin[depth + 1] = candidates.size();
    };
    const auto assign = [&](std::size_t depth, std::uint32_t b) {
        const std::uint32_t item = order[depth];
        trail.resize(trail_begin[depth]);
        if (b == open) ++open;
        for (const std::uint32_t* q = s.begin(item); q != s.end(item); ++q) {
            uncovered -= cover[*q] == 0;
            --waiting[*q];
            if (member[b * symbol_count + *q] == 0) {
                member[b * symbol_count + *q] = 1;
                ++cover[*q];
                ++load[b];
                ++total_load;
                trail.push_back(*q);
            }
        }
        taken[depth] = b;
        trail_begin[depth + 1] = trail.size();
    };
    const auto undo = [&](std::size_t depth) {
        const std::uint32_t item = order[depth], b = taken[depth];
        for (std::size_t t = trail_begin[depth]; t < trail_begin[depth + 1]; ++t) {
            member[b * symbol_count + trail[t]] = 0;
            --cover[trail[t]];
            --load[b];
            --total_load;
        }
        for (const std::uint32_t* q = s.begin(item); q != s.end(item); ++q) {
            ++waiting[*q];
            uncovered += cover[*q] == 0;
        }
        if (load[b] == 0 && b + 1 == open) --open;
        taken[depth] = unassigned;
    };

    if (n == 0) return search_outcome::packed;
    std::size_t depth = 0;
    enter(0);
    for (;;) {
        if (steps >= step_limit) return search_outcome::out_of_steps;
        if (cand_next[depth] == cand_begin[depth + 1]) {
            if (depth == 0) return search_outcome::none_exists;
            --depth;
            undo(depth);
            continue;
        }
        const std::uint32_t b = candidates[cand_next[depth]++];
        ++steps;
        assign(depth, b);
        if (total_load + uncovered > room) {
            undo(depth);
            continue;
        }
        if (depth + 1 == n) {
            block_of.assign(n, unassigned);
            for (std::size_t i = 0; i < n; ++i) block_of[order[i]] = taken[i];
            return search_outcome::packed;
        }
        ++depth;
        enter(depth);
    }
}

struct solution {
    std::vector<std::uint32_t> block_of;  // per item
    std::size_t blocks = 0;
    std::size_t lower_bound = 0;
    std::uint64_t steps = 0;
};

std::size_t blocks_used(const std::vector<std::uint32_t>& block_of) {
    std::uint32_t top = 0;
    for (const std::uint32_t b : block_of) top = std::max(top, b + 1);
    return top;
}

solution solve(const problem& p, std::uint64_t budget) {
    solution best;
    const std::size_t n = p.items.count();
    if (n == 0) return best;
    std::uint32_t ffd_blocks = 0;
    best.block_of = first_fit_decreasing(p.items, p.capacity, ffd_blocks);
    best.blocks = ffd_blocks;
    std::vector<std::uint32_t> clique;
    best.lower_bound = lower_bound_of(p, clique);
    if (best.blocks <= best.lower_bound || best.blocks * p.symbol_count > max_table_cells) return best;

    // A quarter of the budget for the restarts, the rest for the proof.
    std::uint64_t& steps = best.steps;
    const std::uint64_t restart_limit = budget / 4;
    splitmix64 rng{seed};
    std::vector<std::uint32_t> order(n), found;
    std::iota(order.begin(), order.end(), 0u);  // items are already largest first
    for (std::uint64_t restart = 0; best.blocks > best.lower_bound && steps < restart_limit; ++restart) {
        if (restart > 0) shuffle(order, rng);
        if (overload_and_remove(p, best.blocks - 1, order, rng, restart_limit, steps, found)) {
            best.block_of = found;
            best.blocks = blocks_used(found);
        }
    }

    // The clique first: each of its items opens a block of its own.
    std::vector<std::uint8_t> placed(n, 0);
    order.clear();
    for (const std::uint32_t c : clique) {
        order.push_back(c);
        placed[c] = 1;
    }
    for (std::uint32_t i = 0; i < n; ++i)
        if (!placed[i]) order.push_back(i);
    while (best.blocks > best.lower_bound && steps < budget) {
        const search_outcome outcome = search(p, best.blocks - 1, order, budget, steps, found);
        if (outcome == search_outcome::out_of_steps) break;
        if (outcome == search_outcome::none_exists) {
            best.lower_bound = best.blocks;
            break;
        }
        best.block_of = found;
        best.blocks = blocks_used(found);
    }
    return best;
}

}  // namespace

pack_result pack_first_fit_decreasing(std::span<const colour_set> sets, std::size_t capacity) {
    pack_result result;
    const flat_sets normal = normalise(sets);
    std::uint32_t blocks = 0;
    result.block_of = first_fit_decreasing(normal, capacity, blocks);
    result.block_count = renumber_by_first_set(result.block_of);
    const std::size_t distinct = normal.symbol_count;
    result.lower_bound = sets.empty() ? 0 : std::max<std::size_t>(1, capacity == 0 ? 1 : ceil_div(distinct, capacity));
    result.lower_bound = std::min(result.lower_bound, result.block_count);
    return result;
}

pack_result pack_colour_sets(std::span<const colour_set> sets, const pack_options& options) {
    pack_result result;
    if (sets.empty()) return result;
    const flat_sets normal = normalise(sets);
    const std::size_t capacity = options.capacity;

    // The common case: everything fits one block.
    if (normal.symbol_count <= capacity) {
        result.block_of.assign(sets.size(), 0);
        result.block_count = result.lower_bound = 1;
        return result;
    }

    const problem p = reduce(normal, capacity);
    const solution best = solve(p, options.step_budget);
    std::size_t oversized = 0;
    result.block_of.resize(sets.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
        result.block_of[i] = p.item_of[i] == unassigned ? static_cast<std::uint32_t>(best.blocks + oversized++)
                                                        : best.block_of[p.item_of[i]];
    }
    result.block_count = renumber_by_first_set(result.block_of);
    result.lower_bound = best.lower_bound + oversized;
    result.steps = best.steps;

    // First-fit decreasing over the sets as given is the floor: the
    // reductions change what it sees, so it could do better alone.
    pack_result plain = pack_first_fit_decreasing(sets, capacity);
    if (plain.block_count < result.block_count) {
        result.block_of = std::move(plain.block_of);
        result.block_count = plain.block_count;
    }
    return result;
}

}  // namespace bankjoin
