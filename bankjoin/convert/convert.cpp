// SPDX-License-Identifier: MIT
// The conversions work on whole machine words: four colour words, or one
// planar group, per 64-bit word, and twice that per 128-bit register where
// SSE2 is there. Loads and stores are all of the unaligned kind (memcpy, or
// the unaligned SSE2 forms), so no buffer needs any alignment.
//
// Overlap. Both routines give exactly the bytes of their one-at-a-time form
// (colour word by colour word, group by group, each read before its own
// result is written) for every placement of the destination against the
// source: apart, equal, or overlapping either way. Where the destination
// starts inside the source, past its first byte, later input is overwritten
// before it is read and the one-at-a-time order decides the result; that
// case alone takes the one-at-a-time path. Everywhere else a block of input
// is read whole before its output is written, which gives the same bytes.
//
// Planar groups go eight at a time (two 256-bit registers) where the
// processor has AVX2, four at a time (two 128-bit registers) with SSSE3,
// both chosen when the call is made, and else with SSE2 or a word at a time.
// Every path gives the bytes of the word at a time.
#include <bankjoin/convert/convert.h>

#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/pixels.h>
#include <bankjoin/base/simd.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if BANKJOIN_SSE2
#include <emmintrin.h>
#endif
#if BANKJOIN_SSSE3
#include <tmmintrin.h>
#endif
#if BANKJOIN_AVX2
#include <immintrin.h>
#endif

namespace bankjoin {

namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "words are read in one of the two plain byte orders");

constexpr std::size_t palette_size = clut_block_size;  // bytes of 16 colour words, and of one CLUT block
constexpr std::size_t colour_word_size = 2;
constexpr std::size_t group_size = 8;  // bytes of one planar group, and of its packed pixels
constexpr std::size_t planar_entry_size = 8;

// Bytes p[0] to p[7] as a number, p[0] the least significant.
std::uint64_t load_little_endian(const unsigned char* p) {
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        for (unsigned i = 8; i-- > 0;) v = (v << 8) | p[i];
    }
    return v;
}

void store_little_endian(unsigned char* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (unsigned i = 0; i < 8; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v);
    }
}

// True when the destination begins inside the source's `size` bytes past its
// first byte: only then can a write reach input not yet read.
bool overwrites_unread_input(const void* source, const void* destination, std::size_t size) {
    const std::uintptr_t gap = reinterpret_cast<std::uintptr_t>(destination) - reinterpret_cast<std::uintptr_t>(source);
    return gap != 0 && gap < size;
}

// --- Colour words -----------------------------------------------------------
//
// A colour word read little-endian, as a 16-bit lane of a larger word, has
// its bytes exchanged: lane bits 0-3 hold the first component (word bits
// 8-11), lane bits 12-15 the second (word bits 4-7) and lane bits 8-11 the
// third (word bits 0-3). Each moves to its slot with one shift and one mask,
// none crossing into another lane.
// The slots are the CLUT entry's own, of which a colour word fills the low
// four bits.
constexpr std::uint16_t first_slot = clut_entry_slots({15, 0, 0}), second_slot = clut_entry_slots({0, 15, 0}),
                        third_slot = clut_entry_slots({0, 0, 15}), set_bit = clut_entry_bit15;

// Four colour words, read little-endian, to their four CLUT entries. An
// entry without bit 15 is at most 0x3DEF, so adding 0x7FFF carries into bit
// 15 exactly when the entry is not 0, and never into the next lane.
constexpr std::uint64_t clut_entries(std::uint64_t words) {
    constexpr std::uint64_t lanes = 0x0001000100010001;
    const std::uint64_t e =
        (words & first_slot * lanes) | ((words >> 7) & second_slot * lanes) | ((words << 2) & third_slot * lanes);
    return e | ((e + 0x7FFF * lanes) & set_bit * lanes);
}

// The word arithmetic gives the entry layout's own result: the components in
// their slots, and the bit-15 rule.
constexpr bool follows_the_entry_layout(std::uint16_t word) {
    const auto lane = static_cast<std::uint64_t>((word >> 8) | ((word & 0xFF) << 8));  // read little-endian
    const clut_components c{static_cast<std::uint8_t>((word >> 8) & 15), static_cast<std::uint8_t>((word >> 4) & 15),
                            static_cast<std::uint8_t>(word & 15)};
    return clut_entries(lane) == with_bit15_rule(clut_entry_slots(c));
}
static_assert(follows_the_entry_layout(0x0000) && follows_the_entry_layout(0xF000) &&
              follows_the_entry_layout(0x0FFF) && follows_the_entry_layout(0x0123) &&
              follows_the_entry_layout(0x0001) && follows_the_entry_layout(0x0100));

