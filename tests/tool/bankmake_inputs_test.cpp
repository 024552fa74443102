// SPDX-License-Identifier: MIT
// bankmake's inputs: a stream is read once and kept for the second look, a
// regular file is read again; and the one row pump, which hands an image to
// its taker a band of rows at a time (an interlaced one whole), each pixel
// where the file puts it, whichever way the image holds its rows.
#include <bankjoin/tool/bankmake_inputs.h>
#include <bankjoin/tool/bankmake_run.h>
#include <tests/support/bank_builder.h>
#include <tests/support/png_fixture.h>
#include <tests/support/temp_dir_fixture.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

using test_png::bytes;

// Drives the input layer with real pipes, FIFOs and files in a temporary directory, and the row
// pump with PNG files built in memory. The input cases share a pattern: a first look through
// see_file or open_image, then a change to what the name leads to, then a second call that must
// give the right bytes or refuse with a fixed message. The input_cache is the state carried
// between the two looks. For the pump, a helper records the bands and colours its taker saw, and a
// table of cases compares them with the source pixels.
const rgba_colour clear{0, 0, 0, 0}, red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};

// A pipe holding `content`, its writing end closed, named as a command
// would be given it (/dev/fd/N); closed when it goes.
struct filled_pipe {
    // Stays -1, with an empty name, when the pipe could not be made or filled; the tests look at
    // the name before they use it.
    int read_end = -1;
    std::string name;
    explicit filled_pipe(const bytes& content) {
        int ends[2];
        if (pipe(ends) != 0) return;
        // Nothing reads the pipe yet, so the content has to fit in its buffer: a larger one would
        // block this write for good.
        const bool written = ::write(ends[1], content.data(), content.size()) == static_cast<ssize_t>(content.size());
        // With the writing end closed, a reader meets end of file after the content instead of
        // waiting for more.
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
    // A copy would close the same descriptor a second time, by when its number may belong to
    // another file.
    filled_pipe(const filled_pipe&) = delete;
    filled_pipe& operator=(const filled_pipe&) = delete;
};

// One row, red in even columns and green in odd ones. The tests use different widths to tell which
// file an opening really read.
bytes red_green_png(std::uint32_t width) {
    std::vector<rgba_colour> pixels;
    for (std::uint32_t x = 0; x < width; ++x) pixels.push_back(x % 2 == 0 ? red : green);
    return test_png::rgba_png(width, 1, pixels);
}

// Dereferences without looking, so call it only after the result was asserted ok.
std::uint32_t width_of(result<png_reader_handle>& opened) { return png_described(**opened).width; }

// Adds nothing to the fixture; it gives these tests a suite name of their own.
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
    // Still one entry: the second opening used the kept bytes and did not store the stream again.
    EXPECT_EQ(cache.streamed.size(), 1u);
    const result<std::vector<std::uint8_t>> kept = input_bytes(cache, stream.name);
    ASSERT_TRUE(kept.ok()) << kept.reason();
    // The whole file is kept, not just the part that opening an image needs.
    EXPECT_EQ(*kept, png);
}

TEST_F(InputCache, AStreamThatIsNoPngIsJudgedByItsFirstBytes) {
    // A PNG signature starts with the byte 0x89, so the first 'x' already settles it.
    const filled_pipe stream(bytes(100, 'x'));
    ASSERT_FALSE(stream.name.empty());
    input_cache cache;
    const result<png_reader_handle> opened = open_image(cache, stream.name);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error.kind, failure_kind::not_png);
    // A stream that is refused leaves nothing in the cache.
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
    // A wider image under the same name: an answer remembered from the first opening would give
    // width 2, not 4.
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
    // Taken from the image before any row is pumped: 2 when 2-bit indices stay packed, 8 when each
    // has a byte to itself.
    std::uint8_t index_bits = 0;
};

