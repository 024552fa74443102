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
// The exit status is 1 if any packing fails to hold its sets or any bound is
// above a packing found, 0 otherwise.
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
    return all_valid ? 0 : 1;
}
