// SPDX-License-Identifier: MIT
// The PNG reader against plain libpng: the same rows, byte for byte, for
// every colour type, bit depth, filter, interlacing, tRNS and odd width, and
// for every file of the fuzz corpus; the same files refused. And the image
// data past the last row, which libpng only warns of, refused fast.
#include <bankjoin/png/png_read.h>
#include <tests/support/libpng_rows.h>
#include <tests/support/png_fixture.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace bankjoin {

namespace {

using test_png::bytes;

struct ours {
    std::string error;
    std::vector<bytes> rows;
};

// Both ways of reading image data: held whole and inflated at once, and
// inflated a row at a time as read.
constexpr std::size_t held_ways[] = {max_held_image_data, 0};

// Every row as stored, then the end of the file; with `lent`, the rows held
// in a room of exactly their size, lent by the caller, with guard bytes
// after it that must stay as they were.
ours read_ours(const bytes& file, std::size_t held = max_held_image_data, bool lent = false) {
    ours o;
    result<png_reader_handle> opened = open_png_memory(file, held);
    if (!opened) {
        o.error = opened.error.reason;
        return o;
    }
    png_reader& r = **opened;
    const png_description& d = png_described(r);
    constexpr std::size_t guard = 64;
    const std::size_t room_size = lent ? static_cast<std::size_t>(png_held_rows_size(r)) : 0;
    bytes room(room_size + guard, 0xa5);
    if (lent) png_hold_rows_in(r, {room.data(), room_size});
    const auto past_room = [&] {
        return !std::all_of(room.begin() + static_cast<std::ptrdiff_t>(room_size), room.end(),
                            [](std::uint8_t b) { return b == 0xa5; });
    };
    bytes row(std::size_t{d.width} * 8 + 8);
    const std::uint64_t rows = png_row_count(d);
    for (std::uint64_t k = 0; k < rows; ++k) {
        const result<png_row_place> at = read_png_row_as_stored(r, row.data());
        if (!at) {
            o.error = at.error.reason;
            return o;
        }
        o.rows.emplace_back(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(png_stored_row_bytes(d, at->count)));
    }
    if (const status end = finish_png(r); !end.ok()) o.error = end.reason();
    if (o.error.empty() && rows == 0) o.error = "no rows";
    if (past_room()) o.error = "written past the room lent";
    return o;
}

// libpng and the reader agree: what libpng refuses is refused; what it reads
// without a warning is read to the same rows; what it reads with a warning
// is refused or read to the same rows.
void expect_same_as_libpng(const bytes& file, const std::string& what_given) {
    const test_png::libpng_decoded reference = test_png::libpng_rows(file.data(), file.size());
    const struct {
        std::size_t held;
        bool lent;
        const char* how;
    } ways[] = {{held_ways[0], false, ""},
                {held_ways[0], true, " (held in a room lent)"},
                {held_ways[1], false, " (inflated as read)"}};
    for (const auto& [held, lent, how] : ways) {
        const std::string what = what_given + how;
        const ours o = read_ours(file, held, lent);
        if (!reference.ok) {
            EXPECT_NE(o.error, "") << what << ": libpng refuses it: " << reference.error;
            continue;
        }
        if (!reference.warned) {
            ASSERT_EQ(o.error, "") << what;
        }
        if (o.error.empty()) {
            ASSERT_EQ(o.rows.size(), reference.rows.size()) << what;
            for (std::size_t k = 0; k < o.rows.size(); ++k)
                ASSERT_EQ(o.rows[k], reference.rows[k]) << what << " row " << k;
        }
    }
}

}  // namespace

