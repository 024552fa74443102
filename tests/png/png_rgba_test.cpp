// SPDX-License-Identifier: MIT
// The RGBA writer: the file it gives a sink decodes through plain libpng to
// the picture, each pixel a scale x scale square; a sink that fails stops it
// at once, its failure returned as it is; pictures too large are refused
// before any work is done.
#include <bankjoin/base/system_failure.h>
#include <bankjoin/png/png_read.h>
#include <bankjoin/png/png_rgba.h>
#include <tests/support/libpng_rows.h>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace bankjoin {

namespace {

// A picture held whole, handed over row by row; the rows drawn are counted.
struct held_picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width * height pixels of 4 bytes
    mutable std::uint32_t rows_drawn = 0;

    png_rows rows() const {
        return {width, height,
                [](const void* context, std::uint32_t y, std::uint8_t* out) {
                    const auto* picture = static_cast<const held_picture*>(context);
                    const std::size_t size = std::size_t{picture->width} * 4;
                    std::memcpy(out, picture->rgba.data() + y * size, size);
                    ++picture->rows_drawn;
                },
                this};
    }
    const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
        return rgba.data() + (std::size_t{y} * width + x) * 4;
    }
};

// Noise, so that the file does not compress into a piece or two; and every
// alpha, so that no sample is left out.
held_picture noise(std::uint32_t width, std::uint32_t height) {
    held_picture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    std::uint32_t x = 2463534242u;
    for (std::uint8_t& sample : picture.rgba) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        sample = static_cast<std::uint8_t>(x >> 24);
    }
    return picture;
}

// A sink that keeps every piece it is given, and fails, with ENOSPC, the
// call numbered `fail_at` (1 for the first; 0 for none).
struct recording_sink {
    std::vector<std::vector<std::uint8_t>> pieces;
    std::size_t calls = 0;
    std::size_t fail_at = 0;

    png_sink sink() {
        return {[](void* context, std::span<const std::uint8_t> bytes) -> status {
                    auto* self = static_cast<recording_sink*>(context);
                    if (++self->calls == self->fail_at) return fail_errno("cannot write", ENOSPC);
                    self->pieces.emplace_back(bytes.begin(), bytes.end());
                    return done();
                },
                this};
    }
    std::vector<std::uint8_t> file() const {
        std::vector<std::uint8_t> whole;
        for (const auto& piece : pieces) whole.insert(whole.end(), piece.begin(), piece.end());
        return whole;
    }
};

status encode(const held_picture& picture, std::uint32_t scale, recording_sink& out) {
    result<rgba_png_encoder_handle> encoder = start_rgba_png(picture.rows(), scale);
    if (!encoder) return encoder.error;
    return encode_rgba_png(**encoder, out.sink());
}

// Every row of a PNG file through the reader, then the rest of the file:
// "" or why it is refused.
std::string read_to_end(const std::vector<std::uint8_t>& file) {
    result<png_reader_handle> opened = open_png_memory(file);
    if (!opened) return opened.error.reason;
    const png_description& d = png_described(**opened);
    std::vector<std::uint8_t> row(std::size_t{d.width} * 4);
    for (std::uint64_t y = 0; y < png_row_count(d); ++y) {
        if (result<png_row_place> read = read_png_row(**opened, row.data()); !read) return read.error.reason;
    }
    const status end = finish_png(**opened);
    return end.ok() ? "" : end.reason();
}

TEST(RgbaPng, SidesUpToTheLargestAreTaken) {
    EXPECT_TRUE(check_png_size(max_png_side, max_png_side).ok());
    EXPECT_FALSE(check_png_size(max_png_side + 1, 1).ok());
    EXPECT_FALSE(check_png_size(1, max_png_side + 1).ok());
}

}  // namespace

