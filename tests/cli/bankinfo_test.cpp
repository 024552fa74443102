// SPDX-License-Identifier: MIT
// End-to-end runs of the built bankinfo: its warnings, its verdicts beside
// bankjoin's, its options, and contact sheets read back with libpng. A
// whole listing and the usage errors are cases of cases/bankinfo/.
#include <tests/support/cli_fixture.h>

#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/base/rgba_colour.h>
#include <tests/support/rgba_png.h>
#include <tests/support/shared_bank.h>

#include <png.h>

namespace bankjoin {

using test_bank::make_bank;

namespace {

using colour = rgba_colour;
const colour none{0, 0, 0, 0};  // transparent

// Two CLUT blocks and three sprites whose pixels are known:
//   0: 5 x 2 (drawn 4 x 2), CLUT 0; rows 0 1 2 3 / 4 4 1 0
//   1: 2 x 1, CLUT 1; 1 1
//   2: 2 x 2, CLUT 7, which the bank lacks: greys; rows 0 15 / 5 8
bytes known_bank() {
    // A colour holds five bits each of red, green and blue, red lowest, so 0x801F is full red, and
    // 0x800F, with red 15 of 31, is drawn as 123. Pixels are four bits each, the low half of a
    // byte first: 0x10 is pixel 0 and then pixel 1. Sprite 0 is 5 wide, but its four bytes hold
    // two rows of four pixels, so the odd column is not drawn.
    return test_bank::bank_of({{0x0000, 0x801F, 0x83E0, 0xFC00, 0x800F}, {0x0000, 0x8421}},
                              {{5, 2, 0, {0x10, 0x32, 0x44, 0x01}}, {2, 1, 1, {0x11}}, {2, 2, 7, {0xF0, 0x85}}});
}

}  // namespace

// One bank shares pixels between sprites and its twin holds each sprite's own. The same commands
// run on both must print the same text and write the same files, so sharing cannot be seen in the
// result.
TEST_F(Cli, BankinfoDrawsABankThatSharesPixelsAsItsTwinAndWritesItsPalette) {
    // Each in a folder of its own, so that the two runs say the same.
    const test_bank::shared_twins twins = test_bank::known_shared_twins();
    ASSERT_EQ(mkdir(path("shared").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("plain").c_str(), 0755), 0);
    write("shared/twins.bnk", twins.shared);
    write("plain/twins.bnk", twins.plain);
    // The second word of each run names the file it writes; the loop below relies on that place to
    // find what to compare.
    const std::vector<std::vector<std::string>> runs = {
        {"--png", "sheet.png", "twins.bnk"},
        {"--png", "sheet.png", "--strip", "--labels", "--columns", "3", "--scale", "2", "twins.bnk"},
        {"--palette", "twins.pal", "twins.bnk"},
    };
    for (const std::vector<std::string>& args : runs) {
        const command_result shared = run_bankinfo(path("shared"), args);
        const command_result plain = run_bankinfo(path("plain"), args);
        ASSERT_EQ(shared.exit_status, 0) << shared.err;
        EXPECT_EQ(shared.err, "");
        EXPECT_EQ(shared.out, plain.out) << args[0];
        const std::string made = args[1];
        EXPECT_EQ(read("shared/" + made), read("plain/" + made)) << args[0] << ": the same file, byte for byte";
    }
    // The loop shows only that the twins agree, so the text itself is pinned here. Sprite 3 has no
    // line, and the count of 6 leaves it out too.
    EXPECT_EQ(run_bankinfo(path("shared"), {"--png", "sheet.png", "twins.bnk"}).out,
              "sheet.png: 7 x 8 pixels, 6 sprites drawn from twins.bnk\n"
              "  sprite 0 at 0, 0\n"
              "  sprite 1 at 5, 0\n"
              "  sprite 2 at 0, 3\n"
              "  sprite 4 at 5, 3\n"
              "  sprite 5 at 0, 6\n"
              "  sprite 6 at 5, 6\n");
}

TEST_F(Cli, BankinfoTakesAFileThatBeginsAsAJsonTextForNoBankThoughItWouldShare) {
    // Written sparse: its header, then its table and last byte.
    const bytes file = test_bank::json_text_that_would_share();
    // The bytes between the two writes are never written. They form a hole, which reads back as
    // zeros, so a file of some 150 megabytes costs little disk space.
    const int fd = ::open(path("text.bnk").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    const std::size_t tail = test_bank::json_text_table_at;
    ASSERT_EQ(pwrite(fd, file.data(), 12, 0), 12);
    ASSERT_EQ(pwrite(fd, file.data() + tail, file.size() - tail, static_cast<off_t>(tail)),
              static_cast<ssize_t>(file.size() - tail));
    ASSERT_EQ(close(fd), 0);
    // This holds only if the bytes skipped above are zeros in the model too; otherwise the runs
    // below would test some other file.
    ASSERT_EQ(read("text.bnk"), file);
    // The refusal goes to standard error with or without -q. The listing gives it a second time as
    // its verdict, after the file's length.
    const std::string refusal = "bankinfo: text.bnk: is a JSON file, not a sprite bank\n";
    const command_result quiet = run_bankinfo(dir, {"-q", "text.bnk"});
    EXPECT_EQ(quiet.exit_status, 1);
    EXPECT_EQ(quiet.err, refusal) << "no warnings of a bank";
    const command_result listed = run_bankinfo(dir, {"text.bnk"});
    EXPECT_EQ(listed.out, "text.bnk\n  length       151606498 bytes\n  verdict: is a JSON file, not a sprite bank\n");
    EXPECT_EQ(listed.err, refusal);
}

TEST_F(Cli, BankinfoWarnsOfBlocksThatDoNotFitAndOfMoreSpritesThanAMergeTakes) {
    // The file is built with two CLUT blocks, then its count, the 16-bit number at offset 2, is
    // overwritten with 9. The one sprite uses block 0, which leaves block 1 unused and brings the
    // second warning.
    bytes counted_wrong = make_bank({{4, 4, 0}}, {2, 0, false, 1}).file;
    test_bank::put16(counted_wrong, 2, 9);
    write("blocks", counted_wrong);
    // Sprites of no size keep the file small: 256 is the first count past the 255 a merge takes.
    write("many", make_bank(std::vector<test_bank::sprite>(256, {0, 0, 0})).file);
    const command_result r = run_bankinfo(dir, {"blocks", "many"});
    // Warnings are part of the listing on standard output: they leave the verdict at ok, the exit
    // status at 0 and standard error empty.
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("  warning: clut_count is 9, but only 2 CLUT blocks fit in the file\n"
                         "  warning: CLUT block 1 is used by no sprite\n"
                         "  verdict: ok\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  warning: 256 sprites, more than the 255 a merge can take\n  verdict: ok\n"),
              std::string::npos);
}

TEST_F(Cli, BankinfoGivesBankjoinsVerdict) {
    bytes good = make_bank({{4, 4, 0}}).file;
    bytes bad = good;
    // The whole bank is 60 bytes: 12 of header, 32 for one CLUT block, 8 for one sprite entry,
    // then 4 x 4 pixels at half a byte, which is 8. The pixels begin at 52, so dropping the last
    // byte leaves 59 and cuts them short.
    bad.resize(bad.size() - 1);
    write("good", good);
    write("bad", bad);
    // A bank that is refused or cannot be read does not stop the run: each later name still gets
    // its message, and the exit status of 1 covers them all.
    const command_result info = run_bankinfo(dir, {"good", "bad", "missing", "."});
    const command_result join = run_bankjoin(dir, {"out", "bad"});
    const std::string reason = "sprite 0: pixel data at offset 52 run past the end of the 59-byte file";
    // After the program's name both commands must say exactly the same, which is why the reason is
    // one string shared by the checks.
    EXPECT_EQ(join.err, "bankjoin: bad: " + reason + "\n");
    EXPECT_EQ(info.exit_status, 1);
    EXPECT_EQ(info.err, "bankinfo: bad: " + reason +
                            "\nbankinfo: missing: No such file or directory\nbankinfo: .: Is a directory\n");
    EXPECT_NE(info.out.find("good\n"), std::string::npos);
    // A blank line parts one bank's listing from the next.
    EXPECT_NE(info.out.find("  verdict: ok\n\nbad\n"), std::string::npos);
    EXPECT_NE(info.out.find("  verdict: " + reason + "\n"), std::string::npos);
    EXPECT_EQ(run_bankinfo(dir, {"good"}).exit_status, 0);
    // A refused bank alone, with no unreadable file beside it to fail.
    const command_result alone = run_bankinfo(dir, {"bad"});
    EXPECT_EQ(alone.exit_status, 1);
    EXPECT_EQ(alone.err, "bankinfo: bad: " + reason + "\n");
}

TEST_F(Cli, BankinfoOptions) {
    write("-odd name.bnk", make_bank({{4, 4, 0}}).file);
    const command_result help = run_bankinfo(dir, {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the usage line without fixing the rest of the help.
    EXPECT_EQ(help.out.rfind("Usage: bankinfo [-q] BANK...\n", 0), 0u);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(run_bankinfo(dir, {"-h"}).out, help.out);
    const command_result version = run_bankinfo(dir, {"--version"});
    EXPECT_EQ(version.exit_status, 0);
    // The version number itself is left out of the check, so that a new release does not break the
    // test.
    EXPECT_EQ(version.out.rfind("bankinfo ", 0), 0u);

    // After "--" a word that begins with a dash is a bank's name and not an option.
    const command_result ended = run_bankinfo(dir, {"--", "-odd name.bnk"});
    EXPECT_EQ(ended.exit_status, 0) << ended.err;
    EXPECT_EQ(ended.out.rfind("-odd name.bnk\n", 0), 0u);

    // Each usage error is a case of cases/bankinfo/.
    EXPECT_EQ(listing(), names{"-odd name.bnk"});
}

TEST_F(Cli, BankinfoDrawsAContactSheet) {
    write("known.bnk", known_bank());
    const command_result r = run_bankinfo(dir, {"--png", "sheet.png", "--scale", "3", "known.bnk"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Sprites stand in rows with a gap of one pixel. Before scaling, sprite 0 fills a row 4 wide,
    // and sprites 1 and 2 make one of 2 + 1 + 2 = 5; the height is 2 + 1 + 2 = 5. Scaled by 3 that
    // is 15 x 15, and sprite 2 moves from 3, 3 to 9, 9.
    EXPECT_EQ(r.out,
              "sheet.png: 15 x 15 pixels, 3 sprites drawn from known.bnk\n"
              "  sprite 0 at 0, 0\n"
              "  sprite 1 at 0, 9\n"
              "  sprite 2 at 9, 9\n"
              "  warning: sprite 2: CLUT index 7 has no CLUT block in the bank (it has 2); drawn in greys\n");
    const rgba_picture p = read_rgba_png(path("sheet.png"));
    ASSERT_EQ(p.width, 15u);
    ASSERT_EQ(p.height, 15u);

    // The unscaled sheet, 5 x 5: sprite 0 at (0,0), sprite 1 at (0,3),
    // sprite 2 at (3,3); everything else is transparent gap.
    const colour red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, dim{123, 0, 0, 255};
    // The greys of a missing CLUT block are 17 times the pixel's value, so 5 gives 85 and 15 gives
    // 255.
    const colour dark{8, 8, 8, 255}, g0{0, 0, 0, 255}, g15{255, 255, 255, 255}, g5{85, 85, 85, 255},
        g8{136, 136, 136, 255};
    // Indexed by row and then column. Sprite 1 is one pixel high, so the place below it in the
    // last row is transparent.
    const colour expected[5][5] = {
        {none, red, green, blue, none}, {dim, dim, red, none, none}, {none, none, none, none, none},
        {dark, dark, none, g0, g15},    {none, none, none, g5, g8},
    };
    // Each pixel of the small sheet must fill a 3 x 3 square, which dividing by 3 maps back; the
    // gaps are checked along with the sprites.
    for (std::uint32_t y = 0; y < 15; ++y) {
        for (std::uint32_t x = 0; x < 15; ++x) {
            ASSERT_EQ(p.at(x, y), expected[y / 3][x / 3]) << "pixel " << x << ", " << y;
        }
    }
    EXPECT_EQ(listing(), (names{"known.bnk", "sheet.png"}));
}

TEST_F(Cli, BankinfoSheetWithStripsLabelsAndAGrid) {
    write("known.bnk", known_bank());
    const command_result r =
        run_bankinfo(dir, {"--png", "sheet.png", "--strip", "--labels", "--columns", "2", "--scale", "2", "known.bnk"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Cells 32 wide (the strip), 8 + 2 + 3 high (label, sprite, strip): two
    // columns of 32 with a gap, rows of 13 and 13.
    EXPECT_EQ(r.out,
              "sheet.png: 130 x 54 pixels, 3 sprites drawn from known.bnk\n"
              "  sprite 0 at 0, 16\n"
              "  sprite 1 at 66, 16\n"
              "  sprite 2 at 0, 44\n"
              "  warning: sprite 2: CLUT index 7 has no CLUT block in the bank (it has 2); drawn in greys\n");
    const rgba_picture p = read_rgba_png(path("sheet.png"));
    ASSERT_EQ(p.width, 130u);
    ASSERT_EQ(p.height, 54u);
    // Takes a place on the unscaled sheet and reads the lower right pixel of its 2 x 2 square.
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return p.at(2 * x + 1, 2 * y + 1); };
    const colour black{0, 0, 0, 255}, white{255, 255, 255, 255}, red{255, 0, 0, 255}, g85{85, 85, 85, 255};
    EXPECT_EQ(at(0, 0), black) << "sprite 0's label";
    EXPECT_EQ(at(1, 1), white) << "the top of its 0";
    EXPECT_EQ(at(2, 2), black) << "the hole of its 0";
    EXPECT_EQ(at(34, 2), white) << "sprite 1's 1";
    EXPECT_EQ(at(36, 2), black) << "sprite 1's 1";
    EXPECT_EQ(at(1, 8), red) << "sprite 0";
    // The strip begins one row below its sprite. Sprite 0 covers rows 8 and 9, so its strip starts
    // at row 11, and each entry is two pixels wide, which puts entry 1 at column 2.
    EXPECT_EQ(at(0, 11), none) << "sprite 0's strip: entry 0, transparent";
    EXPECT_EQ(at(2, 11), red) << "sprite 0's strip: entry 1";
    EXPECT_EQ(at(10, 25), g85) << "sprite 2's strip: its greys";
    // Sprite 1 is a row shorter than sprite 0, so its strip starts a row higher, at 10, and leaves
    // row 12 of the cell empty.
    EXPECT_EQ(at(33 + 2, 10), (colour{8, 8, 8, 255})) << "sprite 1's strip: CLUT block 1, entry 1";
    EXPECT_EQ(at(33 + 2, 12), none) << "under sprite 1's strip, in its row";
    EXPECT_EQ(at(40, 14), none) << "no cell";

    // Each option alone: strips make the cells 32 wide, one a row; labels
    // 5 wide and 8 higher, two a row.
    const command_result strips = run_bankinfo(dir, {"--png", "strips.png", "--strip", "known.bnk"});
    // The rows are 5, 4 and 5 high, each sprite with 3 more for its strip; two gaps make 16.
    EXPECT_EQ(strips.out.rfind("strips.png: 32 x 16 pixels, 3 sprites drawn from known.bnk\n", 0), 0u) << strips.out;
    const command_result labels = run_bankinfo(dir, {"--png", "labels.png", "--labels", "known.bnk"});
    // Two cells of 5 and a gap make 11; two rows of 8 + 2 and a gap make 21.
    EXPECT_EQ(labels.out.rfind("labels.png: 11 x 21 pixels, 3 sprites drawn from known.bnk\n", 0), 0u) << labels.out;

    // As many columns as a bank can hold sprites: one row.
    const command_result most = run_bankinfo(dir, {"--png", "most.png", "--columns", "65535", "known.bnk"});
    EXPECT_EQ(most.exit_status, 0) << most.err;
    // One row is as wide as its sprites and gaps, 4 + 1 + 2 + 1 + 2 = 10, so the unused columns
    // add nothing.
    EXPECT_EQ(most.out.rfind("most.png: 10 x 2 pixels, 3 sprites drawn from known.bnk\n", 0), 0u) << most.out;
}

TEST_F(Cli, BankinfoQuietSaysOnlyWhatIsAmiss) {
    bytes counted_wrong = make_bank({{4, 4, 0}}, {2, 0, false, 1}).file;
    test_bank::put16(counted_wrong, 2, 9);
    write("blocks", counted_wrong);
    bytes good = make_bank({{4, 4, 0}}).file;
    write("good", good);
    good.resize(good.size() - 1);
    write("bad", good);
    write("known.bnk", known_bank());
    for (const char* quiet : {"-q", "--quiet"}) {
        const command_result listed = run_bankinfo(dir, {quiet, "blocks", "good", "bad"});
        EXPECT_EQ(listed.exit_status, 1);
        EXPECT_EQ(listed.out, "");
        // With -q the warnings move to standard error, each naming its bank, and the good bank is
        // not mentioned.
        EXPECT_EQ(listed.err,
                  "bankinfo: blocks: warning: clut_count is 9, but only 2 CLUT blocks fit in the file\n"
                  "bankinfo: blocks: warning: CLUT block 1 is used by no sprite\n"
                  "bankinfo: bad: sprite 0: pixel data at offset 52 run past the end of the 59-byte file\n");
        // The option also counts when it follows the bank's name.
        EXPECT_EQ(run_bankinfo(dir, {"good", quiet}).exit_status, 0);
    }
    const command_result drawn = run_bankinfo(dir, {"--png", "quiet.png", "-q", "known.bnk"});
    EXPECT_EQ(drawn.exit_status, 0);
    EXPECT_EQ(drawn.out, "");
    EXPECT_EQ(drawn.err,
              "bankinfo: known.bnk: warning: sprite 2: CLUT index 7 has no CLUT block in the bank (it has 2); drawn "
              "in greys\n");
    ASSERT_EQ(run_bankinfo(dir, {"--png", "loud.png", "known.bnk"}).exit_status, 0);
    // Being quiet changes what is said and not the picture.
    EXPECT_EQ(read("quiet.png"), read("loud.png"));

    // The warnings of --extract, each a message naming the bank.
    const command_result loud = run_bankinfo(dir, {"--extract", "e", "known.bnk"});
    ASSERT_EQ(loud.exit_status, 0) << loud.err;
    std::string warnings;
    // Builds the messages -q should give from the warnings of the loud run. A match starts at the
    // newline before a warning, so its text begins at + 3, and the length takes in the newline
    // that ends it. Stepping on by one leaves that ending newline to be found as the start of the
    // next warning.
    for (std::size_t at = 0; (at = loud.out.find("\n  warning: ", at)) != std::string::npos; ++at) {
        warnings += "bankinfo: known.bnk: " + loud.out.substr(at + 3, loud.out.find('\n', at + 1) - at - 2);
    }
    // Without this, a loud run that gave no warnings would let the comparison below pass on two
    // empty strings.
    EXPECT_NE(warnings.find("; its file has a grey palette\n"), std::string::npos) << loud.out;
    const command_result extracted = run_bankinfo(dir, {"--extract", "d", "--quiet", "known.bnk"});
    EXPECT_EQ(extracted.exit_status, 0);
    EXPECT_EQ(extracted.out, "");
    EXPECT_EQ(extracted.err, warnings);
    EXPECT_EQ(list_names(path("d")), (names{"known-000.png", "known-001.png", "known-002.png"}));

    // A palette, written without its line.
    const command_result palette = run_bankinfo(dir, {"-q", "--palette", "quiet.gpl", "known.bnk"});
    EXPECT_EQ(palette.exit_status, 0);
    EXPECT_EQ(palette.out, "");
    // Sprite 2's missing CLUT block is no matter for a palette, so there is no warning here.
    EXPECT_EQ(palette.err, "");
    ASSERT_EQ(run_bankinfo(dir, {"--palette", "loud.gpl", "known.bnk"}).exit_status, 0);
    EXPECT_EQ(read("quiet.gpl"), read("loud.gpl"));
}

TEST_F(Cli, BankinfoNeverDrawsASheetToAClosedStandardOutput) {
    write("known.bnk", known_bank());
    for (const char* name : {"/dev/stdout", "/dev/fd/1"}) {
        // Standard output is closed before bankinfo starts. The system gives out the lowest free
        // descriptor, so the next file opened could become number 1, and these names would then
        // lead to that file.
        const command_result r = run_bankinfo(dir, {"--png", name, "known.bnk"}, [] { close(1); });
        EXPECT_EQ(r.exit_status, 1) << name;
        EXPECT_EQ(r.err,
                  std::string("bankinfo: ") + name + ": is standard output, which was closed when bankinfo started\n");
    }
    // The refused runs leave no sheet behind, under any name, in the test's directory.
    EXPECT_EQ(listing(), names{"known.bnk"});
}

}  // namespace bankjoin