TEST(PngReadAgainstLibpng, EveryKindDepthFilterAndWidth) {
    const auto& kinds = test_png::every_colour_type;
    const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                           PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
    struct {
        std::uint32_t width, height;
    } sizes[] = {{1, 1}, {3, 5}, {13, 11}, {31, 7}, {64, 3}};
    std::mt19937 random(11);
    for (const auto& kind : kinds) {
        for (const int depth : kind.depths) {
            for (const int filter : filters) {
                for (const auto size : sizes) {
                    for (const bool interlaced : {false, true}) {
                        const bool trns = random() % 2 == 0;
                        test_png::spec s{size.width, size.height, kind.type, depth, interlaced, {}, {}, {}};
                        const std::uint32_t top = (1u << depth) - 1;
                        const auto channels = static_cast<std::size_t>(test_png::channels_of(kind.type));
                        // Runs of one value beside noise, so that every
                        // filter meets both.
                        for (std::size_t i = 0; i < std::size_t{size.width} * size.height * channels; ++i) {
                            s.samples.push_back(static_cast<std::uint16_t>(i % 7 < 3 ? top / 2 : random() % (top + 1)));
                        }
                        if (kind.type == PNG_COLOR_TYPE_PALETTE) {
                            for (std::uint32_t i = 0; i <= top; ++i) {
                                s.palette.push_back({static_cast<std::uint8_t>(i), 1, 2,
                                                     static_cast<std::uint8_t>(trns && i == 0 ? 0 : 255)});
                            }
                        } else if (trns && (kind.type == PNG_COLOR_TYPE_GRAY || kind.type == PNG_COLOR_TYPE_RGB)) {
                            s.key = {s.samples[0], s.samples[channels > 1 ? 1 : 0], s.samples[channels > 1 ? 2 : 0]};
                        }
                        const std::string what = "type " + std::to_string(kind.type) + ", " + std::to_string(depth) +
                                                 " bits, filters " + std::to_string(filter) + ", " +
                                                 std::to_string(size.width) + "x" + std::to_string(size.height) +
                                                 (interlaced ? ", interlaced" : "") + (trns ? ", tRNS" : "");
                        const bytes file = test_png::encode(s, filter);
                        ASSERT_FALSE(file.empty()) << what;
                        const test_png::libpng_decoded reference = test_png::libpng_rows(file.data(), file.size());
                        ASSERT_TRUE(reference.ok && !reference.warned)
                            << what << ": " << reference.error << reference.warning;
                        expect_same_as_libpng(file, what);
                    }
                }
            }
        }
    }
}

// The contract a caller that lends a room relies on: the rows lie in it in
// place, a filter byte before each, so that the caller may write over the
// rows before the row above the next one as it goes (bankmake puts a bank's
// sprites there) and still reads libpng's rows, with filters that read the
// row above; a room too small is not touched; and there is no room to lend
// for rows inflated as read, or once the first row is read.
TEST(PngReadAgainstLibpng, RowsHeldInALentRoomMayBeWrittenOverBehindTheRowAbove) {
    const struct {
        int type, depth;
    } kinds[] = {{PNG_COLOR_TYPE_PALETTE, 4}, {PNG_COLOR_TYPE_PALETTE, 8}, {PNG_COLOR_TYPE_RGB_ALPHA, 8}};
    std::mt19937 random(25);
    for (const auto& kind : kinds) {
        for (const int filter : {PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH, PNG_ALL_FILTERS}) {
            const std::string what = "type " + std::to_string(kind.type) + ", " + std::to_string(kind.depth) +
                                     " bits, filters " + std::to_string(filter);
            test_png::spec s{37, 9, kind.type, kind.depth, false, {}, {}, {}};
            const std::uint32_t top = (1u << kind.depth) - 1;
            const auto channels = static_cast<std::size_t>(test_png::channels_of(kind.type));
            for (std::size_t i = 0; i < std::size_t{s.width} * s.height * channels; ++i) {
                s.samples.push_back(static_cast<std::uint16_t>(i % 5 < 2 ? top / 3 : random() % (top + 1)));
            }
            if (kind.type == PNG_COLOR_TYPE_PALETTE) {
                for (std::uint32_t i = 0; i <= top; ++i) s.palette.push_back({static_cast<std::uint8_t>(i), 1, 2, 255});
            }
            const bytes file = test_png::encode(s, filter);
            const test_png::libpng_decoded reference = test_png::libpng_rows(file.data(), file.size());
            ASSERT_TRUE(reference.ok) << what;
            for (const bool too_small : {false, true}) {
                result<png_reader_handle> opened = open_png_memory(file);
                ASSERT_TRUE(opened) << what;
                png_reader& r = **opened;
                const png_description& d = png_described(r);
                const std::size_t stride = png_stored_row_bytes(d, d.width) + 1;
                ASSERT_EQ(png_held_rows_size(r), std::uint64_t{d.height} * stride) << what;
                bytes room(d.height * stride - (too_small ? 1 : 0), 0xa5);
                png_hold_rows_in(r, {room.data(), room.size()});
                bytes row(stride);
                for (std::uint32_t y = 0; y < d.height; ++y) {
                    ASSERT_TRUE(read_png_row_as_stored(r, row.data())) << what << " row " << y;
                    ASSERT_EQ(bytes(row.begin(), row.end() - 1), reference.rows[y]) << what << " row " << y;
                    if (y == 0) {
                        EXPECT_EQ(png_held_rows_size(r), 0u) << what << ": read already";
                    }
                    if (too_small) {
                        EXPECT_TRUE(std::all_of(room.begin(), room.end(), [](std::uint8_t b) { return b == 0xa5; }))
                            << what << ": a room too small was used";
                        continue;
                    }
                    EXPECT_TRUE(std::equal(row.begin(), row.end() - 1,
                                           room.begin() + static_cast<std::ptrdiff_t>(y * stride + 1)))
                        << what << ": row " << y << " is not in its place";
                    // Everything before the row above the next one is the caller's.
                    std::fill(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(y * stride), 0x5a);
                }
                EXPECT_TRUE(finish_png(r).ok()) << what;
            }
        }
    }
    // Inflated as read: nothing to lend a room to.
    test_png::spec s{5, 4, PNG_COLOR_TYPE_PALETTE, 4, true, {{1, 2, 3, 255}}, {}, std::vector<std::uint16_t>(20, 0)};
    const bytes interlaced = test_png::encode(s, PNG_ALL_FILTERS);
    ASSERT_TRUE(open_png_memory(interlaced));
    EXPECT_EQ(png_held_rows_size(**open_png_memory(interlaced)), 0u);
    s.interlaced = false;
    const bytes plain = test_png::encode(s, PNG_ALL_FILTERS);
    EXPECT_EQ(png_held_rows_size(**open_png_memory(plain, 0)), 0u) << "inflated as read";
    EXPECT_EQ(png_held_rows_size(**open_png_memory(plain)), 4u * (3 + 1));
}