#if BANKJOIN_SSE2
// Eight colour words, as loaded, to their eight CLUT entries.
__m128i clut_entries(__m128i words) {
    const __m128i e = _mm_or_si128(_mm_or_si128(_mm_and_si128(words, _mm_set1_epi16(first_slot)),
                                                _mm_and_si128(_mm_srli_epi16(words, 7), _mm_set1_epi16(second_slot))),
                                   _mm_and_si128(_mm_slli_epi16(words, 2), _mm_set1_epi16(third_slot)));
    const __m128i zero = _mm_cmpeq_epi16(e, _mm_setzero_si128());
    return _mm_or_si128(e, _mm_andnot_si128(zero, _mm_set1_epi16(static_cast<short>(set_bit))));
}
#endif

// --- Planar groups ----------------------------------------------------------
//
// Read little-endian, a group is a 64-bit word in which bit 8 * (2j + h) +
// 7 - l is plane j's bit of pixel 8h + l (h = 0 for the first byte of the
// plane word, 1 for the second; l = 0 to 7). Its packed pixels, stored
// little-endian, put that bit at 4 * (8h + l) + j. Written as six binary
// digits, a bit's position goes from (j1 j0 h ~l2 ~l1 ~l0) to
// (h l2 l1 l0 j1 j0), ~ marking an inverted digit: a transpose. Each step
// below moves two of the digits at once as a delta swap, which exchanges the
// bits in `mask` with those `shift` places above them. A swap of digits a < b
// exchanges positions where (a, b) are (1, 0) and (0, 1), shift 2^b - 2^a;
// a crossed swap, which also inverts both, exchanges (0, 0) and (1, 1),
// shift 2^a + 2^b.
//
//   start                       (j1 j0 h ~l2 ~l1 ~l0)
//   halves exchanged: invert 5  (~j1 j0 h ~l2 ~l1 ~l0)
//   crossed swap of 0 and 2     (~j1 j0 h l0 ~l1 l2)    mask 0x05 in each byte, shift 5
//   swap of 0 and 4             (~j1 l2 h l0 ~l1 j0)    mask 0xAAAA in each 32 bits, shift 15
//   crossed swap of 1 and 5     (l1 l2 h l0 j1 j0)      mask 0x33333333, shift 34
//   swap of 3 and 5             (h l2 l1 l0 j1 j0)      mask 0xFF00FF00, shift 24
constexpr std::uint64_t mask_0_2 = 0x0505050505050505, mask_0_4 = 0x0000AAAA0000AAAA, mask_1_5 = 0x0000000033333333,
                        mask_3_5 = 0x00000000FF00FF00;
constexpr int shift_0_2 = 5, shift_0_4 = 15, shift_1_5 = 34, shift_3_5 = 24;

template <int shift>
constexpr std::uint64_t delta_swap(std::uint64_t x, std::uint64_t mask) {
    const std::uint64_t t = ((x >> shift) ^ x) & mask;
    return x ^ t ^ (t << shift);
}

constexpr std::uint64_t packed_group(std::uint64_t group) {
    std::uint64_t x = (group << 32) | (group >> 32);
    x = delta_swap<shift_0_2>(x, mask_0_2);
    x = delta_swap<shift_0_4>(x, mask_0_4);
    x = delta_swap<shift_1_5>(x, mask_1_5);
    return delta_swap<shift_3_5>(x, mask_3_5);
}

// The transpose gives the packed pixels in the nibble order of a bank: the
// group 80 01 40 02 20 04 10 08 holds the pixels 1 2 4 8 0 ... 0 8 4 2 1.
constexpr std::uint64_t bytes_as_number(const std::uint8_t (&b)[8]) {
    std::uint64_t v = 0;
    for (unsigned i = 8; i-- > 0;) v = (v << 8) | b[i];
    return v;
}
constexpr std::uint8_t known_group[8] = {0x80, 0x01, 0x40, 0x02, 0x20, 0x04, 0x10, 0x08};
constexpr std::uint8_t known_pixels[8] = {pack_pixel_pair(1, 2), pack_pixel_pair(4, 8), 0, 0, 0, 0,
                                          pack_pixel_pair(8, 4), pack_pixel_pair(2, 1)};
static_assert(packed_group(bytes_as_number(known_group)) == bytes_as_number(known_pixels));

