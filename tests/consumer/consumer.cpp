// SPDX-License-Identifier: MIT
// Builds a two-sprite bank in memory with the installed library, its CLUT
// converted from 12-bit colour words and its pixels from planar groups, and
// checks it. Exit status 0 when the bank is what it should be.
#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/pixels.h>
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/convert/convert.h>
#include <bankjoin/version.h>

#include <cstdint>
#include <cstdio>
#include <vector>

// Names of the program's own that the library must leave alone: nothing of
// it is global.
struct result {};
struct status {};
struct failure {};
[[maybe_unused]] static int done() { return 0; }
[[maybe_unused]] static const int header_size = -1;
[[maybe_unused]] static const int pblk_entry_size = -1;
[[maybe_unused]] static int read_u16le(int) { return -1; }

int main() {
    namespace bj = bankjoin;
    using bj::bank_header, bj::pblk_entry, bj::clut_block_size, bj::bank_parts;
    const bj::library_version linked = bj::version();
    if (linked.major != BANKJOIN_VERSION_MAJOR || linked.minor != BANKJOIN_VERSION_MINOR ||
        linked.patch != BANKJOIN_VERSION_PATCH) {
        std::fprintf(stderr, "consumer: headers of %s, library of %d.%d.%d\n", BANKJOIN_VERSION_STRING, linked.major,
                     linked.minor, linked.patch);
        return 1;
    }
    const pblk_entry sprites[] = {{16, 2, 0, 0}, {16, 1, 0, 0}};
    const std::size_t count = std::size(sprites);
    const bank_header header = bj::merged_header(1, static_cast<std::uint16_t>(count));
    std::size_t pixel_bytes = 0;
    for (const pblk_entry& e : sprites) pixel_bytes += bj::pblk_pixel_size(e);

    std::vector<std::uint8_t> bank(header.pblk_offset + count * bj::pblk_entry_size + pixel_bytes);
    bj::write_header(header, bank.data());

    std::uint8_t palette[clut_block_size] = {};
    palette[2] = 0x0F;  // colour word 1 = 0x0F00
    palette[3] = 0x00;
    bj::convert_palette(palette, bank.data() + header.clut_offset);

    for (std::size_t k = 0; k < count; ++k)
        bj::write_pblk_entry(sprites[k], bank.data() + header.pblk_offset + k * bj::pblk_entry_size);
    bj::apply_offset_rule({bank.data() + header.pblk_offset, count * bj::pblk_entry_size});

    // Three planar groups: plane 0 all ones, so every pixel is 1.
    const std::uint8_t group[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint8_t> planar;
    for (int g = 0; g < 3; ++g) planar.insert(planar.end(), group, group + 8);
    bj::planar_to_packed(planar.data(), bank.data() + header.pblk_offset + count * bj::pblk_entry_size, 3, 1);

    const bj::result<bank_parts> parts = bj::check_bank(bank);
    if (!parts) {
        std::fprintf(stderr, "consumer: bank refused: %s\n", parts.error.reason.c_str());
        return 1;
    }
    const std::uint16_t red = bj::clut_entry_at(bank.data() + parts->clut_at, 1);
    const pblk_entry second = bj::read_pblk_entry(bank.data() + parts->table_at + bj::pblk_entry_size);
    const std::uint8_t* second_data = bank.data() + parts->table_at + bj::pblk_entry_size + second.pixel_offset;
    const bool ok = parts->pixel_total == 24 && red == 0x800F && bj::clut_entry_components(red).red == 15 &&
                    bj::pixel_value(second_data, second, 15, 0) == 1;
    std::printf("consumer: %zu-byte bank, %s\n", bank.size(), ok ? "as expected" : "WRONG");
    return ok ? 0 : 1;
}
