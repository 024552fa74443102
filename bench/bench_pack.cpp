// SPDX-License-Identifier: MIT
// The CLUT packer on generated cases, by kind, beside the packings it is
// held to: for each row the blocks bankmake's packer finds (through the
// library, with bankmake's step budget), the lower bound it proves, the LP
// bound alone, exact first-fit decreasing, overload and remove, and the
// packer's time (the median of a few runs for the small rows).
//
// Kinds: art drawn from shared ramps and sprites of a few palettes (the
// realistic families), two constructions that lead first-fit astray (the
// traps), random pools of 8 to 16 of 20 and of 64 colours, 120 to 65,535
// sprites; and of 65 and of 128 colours at 10,000 and 65,535. Every count is the same on every machine; only the times
// are this machine's.
//
//   bench_pack            every row, up to 65,535 sprites (a few minutes)
//   bench_pack --quick    the rows up to 1,000 sprites, each run once
//                         (also when BANKJOIN_BENCH_QUICK is set)
//
// A row where the packer uses more blocks than an anchor is marked "worse".
//
// Then sharing rows: banks made through the maker (make/: images generated
// in memory, many blocks, make_options::share) of palette-swapped families
// of indexed art (indices kept, so swaps have the same pixel bytes), of RGBA
// art (swaps found by their own values and lined up in their blocks),
// repeated frames, and all three mixed, 120 to 40,000 sprites; each row
// gives the blocks against their bound, the pixel bytes shared against the
// most these blocks allow and the bank's pixel bytes without sharing, and
// the time of the whole making.
//
// The exit status is 1 if any packing fails to hold its sets or any bound is
// above a packing found (or a share above its bound), 0 otherwise.
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/make/make_bank.h>
#include <bankjoin/pack/lp_bound.h>
#include <bankjoin/pack/pack.h>
#include <tests/support/pack_anchors.h>
#include <tests/support/pack_cases.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace bankjoin;
using pack_cases::case_kind;

// Steps the LP bound column may spend: enough for the pairs of 10,000 sets
// and a search over them.
constexpr std::uint64_t lp_steps = 200000000;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct row {
    std::size_t blocks = 0, bound = 0, lp = 0, ffd = 0, oar = 0;
    double seconds = 0;
    bool valid = true;
};

row measure(case_kind kind, std::size_t sprites, int runs) {
    const pack_cases::sets_t sets = pack_cases::make_case(kind, sprites);
    pack_options options;
    options.capacity = clut_entries_per_block;
    options.step_budget = make_options{}.pack_steps;
    row r;
    std::vector<double> times;
    pack_result packed;
    for (int k = 0; k < runs; ++k) {
        const auto start = std::chrono::steady_clock::now();
        packed = pack_colour_sets(sets, options);
        times.push_back(seconds_since(start));
    }
    std::sort(times.begin(), times.end());
    r.seconds = times[times.size() / 2];
    r.blocks = packed.block_count;
    r.bound = packed.lower_bound;
    std::vector<std::vector<std::uint32_t>> wide;
    for (const colour_set& s : sets) {
        wide.emplace_back(s.begin(), s.end());
        std::sort(wide.back().begin(), wide.back().end());
    }
    r.lp = lp_lower_bound(wide, clut_entries_per_block, lp_steps);
    const pack_anchors::anchor_packing ffd = pack_anchors::first_fit_decreasing(sets, clut_entries_per_block);
    const pack_anchors::anchor_packing oar = pack_anchors::overload_and_remove(sets, clut_entries_per_block);
    r.ffd = ffd.block_count;
    r.oar = oar.block_count;
    const std::size_t fewest = std::min({r.blocks, r.ffd, r.oar});
    r.valid = pack_anchors::packing_fits(sets, packed.block_of, packed.block_count, clut_entries_per_block) &&
              pack_anchors::packing_fits(sets, ffd.block_of, ffd.block_count, clut_entries_per_block) &&
              pack_anchors::packing_fits(sets, oar.block_of, oar.block_count, clut_entries_per_block) &&
              r.bound <= fewest && r.lp <= fewest;
    return r;
}

// Sharing rows: art as the maker takes it.
enum class share_kind { indexed_swaps, rgba_swaps, repeats, mixed };

const char* share_name(share_kind kind) {
    switch (kind) {
        case share_kind::indexed_swaps:
            return "indexed swaps";
        case share_kind::rgba_swaps:
            return "RGBA swaps";
        case share_kind::repeats:
            return "repeated frames";
        case share_kind::mixed:
            return "mixed art";
    }
    return "?";
}

constexpr std::uint32_t cell = 16;  // every sprite 16x16
constexpr std::size_t swaps_per_character = 12;
constexpr std::size_t repeats_per_frame = 6;

// A deterministic generator (the same art on every machine).
struct lcg {
    std::uint64_t state;
    std::uint32_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(state >> 33);
    }
};

