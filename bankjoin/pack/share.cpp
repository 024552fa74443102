// SPDX-License-Identifier: MIT
#include <bankjoin/pack/share.h>

#include <algorithm>
#include <bit>
#include <map>
#include <utility>

namespace bankjoin {

namespace {

constexpr std::uint32_t no_node = 0xFFFFFFFF;
// A colouring repaired at a time: at most this many groups, so that their
// meetings fit one word each.
constexpr std::size_t most_repaired = 48;
// Groups of its shape a sprite tries, and steps one repair may take: the
// work for a sprite stays bounded however many groups stay apart. A repair
// takes the budget's share of one sprite, within these, so that the budget
// reaches the last shapes of a large bank too.
constexpr std::size_t tries_per_sprite = 64;
constexpr std::uint64_t least_repair_steps = 256, most_repair_steps = 4096;

// Each block's symbols in the order its sprites first bring them, the pinned
// one first.
std::vector<std::vector<std::uint16_t>> first_met_orders(std::span<const swap_sprite> sprites, std::size_t block_count,
                                                         const line_up_options& options) {
    std::vector<std::vector<std::uint16_t>> blocks(block_count);
    if (options.pin_first) {
        for (const swap_sprite& s : sprites) {
            if (std::find(s.entries.begin(), s.entries.begin() + s.count, options.first) !=
                    s.entries.begin() + s.count &&
                blocks[s.block].empty()) {
                blocks[s.block].push_back(options.first);
            }
        }
    }
    for (const swap_sprite& s : sprites) {
        std::vector<std::uint16_t>& b = blocks[s.block];
        for (std::uint8_t v = 0; v < s.count; ++v) {
            if (std::find(b.begin(), b.end(), s.entries[v]) == b.end()) b.push_back(s.entries[v]);
        }
    }
    return blocks;
}

// A sprite as the search orders them: by block, then by its symbols.
bool sprite_before(const swap_sprite& a, const swap_sprite& b) {
    if (a.block != b.block) return a.block < b.block;
    return std::lexicographical_compare(a.entries.begin(), a.entries.begin() + a.count, b.entries.begin(),
                                        b.entries.begin() + b.count);
}

bool same_sprite(const swap_sprite& a, const swap_sprite& b) { return !sprite_before(a, b) && !sprite_before(b, a); }

// The groups of (block, symbol) nodes that must take one place, and the
// place each group takes: a union-find without path compression (so that a
// share tried is undone exactly), each group's nodes on a ring.
struct groups {
    std::vector<std::uint32_t> block_first;  // block b's nodes are block_first[b] to block_first[b + 1]
    std::vector<std::uint32_t> node_block;
    std::vector<std::uint16_t> node_symbol;
    std::vector<std::uint32_t> parent, size, ring;
    std::vector<std::uint8_t> colour;  // a root's place
    std::vector<std::uint8_t> pinned;  // a root's group holds the pinned symbol: place 0
    std::uint32_t all_places = 0;      // a bit for each place
    std::uint64_t steps = 0, budget = 0, repair_steps = most_repair_steps;

    // What undo puts back, latest last: a join (child joined to root, the
    // root's place and pin before) or a new place (child no_node).
    struct change {
        std::uint32_t child, root;
        std::uint8_t colour, pinned;
    };
    std::vector<change> changes;
    std::vector<std::uint32_t> dirty;      // nodes whose group's place changed in this share
    std::vector<std::uint32_t> in_region;  // a root's place in the region being repaired, plus 1

    std::uint32_t find(std::uint32_t n) const {
        while (parent[n] != n) n = parent[n];
        return n;
    }

    std::uint32_t node_of(std::uint32_t block, std::uint16_t symbol) const {
        for (std::uint32_t n = block_first[block]; n < block_first[block + 1]; ++n) {
            if (node_symbol[n] == symbol) return n;
        }
        return no_node;
    }