TEST(PngReadAgainstLibpng, ImagesOfManyBandsAndChunks) {
    // Inflated as read, rows come a band of about 1 MiB at a time from IDAT
    // chunks of 8 KiB: the row above each band, and a stream that runs on
    // across chunks, as libpng reads them; a file cut short or damaged in
    // its last chunk is refused.
    std::mt19937 random(5);
    for (const int type : {PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_RGB}) {
        for (const int filter : {PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH, PNG_ALL_FILTERS}) {
            test_png::spec s{700, 500, type, 8, false, {}, {}, {}};
            const std::size_t channels = static_cast<std::size_t>(test_png::channels_of(type));
            for (std::size_t i = 0; i < std::size_t{s.width} * s.height * channels; ++i) {
                s.samples.push_back(static_cast<std::uint16_t>(i % 11 < 5 ? 200 : random() % 256));
            }
            const bytes file = test_png::encode(s, filter);
            const std::string what = "type " + std::to_string(type) + ", filters " + std::to_string(filter);
            ASSERT_EQ(read_ours(file, 0).error, "") << what;
            expect_same_as_libpng(file, what);
            bytes cut = file;
            cut.resize(file.size() - 5000);
            bytes damaged = file;
            damaged[file.size() - 100] ^= 0x40;
            for (const std::size_t held : held_ways) {
                EXPECT_NE(read_ours(cut, held).error, "") << what;
                EXPECT_NE(read_ours(damaged, held).error, "") << what;
            }
        }
    }
}

TEST(PngReadAgainstLibpng, EveryFileOfTheFuzzCorpus) {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PNG_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        expect_same_as_libpng(file, entry.path().filename().string());
        ++files;
    }
    EXPECT_GT(files, 10u);
}

namespace {

void put_be32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

bytes chunk(const char* type, const bytes& data) {
    bytes c(8);
    put_be32(c, 0, static_cast<std::uint32_t>(data.size()));
    std::memcpy(&c[4], type, 4);
    c.insert(c.end(), data.begin(), data.end());
    c.resize(c.size() + 4);
    put_be32(c, c.size() - 4, static_cast<std::uint32_t>(crc32(0, &c[4], static_cast<uInt>(data.size() + 4))));
    return c;
}

// The stream with another header: CMF, and FLG's top bits (FDICT, FLEVEL);
// FCHECK made right again.
bytes with_zlib_header(bytes stream, std::uint8_t cmf, std::uint8_t flg_top) {
    stream[0] = cmf;
    stream[1] = static_cast<std::uint8_t>(flg_top & 0xe0);
    stream[1] = static_cast<std::uint8_t>(stream[1] + (31 - (cmf * 256 + stream[1]) % 31) % 31);
    return stream;
}

// Compressed with a window of 2^bits bytes.
bytes compressed_in_window(const bytes& raw, int bits) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
    bytes out(deflateBound(&z, static_cast<uLong>(raw.size())));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bytes compressed(const bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    out.resize(size);
    return out;
}

// An 8-bit grey image of `width` x `height` whose IDAT chunks hold these
// streams, one chunk each, with `between` (whole chunks) before the last.
bytes grey_png(std::uint32_t width, std::uint32_t height, bool interlaced, const std::vector<bytes>& streams,
               const bytes& between = {}, std::uint8_t depth = 8, const bytes& after = {}) {
    bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    bytes ihdr(13, 0);
    put_be32(ihdr, 0, width);
    put_be32(ihdr, 4, height);
    ihdr[8] = depth;
    ihdr[12] = interlaced ? 1 : 0;
    const bytes header = chunk("IHDR", ihdr);
    file.insert(file.end(), header.begin(), header.end());
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (i + 1 == streams.size() && i > 0) file.insert(file.end(), between.begin(), between.end());
        const bytes c = chunk("IDAT", streams[i]);
        file.insert(file.end(), c.begin(), c.end());
    }
    file.insert(file.end(), after.begin(), after.end());
    const bytes end = chunk("IEND", {});
    file.insert(file.end(), end.begin(), end.end());
    return file;
}

