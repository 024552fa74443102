// SPDX-License-Identifier: MIT
// End-to-end runs of the built bankmake: PNG fixtures of every colour type
// and bit depth made into banks whose contact sheet (drawn by the built
// bankinfo, read back with libpng) shows every pixel in its colour; bankjoin
// of a made bank giving it back; its summaries and warnings; the header;
// planar sprites. A check without -o, the usage errors and the refusals
// that leave every file as it was are cases of cases/bankmake/.
#include <tests/support/cli_fixture.h>

#include <bankjoin/pack/pack.h>
#include <tests/support/bank_builder.h>
#include <tests/support/pack_cases.h>
#include <tests/support/png_fixture.h>
#include <tests/support/rgba_png.h>
#include "png_kinds.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <png.h>

#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>

namespace bankjoin {

namespace {

using png_kinds::every_fixture;
using png_kinds::fixture;
using test_png::rgba;

// How a bank shows an 8-bit colour: each channel through 5 bits and back;
// transparent as (0, 0, 0, 0).
rgba shown_as(rgba c) {
    // Alpha 0 alone decides: whatever colour a transparent pixel carries is dropped, so fixtures
    // may keep any RGB under alpha 0 and still compare equal.
    if (c[3] == 0) return {0, 0, 0, 0};
    rgba out{0, 0, 0, 255};
    for (int i = 0; i < 3; ++i) {
        // Both divisions round to nearest, so the test's expectation is exact and not a tolerance.
        // For 200: (6200 + 127) / 255 = 24, then (6120 + 15) / 31 = 197, so an input of 200 is
        // expected as 197 on the sheet. For 254 the five bits are 31 and the result is 255, which
        // is why #fe0101 and #ff0000 come out alike further down.
        const unsigned five = (c[static_cast<std::size_t>(i)] * 31u + 127u) / 255u;
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((five * 255u + 15u) / 31u);
    }
    return out;
}

// Where bankinfo --png says each sprite stands: "  sprite 3 at 10, 0".
std::vector<std::pair<std::uint32_t, std::uint32_t>> sprite_places(const std::string& listing) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> places;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        unsigned k = 0, x = 0, y = 0;
        // Lines that do not yield all three numbers are skipped, so the rest of the listing may
        // say anything. The sprite number is parsed but not stored: a place's index in the result
        // is the order of the lines, and callers use it as the sprite number.
        if (std::sscanf(line.c_str(), "  sprite %u at %u, %u", &k, &x, &y) == 3) places.push_back({x, y});
    }
    return places;
}

// Only the start of the help is pinned here. The full text is taken from a run of --help and
// compared with what follows each usage error.
const std::string usage_start = "Usage: bankmake [options] -o BANK IMAGE.png|SHEET.json|BANK...\n";

}  // namespace

TEST_F(Cli, BankmakeShowsEveryPixelOfEveryKindOfPngInItsColour) {
    for (const fixture& f : every_fixture()) {
        const bytes file = test_png::encode(f.spec);
        ASSERT_FALSE(file.empty()) << f.name;
        write(f.name, file);
        const command_result made = run_bankmake(dir, {"-o", "made.bnk", f.name});
        ASSERT_EQ(made.exit_status, 0) << f.name << ": " << made.err;
        EXPECT_EQ(made.err, "") << f.name;
        const command_result drawn = run_bankinfo(dir, {"--png", "sheet.png", "made.bnk"});
        ASSERT_EQ(drawn.exit_status, 0) << f.name << ": " << drawn.err;
        const rgba_picture sheet = read_rgba_png(path("sheet.png"));
        ASSERT_EQ(sheet.width, 10u) << f.name;
        ASSERT_EQ(sheet.height, 7u) << f.name;
        for (std::uint32_t y = 0; y < 7; ++y) {
            for (std::uint32_t x = 0; x < 10; ++x) {
                ASSERT_EQ(sheet.at(x, y), shown_as(f.colours[y * 10 + x])) << f.name << " pixel " << x << "," << y;
            }
        }
        // Indexed images keep their indices: pixel values are the indices.
        if (f.spec.colour_type == PNG_COLOR_TYPE_PALETTE) {
            const bytes bank = read("made.bnk");
            ASSERT_EQ(bank.size(), 12u + 32 + 8 + 35) << f.name;
            for (std::size_t i = 0; i < 70; i += 2) {
                EXPECT_EQ(bank[52 + i / 2], f.spec.samples[i] | f.spec.samples[i + 1] << 4) << f.name;
            }
        }
        clear();
    }
}

