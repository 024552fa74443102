// SPDX-License-Identifier: MIT
// The conversion routines against formulations of their own: colours by
// arithmetic and pixels plane by plane (tests/support/convert_model.h), group by
// group through plane_pixel, sizes record by record. Input: a 32-byte
// palette, two counts, then planar groups; the same bytes serve as a
// planar_entry table, and byte 1 also picks how far the destination of one
// conversion sits from its source.
#include <bankjoin/convert/convert.h>
#include <tests/support/bank_builder.h>
#include <tests/support/convert_model.h>
#include "fuzz_target.h"

#include <cstring>
#include <vector>

using namespace bankjoin;

namespace {

// Converts `groups` (bytes 8 * wanted) placed at `source` in a buffer of
// guard bytes, output at `destination`, and requires the whole buffer to
// come out as the reference leaves it.
void require_as_reference(const std::uint8_t* groups, std::size_t wanted, std::uint8_t first, std::uint8_t second,
                          std::size_t source, std::size_t destination) {
    std::vector<std::uint8_t> buffer((source > destination ? source : destination) + 8 * wanted + 16, 0xA5);
    if (wanted != 0) std::memcpy(&buffer[source], groups, 8 * wanted);
    std::vector<std::uint8_t> expected = buffer;
    convert_model::planar_to_packed_by_plane_pixel(expected, source, destination, wanted);
    planar_to_packed(&buffer[source], &buffer[destination], first, second);
    FUZZ_REQUIRE(buffer == expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 34) return 0;
    std::uint8_t palette[32];
    convert_palette(data, palette);
    std::uint8_t in_place[32];
    std::memcpy(in_place, data, 32);
    convert_palette(in_place, in_place);
    for (unsigned i = 0; i < 16; ++i) {
        const auto word = static_cast<std::uint16_t>(data[2 * i] * 256u + data[2 * i + 1]);
        FUZZ_REQUIRE(test_bank::get16(&palette[2 * i]) == convert_model::entry(word));
        FUZZ_REQUIRE(in_place[2 * i] == palette[2 * i] && in_place[2 * i + 1] == palette[2 * i + 1]);
    }

    const std::uint8_t first = data[32], second = data[33];
    const std::uint8_t* groups = data + 34;
    std::size_t available = (size - 34) / 8;
    std::size_t wanted = (first * second) % 256;
    if (wanted > available) return 0;  // the caller answers for buffer sizes
    std::vector<std::uint8_t> out(8 * wanted + 8, 0xA5);
    planar_to_packed(groups, out.data(), first, second);
    for (std::size_t g = 0; g < wanted; ++g) {
        const auto expected = convert_model::group(groups + 8 * g);
        for (unsigned k = 0; k < 8; ++k) FUZZ_REQUIRE(out[8 * g + k] == expected[k]);
    }
    for (std::size_t i = 8 * wanted; i < out.size(); ++i) FUZZ_REQUIRE(out[i] == 0xA5);

    // Apart, in place, and the destination up to 40 bytes before or after
    // the source, at an odd address as often as not.
    const std::size_t apart = 8 * wanted + 3;
    const std::size_t shift = data[1] % 41, base = 41 + data[1] % 2;
    require_as_reference(groups, wanted, first, second, 1, 1 + apart);
    require_as_reference(groups, wanted, first, second, 1 + apart, 1);
    require_as_reference(groups, wanted, first, second, base, base);
    require_as_reference(groups, wanted, first, second, base, base + shift);
    require_as_reference(groups, wanted, first, second, base + shift, base);

    const std::size_t records = size / 8;
    const auto last = static_cast<std::uint16_t>(data[0] % records);
    std::uint64_t sum = 0;
    for (std::size_t r = 0; r <= last; ++r) sum += std::uint64_t{data[8 * r + 4]} * data[8 * r + 5] * 8;
    FUZZ_REQUIRE(planar_size(data, last) == sum);
    return 0;
}
