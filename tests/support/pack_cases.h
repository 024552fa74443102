// SPDX-License-Identifier: MIT
// Colour sets for the packer's tests and benchmarks: random sets, sprites
// of a few palettes, and two constructions that lead first-fit packing
// astray. Generated with a generator of our own, so every machine makes the
// same cases.
#pragma once

#include <bankjoin/pack/pack.h>

#include <cstdint>
#include <set>
#include <vector>

namespace bankjoin::pack_cases {

using bankjoin::colour_set;
using sets_t = std::vector<colour_set>;

// splitmix64.
struct rng_t {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// A set of `size` distinct symbols below `alphabet`.
inline colour_set random_set(rng_t& rng, std::size_t size, std::size_t alphabet) {
    std::set<std::uint16_t> s;
    while (s.size() < size) s.insert(static_cast<std::uint16_t>(rng.below(alphabet)));
    return colour_set(s.begin(), s.end());
}

// `count` sets, each of min_size to max_size symbols (its size drawn first)
// below `alphabet`.
inline sets_t random_sets(rng_t& rng, std::size_t count, std::size_t min_size, std::size_t max_size,
                          std::size_t alphabet) {
    sets_t out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = min_size + rng.below(max_size - min_size + 1);
        out.push_back(random_set(rng, size, alphabet));
    }
    return out;
}

// Characters each with a palette of 8 to 16 colours (colour 0 shared by
// all), and sprites using subsets of their character's palette.
inline sets_t palette_sprites(rng_t& rng, std::size_t sprites, std::size_t characters) {
    std::vector<colour_set> palettes;
    for (std::size_t c = 0; c < characters; ++c) {
        colour_set p = random_set(rng, 7 + rng.below(9), 4096);
        p.push_back(0);
        palettes.push_back(p);
    }
    sets_t out;
    for (std::size_t i = 0; i < sprites; ++i) {
        const colour_set& p = palettes[rng.below(characters)];
        colour_set s;
        for (const std::uint16_t x : p)
            if (rng.below(3) != 0) s.push_back(x);
        out.push_back(s);
    }
    return out;
}

// Halves fed alternately: in each chain, item j holds symbols j to
// j+capacity-2, so neighbours fill a block exactly and items two apart do
// not fit together. Pairing (1,2), (3,4)... packs a chain of 2*pairs items
// into `pairs` blocks; fed 2, 3, ..., 2*pairs-1, 1, 2*pairs, a first-fit
// packer pairs (2,3), (4,5)... and leaves both ends alone: one block more
// per chain.
inline sets_t halves_fed_alternately(std::size_t chains, std::size_t pairs, std::size_t capacity) {
    sets_t out;
    for (std::size_t c = 0; c < chains; ++c) {
        const std::size_t base = c * (2 * pairs + capacity);
        const auto item = [&](std::size_t j) {
            colour_set s;
            for (std::size_t k = 0; k + 1 < capacity; ++k) s.push_back(static_cast<std::uint16_t>(base + j + k));
            return s;
        };
        for (std::size_t j = 2; j < 2 * pairs; ++j) out.push_back(item(j));
        out.push_back(item(1));
        out.push_back(item(2 * pairs));
    }
    return out;
}

// Intersections locked by two colours: every item of a group holds its
// group's two lock colours and one colour of its own, so a group of
// capacity-2 items fills one block exactly. Items of different groups share
// nothing and also fit together, and fed round robin a first-fit packer
// fills blocks with them, after which the items of a group already there no
// longer fit: at capacity 6 it takes twice the blocks.
inline sets_t intersections_locked_by_two_colours(std::size_t groups, std::size_t capacity) {
    sets_t out;
    for (std::size_t k = 0; k + 2 < capacity; ++k)
        for (std::size_t g = 0; g < groups; ++g) {
            const auto lock = static_cast<std::uint16_t>(40000 + 2 * g);
            out.push_back({lock, static_cast<std::uint16_t>(lock + 1), static_cast<std::uint16_t>(g * capacity + k)});
        }
    return out;
}

}  // namespace bankjoin::pack_cases
