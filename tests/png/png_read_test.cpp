// SPDX-License-Identifier: MIT
// The PNG reader: every colour type and bit depth, interlaced or not, both
// forms of tRNS, against the samples the file was written with; and the
// refusals of damaged and oversized files.
#include <bankjoin/png/png_read.h>
#include <bankjoin/png/png_rgba.h>
#include <tests/support/png_fixture.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace bankjoin {

namespace {

using test_png::bytes;
using test_png::rgba;

// Outcome of reading one file. An empty error means that every row and the end of the file were
// read. After a failure partway the vectors still hold what was read up to then, so tests check
// error before they compare pixels.
struct picture {
    std::uint32_t width = 0, height = 0;
    std::vector<rgba> pixels;  // non-indexed images
    bytes indices;             // indexed images
    std::string error;
};

// Reads every row into a whole picture, each pixel where its row says.
picture read_all(result<png_reader_handle> opened) {
    picture p;
    if (!opened) {
        p.error = opened.error.reason;
        return p;
    }
    png_reader& r = **opened;
    const png_description& d = png_described(r);
    p.width = d.width;
    p.height = d.height;
    const bool indexed = d.kind == png_kind::indexed;
    // Both vectors get their full size whatever the kind, and start with filler values. A pixel
    // that no row covers keeps its filler and shows up as a mismatch against the expected samples,
    // where zeros could pass for black or index 0.
    p.pixels.assign(std::size_t{d.width} * d.height, {1, 2, 3, 4});
    p.indices.assign(std::size_t{d.width} * d.height, 0xee);
    // Four bytes per pixel is the RGBA case. Indexed rows use one byte per pixel and fill just the
    // first quarter.
    std::vector<std::uint8_t> row(std::size_t{d.width} * 4);
    // This counts rows as the reader delivers them. In an interlaced image several passes can
    // touch the same y, so k is a plain counter and the position comes from what read_png_row
    // returns.
    const std::uint64_t rows = png_row_count(d);
    for (std::uint64_t k = 0; k < rows; ++k) {
        const result<png_row_place> at = read_png_row(r, row.data());
        if (!at) {
            p.error = at.error.reason;
            return p;
        }
        for (std::uint32_t i = 0; i < at->count; ++i) {
            // Pixel i of the row lands in column x0 + i * dx. In a 13 pixel wide image the second
            // interlacing pass has x0 = 4 and dx = 8, so its two pixels go to columns 4 and 12.
            // Without interlacing x0 is 0 and dx is 1.
            const std::size_t to = std::size_t{at->y} * d.width + at->x0 + i * at->dx;
            if (indexed) {
                p.indices[to] = row[i];
            } else {
                p.pixels[to] = {row[4 * i], row[4 * i + 1], row[4 * i + 2], row[4 * i + 3]};
            }
        }
    }
    // Must come after the last row. Damage behind the pixel data, such as a missing end, can still
    // surface here, so a picture with all its pixels may carry an error.
    if (const status end = finish_png(r); !end.ok()) p.error = end.reason();
    return p;
}

picture read_bytes(const bytes& file) { return read_all(open_png_memory(file)); }

// Scales a sample of the given depth to 0..255, as the reference for the reader's own scaling.
std::uint8_t to_8bit(std::uint32_t v, int depth) {
    // Adding half the divisor rounds to nearest: 128 gives (32640 + 32767) / 65535 = 0, and 129
    // gives (32895 + 32767) / 65535 = 1. The largest product, 65535 * 255, fits easily in 32 bits.
    if (depth == 16) return static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
    // For 1, 2, 4 and 8 bits top is 1, 3, 15 or 255, which all divide 255, so the division below
    // is exact and needs no rounding. A 2-bit sample of 2 becomes 2 * 255 / 3 = 170.
    const std::uint32_t top = (1u << depth) - 1;
    return static_cast<std::uint8_t>(v * 255 / top);
}

// What the reader must give for each pixel, worked out from the samples.
std::vector<rgba> expected_pixels(const test_png::spec& s) {
    const int channels = test_png::channels_of(s.colour_type);
    std::vector<rgba> out;
    for (std::size_t i = 0; i < std::size_t{s.width} * s.height; ++i) {
        // Samples lie row by row with the channels of a pixel side by side, so pixel 4 of an RGB
        // image starts at sample 12.
        const std::uint16_t* v = &s.samples[i * static_cast<std::size_t>(channels)];
        const int d = s.bit_depth;
        switch (s.colour_type) {
            case PNG_COLOR_TYPE_GRAY: {
                const std::uint8_t g = to_8bit(v[0], d);
                // The key is compared with the raw sample, before scaling. At 16 bits, different
                // samples can scale to the same grey, and comparing afterwards would make too many
                // pixels transparent.
                out.push_back({g, g, g, static_cast<std::uint8_t>(s.key && v[0] == (*s.key)[0] ? 0 : 255)});
                break;
            }
            case PNG_COLOR_TYPE_GRAY_ALPHA: {
                const std::uint8_t g = to_8bit(v[0], d);
                out.push_back({g, g, g, to_8bit(v[1], d)});
                break;
            }
            case PNG_COLOR_TYPE_RGB: {
                const bool keyed = s.key && v[0] == (*s.key)[0] && v[1] == (*s.key)[1] && v[2] == (*s.key)[2];
                out.push_back(
                    {to_8bit(v[0], d), to_8bit(v[1], d), to_8bit(v[2], d), static_cast<std::uint8_t>(keyed ? 0 : 255)});
                break;
            }
            // Four channels, RGBA. Palette images do not come here, because their test compares
            // indices instead of colours.
            default:
                out.push_back({to_8bit(v[0], d), to_8bit(v[1], d), to_8bit(v[2], d), to_8bit(v[3], d)});
        }
    }
    return out;
}

// Reads a big-endian 32-bit number, the byte order of PNG lengths, sizes and CRCs. The four bytes
// from at must exist. The casts keep the shift by 24 out of signed int, where a high byte of 0x80
// or more would overflow.
std::uint32_t be32(const bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void put_be32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Sets the CRC of the chunk at `at` to what its type and data give.
void fix_crc(bytes& file, std::size_t at) {
    const std::uint32_t length = be32(file, at);
    // A PNG CRC covers the type and the data but not the length field, hence the start at + 4 and
    // the size length + 4. For the IHDR at offset 8 with 13 data bytes, the CRC is then stored at
    // offset 29. The length field must already be right.
    const auto crc = static_cast<std::uint32_t>(crc32(0, &file[at + 4], length + 4));
    put_be32(file, at + 8 + length, crc);
}

// A chunk of this type and data, with its CRC.
bytes chunk(const char* type, const bytes& data) {
    // Room for length and type. Data is appended next, then four bytes for the CRC, and fix_crc
    // comes last because it reads the length and hashes everything between.
    bytes c(8);
    put_be32(c, 0, static_cast<std::uint32_t>(data.size()));
    std::memcpy(&c[4], type, 4);
    c.insert(c.end(), data.begin(), data.end());
    c.resize(c.size() + 4);
    fix_crc(c, 0);
    return c;
}

// A valid 3x2 image, the starting point that other tests damage or relabel. Its 18 samples run
// from 0 to 238 in steps of 14, so they fit in 8 bits and all differ.
bytes small_rgb() {
    test_png::spec s{3, 2, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}};
    for (std::uint16_t i = 0; i < 18; ++i) s.samples.push_back(static_cast<std::uint16_t>(i * 14));
    return test_png::encode(s);
}

}  // namespace

