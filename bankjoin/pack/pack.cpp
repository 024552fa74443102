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
// Work is counted in steps, one for each block an item is tried against, and
// one for each item put back where a restart begins, or weighed for leaving
// an overloaded block, so a budget bounds the time on any machine and the
// answer never depends on it.
#include <bankjoin/pack/pack.h>

#include <bankjoin/base/simd.h>
#include <bankjoin/pack/lp_bound.h>

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <set>

namespace bankjoin {
namespace {

constexpr std::uint32_t unassigned = 0xFFFFFFFFu;
// Pair tests the clique bound may spend, and candidates the subset reduction
// examines for one set: both only strengthen the answer, so capping them
// keeps huge inputs quick without making anything wrong.
constexpr std::uint64_t max_clique_tests = 4000000;
constexpr std::size_t max_subset_candidates = 256;
// Items past which first fit in the reverse order is not tried (see solve).
constexpr std::size_t max_reversed_first_fit = 16384;
// The most work the weights bound gets (lower_bound_of's clique and slot
// bounds come first): about a second.
constexpr std::uint64_t max_lp_steps = 150000000;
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

// The bits set in x, in a few operations on any machine (std::popcount is
// a call into the runtime where the build may not assume an instruction).
inline std::size_t bits_in(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ULL;
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<std::size_t>((x * 0x0101010101010101ULL) >> 56);
}

// Sets by decreasing size, ties in their own order (or the reverse of it).
std::vector<std::uint32_t> by_decreasing_size(const flat_sets& s, bool ties_reversed = false) {
    std::vector<std::uint32_t> order(s.count());
    std::iota(order.begin(), order.end(), 0u);
    if (ties_reversed) std::reverse(order.begin(), order.end());
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return s.size(a) > s.size(b); });
    return order;
}

// A packing being built a set at a time, blocks never past the capacity:
// the symbols of each block, the blocks holding each symbol, and a tree of
// the room left, so that the first block with room for a set, and every
// block sharing a symbol with it, are found without walking the others.
// Over few symbols (at most max_bit_words words of them), where very many
// blocks share each symbol, each block is also a bitset, and a set whose
// lists are longer than that tries the blocks with room (kept in order) and
// the full blocks holding its rarest symbol instead, a few words each.
constexpr std::size_t max_bit_words = 16;

struct open_blocks {
    std::size_t capacity = 0;
    std::size_t leaves = 1;
    std::size_t words = 0;                             // of a block's bitset; 0 for none
    std::vector<std::size_t> room;                     // most room left under each node of the tree
    std::vector<std::size_t> held;                     // symbols of each block
    std::vector<std::vector<std::uint32_t>> contents;  // the symbols themselves
    std::vector<std::vector<std::uint32_t>> holders;   // blocks holding a symbol
    std::vector<std::uint64_t> bits;                   // words for each block
    std::vector<std::uint32_t> with_room;              // blocks opened with room, in order (some full since)
    std::size_t filled = 0;                            // of those in with_room, the ones full since
    std::vector<std::uint64_t> set_bits;               // scratch: the set's bitset
    std::vector<std::uint32_t> shared, touched;        // scratch: symbols a block shares with a set
    std::vector<std::uint32_t> stamp;                  // scratch: symbols of the block being filled
    std::uint32_t stamp_value = 0;

    open_blocks(std::size_t capacity_, std::size_t max_blocks, std::size_t symbol_count)
        : capacity(capacity_), holders(symbol_count), stamp(symbol_count, 0) {
        while (leaves < max_blocks + 1) leaves *= 2;
        room.assign(2 * leaves, capacity);
        if (ceil_div(symbol_count, 64) <= max_bit_words) words = ceil_div(symbol_count, 64);
        set_bits.assign(words, 0);
    }
    std::size_t count() const { return held.size(); }
    void set_room(std::size_t b, std::size_t value) {
        std::size_t node = leaves + b;
        room[node] = value;
        for (node /= 2; node >= 1; node /= 2) room[node] = std::max(room[2 * node], room[2 * node + 1]);
    }
    // The first block, opened or not, with room for `wanted` more symbols.
    std::size_t first_with_room(std::size_t wanted) const {
        if (room[1] < wanted) return leaves;
        std::size_t node = 1;
        while (node < leaves) node = room[2 * node] >= wanted ? 2 * node : 2 * node + 1;
        return node - leaves;
    }
    // The bitset scan of sharing, the set in set_bits (`size` symbols): a
    // full block takes only a set it holds whole, so only one holding the
    // set's rarest symbol is tried, one test of its words; the blocks with
    // room are tried in order, their missing symbols counted only as far as
    // the room left. W is the words of a block, or 0 for `words`.
    // With `fast`, the bits are counted by the instruction (only in a caller
    // compiled for it, scan_blocks_popcnt).
    template <std::size_t W, bool fast, class visitor>
    [[gnu::always_inline]] inline void scan_blocks(std::size_t below, std::size_t size, std::uint32_t rarest,
                                                   visitor& visit) {
        const std::size_t n = W != 0 ? W : words;
        std::uint64_t set[W != 0 ? W : max_bit_words];
        for (std::size_t w = 0; w < n; ++w) set[w] = set_bits[w];
        for (const std::uint32_t b : with_room) {
            if (b >= below) break;
            if (held[b] >= capacity) continue;
            const std::uint64_t* block = bits.data() + std::size_t{b} * n;
            const std::size_t left = capacity - held[b];
            std::size_t lacked = 0;
            for (std::size_t w = 0; w < n && lacked <= left; ++w)
                lacked += fast ? static_cast<std::size_t>(__builtin_popcountll(set[w] & ~block[w]))
                               : bits_in(set[w] & ~block[w]);
            if (lacked > left) continue;
            if (visit(b, size - lacked)) break;
        }
        for (const std::uint32_t b : holders[rarest]) {
            if (b >= below || held[b] < capacity) continue;
            const std::uint64_t* block = bits.data() + std::size_t{b} * n;
            std::uint64_t lacking = 0;
            for (std::size_t w = 0; w < n; ++w) lacking |= set[w] & ~block[w];
            if (lacking == 0) static_cast<void>(visit(b, size));
        }
    }
#if BANKJOIN_SSSE3
    template <std::size_t W, class visitor>
    __attribute__((target("popcnt"))) void scan_blocks_popcnt(std::size_t below, std::size_t size, std::uint32_t rarest,
                                                              visitor& visit) {
        scan_blocks<W, true>(below, size, rarest, visit);
    }
#endif
    // The scan for a block of W words (0 for any), the bits counted by the
    // instruction where the processor has it.
    template <std::size_t W, class visitor>
    void scan(std::size_t below, std::size_t size, std::uint32_t rarest, visitor& visit) {
#if BANKJOIN_SSSE3
        if (cpu_has_popcnt()) return scan_blocks_popcnt<W>(below, size, rarest, visit);
#endif
        scan_blocks<W, false>(below, size, rarest, visit);
    }
    // Calls visit(b, common) for every opened block below `below` sharing
    // symbols with [first, last) that it may fit (and perhaps for others
    // below it sharing none), with the number it shares: through the lists,
    // or, where that is cheaper, through the bitsets, leaving out the blocks
    // it does not fit. The blocks come in no fixed order; visit returning
    // true says that no later block of a run in increasing order matters
    // (the first fit has been seen), and may end that run.
    template <class visitor>
    void sharing(const std::uint32_t* first, const std::uint32_t* last, std::size_t below, visitor&& visit) {
        below = std::min(below, count());
        if (first == last) return;
        std::size_t listed = 0;
        std::uint32_t rarest = *first;
        for (const std::uint32_t* p = first; p != last; ++p) {
            listed += holders[*p].size();
            if (holders[*p].size() < holders[rarest].size()) rarest = *p;
        }
        // A list visit (a count kept for a block met in no order) costs
        // several times the test of a block's word (about 16 where it was measured).
        if (words != 0 && std::min(below, with_room.size()) * words + holders[rarest].size() < 16 * listed) {
            std::fill(set_bits.begin(), set_bits.end(), 0);
            for (const std::uint32_t* p = first; p != last; ++p) set_bits[*p / 64] |= std::uint64_t{1} << (*p % 64);
            const auto size = static_cast<std::size_t>(last - first);
            // The word count fixed at compile time where it is small: the
            // test of a block is then a few instructions without a loop.
            switch (words) {
                case 1:
                    return scan<1>(below, size, rarest, visit);
                case 2:
                    return scan<2>(below, size, rarest, visit);
                case 3:
                    return scan<3>(below, size, rarest, visit);
                case 4:
                    return scan<4>(below, size, rarest, visit);
                default:
                    return scan<0>(below, size, rarest, visit);
            }
        }
        touched.clear();
        for (const std::uint32_t* p = first; p != last; ++p)
            for (const std::uint32_t b : holders[*p]) {
                if (b >= shared.size()) shared.resize(std::size_t{b} + 1, 0);
                if (shared[b]++ == 0) touched.push_back(b);
            }
        for (const std::uint32_t b : touched) {
            if (b < below) static_cast<void>(visit(b, shared[b]));
            shared[b] = 0;
        }
    }
    // The first block whose union with the set stays within the capacity
    // (count() for a new one).
    std::size_t first_fit(const std::uint32_t* first, const std::uint32_t* last) {
        const auto size = static_cast<std::size_t>(last - first);
        std::size_t chosen = size <= capacity ? first_with_room(size) : count();
        chosen = std::min(chosen, count());
        sharing(first, last, chosen, [&](std::uint32_t b, std::size_t common) {
            if (b >= chosen || held[b] + size - common > capacity) return false;
            chosen = b;
            return true;
        });
        return chosen;
    }
    // Adds the set's symbols to block b, opening it (and any before it) if
    // need be.
    void add(std::size_t b, const std::uint32_t* first, const std::uint32_t* last) {
        while (count() <= b) {
            held.push_back(0);
            contents.emplace_back();
            bits.resize(bits.size() + words, 0);
            if (capacity > 0) with_room.push_back(static_cast<std::uint32_t>(count() - 1));
        }
        const bool had_room = held[b] < capacity;
        if (++stamp_value == 0) {
            std::fill(stamp.begin(), stamp.end(), 0u);
            stamp_value = 1;
        }
        for (const std::uint32_t x : contents[b]) stamp[x] = stamp_value;
        for (const std::uint32_t* p = first; p != last; ++p)
            if (stamp[*p] != stamp_value) {
                stamp[*p] = stamp_value;
                holders[*p].push_back(static_cast<std::uint32_t>(b));
                contents[b].push_back(*p);
                if (words != 0) bits[b * words + *p / 64] |= std::uint64_t{1} << (*p % 64);
                ++held[b];
            }
        // The blocks filled leave with_room when they are half of it, so
        // that its walks stay within twice the blocks with room.
        if (had_room && held[b] >= capacity && 2 * ++filled > with_room.size()) {
            std::erase_if(with_room, [&](std::uint32_t k) { return held[k] >= capacity; });
            filled = 0;
        }
        if (b < leaves) set_room(b, held[b] > capacity ? 0 : capacity - held[b]);
    }
};