// With a byte shuffle (pshufb) first, the digits of the byte's place are
// laid out as the steps need them, and one swap is saved:
//
//   start                          (j1 j0 h ~l2 ~l1 ~l0)
//   bytes shuffled                 (h j0 ~j1 ~l2 ~l1 ~l0)   new byte n from byte group_order[n]
//   crossed swap of 0 and 2        (h j0 ~j1 l0 ~l1 l2)     as above
//   swap of 0 and 4                (h l2 ~j1 l0 ~l1 j0)     as above
//   crossed swap of 1 and 3        (h l2 l1 l0 j1 j0)       mask 0x33 in even bytes, shift 10
constexpr std::uint8_t group_order[8] = {4, 0, 6, 2, 5, 1, 7, 3};
constexpr std::uint64_t mask_1_3 = 0x0033003300330033;
constexpr int shift_1_3 = 10;

constexpr std::uint64_t shuffled_group(std::uint64_t group) {
    std::uint64_t x = 0;
    for (unsigned n = 0; n < 8; ++n) x |= ((group >> (8 * group_order[n])) & 0xFF) << (8 * n);
    x = delta_swap<shift_0_2>(x, mask_0_2);
    x = delta_swap<shift_0_4>(x, mask_0_4);
    return delta_swap<shift_1_3>(x, mask_1_3);
}

// Both are permutations of the bits: the same for every bit alone is the
// same for every group.
constexpr bool shuffled_is_packed() {
    for (unsigned bit = 0; bit < 64; ++bit) {
        if (shuffled_group(std::uint64_t{1} << bit) != packed_group(std::uint64_t{1} << bit)) return false;
    }
    return true;
}
static_assert(shuffled_is_packed());

#if BANKJOIN_SSE2
template <int shift>
__m128i delta_swap(__m128i x, std::uint64_t mask) {
    const __m128i t =
        _mm_and_si128(_mm_xor_si128(_mm_srli_epi64(x, shift), x), _mm_set1_epi64x(static_cast<long long>(mask)));
    return _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, shift)));
}

// Two groups, one in each 64-bit half, the same steps as packed_group.
__m128i packed_groups(__m128i groups) {
    __m128i x = _mm_shuffle_epi32(groups, _MM_SHUFFLE(2, 3, 0, 1));
    x = delta_swap<shift_0_2>(x, mask_0_2);
    x = delta_swap<shift_0_4>(x, mask_0_4);
    x = delta_swap<shift_1_5>(x, mask_1_5);
    return delta_swap<shift_3_5>(x, mask_3_5);
}
#endif

#if BANKJOIN_SSSE3
template <int shift>
__attribute__((target("ssse3"))) inline __m128i delta_swap_ssse3(__m128i x, std::uint64_t mask) {
    const __m128i t =
        _mm_and_si128(_mm_xor_si128(_mm_srli_epi64(x, shift), x), _mm_set1_epi64x(static_cast<long long>(mask)));
    return _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, shift)));
}

// Two groups, one in each 64-bit half, as shuffled_group.
__attribute__((target("ssse3"))) inline __m128i shuffled_groups(__m128i groups, __m128i order) {
    __m128i x = _mm_shuffle_epi8(groups, order);
    x = delta_swap_ssse3<shift_0_2>(x, mask_0_2);
    x = delta_swap_ssse3<shift_0_4>(x, mask_0_4);
    return delta_swap_ssse3<shift_1_3>(x, mask_1_3);
}

// Converts the whole pairs of groups of `size` bytes, four groups at a time
// (all read before any is written), then two; returns the bytes converted.
__attribute__((target("ssse3"))) std::size_t planar_to_packed_ssse3(const unsigned char* in, unsigned char* out,
                                                                    std::size_t size) {
    const __m128i order = _mm_setr_epi8(4, 0, 6, 2, 5, 1, 7, 3, 12, 8, 14, 10, 13, 9, 15, 11);
    std::size_t done = 0;
    for (; done + 4 * group_size <= size; done += 4 * group_size) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 2 * group_size));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), shuffled_groups(first, order));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + 2 * group_size), shuffled_groups(second, order));
    }
    if (done + 2 * group_size <= size) {
        const __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), shuffled_groups(pair, order));
        done += 2 * group_size;
    }
    return done;
}
#endif

#if BANKJOIN_AVX2
template <int shift>
__attribute__((target("avx2"))) inline __m256i delta_swap_avx2(__m256i x, std::uint64_t mask) {
    const __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi64(x, shift), x),
                                       _mm256_set1_epi64x(static_cast<long long>(mask)));
    return _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, shift)));
}

// Four groups, one in each 64-bit quarter, as shuffled_group.
__attribute__((target("avx2"))) inline __m256i shuffled_groups(__m256i groups, __m256i order) {
    __m256i x = _mm256_shuffle_epi8(groups, order);  // within each 128-bit half: two groups
    x = delta_swap_avx2<shift_0_2>(x, mask_0_2);
    x = delta_swap_avx2<shift_0_4>(x, mask_0_4);
    return delta_swap_avx2<shift_1_3>(x, mask_1_3);
}

