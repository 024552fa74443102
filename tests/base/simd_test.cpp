// SPDX-License-Identifier: MIT
// The processor's features as simd.h asks for them, against the compiler's
// own answer (which the commands no longer link, for its cost at start-up).
#include <bankjoin/base/simd.h>

#include <gtest/gtest.h>

namespace bankjoin {

#if BANKJOIN_SSSE3
TEST(Simd, TheProcessorsFeaturesAreTheCompilersAnswer) {
    __builtin_cpu_init();
    EXPECT_EQ(cpu_has_ssse3(), __builtin_cpu_supports("ssse3") != 0);
#if BANKJOIN_AVX2
    EXPECT_EQ(cpu_has_avx2(), __builtin_cpu_supports("avx2") != 0);
#endif
}
#endif

}  // namespace bankjoin
