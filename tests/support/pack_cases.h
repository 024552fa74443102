// SPDX-License-Identifier: MIT
// Colour sets for the packer's tests and benchmarks: random sets, sprites
// of a few palettes, art drawn from shared colour ramps, and two
// constructions that lead first-fit packing astray. Generated with a generator of our own, so every machine makes the
// same cases.
#pragma once

#include <bankjoin/pack/pack.h>

#include <algorithm>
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

// Game art drawn from shared colour ramps, as artists build it: an outline
// colour every character has, a skin ramp most share, costume ramps picked
// from a common pool, palette swaps that keep a character's drawing and
// change its costume, and terrain tiles drawn from terrain ramps with no
// outline. A frame of a character uses part of its palette: always the
// outline, each ramp it wears with some of that ramp's shades. About one
// sprite in four is a tile. The numbers of characters and tiles grow with
// `sprites`, so large banks are many families, not a few repeated.
inline sets_t ramp_art(rng_t& rng, std::size_t sprites) {
    std::uint16_t next_colour = 1;
    const auto ramp = [&](std::size_t shades) {
        colour_set r;
        for (std::size_t k = 0; k < shades; ++k) r.push_back(next_colour++);
        return r;
    };
    const std::uint16_t outline = next_colour++;
    const std::vector<colour_set> skins{ramp(3), ramp(3), ramp(4)};
    std::vector<colour_set> costume_pool, terrain_pool;
    const std::size_t costumes = 16 + sprites / 30, terrains = 6 + sprites / 300;
    for (std::size_t k = 0; k < costumes; ++k) costume_pool.push_back(ramp(3 + rng.below(3)));
    for (std::size_t k = 0; k < terrains; ++k) terrain_pool.push_back(ramp(4 + rng.below(2)));

    // A character: its ramps, within 15 colours with the outline.
    struct character {
        std::vector<colour_set> ramps;
    };
    std::vector<character> characters;
    const std::size_t families = 3 + sprites / 30;
    for (std::size_t f = 0; f < families; ++f) {
        character base;
        std::size_t colours = 1;
        if (rng.below(4) != 0) {
            base.ramps.push_back(skins[rng.below(skins.size())]);
            colours += base.ramps.back().size();
        }
        const std::size_t worn = 2 + rng.below(2);
        for (std::size_t k = 0; k < worn; ++k) {
            const colour_set& r = costume_pool[rng.below(costume_pool.size())];
            if (colours + r.size() > 15) break;
            base.ramps.push_back(r);
            colours += r.size();
        }
        if (colours < 15 && rng.below(2) == 0) base.ramps.push_back(ramp(1));  // a colour of its own
        characters.push_back(base);
        // Palette swaps: the same drawing, the costume ramps exchanged for
        // others of the same size.
        const std::size_t swaps = rng.below(3);
        for (std::size_t k = 0; k < swaps; ++k) {
            character swap = base;
            for (colour_set& r : swap.ramps) {
                if (r.size() < 3 || rng.below(3) == 0) continue;
                const colour_set& other = costume_pool[rng.below(costume_pool.size())];
                if (other.size() == r.size()) r = other;
            }
            characters.push_back(swap);
        }
    }
    sets_t out;
    for (std::size_t i = 0; i < sprites; ++i) {
        colour_set s;
        if (rng.below(4) == 0) {
            const std::size_t used = 1 + rng.below(3);
            for (std::size_t k = 0; k < used; ++k) {
                const colour_set& r = terrain_pool[rng.below(terrain_pool.size())];
                for (const std::uint16_t c : r)
                    if (rng.below(5) != 0) s.push_back(c);
            }
        } else {
            const character& who = characters[rng.below(characters.size())];
            s.push_back(outline);
            for (const colour_set& r : who.ramps) {
                if (rng.below(5) == 0) continue;  // this frame hides the ramp
                for (const std::uint16_t c : r)
                    if (rng.below(6) != 0) s.push_back(c);
            }
        }
        std::sort(s.begin(), s.end());
        s.erase(std::unique(s.begin(), s.end()), s.end());
        if (s.size() > 15) s.resize(15);
        if (s.empty()) s.push_back(outline);
        out.push_back(s);
    }
    return out;
}

// A random pool: `count` sets of 8 to 16 colours of `alphabet` (20 and 64
// are the two kinds the benchmarks keep).
inline sets_t random_pool(rng_t& rng, std::size_t count, std::size_t alphabet) {
    return random_sets(rng, count, 8, 16, alphabet);
}

// The sets in a shuffled order (Fisher-Yates with `rng`).
inline sets_t shuffled(sets_t sets, rng_t& rng) {
    for (std::size_t i = sets.size(); i > 1; --i) std::swap(sets[i - 1], sets[rng.below(i)]);
    return sets;
}

// The kinds of case the packer is measured on, each made the same way at any
// size from its kind and size alone.
enum class case_kind : std::uint8_t {
    ramp_art,  // ramp_art: characters, swaps and tiles
    palettes,  // palette_sprites, a character per 25 sprites
    halves,    // halves_fed_alternately, chains of 10
    locked,    // intersections_locked_by_two_colours, groups of 14
    random_8_16_of_20,
    random_8_16_of_64,
    random_8_16_of_65,   // just past a word of colours: two words a block
    random_8_16_of_128,  // two full words, most blocks nearly full
};

inline const char* case_name(case_kind kind) {
    switch (kind) {
        case case_kind::ramp_art:
            return "ramp art";
        case case_kind::palettes:
            return "palettes";
        case case_kind::halves:
            return "halves (trap)";
        case case_kind::locked:
            return "locked pairs (trap)";
        case case_kind::random_8_16_of_20:
            return "random 8-16 of 20";
        case case_kind::random_8_16_of_64:
            return "random 8-16 of 64";
        case case_kind::random_8_16_of_65:
            return "random 8-16 of 65";
        case case_kind::random_8_16_of_128:
            return "random 8-16 of 128";
    }
    return "?";
}

inline sets_t make_case(case_kind kind, std::size_t sprites) {
    rng_t rng{static_cast<std::uint64_t>(kind) * 1000003u + sprites};
    switch (kind) {
        case case_kind::ramp_art:
            return ramp_art(rng, sprites);
        case case_kind::palettes:
            return palette_sprites(rng, sprites, std::max<std::size_t>(2, sprites / 25));
        case case_kind::halves:
            return halves_fed_alternately((sprites + 9) / 10, 5, 16);
        case case_kind::locked:
            return intersections_locked_by_two_colours((sprites + 13) / 14, 16);
        case case_kind::random_8_16_of_20:
            return random_pool(rng, sprites, 20);
        case case_kind::random_8_16_of_64:
            return random_pool(rng, sprites, 64);
        case case_kind::random_8_16_of_65:
            return random_pool(rng, sprites, 65);
        case case_kind::random_8_16_of_128:
            return random_pool(rng, sprites, 128);
    }
    return {};
}

}  // namespace bankjoin::pack_cases
