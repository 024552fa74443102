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
// returned. The rounds share the steps, each taking an equal part of what
// is left, and the sets of a round likewise.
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
// below the true sum.
//
// Steps: one for each pair of sets tested to see whether they fit together
// and each candidate tested against a block in the search.
#include <bankjoin/pack/lp_bound.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <numeric>

namespace bankjoin {
namespace {

constexpr std::uint64_t weight_scale = std::uint64_t{1} << 20;
constexpr int max_rounds = 24;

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

// The distinct sets as bits over their colours, renumbered from 0.
struct bit_sets {
    std::size_t count = 0, words = 1;
    std::vector<std::uint64_t> bits;
    const std::uint64_t* of(std::size_t i) const { return bits.data() + i * words; }
};

bit_sets as_bits(std::span<const std::vector<std::uint32_t>> sets) {
    std::vector<std::vector<std::uint32_t>> distinct(sets.begin(), sets.end());
    std::vector<std::uint32_t> colours;
    for (std::vector<std::uint32_t>& s : distinct) {
        std::sort(s.begin(), s.end());
        s.erase(std::unique(s.begin(), s.end()), s.end());
        colours.insert(colours.end(), s.begin(), s.end());
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    bit_sets out;
    out.count = distinct.size();
    out.words = std::max<std::size_t>(1, (colours.size() + 63) / 64);
    out.bits.assign(out.count * out.words, 0);
    for (std::size_t i = 0; i < out.count; ++i)
        for (const std::uint32_t c : distinct[i]) {
            const auto x =
                static_cast<std::size_t>(std::lower_bound(colours.begin(), colours.end(), c) - colours.begin());
            out.bits[i * out.words + x / 64] |= std::uint64_t{1} << (x % 64);
        }
    return out;
}

std::size_t union_count(const std::uint64_t* a, const std::uint64_t* b, std::size_t words) {
    std::size_t n = 0;
    for (std::size_t w = 0; w < words; ++w) n += static_cast<std::size_t>(std::popcount(a[w] | b[w]));
    return n;
}

bool inside(const std::uint64_t* small, const std::uint64_t* big, std::size_t words) {
    for (std::size_t w = 0; w < words; ++w)
        if ((small[w] & ~big[w]) != 0) return false;
    return true;
}

// The heaviest block holding one set, by branch and bound (see the top).
struct heaviest_block {
    const bit_sets& sets;
    std::size_t capacity;
    const std::vector<std::uint64_t>& weight;
    step_budget* budget;
    // Per depth (each set joining brings a colour, so at most capacity + 1
    // deep): the block's colours and the candidates that would bring more.
    std::vector<std::vector<std::uint64_t>> unions;
    std::vector<std::vector<std::uint32_t>> lists;
    std::uint64_t best = 0, open = 0;
    bool out_of_steps = false;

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
            std::vector<std::uint64_t>& u = unions[depth + 1];
            u = unions[depth];
            for (std::size_t k = 0; k < sets.words; ++k) u[k] |= sets.of(t)[k];
            std::uint64_t joined = w + weight[t];
            std::vector<std::uint32_t>& next = lists[depth + 1];
            next.clear();
            for (std::size_t j = i + 1; j < list.size(); ++j) {
                const std::uint32_t c = list[j];
                if (inside(sets.of(c), u.data(), sets.words))
                    joined += weight[c];
                else if (union_count(u.data(), sets.of(c), sets.words) <= capacity)
                    next.push_back(c);
            }
            explore(depth + 1, joined);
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
    const bit_sets s = as_bits(sets);
    const std::size_t n = s.count, words = s.words;
    if (n == 0) return 0;
    step_budget budget{steps};

    // The sets each set fits one block with.
    std::vector<std::vector<std::uint32_t>> fits(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!budget.spend(n - i - 1)) return 0;
        for (std::size_t j = i + 1; j < n; ++j)
            if (union_count(s.of(i), s.of(j), words) <= capacity) {
                fits[i].push_back(static_cast<std::uint32_t>(j));
                fits[j].push_back(static_cast<std::uint32_t>(i));
            }
    }

    std::vector<std::uint64_t> weight(n, weight_scale);
    std::vector<std::uint64_t> most(n);  // M(s)
    std::vector<double> z(n), next(n);
    std::size_t best = 0;
    const double margin = static_cast<double>(n + 4) * DBL_EPSILON;
    heaviest_block search{s, capacity, weight, &budget, {}, {}, 0, 0, false};
    search.unions.resize(capacity + 2);
    search.lists.resize(capacity + 2);
    for (int round = 0; round < max_rounds && budget.left > 0; ++round) {
        std::uint64_t round_left = budget.left / static_cast<std::uint64_t>(max_rounds - round);
        for (std::size_t i = 0; i < n; ++i) {
            // Setting out costs a step per candidate and its sorting; it is
            // taken even from an empty budget, so that the round ends with a
            // z for every set (at most the pairs' steps again).
            std::vector<std::uint32_t>& candidates = search.lists[0];
            const std::uint64_t setting_out = fits[i].size() * (1 + std::bit_width(fits[i].size()));
            budget.left -= std::min(budget.left, setting_out);
            round_left -= std::min(round_left, setting_out);
            step_budget share{std::min(budget.left, round_left / (n - i))};
            const std::uint64_t given = share.left;
            search.budget = &share;
            search.best = search.open = 0;
            search.out_of_steps = false;
            search.unions[0].assign(s.of(i), s.of(i) + words);
            candidates.clear();
            std::uint64_t w = weight[i];
            for (const std::uint32_t t : fits[i]) {
                if (inside(s.of(t), s.of(i), words))
                    w += weight[t];
                else
                    candidates.push_back(t);
            }
            std::sort(candidates.begin(), candidates.end(), [&](std::uint32_t a, std::uint32_t b) {
                return weight[a] != weight[b] ? weight[a] > weight[b] : a < b;
            });
            search.explore(0, w);
            most[i] = search.out_of_steps ? std::max(search.best, search.open) : search.best;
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
