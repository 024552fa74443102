// SPDX-License-Identifier: MIT
// A lower bound on the CLUT blocks a group of colour sets needs, from the
// linear relaxation of the packing: weights on the sets such that no block
// that can exist holds more than 1 of weight in all; their sum is a bound.
// It sees what the clique and slot bounds miss where many sets can pair but
// few can go three or more to a block (random sets over a few dozen
// colours). Deterministic: its work is counted in steps, never in time.
// Pure: no I/O, no global state. Memory: the pairs of sets that fit
// together, at most 256 MiB of them (past that it gives up with 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bankjoin {

// A lower bound on the blocks that `sets` need (each set a sorted list of colour numbers, every set
// fitting one block of `capacity` colours), with at most `steps` units of work; 0 if none found.
std::size_t lp_lower_bound(std::span<const std::vector<std::uint32_t>> sets, std::uint32_t capacity,
                           std::uint64_t steps);

}  // namespace bankjoin
