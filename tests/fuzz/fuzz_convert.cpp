// The conversion routines against formulations of their own: colours by
// arithmetic and pixels plane by plane (support/convert_model.h), sizes
// record by record. Input: a 32-byte palette, two counts, then planar groups;
// the same bytes serve as a planar_entry table.
#include "convert/convert.h"
#include "fuzz_target.h"
#include "support/bank_builder.h"
#include "support/convert_model.h"

#include <cstring>
#include <vector>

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
    std::vector<std::uint8_t> same(groups, groups + 8 * wanted);
    planar_to_packed(same.data(), same.data(), first, second);
    for (std::size_t g = 0; g < wanted; ++g) {
        const auto expected = convert_model::group(groups + 8 * g);
        for (unsigned k = 0; k < 8; ++k) {
            FUZZ_REQUIRE(out[8 * g + k] == expected[k]);
            FUZZ_REQUIRE(same[8 * g + k] == out[8 * g + k]);
        }
    }
    for (std::size_t i = 8 * wanted; i < out.size(); ++i) FUZZ_REQUIRE(out[i] == 0xA5);

    const std::size_t records = size / 8;
    const auto last = static_cast<std::uint16_t>(data[0] % records);
    std::uint64_t sum = 0;
    for (std::size_t r = 0; r <= last; ++r) sum += std::uint64_t{data[8 * r + 4]} * data[8 * r + 5] * 8;
    FUZZ_REQUIRE(planar_size(data, last) == sum);
    return 0;
}
