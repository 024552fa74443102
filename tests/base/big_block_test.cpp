// SPDX-License-Identifier: MIT
// The block allocator: a block for no bytes still is one, a large block is
// laid out for huge pages, and a size that cannot be had is null rather
// than an abort or a block too small.
#include <bankjoin/base/big_block.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace bankjoin {

namespace {

constexpr std::uint64_t huge_page = std::uint64_t{2} << 20;

}  // namespace

TEST(BigBlock, ABlockOfNoBytesIsABlockOfOne) {
    const big_block block = allocate_big_block(0);
    ASSERT_NE(block, nullptr);
    block.get()[0] = 0xa5;  // the one byte is there to be written (the sanitizers watch)
    EXPECT_EQ(block.get()[0], 0xa5);
}

TEST(BigBlock, EverySizeAroundTheHugePageIsWritableToItsLastByte) {
    for (const std::uint64_t size : {std::uint64_t{1}, huge_page - 1, huge_page, huge_page + 1, 3 * huge_page + 5}) {
        const big_block block = allocate_big_block(size);
        ASSERT_NE(block, nullptr) << size;
        std::memset(block.get(), 0x5a, static_cast<std::size_t>(size));
        EXPECT_EQ(block.get()[size - 1], 0x5a) << size;
        if (size >= huge_page) {
            // The huge-page path: aligned to a huge page, so that the hint can
            // take effect.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % huge_page, 0u) << size;
        }
    }
}

// Sizes whose rounding up to huge pages would wrap around are refused before
// any allocator sees them (one that an allocator refuses is null too, but a
// sanitizer's allocator ends the run there instead).
TEST(BigBlock, ASizeThatCannotBeRoundedUpIsNull) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint64_t most_size = std::numeric_limits<std::size_t>::max();
    for (const std::uint64_t size : {most, most_size, most_size - huge_page + 1}) {
        EXPECT_EQ(allocate_big_block(size), nullptr) << size;
    }
}

}  // namespace bankjoin