TEST(PngRead, EveryColourTypeAndDepth) {
    const auto& kinds = test_png::every_colour_type;
    // A fixed seed makes the samples the same on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const auto& kind : kinds) {
        for (const int depth : kind.depths) {
            for (const bool interlaced : {false, true}) {
                for (const bool trns : {false, true}) {
                    // 13 x 11: every pass of the interlacing has pixels, some
                    // of them only a few.
                    test_png::spec s{13, 11, kind.type, depth, interlaced, {}, {}, {}};
                    // The largest sample at this depth: 1 for one bit, 65535 for sixteen. Taking
                    // the random number modulo top + 1 keeps the whole range in use.
                    const std::uint32_t top = (1u << depth) - 1;
                    const int channels = test_png::channels_of(kind.type);
                    for (std::size_t i = 0; i < 13 * 11 * static_cast<std::size_t>(channels); ++i) {
                        s.samples.push_back(static_cast<std::uint16_t>(random() % (top + 1)));
                    }
                    if (kind.type == PNG_COLOR_TYPE_PALETTE) {
                        // One entry for each possible sample, so every random index is valid. The
                        // entry number serves as the blue channel, which keeps all entries
                        // distinct and exposes a palette in the wrong order.
                        for (std::uint32_t i = 0; i <= top; ++i) {
                            const auto v = static_cast<std::uint8_t>(random());
                            // tRNS gives some entries alpha; the rest stay opaque.
                            s.palette.push_back({v, static_cast<std::uint8_t>(v * 3), static_cast<std::uint8_t>(i),
                                                 static_cast<std::uint8_t>(trns && i % 2 == 0 ? i * 7 % 256 : 255)});
                        }
                    } else if (trns && (kind.type == PNG_COLOR_TYPE_GRAY || kind.type == PNG_COLOR_TYPE_RGB)) {
                        // The key is the colour of pixel 5, so that it matches.
                        const std::uint16_t* v = &s.samples[5 * static_cast<std::size_t>(channels)];
                        // Grey images use just the first value of the key; the other two repeat
                        // it. Types with their own alpha channel get no key, so for them the trns
                        // round merely repeats the test with new samples.
                        s.key = {v[0], channels > 1 ? v[1] : v[0], channels > 1 ? v[2] : v[0]};
                    }
                    const std::string what = "type " + std::to_string(kind.type) + ", " + std::to_string(depth) +
                                             " bits" + (interlaced ? ", interlaced" : "") + (trns ? ", tRNS" : "");
                    const bytes file = test_png::encode(s);
                    ASSERT_FALSE(file.empty()) << what;
                    result<png_reader_handle> opened = open_png_memory(file);
                    ASSERT_TRUE(opened.ok()) << what << ": " << opened.error.reason;
                    // A copy, not a reference: read_all takes over the handle below, and d is
                    // still used after that call.
                    const png_description d = png_described(**opened);
                    EXPECT_EQ(d.width, 13u);
                    EXPECT_EQ(d.height, 11u);
                    EXPECT_EQ(d.bit_depth, depth);
                    EXPECT_EQ(d.interlaced, interlaced);
                    const picture p = read_all(std::move(opened));
                    ASSERT_EQ(p.error, "") << what;
                    if (kind.type == PNG_COLOR_TYPE_PALETTE) {
                        EXPECT_EQ(d.kind, png_kind::indexed);
                        EXPECT_EQ(d.palette, s.palette) << what;
                        // Indices arrive one byte per pixel and unscaled, so they must equal the
                        // samples themselves.
                        EXPECT_EQ(p.indices, bytes(s.samples.begin(), s.samples.end())) << what;
                        if (!interlaced) {
                            // Rows as the file stores them, the leftmost pixel
                            // in the high bits, and not a byte more.
                            result<png_reader_handle> again = open_png_memory(file);
                            ASSERT_TRUE(again.ok()) << what;
                            // Bits rounded up to whole bytes. Thirteen pixels take 2 bytes at 1
                            // bit, 4 at 2 bits, 7 at 4 bits and 13 at 8 bits.
                            const std::size_t row_size = (13 * static_cast<std::size_t>(depth) + 7) / 8;
                            for (std::uint32_t y = 0; y < 11; ++y) {
                                // The extra byte at the end is a guard: it must still be 0xee
                                // after the read, or the reader wrote past the row.
                                bytes row(row_size + 1, 0xee);
                                const result<png_row_place> at = read_png_row_as_stored(**again, row.data());
                                ASSERT_TRUE(at.ok()) << what;
                                EXPECT_TRUE(at->y == y && at->x0 == 0 && at->dx == 1 && at->count == 13) << what;
                                EXPECT_EQ(row[row_size], 0xee) << what;
                                for (std::uint32_t x = 0; x < 13; ++x) {
                                    const std::uint32_t bit = x * static_cast<std::uint32_t>(depth);
                                    // Shifts the pixel down to the low bits and masks its
                                    // neighbours. At 2 bits, pixel 5 starts at bit 10, which is
                                    // byte 1 with a shift of 8 - 2 - 2 = 4.
                                    EXPECT_EQ(row[bit / 8] >> (8 - static_cast<std::uint32_t>(depth) - bit % 8) & top,
                                              s.samples[y * 13 + x])
                                        << what << " pixel " << x << "," << y;
                                }
                            }
                            EXPECT_TRUE(finish_png(**again).ok()) << what;
                        }
                    } else {
                        EXPECT_EQ(p.pixels, expected_pixels(s)) << what;
                        if (s.key) {
                            // Pixel 5 supplied the key, so this holds whatever expected_pixels
                            // computes, and shows that the key matched at least once.
                            EXPECT_EQ(p.pixels[5][3], 0) << what;
                        }
                    }
                }
            }
        }
    }
}

