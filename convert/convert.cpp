// Planar groups are converted as whole machine words: one group per 64-bit
// word, and two per 128-bit register where SSE2 is there. Loads and stores
// are all of the unaligned kind (memcpy, or the unaligned SSE2 forms), so no
// buffer needs any alignment.
//
// Overlap. planar_to_packed gives exactly the bytes of its one-at-a-time
// form (group by group, each read before its own output is written) for
// every placement of the destination against the source: apart, equal, or
// overlapping either way. Where the destination starts inside the source,
// past its first byte, later input is overwritten before it is read and the
// one-at-a-time order decides the result; that case alone takes the
// one-at-a-time path. Everywhere else a block of input is read whole before
// its output is written, which gives the same bytes.
#include "convert.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "words are read in one of the two plain byte orders");

constexpr std::size_t palette_entries = 16;
constexpr std::size_t group_size = 8;  // bytes of one planar group, and of its packed pixels
constexpr std::size_t planar_entry_size = 8;

std::uint16_t big_endian_word(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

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
constexpr std::uint64_t mask_0_2 = 0x0505050505050505, mask_0_4 = 0x0000AAAA0000AAAA,
                        mask_1_5 = 0x0000000033333333, mask_3_5 = 0x00000000FF00FF00;
constexpr int shift_0_2 = 5, shift_0_4 = 15, shift_1_5 = 34, shift_3_5 = 24;

template <int shift>
std::uint64_t delta_swap(std::uint64_t x, std::uint64_t mask) {
    const std::uint64_t t = ((x >> shift) ^ x) & mask;
    return x ^ t ^ (t << shift);
}

std::uint64_t packed_group(std::uint64_t group) {
    std::uint64_t x = (group << 32) | (group >> 32);
    x = delta_swap<shift_0_2>(x, mask_0_2);
    x = delta_swap<shift_0_4>(x, mask_0_4);
    x = delta_swap<shift_1_5>(x, mask_1_5);
    return delta_swap<shift_3_5>(x, mask_3_5);
}

#if defined(__SSE2__)
template <int shift>
__m128i delta_swap(__m128i x, std::uint64_t mask) {
    const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi64(x, shift), x),
                                    _mm_set1_epi64x(static_cast<long long>(mask)));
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

}  // namespace

void convert_palette(const void* source, void* destination) {
    const auto* in = static_cast<const unsigned char*>(source);
    auto* out = static_cast<unsigned char*>(destination);
    for (std::size_t i = 0; i < palette_entries; ++i) {
        // Entry i takes the two bytes of colour word i, read before they are
        // written, so the conversion works in place.
        const unsigned c = big_endian_word(in + 2 * i);
        unsigned e = ((c >> 8) & 0xF) | (((c >> 4) & 0xF) << 5) | ((c & 0xF) << 10);
        if (e != 0) e |= 0x8000;
        out[2 * i] = static_cast<unsigned char>(e);
        out[2 * i + 1] = static_cast<unsigned char>(e >> 8);
    }
}

std::uint8_t plane_pixel(std::uint8_t position, const std::uint16_t* planes) {
    if (position > 15) return 0;
    const unsigned bit = 15u - position;
    unsigned result = 0;
    for (unsigned j = 0; j < 4; ++j) result |= ((planes[j] >> bit) & 1u) << j;
    return static_cast<std::uint8_t>(result);
}

void planar_to_packed(const void* source, void* destination, std::uint8_t first_count,
                      std::uint8_t second_count) {
    const auto* in = static_cast<const unsigned char*>(source);
    auto* out = static_cast<unsigned char*>(destination);
    const std::size_t size = group_size * static_cast<std::uint8_t>(first_count * second_count);
    std::size_t done = 0;
#if defined(__SSE2__)
    if (!overwrites_unread_input(source, destination, size)) {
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