// Runs one file through the pump and records what the taker was given. A band_rows of 0 asks for
// the whole image at once. Failures to open or start are reported here as failed expectations, and
// a file that does not open returns an otherwise untouched record.
pumped pump(const bytes& file, std::uint32_t band_rows, bool as_stored) {
    pumped out;
    result<png_reader_handle> opened = open_png_memory(file);
    EXPECT_TRUE(opened.ok()) << opened.reason();
    if (!opened) return out;
    const png_description& description = png_described(**opened);
    result<decoded_image> image = start_png_image(description, band_rows, as_stored);
    EXPECT_TRUE(image.ok());
    // Sized for the whole image up front, since the taker stores each colour by its place in the
    // image, not in order of arrival.
    out.colours.resize(std::size_t{description.width} * description.height);
    out.index_bits = image->index_bits;
    out.done = pump_png_rows(**opened, *image, [&](const decoded_image& band) {
        out.bands.emplace_back(band.first_row, band.rows_held);
        // Rows are counted in the image, not in the band: a band with first_row 2 and rows_held 2
        // covers y = 2 and 3, and colour_at is given that same y.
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
        // Each row starts one colour further on: row 0 is 0 1 2 3, row 1 is 1 2 3 0, and row 4 is
        // back at 0 1 2 3. A row handed over one place too early or late therefore shows.
        indices.push_back(static_cast<std::uint8_t>((i + i / 4) % 4));
        colours.push_back(palette[indices.back()]);
    }
    using bands = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // Each pair in handed is a band's first row and its number of rows, so 6 rows in bands of 2
    // give {0,2}, {2,2}, {4,2}. Adam7 spreads the pixels over several passes, so an interlaced
    // image is expected in one piece even when bands are asked for, and with 8 index bits even
    // when as_stored is set.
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
        // The fixture returns no bytes when libpng refuses the image, so a case that could not be
        // built is named here.
        ASSERT_FALSE(c.file.empty()) << c.name;
        const pumped out = pump(c.file, c.band_rows, c.as_stored);
        ASSERT_TRUE(out.done.ok()) << c.name << ": " << out.done.reason();
        EXPECT_EQ(out.bands, c.handed) << c.name;
        EXPECT_EQ(out.index_bits, c.index_bits) << c.name;
        // Pixels are numbered row by row, 4 to a row: i = 9 is reported as 1,2, which is column 1
        // of row 2.
        for (std::size_t i = 0; i < colours.size(); ++i) {
            EXPECT_EQ(out.colours[i], colours[i]) << c.name << ", pixel " << i % 4 << "," << i / 4;
        }
    }
}

TEST(RowPump, AFailureOfTheTakerOrOfTheFileEndsIt) {
    const bytes file = test_png::rgba_png(2, 4, std::vector<rgba_colour>(8, red));
    result<png_reader_handle> opened = open_png_memory(file);
    ASSERT_TRUE(opened.ok());
    // Bands of one row on a 4-row image would call the taker four times, so a count that stops at
    // 2 shows the refusal ended the pump at once.
    result<decoded_image> image = start_png_image(png_described(**opened), 1, true);
    ASSERT_TRUE(image.ok());
    int taken = 0;
    const status refused = pump_png_rows(
        **opened, *image, [&](const decoded_image&) -> status { return ++taken == 2 ? fail("no room") : done(); });
    EXPECT_EQ(refused.reason(), "no room");
    EXPECT_EQ(taken, 2);

    // Damage after the pixels is found too: the file is read to its end.
    bytes bad_end = file;
    // chunk_at gives the offset of the chunk's length field. Four bytes of length and four of type
    // follow, and IEND has no data, so offset 8 is the first byte of the CRC.
    bad_end[test_png::chunk_at(file, "IEND") + 8] ^= 1;  // its CRC
    result<png_reader_handle> reopened = open_png_memory(bad_end);
    // Opening still succeeds, because the damage lies behind the pixels and only shows when the
    // end is read.
    ASSERT_TRUE(reopened.ok());
    result<decoded_image> whole = start_png_image(png_described(**reopened), 0, false);
    ASSERT_TRUE(whole.ok());
    taken = 0;
    const status ended = pump_png_rows(**reopened, *whole, [&](const decoded_image&) {
        ++taken;
        return done();
    });
    EXPECT_FALSE(ended.ok());
    // The taker had the complete image before the failure came, so having received every row is no
    // proof of a good file; the returned status is.
    EXPECT_EQ(taken, 1) << "every row was read before the end was found wrong: " << ended.reason();
}