// A character's drawing: an own value (0 transparent, 1 to colours) at
// every pixel, blobs of each.
std::vector<std::uint8_t> drawing(lcg& random, std::uint8_t colours) {
    std::vector<std::uint8_t> values(cell * cell, 0);
    for (std::uint32_t y = 1; y + 1 < cell; ++y) {
        for (std::uint32_t x = 1 + random.next() % 3; x + 1 + random.next() % 3 < cell; ++x) {
            values[y * cell + x] = static_cast<std::uint8_t>(1 + (x / 3 + y / 4 + random.next() % 2) % colours);
        }
    }
    for (std::uint8_t v = 1; v <= colours; ++v) values[cell + v] = v;  // every colour shows
    return values;
}

// A colour of the pool (opaque, apart from the others once made 5-bit).
rgba_colour pool_colour(std::uint32_t k) {
    return {static_cast<std::uint8_t>(8 * (k % 32)), static_cast<std::uint8_t>(8 * (k / 32 % 32)),
            static_cast<std::uint8_t>(8 * (k / 1024 % 32) + 4), 255};
}

decoded_image rgba_sprite(const std::vector<std::uint8_t>& values, const std::vector<rgba_colour>& colours) {
    decoded_image image = std::move(*start_image(cell, cell, false, {}));
    std::vector<std::uint8_t> row(4 * cell);
    for (std::uint32_t y = 0; y < cell; ++y) {
        for (std::uint32_t x = 0; x < cell; ++x) {
            const std::uint8_t v = values[y * cell + x];
            const rgba_colour c = v == 0 ? rgba_colour{0, 0, 0, 0} : colours[v - 1];
            std::copy(c.begin(), c.end(), row.begin() + 4 * x);
        }
        (void)put_colours(image, y, 0, 1, row.data(), cell);
    }
    return image;
}

decoded_image indexed_sprite(const std::vector<std::uint8_t>& values, const std::vector<rgba_colour>& palette) {
    decoded_image image = std::move(*start_image(cell, cell, true, palette));
    for (std::uint32_t y = 0; y < cell; ++y) put_indices(image, y, 0, 1, &values[y * cell], cell);
    return image;
}

// `sprites` images of the kind, in the order a sheet would hold them.
std::vector<decoded_image> share_art(share_kind kind, std::size_t sprites) {
    lcg random{0x5eed0000u + static_cast<std::uint64_t>(kind) * 977 + sprites};
    std::vector<decoded_image> images;
    images.reserve(sprites);
    std::size_t character = 0;
    while (images.size() < sprites) {
        share_kind part = kind;
        if (kind == share_kind::mixed) {
            const share_kind parts[] = {share_kind::rgba_swaps, share_kind::repeats, share_kind::rgba_swaps,
                                        share_kind::indexed_swaps};
            part = parts[character % 4];
        }
        const std::uint8_t colours = static_cast<std::uint8_t>(3 + random.next() % 5);
        const std::vector<std::uint8_t> values = drawing(random, colours);
        if (part == share_kind::repeats || (kind == share_kind::mixed && character % 8 == 5)) {
            // A frame drawn once, repeated; in mixed art every other one
            // stands alone.
            std::vector<rgba_colour> own;
            for (std::uint8_t v = 0; v < colours; ++v) own.push_back(pool_colour(random.next() % 96));
            std::sort(own.begin(), own.end());
            own.erase(std::unique(own.begin(), own.end()), own.end());
            while (own.size() < colours) own.push_back(pool_colour(96 + static_cast<std::uint32_t>(own.size())));
            const std::size_t copies = kind == share_kind::mixed && character % 8 == 5 ? 1 : repeats_per_frame;
            for (std::size_t r = 0; r < copies && images.size() < sprites; ++r)
                images.push_back(rgba_sprite(values, own));
        } else {
            for (std::size_t s = 0; s < swaps_per_character && images.size() < sprites; ++s) {
                std::vector<rgba_colour> own;
                for (std::uint32_t k = 0; own.size() < colours; ++k) {
                    const rgba_colour c = pool_colour(random.next() % 64);
                    if (std::find(own.begin(), own.end(), c) == own.end()) own.push_back(c);
                }
                if (part == share_kind::indexed_swaps) {
                    std::vector<rgba_colour> palette{{0, 0, 0, 0}};
                    palette.insert(palette.end(), own.begin(), own.end());
                    images.push_back(indexed_sprite(values, palette));
                } else {
                    images.push_back(rgba_sprite(values, own));
                }
            }
        }
        ++character;
    }
    return images;
}

struct share_row {
    std::size_t blocks = 0, bound = 0;
    share_summary sharing;
    double seconds = 0;
    bool made = false;
};

