// SPDX-License-Identifier: MIT
// End-to-end runs of the built bankinfo: its warnings, its verdicts beside
// bankjoin's, its options, and contact sheets read back with libpng. A
// whole listing and the usage errors are cases of cases/bankinfo/.
#include <tests/support/cli_fixture.h>

#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/base/rgba_colour.h>
#include <tests/support/rgba_png.h>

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
    return test_bank::bank_of({{0x0000, 0x801F, 0x83E0, 0xFC00, 0x800F}, {0x0000, 0x8421}},
                              {{5, 2, 0, {0x10, 0x32, 0x44, 0x01}}, {2, 1, 1, {0x11}}, {2, 2, 7, {0xF0, 0x85}}});
}

}  // namespace

TEST_F(Cli, BankinfoWarnsOfBlocksThatDoNotFitAndOfMoreSpritesThanAMergeTakes) {
    bytes counted_wrong = make_bank({{4, 4, 0}}, {2, 0, false, 1}).file;
    test_bank::put16(counted_wrong, 2, 9);
    write("blocks", counted_wrong);
    write("many", make_bank(std::vector<test_bank::sprite>(256, {0, 0, 0})).file);
    const command_result r = run_bankinfo(dir, {"blocks", "many"});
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
    bad.resize(bad.size() - 1);
    write("good", good);
    write("bad", bad);
    const command_result info = run_bankinfo(dir, {"good", "bad", "missing", "."});
    const command_result join = run_bankjoin(dir, {"out", "bad"});
    const std::string reason = "sprite 0: pixel data at offset 52 run past the end of the 59-byte file";
    EXPECT_EQ(join.err, "bankjoin: bad: " + reason + "\n");
    EXPECT_EQ(info.exit_status, 1);
    EXPECT_EQ(info.err, "bankinfo: bad: " + reason +
                            "\nbankinfo: missing: No such file or directory\nbankinfo: .: Is a directory\n");
    EXPECT_NE(info.out.find("good\n"), std::string::npos);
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
    EXPECT_EQ(help.out.rfind("Usage: bankinfo BANK...\n", 0), 0u);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(run_bankinfo(dir, {"-h"}).out, help.out);
    const command_result version = run_bankinfo(dir, {"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out.rfind("bankinfo ", 0), 0u);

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
    const colour dark{8, 8, 8, 255}, g0{0, 0, 0, 255}, g15{255, 255, 255, 255}, g5{85, 85, 85, 255},
        g8{136, 136, 136, 255};
    const colour expected[5][5] = {
        {none, red, green, blue, none}, {dim, dim, red, none, none}, {none, none, none, none, none},
        {dark, dark, none, g0, g15},    {none, none, none, g5, g8},
    };
    for (std::uint32_t y = 0; y < 15; ++y) {
        for (std::uint32_t x = 0; x < 15; ++x) {
            ASSERT_EQ(p.at(x, y), expected[y / 3][x / 3]) << "pixel " << x << ", " << y;
        }
    }
    EXPECT_EQ(listing(), (names{"known.bnk", "sheet.png"}));
}

}  // namespace bankjoin