    // Joins the groups of roots a and c, unless one block would then hold
    // two of their symbols.
    bool unite(std::uint32_t a, std::uint32_t c) {
        std::uint32_t big = a, small = c;
        if (size[small] > size[big] || (size[small] == size[big] && small < big)) std::swap(big, small);
        std::uint32_t n = small;
        do {
            const std::uint32_t b = node_block[n];
            for (std::uint32_t m = block_first[b]; m < block_first[b + 1]; ++m) {
                ++steps;
                if (m != n && find(m) == big) return false;
            }
            n = ring[n];
        } while (n != small);
        changes.push_back({small, big, colour[big], pinned[big]});
        const std::uint8_t place = pinned[small] != 0 ? std::uint8_t{0} : colour[big];
        if (place != colour[big]) {
            mark_dirty(big);
        } else if (colour[small] != place) {
            mark_dirty(small);
        }
        colour[big] = place;
        parent[small] = big;
        size[big] += size[small];
        std::swap(ring[small], ring[big]);
        pinned[big] = static_cast<std::uint8_t>(pinned[big] | pinned[small]);
        return true;
    }

    void mark_dirty(std::uint32_t root) {
        std::uint32_t n = root;
        do {
            dirty.push_back(n);
            n = ring[n];
        } while (n != root);
    }

    void undo(std::size_t mark) {
        while (changes.size() > mark) {
            const change j = changes.back();
            changes.pop_back();
            if (j.child == no_node) {
                colour[j.root] = j.colour;
                continue;
            }
            parent[j.child] = j.child;
            size[j.root] -= size[j.child];
            std::swap(ring[j.child], ring[j.root]);
            colour[j.root] = j.colour;
            pinned[j.root] = j.pinned;
        }
    }