TEST(MadeBankDescription, SheetTagsAndBankSpritesAreNumberedInTheWholeBank) {
    // A PNG of two cells, then a bank whose sprite 0 has no pixels, then a
    // sheet of two frames tagged from its second.
    image_inputs inputs;
    bankmake_input png, bank, sheet;
    png.name = "a.png";
    png.images = 1;
    bank.name = "b.bnk";
    bank.bank.emplace();
    bank.bank->plan.sprites.resize(1);
    // The only planned sprite is the bank's second, because sprite 0 has no pixels. Its number
    // must come out as 1, not as its position 0 in the plan.
    bank.bank->plan.sprites[0].index = 1;
    // Images are counted across all inputs: the PNG has image 0, the bank image 1, and the sheet
    // images 2 and 3.
    bank.first_image = 1;
    bank.images = 1;
    sheet.name = "s.json";
    sheet.sheet.emplace();
    sheet.sheet->sheet.frames.resize(2);
    sheet.sheet->sheet.frames[1].name = "run";
    sheet.sheet->sheet.frames[1].duration = 0;
    // The tag counts frames within the sheet. Two PNG cells and one bank sprite come before the
    // sheet, so its frames are sprites 3 and 4 of the whole bank, and frame 1 becomes 4.
    sheet.sheet->sheet.tags.push_back({"run", 1, 1, "forward"});
    sheet.first_image = 2;
    sheet.images = 2;
    inputs.inputs = {png, bank, sheet};
    made_bank made;
    made.images = {{32, 16, 2, 0, 0, 2}, {16, 16, 1, 0, 2, 1}, {16, 16, 1, 0, 3, 1}, {16, 16, 1, 0, 4, 1}};
    made.sprites = {{0, 0, 16, 16, 0},
                    {0, 1, 16, 16, 0},
                    {1, std::nullopt, 16, 16, 0},
                    {2, std::nullopt, 16, 16, 0},
                    {3, std::nullopt, 16, 16, 0}};
    made.blocks.resize(1);
    const bank_description description = describe_made_bank(inputs, made);
    ASSERT_EQ(description.sprites.size(), 5u);
    EXPECT_EQ(description.sprites[1].number, 1u);
    EXPECT_EQ(description.sprites[2].file, 1u);
    EXPECT_EQ(description.sprites[2].number, 1u) << "the bank's own number for its sprite";
    EXPECT_EQ(description.sprites[4].file, 2u);
    ASSERT_EQ(description.facts.tags.size(), 1u);
    EXPECT_EQ(description.facts.tags[0].first, 4u) << "the tag's frame in the whole bank";
    EXPECT_EQ(description.facts.tags[0].count, 1u);
    ASSERT_EQ(description.facts.sprites.size(), 5u);
    EXPECT_EQ(description.facts.sprites[4].frame, "run");
    EXPECT_EQ(description.facts.sprites[4].duration, 0u);
}

// Each sprite's pixels as bankinfo --extract gives them, of a bank's bytes.
std::vector<std::vector<std::uint8_t>> bank_pixels(const std::vector<std::uint8_t>& bank) {
    const result<bank_parts> parts = check_bank(bank);
    EXPECT_TRUE(parts.ok()) << parts.reason();
    std::vector<std::vector<std::uint8_t>> out;
    // A refused bank gives an empty list on top of the failed expectation, so the extraction never
    // works on parts that are not there.
    if (!parts) return out;
    for (const extracted_sprite& sprite : plan_extraction("b.bnk", bank, *parts).sprites) {
        out.push_back(sprite_indices(bank, sprite));
    }
    return out;
}

TEST_F(InputCache, ABankSpriteOfOddWidthIsTakenRowByRowAsDrawn) {
    // Stored 5 pixels wide, drawn 4: each row two bytes.
    const test_bank::built input = test_bank::make_bank({{5, 3, 0}, {6, 2, 0}});
    write("b.bnk", input.file);
    bankmake_options options;
    options.output = path("o.bnk");
    options.inputs = {path("b.bnk")};
    const result<std::string> made = run_bankmake(options);
    ASSERT_TRUE(made.ok()) << made.reason();
    const std::vector<std::uint8_t> output = read("o.bnk");
    // Both banks go through the same extraction, so the comparison is between pixel indices as
    // drawn and not between the files' bytes.
    EXPECT_EQ(bank_pixels(output), bank_pixels(input.file));
    const result<bank_parts> parts = check_bank(output);
    ASSERT_TRUE(parts.ok());
    // A row of 5 pixels takes 5 / 2 = 2 bytes, which hold 4 pixels, and the bank that is made
    // records that drawn width.
    EXPECT_EQ(plan_extraction("o.bnk", output, *parts).sprites.at(0).width, 4u);
}

