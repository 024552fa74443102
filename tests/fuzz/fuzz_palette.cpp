// SPDX-License-Identifier: MIT
// Any bytes as a palette file, the first byte choosing its format (.gpl,
// .pal, .hex, .act by its value modulo 4). The reader either refuses them
// with one printable line or gives 1 to 4080 colours, a transparent index
// among them; their CLUT blocks, written back in the same format and read
// again, are the same blocks, every transparent entry now opaque black.
#include <bankjoin/palette/palette_file.h>
#include "fuzz_target.h"

#include <vector>

using namespace bankjoin;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto format = static_cast<palette_format>(data[0] % 4);
    const result<palette_colours> read = read_palette(format, {data + 1, size - 1});
    if (!read) {
        FUZZ_REQUIRE(!read.error.reason.empty());
        for (const char c : read.error.reason) FUZZ_REQUIRE(c >= 0x20 && c < 0x7f);
        return 0;
    }
    FUZZ_REQUIRE(!read->colours.empty() && read->colours.size() <= max_palette_colours);
    FUZZ_REQUIRE(!read->transparent || *read->transparent < read->colours.size());
    const std::vector<palette_block> blocks = palette_blocks(*read, std::nullopt);
    FUZZ_REQUIRE(blocks.size() == (read->colours.size() + 15) / 16);
    if (!check_palette_room(format, blocks.size()).ok()) return 0;
    const std::vector<std::uint8_t> written = palette_file_bytes(format, blocks, "fuzz");
    const result<palette_colours> again = read_palette(format, written);
    FUZZ_REQUIRE(again.ok());
    std::vector<palette_block> want = blocks;
    for (palette_block& block : want) {
        for (std::uint16_t& clut_entry : block) {
            if (clut_entry == transparent_clut_entry) clut_entry = 0x8000;
        }
    }
    FUZZ_REQUIRE(palette_blocks(*again, std::nullopt) == want);
    return 0;
}