    // Gives the groups of `region` places that differ wherever two of them
    // meet in a block and from every other group they meet: a greedy pass
    // (the group with the fewest places left first), and where it fails a
    // search that undoes its latest choice, up to repair_steps.
    bool recolour(const std::vector<std::uint32_t>& region) {
        const std::size_t count = region.size();
        if (count > most_repaired) return false;
        std::vector<std::uint32_t> allowed(count, all_places);
        std::vector<std::uint64_t> meets(count, 0);
        for (std::size_t i = 0; i < count; ++i) in_region[region[i]] = static_cast<std::uint32_t>(i + 1);
        // Looking at the groups is counted too, and given up past the
        // repair's steps: a repair never looks at more than a few thousand
        // symbols, however large the groups have grown.
        const std::uint64_t limit = steps + repair_steps;
        bool given_up = false;
        for (std::size_t i = 0; i < count && !given_up; ++i) {
            const std::uint32_t x = region[i];  // never the pinned group: mend leaves it out
            std::uint32_t n = x;
            do {
                const std::uint32_t b = node_block[n];
                for (std::uint32_t m = block_first[b]; m < block_first[b + 1]; ++m) {
                    ++steps;
                    if (m == n) continue;
                    const std::uint32_t h = find(m);
                    if (in_region[h] != 0) {
                        meets[i] |= std::uint64_t{1} << (in_region[h] - 1);
                    } else {
                        allowed[i] &= ~(std::uint32_t{1} << colour[h]);
                    }
                }
                n = ring[n];
                given_up = steps > limit || steps > budget;
            } while (n != x && !given_up);
        }
        for (std::size_t i = 0; i < count; ++i) in_region[region[i]] = 0;
        if (given_up || std::find(allowed.begin(), allowed.end(), 0u) != allowed.end()) return false;

        std::vector<int> place(count, -1);
        std::vector<std::size_t> order;  // the groups placed, in order
        std::vector<std::uint32_t> tried;
        const auto free_of = [&](std::size_t i) {
            std::uint32_t mask = allowed[i];
            for (std::size_t j = 0; j < count; ++j) {
                if (place[j] >= 0 && (meets[i] >> j & 1) != 0) mask &= ~(std::uint32_t{1} << place[j]);
            }
            return mask;
        };
        const auto next_group = [&]() {
            std::size_t best = count;
            int best_free = 99;
            for (std::size_t i = 0; i < count; ++i) {
                if (place[i] >= 0) continue;
                const int f = std::popcount(free_of(i));
                if (f < best_free) best = i, best_free = f;
            }
            return best;
        };
        // The first place to try: the group's own where it is free.
        const auto choose = [&](std::size_t i, std::uint32_t mask) {
            const std::uint8_t own = colour[region[i]];
            if ((mask >> own & 1) != 0) return static_cast<int>(own);
            return mask == 0 ? -1 : std::countr_zero(mask);
        };
        while (order.size() < count) {
            ++steps;
            if (steps > limit || steps > budget) return false;
            const std::size_t i = next_group();
            const std::uint32_t mask = free_of(i);
            const int p = choose(i, mask);
            if (p >= 0) {
                place[i] = p;
                order.push_back(i);
                tried.push_back(std::uint32_t{1} << p);
                continue;
            }
            // Back to the latest choice that has a place left.
            for (;;) {
                if (order.empty()) return false;
                const std::size_t j = order.back();
                place[j] = -1;
                const std::uint32_t left = free_of(j) & ~tried.back();
                ++steps;
                if (left != 0) {
                    const int q = std::countr_zero(left);
                    place[j] = q;
                    tried.back() |= std::uint32_t{1} << q;
                    break;
                }
                order.pop_back();
                tried.pop_back();
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t x = region[i];
            if (colour[x] != place[i]) {
                changes.push_back({no_node, x, colour[x], pinned[x]});
                colour[x] = static_cast<std::uint8_t>(place[i]);
            }
        }
        return true;
    }

    // After the joins of a share: the places hold, or are mended, or not.
    bool mend() {
        // The groups whose place changed, and the pairs that now meet at one
        // place.
        std::vector<std::uint32_t> changed;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> broken;
        for (const std::uint32_t n : dirty) {
            const std::uint32_t g = find(n);
            if (std::find(changed.begin(), changed.end(), g) == changed.end()) changed.push_back(g);
            const std::uint32_t b = node_block[n];
            for (std::uint32_t m = block_first[b]; m < block_first[b + 1]; ++m) {
                ++steps;
                if (m == n) continue;
                const std::uint32_t h = find(m);
                if (h != g && colour[h] == colour[g]) broken.emplace_back(g, h);
            }
        }
        dirty.clear();
        if (broken.empty()) return true;
        // The pinned group keeps place 0: the groups it meets move.
        std::vector<std::uint32_t> region;
        const auto add = [&](std::uint32_t root) {
            if (pinned[root] == 0 && std::find(region.begin(), region.end(), root) == region.end()) {
                region.push_back(root);
            }
        };
        const auto is_changed = [&](std::uint32_t root) {
            return std::find(changed.begin(), changed.end(), root) != changed.end();
        };
        // First the groups met, which are mostly of one block, leaving the
        // shared ones (which may span thousands) their places.
        bool each_pair = true;
        for (const auto& [g, h] : broken) {
            if (!is_changed(h) && pinned[h] == 0) {
                add(h);
            } else if (!is_changed(g) && pinned[g] == 0) {
                add(g);
            } else {
                each_pair = false;
            }
        }
        if (each_pair && region.size() <= most_repaired && recolour(region)) return true;
        for (const auto& [g, h] : broken) {
            add(g);
            add(h);
        }
        if (region.size() <= most_repaired && recolour(region)) return true;
        // Once more, with the groups that meet those.
        const std::size_t conflicting = region.size();
        for (std::size_t i = 0; i < conflicting && region.size() <= most_repaired; ++i) {
            std::uint32_t n = region[i];
            do {
                const std::uint32_t b = node_block[n];
                for (std::uint32_t m = block_first[b]; m < block_first[b + 1]; ++m) add(find(m));
                steps += block_first[b + 1] - block_first[b];
                n = ring[n];
            } while (n != region[i] && region.size() <= most_repaired);
        }
        return region.size() <= most_repaired && region.size() > conflicting && recolour(region);
    }

    // Makes sprite s share the places of sprite r, or leaves everything as
    // it was.
    bool share(const swap_sprite& s, const swap_sprite& r) {
        if (s.count != r.count) return false;
        const std::size_t mark = changes.size();
        dirty.clear();
        for (std::uint8_t v = 0; v < s.count; ++v) {
            const std::uint32_t a = node_of(s.block, s.entries[v]), c = node_of(r.block, r.entries[v]);
            ++steps;
            if (a == no_node || c == no_node) {
                undo(mark);
                return false;
            }
            const std::uint32_t ra = find(a), rc = find(c);
            if (ra != rc && !unite(ra, rc)) {
                dirty.clear();
                undo(mark);
                return false;
            }
        }
        if (!mend()) {
            undo(mark);
            return false;
        }
        return true;
    }

    // Forgets what undo would need: the shares made stay.
    void keep() { changes.clear(); }
};

// The bound: sprites of a shape that no two orders can make share count
// each as a copy of its own. Two sprites in one block share only with the
// same symbols; with a pinned symbol at place 0, two sprites in blocks that
// hold it share only when the same own value (or none) takes it.
std::uint64_t most_shared(std::span<const swap_sprite> sprites, const std::vector<std::vector<std::uint16_t>>& blocks,
                          const line_up_options& options) {
    struct key {
        std::uint32_t shape, block;
        std::uint8_t pin;  // the value at place 0 in a block that holds the pinned symbol, 16 none, 17 free
        const swap_sprite* sprite;
    };
    std::vector<key> keys;
    keys.reserve(sprites.size());
    std::map<std::uint32_t, std::pair<std::size_t, std::uint32_t>> of_shape;  // sprites, bytes
    for (const swap_sprite& s : sprites) {
        std::uint8_t pin = 17;
        const std::vector<std::uint16_t>& b = blocks[s.block];
        if (options.pin_first && !b.empty() && b.front() == options.first) {
            pin = 16;
            for (std::uint8_t v = 0; v < s.count; ++v) {
                if (s.entries[v] == options.first) pin = v;
            }
        }
        keys.push_back({s.shape, s.block, pin, &s});
        auto& [count, bytes] = of_shape[s.shape];
        ++count;
        bytes = s.bytes;
    }
    std::sort(keys.begin(), keys.end(), [](const key& a, const key& b) {
        if (a.shape != b.shape) return a.shape < b.shape;
        if (a.pin != b.pin) return a.pin < b.pin;
        if (a.block != b.block) return a.block < b.block;
        return sprite_before(*a.sprite, *b.sprite);
    });
    std::uint64_t most = 0;
    for (std::size_t i = 0; i < keys.size();) {
        const std::uint32_t shape = keys[i].shape;
        std::size_t pinned_copies = 0, free_copies = 0;
        while (i < keys.size() && keys[i].shape == shape) {
            const std::uint8_t pin = keys[i].pin;
            std::size_t most_in_block = 0;
            while (i < keys.size() && keys[i].shape == shape && keys[i].pin == pin) {
                const std::uint32_t block = keys[i].block;
                std::size_t lists = 0;
                for (std::size_t j = i;
                     i < keys.size() && keys[i].shape == shape && keys[i].pin == pin && keys[i].block == block; ++i) {
                    if (i == j || !same_sprite(*keys[i - 1].sprite, *keys[i].sprite)) ++lists;
                }
                most_in_block = std::max(most_in_block, lists);
            }
            if (pin == 17) {
                free_copies = std::max(free_copies, most_in_block);
            } else {
                pinned_copies += most_in_block;
            }
        }
        const auto& [count, bytes] = of_shape[shape];
        most += std::uint64_t{bytes} * (count - std::max(pinned_copies, free_copies));
    }
    return most;
}

}  // namespace

line_up_result line_up_swaps(std::span<const swap_sprite> sprites, std::size_t block_count,
                             const line_up_options& options) {
    line_up_result out;
    const std::vector<std::vector<std::uint16_t>> first_met = first_met_orders(sprites, block_count, options);
    out.blocks = first_met;
    const std::size_t capacity = std::min<std::size_t>(options.capacity, 16);
    bool can_share = options.capacity <= 16 && capacity > 0;
    for (const std::vector<std::uint16_t>& b : first_met) can_share = can_share && b.size() <= capacity;

    // Shapes of several sprites, largest stake first, each shape's sprites by
    // block and symbols: an order the sprites' order does not change.
    std::map<std::uint32_t, std::vector<std::uint32_t>> by_shape;
    for (std::size_t k = 0; k < sprites.size(); ++k)
        by_shape[sprites[k].shape].push_back(static_cast<std::uint32_t>(k));
    std::vector<std::vector<std::uint32_t>> shapes;
    for (auto& [shape, members] : by_shape) {
        if (members.size() < 2) continue;
        std::stable_sort(members.begin(), members.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return sprite_before(sprites[a], sprites[b]); });
        shapes.push_back(std::move(members));
    }
    const auto stake = [&](const std::vector<std::uint32_t>& m) {
        return std::uint64_t{sprites[m.front()].bytes} * (m.size() - 1);
    };
    std::stable_sort(shapes.begin(), shapes.end(),
                     [&](const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
                         if (stake(a) != stake(b)) return stake(a) > stake(b);
                         return std::lexicographical_compare(
                             a.begin(), a.end(), b.begin(), b.end(),
                             [&](std::uint32_t x, std::uint32_t y) { return sprite_before(sprites[x], sprites[y]); });
                     });