std::chrono::nanoseconds thread_cpu_time() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

TEST(PngReadAgainstLibpng, ImageDataPastTheLastRowIsDamage) {
    // 2x1: one row of a filter byte and two samples. libpng reads each of
    // these with only a warning, having inflated whatever follows the row.
    for (const bool interlaced : {false, true}) {
        // Interlaced, the two pixels are the rows of two passes.
        const bytes row = interlaced ? bytes{0, 10, 0, 20} : bytes{0, 10, 20};
        const bytes good = compressed(row);
        bytes zeros = row;
        zeros.resize(row.size() + (std::size_t{64} << 20));  // 64 MiB of zeros after the row, in the stream
        const bytes long_stream = compressed(zeros);
        bytes longer = row;
        longer.resize(row.size() + 1000);
        const bytes short_past = compressed(longer);  // under the limit of compressed bytes the image may take
        bytes one_more = row;
        one_more.push_back(0);
        bytes trailing = good;
        trailing.insert(trailing.end(), {1, 2, 3});  // bytes after the stream's end, in its IDAT
        const bytes text = chunk("tEXt", {'a', 0, 'b'});
        {
            const std::string how = interlaced ? " (interlaced)" : "";
            ASSERT_EQ(read_ours(grey_png(2, 1, interlaced, {good})).error, "") << how;
            expect_same_as_libpng(grey_png(2, 1, interlaced, {good}), "good" + how);
            // Empty IDAT chunks after the stream hold nothing past the image.
            expect_same_as_libpng(grey_png(2, 1, interlaced, {good, {}}), "an empty IDAT after the stream" + how);
            struct {
                const char* name;
                bytes file;
            } cases[] = {
                {"64 MiB of zeros after the row", grey_png(2, 1, interlaced, {long_stream})},
                {"1000 zeros after the row", grey_png(2, 1, interlaced, {short_past})},
                {"bytes after the stream", grey_png(2, 1, interlaced, {trailing})},
                {"a byte after the row", grey_png(2, 1, interlaced, {compressed(one_more)})},
                {"an IDAT after the stream", grey_png(2, 1, interlaced, {good, {0, 0}})},
                {"an IDAT after another chunk", grey_png(2, 1, interlaced, {good, {1}}, text)},
            };
            for (const auto& c : cases) {
                for (const std::size_t held : held_ways) {
                    // Processor time, which a loaded machine does not stretch as
                    // it does the time on the clock.
                    const auto start = thread_cpu_time();
                    EXPECT_EQ(read_ours(c.file, held).error, "IDAT: too much image data") << c.name << how << held;
                    EXPECT_LT(thread_cpu_time() - start, std::chrono::milliseconds(500)) << c.name << how;
                }
            }
        }
    }
}