TEST_F(InputCache, AFileReadAgainMustBeTheFileTheLookSaw) {
    write("a.png", red_green_png(2));
    input_cache cache;
    const file_seen seen = see_file(path("a.png"));
    EXPECT_TRUE(seen.exists);
    EXPECT_FALSE(seen.kept);
    // Held by value: the reader it comes from is a temporary that is gone at the end of this
    // statement, so a reference would dangle.
    const png_description header = png_described(**open_image(cache, path("a.png")));
    EXPECT_TRUE(check_unchanged(cache, path("a.png"), seen).ok());
    EXPECT_TRUE(open_image_again(cache, path("a.png"), seen, header).ok());
    const std::string changed = "changed while bankmake was reading it";
    // Another file put in its place, of the same bytes.
    write("b.png", red_green_png(2));
    // rename keeps the inode of b.png, so the name now leads to another file whose content is
    // identical. Comparing bytes alone would not notice.
    ASSERT_EQ(rename(path("b.png").c_str(), path("a.png").c_str()), 0);
    const status other = check_unchanged(cache, path("a.png"), seen);
    EXPECT_EQ(other.reason(), changed);
    EXPECT_EQ(other.error.file, path("a.png"));
    // The same file written to: its times say so.
    const file_seen second = see_file(path("a.png"));
    // Leaves the access time alone and moves the modification time to a whole second about five
    // later, for example from 100.7 s to 105 s. The difference does not depend on how finely the
    // file system keeps time.
    const timespec later[2] = {{0, UTIME_OMIT}, {second.mtime_ns / 1000000000 + 5, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("a.png").c_str(), later, 0), 0);
    EXPECT_EQ(check_unchanged(cache, path("a.png"), second).reason(), changed);
    // Gone, or there when it was not.
    const file_seen third = see_file(path("a.png"));
    unlink(path("a.png").c_str());
    // A file that has gone is reported as changed, not as one that cannot be opened.
    EXPECT_EQ(open_image_again(cache, path("a.png"), third, header).reason(), changed);
    // Absence is also something seen, so a file that turns up afterwards counts as a change.
    const file_seen missing = see_file(path("a.png"));
    EXPECT_FALSE(missing.exists);
    write("a.png", red_green_png(2));
    EXPECT_EQ(check_unchanged(cache, path("a.png"), missing).reason(), changed);
    // The same file, but a header other than the look's.
    const file_seen fourth = see_file(path("a.png"));
    png_description other_header = header;
    // Each function alters one field to a value that the 8-bit RGBA file, not interlaced and
    // without a palette, does not have.
    for (const auto change : std::vector<void (*)(png_description&)>{
             [](png_description& d) { ++d.width; }, [](png_description& d) { ++d.height; },
             [](png_description& d) { d.kind = png_kind::indexed; }, [](png_description& d) { d.bit_depth = 16; },
             [](png_description& d) { d.interlaced = true; },
             [](png_description& d) {
                 d.palette.push_back({1, 2, 3, 4});
             }}) {
        // Starting from the true header each time keeps the changes from adding up, so each
        // refusal rests on a single field.
        other_header = header;
        change(other_header);
        EXPECT_FALSE(same_png_header(other_header, header));
        // The record in fourth still matches the file on disk, so only the header can be the cause
        // of the refusal.
        EXPECT_EQ(open_image_again(cache, path("a.png"), fourth, other_header).reason(), changed);
    }
    // The true header still passes, which shows that the refusals above did not come from the file
    // itself.
    EXPECT_TRUE(open_image_again(cache, path("a.png"), fourth, header).ok());
}

