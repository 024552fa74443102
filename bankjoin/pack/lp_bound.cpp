// SPDX-License-Identifier: MIT
// The bound, and why it holds.
//
// Call a block any group of sets whose union holds at most `capacity`
// colours. Give every set s a weight y(s) >= 0, and let W(s) be the most
// weight of any block that holds s, and M(s) any number at least W(s). Put
// z(s) = y(s) / M(s) (0 where y(s) is 0). In a block B, every member s has
// M(s) >= W(s) >= y(B), the weight of B, so the z of B's members add up to
// at most y(B) / y(B) = 1. A packing into k blocks puts every set in one of
// them, so the sum of all z is at most k: k >= ceil(sum z). Nothing more is
// assumed of y, so any rule for the weights gives a true bound; good weights
// give a strong one. (This is the dual of the covering relaxation of the
// packing, each set's weight scaled to the heaviest block it is in.)
//
// The weights: 1 for every set at first, which makes W(s) the most sets a
// block with s can hold; then, round after round, y(s) / M(s)^2, scaled to
// integers, so that a set in heavy blocks weighs less and one alone weighs
// more, as in the relaxation's optimum (the square moves faster than z
// itself, which settles early). Every round gives a bound; the best is
// returned. All but the last few rounds take for M(s) the weight of s and
// every set that fits with it, which costs no search and, over many rounds,
// moves the weights further than fewer rounds that search; the last rounds
// search. The rounds share the steps, each taking an equal part of what is
// left, and the sets of a round likewise.
//
// W(s) is found by a branch and bound over the sets that fit with s (the
// others cannot share its block): each one, in turn, joins the block or not;
// a set whose colours the block already holds joins free; a branch is cut
// when its weight plus all the candidates still fitting cannot beat the best
// found. When its share of the steps runs out, M(s) is the best found or the
// most any branch left open could reach, whichever is larger, which is
// still at least W(s).
//
// Arithmetic: weights are integers below 2^21 and a block's weight is an
// exact 64-bit sum. Only sum z is in floating point: each quotient and each
// addition rounds by at most one part in 2^53, so the computed sum exceeds
// the true one by less than (n + 2) parts in 2^53 (n the number of sets); it
// is lowered by (n + 4) parts in 2^52 before the ceiling, which leaves it
// below the true sum. No product here feeds a sum, so no machine fuses a
// multiply-add and rounds differently: the bound is the same everywhere.
//
// Steps: one for each pair of sets tested to see whether they fit together
// and each candidate tested against a block in the search.
#include <bankjoin/pack/lp_bound.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

namespace bankjoin {
namespace {

constexpr std::uint64_t weight_scale = std::uint64_t{1} << 20;
// The most pairs of sets that fit together kept (4 bytes each).
constexpr std::uint64_t max_fit_entries = std::uint64_t{1} << 26;
constexpr int max_rounds = 48;
constexpr int search_rounds = 4;  // the last rounds, the only ones that search

struct step_budget {
    std::uint64_t left;
    bool spend(std::uint64_t n) {
        if (n > left) {
            left = 0;
            return false;
        }
        left -= n;
        return true;
    }
};

// The distinct sets, sorted, their colours renumbered from 0 (below
// `colour_count`); over at most four words of colours, also as bits.
struct colour_sets {
    std::vector<std::vector<std::uint32_t>> lists;
    std::size_t colour_count = 0;
    static constexpr std::size_t max_words = 4;
    std::size_t words = 0;  // 0: no bits
    std::vector<std::uint64_t> bits;