TEST(PngReadAgainstLibpng, DamagedImageDataIsRefusedInZlibsWords) {
    // 4x3 grey rows of every filter, compressed whole.
    const bytes raw = {0, 1, 2, 3, 4, 1, 5, 6, 7, 8, 4, 9, 9, 9, 9};
    const bytes good = compressed(raw);
    ASSERT_EQ(read_ours(grey_png(4, 3, false, {good})).error, "");
    bytes bad_adler = good;
    bad_adler.back() ^= 1;
    bytes bad_filter_raw = raw;
    bad_filter_raw[5] = 5;
    bytes cut = good;
    cut.resize(good.size() - 6);
    bytes short_raw(raw.begin(), raw.end() - 1);
    bytes adler_cut = good;
    adler_cut.pop_back();
    // Two rows of 299 noisy pixels, the second the first again: 300 bytes
    // back, past a window of 256, within one of 512.
    bytes twice = {0};
    for (std::uint32_t i = 0; i < 299; ++i) twice.push_back(static_cast<std::uint8_t>(i * 151 % 251));
    twice.insert(twice.end(), twice.begin(), twice.end());
    const bytes in_512 = compressed_in_window(twice, 9);
    ASSERT_EQ(in_512[0] >> 4, 1) << "a window of 512";
    ASSERT_EQ(read_ours(grey_png(299, 2, false, {in_512})).error, "");
    bytes past_512 = in_512;
    past_512.insert(past_512.end(), {1, 2, 3});
    // The same rows less their last 10 bytes, in a window of 512: a stream
    // that ends early, its Adler-32 right, for zlib (not libdeflate) to read.
    const bytes short_in_512 = compressed_in_window(bytes(twice.begin(), twice.end() - 10), 9);
    bytes wrong_check = good;
    wrong_check[1] ^= 1;
    struct {
        const char* name;
        bytes file;
        std::string error;
    } cases[] = {
        {"window of 64 KiB", grey_png(4, 3, false, {with_zlib_header(good, 0x88, 0)}), "IDAT: invalid window size"},
        {"a zlib header check wrong", grey_png(4, 3, false, {wrong_check}), "IDAT: incorrect header check"},
        {"compression method 9 in the zlib header", grey_png(4, 3, false, {with_zlib_header(good, 0x79, 0)}),
         "IDAT: unknown compression method"},
        {"a stream of a small window that ends early", grey_png(299, 2, false, {short_in_512}),
         "Not enough image data"},
        {"a preset dictionary", grey_png(4, 3, false, {with_zlib_header(good, 0x78, 0x20)}),
         "IDAT: missing LZ dictionary"},
        {"a distance past the window", grey_png(299, 2, false, {with_zlib_header(compressed(twice), 0x08, 0)}),
         "IDAT: invalid distance too far back"},
        {"bytes after a stream of a small window", grey_png(299, 2, false, {past_512}), "IDAT: too much image data"},
        {"Adler-32 a byte short", grey_png(4, 3, false, {adler_cut}), "Not enough image data"},
        {"a stream of one byte", grey_png(4, 3, false, {{0x78}}), "Not enough image data"},
        {"wrong Adler-32", grey_png(4, 3, false, {bad_adler}), "IDAT: incorrect data check"},
        {"filter 5", grey_png(4, 3, false, {compressed(bad_filter_raw)}), "bad adaptive filter value"},
        {"stream cut short", grey_png(4, 3, false, {cut}), "Not enough image data"},
        {"a byte short", grey_png(4, 3, false, {compressed(short_raw)}), "Not enough image data"},
        {"stored block of a wrong length", grey_png(4, 3, false, {{0x78, 0x01, 0x01, 15, 0, 0xf1, 0xff}}),
         "IDAT: invalid stored block lengths"},
    };
    for (const auto& c : cases) {
        for (const std::size_t held : held_ways) EXPECT_EQ(read_ours(c.file, held).error, c.error) << c.name << held;
        expect_same_as_libpng(c.file, c.name);
    }
}

TEST(PngReadAgainstLibpng, WhatLibpngPassesOverIsPassedOver) {
    // 19 pixels of 1 bit: 3 bytes a row, the last with 5 bits past the row,
    // set in the file; they come out 0, as from libpng.
    const bytes padded = grey_png(19, 2, false, {compressed({0, 0xaa, 0x55, 0xff, 0, 0x0f, 0xf0, 0x55})}, {}, 1);
    const ours o = read_ours(padded);
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.rows, (std::vector<bytes>{{0xaa, 0x55, 0xe0}, {0x0f, 0xf0, 0x40}}));
    expect_same_as_libpng(padded, "padding bits");
    // Interlaced, 3 pixels of 1 bit: the rows of passes 1, 4 and 6, a pixel
    // each, the 7 bits past it set in the file.
    const bytes padded_passes = grey_png(3, 1, true, {compressed({0, 0xff, 0, 0xff, 0, 0xff})}, {}, 1);
    for (const std::size_t held : held_ways) {
        const ours passes = read_ours(padded_passes, held);
        ASSERT_EQ(passes.error, "") << held;
        EXPECT_EQ(passes.rows, (std::vector<bytes>{{0x80}, {0x80}, {0x80}})) << held;
    }
    // Chunks after the image data, critical ones too, cannot change it.
    const bytes good = compressed({0, 10, 20});
    bytes after = chunk("PLTE", {1, 2, 3});
    const bytes unknown = chunk("IDIT", {4});
    after.insert(after.end(), unknown.begin(), unknown.end());
    const bytes late = grey_png(2, 1, false, {good}, {}, 8, after);
    EXPECT_EQ(read_ours(late).error, "");
    expect_same_as_libpng(late, "chunks after the image data");
    EXPECT_NE(read_ours(grey_png(2, 1, false, {good}, {}, 8, chunk("IHDR", bytes(13)))).error, "");
}

}  // namespace bankjoin