TEST_F(InputCache, AStreamSeenOnceIsTheKeptBytesEveryTime) {
    const filled_pipe stream(red_green_png(6));
    ASSERT_FALSE(stream.name.empty());
    input_cache cache;
    const file_seen seen = see_file(stream.name);
    // Already set before anything was opened: kept tells that the name is a stream, not that its
    // bytes are in the cache yet.
    EXPECT_TRUE(seen.kept);
    const result<png_reader_handle> first = open_image(cache, stream.name);
    ASSERT_TRUE(first.ok());
    // The first opening has used up the pipe, so this one can succeed only from the cache.
    EXPECT_TRUE(open_image_again(cache, stream.name, seen, png_described(**first)).ok());
    // A regular file seen, then a stream in its place: not read, refused.
    write("a.png", red_green_png(2));
    const file_seen regular = see_file(path("a.png"));
    unlink(path("a.png").c_str());
    // No process has this FIFO open for writing, so a plain open for reading would hang; the
    // refusal has to come without one.
    ASSERT_EQ(mkfifo(path("a.png").c_str(), 0644), 0);
    EXPECT_EQ(check_unchanged(cache, path("a.png"), regular).reason(), "changed while bankmake was reading it");
}

TEST_F(InputCache, ASheetJsonIsReadOnceAndJudgedByItsStart) {
    const std::string text = R"({"frames":{"a":{"frame":{"x":0,"y":0,"w":2,"h":2}}},"meta":{"image":"s.png"}})";
    const filled_pipe stream(bytes(text.begin(), text.end()));
    ASSERT_FALSE(stream.name.empty());
    input_cache cache;
    const result<sheet_input> first = load_sheet_input(cache, stream.name);
    ASSERT_TRUE(first.ok()) << first.reason();
    // The image's relative name is joined to the directory of the input's name, and for /dev/fd/N
    // that is /dev/fd.
    EXPECT_EQ(first->image, "/dev/fd/s.png");
    ASSERT_EQ(cache.streamed.size(), 1u);
    // The pipe is empty by now, so this load parses the kept text again.
    const result<sheet_input> again = load_sheet_input(cache, stream.name);
    ASSERT_TRUE(again.ok()) << again.reason();
    EXPECT_EQ(again->sheet.frames.size(), 1u);
    EXPECT_EQ(cache.streamed.size(), 1u);
    // A regular file is not kept; its sheet is named from its directory,
    // unless the name is absolute.
    write("s.json", bytes(text.begin(), text.end()));
    const result<sheet_input> beside = load_sheet_input(cache, path("s.json"));
    ASSERT_TRUE(beside.ok()) << beside.reason();
    // The same rule for a file on disk: s.png is looked for beside s.json, not in the working
    // directory.
    EXPECT_EQ(beside->image, path("s.png"));
    EXPECT_EQ(cache.streamed.size(), 1u);
    const std::string absolute = R"({"frames":{"a":{"frame":{"x":0,"y":0,"w":2,"h":2}}},"meta":{"image":"/x/s.png"}})";
    write("a.json", bytes(absolute.begin(), absolute.end()));
    EXPECT_EQ(load_sheet_input(cache, path("a.json"))->image, "/x/s.png");
    // Starts no sheet has: refused by the first byte.
    const struct {
        bytes content;
        std::string reason;
    } refused[] = {
        {bytes{'x', '{'}, "1:1: invalid literal"},
        {bytes{0, '{'}, "1:1: a NUL byte, which JSON text never holds"},
        {bytes{'5'}, "not a sprite-sheet description: 5, not an object"},
    };
    // The first two contents have a '{' as their second byte, so a search for the first brace
    // would let them through. The third is valid JSON, but a number where an object is needed.
    for (const auto& c : refused) {
        const filled_pipe bad(c.content);
        input_cache fresh;  // the name of a descriptor is used again
        EXPECT_EQ(load_sheet_input(fresh, bad.name).reason(), c.reason);
    }
    // Longer than any sheet: refused by its length.
    write("big.json", {});
    // 64 MiB is 67108864 bytes, so one more is the smallest size to be refused. Extending the
    // empty file gives that length without writing any data.
    ASSERT_EQ(truncate(path("big.json").c_str(), static_cast<off_t>(max_sheet_json_size + 1)), 0);  // no blocks
    EXPECT_EQ(load_sheet_input(cache, path("big.json")).reason(),
              "is 67108865 bytes, more than 64 MiB; not a sprite-sheet description");
    // Blank space and a byte-order mark may come first.
    for (const std::string& start : {std::string(" \t\r\n"), std::string("\xef\xbb\xbf")}) {
        // The bytes looked at to judge the start cannot be read from the pipe a second time, so a
        // successful load also shows that they were passed on to the parser.
        const std::string padded = start + text;
        const filled_pipe spaced(bytes(padded.begin(), padded.end()));
        input_cache fresh;
        EXPECT_TRUE(load_sheet_input(fresh, spaced.name).ok()) << start;
    }
}

