// SPDX-License-Identifier: MIT
// The CLUT packer on generated banks of 10 to 65,535 sprites, beside
// first-fit decreasing on the same sets. Kinds: random sets of 2 to 16 of
// 512 colours; sprites of a few characters' palettes; the two
// constructions that lead first-fit astray; sets of 10 of 64 colours,
// few pairs of which share a block; sets of 16 of 20 colours, no two
// distinct ones of which share a block. Counters: blocks found, the lower
// bound, proven (0 or 1) and search steps.
#include <bankjoin/pack/pack.h>

#include <tests/support/pack_cases.h>

#include <benchmark/benchmark.h>

namespace {

using namespace bankjoin::pack_cases;

enum kind { random_sets, palettes, halves, locked, ten_of_64, sixteen_of_20 };

sets_t make_case(std::int64_t which, std::size_t sprites) {
    rng_t rng{static_cast<std::uint64_t>(which) * 1000003u + sprites};
    sets_t sets;
    switch (which) {
        case random_sets:
            for (std::size_t i = 0; i < sprites; ++i) sets.push_back(random_set(rng, 2 + rng.below(15), 512));
            break;
        case palettes:
            sets = palette_sprites(rng, sprites, std::max<std::size_t>(2, sprites / 25));
            break;
        case halves:
            sets = halves_fed_alternately((sprites + 9) / 10, 5, 16);
            break;
        case locked:
            sets = intersections_locked_by_two_colours((sprites + 13) / 14, 16);
            break;
        case ten_of_64:
            for (std::size_t i = 0; i < sprites; ++i) sets.push_back(random_set(rng, 10, 64));
            break;
        default:
            for (std::size_t i = 0; i < sprites; ++i) sets.push_back(random_set(rng, 16, 20));
            break;
    }
    return sets;
}

void report(benchmark::State& state, const bankjoin::pack_result& r) {
    state.counters["blocks"] = static_cast<double>(r.block_count);
    state.counters["lower_bound"] = static_cast<double>(r.lower_bound);
    state.counters["proven"] = r.proven() ? 1 : 0;
    state.counters["steps"] = static_cast<double>(r.steps);
}

void pack(benchmark::State& state) {
    const sets_t sets = make_case(state.range(0), static_cast<std::size_t>(state.range(1)));
    bankjoin::pack_result r;
    for (auto _ : state) {
        r = bankjoin::pack_colour_sets(sets);
        benchmark::DoNotOptimize(r.block_of.data());
    }
    report(state, r);
}

void first_fit_decreasing(benchmark::State& state) {
    const sets_t sets = make_case(state.range(0), static_cast<std::size_t>(state.range(1)));
    bankjoin::pack_result r;
    for (auto _ : state) {
        r = bankjoin::pack_first_fit_decreasing(sets, 16);
        benchmark::DoNotOptimize(r.block_of.data());
    }
    report(state, r);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"kind", "sprites"});
    for (const std::int64_t k : {random_sets, palettes, halves, locked})
        for (const std::int64_t n : {10, 100, 200, 1000, 2000, 10000}) b->Args({k, n});
    for (const std::int64_t k : {ten_of_64, sixteen_of_20})
        for (const std::int64_t n : {2000, 10000, 65535}) b->Args({k, n});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(pack)->Apply(sizes);
BENCHMARK(first_fit_decreasing)->Apply(sizes);

BENCHMARK_MAIN();