namespace bankjoin {

TEST(PngReadAgainstLibpng, WhatFollowsTheImageDataIsChecked) {
    const bytes good = compressed({0, 10, 20});
    const auto without_end = [](bytes file) {
        file.resize(file.size() - 12);
        return file;
    };
    bytes iend_with_length = without_end(grey_png(2, 1, false, {good}));
    const bytes end = chunk("IEND", {0});
    iend_with_length.insert(iend_with_length.end(), end.begin(), end.end());
    bytes huge_length = without_end(grey_png(2, 1, false, {good}));
    huge_length.insert(huge_length.end(), {0x80, 0, 0, 0, 'a', 'b', 'C', 'd'});
    struct {
        const char* name;
        bytes file;
        std::string error;
    } cases[] = {
        {"IEND with a length", iend_with_length, "IEND: invalid"},
        {"a chunk too large to pass over", grey_png(2, 1, false, {good}, {}, 8, chunk("abCd", bytes((1 << 20) + 1))),
         "abCd: chunk data is too large"},
        {"a length past 2^31 - 1", huge_length, "PNG unsigned integer out of range"},
        {"a chunk type with a digit", grey_png(2, 1, false, {good}, {}, 8, chunk("tE1t", {})),
         "tE[31]t: invalid chunk type"},
        {"a chunk type with a digit between IDATs", grey_png(2, 1, false, {good, {}}, chunk("a1aa", {})),
         "a[31]aa: invalid chunk type"},
    };
    for (const auto& c : cases) {
        for (const std::size_t held : held_ways) EXPECT_EQ(read_ours(c.file, held).error, c.error) << c.name << held;
    }

    // The first or a second IDAT that says it holds more than the image may
    // take, in a file cut short: refused for its length before it is read.
    const bytes two_rows = compressed({0, 10, 20, 0, 30, 40});
    for (const std::size_t chunk_index : {std::size_t{0}, std::size_t{1}}) {
        bytes too_long = grey_png(
            2, 2, false, {bytes(two_rows.begin(), two_rows.begin() + 4), bytes(two_rows.begin() + 4, two_rows.end())});
        const std::size_t at = test_png::chunk_at(too_long, "IDAT") + chunk_index * (12 + 4);
        put_be32(too_long, at, 0x7fffff00);
        too_long.resize(at + 8 + 3);
        for (const std::size_t held : held_ways) {
            EXPECT_EQ(read_ours(too_long, held).error, "IDAT: too much image data") << chunk_index << held;
        }
    }

    // An IHDR of compression method 9 is refused before any image data.
    bytes method_9 = grey_png(2, 1, false, {good});
    method_9[8 + 8 + 10] = 9;
    put_be32(method_9, 8 + 8 + 13, static_cast<std::uint32_t>(crc32(0, &method_9[12], 17)));
    EXPECT_EQ(read_ours(method_9).error, "Invalid IHDR data: Unknown compression method in IHDR");
    EXPECT_FALSE(test_png::libpng_rows(method_9.data(), method_9.size()).ok);

    // Finishing before the last row is read is refused.
    const bytes whole = grey_png(2, 2, false, {two_rows});
    result<png_reader_handle> opened = open_png_memory(whole);
    ASSERT_TRUE(opened.ok());
    bytes row(8);
    ASSERT_TRUE(read_png_row_as_stored(**opened, row.data()).ok());
    const status early = finish_png(**opened);
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.reason(), "rows left to read");
}

}  // namespace bankjoin

namespace bankjoin {

namespace {

// A file taken apart at its image data: the chunks before the first IDAT
// (the signature too), the zlib stream the IDAT chunks hold together, and
// the chunks after the last.
struct taken_apart {
    bytes before, stream, after;
};

taken_apart take_apart(const bytes& file) {
    taken_apart t;
    t.before.assign(file.begin(), file.begin() + 8);
    bool seen_idat = false;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                   std::size_t{file[at + 2]} << 8 | file[at + 3];
        const auto chunk_begin = file.begin() + static_cast<std::ptrdiff_t>(at);
        const auto chunk_end = chunk_begin + static_cast<std::ptrdiff_t>(12 + length);
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
            t.stream.insert(t.stream.end(), chunk_begin + 8, chunk_end - 4);
            seen_idat = true;
        } else {
            bytes& into = seen_idat ? t.after : t.before;
            into.insert(into.end(), chunk_begin, chunk_end);
        }
        at += 12 + length;
    }
    return t;
}

// The file again with `stream` in IDAT chunks that start at each of `cuts`
// (offsets into the stream, in order; a cut repeated is an empty IDAT).
bytes put_together(const taken_apart& t, const bytes& stream, const std::vector<std::size_t>& cuts) {
    bytes file = t.before;
    std::size_t from = 0;
    const auto add = [&](std::size_t to) {
        const bytes c = chunk("IDAT", bytes(stream.begin() + static_cast<std::ptrdiff_t>(from),
                                            stream.begin() + static_cast<std::ptrdiff_t>(to)));
        file.insert(file.end(), c.begin(), c.end());
        from = to;
    };
    for (const std::size_t cut : cuts) add(cut);
    add(stream.size());
    file.insert(file.end(), t.after.begin(), t.after.end());
    return file;
}

// The image data of `file` again, deflated with a sync flush after each row
// (a streaming writer's layout), then the final block alone: the offsets
// where each row's data end, the last the final block's start, and the
// stream.
struct flushed_stream {
    std::vector<std::size_t> row_ends;
    bytes stream;
};

