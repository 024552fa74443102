// SPDX-License-Identifier: MIT
// Which instruction sets the code may use, decided here and nowhere else: a
// file with a fast path includes this header and tests these macros, never
// the compiler's own. (The build warns of an undefined macro in #if, and
// warnings are errors in the test builds: a file that tests these without
// including this header is caught.)
//
// - BANKJOIN_SSE2 is 1 where every processor the build is for has SSE2 (the
//   compiler defines __SSE2__, as it does for every x86-64), so SSE2
//   intrinsics may be used without a check; 0 otherwise.
// - BANKJOIN_SSSE3 is 1 where SSSE3 code may be compiled beside the rest
//   (x86 with SSE2, GCC or clang: __attribute__((target("ssse3")))), to be
//   chosen at run time when cpu_has_ssse3() says the processor has it; 0
//   otherwise.
//
// - BANKJOIN_AVX2 is 1 where AVX2 code may be compiled beside the rest, as
//   SSSE3 is, to be chosen at run time when cpu_has_avx2() says so; 0
//   otherwise, and where the compile definition BANKJOIN_NO_AVX2 is given
//   (the twin that tests the SSSE3 paths on a machine that has AVX2).
//
// The compile definition BANKJOIN_PORTABLE makes all three 0: the portable path,
// the one every machine can run. The tests run it as well, on twins of the
// libraries built from the same sources with that definition; every path
// gives the same bytes. Not part of the installed library.
#pragma once

#if !defined(BANKJOIN_PORTABLE) && defined(__SSE2__)
#define BANKJOIN_SSE2 1
#else
#define BANKJOIN_SSE2 0
#endif

#if BANKJOIN_SSE2 && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define BANKJOIN_SSSE3 1
#else
#define BANKJOIN_SSSE3 0
#endif

#if BANKJOIN_SSSE3 && !defined(BANKJOIN_NO_AVX2)
#define BANKJOIN_AVX2 1
#else
#define BANKJOIN_AVX2 0
#endif

#if BANKJOIN_SSSE3
#include <cpuid.h>

namespace bankjoin {

// The processor is asked (CPUID) only when a fast path first wants to know,
// each question once, rather than about every feature at every start: the
// compiler's own __builtin_cpu_supports brings in a constructor that does
// that, some fifteen questions, each a trap to the host on a virtual machine
// (about 50 us of a command's start there).

// Whether this processor runs SSSE3 code: asked of it once, then known.
inline bool cpu_has_ssse3() {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_SSSE3) != 0;
    }();
    return has;
}

// Whether this processor counts the bits of a word in one instruction
// (code compiled with __attribute__((target("popcnt"))), where SSSE3 code
// may be): asked once, then known.
inline bool cpu_has_popcnt() {
    static const bool has = __builtin_cpu_supports("popcnt");
    return has;
}

#if BANKJOIN_AVX2
// Whether this processor (and its system, which saves the registers) runs
// AVX2 code: asked once, then known. The system must have turned on the
// saving of the SSE and AVX registers (XCR0 bits 1 and 2, read by xgetbv
// where the processor says it has it, OSXSAVE).
inline bool cpu_has_avx2() {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
        unsigned saved = 0, high = 0;
        __asm__("xgetbv" : "=a"(saved), "=d"(high) : "c"(0));
        if ((saved & 6u) != 6u) return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
    }();
    return has;
}
#endif

}  // namespace bankjoin
#endif
