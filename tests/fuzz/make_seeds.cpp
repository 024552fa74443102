// SPDX-License-Identifier: MIT
// Writes the seed corpora of the fuzz targets from the test fixtures:
// make_seeds DIR writes DIR/bank, DIR/merge, DIR/convert and DIR/pack. The bank corpus
// keeps a refused bank for each refusal of the input check. A test checks
// that the committed corpora hold what this writes.
#include <bankjoin/bank/sprite_bank.h>
#include <tests/support/bank_builder.h>
#include <tests/support/disk.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace bankjoin;

using test_bank::bytes;
using test_bank::make_bank;
using test_bank::put32;

namespace {

struct refused_seed {
    const char* name;
    bytes bank;
    const char* reason;  // the input check's, word for word
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    for (const char* sub : {"", "/bank", "/merge", "/convert", "/pack"}) mkdir((dir + sub).c_str(), 0755);

    const std::vector<bytes> banks = {
        make_bank({{16, 8, 0}, {8, 4, 0}}).file,
        make_bank({{32, 2, 3}}, {2, 0, true, 2}).file,
        make_bank({{7, 3, 1}, {1, 5, 0}, {0, 0, 0}}, {3, 5, false, 3}).file,
        make_bank({}, {1, 2, false, 4}).file,
        bytes{0, 0, 0, 0, 12, 0, 0, 0, 12, 0, 0, 0},  // a header and no CLUT block
        make_bank({}).file,                           // 44 bytes: the CLUT block ends the file
    };
    bool ok = true;
    for (std::size_t i = 0; i < banks.size(); ++i) {
        ok = ok && write_file(dir + "/bank/seed" + std::to_string(i), banks[i]);
    }
    // One refused bank for each way the input check refuses one (seed4 above
    // is the CLUT block's), each checked to be refused for that reason.
    const bytes base = banks[0];  // CLUT at 12, two entries at 44, pixels 60 to 140
    const auto spoilt = [&](const std::function<void(bytes&)>& spoil) {
        bytes b = base;
        spoil(b);
        return b;
    };
    const refused_seed refused[] = {
        {"too-short", spoilt([](bytes& b) { b.resize(11); }),
         "too short for a sprite bank: 11 bytes, and the header alone takes 12"},
        {"table-of-one", spoilt([](bytes& b) {
             b[0] = 1;
             put32(b, 8, 133);
         }),
         "table of 1 sprite entry at offset 133 runs past the end of the 140-byte file"},
        {"table", spoilt([](bytes& b) { put32(b, 8, 130); }),
         "table of 2 sprite entries at offset 130 runs past the end of the 140-byte file"},
        {"pixels-past-the-end", spoilt([](bytes& b) { b.resize(139); }),
         "sprite 1: pixel data at offset 124 run past the end of the 139-byte file"},
        {"pixels-apart", spoilt([](bytes& b) { put32(b, 56, 73); }),
         "sprite 1: pixel data at offset 125 do not follow those of sprite 0, which end at offset 124"},
    };
    const result<bank_parts> seed4 = check_bank(banks[4]);
    ok = ok && !seed4.ok() && seed4.error.reason == "CLUT block at offset 12 runs past the end of the 12-byte file";
    for (const refused_seed& r : refused) {
        const result<bank_parts> check = check_bank(r.bank);
        if (check.ok() || check.error.reason != r.reason) {
            std::fprintf(stderr, "make_seeds: refused-%s: not refused as \"%s\"\n", r.name, r.reason);
            return 1;
        }
        ok = ok && write_file(dir + "/bank/refused-" + r.name, r.bank);
    }
    // Merges: a flag byte, then length-prefixed inputs.
    const std::vector<std::vector<std::size_t>> merges = {{0, 1}, {0, 3, 2}, {1, 1}, {2}, {0, 4}};
    for (std::size_t merge = 0; merge < merges.size(); ++merge) {
        bytes frame{static_cast<std::uint8_t>(merge % 2)};
        for (std::size_t i : merges[merge]) {
            frame.push_back(static_cast<std::uint8_t>(banks[i].size()));
            frame.push_back(static_cast<std::uint8_t>(banks[i].size() >> 8));
            frame.insert(frame.end(), banks[i].begin(), banks[i].end());
        }
        ok = ok && write_file(dir + "/merge/seed" + std::to_string(merge), frame);
    }
    // Conversion: a palette, counts 3 and 1, and the three groups of the tests.
    bytes convert = {0x00, 0x00, 0xF0, 0x00, 0x0F, 0xFF, 0x1F, 0xFF, 0x01, 0x23, 0x0F, 0x00, 0x00, 0xF0, 0x00,
                     0x0F, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0A, 0xBC, 0x00, 0x00,
                     0xFF, 0xFF, 3,    1,    0x80, 0x01, 0x40, 0x02, 0x20, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0xFF,
                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0};
    ok = ok && write_file(dir + "/convert/seed0", convert);
    convert[32] = 2;
    convert[33] = 129;
    ok = ok && write_file(dir + "/convert/seed1", convert);
    // Packing: a capacity byte, a budget byte, then sets as a length and
    // that many little-endian symbols. Three sets that fit one block; the
    // chain of items two apart that do not fit together, fed so that
    // first-fit pairs the wrong neighbours (capacity 4); and sprites of two
    // palettes sharing the transparent entry.
    const auto pack_seed = [](std::uint8_t capacity, std::uint8_t budget,
                              const std::vector<std::vector<std::uint16_t>>& sets) {
        bytes b{static_cast<std::uint8_t>(capacity - 1), budget};
        for (const auto& set : sets) {
            b.push_back(static_cast<std::uint8_t>(set.size()));
            for (const std::uint16_t x : set) {
                b.push_back(static_cast<std::uint8_t>(x));
                b.push_back(static_cast<std::uint8_t>(x >> 8));
            }
        }
        return b;
    };
    ok = ok && write_file(dir + "/pack/seed0", pack_seed(16, 255, {{0, 1, 2}, {2, 3}, {0x7FFF}}));
    ok = ok && write_file(dir + "/pack/seed1",
                          pack_seed(4, 255, {{2, 3, 4}, {3, 4, 5}, {4, 5, 6}, {5, 6, 7}, {1, 2, 3}, {6, 7, 8}}));
    ok = ok &&
         write_file(
             dir + "/pack/seed2",
             pack_seed(5, 3,
                       {{0, 10, 11, 12}, {0, 20, 21}, {0, 11, 13}, {0, 21, 22, 23}, {0, 12, 13}, {0, 20, 22}, {}}));
    if (!ok) std::fprintf(stderr, "make_seeds: %s: cannot write\n", dir.c_str());
    return ok ? 0 : 1;
}
