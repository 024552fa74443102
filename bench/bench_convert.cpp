// SPDX-License-Identifier: MIT
// Throughput of the conversion routines beside memcpy of the same bytes,
// the floor any of them could reach: planar_to_packed on 4 KiB blocks and on
// the 255 groups of one call, each beside memcpy of as many bytes. The library prints rates in units of
// 2^30 bytes a second ("G/s").
#include <bankjoin/convert/convert.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace bankjoin {

namespace {

std::vector<std::uint8_t> noise(std::size_t size) {
    std::vector<std::uint8_t> b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    return b;
}

// 255 groups per call, the most one call converts.
void planar_to_packed_255_groups(benchmark::State& state) {
    const auto source = noise(255 * 8);
    std::vector<std::uint8_t> out(source.size());
    for (auto _ : state) {
        planar_to_packed(source.data(), out.data(), 255, 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

// A block of 4 KiB (512 groups), in calls of at most 255 groups as a
// caller converts one that large: 255, 255 and 2.
void planar_to_packed_4_kib(benchmark::State& state) {
    const auto source = noise(4096);
    std::vector<std::uint8_t> out(source.size());
    for (auto _ : state) {
        std::size_t done = 0;
        for (const std::uint8_t groups : {255, 255, 2}) {
            planar_to_packed(source.data() + done, out.data() + done, groups, 1);
            done += std::size_t{groups} * 8;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

// The same in place, as an importer converts data it has just read.
void planar_to_packed_255_groups_in_place(benchmark::State& state) {
    auto buffer = noise(255 * 8);
    for (auto _ : state) {
        planar_to_packed(buffer.data(), buffer.data(), 255, 1);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void convert_palette_one_block(benchmark::State& state) {
    const auto source = noise(32);
    std::vector<std::uint8_t> out(32);
    for (auto _ : state) {
        convert_palette(source.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 32));
}

void memcpy_bytes(benchmark::State& state) {
    const auto source = noise(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> out(source.size());
    for (auto _ : state) {
        std::memcpy(out.data(), source.data(), source.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

}  // namespace

BENCHMARK(planar_to_packed_4_kib);
BENCHMARK(memcpy_bytes)->Arg(4096);
BENCHMARK(planar_to_packed_255_groups);
BENCHMARK(planar_to_packed_255_groups_in_place);
BENCHMARK(memcpy_bytes)->Arg(255 * 8);
BENCHMARK(convert_palette_one_block);
BENCHMARK(memcpy_bytes)->Arg(32);

}  // namespace bankjoin

// Outside the namespace: the program's main.
BENCHMARK_MAIN();