TEST(PngRead, InterlacedPassesWithoutColumnsOrRowsAreSkipped) {
    // Images so narrow or short that some of the seven passes hold no
    // pixel: libpng gives those passes no rows, and neither may the reader.
    std::mt19937 random(11);
    // A width of 4 or less empties the second pass, which starts at column 4, and a height of 4 or
    // less empties the third, which starts at row 4. The 1x1 image has a pixel in the first pass
    // alone.
    for (const auto& [width, height] : {std::pair{1u, 8u}, {2u, 8u}, {3u, 5u}, {4u, 1u}, {8u, 2u}, {1u, 1u}}) {
        test_png::spec s{width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, {}, {}, {}};
        for (std::size_t i = 0; i < std::size_t{width} * height * 4; ++i) {
            s.samples.push_back(static_cast<std::uint16_t>(random() % 256));
        }
        const picture p = read_bytes(test_png::encode(s));
        const std::string what = std::to_string(width) + "x" + std::to_string(height);
        EXPECT_EQ(p.error, "") << what;
        EXPECT_EQ(p.pixels, expected_pixels(s)) << what;
    }
}

TEST(PngRead, AColourKeyMatchesAllThreeChannels) {
    // Pixels one step off the key in a single channel stay opaque.
    for (const int depth : {8, 16}) {
        test_png::spec s{4, 1, PNG_COLOR_TYPE_RGB, depth, false, {}, {}, {}};
        // At 16 bits all these samples scale to 0, so the four pixels differ in nothing but alpha.
        // A reader that compared the key after scaling would make all of them transparent.
        s.key = {10, 20, 30};
        s.samples = {10, 20, 30, 11, 20, 30, 10, 21, 30, 10, 20, 31};
        const picture p = read_bytes(test_png::encode(s));
        ASSERT_EQ(p.error, "") << depth;
        ASSERT_EQ(p.pixels.size(), 4u) << depth;
        EXPECT_EQ(p.pixels[0][3], 0) << depth;
        for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(p.pixels[i][3], 255) << depth << " pixel " << i;
    }
}

