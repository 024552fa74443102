// SPDX-License-Identifier: MIT
#include <bankjoin/make/stored_rows.h>

#include <bankjoin/bank/pixels.h>
#include <bankjoin/base/simd.h>

#include <cstring>

#if BANKJOIN_SSSE3
#include <tmmintrin.h>
#endif

namespace bankjoin {

namespace {

// The 16-entry tables put the two pixels of a byte in place apart and join
// them with an OR: that must give the byte the whole table gives, which is
// pack_pixel_pair's.
constexpr bool pairs_join_by_or(unsigned shift) {
    std::array<std::uint8_t, max_stored_indices> values{}, flags{};
    for (std::size_t i = 0; i < max_stored_indices; ++i) {
        values[i] = static_cast<std::uint8_t>((i + shift) % max_stored_indices);
    }
    stored_row_tables t;
    fill_stored_row_tables(t, 4, values, flags);
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const std::uint8_t first = stored_index(byte, 0, 4), second = stored_index(byte, 1, 4);
        if ((t.as_first[first] | t.as_second[second]) != t.pixels[b][0]) return false;
        if (t.pixels[b][0] != pack_pixel_pair(values[first], values[second])) return false;
    }
    return true;
}
static_assert(pairs_join_by_or(0) && pairs_join_by_or(5));
static_assert(stored_index(0xa5, 0, 4) == 0xa && stored_index(0xa5, 1, 4) == 0x5 && stored_index(0x40, 1, 2) == 0 &&
              stored_index(0x40, 0, 2) == 1 && stored_index(0x80, 0, 1) == 1 && stored_index(0x01, 7, 1) == 1);

template <bool with_flags>
std::uint8_t pack_by_bytes(const stored_row_tables& t, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    const std::size_t step = packed_bytes_per_stored_byte(t.index_bits);
    std::uint8_t met = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(out + i * step, t.pixels[in[i]].data(), step);
        if constexpr (with_flags) met = static_cast<std::uint8_t>(met | t.flags[in[i]]);
    }
    return met;
}

#if BANKJOIN_SSSE3
// The stored bytes in `v` (sixteen, or eight in its low half) of 4-bit
// indices: each nibble looked up in the 16-entry tables (pshufb), the pixels
// joined; the flags gathered in `met`.
template <bool with_flags>
__attribute__((target("ssse3"))) inline __m128i pack_nibbles(const __m128i tables[3], __m128i v, __m128i& met) {
    const __m128i nibble = _mm_set1_epi8(0x0f);
    const __m128i first = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);  // the leftmost pixel of each byte
    const __m128i second = _mm_and_si128(v, nibble);
    if constexpr (with_flags) {
        met = _mm_or_si128(met, _mm_or_si128(_mm_shuffle_epi8(tables[2], first), _mm_shuffle_epi8(tables[2], second)));
    }
    return _mm_or_si128(_mm_shuffle_epi8(tables[0], first), _mm_shuffle_epi8(tables[1], second));
}

template <bool with_flags>
__attribute__((target("ssse3"))) inline void pack_sixteen(const __m128i tables[3], const std::uint8_t* in,
                                                          std::uint8_t* out, __m128i& met) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pack_nibbles<with_flags>(tables, v, met));
}

// Eight stored bytes, for rows of 8 to 15 (a 16- or 24-pixel cell): the
// flags of the upper half are those of bytes 0 again, which changes nothing.
template <bool with_flags>
__attribute__((target("ssse3"))) inline void pack_eight(const __m128i tables[3], const std::uint8_t* in,
                                                        std::uint8_t* out, __m128i& met) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    const __m128i low = _mm_unpacklo_epi64(v, v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), pack_nibbles<with_flags>(tables, low, met));
}