// Converts the groups of `size` bytes eight at a time (all read before any
// is written), then four; returns the bytes converted.
__attribute__((target("avx2"))) std::size_t planar_to_packed_avx2(const unsigned char* in, unsigned char* out,
                                                                  std::size_t size) {
    const __m256i order = _mm256_setr_epi8(4, 0, 6, 2, 5, 1, 7, 3, 12, 8, 14, 10, 13, 9, 15, 11, 4, 0, 6, 2, 5, 1, 7, 3,
                                           12, 8, 14, 10, 13, 9, 15, 11);
    std::size_t done = 0;
    for (; done + 8 * group_size <= size; done += 8 * group_size) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done + 4 * group_size));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), shuffled_groups(first, order));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done + 4 * group_size), shuffled_groups(second, order));
    }
    if (done + 4 * group_size <= size) {
        const __m256i four = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), shuffled_groups(four, order));
        done += 4 * group_size;
    }
    return done;
}
#endif

}  // namespace

void convert_palette(const void* source, void* destination) {
    const auto* in = static_cast<const unsigned char*>(source);
    auto* out = static_cast<unsigned char*>(destination);
    if (overwrites_unread_input(source, destination, palette_size)) {
        for (std::size_t i = 0; i < palette_size; i += colour_word_size) {
            const std::uint64_t e = clut_entries(std::uint64_t{in[i]} | std::uint64_t{in[i + 1]} << 8);
            out[i] = static_cast<unsigned char>(e);
            out[i + 1] = static_cast<unsigned char>(e >> 8);
        }
        return;
    }
#if BANKJOIN_SSE2
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), clut_entries(low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), clut_entries(high));
#else
    std::uint64_t words[4];
    for (std::size_t k = 0; k < 4; ++k) words[k] = load_little_endian(in + 8 * k);
    for (std::size_t k = 0; k < 4; ++k) store_little_endian(out + 8 * k, clut_entries(words[k]));
#endif
}

std::uint8_t plane_pixel(std::uint8_t position, const std::uint16_t* planes) {
    if (position > 15) return 0;
    const unsigned bit = 15u - position;
    unsigned result = 0;
    for (unsigned j = 0; j < 4; ++j) result |= ((planes[j] >> bit) & 1u) << j;
    return static_cast<std::uint8_t>(result);
}

void planar_to_packed(const void* source, void* destination, std::uint8_t first_count, std::uint8_t second_count) {
    const auto* in = static_cast<const unsigned char*>(source);
    auto* out = static_cast<unsigned char*>(destination);
    const std::size_t size = group_size * static_cast<std::uint8_t>(first_count * second_count);
    std::size_t done = 0;
#if BANKJOIN_SSE2
    if (!overwrites_unread_input(source, destination, size)) {
#if BANKJOIN_AVX2
        if (cpu_has_avx2()) done = planar_to_packed_avx2(in, out, size);
#endif
#if BANKJOIN_SSSE3
        if (cpu_has_ssse3()) done += planar_to_packed_ssse3(in + done, out + done, size - done);
#endif
        // Four groups at a time, two to a register, all four read before any
        // is written.
        for (; done + 4 * group_size <= size; done += 4 * group_size) {
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
            const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 2 * group_size));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), packed_groups(first));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + 2 * group_size), packed_groups(second));
        }
    }
#endif
    // Group by group: each group is read whole before its output is written.
    for (; done < size; done += group_size) {
        store_little_endian(out + done, packed_group(load_little_endian(in + done)));
    }
}

std::uint32_t planar_size(const void* table, std::uint16_t last) {
    const auto* record = static_cast<const unsigned char*>(table);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i <= last; ++i, record += planar_entry_size) {
        sum += std::uint32_t{record[4]} * record[5] * std::uint32_t{group_size};
    }
    return sum;
}

}  // namespace bankjoin

extern "C" {
void bankjoin_convert_palette(const void* source, void* destination) { bankjoin::convert_palette(source, destination); }
uint8_t bankjoin_plane_pixel(uint8_t position, const uint16_t* planes) {
    return bankjoin::plane_pixel(position, planes);
}
void bankjoin_planar_to_packed(const void* source, void* destination, uint8_t first_count, uint8_t second_count) {
    bankjoin::planar_to_packed(source, destination, first_count, second_count);
}
uint32_t bankjoin_planar_size(const void* table, uint16_t last) { return bankjoin::planar_size(table, last); }
}