TEST(PngRead, SixteenBitSamplesRoundToEightBits) {
    // v * 255 / 65535 rounded: 128 and below give 0, 129 gives 1; a multiple
    // of 257 gives itself divided by 257.
    test_png::spec s{6, 1, PNG_COLOR_TYPE_GRAY, 16, false, {}, {}, {128, 129, 385, 386, 65535, 257 * 200}};
    const picture p = read_bytes(test_png::encode(s));
    ASSERT_EQ(p.error, "");
    std::vector<std::uint8_t> grey;
    for (const rgba& c : p.pixels) grey.push_back(c[0]);
    // 385 and 386 lie on either side of the next rounding step: 385 * 255 / 65535 is about 1.498
    // and 386 * 255 / 65535 about 1.502.
    EXPECT_EQ(grey, (std::vector<std::uint8_t>{0, 1, 1, 2, 255, 200}));
}

TEST(PngRead, FromAFileLargerThanTheBuffer) {
    std::vector<rgba> pixels;
    std::mt19937 random(3);
    // Random colours hardly compress, which keeps the encoded file above the size asserted below.
    for (int i = 0; i < 300 * 200; ++i)
        pixels.push_back({static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                          static_cast<std::uint8_t>(random()), 255});
    const bytes file = test_png::rgba_png(300, 200, pixels);
    ASSERT_GT(file.size(), 100000u);
    // A writable array, because mkstemp replaces the six X characters in place.
    char name[] = "/tmp/bankmake-png-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    close(fd);
    const picture p = read_all(open_png_file(name));
    // Removed before the assertions on the picture, so that a failure there leaves no file behind.
    // The picture is already in memory.
    unlink(name);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.pixels, pixels);

    // The reason is the system's own message, without the path.
    EXPECT_EQ(read_all(open_png_file("/nonexistent/x.png")).error, "No such file or directory");
    EXPECT_EQ(read_all(open_png_file("/tmp")).error, "Is a directory");
}