// One row through tables already loaded; the flags gathered in `met`.
template <bool with_flags>
__attribute__((target("ssse3"))) inline void pack_nibble_row(const __m128i tables[3], const std::uint8_t* in,
                                                             std::size_t count, std::uint8_t* out, __m128i& met) {
    if (count < 16) {
        // The last eight bytes overlap the first eight: packed again, to the
        // same bytes.
        pack_eight<with_flags>(tables, in, out, met);
        if (count > 8) pack_eight<with_flags>(tables, in + count - 8, out + count - 8, met);
    } else {
        std::size_t i = 0;
        for (; i + 16 <= count; i += 16) pack_sixteen<with_flags>(tables, in + i, out + i, met);
        // The last few bytes as the last sixteen: those before them are
        // packed again, to the same bytes.
        if (i < count) pack_sixteen<with_flags>(tables, in + count - 16, out + count - 16, met);
    }
}

__attribute__((target("ssse3"))) inline void load_tables(const stored_row_tables& t, __m128i tables[3]) {
    static_assert(stored_index(0x12, 0, 4) == 1, "the leftmost pixel is in the high nibble, as pack_nibbles takes it");
    static_assert(packed_bytes_per_stored_byte(4) == 1, "a stored byte gives a byte of pixels in its place");
    tables[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.as_first.data()));
    tables[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.as_second.data()));
    tables[2] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.index_flags.data()));
}

template <bool with_flags>
__attribute__((target("ssse3"))) std::uint8_t pack_nibbles_ssse3(const stored_row_tables& t, const std::uint8_t* in,
                                                                 std::size_t count, std::uint8_t* out) {
    __m128i tables[3];
    load_tables(t, tables);
    __m128i met = _mm_setzero_si128();
    pack_nibble_row<with_flags>(tables, in, count, out, met);
    if constexpr (with_flags) {
        met = _mm_or_si128(met, _mm_srli_si128(met, 8));
        met = _mm_or_si128(met, _mm_srli_si128(met, 4));
        met = _mm_or_si128(met, _mm_srli_si128(met, 2));
        met = _mm_or_si128(met, _mm_srli_si128(met, 1));
        return static_cast<std::uint8_t>(_mm_cvtsi128_si32(met));
    } else {
        return 0;
    }
}
#endif

template <bool with_flags>
std::uint8_t pack(const stored_row_tables& t, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
#if BANKJOIN_SSSE3
    if (t.index_bits == 4 && count >= 8 && cpu_has_ssse3()) {
        return pack_nibbles_ssse3<with_flags>(t, in, count, out);
    }
#endif
    return pack_by_bytes<with_flags>(t, in, count, out);
}

}  // namespace

std::uint8_t pack_stored_row(const stored_row_tables& t, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    return pack<true>(t, in, count, out);
}

void pack_stored_pixels(const stored_row_tables& t, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    pack<false>(t, in, count, out);
}

#if BANKJOIN_SSSE3
namespace {

__attribute__((target("ssse3"))) void pack_nibble_rows_ssse3(const stored_row_tables& t, const std::uint8_t* in,
                                                             std::size_t in_stride, std::size_t count, std::size_t rows,
                                                             std::uint8_t* out, std::size_t out_stride) {
    __m128i tables[3];
    load_tables(t, tables);
    __m128i met = _mm_setzero_si128();
    for (std::size_t r = 0; r < rows; ++r)
        pack_nibble_row<false>(tables, in + r * in_stride, count, out + r * out_stride, met);
}

}  // namespace
#endif

void pack_stored_rows(const stored_row_tables& t, const std::uint8_t* in, std::size_t in_stride, std::size_t count,
                      std::size_t rows, std::uint8_t* out, std::size_t out_stride) {
#if BANKJOIN_SSSE3
    if (t.index_bits == 4 && count >= 8 && cpu_has_ssse3()) {
        pack_nibble_rows_ssse3(t, in, in_stride, count, rows, out, out_stride);
        return;
    }
#endif
    for (std::size_t r = 0; r < rows; ++r) pack_by_bytes<false>(t, in + r * in_stride, count, out + r * out_stride);
}

}  // namespace bankjoin
