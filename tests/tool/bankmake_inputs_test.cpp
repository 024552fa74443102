// SPDX-License-Identifier: MIT
// bankmake's inputs: a stream is read once and kept for the second look, a
// regular file is read again; and the one row pump, which hands an image to
// its taker a band of rows at a time (an interlaced one whole), each pixel
// where the file puts it, whichever way the image holds its rows.
#include <bankjoin/tool/bankmake_inputs.h>
#include <tests/support/png_fixture.h>
#include <tests/support/temp_dir_fixture.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bankjoin {

namespace {

using test_png::bytes;

const rgba_colour clear{0, 0, 0, 0}, red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};

// A pipe holding `content`, its writing end closed, named as a command
// would be given it (/dev/fd/N); closed when it goes.
struct filled_pipe {
    int read_end = -1;
    std::string name;
    explicit filled_pipe(const bytes& content) {
        int ends[2];
        if (pipe(ends) != 0) return;
        const bool written = ::write(ends[1], content.data(), content.size()) == static_cast<ssize_t>(content.size());
        close(ends[1]);
        if (!written) {
            close(ends[0]);
            return;
        }
        read_end = ends[0];
        name = "/dev/fd/" + std::to_string(read_end);
    }
    ~filled_pipe() {
        if (read_end >= 0) close(read_end);
    }
    filled_pipe(const filled_pipe&) = delete;
    filled_pipe& operator=(const filled_pipe&) = delete;
};

bytes red_green_png(std::uint32_t width) {
    std::vector<rgba_colour> pixels;
    for (std::uint32_t x = 0; x < width; ++x) pixels.push_back(x % 2 == 0 ? red : green);
    return test_png::rgba_png(width, 1, pixels);
}

std::uint32_t width_of(result<png_reader_handle>& opened) { return png_described(**opened).width; }

class InputCache : public TempDir {};

TEST_F(InputCache, AStreamIsReadOnceAndKept) {
    const bytes png = red_green_png(6);
    const filled_pipe stream(png);
    ASSERT_FALSE(stream.name.empty());
    EXPECT_TRUE(is_stream(stream.name));
    input_cache cache;
    result<png_reader_handle> first = open_image(cache, stream.name);
    ASSERT_TRUE(first.ok()) << first.reason();
    EXPECT_EQ(width_of(first), 6u);
    ASSERT_EQ(cache.streamed.size(), 1u);
    // The pipe is empty now: the second look, and the bytes, are the kept
    // ones.
    result<png_reader_handle> again = open_image(cache, stream.name);
    ASSERT_TRUE(again.ok()) << again.reason();
    EXPECT_EQ(width_of(again), 6u);
    EXPECT_EQ(cache.streamed.size(), 1u);
    const result<std::vector<std::uint8_t>> kept = input_bytes(cache, stream.name);
    ASSERT_TRUE(kept.ok()) << kept.reason();
    EXPECT_EQ(*kept, png);
}

TEST_F(InputCache, AStreamThatIsNoPngIsJudgedByItsFirstBytes) {
    const filled_pipe stream(bytes(100, 'x'));
    ASSERT_FALSE(stream.name.empty());
    input_cache cache;
    const result<png_reader_handle> opened = open_image(cache, stream.name);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error.kind, failure_kind::not_png);
    EXPECT_TRUE(cache.streamed.empty());
}

TEST_F(InputCache, ARegularFileIsReadAgain) {
    write("a.png", red_green_png(2));
    EXPECT_FALSE(is_stream(path("a.png")));
    EXPECT_FALSE(is_stream(dir));  // a directory is the readers' to refuse
    input_cache cache;
    result<png_reader_handle> first = open_image(cache, path("a.png"));
    ASSERT_TRUE(first.ok()) << first.reason();
    EXPECT_EQ(width_of(first), 2u);
    const bytes changed = red_green_png(4);
    write("a.png", changed);
    result<png_reader_handle> again = open_image(cache, path("a.png"));
    ASSERT_TRUE(again.ok()) << again.reason();
    EXPECT_EQ(width_of(again), 4u);
    EXPECT_TRUE(cache.streamed.empty());
    const result<std::vector<std::uint8_t>> read = input_bytes(cache, path("a.png"));
    ASSERT_TRUE(read.ok()) << read.reason();
    EXPECT_EQ(*read, changed);
}

// What the pump handed over: each band's first row and rows, and every
// pixel's colour as the band held it.
struct pumped {
    status done;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bands;
    std::vector<rgba_colour> colours;  // row by row
    std::uint8_t index_bits = 0;
};