flushed_stream deflated_row_by_row(const bytes& file) {
    const test_png::libpng_decoded decoded = test_png::libpng_rows(file.data(), file.size());
    std::size_t inflated_size = 0;
    for (const auto& row : decoded.rows) inflated_size += row.size() + 1;
    bytes raw(inflated_size);
    uLongf size = static_cast<uLongf>(raw.size());
    const bytes stream = take_apart(file).stream;
    EXPECT_EQ(uncompress(raw.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    flushed_stream out;
    z_stream z{};
    deflateInit(&z, 6);
    out.stream.resize(deflateBound(&z, static_cast<uLong>(raw.size())) + 16 * decoded.rows.size() + 64);
    z.next_out = out.stream.data();
    z.avail_out = static_cast<uInt>(out.stream.size());
    std::size_t at = 0;
    for (const auto& row : decoded.rows) {
        z.next_in = raw.data() + at;
        z.avail_in = static_cast<uInt>(row.size() + 1);
        at += row.size() + 1;
        deflate(&z, Z_SYNC_FLUSH);
        out.row_ends.push_back(z.total_out);
    }
    deflate(&z, Z_FINISH);
    out.stream.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

TEST(PngReadAgainstLibpng, TheSameStreamInIdatChunksOfEveryLayout) {
    // The image data of each kind of image cut into IDAT chunks at many
    // places, read by every path the reader has (held whole, inflated as
    // read, interlaced and 16-bit images): the same rows as libpng's, and
    // read wherever libpng reads them.
    struct kind {
        int type, depth;
        bool interlaced;
        std::uint32_t width, height;
    } kinds[] = {
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 37, 23}, {PNG_COLOR_TYPE_PALETTE, 4, false, 21, 9},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, true, 37, 23},  {PNG_COLOR_TYPE_RGB, 16, false, 19, 7},
        {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, 19, 7}, {PNG_COLOR_TYPE_RGB_ALPHA, 16, true, 13, 11},
        {PNG_COLOR_TYPE_GRAY, 8, true, 5, 3},
    };
    std::mt19937 random(3);
    for (const kind& k : kinds) {
        test_png::spec s{k.width, k.height, k.type, k.depth, k.interlaced, {}, {}, {}};
        const std::uint32_t top = (1u << k.depth) - 1;
        const auto channels = static_cast<std::size_t>(test_png::channels_of(k.type));
        for (std::size_t i = 0; i < std::size_t{k.width} * k.height * channels; ++i) {
            s.samples.push_back(static_cast<std::uint16_t>(i % 5 < 2 ? top / 3 : random() % (top + 1)));
        }
        if (k.type == PNG_COLOR_TYPE_PALETTE) {
            for (std::uint32_t i = 0; i <= top; ++i) s.palette.push_back({static_cast<std::uint8_t>(i), 1, 2, 255});
        }
        const bytes file = test_png::encode(s);
        const taken_apart parts = take_apart(file);
        const flushed_stream flushed = deflated_row_by_row(file);
        const std::string what = "type " + std::to_string(k.type) + ", " + std::to_string(k.depth) + " bits" +
                                 (k.interlaced ? ", interlaced" : "");
        struct layout {
            std::string name;
            const bytes* stream;
            std::vector<std::size_t> cuts;
        };
        std::vector<layout> layouts;
        const bytes& whole = parts.stream;
        const std::size_t n = whole.size();
        layouts.push_back({"one IDAT", &whole, {}});
        std::vector<std::size_t> every_byte;
        for (std::size_t i = 1; i < n; ++i) every_byte.push_back(i);
        layouts.push_back({"1-byte IDATs", &whole, every_byte});
        layouts.push_back({"the last 6 bytes in 2 IDATs", &whole, {n - 6, n - 3}});
        layouts.push_back({"the last 6 bytes in 3 IDATs", &whole, {n - 6, n - 4, n - 2}});
        layouts.push_back({"the Adler-32 in 2 IDATs", &whole, {n - 4, n - 2}});
        layouts.push_back({"an empty IDAT first", &whole, {0}});
        layouts.push_back({"an empty IDAT between", &whole, {n / 2, n / 2}});
        layouts.push_back({"an empty IDAT last", &whole, {n}});
        const bytes& rows = flushed.stream;
        const std::size_t m = rows.size();
        std::vector<std::size_t> per_row(flushed.row_ends.begin(), flushed.row_ends.end());
        layouts.push_back({"a flushed stream, an IDAT a row", &rows, per_row});
        layouts.push_back({"rows, final block, Adler-32", &rows, {flushed.row_ends.back(), m - 4}});
        layouts.push_back({"rows, final block, Adler-32 in 2", &rows, {flushed.row_ends.back(), m - 4, m - 2}});
        std::vector<std::size_t> flushed_bytes;
        for (std::size_t i = 1; i < m; ++i) flushed_bytes.push_back(i);
        layouts.push_back({"a flushed stream in 1-byte IDATs", &rows, flushed_bytes});
        for (const layout& l : layouts) {
            const bytes laid_out = put_together(parts, *l.stream, l.cuts);
            const test_png::libpng_decoded reference = test_png::libpng_rows(laid_out.data(), laid_out.size());
            ASSERT_TRUE(reference.ok && !reference.warned) << what << ", " << l.name << ": " << reference.error;
            for (const std::size_t held : {max_held_image_data, std::size_t{0}, laid_out.size() / 2}) {
                const ours o = read_ours(laid_out, held);
                ASSERT_EQ(o.error, "") << what << ", " << l.name << ", held " << held;
                ASSERT_EQ(o.rows, reference.rows) << what << ", " << l.name << ", held " << held;
            }
        }
        // The last bytes of the stream damaged or missing, each in an IDAT
        // after the last row, where libpng reads no more of them: refused.
        const std::size_t last_row = flushed.row_ends.back();
        bytes bad_adler = rows;
        bad_adler.back() ^= 1;
        const bytes no_adler(rows.begin(), rows.end() - 4);
        const bytes no_end(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(last_row));
        struct {
            const char* name;
            bytes file;
            std::string error;
        } damaged[] = {
            {"a wrong Adler-32 in an IDAT of its own", put_together(parts, bad_adler, {last_row, m - 4}),
             "IDAT: incorrect data check"},
            {"no Adler-32", put_together(parts, no_adler, {last_row}), "Not enough image data"},
            {"no final block", put_together(parts, no_end, {}), "Not enough image data"},
        };
        for (const auto& d : damaged) {
            for (const std::size_t held : {max_held_image_data, std::size_t{0}}) {
                EXPECT_EQ(read_ours(d.file, held).error, d.error) << what << ", " << d.name << ", held " << held;
            }
        }
    }
}

}  // namespace bankjoin

