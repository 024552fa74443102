// Writes the seed corpora of the fuzz targets from the test fixtures:
// make_seeds DIR writes DIR/bank, DIR/merge and DIR/convert.
#include "support/bank_builder.h"
#include "support/disk.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

using test_bank::bytes;
using test_bank::make_bank;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    for (const char* sub : {"", "/bank", "/merge", "/convert"}) mkdir((dir + sub).c_str(), 0755);

    const std::vector<bytes> banks = {
        make_bank({{16, 8, 0}, {8, 4, 0}}).file,
        make_bank({{32, 2, 3}}, {2, 0, true, 2}).file,
        make_bank({{7, 3, 1}, {1, 5, 0}, {0, 0, 0}}, {3, 5, false, 3}).file,
        make_bank({}, {1, 2, false, 4}).file,
        bytes{0, 0, 0, 0, 12, 0, 0, 0, 12, 0, 0, 0},  // a header and no CLUT block
    };
    bool ok = true;
    for (std::size_t i = 0; i < banks.size(); ++i) {
        ok = ok && write_file(dir + "/bank/seed" + std::to_string(i), banks[i]);
    }
    // Merges: a flag byte, then length-prefixed inputs.
    const std::vector<std::vector<std::size_t>> merges = {{0, 1}, {0, 3, 2}, {1, 1}, {2}, {0, 4}};
    for (std::size_t m = 0; m < merges.size(); ++m) {
        bytes frame{static_cast<std::uint8_t>(m % 2)};
        for (std::size_t i : merges[m]) {
            frame.push_back(static_cast<std::uint8_t>(banks[i].size()));
            frame.push_back(static_cast<std::uint8_t>(banks[i].size() >> 8));
            frame.insert(frame.end(), banks[i].begin(), banks[i].end());
        }
        ok = ok && write_file(dir + "/merge/seed" + std::to_string(m), frame);
    }
    // Conversion: a palette, counts 3 and 1, and the three groups of the tests.
    bytes convert = {0x00, 0x00, 0xF0, 0x00, 0x0F, 0xFF, 0x1F, 0xFF, 0x01, 0x23, 0x0F, 0x00, 0x00, 0xF0, 0x00, 0x0F,
                     0x00, 0x01, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0A, 0xBC, 0x00, 0x00, 0xFF, 0xFF,
                     3,    1,    0x80, 0x01, 0x40, 0x02, 0x20, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                     0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0};
    ok = ok && write_file(dir + "/convert/seed0", convert);
    convert[32] = 2;
    convert[33] = 129;
    ok = ok && write_file(dir + "/convert/seed1", convert);
    if (!ok) std::fprintf(stderr, "make_seeds: %s: cannot write\n", dir.c_str());
    return ok ? 0 : 1;
}