pumped pump(const bytes& file, std::uint32_t band_rows, bool as_stored) {
    pumped out;
    result<png_reader_handle> opened = open_png_memory(file);
    EXPECT_TRUE(opened.ok()) << opened.reason();
    if (!opened) return out;
    const png_description& description = png_described(**opened);
    result<decoded_image> image = start_png_image(description, band_rows, as_stored);
    EXPECT_TRUE(image.ok());
    out.colours.resize(std::size_t{description.width} * description.height);
    out.index_bits = image->index_bits;
    out.done = pump_png_rows(**opened, *image, [&](const decoded_image& band) {
        out.bands.emplace_back(band.first_row, band.rows_held);
        for (std::uint32_t y = band.first_row; y < band.first_row + band.rows_held; ++y) {
            for (std::uint32_t x = 0; x < band.width; ++x) {
                out.colours[std::size_t{y} * band.width + x] = colour_at(band, x, y);
            }
        }
        return done();
    });
    return out;
}

TEST(RowPump, EveryKindOfImageInBandsOrWholeGivesEveryPixel) {
    // 4 x 6 pixels of four colours, none in a row the same as the next.
    const std::vector<rgba_colour> palette{clear, red, green, blue};
    std::vector<std::uint8_t> indices;
    std::vector<rgba_colour> colours;
    for (std::uint32_t i = 0; i < 24; ++i) {
        indices.push_back(static_cast<std::uint8_t>((i + i / 4) % 4));
        colours.push_back(palette[indices.back()]);
    }
    using bands = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const struct {
        const char* name;
        bytes file;
        std::uint32_t band_rows;
        bool as_stored;
        bands handed;
        std::uint8_t index_bits;
    } cases[] = {
        {"RGBA in bands of 2", test_png::rgba_png(4, 6, colours), 2, true, {{0, 2}, {2, 2}, {4, 2}}, 8},
        {"RGBA whole", test_png::rgba_png(4, 6, colours), 0, true, {{0, 6}}, 8},
        {"RGBA interlaced, whole whatever the band", test_png::rgba_png(4, 6, colours, true), 2, true, {{0, 6}}, 8},
        {"indexed 8-bit in bands of 3", test_png::indexed_png(4, 6, palette, indices), 3, true, {{0, 3}, {3, 3}}, 8},
        {"indexed 2-bit held as stored",
         test_png::indexed_png(4, 6, palette, indices, 2),
         2,
         true,
         {{0, 2}, {2, 2}, {4, 2}},
         2},
        {"indexed 2-bit one id a byte", test_png::indexed_png(4, 6, palette, indices, 2), 0, false, {{0, 6}}, 8},
        {"indexed 4-bit interlaced, never as stored",
         test_png::indexed_png(4, 6, palette, indices, 4, true),
         3,
         true,
         {{0, 6}},
         8},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.file.empty()) << c.name;
        const pumped out = pump(c.file, c.band_rows, c.as_stored);
        ASSERT_TRUE(out.done.ok()) << c.name << ": " << out.done.reason();
        EXPECT_EQ(out.bands, c.handed) << c.name;
        EXPECT_EQ(out.index_bits, c.index_bits) << c.name;
        for (std::size_t i = 0; i < colours.size(); ++i) {
            EXPECT_EQ(out.colours[i], colours[i]) << c.name << ", pixel " << i % 4 << "," << i / 4;
        }
    }
}

TEST(RowPump, AFailureOfTheTakerOrOfTheFileEndsIt) {
    const bytes file = test_png::rgba_png(2, 4, std::vector<rgba_colour>(8, red));
    result<png_reader_handle> opened = open_png_memory(file);
    ASSERT_TRUE(opened.ok());
    result<decoded_image> image = start_png_image(png_described(**opened), 1, true);
    ASSERT_TRUE(image.ok());
    int taken = 0;
    const status refused = pump_png_rows(
        **opened, *image, [&](const decoded_image&) -> status { return ++taken == 2 ? fail("no room") : done(); });
    EXPECT_EQ(refused.reason(), "no room");
    EXPECT_EQ(taken, 2);

    // Damage after the pixels is found too: the file is read to its end.
    bytes bad_end = file;
    bad_end[test_png::chunk_at(file, "IEND") + 8] ^= 1;  // its CRC
    result<png_reader_handle> reopened = open_png_memory(bad_end);
    ASSERT_TRUE(reopened.ok());
    result<decoded_image> whole = start_png_image(png_described(**reopened), 0, false);
    ASSERT_TRUE(whole.ok());
    taken = 0;
    const status ended = pump_png_rows(**reopened, *whole, [&](const decoded_image&) {
        ++taken;
        return done();
    });
    EXPECT_FALSE(ended.ok());
    EXPECT_EQ(taken, 1) << "every row was read before the end was found wrong: " << ended.reason();
}

}  // namespace

}  // namespace bankjoin