TEST_F(InputCache, EveryPartOfWhatWasSeenIsCompared) {
    write("a.png", red_green_png(2));
    input_cache cache;
    const file_seen seen = see_file(path("a.png"));
    struct stat st;
    ASSERT_EQ(stat(path("a.png").c_str(), &st), 0);
    EXPECT_EQ(seen.dev, st.st_dev);
    EXPECT_EQ(seen.ino, st.st_ino);
    EXPECT_EQ(seen.size, red_green_png(2).size());
    // Seconds and nanoseconds are joined into one number: 12 s and 5 ns become 12000000005. The
    // seconds are widened to 64 bits before they are multiplied.
    EXPECT_EQ(seen.mtime_ns, std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec);
    EXPECT_EQ(seen.ctime_ns, std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec);
    // The unaltered record has to pass first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(check_unchanged(cache, path("a.png"), seen).ok());
    // One function for each field of the record, so a field left out of the comparison fails its
    // own round.
    for (const auto change : std::vector<void (*)(file_seen&)>{
             [](file_seen& s) { s.kept = true; }, [](file_seen& s) { s.exists = false; }, [](file_seen& s) { ++s.dev; },
             [](file_seen& s) { ++s.ino; }, [](file_seen& s) { ++s.size; }, [](file_seen& s) { ++s.mtime_ns; },
             [](file_seen& s) { ++s.ctime_ns; }}) {
        file_seen other = seen;
        change(other);
        EXPECT_EQ(check_unchanged(cache, path("a.png"), other).reason(), "changed while bankmake was reading it");
    }
}

TEST_F(InputCache, AStreamPutWhereARegularFileWasIsNeverRead) {
    // Opening the FIFO for its bytes would hold the run as long as its
    // writer holds it open.
    write("a.png", red_green_png(2));
    input_cache cache;
    const file_seen seen = see_file(path("a.png"));
    const png_description header = png_described(**open_image(cache, path("a.png")));
    unlink(path("a.png").c_str());
    ASSERT_EQ(mkfifo(path("a.png").c_str(), 0644), 0);
    // On Linux, opening a FIFO for both reading and writing does not wait for a partner. It also
    // keeps a writer present, so a reader would get the bytes below but never an end of file.
    const int held = open(path("a.png").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const bytes png = red_green_png(2);
    ASSERT_EQ(::write(held, png.data(), png.size()), static_cast<ssize_t>(png.size()));
    // Run on another thread so that a call that blocks can be noticed by the wait below.
    std::future<std::string> reason =
        std::async(std::launch::async, [&] { return open_image_again(cache, path("a.png"), seen, header).reason(); });
    const bool at_once = reason.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Closed before any result is looked at: if the call is stuck reading, losing the last writer
    // gives it end of file. Otherwise get(), or the future's destructor, would wait for ever.
    close(held);
    EXPECT_TRUE(at_once) << "the FIFO was read";
    EXPECT_EQ(reason.get(), "changed while bankmake was reading it");
    // Nor a FIFO seen, then a regular file in its place.
    input_cache other;
    const file_seen fifo = see_file(path("a.png"));
    // No writer is left, so opening the FIFO to find out would block; see_file has to tell a
    // stream by its type.
    EXPECT_TRUE(fifo.kept);
    unlink(path("a.png").c_str());
    write("a.png", png);
    // The new file holds the very PNG that was put in the FIFO, yet a stream that has become a
    // regular file is refused all the same.
    EXPECT_EQ(check_unchanged(other, path("a.png"), fifo).reason(), "changed while bankmake was reading it");
}

}  // namespace

}  // namespace bankjoin
