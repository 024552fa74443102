// SPDX-License-Identifier: MIT
#include <bankjoin/pack/share.h>

#include <algorithm>
#include <map>
#include <utility>

namespace bankjoin {

namespace {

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

}  // namespace

line_up_result line_up_swaps(std::span<const swap_sprite> sprites, std::size_t block_count,
                             const line_up_options& options) {
    line_up_result out;
    out.blocks = first_met_orders(sprites, block_count, options);

    // What the orders share: sprites of a shape whose own values take the
    // same places; and the most any orders could, a shape at a time. Two
    // swaps in one block share only when they bring the same symbols for
    // every value, so a shape needs at least as many copies as the most
    // distinct symbol lists one block holds of it.
    std::map<std::pair<std::uint32_t, std::vector<std::uint8_t>>, std::size_t> copies;  // (shape, places) -> sprites
    std::map<std::uint32_t, std::size_t> of_shape;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::vector<std::uint16_t>>> lists;  // (shape, block)
    for (const swap_sprite& s : sprites) {
        const std::vector<std::uint16_t>& b = out.blocks[s.block];
        std::vector<std::uint8_t> places(s.count);
        for (std::uint8_t v = 0; v < s.count; ++v) {
            places[v] = static_cast<std::uint8_t>(std::find(b.begin(), b.end(), s.entries[v]) - b.begin());
        }
        if (copies[{s.shape, places}]++ > 0) out.bytes_shared += s.bytes;
        ++of_shape[s.shape];
        std::vector<std::vector<std::uint16_t>>& in_block = lists[{s.shape, s.block}];
        const std::vector<std::uint16_t> list(s.entries.begin(), s.entries.begin() + s.count);
        if (std::find(in_block.begin(), in_block.end(), list) == in_block.end()) in_block.push_back(list);
    }
    std::map<std::uint32_t, std::size_t> least_copies;
    for (const auto& [key, in_block] : lists) {
        std::size_t& least = least_copies[key.first];
        least = std::max(least, in_block.size());
    }
    std::map<std::uint32_t, std::uint32_t> bytes_of;
    for (const swap_sprite& s : sprites) bytes_of[s.shape] = s.bytes;
    for (const auto& [shape, count] : of_shape) {
        out.most_shared += std::uint64_t{bytes_of[shape]} * (count - least_copies[shape]);
    }
    std::map<std::uint32_t, std::size_t> sharing;  // per shape: sprites in copies of more than one
    for (const auto& [key, n] : copies) {
        if (n > 1) sharing[key.first] += n;
    }
    for (const auto& [shape, count] : of_shape) {
        if (count > 1) out.unshared_swaps += count - sharing[shape];
    }
    return out;
}

}  // namespace bankjoin
