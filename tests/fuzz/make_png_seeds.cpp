// SPDX-License-Identifier: MIT
// Writes the seed corpus of fuzz_png: make_png_seeds DIR writes DIR/png.
// Small PNG files of every colour type, with and without tRNS and
// interlacing, and damaged ones: a bad CRC, a cut file, a broken zlib
// stream, dimensions beyond the limits.
#include <bankjoin/files/whole_file.h>
#include <tests/support/png_fixture.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace bankjoin;

namespace {

using test_png::bytes;

// Most significant byte first, as PNG stores its integers. The caller must make sure that at + 3
// is inside b, since nothing here checks it.
void put_be32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// IHDR is the first chunk, at 8; its CRC follows its 13 bytes.
void set_size(bytes& file, std::uint32_t width, std::uint32_t height) {
    put_be32(file, 16, width);
    put_be32(file, 20, height);
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from 12, ending
    // just before 29. It is taken after both sizes are written, so a reader gets past the CRC and
    // meets the dimensions themselves.
    put_be32(file, 29, static_cast<std::uint32_t>(crc32(0, &file[12], 17)));
}

// Samples go in row by row with a pixel's channels side by side, so 8 by 4 RGBA gives 128 of them.
test_png::spec pattern(std::uint32_t w, std::uint32_t h, int type, int depth, bool interlaced) {
    test_png::spec s{w, h, type, depth, interlaced, {}, {}, {}};
    const std::uint32_t top = (1u << depth) - 1;
    const int channels = test_png::channels_of(type);
    for (std::uint32_t i = 0; i < w * h; ++i) {
        for (int c = 0; c < channels; ++c) {
            const bool alpha =
                (type == PNG_COLOR_TYPE_RGB_ALPHA && c == 3) || (type == PNG_COLOR_TYPE_GRAY_ALPHA && c == 1);
            // Colour takes one of four even steps from 0 to top: at depth 8, pixel 1 has 7 % 4 =
            // 3, so 255, in channel 0 and 10 % 4 = 2, so 170, in channel 1. Alpha is 0 at every
            // fifth pixel and full elsewhere.
            const std::uint32_t v =
                alpha ? (i % 5 == 0 ? 0 : top) : (i * 7 + static_cast<std::uint32_t>(c) * 3) % 4 * top / 3;
            // Palette samples are indices into the four entries below, so they need a depth of at
            // least 2 unless the caller reduces them.
            s.samples.push_back(static_cast<std::uint16_t>(type == PNG_COLOR_TYPE_PALETTE ? i % 4 : v));
        }
    }
    if (type == PNG_COLOR_TYPE_PALETTE) s.palette = {{0, 0, 0, 0}, {255, 0, 0, 255}, {0, 255, 0, 255}, {9, 9, 9, 255}};
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = std::string(argv[1]) + "/png";
    mkdir(argv[1], 0755);
    mkdir(dir.c_str(), 0755);
    // A seed's place here becomes its file number, so inserting one renumbers those after it.
    std::vector<bytes> seeds;
    seeds.push_back(test_png::encode(pattern(8, 4, PNG_COLOR_TYPE_RGB_ALPHA, 8, false)));
    seeds.push_back(test_png::encode(pattern(6, 5, PNG_COLOR_TYPE_RGB_ALPHA, 16, true)));
    seeds.push_back(test_png::encode(pattern(8, 2, PNG_COLOR_TYPE_PALETTE, 4, false)));
    seeds.push_back(test_png::encode(pattern(9, 9, PNG_COLOR_TYPE_PALETTE, 2, true)));
    seeds.push_back(test_png::encode(pattern(16, 3, PNG_COLOR_TYPE_GRAY, 1, false)));
    test_png::spec keyed = pattern(4, 4, PNG_COLOR_TYPE_GRAY, 16, false);
    // Grey is 0 where i is a multiple of 4, which at width 4 is the whole first column.
    keyed.key = {{0, 0, 0}};
    seeds.push_back(test_png::encode(keyed));
    test_png::spec rgb_key = pattern(10, 3, PNG_COLOR_TYPE_RGB, 8, true);
    rgb_key.key = {{0, 0, 0}};
    seeds.push_back(test_png::encode(rgb_key));
    seeds.push_back(test_png::encode(pattern(4, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false)));

    // A copy, because later push_back calls may move the elements of seeds.
    const bytes good = seeds[0];
    const std::size_t idat = test_png::chunk_at(good, "IDAT");
    bytes bad_crc = good;
    bad_crc[test_png::chunk_at(good, "IEND") - 1] ^= 1;
    seeds.push_back(bad_crc);
    seeds.push_back(bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(idat + 14)));
    bytes bad_zlib = good;
    bad_zlib[idat + 9] ^= 0x40;
    seeds.push_back(bad_zlib);
    bytes huge = good;
    set_size(huge, 16385, 2);
    seeds.push_back(huge);
    bytes many = good;
    // Neither side reaches the 16385 above; the product, 67117056, is what is large.
    set_size(many, 8192, 8193);
    seeds.push_back(many);
    bytes zero = good;
    set_size(zero, 0, 4);
    seeds.push_back(zero);
    // Indices of 1 and 2 bits, not interlaced: held as stored.
    seeds.push_back(test_png::encode(pattern(16, 2, PNG_COLOR_TYPE_PALETTE, 2, false)));
    test_png::spec one_bit = pattern(24, 2, PNG_COLOR_TYPE_PALETTE, 1, false);
    // Indices 0, 1, 2, 3 become 0, 1, 0, 1 to fit one bit and the two entries kept.
    for (std::uint16_t& v : one_bit.samples) v %= 2;
    one_bit.palette.resize(2);
    seeds.push_back(test_png::encode(one_bit));

    bool ok = true;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const std::string name = dir + "/seed" + std::to_string(i);
        // An empty encoding counts as a failure, and after the first failure nothing more is
        // written.
        ok = ok && !seeds[i].empty() &&
             save_whole_file(name.c_str(), seeds[i].data(), static_cast<std::uint32_t>(seeds[i].size())).ok();
    }
    if (!ok) std::fprintf(stderr, "make_png_seeds: %s: cannot write\n", dir.c_str());
    return ok ? 0 : 1;
}