TEST(RgbaPng, TheFileDecodesThroughLibpngToThePictureEnlarged) {
    // One pixel; a few enlarged; noise of more than one IDAT chunk and more
    // than one piece for the sink, a row at a time and enlarged; noise whose
    // checksum ends in an IDAT of one byte (111 x 92), and noise whose stream
    // takes more than a chunk to finish (254 x 255).
    struct {
        std::uint32_t width, height, scale;
    } cases[] = {{1, 1, 1}, {3, 2, 3}, {2, 2, 16}, {300, 200, 1}, {97, 61, 5}, {254, 255, 1}, {111, 92, 1}};
    for (const auto& c : cases) {
        const held_picture picture = noise(c.width, c.height);
        recording_sink out;
        ASSERT_TRUE(encode(picture, c.scale, out).ok()) << c.width << " x " << c.height;
        EXPECT_EQ(picture.rows_drawn, c.height) << "each row drawn once, whatever the scale";
        for (const auto& piece : out.pieces) {
            EXPECT_FALSE(piece.empty());
            EXPECT_LE(piece.size(), std::size_t{64} * 1024);
        }
        const std::vector<std::uint8_t> file = out.file();
        // The whole stream, to its Adler-32, and nothing after it: the
        // reader checks what libpng passes over once the rows are read.
        EXPECT_EQ(read_to_end(file), "") << c.width << " x " << c.height;
        const test_png::libpng_decoded decoded = test_png::libpng_rows(file.data(), file.size());
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_FALSE(decoded.warned) << decoded.warning;
        EXPECT_EQ(decoded.width, c.width * c.scale);
        EXPECT_EQ(decoded.height, c.height * c.scale);
        EXPECT_EQ(decoded.bit_depth, 8);
        EXPECT_EQ(decoded.colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
        EXPECT_FALSE(decoded.interlaced);
        ASSERT_EQ(decoded.rows.size(), std::size_t{c.height} * c.scale);
        for (std::uint32_t y = 0; y < decoded.height; ++y) {
            std::vector<std::uint8_t> want;
            for (std::uint32_t x = 0; x < decoded.width; ++x) {
                const std::uint8_t* p = picture.pixel(x / c.scale, y / c.scale);
                want.insert(want.end(), p, p + 4);
            }
            ASSERT_EQ(decoded.rows[y], want)
                << c.width << " x " << c.height << " at scale " << c.scale << ", row " << y;
        }
    }
}

TEST(RgbaPng, TheFirstRowIsFilteredAgainstZerosWhateverMemoryHeldBefore) {
    // Blocks of the sizes the encoder's rows take, filled with garbage and
    // given back, so that the allocator hands them to the encoder: its
    // first row is filtered against the zeros above the picture, not them.
    // Rows of those very bytes: against the garbage they would be Up's.
    held_picture picture = noise(64, 3);
    std::fill(picture.rgba.begin(), picture.rgba.end(), std::uint8_t{0xa5});
    const std::size_t row_size = std::size_t{picture.width} * 4;
    {
        std::vector<std::unique_ptr<std::uint8_t[]>> garbage;
        for (int i = 0; i < 64; ++i) {
            garbage.emplace_back(new std::uint8_t[row_size + static_cast<std::size_t>(i % 2)]);
            std::memset(garbage.back().get(), 0xa5, row_size);
        }
    }
    recording_sink out;
    ASSERT_TRUE(encode(picture, 1, out).ok());
    const std::vector<std::uint8_t> file = out.file();
    const test_png::libpng_decoded decoded = test_png::libpng_rows(file.data(), file.size());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.rows.size(), 3u);
    EXPECT_EQ(decoded.rows[0], std::vector<std::uint8_t>(picture.rgba.begin(), picture.rgba.begin() + 256));
}

// The filter byte of each row of an encoded file, from its inflated IDAT
// data.
std::vector<int> row_filters(const std::vector<std::uint8_t>& file, std::size_t row_size, std::size_t height) {
    std::vector<std::uint8_t> stream;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                   std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) {
            stream.insert(stream.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        }
        at += 12 + length;
    }
    std::vector<std::uint8_t> rows((row_size + 1) * height);
    uLongf size = static_cast<uLongf>(rows.size());
    if (uncompress(rows.data(), &size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK ||
        size != rows.size()) {
        return {};
    }
    std::vector<int> filters;
    for (std::size_t y = 0; y < height; ++y) filters.push_back(rows[y * (row_size + 1)]);
    return filters;
}