// First-fit decreasing: each set, largest first, into the first block whose
// union with it stays within the capacity, else into a new block. Returns the
// block of each set; blocks are numbered in the order they were opened.
//
// The first block that fits is the earlier of two: the first with room for
// the whole set (unopened blocks counting as empty) and the first of the
// blocks before it that shares enough symbols with it, found through the
// lists of the blocks holding each of its symbols. A set equal to an earlier
// one goes where that one went, which is always its first fit: the blocks
// before it had no room for it then and have less now.
//
// With `initial` (a block for each set, numbered densely from 0, or
// unassigned), those sets stay where they are and the others are put in
// first fit after them: a packing completed. With `ties_reversed`, sets of
// one size go in the reverse of their order.
std::vector<std::uint32_t> first_fit_decreasing(const flat_sets& s, std::size_t capacity, std::uint32_t& blocks,
                                                const std::vector<std::uint32_t>* initial = nullptr,
                                                bool ties_reversed = false) {
    const std::size_t n = s.count();
    std::vector<std::uint32_t> block_of(n, unassigned);
    open_blocks open(capacity, n, s.symbol_count);
    if (initial != nullptr)
        for (std::size_t i = 0; i < n; ++i)
            if ((*initial)[i] != unassigned) {
                block_of[i] = (*initial)[i];
                open.add(block_of[i], s.begin(i), s.end(i));
            }
    const std::vector<std::uint32_t> order = by_decreasing_size(s, ties_reversed);
    // twin[i]: the lowest numbered set equal to set i (the first in the
    // order, unless ties are reversed; it is used only once placed).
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
    for (const std::uint32_t i : order) {
        if (block_of[i] != unassigned) continue;
        if (twin[i] != i && block_of[twin[i]] != unassigned) {
            block_of[i] = block_of[twin[i]];
            continue;
        }
        const std::size_t chosen = open.first_fit(s.begin(i), s.end(i));
        open.add(chosen, s.begin(i), s.end(i));
        block_of[i] = static_cast<std::uint32_t>(chosen);
    }
    blocks = static_cast<std::uint32_t>(open.count());
    return block_of;
}