TEST_F(Cli, BankmakeSheetsRoundTripThroughBankinfoAndBankjoin) {
    // Two sheets of 3 x 2 cells of 8 x 6, an RGBA one and an indexed one,
    // cells with only transparent pixels left out.
    std::vector<rgba> pixels;
    std::vector<std::uint8_t> indices;
    const std::vector<rgba> palette = {{0, 0, 0, 0}, {200, 40, 40, 255}, {40, 200, 40, 255}, {40, 40, 200, 255}};
    for (std::uint32_t y = 0; y < 12; ++y) {
        for (std::uint32_t x = 0; x < 24; ++x) {
            const std::uint32_t cell = (y / 6) * 3 + x / 8;
            const std::uint8_t k = cell == 4 ? 0 : static_cast<std::uint8_t>((x + y + cell) % 4);
            indices.push_back(k);
            pixels.push_back(k == 0 ? rgba{0, 0, 0, 0}
                                    : rgba{static_cast<std::uint8_t>(60 * k), static_cast<std::uint8_t>(30 * k),
                                           static_cast<std::uint8_t>(255 - 40 * k), 255});
        }
    }
    write("a.png", test_png::rgba_png(24, 12, pixels));
    write("b.png", test_png::indexed_png(24, 12, palette, indices, 4, true));
    const command_result made =
        run_bankmake(dir, {"--cell", "8x6", "-o", "made.bnk", "--header", "made.h", "a.png", "--", "b.png"});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    const command_result drawn = run_bankinfo(dir, {"--png", "sheet.png", "made.bnk"});
    ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
    const auto places = sprite_places(drawn.out);
    ASSERT_EQ(places.size(), 10u);
    const rgba_picture sheet = read_rgba_png(path("sheet.png"));
    std::size_t k = 0;
    for (const std::vector<rgba>* image : std::vector<const std::vector<rgba>*>{&pixels, nullptr}) {
        for (std::uint32_t cell = 0; cell < 6; ++cell) {
            if (cell == 4) continue;
            const auto [px, py] = places[k++];
            for (std::uint32_t y = 0; y < 6; ++y) {
                for (std::uint32_t x = 0; x < 8; ++x) {
                    const std::size_t i = ((cell / 3) * 6 + y) * 24 + (cell % 3) * 8 + x;
                    const rgba want = image ? (*image)[i] : palette[indices[i]];
                    ASSERT_EQ(sheet.at(px + x, py + y), shown_as(want))
                        << "sprite " << k - 1 << " pixel " << x << "," << y;
                }
            }
        }
    }

    const command_result joined = run_bankjoin(dir, {"joined.bnk", "made.bnk"});
    ASSERT_EQ(joined.exit_status, 0) << joined.err;
    EXPECT_EQ(read("joined.bnk"), read("made.bnk"));

    const bytes header = read("made.h");
    const std::string text(header.begin(), header.end());
    EXPECT_NE(text.find("#define MADE_SPRITE_COUNT 10\n"), std::string::npos);
    EXPECT_NE(text.find("#define MADE_A_5 4\n#define MADE_A_5_WIDTH 8\n#define MADE_A_5_HEIGHT 6\n"),
              std::string::npos);
    EXPECT_NE(text.find("#define MADE_B_0 5\n"), std::string::npos);
    EXPECT_EQ(text.find("MADE_B_4 "), std::string::npos);
    EXPECT_EQ(listing(), (names{"a.png", "b.png", "joined.bnk", "made.bnk", "made.h", "sheet.png"}));
}

// One sheet of cells stored at every bit depth of an index makes one bank,
// whose pixels are the indices: rows held whole lie in the bank's buffer
// ahead of the sprites made of them where their bits allow (4 and 8 bits a
// pixel), and rows of 1 and 2 bits, which the sprites would overtake, do not.
TEST_F(Cli, BankmakeMakesOneBankOfASheetAtEveryDepth) {
    constexpr std::uint32_t width = 64, height = 48;
    std::vector<std::uint8_t> indices;
    std::mt19937 random(25);
    for (std::uint32_t i = 0; i < width * height; ++i) indices.push_back(static_cast<std::uint8_t>(random() % 2));
    const std::vector<rgba> palette = {{0, 0, 0, 0}, {200, 40, 40, 255}};
    bytes first;
    for (const int depth : {8, 4, 2, 1}) {
        const std::string name = std::to_string(depth) + ".png", bank = std::to_string(depth) + ".bnk";
        write(name, test_png::indexed_png(width, height, palette, indices, depth));
        const command_result made = run_bankmake(dir, {"--cell", "16x16", "-q", "-o", bank, name});
        ASSERT_EQ(made.exit_status, 0) << depth << ": " << made.err;
        const bytes got = read(bank);
        if (first.empty()) {
            first = got;
            // 12 sprites of 128 bytes after the header, the block and the
            // table; each byte two indices, the first in its low nibble.
            ASSERT_EQ(got.size(), 12u + 32 + 12 * 8 + 12 * 128);
            for (std::size_t k = 0; k < 12; ++k) {
                for (std::size_t i = 0; i < 128; ++i) {
                    const std::size_t y = k / 4 * 16 + i / 8, x = k % 4 * 16 + i % 8 * 2;
                    ASSERT_EQ(got[140 + k * 128 + i], indices[y * width + x] | indices[y * width + x + 1] << 4)
                        << "sprite " << k << " byte " << i;
                }
            }
        }
        EXPECT_EQ(got, first) << depth << " bits an index";
    }
}