TEST(RgbaPng, ARowIsFilteredByUpWhenItRepeatsTheRowAboveWholeOrBeyondItsZeros) {
    // Rows of 10 pixels (40 bytes: more than the 16 looked at together).
    // Each case is a row of noise (None: nothing of it repeats) and a row
    // below it of `zeros` zero bytes, then `repeated` bytes of the row
    // above, then noise again; Up (2) when the row repeats the one above
    // whole or its repeated bytes outnumber its zero ones by more than half
    // the row. The last case's rows are both transparent: a repeat, though
    // every byte is zero.
    struct {
        std::size_t zeros, repeated;
        int filter;
    } cases[] = {
        {0, 40, 2},   // a copy of the row above
        {0, 21, 2},   // just more than half repeated
        {0, 20, 0},   // half repeated
        {0, 0, 0},    // noise below noise
        {40, 0, 0},   // transparent below noise
        {9, 30, 2},   // 30 repeated, 9 zero
        {10, 30, 0},  // 30 repeated, 10 zero
        {30, 10, 0},  // mostly transparent below noise
        {40, 0, 2},   // transparent below transparent
    };
    constexpr std::size_t row_size = 40;
    held_picture picture = noise(10, 2 * std::size(cases));
    for (std::uint8_t& sample : picture.rgba) sample = static_cast<std::uint8_t>(sample | 1);  // no zeros
    std::vector<int> want;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::uint8_t* const above = picture.rgba.data() + 2 * i * row_size;
        std::uint8_t* const row = above + row_size;
        for (std::size_t k = 0; k < row_size; ++k) {
            if (row[k] == above[k]) row[k] = static_cast<std::uint8_t>(row[k] + 2);
        }
        if (i + 1 == std::size(cases)) std::memset(above, 0, row_size);
        std::memset(row, 0, cases[i].zeros);
        std::memcpy(row + cases[i].zeros, above + cases[i].zeros, cases[i].repeated);
        want.push_back(0);
        want.push_back(cases[i].filter);
    }
    recording_sink out;
    ASSERT_TRUE(encode(picture, 1, out).ok());
    const std::vector<std::uint8_t> file = out.file();
    EXPECT_EQ(row_filters(file, row_size, want.size()), want);
    const test_png::libpng_decoded decoded = test_png::libpng_rows(file.data(), file.size());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.rows.size(), want.size());
    for (std::size_t y = 0; y < want.size(); ++y) {
        const std::uint8_t* const row = picture.rgba.data() + y * row_size;
        EXPECT_EQ(decoded.rows[y], std::vector<std::uint8_t>(row, row + row_size)) << y;
    }
}

TEST(RgbaPng, AnEncoderEncodesTheSameBytesAgain) {
    const held_picture picture = noise(40, 30);
    result<rgba_png_encoder_handle> encoder = start_rgba_png(picture.rows(), 2);
    ASSERT_TRUE(encoder);
    recording_sink first, second;
    ASSERT_TRUE(encode_rgba_png(**encoder, first.sink()).ok());
    ASSERT_TRUE(encode_rgba_png(**encoder, second.sink()).ok());
    EXPECT_EQ(first.file(), second.file());
}

TEST(RgbaPng, ASinkThatFailsStopsTheEncodingAndItsFailureIsReturned) {
    const held_picture picture = noise(300, 200);
    recording_sink whole;
    ASSERT_TRUE(encode(picture, 1, whole).ok());
    ASSERT_GT(whole.calls, 3u) << "a file of several pieces, so that a failure comes at every stage";
    const std::vector<std::uint8_t> file = whole.file();
    // Each call in turn fails, the first (signature and header) to the last
    // (the end of the file).
    for (std::size_t fail_at = 1; fail_at <= whole.calls; ++fail_at) {
        recording_sink out;
        out.fail_at = fail_at;
        const status encoded = encode(picture, 1, out);
        ASSERT_FALSE(encoded.ok()) << fail_at;
        EXPECT_EQ(encoded.reason(), "cannot write: No space left on device") << fail_at;
        EXPECT_EQ(encoded.error.kind, failure_kind::system) << fail_at;
        EXPECT_EQ(encoded.error.code, ENOSPC) << fail_at;
        EXPECT_EQ(out.calls, fail_at) << "nothing more is given to the sink after it failed";
        // What went before the failure is the file as far as it goes.
        const std::vector<std::uint8_t> given = out.file();
        ASSERT_LE(given.size(), file.size());
        EXPECT_TRUE(std::equal(given.begin(), given.end(), file.begin())) << fail_at;
    }
}

TEST(RgbaPng, APictureTooLargeIsRefusedBeforeAnyWork) {
    struct {
        std::uint32_t width, height, scale;
        const char* reason;
    } cases[] = {
        {1000001, 1, 1, "the picture would be 1000001 x 1 pixels, more than the 1000000 a PNG file may have on a side"},
        {1, 62501, 16, "the picture would be 16 x 1000016 pixels, more than the 1000000 a PNG file may have on a side"},
    };
    for (const auto& c : cases) {
        const png_rows rows{c.width, c.height, [](const void*, std::uint32_t, std::uint8_t*) {}, nullptr};
        const result<rgba_png_encoder_handle> encoder = start_rgba_png(rows, c.scale);
        ASSERT_FALSE(encoder);
        EXPECT_EQ(encoder.error.reason, c.reason);
    }
    EXPECT_TRUE(check_png_size(max_png_side, max_png_side).ok());
    EXPECT_TRUE(start_rgba_png({62500, 1, [](const void*, std::uint32_t, std::uint8_t*) {}, nullptr}, 16).ok())
        << "1000000 on a side is taken";
}

}  // namespace bankjoin