share_row measure_share(share_kind kind, std::size_t sprites) {
    const std::vector<decoded_image> images = share_art(kind, sprites);
    make_options options;
    options.many_blocks = true;
    options.share = true;
    options.keep_empty = true;
    options.rule = kind == share_kind::indexed_swaps ? clut_rule::keep_indices : clut_rule::from_colours;
    bank_capacity capacity;
    for (const decoded_image& image : images) {
        const bank_capacity more = image_capacity(image.width, image.height, options);
        capacity.sprites += more.sprites;
        capacity.pixel_bytes += more.pixel_bytes;
    }
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bank_buffer_size(capacity, options)));
    share_row r;
    const auto start = std::chrono::steady_clock::now();
    result<bank_maker_handle> maker = start_bank(options, capacity, buffer);
    if (!maker) return r;
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Mixed art takes its indexed swaps by their colours, as bankmake
        // does without --keep-indices.
        if (!add_image(**maker, images[i], image_label("sprite " + std::to_string(i)), true).ok()) return r;
    }
    if (!place_in_blocks(**maker).ok()) return r;
    const made_bank made = finish_bank(**maker);
    r.seconds = seconds_since(start);
    r.blocks = made.blocks.size();
    r.bound = made.proof.packed ? made.proof.lower_bound : r.blocks;
    r.sharing = made.sharing;
    r.made = true;
    return r;
}

// "12,104"
std::string grouped(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = std::getenv("BANKJOIN_BENCH_QUICK") != nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            std::fprintf(stderr, "usage: bench_pack [--quick]\n");
            return 2;
        }
    }
    const std::vector<std::size_t> small{120, 200, 300, 1000};
    const std::vector<std::size_t> large{2000, 10000, 40000, 65535};
    const case_kind kinds[] = {case_kind::ramp_art, case_kind::palettes,          case_kind::halves,
                               case_kind::locked,   case_kind::random_8_16_of_20, case_kind::random_8_16_of_64};
    std::printf("| case | sprites | blocks | at least | LP bound | FFD | OAR | time |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    bool all_valid = true;
    std::size_t worse = 0;
    for (const case_kind kind : kinds) {
        std::vector<std::size_t> sizes = small;
        if (!quick) sizes.insert(sizes.end(), large.begin(), large.end());
        for (const std::size_t n : sizes) {
            const row r = measure(kind, n, quick || n > 1000 ? 1 : 5);
            const bool behind = r.blocks > std::min(r.ffd, r.oar);
            worse += behind;
            all_valid = all_valid && r.valid;
            std::printf("| %s | %zu | %zu%s | %zu | %zu | %zu | %zu | %.3f s |%s\n", pack_cases::case_name(kind), n,
                        r.blocks, behind ? " (worse)" : "", r.bound, r.lp, r.ffd, r.oar, r.seconds,
                        r.valid ? "" : " INVALID");
            std::fflush(stdout);
        }
    }
    // Pools just past one word of colours and of two, where first fit and
    // move-out meet the most blocks with a little room: the large rows only.
    const case_kind wide[] = {case_kind::random_8_16_of_65, case_kind::random_8_16_of_128};
    for (const case_kind kind : wide) {
        if (quick) break;
        for (const std::size_t n : {std::size_t{10000}, std::size_t{65535}}) {
            const row r = measure(kind, n, 1);
            const bool behind = r.blocks > std::min(r.ffd, r.oar);
            worse += behind;
            all_valid = all_valid && r.valid;
            std::printf("| %s | %zu | %zu%s | %zu | %zu | %zu | %zu | %.3f s |%s\n", pack_cases::case_name(kind), n,
                        r.blocks, behind ? " (worse)" : "", r.bound, r.lp, r.ffd, r.oar, r.seconds,
                        r.valid ? "" : " INVALID");
            std::fflush(stdout);
        }
    }
    std::printf("\n%zu rows where the packer uses more blocks than an anchor\n", worse);

    std::printf("\n| case | sprites | blocks | at least | pixel bytes shared | at most | of | time |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    const share_kind share_kinds[] = {share_kind::indexed_swaps, share_kind::rgba_swaps, share_kind::repeats,
                                      share_kind::mixed};
    std::vector<std::size_t> share_sizes{120, 1000};
    if (!quick) share_sizes.insert(share_sizes.end(), {10000, 40000});
    for (const share_kind kind : share_kinds) {
        for (const std::size_t n : share_sizes) {
            const share_row r = measure_share(kind, n);
            const bool valid = r.made && r.bound <= r.blocks && r.sharing.bytes_shared <= r.sharing.most_shared &&
                               r.sharing.bytes_shared <= r.sharing.bytes_total;
            all_valid = all_valid && valid;
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %.3f s |%s\n", share_name(kind), grouped(n).c_str(),
                        grouped(r.blocks).c_str(), grouped(r.bound).c_str(), grouped(r.sharing.bytes_shared).c_str(),
                        grouped(r.sharing.most_shared).c_str(), grouped(r.sharing.bytes_total).c_str(), r.seconds,
                        valid ? "" : " INVALID");
            std::fflush(stdout);
        }
    }
    return all_valid ? 0 : 1;
}