TEST_F(Cli, BankmakeOptions) {
    const command_result help = run_bankmake(dir, {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out.rfind(usage_start, 0), 0u);
    EXPECT_EQ(run_bankmake(dir, {"-h"}).out, help.out);
    const command_result version = run_bankmake(dir, {"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out.rfind("bankmake ", 0), 0u);

    write("-dash.png", test_png::rgba_png(2, 1, {{1, 2, 3, 255}, {1, 2, 3, 255}}));
    EXPECT_EQ(run_bankmake(dir, {"--output=o1.bnk", "--", "-dash.png"}).exit_status, 0);
    EXPECT_EQ(run_bankmake(dir, {"-oo2.bnk", "--remap", "--", "-dash.png"}).exit_status, 0);
    EXPECT_EQ(read("o1.bnk"), read("o2.bnk"));

    // Each usage error is a case of cases/bankmake/.
    EXPECT_EQ(listing(), (names{"-dash.png", "o1.bnk", "o2.bnk"}));
}

// The refusals of inputs and outputs are cases/bankmake/*, each leaving every
// file as it was; a name with a newline does not fit a line of an args file.
TEST_F(Cli, BankmakeRefusesANameWithControlCharactersQuoted) {
    write("good.png", test_png::rgba_png(2, 1, {{255, 0, 0, 255}, {0, 0, 0, 0}}));
    write("out.bnk", {7, 7, 7});  // a bank made before, to be kept
    write("out.h", {'/', '/'});
    const snapshot before = take_snapshot();
    const command_result r = run_bankmake(dir, {"-o", "out.bnk", "a\nb'c\x01.png"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bankmake: 'a'$'\\n''b'\\''c'$'\\001''.png': No such file or directory\n");
    EXPECT_EQ(take_snapshot(), before);
}

TEST_F(Cli, BankmakeWritesNeitherWhenTheHeaderCannotBeWritten) {
    // A file-size limit lets the small bank through and stops the longer
    // header: neither is put in place, and both old files stay.
    write("a.png", test_png::rgba_png(2, 1, {{9, 9, 9, 255}, {9, 9, 9, 255}}));
    write("out.bnk", {'o', 'l', 'd'});
    write("out.h", {'/', '/'});
    const snapshot before = take_snapshot();
    // The function passed last acts on the bankmake process and not on the test, so the limit does
    // not touch files the test writes itself.
    const command_result r = run_bankmake(dir, {"-o", "out.bnk", "--header", "out.h", "a.png"}, [] {
        // The bank of one 2 x 1 sprite is 12 + 32 + 8 + 1 = 53 bytes and stays under 100. Going
        // over the limit normally kills a process with SIGXFSZ, so the message expected below can
        // appear only if that signal does not end bankmake and the write returns its error.
        const rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "bankmake: out.h: cannot write: File too large\n");
    EXPECT_EQ(take_snapshot(), before) << "no bank, no header, no temporary file";
}

TEST_F(Cli, BankmakeChecksStandardOutput) {
    write("a.png", test_png::rgba_png(2, 1, {{9, 9, 9, 255}, {9, 9, 9, 255}}));
    // Device 1, 7 is the one behind /dev/full on Linux: every write to it fails for lack of space.
    // Where such a node cannot be made, the test is skipped with the reason rather than failed.
    if (const std::string why = make_char_device("full", 1, 7); !why.empty()) GTEST_SKIP() << why;
    const std::string full_node = path("full");
    const command_result full = run_bankmake(dir, {"-o", "out.bnk", "a.png"}, [&] {
        const int fd = open(full_node.c_str(), O_WRONLY);
        // If the node cannot be opened, standard output stays as it was; bankmake then succeeds
        // and the expected status of 1 reports the problem.
        if (fd >= 0) dup2(fd, 1);
    });
    EXPECT_EQ(full.exit_status, 1);
    EXPECT_EQ(full.err, "bankmake: write error on standard output: No space left on device\n");
    EXPECT_EQ(listing(), (names{"a.png", "full"})) << "the summary is out before the bank is put in place";
    // A check that cannot say what it found has failed, as for bankinfo.
    const command_result closed = run_bankmake(dir, {"a.png"}, [] { close(1); });
    EXPECT_EQ(closed.exit_status, 1);
    EXPECT_EQ(closed.err, "bankmake: write error on standard output: Bad file descriptor\n");
}

TEST_F(Cli, BankmakeKeepsItsSummaryOutOfAnOutputOnStandardOutput) {
    // Standard output is the test's pipe: it must hold the bank's bytes or
    // the header's text and nothing else.
    write("a.png", test_png::rgba_png(2, 1, {{9, 9, 9, 255}, {9, 9, 9, 255}}));
    // An ordinary run gives the reference files. What comes through standard output is compared
    // with these bytes rather than with a fixed text.
    ASSERT_EQ(run_bankmake(dir, {"-o", "ref.bnk", "--header", "ref.h", "a.png"}).exit_status, 0);
    const bytes bank = read("ref.bnk");
    const command_result piped = run_bankmake(dir, {"-o", "/dev/stdout", "a.png"});
    ASSERT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(piped.out, std::string(bank.begin(), bank.end()));
    // The summary still appears, but on standard error, since a single line of it among the bank's
    // bytes would ruin the bank for whoever reads the pipe.
    EXPECT_NE(piped.err.find("/dev/stdout: 1 sprite, 1 CLUT block, "), std::string::npos) << piped.err;

    const command_result header = run_bankmake(dir, {"-o", "b.bnk", "--header", "/dev/stdout", "a.png"});
    ASSERT_EQ(header.exit_status, 0) << header.err;
    EXPECT_EQ(read("b.bnk"), bank);
    EXPECT_EQ(header.out.rfind("/*", 0), 0u) << header.out;
    EXPECT_NE(header.out.find("_SPRITE_COUNT 1\n"), std::string::npos) << header.out;
    // With the header on standard output the bank's own summary has to move as well, although the
    // bank goes to an ordinary file.
    EXPECT_EQ(header.out.find("sprite, 1 CLUT block"), std::string::npos) << header.out;
    EXPECT_NE(header.err.find("/dev/stdout: C header of 1 sprite\n"), std::string::npos) << header.err;
}

TEST_F(Cli, BankmakeCountsTheSpritesWithoutPixelsItLeavesOut) {
    write("in.bnk", test_bank::make_bank({{0, 3, 0}, {4, 1, 0}, {1, 2, 0}}).file);
    const command_result r = run_bankmake(dir, {"-o", "out.bnk", "in.bnk"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "bankmake: in.bnk: warning: 2 sprites without pixels left out\n");
}

TEST_F(Cli, BankmakeWarnsOfWhatABankInputCannotBringAlong) {
    // Sprite 0 is 15 wide, of which the bank stores 14 columns; sprite 1 has
    // no pixels; sprite 2 points past the bank's one CLUT block.
    write("in.bnk", test_bank::make_bank({{15, 2, 0}, {0, 3, 0}, {4, 1, 5}}).file);
    const command_result r = run_bankmake(dir, {"-o", "out.bnk", "in.bnk"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The sprite without pixels is only counted, in one line at the end, while the other two get a
    // line each with their number in the input bank. All three are warnings: the status is 0 and
    // the bank is made.
    EXPECT_EQ(
        r.err,
        "bankmake: in.bnk: warning: sprite 0: 15 pixels wide, of which the bank stores 14 columns; it is made 14 wide\n"
        "bankmake: in.bnk: warning: sprite 2: CLUT index 5 has no CLUT block in the bank (it has 1); it takes a grey "
        "palette\n"
        "bankmake: in.bnk: warning: 1 sprite without pixels left out\n");
    const bytes out = read("out.bnk");
    // Makes sure the header, one CLUT block and two sprite records are there before the next lines
    // read from the buffer. It is a lower bound because the grey palette may add to the CLUT
    // blocks.
    ASSERT_GE(out.size(), std::size_t{12 + 32 + 16});
    // Sprites 0 and 2 of the input remain.
    EXPECT_EQ(test_bank::get16(out.data()), 2u);
    // The offset of the sprite table is at byte 8 of the header, and a record starts with its
    // width. Rows hold whole bytes of two pixels, so 15 / 2 = 7 bytes give 14 columns.
    EXPECT_EQ(out[test_bank::get32(out.data() + 8)], 14) << "the first sprite's width";
}

TEST_F(Cli, BankmakeFailsWhenTheBankCannotBeWritten) {
    write("a.png", test_png::rgba_png(2, 1, {{9, 9, 9, 255}, {9, 9, 9, 255}}));
    const command_result r = run_bankmake(dir, {"-o", "out.bnk", "--header", "out.h", "a.png"}, [] {
        // With a limit of 0 the first byte already fails, so the bank is what cannot be written
        // and the header is not reached.
        const rlimit limit{0, 0};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.exit_status, 1);
    // No summary may be printed for a bank that could not be written. With the full-device test
    // this fixes the order: write the bytes, print the summary, then put the bank in place.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bankmake: out.bnk: cannot write: File too large\n");
    EXPECT_EQ(listing(), (names{"a.png"})) << "no bank, no header";
}

TEST_F(Cli, BankmakeSummariesAndWarnings) {
    const rgba red{255, 0, 0, 255}, none{0, 0, 0, 0};
    // Left cell opaque, right cell empty.
    write("half.png", test_png::rgba_png(4, 2, {red, red, none, none, red, red, none, none}));
    write("empty.png", test_png::rgba_png(4, 2, std::vector<rgba>(8, none)));
    // The second colour, 254, 1, 1, rounds to the 5-bit levels 31, 0, 0, the same as pure red, so
    // both want entry 0x801f. The colours are merged with a warning and take one entry.
    write("near.png", test_png::rgba_png(2, 1, {red, {254, 1, 1, 255}}));
    // Wider than a sprite may be, but fine once sliced: 512 / 2 = 256 sprites, just over the 255
    // that bankjoin takes. The file beside it, 254 wide, is the widest that passes as one sprite.
    write("row.png", test_png::rgba_png(512, 1, std::vector<rgba>(512, red)));
    write("wide.png", test_png::rgba_png(254, 1, std::vector<rgba>(254, red)));
    // The same kind of palette that is refused above for its index 17. Under --remap only the
    // colour counts: 9 rounds to level 1 in each channel, which is entry 0x8421.
    write("many.png", test_png::indexed_png(2, 1, std::vector<rgba>(18, {9, 9, 9, 255}), {3, 17}));
    // Two files of 16 colours with no colour in common: two full blocks, and no packing can do
    // with fewer.
    for (int f = 0; f < 2; ++f) {
        std::vector<rgba> sixteen;
        for (int i = 0; i < 16; ++i)
            sixteen.push_back({static_cast<std::uint8_t>(i * 8), static_cast<std::uint8_t>(f * 64), 0, 255});
        write("s" + std::to_string(f) + ".png", test_png::rgba_png(16, 1, sixteen));
    }
    write("empty.bnk", test_bank::make_bank({{0, 0, 0}}).file);
    struct {
        std::vector<std::string> args;
        std::string out_has;
        std::string err;
    } cases[] = {
        {{"--cell", "2x2", "--keep-empty", "half.png"},
         "half.png: 4x2, RGBA 8-bit: 2 cells of 2x2, sprites 0 to 1\n",
         ""},
        {{"--cell", "2x2", "empty.png"}, "empty.png: 4x2, RGBA 8-bit: 2 cells of 2x2, all empty and left out\n", ""},
        {{"near.png"},
         "1 sprite, 1 CLUT block",
         "bankmake: near.png: warning: colour #fe0101 shares CLUT entry 0x801f with #ff0000\n"},
        {{"--cell", "2x1", "-o", "out.bnk", "row.png"},
         "out.bnk: 256 sprites",
         "bankmake: out.bnk: warning: 256 sprites; bankjoin merges at most 255\n"},
        {{"wide.png"}, "wide.png: 254x1, RGBA 8-bit", ""},
        {{"--remap", "many.png"},
         "many.png: 2x1, indexed 8-bit: sprite 0\nCLUT built from the colours: 0x8421 0x0000 ",
         ""},
        // Two blocks of 16 colours: proven the fewest; the largest limit.
        {{"--max-cluts", "65535", "s0.png", "s1.png"}, "2 sprites, 2 CLUT blocks (the fewest possible)", ""},
        // A bank whose one sprite has no pixels: nothing of it is made.
        {{"empty.bnk", "wide.png"},
         "empty.bnk: bank of 1 sprite, 1 CLUT block\nwide.png",
         "bankmake: empty.bnk: warning: 1 sprite without pixels left out\n"},
    };
    for (const auto& c : cases) {
        const command_result r = run_bankmake(dir, c.args);
        EXPECT_EQ(r.exit_status, 0) << c.args.back() << ": " << r.err;
        // Of the listing only a characteristic part is looked for, but standard error has to match
        // exactly, so a case with an empty string also shows that nothing is warned of.
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.args.back() << ": " << r.out;
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
}

// Where the packer cannot prove its blocks the fewest, the listing and the
// --max-cluts refusals say only what it proved. The sprites: random sets of
// colours, the first family the packer leaves unproven, one a 16 x 1 cell.
TEST_F(Cli, BankmakeSaysWhatThePackerProved) {
    pack_cases::rng_t rng{77};
    pack_cases::sets_t sets;
    pack_result packed;
    for (int trial = 0; trial < 50 && (sets.empty() || packed.proven()); ++trial) {
        sets.clear();
        for (std::size_t i = 0, n = 30 + rng.below(90); i < n; ++i)
            sets.push_back(pack_cases::random_set(rng, 4 + rng.below(13), 60));
        packed = pack_colour_sets(sets);
    }
    ASSERT_FALSE(packed.proven());
    ASSERT_GT(packed.lower_bound, 1u);
    // Colour x has the CLUT entry 0x8000 | x: the sets' own order.
    const auto colour = [](std::uint16_t x) {
        const auto eight = [](unsigned five) { return static_cast<std::uint8_t>(five << 3 | five >> 2); };
        return rgba{eight(x % 32), eight(x / 32), 0, 255};
    };
    std::vector<rgba> pixels;
    for (const colour_set& set : sets) {
        for (std::size_t i = 0; i < 16; ++i) pixels.push_back(colour(set[std::min(i, set.size() - 1)]));
    }
    write("sets.png", test_png::rgba_png(16, static_cast<std::uint32_t>(sets.size()), pixels));
    const std::string blocks = std::to_string(packed.block_count), least = std::to_string(packed.lower_bound);
    const command_result listed = run_bankmake(dir, {"--cell", "16x1", "sets.png"});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_NE(listed.out.find(std::to_string(sets.size()) + " sprites, " + blocks + " CLUT blocks (at least " + least +
                              " are needed)"),
              std::string::npos)
        << listed.out;
    // Given --max-cluts, the packer aims at it: what it proves then is what
    // the refusal says, and sprites no two of which share a block, more of
    // them than it allows, are named (16 at most).
    const auto aimed = [&](std::size_t allowed) {
        pack_options options;
        options.target_blocks = allowed;
        return pack_colour_sets(sets, options);
    };
    const auto apart = [&](const pack_result& r, std::size_t allowed) {
        if (r.clique.size() <= allowed) return std::string();
        std::string text = " (no two of ";
        const std::size_t shown = std::min<std::size_t>(allowed + 1, 16);
        for (std::size_t k = 0; k < shown; ++k)
            text += (k == 0 ? "sets.png: cell " : ", sets.png: cell ") + std::to_string(r.clique[k]);
        if (shown <= allowed) text += " and " + std::to_string(allowed + 1 - shown) + " more sprites";
        return text + " fit one block)";
    };
    const std::size_t below = packed.lower_bound - 1;
    const pack_result too_few = aimed(below);
    ASSERT_GT(too_few.clique.size(), below);
    // A --max-cluts the bound allows but the packer cannot meet.
    std::size_t unmet = packed.lower_bound;
    while (unmet < packed.block_count && aimed(unmet).lower_bound > unmet) ++unmet;
    const pack_result not_met = aimed(unmet);
    ASSERT_GT(not_met.block_count, unmet);
    const struct {
        std::uint64_t allowed;
        std::string message;
    } refusals[] = {
        {below, "the sprites need at least " + std::to_string(too_few.lower_bound) +
                    " CLUT blocks; --max-cluts allows " + std::to_string(below) + apart(too_few, below)},
        {unmet, "could not fit the sprites in " + std::to_string(unmet) + " CLUT blocks (at least " +
                    std::to_string(not_met.lower_bound) + " are needed)"},
    };
    for (const auto& r : refusals) {
        const command_result refused =
            run_bankmake(dir, {"--cell", "16x1", "--max-cluts", std::to_string(r.allowed), "sets.png"});
        EXPECT_EQ(refused.exit_status, 1);
        EXPECT_EQ(refused.err, "bankmake: " + r.message + "\n");
    }
}

TEST_F(Cli, BankmakeSharesAPaletteThroughClut) {
    // Builds a CLUT with transparency at 0, red at 1 and blue at 2, the order in which the pixels
    // bring them.
    std::vector<rgba> pixels = {{0, 0, 0, 0}, {255, 0, 0, 255}, {0, 0, 255, 255}, {255, 0, 0, 255}};
    write("a.png", test_png::rgba_png(4, 1, pixels));
    ASSERT_EQ(run_bankmake(dir, {"-o", "a.bnk", "a.png"}).exit_status, 0);
    // The same colours in another order, and an indexed image, take a.bnk's
    // entries.
    write("b.png", test_png::rgba_png(2, 1, {{0, 0, 255, 255}, {254, 1, 1, 255}}));
    // The indexed image has blue at 0 and transparency at 1, the reverse of a.bnk's order. Under
    // --clut its pixels are matched by colour, and its own indices are not kept.
    write("c.png", test_png::indexed_png(2, 1, {{0, 0, 255, 255}, {0, 0, 0, 0}}, {1, 0}));
    const command_result r = run_bankmake(dir, {"--clut", "a.bnk", "-o", "b.bnk", "b.png", "c.png"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const bytes a = read("a.bnk"), b = read("b.bnk");
    // Bytes 12 to 43 are the CLUT block, which has to be taken over unchanged, entry order and
    // unused entries included.
    EXPECT_EQ(bytes(a.begin() + 12, a.begin() + 44), bytes(b.begin() + 12, b.begin() + 44));
    // The last two bytes are the pixels of the two sprites, one byte each with the left pixel low.
    // b.png is blue, then near-red: 2 and 1, so 0x12. c.png is transparent, then blue: 0 and 2, so
    // 0x20.
    EXPECT_EQ(bytes(b.end() - 2, b.end()), (bytes{0x12, 0x20}));
    EXPECT_NE(r.out.find("CLUT of a.bnk: 0x0000 0x801f 0xfc00 0x0000"), std::string::npos);
}

TEST_F(Cli, BankmakeImportsPlanarSprites) {
    // Two 16 x 2 sprites: a ramp of values 0-15 over two rows of one group
    // each, then a sprite of value 1 and value 8 halves.
    bytes data;
    const auto group = [&data](const std::uint8_t(&values)[16]) {
        for (int j = 0; j < 4; ++j) {
            std::uint16_t word = 0;
            for (int x = 0; x < 16; ++x) word = static_cast<std::uint16_t>(word | ((values[x] >> j) & 1) << (15 - x));
            data.push_back(static_cast<std::uint8_t>(word >> 8));
            data.push_back(static_cast<std::uint8_t>(word));
        }
    };
    const std::uint8_t ramp[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const std::uint8_t back[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    const std::uint8_t halves[16] = {1, 1, 1, 1, 1, 1, 1, 1, 8, 8, 8, 8, 8, 8, 8, 8};
    group(ramp);
    group(back);
    group(halves);
    group(halves);
    write("sprites.dat", data);
    bytes palette(32, 0);
    for (int i = 1; i < 16; ++i) {
        palette[2 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i & 15);  // red ramp: 0x0i00
    }
    write("ramp.pal", palette);

    const command_result r =
        run_bankmake(dir, {"--planar", "16x2", "--palette12", "ramp.pal", "-o", "p.bnk", "sprites.dat"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "sprites.dat: 2 sprites of 16x2, sprites 0 to 1");
    EXPECT_NE(r.out.find("\nCLUT of the 12-bit palette ramp.pal: 0x0000 0x8001 0x8002 "), std::string::npos) << r.out;
    const command_result drawn = run_bankinfo(dir, {"--png", "sheet.png", "p.bnk"});
    ASSERT_EQ(drawn.exit_status, 0);
    const auto places = sprite_places(drawn.out);
    ASSERT_EQ(places.size(), 2u);
    const rgba_picture sheet = read_rgba_png(path("sheet.png"));
    const auto red = [](std::uint8_t level) {
        return level == 0 ? rgba{0, 0, 0, 0} : rgba{static_cast<std::uint8_t>((level * 255 + 15) / 31), 0, 0, 255};
    };
    const auto [x1, y1] = places[1];
    for (std::uint32_t x = 0; x < 16; ++x) {
        EXPECT_EQ(sheet.at(x, 0), red(ramp[x])) << x;
        EXPECT_EQ(sheet.at(x, 1), red(back[x])) << x;
        EXPECT_EQ(sheet.at(x1 + x, y1), red(halves[x])) << x;
        EXPECT_EQ(sheet.at(x1 + x, y1 + 1), red(halves[x])) << x;
    }
    const command_result joined = run_bankjoin(dir, {"joined.bnk", "p.bnk"});
    ASSERT_EQ(joined.exit_status, 0);
    EXPECT_EQ(read("joined.bnk"), read("p.bnk"));

    const command_result grey = run_bankmake(dir, {"--planar", "16x2", "sprites.dat"});
    EXPECT_EQ(grey.exit_status, 0);
    EXPECT_EQ(grey.err, "bankmake: warning: no --palette12 given; the CLUT is a grey ramp, with value 0 transparent\n");

    // A second data file's sprites follow the first's.
    write("more.dat", data);
    const command_result two = run_bankmake(dir, {"--planar", "16x2", "sprites.dat", "more.dat"});
    EXPECT_EQ(two.exit_status, 0) << two.err;
    EXPECT_NE(
        two.out.find("sprites.dat: 2 sprites of 16x2, sprites 0 to 1\nmore.dat: 2 sprites of 16x2, sprites 2 to 3\n"),
        std::string::npos)
        << two.out;
    write("many.dat", bytes(256 * 8, 0));
    const command_result many =
        run_bankmake(dir, {"--planar", "16x1", "--palette12", "ramp.pal", "-o", "m.bnk", "many.dat"});
    EXPECT_EQ(many.exit_status, 0) << many.err;
    EXPECT_EQ(many.err, "bankmake: m.bnk: warning: 256 sprites; bankjoin merges at most 255\n");

    // The refusals of planar data are cases/bankmake/planar-*.
}

TEST_F(Cli, BankmakeMakesThePlanarExampleIntoThePictureItHolds) {
    // examples/beetle.dat: two 16 x 16 sprites in four bitplanes, coloured
    // by the 12-bit palette examples/beetle.pal.
    const char* frames[2][16] = {
        {"................", ".....k....k.....", "......k..k......", "....kkkkkkkk....", "...kggggggggk...",
         "..kgwwggggwwgk..", "..kgwkggggwkgk..", ".kggggggggggggk.", ".kglglglglglglk.", ".kggggggggggggk.",
         "..kgllllllllgk..", "...kggggggggk...", "....kkkkkkkk....", "...r..r..r..r...", "..r..r....r..r..",
         "................"},
        {"................", "....k......k....", ".....k....k.....", "....kkkkkkkk....", "...kggggggggk...",
         "..kgwwggggwwgk..", "..kgkwggggkwgk..", ".kggggggggggggk.", ".klglglglglglgk.", ".kggggggggggggk.",
         "..kgllllllllgk..", "...kggggggggk...", "....kkkkkkkk....", "....r..rr..r....", "....r.r..r.r....",
         "................"},
    };
    // Colour words 0x222, 0x2a2, 0x8e8, 0xfff, 0xe33: 4-bit components in
    // the 5-bit slots, drawn as v * 255 / 31.
    const auto level = [](unsigned v) { return static_cast<std::uint8_t>((v * 255 + 15) / 31); };
    const std::map<char, rgba> colour = {
        {'.', {0, 0, 0, 0}},
        {'k', {level(2), level(2), level(2), 255}},
        {'g', {level(2), level(10), level(2), 255}},
        {'l', {level(8), level(14), level(8), 255}},
        {'w', {level(15), level(15), level(15), 255}},
        {'r', {level(14), level(3), level(3), 255}},
    };
    const std::string examples = std::string(PROJECT_SOURCE_DIR) + "/examples/";
    const command_result made = run_bankmake(dir, {"--planar", "16x16", "--palette12", examples + "beetle.pal", "-o",
                                                   "beetle.bnk", "--header", "beetle.h", examples + "beetle.dat"});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const command_result drawn = run_bankinfo(dir, {"--png", "sheet.png", "beetle.bnk"});
    ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
    const auto places = sprite_places(drawn.out);
    ASSERT_EQ(places.size(), 2u);
    const rgba_picture sheet = read_rgba_png(path("sheet.png"));
    for (std::size_t k = 0; k < 2; ++k) {
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t x = 0; x < 16; ++x) {
                ASSERT_EQ(sheet.at(places[k].first + x, places[k].second + y), colour.at(frames[k][y][x]))
                    << "sprite " << k << " pixel " << x << "," << y;
            }
        }
    }
    const bytes header = read("beetle.h");
    EXPECT_NE(std::string(header.begin(), header.end()).find("#define BEETLE_BEETLE_1 1\n"), std::string::npos);
}

TEST_F(Cli, BankmakeReadsAnImageFromAPipe) {
    // Every image is opened twice; a pipe gives its bytes only once.
    const bytes png = test_png::rgba_png(2, 2, {{9, 9, 9, 255}, {0, 0, 0, 0}, {255, 0, 0, 255}, {9, 9, 9, 255}});
    write("a.png", png);
    ASSERT_EQ(run_bankmake(dir, {"-o", "ref.bnk", "a.png"}).exit_status, 0);
    // The standard input of bankmake is replaced by a pipe that already holds the entire PNG. The
    // result has to equal the bank made from the file, so the bytes read the first time must be
    // kept for the second.
    const command_result r = run_bankmake(dir, {"-o", "piped.bnk", "/dev/stdin"}, [&] {
        int ends[2];
        if (pipe(ends) != 0) _exit(99);
        // Nothing reads from the pipe yet, so the write returns only because this tiny PNG fits in
        // the pipe's buffer; a large image would block here for ever. The "::" is needed because
        // the fixture has a write of its own.
        if (::write(ends[1], png.data(), png.size()) != static_cast<ssize_t>(png.size())) _exit(99);
        // The writing end has to be closed in this process too. While it stays open, a reader of
        // the pipe never sees the end of the input and waits.
        close(ends[1]);
        dup2(ends[0], 0);
    });
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read("piped.bnk"), read("ref.bnk"));
}

}  // namespace bankjoin

namespace bankjoin {

// A bank given back to bankmake keeps its blocks where the packer finds no
// fewer: two banks of one full block each, merged, whose sprites would pair
// as well across the banks (colours 1 to 8 beside 16 to 23 fill a block
// too), come back byte for byte; and a given packing that fewer blocks
// beat gives way: two blocks of four colours come back as one.
TEST_F(Cli, BankmakeKeepsTheBlocksOfABankGivenBack) {
    // Red component x (of 31) exactly, so that no two colours share an entry.
    const auto colour = [](int x) { return rgba{static_cast<std::uint8_t>(x << 3 | x >> 2), 0, 255, 255}; };
    // Two rows of 16 pixels: colours first to first + 7, then the next 7
    // (the last one twice).
    const auto two_sprites = [&](int first) {
        std::vector<rgba> pixels;
        for (int i = 0; i < 16; ++i) pixels.push_back(colour(first + i / 2));
        for (int i = 0; i < 16; ++i) pixels.push_back(colour(first + 8 + std::min(i / 2, 6)));
        return test_png::rgba_png(16, 2, pixels);
    };
    write("a.png", two_sprites(1));
    write("b.png", two_sprites(16));
    ASSERT_EQ(run_bankmake(dir, {"--cell", "16x1", "-o", "a.bnk", "a.png"}).exit_status, 0);
    ASSERT_EQ(run_bankmake(dir, {"--cell", "16x1", "-o", "b.bnk", "b.png"}).exit_status, 0);
    ASSERT_EQ(run_bankjoin(dir, {"m.bnk", "a.bnk", "b.bnk"}).exit_status, 0);
    // Their indices kept, or their colours packed afresh.
    for (const bool remap : {false, true}) {
        SCOPED_TRACE(remap ? "--remap" : "indices kept");
        std::vector<std::string> args = {"-o", "back.bnk", "m.bnk"};
        if (remap) args.insert(args.begin(), "--remap");
        const command_result back = run_bankmake(dir, args);
        ASSERT_EQ(back.exit_status, 0) << back.err;
        EXPECT_NE(back.out.find("4 sprites, 2 CLUT blocks"), std::string::npos) << back.out;
        EXPECT_EQ(read("back.bnk"), read("m.bnk"));
    }

    // Two blocks of four colours each, given; one block holds all eight.
    const auto four = [&](int first) {
        std::vector<rgba> pixels;
        for (int i = 0; i < 16; ++i) pixels.push_back(colour(first + i / 4));
        return test_png::rgba_png(16, 1, pixels);
    };
    write("x.png", four(1));
    write("y.png", four(5));
    ASSERT_EQ(run_bankmake(dir, {"-o", "x.bnk", "x.png"}).exit_status, 0);
    ASSERT_EQ(run_bankmake(dir, {"-o", "y.bnk", "y.png"}).exit_status, 0);
    ASSERT_EQ(run_bankjoin(dir, {"xy.bnk", "x.bnk", "y.bnk"}).exit_status, 0);
    const command_result fewer = run_bankmake(dir, {"--remap", "-o", "fewer.bnk", "xy.bnk"});
    ASSERT_EQ(fewer.exit_status, 0) << fewer.err;
    EXPECT_NE(fewer.out.find("2 sprites, 1 CLUT block"), std::string::npos) << fewer.out;
}

// Sprites that keep their palette indices, two palettes among five images:
// placed one by one, each in the first block that agrees with it, they take
// three blocks (the last image's two indices disagree with both blocks the
// others built); each palette a block, they take two, and so they do.
TEST_F(Cli, BankmakeNeedsNoMoreBlocksThanPalettesGiven) {
    const std::vector<rgba> first = {{0, 0, 0, 0}, {248, 0, 0, 255}, {0, 248, 0, 255}};
    const std::vector<rgba> second = {{0, 0, 0, 0}, {0, 0, 248, 255}, {248, 248, 0, 255}};
    const struct {
        const char* name;
        const std::vector<rgba>& palette;
        std::vector<std::uint8_t> indices;
    } images[] = {
        {"a1.png", first, {1, 1}},  {"b1.png", second, {2, 2}}, {"a2.png", first, {2, 2}},
        {"b2.png", second, {1, 1}}, {"a3.png", first, {1, 2}},
    };
    std::vector<std::string> args = {"-o", "kept.bnk"};
    for (const auto& image : images) {
        write(image.name, test_png::indexed_png(2, 1, image.palette, image.indices));
        args.push_back(image.name);
    }
    const command_result r = run_bankmake(dir, args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("5 sprites, 2 CLUT blocks"), std::string::npos) << r.out;
    // An image whose palette has more than 16 colours brings no block: the
    // sprites are placed by agreement alone.
    std::vector<rgba> wide = first;
    while (wide.size() < 18) wide.push_back({static_cast<std::uint8_t>(10 * wide.size()), 0, 0, 255});
    write("wide.png", test_png::indexed_png(2, 1, wide, {1, 2}));
    args.push_back("wide.png");
    const command_result more = run_bankmake(dir, args);
    ASSERT_EQ(more.exit_status, 0) << more.err;
    EXPECT_NE(more.out.find("6 sprites, 3 CLUT blocks"), std::string::npos) << more.out;
}

}  // namespace bankjoin
