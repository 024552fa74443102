// SPDX-License-Identifier: MIT
// Colour sets shaped like a game's sprites, for the packer's tests: each
// character has a palette of its own colours beside ramps that several
// characters share (skin, metal, foliage) and the outline and transparency
// every sprite has, and each of its frames uses most of that palette; a
// few effects sprites draw on a palette of their own. And random sets of
// 8 to 16 of a small pool, where nearly every pair of sets shares colours.
// Made with the generator of pack_cases.h, so every machine makes the same.
#pragma once

#include <tests/support/pack_cases.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace bankjoin::pack_families {

using pack_cases::rng_t;
using pack_cases::sets_t;

// `sprites` sets like the frames of a game's characters (about 12 frames a
// character), over colour 0 (transparent) and 1 (outline), 12 shared ramps
// of 3 colours, and colours of each character's own.
inline sets_t realistic_sprites(rng_t& rng, std::size_t sprites) {
    const std::size_t characters = std::max<std::size_t>(2, sprites / 12);
    std::vector<colour_set> palettes;
    std::uint16_t next_own = 100;
    for (std::size_t c = 0; c < characters; ++c) {
        colour_set p{0, 1};
        const std::size_t ramps = 1 + rng.below(3);
        for (std::size_t r = 0; r < ramps; ++r) {
            const auto ramp = static_cast<std::uint16_t>(10 + 3 * rng.below(12));
            for (std::uint16_t k = 0; k < 3; ++k)
                if (std::find(p.begin(), p.end(), ramp + k) == p.end())
                    p.push_back(static_cast<std::uint16_t>(ramp + k));
        }
        const std::size_t own = 3 + rng.below(16 - p.size() - 2);
        for (std::size_t k = 0; k < own && p.size() < 16; ++k) p.push_back(next_own++);
        palettes.push_back(p);
    }
    const colour_set effects{0, 50, 51, 52, 53, 54, 55, 56, 57};
    sets_t out;
    for (std::size_t i = 0; i < sprites; ++i) {
        colour_set s;
        if (rng.below(10) == 0) {
            for (const std::uint16_t x : effects)
                if (x == 0 || rng.below(2) == 0) s.push_back(x);
        } else {
            const colour_set& p = palettes[rng.below(characters)];
            for (std::size_t k = 0; k < p.size(); ++k)
                if (k < 2 || rng.below(5) != 0) s.push_back(p[k]);
        }
        out.push_back(s);
    }
    return out;
}

// `count` sets of 8 to 16 colours of `pool`.
inline sets_t random_pool(rng_t& rng, std::size_t count, std::size_t pool) {
    return pack_cases::random_sets(rng, count, 8, 16, pool);
}

}  // namespace bankjoin::pack_families