    // Nodes: each block's symbols in the order the sprites sorted by block
    // and symbols first bring them, pinned first (so that the places the
    // search starts from do not depend on the order the sprites come in).
    std::vector<swap_sprite> sorted;
    if (can_share) {
        sorted.assign(sprites.begin(), sprites.end());
        std::sort(sorted.begin(), sorted.end(), sprite_before);
    }
    const std::vector<std::vector<std::uint16_t>> start =
        first_met_orders(sorted, sorted.empty() ? 0 : block_count, options);
    groups g;
    g.budget = options.step_budget;
    g.repair_steps = std::clamp<std::uint64_t>(options.step_budget / (4 * std::max<std::size_t>(sprites.size(), 1)),
                                               least_repair_steps, most_repair_steps);
    g.all_places = capacity >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << capacity) - 1;
    g.block_first.push_back(0);
    for (std::size_t b = 0; b < block_count && can_share; ++b) {
        const std::vector<std::uint16_t>& symbols = start[b];
        const bool pins = options.pin_first && !symbols.empty() && symbols.front() == options.first;
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            const std::uint32_t n = static_cast<std::uint32_t>(g.node_block.size());
            g.node_block.push_back(static_cast<std::uint32_t>(b));
            g.node_symbol.push_back(symbols[i]);
            g.parent.push_back(n);
            g.size.push_back(1);
            g.ring.push_back(n);
            g.colour.push_back(static_cast<std::uint8_t>(i));
            g.pinned.push_back(pins && i == 0 ? 1 : 0);
        }
        g.block_first.push_back(static_cast<std::uint32_t>(g.node_block.size()));
    }
    g.in_region.assign(g.node_block.size(), 0);
    if (can_share) {
        // Every pinned node takes place 0 already: one group.
        std::uint32_t pinned_root = no_node;
        for (std::uint32_t n = 0; n < g.node_block.size(); ++n) {
            if (g.pinned[n] == 0) continue;
            if (pinned_root == no_node) {
                pinned_root = n;
                continue;
            }
            g.parent[n] = pinned_root;
            g.size[pinned_root] += 1;
            std::swap(g.ring[n], g.ring[pinned_root]);
        }

        // Each sprite into the first class of its shape it can share with;
        // where some stay apart, the sprites the other way round too, and
        // the order that shares more kept (the first on a tie).
        std::vector<std::vector<std::uint32_t>> classes;  // a class's first sprite (its representative) first
        std::vector<std::size_t> shape_classes;           // where each shape's classes begin in `classes`
        // (Done again, an order is not cut short by the budget: it was not
        // the first time, and twice its steps were left.)
        const auto join_each = [&](const std::vector<std::uint32_t>& order, std::size_t first_class, bool again) {
            for (const std::uint32_t k : order) {
                bool joined = false;
                for (std::size_t c = first_class; c < classes.size() && c - first_class < tries_per_sprite; ++c) {
                    if (g.steps >= g.budget && !again) break;
                    if (g.share(sprites[k], sprites[classes[c].front()])) {
                        classes[c].push_back(k);
                        joined = true;
                        break;
                    }
                }
                if (!joined) classes.push_back({k});
            }
            return classes.size() - first_class;
        };
        for (const std::vector<std::uint32_t>& members : shapes) {
            const std::size_t first_class = classes.size();
            shape_classes.push_back(first_class);
            const std::size_t before = g.changes.size();
            const std::uint64_t steps_before = g.steps;
            const std::size_t apart = join_each(members, first_class, false);
            const std::uint64_t cost = g.steps - steps_before;
            if (apart > 1 && members.size() > 2 && g.steps < g.budget && 2 * cost <= g.budget - g.steps) {
                const std::vector<std::uint32_t> reversed(members.rbegin(), members.rend());
                g.undo(before);
                classes.resize(first_class);
                if (join_each(reversed, first_class, false) >= apart) {
                    g.undo(before);
                    classes.resize(first_class);
                    join_each(members, first_class, true);
                }
            }
            g.keep();
        }
        shape_classes.push_back(classes.size());
        // Then classes of a shape that stayed apart try to join, the
        // smaller into the larger, now that the others have taken places.
        for (std::size_t s = 0; s + 1 < shape_classes.size(); ++s) {
            const std::size_t begin = shape_classes[s], end = shape_classes[s + 1];
            for (std::size_t j = begin + 1; j < end; ++j) {
                for (std::size_t i = begin; i < j && j - i <= tries_per_sprite; ++i) {
                    if (g.steps >= g.budget || classes[i].empty() || classes[j].empty()) continue;
                    if (g.share(sprites[classes[j].front()], sprites[classes[i].front()])) {
                        g.keep();
                        classes[i].insert(classes[i].end(), classes[j].begin(), classes[j].end());
                        classes[j].clear();
                        break;
                    }
                }
            }
        }
    }

    // The places, and the blocks' orders from them; a block no share
    // reached keeps its first-met order.
    out.places.assign(sprites.size(), {});
    std::vector<bool> reached(block_count, false);
    if (can_share) {
        for (std::uint32_t n = 0; n < g.node_block.size(); ++n) {
            const std::uint32_t root = g.find(n);
            if (g.size[root] > 1 && g.pinned[n] == 0) reached[g.node_block[n]] = true;
        }
        for (std::size_t b = 0; b < block_count; ++b) {
            if (!reached[b]) continue;
            std::vector<std::uint16_t>& order = out.blocks[b];
            std::size_t last = 0;
            for (std::uint32_t n = g.block_first[b]; n < g.block_first[b + 1]; ++n) {
                last = std::max<std::size_t>(last, g.colour[g.find(n)]);
            }
            order.assign(last + 1, options.first);
            for (std::uint32_t n = g.block_first[b]; n < g.block_first[b + 1]; ++n) {
                order[g.colour[g.find(n)]] = g.node_symbol[n];
            }
        }
    }
    for (std::size_t k = 0; k < sprites.size(); ++k) {
        const swap_sprite& s = sprites[k];
        const std::vector<std::uint16_t>& b = out.blocks[s.block];
        for (std::uint8_t v = 0; v < s.count; ++v) {
            out.places[k][v] = reached[s.block]
                                   ? g.colour[g.find(g.node_of(s.block, s.entries[v]))]
                                   : static_cast<std::uint8_t>(std::find(b.begin(), b.end(), s.entries[v]) - b.begin());
        }
    }

    // What the orders share: sprites of a shape whose own values take the
    // same places.
    std::map<std::pair<std::uint32_t, std::vector<std::uint8_t>>, std::size_t> copies;  // (shape, places) -> sprites
    std::map<std::uint32_t, std::size_t> of_shape;
    for (std::size_t k = 0; k < sprites.size(); ++k) {
        const swap_sprite& s = sprites[k];
        const std::vector<std::uint8_t> places(out.places[k].begin(), out.places[k].begin() + s.count);
        if (copies[{s.shape, places}]++ > 0) out.bytes_shared += s.bytes;
        ++of_shape[s.shape];
    }
    std::map<std::uint32_t, std::size_t> sharing;  // per shape: sprites in copies of more than one
    for (const auto& [key, n] : copies) {
        if (n > 1) sharing[key.first] += n;
    }
    for (const auto& [shape, count] : of_shape) {
        if (count > 1) out.unshared_swaps += count - sharing[shape];
    }
    out.most_shared = most_shared(sprites, first_met, options);
    out.steps = g.steps;
    return out;
}

}  // namespace bankjoin