    std::size_t count() const { return lists.size(); }
    // The colours of sets a and b together: a step's work either way.
    std::size_t union_count(std::size_t a, std::size_t b) const {
        std::size_t n = 0;
        if (words != 0) {
            for (std::size_t w = 0; w < words; ++w)
                n += static_cast<std::size_t>(std::popcount(bits[a * words + w] | bits[b * words + w]));
            return n;
        }
        const std::vector<std::uint32_t>&x = lists[a], &y = lists[b];
        std::size_t i = 0, j = 0;
        while (i < x.size() && j < y.size()) {
            const std::uint32_t xi = x[i], yj = y[j];
            i += xi <= yj;
            j += yj <= xi;
            ++n;
        }
        return n + (x.size() - i) + (y.size() - j);
    }
};

colour_sets distinct_sets(std::span<const std::vector<std::uint32_t>> sets) {
    colour_sets out;
    out.lists.assign(sets.begin(), sets.end());
    std::vector<std::uint32_t> colours;
    for (std::vector<std::uint32_t>& s : out.lists) {
        std::sort(s.begin(), s.end());
        s.erase(std::unique(s.begin(), s.end()), s.end());
        colours.insert(colours.end(), s.begin(), s.end());
    }
    std::sort(out.lists.begin(), out.lists.end());
    out.lists.erase(std::unique(out.lists.begin(), out.lists.end()), out.lists.end());
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    out.colour_count = colours.size();
    for (std::vector<std::uint32_t>& s : out.lists)
        for (std::uint32_t& c : s)
            c = static_cast<std::uint32_t>(std::lower_bound(colours.begin(), colours.end(), c) - colours.begin());
    const std::size_t words = std::max<std::size_t>(1, (colours.size() + 63) / 64);
    if (words <= colour_sets::max_words) {
        out.words = words;
        out.bits.assign(out.count() * words, 0);
        for (std::size_t i = 0; i < out.count(); ++i)
            for (const std::uint32_t c : out.lists[i]) out.bits[i * words + c / 64] |= std::uint64_t{1} << (c % 64);
    }
    return out;
}

// The heaviest block holding one set, by branch and bound (see the top).
// The block's colours are bits over every colour, set and cleared as sets
// join and leave, so a candidate costs the test of its own colours.
struct heaviest_block {
    const colour_sets& sets;
    std::size_t capacity;
    const std::vector<std::uint64_t>& weight;
    step_budget* budget;
    std::vector<std::uint64_t> in_block;  // a bit per colour
    std::size_t held = 0;                 // colours in the block
    std::vector<std::uint32_t> trail;     // colours added, by the depth that added them
    // Per depth (each set joining brings a colour, so at most capacity + 1
    // deep): the candidates that would bring more.
    std::vector<std::vector<std::uint32_t>> lists;
    std::uint64_t best = 0, open = 0;
    bool out_of_steps = false;

    bool has(std::uint32_t c) const { return (in_block[c / 64] >> (c % 64) & 1u) != 0; }
    std::size_t brings(std::uint32_t set) const {
        std::size_t n = 0;
        for (const std::uint32_t c : sets.lists[set]) n += !has(c);
        return n;
    }
    void join(std::uint32_t set) {
        for (const std::uint32_t c : sets.lists[set])
            if (!has(c)) {
                in_block[c / 64] |= std::uint64_t{1} << (c % 64);
                trail.push_back(c);
                ++held;
            }
    }
    void leave_to(std::size_t mark) {
        for (; trail.size() > mark; trail.pop_back(), --held)
            in_block[trail.back() / 64] &= ~(std::uint64_t{1} << (trail.back() % 64));
    }

    void explore(std::size_t depth, std::uint64_t w) {
        best = std::max(best, w);
        const std::vector<std::uint32_t>& list = lists[depth];
        std::uint64_t rest = 0;
        for (const std::uint32_t c : list) rest += weight[c];
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (w + rest <= best) return;
            if (!budget->spend(list.size() - i)) {
                out_of_steps = true;
                open = std::max(open, w + rest);
                return;
            }
            const std::uint32_t t = list[i];
            const std::size_t mark = trail.size();
            join(t);
            std::uint64_t joined = w + weight[t];
            std::vector<std::uint32_t>& next = lists[depth + 1];
            next.clear();
            for (std::size_t j = i + 1; j < list.size(); ++j) {
                const std::uint32_t c = list[j];
                const std::size_t more = brings(c);
                if (more == 0)
                    joined += weight[c];
                else if (held + more <= capacity)
                    next.push_back(c);
            }
            explore(depth + 1, joined);
            leave_to(mark);
            if (out_of_steps) {
                open = std::max(open, w + rest);
                return;
            }
            rest -= weight[t];
        }
    }
};

}  // namespace

