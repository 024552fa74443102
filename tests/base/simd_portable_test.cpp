// SPDX-License-Identifier: MIT
// Built against a portable twin (BANKJOIN_PORTABLE): the twins take no SIMD
// path, so that the tests run on them test the portable one.
#include <bankjoin/base/simd.h>

#include <gtest/gtest.h>

#ifndef BANKJOIN_PORTABLE
#error "built against a portable twin, which defines BANKJOIN_PORTABLE"
#endif

namespace bankjoin {

TEST(PortableTwin, TakesNoSimdPath) {
    EXPECT_EQ(BANKJOIN_SSE2, 0);
    EXPECT_EQ(BANKJOIN_SSSE3, 0);
    EXPECT_EQ(BANKJOIN_AVX2, 0);
}

}  // namespace bankjoin