// Overload-then-move-out: every set in block 0, then, while block 0 holds
// more than the capacity, the set in it whose leaving frees most of its
// symbols (ties to the larger, then the earlier set) moves to the other
// block it fits adding fewest symbols (ties to the earlier block), else to
// a new one. The sets that share a symbol are met through lists, and the
// sets' counts of symbols only they hold are kept as sets leave, so the
// whole costs about what first-fit does.
std::vector<std::uint32_t> overload_then_move_out(const flat_sets& s, std::size_t capacity, std::uint32_t& blocks) {
    const std::size_t n = s.count();
    std::vector<std::uint32_t> block_of(n, 0);
    std::vector<std::uint32_t> count(s.symbol_count, 0);
    std::vector<std::vector<std::uint32_t>> sets_holding(s.symbol_count);
    for (std::uint32_t i = 0; i < n; ++i)
        for (const std::uint32_t* q = s.begin(i); q != s.end(i); ++q) {
            ++count[*q];
            sets_holding[*q].push_back(i);
        }
    std::size_t held = 0;
    for (const std::uint32_t c : count) held += c > 0;
    std::vector<std::uint32_t> freed(n, 0);
    for (std::uint32_t i = 0; i < n; ++i)
        for (const std::uint32_t* q = s.begin(i); q != s.end(i); ++q) freed[i] += count[*q] == 1;
    // Candidates by (freed, size, earlier); an entry whose set has left or
    // whose count has grown since is stale.
    struct candidate {
        std::uint32_t freed, size, set;
        bool operator<(const candidate& o) const {
            if (freed != o.freed) return freed < o.freed;
            if (size != o.size) return size < o.size;
            return set > o.set;
        }
    };
    std::vector<candidate> heap;
    for (std::uint32_t i = 0; i < n; ++i) heap.push_back({freed[i], static_cast<std::uint32_t>(s.size(i)), i});
    std::make_heap(heap.begin(), heap.end());
    // Block 0 stands in the tree with no room: no set goes back into it.
    open_blocks others(capacity, n, s.symbol_count);
    others.add(0, nullptr, nullptr);
    others.set_room(0, 0);
    while (held > capacity && !heap.empty()) {
        std::pop_heap(heap.begin(), heap.end());
        const candidate top = heap.back();
        heap.pop_back();
        const std::uint32_t i = top.set;
        if (block_of[i] != 0 || top.freed != freed[i]) continue;
        for (const std::uint32_t* q = s.begin(i); q != s.end(i); ++q) {
            if (--count[*q] == 0) {
                --held;
            } else if (count[*q] == 1) {
                for (const std::uint32_t j : sets_holding[*q])
                    if (j != i && block_of[j] == 0) {
                        ++freed[j];
                        heap.push_back({freed[j], static_cast<std::uint32_t>(s.size(j)), j});
                        std::push_heap(heap.begin(), heap.end());
                        break;
                    }
            }
        }
        block_of[i] = unassigned;  // out of block 0 while its new one is chosen
        const std::size_t size = s.size(i);
        std::size_t chosen = others.count(), fewest = size + 1;
        others.sharing(s.begin(i), s.end(i), others.count(), [&](std::uint32_t b, std::size_t common) {
            if (b == 0 || common == 0 || others.held[b] + size - common > capacity) return false;
            if (size - common < fewest || (size - common == fewest && b < chosen)) {
                chosen = b;
                fewest = size - common;
            }
            return false;
        });
        if (fewest > size) chosen = std::min(others.first_with_room(size), others.count());
        if (chosen == 0) chosen = others.count();
        others.add(chosen, s.begin(i), s.end(i));
        block_of[i] = static_cast<std::uint32_t>(chosen);
    }
    blocks = static_cast<std::uint32_t>(others.count());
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
    std::vector<std::uint32_t> set_of;   // for each item: the first set given equal to it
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
    p.set_of = std::move(kept);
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

// The symbols of a bin that may hold more than the capacity, each with the
// number of its items holding it, sorted by symbol: a bin costs what it
// holds, whatever the number of symbols in all.
using bin_counts = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Overload-and-remove, aiming at `bins` bins. Each item, in the given order,
// goes into the bin it adds the fewest new symbols to (fewest symbols held,
// then lowest number, on ties), even past the capacity. Then, round after
// round, every overloaded bin gives up items until it fits again, each time
// the item whose leaving frees the most symbols for its size, and the items
// given up go back in shuffled order, each into the bin other than the one it
// left where it overloads least, then adds fewest new symbols. Stops when no
// bin is overloaded (the packing is written to `bin_of`) or after
// `max_rounds` rounds, or before a move would take the steps past
// `step_limit`. A move costs a step for each bin weighed and each entry of
// the lists of bins holding the item's symbols walked; a warm start a step
// for each item; choosing what leaves a bin a step for each of its items.
//
// With `warm` (a bin below `bins` for each item, or unassigned), those
// items start where it says and only the others are placed, each where it
// overloads least: a packing into one bin more, one bin emptied, repaired.
bool overload_and_remove(const problem& p, std::size_t bins, const std::vector<std::uint32_t>& order, splitmix64& rng,
                         std::uint64_t step_limit, std::uint64_t& steps, std::vector<std::uint32_t>& bin_of,
                         const std::vector<std::uint32_t>* warm = nullptr) {
    const flat_sets& s = p.items;
    const std::size_t capacity = p.capacity;
    std::vector<bin_counts> counts(bins);
    std::vector<std::size_t> held(bins, 0);  // distinct symbols of a bin
    std::vector<std::vector<std::uint32_t>> members(bins);
    bin_of.assign(s.count(), unassigned);
    bin_counts merged;
    // The bins holding each symbol, so that one pass over their lists
    // counts the symbols an item shares with every bin at once.
    std::vector<std::vector<std::uint32_t>> bins_holding(p.symbol_count);
    std::vector<std::uint32_t> shared(bins, 0);

    const auto put = [&](std::uint32_t item, std::size_t b) {
        bin_counts& bin = counts[b];
        merged.clear();
        auto at = bin.begin();
        for (const std::uint32_t* q = s.begin(item); q != s.end(item); ++q) {
            while (at != bin.end() && at->first < *q) merged.push_back(*at++);
            if (at != bin.end() && at->first == *q) {
                merged.emplace_back(*q, at++->second + 1);
            } else {
                merged.emplace_back(*q, 1u);
                bins_holding[*q].push_back(static_cast<std::uint32_t>(b));
            }
        }
        merged.insert(merged.end(), at, bin.end());
        bin.swap(merged);
        held[b] = bin.size();
        members[b].push_back(item);
        bin_of[item] = static_cast<std::uint32_t>(b);
    };
    const auto take = [&](std::uint32_t item) {
        const std::size_t b = bin_of[item];
        bin_counts& bin = counts[b];
        auto at = bin.begin();
        for (const std::uint32_t* q = s.begin(item); q != s.end(item); ++q) {
            while (at->first < *q) ++at;
            if (--at->second == 0) {
                std::vector<std::uint32_t>& list = bins_holding[*q];
                *std::find(list.begin(), list.end(), static_cast<std::uint32_t>(b)) = list.back();
                list.pop_back();
            }
        }
        bin.erase(std::remove_if(bin.begin(), bin.end(), [](const auto& c) { return c.second == 0; }), bin.end());
        held[b] = bin.size();
        members[b].erase(std::find(members[b].begin(), members[b].end(), item));
        bin_of[item] = unassigned;
    };
    // Places the item unless that would take the steps past the limit.
    const auto place = [&](std::uint32_t item, std::size_t left, bool least_overload) {
        std::uint64_t cost = bins - (left < bins);
        for (const std::uint32_t* q = s.begin(item); q != s.end(item); ++q) cost += bins_holding[*q].size();
        if (cost > step_limit - std::min(step_limit, steps)) return false;
        steps += cost;
        for (const std::uint32_t* q = s.begin(item); q != s.end(item); ++q)
            for (const std::uint32_t b : bins_holding[*q]) ++shared[b];
        const std::size_t size = s.size(item);
        std::size_t chosen = bins, key_over = 0, key_new = 0;
        for (std::size_t b = 0; b < bins; ++b) {
            const std::size_t n = size - shared[b];
            shared[b] = 0;
            if (b == left) continue;
            const std::size_t over = least_overload && held[b] + n > capacity ? held[b] + n - capacity : 0;
            if (chosen == bins || over < key_over ||
                (over == key_over && (n < key_new || (n == key_new && held[b] < held[chosen])))) {
                chosen = b;
                key_over = over;
                key_new = n;
            }
        }
        put(item, chosen == bins ? left : chosen);
        return true;
    };

    if (warm != nullptr) {
        if (s.count() > step_limit - std::min(step_limit, steps)) return false;
        steps += s.count();
        for (std::uint32_t item = 0; item < s.count(); ++item)
            if ((*warm)[item] != unassigned) put(item, (*warm)[item]);
    }
    for (const std::uint32_t item : order)
        if (bin_of[item] == unassigned && !place(item, bins, warm != nullptr)) return false;
    constexpr int max_rounds = 64;
    std::vector<std::uint32_t> removed;
    std::vector<std::uint32_t> left_bin(s.count(), 0);
    // Scratch: the items of the overloaded bin holding each symbol, read
    // directly where a search of the bin's counts would cost a dozen
    // compares for each symbol.
    std::vector<std::uint32_t> in_bin(p.symbol_count, 0);
    for (int round = 0; round < max_rounds && steps < step_limit; ++round) {
        removed.clear();
        for (std::size_t b = 0; b < bins; ++b) {
            while (held[b] > capacity) {
                // Most symbols freed per symbol held, ties to the earlier item.
                std::uint32_t worst = members[b][0];
                std::size_t worst_freed = 0, worst_size = 1;
                bool first = true;
                if (members[b].size() > step_limit - std::min(step_limit, steps)) return false;
                steps += members[b].size();
                for (const auto& [x, holding] : counts[b]) in_bin[x] = holding;
                for (const std::uint32_t item : members[b]) {
                    std::size_t freed = 0;
                    for (const std::uint32_t* q = s.begin(item); q != s.end(item); ++q) freed += in_bin[*q] == 1;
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
        for (const std::uint32_t item : removed)
            if (!place(item, left_bin[item], true)) return false;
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

// Symbols of [q, end) that the sorted `bin` lacks.
std::size_t missing(const std::vector<std::uint32_t>& bin, const std::uint32_t* q, const std::uint32_t* end) {
    std::size_t n = 0;
    auto at = bin.begin();
    for (; q != end; ++q) {
        while (at != bin.end() && *at < *q) ++at;
        n += at == bin.end() || *at != *q;
    }
    return n;
}

// The blocks each depth of a search has left to try: those of depth d are
// blocks[begin[d]] to blocks[begin[d + 1] - 1], the next one at next[d].
struct candidate_stack {
    std::vector<std::uint32_t> blocks;
    std::vector<std::size_t> begin, next;
    std::vector<std::pair<std::size_t, std::uint32_t>> ranked;  // the open blocks of a depth, symbols gained first

    explicit candidate_stack(std::size_t depths) : begin(depths + 1, 0), next(depths + 1, 0) {}
    // Makes the candidates of `depth`: the open blocks in `ranked`, fewest
    // symbols gained first (ties to the lower block), then the next
    // unopened block while fewer than `bins` are open.
    void make(std::size_t depth, std::size_t open, std::size_t bins) {
        std::sort(ranked.begin(), ranked.end());
        blocks.resize(begin[depth]);
        for (const auto& r : ranked) blocks.push_back(r.second);
        if (open < bins) blocks.push_back(static_cast<std::uint32_t>(open));
        next[depth] = begin[depth];
        begin[depth + 1] = blocks.size();
    }
};

// The backtracking both searches share, over `depths` items: enter(d)
// makes the candidates of depth d; each is taken in turn (a step) by
// assign(d, b), undone by undo(d) when within_room() says the symbols still
// uncovered no longer fit or when the depth's candidates run out. Stops when
// out_of_steps() says so, when every depth has a block (packed: the blocks
// taken are the packing) or when depth 0 has none left. Written once as a
// template, so each search's pieces are inlined into it as before.
template <class stop_fn, class enter_fn, class assign_fn, class undo_fn, class room_fn>
search_outcome backtrack(std::size_t depths, candidate_stack& c, std::uint64_t& steps, stop_fn&& out_of_steps,
                         enter_fn&& enter, assign_fn&& assign, undo_fn&& undo, room_fn&& within_room) {
    std::size_t depth = 0;
    enter(0);
    for (;;) {
        if (out_of_steps()) return search_outcome::out_of_steps;
        if (c.next[depth] == c.begin[depth + 1]) {
            if (depth == 0) return search_outcome::none_exists;
            --depth;
            undo(depth);
            continue;
        }
        const std::uint32_t b = c.blocks[c.next[depth]++];
        ++steps;
        assign(depth, b);
        if (!within_room()) {
            undo(depth);
            continue;
        }
        if (depth + 1 == depths) return search_outcome::packed;
        ++depth;
        enter(depth);
    }
}

// Depth-first search for a packing of the items into at most `bins` blocks,
// with an explicit stack.
search_outcome search(const problem& p, std::size_t bins, const std::vector<std::uint32_t>& order,
                      std::uint64_t step_limit, std::uint64_t& steps, std::vector<std::uint32_t>& block_of) {
    const flat_sets& s = p.items;
    const std::size_t n = s.count(), symbol_count = p.symbol_count, capacity = p.capacity;
    // Each bin's symbols, sorted: at most the capacity, whatever the
    // symbols in all.
    std::vector<std::vector<std::uint32_t>> member(bins);
    std::vector<std::size_t> load(bins, 0);
    std::vector<std::uint32_t> cover(symbol_count, 0), waiting(symbol_count, 0);
    for (std::size_t i = 0; i < n; ++i)
        for (const std::uint32_t* q = s.begin(i); q != s.end(i); ++q) ++waiting[*q];
    std::size_t uncovered = 0, total_load = 0, open = 0;
    for (std::size_t x = 0; x < symbol_count; ++x) uncovered += waiting[x] > 0;
    const std::size_t room = bins * capacity;

    // Per depth: the candidate blocks, the block taken and the symbols it
    // gained (in `trail` from trail_begin[depth]).
    candidate_stack c(n);
    std::vector<std::uint32_t> trail;
    std::vector<std::size_t> trail_begin(n + 1, 0);
    std::vector<std::uint32_t> taken(n, unassigned);

    const auto enter = [&](std::size_t depth) {
        const std::uint32_t item = order[depth];
        c.ranked.clear();
        for (std::uint32_t b = 0; b < open; ++b) {
            ++steps;
            const std::size_t gained = missing(member[b], s.begin(item), s.end(item));
            if (load[b] + gained <= capacity) c.ranked.emplace_back(gained, b);
        }
        c.make(depth, open, bins);
    };
    const auto assign = [&](std::size_t depth, std::uint32_t b) {
        const std::uint32_t item = order[depth];
        trail.resize(trail_begin[depth]);
        if (b == open) ++open;
        std::vector<std::uint32_t>& bin = member[b];
        auto at = bin.begin();
        for (const std::uint32_t* q = s.begin(item); q != s.end(item); ++q) {
            uncovered -= cover[*q] == 0;
            --waiting[*q];
            while (at != bin.end() && *at < *q) ++at;
            if (at == bin.end() || *at != *q) {
                ++cover[*q];
                ++load[b];
                ++total_load;
                trail.push_back(*q);
            }
        }
        const auto gained_from = static_cast<std::ptrdiff_t>(trail_begin[depth]);
        const auto middle = static_cast<std::ptrdiff_t>(bin.size());
        bin.insert(bin.end(), trail.begin() + gained_from, trail.end());
        std::inplace_merge(bin.begin(), bin.begin() + middle, bin.end());
        taken[depth] = b;
        trail_begin[depth + 1] = trail.size();
    };
    const auto undo = [&](std::size_t depth) {
        const std::uint32_t item = order[depth], b = taken[depth];
        std::vector<std::uint32_t>& bin = member[b];
        for (std::size_t t = trail_begin[depth]; t < trail_begin[depth + 1]; ++t) {
            bin.erase(std::lower_bound(bin.begin(), bin.end(), trail[t]));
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
    const search_outcome outcome = backtrack(
        n, c, steps, [&] { return steps >= step_limit; }, enter, assign, undo,
        [&] { return total_load + uncovered <= room; });
    if (outcome == search_outcome::packed) {
        block_of.assign(n, unassigned);
        for (std::size_t i = 0; i < n; ++i) block_of[order[i]] = taken[i];
    }
    return outcome;
}

// The exact search again, for up to max_checked_items items, looking
// ahead: every item not yet placed keeps the open blocks it still fits (a
// bit for each), updated as a block takes an item, when only the items that
// fitted that block are tried against it again. The next item placed is the
// one with the fewest blocks left to it (ties to the larger, the earlier,
// item), the clique first: a forced item is placed as soon as it is forced,
// and one that fits no open block when no block is left to open is chosen
// at once and fails the branch, so a proof that the aim cannot be met is
// found high in the tree. A step for each block an item is tried against,
// and one for every 16 items looked through for the next. On fewer steps
// than min_checked_budget in all, the plain search goes on alone: looking
// ahead costs a pass over the items for every block opened, more than so
// few steps repay.
constexpr std::size_t max_checked_items = 2048;
constexpr std::uint64_t min_checked_budget = 65536;

search_outcome checked_search(const problem& p, std::size_t bins, const std::vector<std::uint32_t>& clique,
                              std::uint64_t step_limit, std::uint64_t& steps, std::vector<std::uint32_t>& block_of) {
    const flat_sets& s = p.items;
    const std::size_t n = s.count(), symbol_count = p.symbol_count, capacity = p.capacity;
    if (n == 0) return search_outcome::packed;
    std::vector<std::vector<std::uint32_t>> member(bins);
    std::vector<std::size_t> load(bins, 0);
    std::vector<std::uint32_t> cover(symbol_count, 0);
    std::size_t uncovered = 0, total_load = 0, open = 0;
    {
        std::vector<std::uint8_t> used(symbol_count, 0);
        for (std::size_t i = 0; i < n; ++i)
            for (const std::uint32_t* q = s.begin(i); q != s.end(i); ++q) used[*q] = 1;
        for (const std::uint8_t u : used) uncovered += u;
    }
    const std::size_t room = bins * capacity;
    const auto fits_in = [&](std::uint32_t item, std::size_t b) {
        ++steps;
        return load[b] + missing(member[b], s.begin(item), s.end(item)) <= capacity;
    };

    // Per item: the open blocks it fits, as bits and counted (while
    // unplaced).
    const std::size_t mask_words = ceil_div(bins, 64);
    std::vector<std::uint64_t> fit_mask(n * mask_words, 0);
    const auto fit_bit = [&](std::uint32_t j, std::size_t b) -> bool {
        return (fit_mask[j * mask_words + b / 64] >> (b % 64) & 1u) != 0;
    };
    const auto flip_bit = [&](std::uint32_t j, std::size_t b) {
        fit_mask[j * mask_words + b / 64] ^= std::uint64_t{1} << (b % 64);
    };
    std::vector<std::uint32_t> options(n, 0);
    std::vector<std::uint32_t> unplaced(n);  // the items not placed, in item order
    std::iota(unplaced.begin(), unplaced.end(), 0u);

    // Per depth: the item, its candidate blocks, the block taken, the
    // symbols it gained (in `trail` from trail_begin) and the items whose
    // options it changed (in `changed` from changed_begin: those that fit
    // the block it opened, or those that fit the block it took no longer).
    candidate_stack c(n);
    std::vector<std::uint32_t> item_at(n, 0), taken(n, unassigned), trail, changed;
    std::vector<std::size_t> trail_begin(n + 1, 0), changed_begin(n + 1, 0);
    std::vector<std::uint8_t> opened_at(n, 0);

    const auto choose = [&](std::size_t depth) {
        std::uint32_t item = unassigned;
        if (depth < clique.size()) {
            item = clique[depth];
        } else {
            steps += ceil_div(unplaced.size(), 16);
            std::uint32_t fewest = 0xFFFFFFFFu;
            for (const std::uint32_t j : unplaced)
                if (options[j] < fewest) {
                    fewest = options[j];
                    item = j;
                }
        }
        item_at[depth] = item;
        c.ranked.clear();
        for (std::uint32_t b = 0; b < open; ++b)
            if (fit_bit(item, b)) {
                ++steps;
                c.ranked.emplace_back(missing(member[b], s.begin(item), s.end(item)), b);
            }
        c.make(depth, open, bins);
    };
    const auto assign = [&](std::size_t depth, std::uint32_t b) {
        const std::uint32_t item = item_at[depth];
        trail.resize(trail_begin[depth]);
        changed.resize(changed_begin[depth]);
        unplaced.erase(std::lower_bound(unplaced.begin(), unplaced.end(), item));
        const bool opening = b == open;
        opened_at[depth] = opening;
        if (opening) ++open;
        std::vector<std::uint32_t>& bin = member[b];
        auto at = bin.begin();
        for (const std::uint32_t* q = s.begin(item); q != s.end(item); ++q) {
            while (at != bin.end() && *at < *q) ++at;
            if (at == bin.end() || *at != *q) {
                uncovered -= cover[*q] == 0;
                ++cover[*q];
                ++load[b];
                ++total_load;
                trail.push_back(*q);
            }
        }
        const auto gained_from = static_cast<std::ptrdiff_t>(trail_begin[depth]);
        const auto middle = static_cast<std::ptrdiff_t>(bin.size());
        bin.insert(bin.end(), trail.begin() + gained_from, trail.end());
        std::inplace_merge(bin.begin(), bin.begin() + middle, bin.end());
        taken[depth] = b;
        trail_begin[depth + 1] = trail.size();
        for (const std::uint32_t j : unplaced) {
            if (opening ? !fits_in(j, b) : !fit_bit(j, b) || fits_in(j, b)) continue;
            changed.push_back(j);
            flip_bit(j, b);
            if (opening)
                ++options[j];
            else
                --options[j];
        }
        changed_begin[depth + 1] = changed.size();
    };
    const auto undo = [&](std::size_t depth) {
        const std::uint32_t item = item_at[depth], b = taken[depth];
        const bool opened = opened_at[depth] != 0;
        for (std::size_t k = changed_begin[depth]; k < changed_begin[depth + 1]; ++k) {
            const std::uint32_t j = changed[k];
            flip_bit(j, b);
            if (opened)
                --options[j];
            else
                ++options[j];
        }
        std::vector<std::uint32_t>& bin = member[b];
        for (std::size_t t = trail_begin[depth]; t < trail_begin[depth + 1]; ++t) {
            bin.erase(std::lower_bound(bin.begin(), bin.end(), trail[t]));
            uncovered += --cover[trail[t]] == 0;
            --load[b];
            --total_load;
        }
        if (opened) --open;
        unplaced.insert(std::lower_bound(unplaced.begin(), unplaced.end(), item), item);
        taken[depth] = unassigned;
    };

    // Taking a block and choosing the next item: at most a try of every
    // item left, a step, and a look through them and the open blocks.
    const search_outcome outcome = backtrack(
        n, c, steps, [&] { return steps + 2 * unplaced.size() + open + 2 > step_limit; }, choose, assign, undo,
        [&] { return total_load + uncovered <= room; });
    if (outcome == search_outcome::packed) {
        block_of.assign(n, unassigned);
        for (std::size_t i = 0; i < n; ++i) block_of[item_at[i]] = taken[i];
    }
    return outcome;
}

// Pairs. Where few items go three to a block (sets of 8 or more colours
// over a few dozen), a packing is nearly a matching of the items that fit
// together in pairs: a block of two is an edge, so a largest matching of
// the graph of pairs gives a packing into (items - edges) blocks, and a
// block of k >= 3 items saves k - 1 blocks where its matching saves
// floor(k / 2), the difference at most the triples of items fitting
// together that it holds. So no packing uses fewer than items - (largest
// matching) - (triples that fit) blocks. The matching is Edmonds' blossom
// search, its work bounded by max_matched_items items; the triples are
// counted only as far as they could leave the bound above the others.
constexpr std::size_t max_matched_items = 1024;
// Where no four items fit one block and at most this many triples do, every
// choice of triples sharing no item is tried, each beside a largest
// matching of the other items: the fewest blocks, found and proven.
constexpr std::size_t max_enumerated_triples = 10;

// The items each item fits one block with, in item order.
std::vector<std::vector<std::uint32_t>> pairs_that_fit(const flat_sets& s, std::size_t capacity) {
    const std::size_t n = s.count();
    std::vector<std::vector<std::uint32_t>> with(n);
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = i + 1; j < n; ++j)
            if (union_size(s, i, j) <= capacity) {
                with[i].push_back(j);
                with[j].push_back(i);
            }
    return with;
}

// A largest matching of the graph without the vertices marked `gone`:
// mate[v] is v's partner, or unassigned.
std::vector<std::uint32_t> largest_matching(const std::vector<std::vector<std::uint32_t>>& with,
                                            const std::vector<std::uint8_t>& gone) {
    const std::size_t n = with.size();
    std::vector<std::uint32_t> mate(n, unassigned), parent(n), base(n), queue;
    std::vector<std::uint8_t> used(n, 0), in_blossom(n, 0), on_path(n, 0);
    const auto common_base = [&](std::uint32_t a, std::uint32_t b) {
        std::fill(on_path.begin(), on_path.end(), 0);
        for (;;) {
            a = base[a];
            on_path[a] = 1;
            if (mate[a] == unassigned) break;
            a = parent[mate[a]];
        }
        for (;;) {
            b = base[b];
            if (on_path[b]) return b;
            b = parent[mate[b]];
        }
    };
    const auto mark_path = [&](std::uint32_t v, std::uint32_t b, std::uint32_t child) {
        while (base[v] != b) {
            in_blossom[base[v]] = in_blossom[base[mate[v]]] = 1;
            parent[v] = child;
            child = mate[v];
            v = parent[mate[v]];
        }
    };
    // The end of an augmenting path from root, or unassigned.
    const auto augmenting_path = [&](std::uint32_t root) {
        std::fill(used.begin(), used.end(), 0);
        std::fill(parent.begin(), parent.end(), unassigned);
        std::iota(base.begin(), base.end(), 0u);
        used[root] = 1;
        queue.assign(1, root);
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::uint32_t v = queue[head];
            for (const std::uint32_t to : with[v]) {
                if (gone[to] || base[v] == base[to] || mate[v] == to) continue;
                if (to == root || (mate[to] != unassigned && parent[mate[to]] != unassigned)) {
                    const std::uint32_t b = common_base(v, to);
                    std::fill(in_blossom.begin(), in_blossom.end(), 0);
                    mark_path(v, b, to);
                    mark_path(to, b, v);
                    for (std::uint32_t i = 0; i < n; ++i)
                        if (in_blossom[base[i]]) {
                            base[i] = b;
                            if (!used[i]) {
                                used[i] = 1;
                                queue.push_back(i);
                            }
                        }
                } else if (parent[to] == unassigned) {
                    parent[to] = v;
                    if (mate[to] == unassigned) return to;
                    used[mate[to]] = 1;
                    queue.push_back(mate[to]);
                }
            }
        }
        return unassigned;
    };
    for (std::uint32_t v = 0; v < n; ++v)  // greedily first
        if (mate[v] == unassigned && !gone[v])
            for (const std::uint32_t to : with[v])
                if (mate[to] == unassigned && !gone[to]) {
                    mate[v] = to;
                    mate[to] = v;
                    break;
                }
    for (std::uint32_t v = 0; v < n; ++v) {
        if (mate[v] != unassigned || gone[v] || with[v].empty()) continue;
        for (std::uint32_t u = augmenting_path(v); u != unassigned;) {
            const std::uint32_t pv = parent[u], next = mate[pv];
            mate[u] = pv;
            mate[pv] = u;
            u = next;
        }
    }
    return mate;
}

// Triples of items fitting one block together, up to `most` of them (one
// more, and `all` false, means more), and whether some four items of those
// triples fit one block.
struct triples {
    std::vector<std::array<std::uint32_t, 3>> found;
    bool all = true;
    bool four_fit = false;
};

triples triples_that_fit(const flat_sets& s, std::size_t capacity, const std::vector<std::vector<std::uint32_t>>& with,
                         std::size_t most) {
    triples out;
    std::vector<std::uint32_t> both, three;
    const auto adds = [&](const std::vector<std::uint32_t>& held, std::uint32_t k) {
        std::size_t more = 0;
        for (const std::uint32_t* q = s.begin(k); q != s.end(k) && held.size() + more <= capacity; ++q)
            more += !std::binary_search(held.begin(), held.end(), *q);
        return held.size() + more;
    };
    for (std::uint32_t i = 0; i < with.size(); ++i)
        for (const std::uint32_t j : with[i]) {
            if (j < i) continue;
            both.clear();
            std::set_union(s.begin(i), s.end(i), s.begin(j), s.end(j), std::back_inserter(both));
            for (const std::uint32_t k : with[j]) {
                if (k <= j || adds(both, k) > capacity) continue;
                out.found.push_back({i, j, k});
                if (out.found.size() > most) {
                    out.all = false;
                    return out;
                }
                three.clear();
                std::set_union(both.begin(), both.end(), s.begin(k), s.end(k), std::back_inserter(three));
                for (const std::uint32_t l : with[k])
                    if (l != i && l != j && adds(three, l) <= capacity) out.four_fit = true;
            }
        }
    return out;
}

struct solution {
    std::vector<std::uint32_t> block_of;  // per item
    std::size_t blocks = 0;
    std::size_t lower_bound = 0;
    std::uint64_t steps = 0;
    std::vector<std::uint32_t> clique;  // items
};

std::size_t blocks_used(const std::vector<std::uint32_t>& block_of) {
    std::uint32_t top = 0;
    for (const std::uint32_t b : block_of) top = std::max(top, b + 1);
    return top;
}

// The items of a packing (some perhaps unassigned already) but those of the
// block with the `rank`-th fewest symbols (ties to the earlier block), the
// blocks after it moved down one: a start for overload-and-remove into one
// block fewer.
std::vector<std::uint32_t> without_one_block(const problem& p, const std::vector<std::uint32_t>& block_of,
                                             std::size_t blocks, std::size_t rank) {
    std::vector<std::size_t> held(blocks, 0);
    for (std::uint32_t i = 0; i < block_of.size(); ++i)
        if (block_of[i] != unassigned) held[block_of[i]] += p.items.size(i);
    std::vector<std::uint32_t> by_load(blocks);
    std::iota(by_load.begin(), by_load.end(), 0u);
    std::stable_sort(by_load.begin(), by_load.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return held[a] < held[b]; });
    const std::uint32_t dropped = by_load[rank % blocks];
    std::vector<std::uint32_t> warm(block_of);
    for (std::uint32_t& b : warm) b = b == dropped || b == unassigned ? unassigned : b > dropped ? b - 1 : b;
    return warm;
}

// Items: the best packing within `budget` steps, and the bound. `start`
// (a block for each item, numbered densely, or unassigned; or empty) is a
// packing to complete and begin from; `target` (0: none) is the blocks that
// are enough.
solution solve(const problem& p, std::uint64_t budget, std::size_t target, const std::vector<std::uint32_t>& start) {
    solution best;
    const std::size_t n = p.items.count();
    if (n == 0) return best;
    std::uint32_t blocks = 0;
    best.block_of = first_fit_decreasing(p.items, p.capacity, blocks);
    best.blocks = blocks;
    std::vector<std::uint32_t> found = overload_then_move_out(p.items, p.capacity, blocks);
    if (blocks < best.blocks) {
        best.block_of = found;
        best.blocks = blocks;
    }
    // Items of one size in the other order, sometimes better; on very many
    // items, where first fit costs seconds, left out.
    if (n <= max_reversed_first_fit) {
        found = first_fit_decreasing(p.items, p.capacity, blocks, nullptr, true);
        if (blocks < best.blocks) {
            best.block_of = found;
            best.blocks = blocks;
        }
    }
    if (!start.empty()) {
        // The given packing wins ties: it is what the caller has.
        found = first_fit_decreasing(p.items, p.capacity, blocks, &start);
        if (blocks <= best.blocks) {
            best.block_of = found;
            best.blocks = blocks;
        }
    }
    best.lower_bound = lower_bound_of(p, best.clique);
    // A largest matching of the pairs, where it could do better than half
    // the items, and the bound beside it; on a budget too small for the
    // search to check ahead, left out like it.
    if (n <= max_matched_items && budget >= min_checked_budget && best.blocks > best.lower_bound &&
        2 * best.blocks > n + 1) {
        const std::vector<std::vector<std::uint32_t>> with = pairs_that_fit(p.items, p.capacity);
        std::vector<std::uint8_t> gone(n, 0);
        const std::vector<std::uint32_t> mate = largest_matching(with, gone);
        found.assign(n, unassigned);
        std::uint32_t next = 0;
        for (std::uint32_t i = 0; i < n; ++i)
            if (found[i] == unassigned) {
                found[i] = next;
                if (mate[i] != unassigned) found[mate[i]] = next;
                ++next;
            }
        if (next < best.blocks) {
            best.block_of = found;
            best.blocks = next;
        }
        if (next > best.lower_bound) {
            const triples three =
                triples_that_fit(p.items, p.capacity, with, std::max(max_enumerated_triples, next - best.lower_bound));
            if (three.all && three.found.size() <= max_enumerated_triples && !three.four_fit) {
                // No block holds four: every packing is some triples that
                // share no item, pairs of the rest and single items. Each
                // choice of triples, with a largest matching of the rest.
                std::size_t fewest = next;
                std::vector<std::uint32_t> chosen, best_chosen, best_mate = mate;
                const auto choose_from = [&](auto&& self, std::size_t from) -> void {
                    for (std::size_t t = from; t < three.found.size(); ++t) {
                        const auto& abc = three.found[t];
                        if (gone[abc[0]] || gone[abc[1]] || gone[abc[2]]) continue;
                        for (const std::uint32_t v : abc) gone[v] = 1;
                        chosen.push_back(static_cast<std::uint32_t>(t));
                        const std::vector<std::uint32_t> rest = largest_matching(with, gone);
                        std::size_t pairs = 0;
                        for (std::uint32_t v = 0; v < n; ++v) pairs += rest[v] != unassigned && rest[v] > v;
                        const std::size_t packed_in = n - 2 * chosen.size() - pairs;
                        if (packed_in < fewest) {
                            fewest = packed_in;
                            best_chosen = chosen;
                            best_mate = rest;
                        }
                        self(self, t + 1);
                        chosen.pop_back();
                        for (const std::uint32_t v : abc) gone[v] = 0;
                    }
                };
                choose_from(choose_from, 0);
                best.lower_bound = std::max(best.lower_bound, fewest);
                if (fewest < best.blocks) {
                    found.assign(n, unassigned);
                    next = 0;
                    for (const std::uint32_t t : best_chosen) {
                        for (const std::uint32_t v : three.found[t]) found[v] = next;
                        ++next;
                    }
                    for (std::uint32_t i = 0; i < n; ++i)
                        if (found[i] == unassigned) {
                            found[i] = next;
                            if (best_mate[i] != unassigned) found[best_mate[i]] = next;
                            ++next;
                        }
                    best.block_of = found;
                    best.blocks = next;
                }
            } else if (three.all && three.found.size() < next - best.lower_bound) {
                best.lower_bound = next - three.found.size();
            }
        }
    }
    if (best.blocks > best.lower_bound) {
        // The weights bound sees what cliques miss where most items pair but
        // few go three to a block. Its work grows with the pairs of items:
        // given what that takes up to some ten thousand items, and past that
        // (where it gives up) no more than its cap.
        const std::uint64_t pairs = std::uint64_t{n} * n;
        const std::uint64_t lp_steps = std::min<std::uint64_t>(max_lp_steps, std::max(budget / 8, 2 * pairs));
        std::vector<std::vector<std::uint32_t>> sets(n);
        for (std::size_t i = 0; i < n; ++i) sets[i].assign(p.items.begin(i), p.items.end(i));
        best.lower_bound =
            std::max(best.lower_bound, lp_lower_bound(sets, static_cast<std::uint32_t>(p.capacity), lp_steps));
    }
    std::size_t enough = std::max(best.lower_bound, target);
    if (best.blocks <= enough) return best;

    // Restarts, each aiming at one block fewer than the best: every other
    // one begins afresh in a shuffled order (while a fresh start costs no
    // more than a sixteenth of their steps), the others from the best
    // packing with one block emptied, the emptiest first. On few
    // items a quarter of the budget goes to them, the rest to the proof;
    // on many, where no proof will come, all but a sixteenth.
    std::uint64_t& steps = best.steps;
    const std::uint64_t restart_limit = n <= 256 ? budget / 4 : budget - budget / 16;
    splitmix64 rng{seed};
    std::vector<std::uint32_t> order(n), shuffled(n);
    std::iota(order.begin(), order.end(), 0u);  // items are already largest first
    std::size_t warm_rank = 0;
    for (std::uint64_t restart = 0; best.blocks > enough && steps < restart_limit; ++restart) {
        const std::size_t aim = best.blocks - 1;
        const bool fresh = restart % 2 == 1 && static_cast<std::uint64_t>(n) * best.blocks <= restart_limit / 16;
        bool packed = false;
        const std::uint64_t before = steps;
        if (fresh) {
            shuffled = order;
            shuffle(shuffled, rng);
            packed = overload_and_remove(p, aim, shuffled, rng, restart_limit, steps, found);
        } else {
            const std::vector<std::uint32_t> warm = without_one_block(p, best.block_of, best.blocks, warm_rank++);
            shuffled = order;
            shuffle(shuffled, rng);
            packed = overload_and_remove(p, aim, shuffled, rng, restart_limit, steps, found, &warm);
        }
        if (packed) {
            best.block_of = found;
            best.blocks = blocks_used(found);
            warm_rank = 0;
        } else if (steps == before) {
            break;  // too few steps left to begin one
        }
    }

    // The clique first: each of its items opens a block of its own. Given a
    // target, the search asks for it at once: a packing into that many is
    // enough, and none proves the bound one more.
    std::vector<std::uint8_t> placed(n, 0);
    order.clear();
    for (const std::uint32_t c : best.clique) {
        order.push_back(c);
        placed[c] = 1;
    }
    for (std::uint32_t i = 0; i < n; ++i)
        if (!placed[i]) order.push_back(i);
    while (best.blocks > enough && steps < budget) {
        const std::size_t aim = target != 0 && target < best.blocks - 1 ? enough : best.blocks - 1;
        const search_outcome outcome = n <= max_checked_items && budget >= min_checked_budget
                                           ? checked_search(p, aim, best.clique, budget, steps, found)
                                           : search(p, aim, order, budget, steps, found);
        if (outcome == search_outcome::out_of_steps) break;
        if (outcome == search_outcome::none_exists) {
            best.lower_bound = aim + 1;
            enough = std::max(best.lower_bound, target);
            continue;
        }
        best.block_of = found;
        best.blocks = blocks_used(found);
    }
    return best;
}

// Sets whose blocks overflow the capacity in `block_of`; true if none does.
bool fits(const flat_sets& s, const std::vector<std::uint32_t>& block_of, std::size_t capacity) {
    std::vector<std::uint32_t> by_block;
    for (std::uint32_t i = 0; i < block_of.size(); ++i)
        if (block_of[i] != unassigned) by_block.push_back(i);
    std::stable_sort(by_block.begin(), by_block.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return block_of[a] < block_of[b]; });
    std::vector<std::uint32_t> seen(s.symbol_count, unassigned);
    std::size_t held = 0;
    for (std::size_t k = 0; k < by_block.size(); ++k) {
        const std::uint32_t i = by_block[k], b = block_of[i];
        if (k == 0 || block_of[by_block[k - 1]] != b) held = 0;
        for (const std::uint32_t* q = s.begin(i); q != s.end(i); ++q)
            if (seen[*q] != b) {
                seen[*q] = b;
                if (++held > capacity) return false;
            }
    }
    return true;
}

// The caller's blocks renumbered densely from 0 in the order of their first
// set; unassigned stays.
std::vector<std::uint32_t> dense_blocks(std::span<const std::uint32_t> given) {
    std::vector<std::uint32_t> out(given.begin(), given.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> number;  // given block, dense number
    for (std::uint32_t i = 0; i < out.size(); ++i)
        if (out[i] != unassigned) number.emplace_back(out[i], i);
    std::sort(number.begin(), number.end());
    std::uint32_t next = 0;
    std::vector<std::uint32_t> first_of;  // by dense number: the first set
    for (std::size_t k = 0; k < number.size(); ++k) {
        if (k > 0 && number[k].first == number[k - 1].first) continue;
        first_of.push_back(number[k].second);
    }
    std::sort(first_of.begin(), first_of.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> renamed;  // given block, new number
    for (const std::uint32_t i : first_of) renamed.emplace_back(out[i], next++);
    std::sort(renamed.begin(), renamed.end());
    for (std::uint32_t& b : out)
        if (b != unassigned) b = std::lower_bound(renamed.begin(), renamed.end(), std::make_pair(b, 0u))->second;
    return out;
}

// The sets in the order the packer sees them whatever the caller's: by
// decreasing size, then by their symbols.
flat_sets canonical(const flat_sets& s, std::vector<std::uint32_t>& index) {
    index.resize(s.count());
    std::iota(index.begin(), index.end(), 0u);
    std::stable_sort(index.begin(), index.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (s.size(a) != s.size(b)) return s.size(a) > s.size(b);
        return std::lexicographical_compare(s.begin(a), s.end(a), s.begin(b), s.end(b));
    });
    flat_sets out;
    out.symbol_count = s.symbol_count;
    for (const std::uint32_t i : index) out.add(s.begin(i), s.end(i));
    return out;
}

// First-fit decreasing over the sets in that order, each set's block.
std::vector<std::uint32_t> first_fit_in_order(const flat_sets& s, std::size_t capacity) {
    std::vector<std::uint32_t> index;
    const flat_sets ordered = canonical(s, index);
    std::uint32_t blocks = 0;
    const std::vector<std::uint32_t> packed = first_fit_decreasing(ordered, capacity, blocks);
    std::vector<std::uint32_t> block_of(s.count());
    for (std::size_t k = 0; k < index.size(); ++k) block_of[index[k]] = packed[k];
    return block_of;
}

// Overload-then-move-out over the distinct sets in that order, each set's
// block: equal sets are one set to it (two copies would hold each other's
// symbols, so neither would seem to free any by leaving), and a set larger
// than the capacity takes a block of its own and stays out of the
// overloaded one.
std::vector<std::uint32_t> overload_in_order(const flat_sets& s, std::size_t capacity) {
    std::vector<std::uint32_t> index;
    const flat_sets ordered = canonical(s, index);
    flat_sets distinct;
    distinct.symbol_count = s.symbol_count;
    std::vector<std::uint32_t> item_of(ordered.count(), unassigned);  // per set in order: its distinct set
    std::vector<std::uint32_t> alone;                                 // sets in order larger than the capacity
    for (std::uint32_t k = 0; k < ordered.count(); ++k) {
        if (ordered.size(k) > capacity) {
            alone.push_back(k);
            continue;
        }
        const std::size_t last = distinct.count();
        if (last == 0 ||
            !std::equal(ordered.begin(k), ordered.end(k), distinct.begin(last - 1), distinct.end(last - 1)))
            distinct.add(ordered.begin(k), ordered.end(k));
        item_of[k] = static_cast<std::uint32_t>(distinct.count() - 1);
    }
    std::uint32_t blocks = 0;
    std::vector<std::uint32_t> packed;
    if (distinct.count() != 0) packed = overload_then_move_out(distinct, capacity, blocks);
    std::vector<std::uint32_t> block_of(s.count());
    for (std::size_t k = 0; k < index.size(); ++k)
        if (item_of[k] != unassigned) block_of[index[k]] = packed[item_of[k]];
    for (const std::uint32_t k : alone) block_of[index[k]] = blocks++;
    return block_of;
}

}  // namespace

pack_result pack_first_fit_decreasing(std::span<const colour_set> sets, std::size_t capacity) {
    pack_result result;
    const flat_sets normal = normalise(sets);
    result.block_of = first_fit_in_order(normal, capacity);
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
    std::size_t oversized = 0;
    for (const std::uint32_t item : p.item_of) oversized += item == unassigned;

    // The given packing, if it holds: over the items, each the block of the
    // first set equal to it that has one.
    std::vector<std::uint32_t> given;
    if (options.start.size() == sets.size()) {
        given = dense_blocks(options.start);
        if (!fits(normal, given, capacity)) given.clear();
    }
    std::vector<std::uint32_t> start;
    if (!given.empty()) {
        start.assign(p.items.count(), unassigned);
        for (std::uint32_t i = 0; i < sets.size(); ++i) {
            const std::uint32_t item = p.item_of[i];
            if (item != unassigned && given[i] != unassigned && start[item] == unassigned &&
                normal.size(i) == normal.size(p.set_of[item]))
                start[item] = given[i];
        }
        start = dense_blocks(start);
    }

    const std::uint64_t per_set = options.steps_per_set;
    const std::uint64_t more = per_set != 0 && sets.size() > UINT64_MAX / per_set ? UINT64_MAX : per_set * sets.size();
    const std::uint64_t budget = options.step_budget > UINT64_MAX - more ? UINT64_MAX : options.step_budget + more;
    const std::size_t target =
        options.target_blocks == 0
            ? 0
            : std::max<std::size_t>(1, options.target_blocks - std::min(options.target_blocks - 1, oversized));
    const solution best = solve(p, budget, target, start);
    result.block_of.resize(sets.size());
    for (std::size_t i = 0, extra = 0; i < sets.size(); ++i) {
        result.block_of[i] = p.item_of[i] == unassigned ? static_cast<std::uint32_t>(best.blocks + extra++)
                                                        : best.block_of[p.item_of[i]];
    }
    result.block_count = renumber_by_first_set(result.block_of);
    result.lower_bound = best.lower_bound + oversized;
    result.steps = best.steps;
    for (const std::uint32_t item : best.clique) result.clique.push_back(p.set_of[item]);
    std::sort(result.clique.begin(), result.clique.end());
    if (result.clique.size() < 2) result.clique.clear();

    // First-fit decreasing over all the sets, in the packer's order, is the
    // floor: the reductions change what it sees, so it could do better
    // alone.
    // (With no set left out or smaller, it saw all of them already.)
    // So is overload-then-move-out over all the sets.
    std::vector<std::uint32_t> plain;
    if (p.items.count() < sets.size() || p.capacity < capacity) plain = first_fit_in_order(normal, capacity);
    if (!plain.empty() && blocks_used(plain) < result.block_count) {
        result.block_of = std::move(plain);
        result.block_count = renumber_by_first_set(result.block_of);
    }
    if (p.items.count() < sets.size() || p.capacity < capacity) plain = overload_in_order(normal, capacity);
    if (!plain.empty() && blocks_used(plain) < result.block_count) {
        result.block_of = std::move(plain);
        result.block_count = renumber_by_first_set(result.block_of);
    }
    // The given packing, its sets where it puts them and the others in first
    // fit, when nothing better was found.
    if (!given.empty()) {
        std::vector<std::uint32_t> index;
        const flat_sets ordered = canonical(normal, index);
        std::vector<std::uint32_t> initial(index.size());
        for (std::size_t k = 0; k < index.size(); ++k) initial[k] = given[index[k]];
        std::uint32_t blocks = 0;
        const std::vector<std::uint32_t> completed = first_fit_decreasing(ordered, capacity, blocks, &initial);
        if (blocks <= result.block_count) {
            for (std::size_t k = 0; k < index.size(); ++k) result.block_of[index[k]] = completed[k];
            result.block_count = renumber_by_first_set(result.block_of);
        }
    }
    return result;
}

}  // namespace bankjoin
