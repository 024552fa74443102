// SPDX-License-Identifier: MIT
#include <bankjoin/base/big_block.h>

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace bankjoin {

big_block allocate_big_block(std::uint64_t size) {
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    // This bound keeps the rounding below from wrapping and the narrowing to size_t from losing
    // bits.
    if (size > SIZE_MAX - huge_page) return nullptr;
    // malloc(0) may return null, which a caller would take for a failure.
    const auto n = static_cast<std::size_t>(size > 0 ? size : 1);
    if (n < huge_page) return big_block(static_cast<std::uint8_t*>(std::malloc(n)));
    // Rounds up to whole 2 MiB pages: 3 MiB becomes 4 MiB.
    const std::size_t rounded = (n + huge_page - 1) / huge_page * huge_page;
    void* block = nullptr;
    if (posix_memalign(&block, huge_page, rounded) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(block, rounded, MADV_HUGEPAGE);  // a hint; without it the pages are small
#endif
    return big_block(static_cast<std::uint8_t*>(block));
}

}  // namespace bankjoin