namespace bankjoin {

TEST(PngReadAgainstLibpng, ImageDataReadInPiecesAreKeptWhole) {
    // A stream of exactly 64 KiB, the reader's piece when inflating as it
    // reads (a stored block of 25 rows of 2620 grey pixels), then an IDAT
    // of one byte: the byte past the stream is found after the last piece.
    bytes raw;
    for (std::uint32_t y = 0; y < 25; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < 2620; ++x) raw.push_back(static_cast<std::uint8_t>(x * 7 + y));
    }
    ASSERT_EQ(raw.size(), 65525u);
    bytes stored = {0x78, 0x01, 0x01, 0xf5, 0xff, 0x0a, 0x00};
    stored.insert(stored.end(), raw.begin(), raw.end());
    const auto adler = static_cast<std::uint32_t>(adler32(1, raw.data(), static_cast<uInt>(raw.size())));
    stored.resize(stored.size() + 4);
    put_be32(stored, stored.size() - 4, adler);
    ASSERT_EQ(stored.size(), std::size_t{64} * 1024);
    const bytes exact = grey_png(2620, 25, false, {stored});
    expect_same_as_libpng(exact, "a stream of 64 KiB");
    ASSERT_EQ(read_ours(exact, 0).error, "");
    const bytes and_more = grey_png(2620, 25, false, {stored, {0}});
    for (const std::size_t held : held_ways) {
        EXPECT_EQ(read_ours(and_more, held).error, "IDAT: too much image data") << held;
    }
    expect_same_as_libpng(grey_png(2620, 25, false, {stored, {}}), "a stream of 64 KiB, an empty IDAT");

    // Image data in many IDAT chunks, with more of the file after them than
    // they may take, so that the block they are gathered into grows as
    // they are read: every byte kept as it grows.
    std::mt19937 random(9);
    test_png::spec s{64, 64, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {}};
    for (std::size_t i = 0; i < std::size_t{64} * 64 * 4; ++i)
        s.samples.push_back(static_cast<std::uint16_t>(random() % 256));
    const taken_apart parts = take_apart(test_png::encode(s));
    taken_apart padded = parts;
    for (int i = 0; i < 2; ++i) {
        const bytes c = chunk("prIv", bytes(std::size_t{1} << 20, static_cast<std::uint8_t>(i)));
        padded.after.insert(padded.after.begin(), c.begin(), c.end());
    }
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1000; at < parts.stream.size(); at += 1000) cuts.push_back(at);
    const bytes grown = put_together(padded, parts.stream, cuts);
    ASSERT_EQ(read_ours(grown).error, "");
    expect_same_as_libpng(grown, "IDATs gathered into a growing block");
}

}  // namespace bankjoin