TEST(PngRead, DamagedFilesAreRefusedWithLibpngsWords) {
    const bytes good = small_rgb();
    ASSERT_EQ(read_bytes(good).error, "");
    // Offsets point at the length field of a chunk: the type is at + 4, the data at + 8 and the
    // CRC behind the data. The signature fills the first eight bytes, so no chunk can be at 0.
    const std::size_t idat = test_png::chunk_at(good, "IDAT");
    const std::size_t iend = test_png::chunk_at(good, "IEND");
    ASSERT_GT(idat, 0u);

    bytes bad_crc = good;
    bad_crc[idat + 8 + be32(good, idat)] ^= 0x40;
    bytes bad_zlib = good;
    // Changes the second byte of the zlib header. The CRC is then made right again, so that the
    // error comes from zlib's header check and not from the CRC.
    bad_zlib[idat + 9] ^= 0x40;
    fix_crc(bad_zlib, idat);
    bytes cut = good;
    // Keeps the length, the type and four bytes of data, so the file stops inside the chunk.
    cut.resize(idat + 12);
    bytes no_end(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(iend));
    // An IDAT that holds half of the compressed data, with a right CRC.
    bytes short_data(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(idat));
    const std::uint32_t length = be32(good, idat);
    bytes half(good.begin() + static_cast<std::ptrdiff_t>(idat + 8),
               good.begin() + static_cast<std::ptrdiff_t>(idat + 8 + length / 2));
    const bytes half_chunk = chunk("IDAT", half);
    short_data.insert(short_data.end(), half_chunk.begin(), half_chunk.end());
    short_data.insert(short_data.end(), good.begin() + static_cast<std::ptrdiff_t>(iend), good.end());
    // A skipped chunk with a bad CRC is damage too.
    bytes bad_gama(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(idat));
    bytes gama = chunk("gAMA", {0, 0, 0xb1, 0x8f});
    // The last byte of a chunk belongs to its CRC, so the data stays intact.
    gama.back() ^= 1;
    bad_gama.insert(bad_gama.end(), gama.begin(), gama.end());
    bad_gama.insert(bad_gama.end(), good.begin() + static_cast<std::ptrdiff_t>(idat), good.end());
    bytes zero_width = good;
    // The width is at offset 16, after the 8 byte signature and the length and type of IHDR; the
    // height follows at 20. A right CRC lets the value itself be judged.
    put_be32(zero_width, 16, 0);
    fix_crc(zero_width, 8);

    struct {
        const char* name;
        bytes file;
        std::string error;
    } cases[] = {
        {"empty", {}, "not a PNG file"},
        {"short", bytes(good.begin(), good.begin() + 7), "not a PNG file"},
        {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "not a PNG file"},
        {"bad IDAT CRC", bad_crc, "IDAT: CRC error"},
        {"bad zlib header", bad_zlib, "IDAT: incorrect header check"},
        {"cut in IDAT", cut, "unexpected end of file"},
        {"no IEND", no_end, "unexpected end of file"},
        {"IDAT data short", short_data, "Not enough image data"},
        {"bad gAMA CRC", bad_gama, "gAMA: CRC error"},
        {"zero width", zero_width, "Invalid IHDR data: Image width is zero in IHDR"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_bytes(c.file).error, c.error) << c.name;
}

TEST(PngRead, ATransparencyChunkLibpngSkipsIsDamage) {
    // libpng drops a wrong tRNS with only a warning; the image would then
    // show as opaque what its maker made transparent.
    const bytes good = test_png::indexed_png(2, 1, {{0, 0, 0, 0}, {255, 0, 0, 255}}, {0, 1});
    // The unchanged file must be accepted, so that the refusals below can come from nothing but
    // the moved or replaced tRNS.
    ASSERT_EQ(read_bytes(good).error, "");
    const std::size_t trns = test_png::chunk_at(good, "tRNS");
    const std::size_t plte = test_png::chunk_at(good, "PLTE");
    ASSERT_GT(trns, 0u);
    ASSERT_GT(plte, 0u);
    const auto without_trns = [&] {
        bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(trns));
        // The 12 is the length, type and CRC around the data. Offsets before the removed chunk,
        // such as plte, stay valid in the result.
        b.insert(b.end(), good.begin() + static_cast<std::ptrdiff_t>(trns + 12 + be32(good, trns)), good.end());
        return b;
    };
    // Longer than the palette.
    bytes too_long = without_trns();
    // Three alpha values for a palette of two entries.
    const bytes long_chunk = chunk("tRNS", {0, 255, 255});
    too_long.insert(too_long.begin() + static_cast<std::ptrdiff_t>(trns), long_chunk.begin(), long_chunk.end());
    // Before the palette.
    bytes early = without_trns();
    const bytes early_chunk = chunk("tRNS", {0});
    early.insert(early.begin() + static_cast<std::ptrdiff_t>(plte), early_chunk.begin(), early_chunk.end());
    EXPECT_EQ(read_bytes(too_long).error, "tRNS: invalid");
    // Asks for some error without fixing its wording.
    EXPECT_NE(read_bytes(early).error, "") << "a tRNS before PLTE";
}