std::size_t lp_lower_bound(std::span<const std::vector<std::uint32_t>> sets, std::uint32_t capacity,
                           std::uint64_t steps) {
    const colour_sets s = distinct_sets(sets);
    const std::size_t n = s.count();
    if (n == 0) return 0;
    step_budget budget{steps};

    // The sets each set fits one block with. Every pair is needed, so a
    // budget too small for them all gives up before it starts, and so does
    // a table of pairs past max_fit_entries (many small sets that all fit
    // together, where the bound would be weak anyway).
    const std::uint64_t pairs = static_cast<std::uint64_t>(n) * (n - 1) / 2;
    if (pairs > budget.left) return 0;
    std::vector<std::vector<std::uint32_t>> fits(n);
    std::uint64_t entries = 0;
    for (std::size_t i = 0; i < n; ++i) {
        budget.spend(n - i - 1);
        for (std::size_t j = i + 1; j < n; ++j)
            if (s.union_count(i, j) <= capacity) {
                if ((entries += 2) > max_fit_entries) return 0;
                fits[i].push_back(static_cast<std::uint32_t>(j));
                fits[j].push_back(static_cast<std::uint32_t>(i));
            }
    }

    std::vector<std::uint64_t> weight(n, weight_scale);
    std::vector<std::uint64_t> most(n);  // M(s)
    std::vector<double> z(n), next(n);
    std::size_t best = 0;
    const double margin = std::ldexp(static_cast<double>(n + 4), -52);  // exact
    heaviest_block search{s, capacity, weight, &budget, {}, 0, {}, {}, 0, 0, false};
    search.in_block.assign((s.colour_count + 63) / 64 + 1, 0);
    search.lists.resize(capacity + 2);
    for (int round = 0; round < max_rounds && budget.left > 0; ++round) {
        std::uint64_t round_left = budget.left / static_cast<std::uint64_t>(max_rounds - round);
        const bool searching = round + search_rounds >= max_rounds;
        for (std::size_t i = 0; i < n; ++i) {
            // Setting out costs a step per candidate (and its sorting, for a
            // search); it is taken even from an empty budget, so that the
            // round ends with a z for every set (at most the pairs' steps
            // again).
            std::vector<std::uint32_t>& candidates = search.lists[0];
            const std::size_t fit_count = fits[i].size();
            const std::uint64_t setting_out = fit_count * (searching ? 1 + std::bit_width(fit_count) : 1);
            budget.left -= std::min(budget.left, setting_out);
            round_left -= std::min(round_left, setting_out);
            step_budget share{std::min(budget.left, round_left / (n - i))};
            const std::uint64_t given = share.left;
            search.budget = &share;
            search.best = search.open = 0;
            search.out_of_steps = false;
            search.join(static_cast<std::uint32_t>(i));
            candidates.clear();
            std::uint64_t w = weight[i];
            for (const std::uint32_t t : fits[i]) {
                if (search.brings(t) == 0)
                    w += weight[t];
                else
                    candidates.push_back(t);
            }
            if (searching) {
                std::sort(candidates.begin(), candidates.end(), [&](std::uint32_t a, std::uint32_t b) {
                    return weight[a] != weight[b] ? weight[a] > weight[b] : a < b;
                });
                search.explore(0, w);
                most[i] = search.out_of_steps ? std::max(search.best, search.open) : search.best;
            } else {
                most[i] = w;  // s and every set that fits with it
                for (const std::uint32_t t : candidates) most[i] += weight[t];
            }
            search.leave_to(0);
            z[i] = most[i] == 0 ? 0.0 : static_cast<double>(weight[i]) / static_cast<double>(most[i]);
            budget.left -= given - share.left;
            round_left -= given - share.left;
        }
        double sum = 0;
        for (const double v : z) sum += v;
        const double lowered = sum * (1.0 - margin);
        best = std::max(best, static_cast<std::size_t>(std::ceil(lowered)));
        // The next weights: y(s) / M(s)^2, scaled to at most weight_scale.
        double top = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double m = static_cast<double>(most[i]) / weight_scale;
            next[i] = m == 0 ? 0 : static_cast<double>(weight[i]) / (m * m);
            top = std::max(top, next[i]);
        }
        for (std::size_t i = 0; i < n; ++i)
            weight[i] =
                std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(next[i] / top * weight_scale)));
    }
    return best;
}

}  // namespace bankjoin
