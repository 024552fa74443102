// SPDX-License-Identifier: MIT
// The RGBA writer's chunks and zlib stream at their edges: every IDAT chunk
// but the last holds 8192 bytes, also when the stream (its Adler-32 last)
// ends exactly at a chunk's end or a byte or a few past it; the IDAT chunks
// together inflate to the rows, each as it is (noise repeats nothing of the
// row above, so no row is filtered); and the window that the
// zlib header names is the one libpng asks for, the smallest of 512 bytes to
// 32 KiB that holds the data and 262 bytes more (for data of up to 16 KiB).
#include <bankjoin/png/png_rgba.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

using bytes = std::vector<std::uint8_t>;

// Noise of a seed, pixel after pixel: incompressible, so that the file's
// length follows the picture's size.
struct noise_picture {
    std::uint32_t width = 0, height = 0, seed = 0;

    void row(std::uint32_t y, std::uint8_t* out) const {
        std::uint32_t x = seed * 2654435761u + y * 40503u + 1u;
        for (std::size_t i = 0; i < std::size_t{width} * 4; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            out[i] = static_cast<std::uint8_t>(x >> 24);
        }
    }
    png_rows rows() const {
        return {width, height,
                [](const void* context, std::uint32_t y, std::uint8_t* out) {
                    static_cast<const noise_picture*>(context)->row(y, out);
                },
                this};
    }
};

status keep(void* context, std::span<const std::uint8_t> piece) {
    auto* file = static_cast<bytes*>(context);
    file->insert(file->end(), piece.begin(), piece.end());
    return done();
}

bytes encoded(const noise_picture& picture) {
    bytes file;
    result<rgba_png_encoder_handle> encoder = start_rgba_png(picture.rows(), 1);
    EXPECT_TRUE(encoder.ok());
    if (!encoder) return file;
    EXPECT_TRUE(encode_rgba_png(**encoder, {keep, &file}).ok());
    return file;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The IDAT chunks' lengths and their data joined, with every chunk's CRC
// checked.
struct idat_stream {
    std::vector<std::uint32_t> lengths;
    bytes data;
};

idat_stream idat_of(const bytes& file) {
    idat_stream out;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t length = be32(&file[at]);
        const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               file.begin() + static_cast<std::ptrdiff_t>(at + 8));
        EXPECT_LE(at + 12 + length, file.size()) << type;
        if (at + 12 + length > file.size()) break;
        const uLong crc = crc32(0, &file[at + 4], static_cast<uInt>(length + 4));
        EXPECT_EQ(crc, be32(&file[at + 8 + length])) << type << " at " << at;
        if (type == "IDAT") {
            out.lengths.push_back(length);
            out.data.insert(out.data.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                            file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        }
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size());
    return out;
}

// The rows as the file must hold them: each behind its filter byte, None.
bytes filtered_rows(const noise_picture& picture) {
    const std::size_t size = std::size_t{picture.width} * 4;
    bytes out, row(size);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        picture.row(y, row.data());
        out.push_back(0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

void expect_whole_file(const noise_picture& picture, std::size_t last_idat) {
    const std::string what =
        std::to_string(picture.width) + "x" + std::to_string(picture.height) + " seed " + std::to_string(picture.seed);
    const bytes file = encoded(picture);
    const idat_stream idat = idat_of(file);
    ASSERT_FALSE(idat.lengths.empty()) << what;
    for (std::size_t i = 0; i + 1 < idat.lengths.size(); ++i)
        EXPECT_EQ(idat.lengths[i], 8192u) << what << " IDAT " << i;
    EXPECT_EQ(idat.lengths.back(), last_idat) << what;
    const bytes expected = filtered_rows(picture);
    bytes inflated(expected.size() + 1);
    uLongf size = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &size, idat.data.data(), idat.data.size()), Z_OK) << what;
    inflated.resize(size);
    EXPECT_EQ(inflated, expected) << what;
}

}  // namespace

TEST(RgbaPngChunks, StreamEndingAtOrJustPastAChunksEndKeepsEveryByte) {
    // Found by trying sizes and seeds: the whole zlib stream is 8192 * k + r
    // bytes, so its last IDAT chunk holds r (8192 for r = 0).
    struct {
        noise_picture picture;
        std::size_t last_idat;
    } cases[] = {
        {{2, 951, 105}, 8192},                                        // the stream ends at a chunk's end
        {{2, 951, 144}, 1},                                           // the Adler-32's last byte in a chunk of its own
        {{2, 951, 130}, 2},    {{2, 951, 1}, 3}, {{2, 951, 101}, 4},  // the whole Adler-32 in a chunk of its own
        {{2, 951, 10}, 5},
    };
    for (const auto& c : cases) expect_whole_file(c.picture, c.last_idat);
}

TEST(RgbaPngChunks, WindowIsTheSmallestThatHoldsTheData) {
    // (width * 4 + 1) * height bytes of data; the window is 2^bits.
    struct {
        std::uint32_t width, height;
        int bits;
    } cases[] = {
        {15, 130, 13},  // 7930 + 262 = 8192: just fits in 8 KiB
        {15, 131, 14},  // 7991 + 262: does not
        {1, 50, 9},     // 250 + 262 = 512: the smallest window
        {1, 51, 10},    // 255 + 262
        {1, 1, 9},      // 256 bytes would be enough, but zlib takes 512
        {63, 65, 15},   // 16445 bytes: more than 16 KiB, the largest window
        {63, 64, 15},   // 16192 + 262 > 16384
        {31, 130, 15},  // 16250 + 262
        {7, 130, 12},   // 3770 + 262 = 4032
        {7, 270, 13},   // 7830 + 262 = 8092
    };
    for (const auto& c : cases) {
        const bytes file = encoded({c.width, c.height, 1});
        const idat_stream idat = idat_of(file);
        ASSERT_GE(idat.data.size(), 2u);
        EXPECT_EQ(idat.data[0], 8 | (c.bits - 8) << 4) << c.width << "x" << c.height;
    }
}

}  // namespace bankjoin