// The reader's limits and the format's are two limits with two names, both
// seen from one file.
static_assert(max_read_png_side < max_png_side);

TEST(PngRead, HugeImagesAreRefusedFromTheHeader) {
    // 64 Mi is 67108864. 8193x8193 is 67125249 pixels, refused although each side is allowed,
    // while 16384x4096 hits the limit exactly and is accepted.
    const std::string limit = " pixels; images are read up to 16384 pixels on a side and 64 Mi pixels in all";
    struct {
        std::uint32_t width, height;
        std::string error;
    } cases[] = {
        {16385, 1, "16385x1" + limit},
        {1, 16385, "1x16385" + limit},
        {8193, 8193, "8193x8193" + limit},
        {2147483647, 2147483647, "2147483647x2147483647" + limit},
        {16384, 4096, ""},
        {4096, 16384, ""},
    };
    for (const auto& c : cases) {
        bytes file = small_rgb();
        put_be32(file, 16, c.width);
        put_be32(file, 20, c.height);
        fix_crc(file, 8);
        // The file is opened but no row is read. The pixel data is still that of a 3x2 image, so
        // the accepted sizes pass on their header alone.
        const result<png_reader_handle> opened = open_png_memory(file);
        EXPECT_EQ(opened.ok() ? "" : opened.error.reason, c.error) << c.width << "x" << c.height;
    }
}

}  // namespace bankjoin
