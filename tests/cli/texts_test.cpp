// SPDX-License-Identifier: MIT
// End-to-end runs of bankmake for the texts beside the bank: the header's
// CLUT blocks, the dependency file on standard output and on the --clut
// bank, the JSON description of files named with any bytes. How make and
// Ninja read the dependency file is depfile_readers.sh; the texts alone are
// tests/make/texts_test.cpp.
#include <tests/support/cli_fixture.h>
#include <tests/support/png_fixture.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bankjoin {

namespace {

using test_png::rgba;

const std::string examples = std::string(PROJECT_SOURCE_DIR) + "/examples/";

// A 16x1 image of a transparent pixel and 15 opaque colours of its own:
// two such images with another `tint` cannot share a CLUT block.
bytes fifteen_colours(std::uint8_t tint) {
    std::vector<rgba> pixels{{0, 0, 0, 0}};
    for (std::uint8_t k = 1; k < 16; ++k) pixels.push_back({static_cast<std::uint8_t>(16 * k), tint, 8, 255});
    return test_png::rgba_png(16, 1, pixels);
}

std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

TEST_F(Cli, BankmakeHeaderAndDescriptionGiveEachSpriteItsBlock) {
    write("a.png", fifteen_colours(0));
    write("b.png", fifteen_colours(200));
    write("c.png", fifteen_colours(0));
    const command_result r =
        run_bankmake(dir, {"-o", "two.bnk", "--header", "two.h", "--json", "two.json", "a.png", "b.png", "c.png"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string h = text_of(read("two.h"));
    for (const char* line :
         {"#define TWO_CLUT_COUNT 2\n", "#define TWO_A_CLUT 0\n", "#define TWO_B_CLUT 1\n", "#define TWO_C_CLUT 0\n"}) {
        EXPECT_NE(h.find(line), std::string::npos) << line << " in\n" << h;
    }
    const nlohmann::json json = nlohmann::json::parse(text_of(read("two.json")), nullptr, false);
    ASSERT_FALSE(json.is_discarded());
    ASSERT_EQ(json["sprites"].size(), 3u);
    EXPECT_EQ(json["sprites"][0]["clut"], 0);
    EXPECT_EQ(json["sprites"][1]["clut"], 1);
    EXPECT_EQ(json["sprites"][2]["clut"], 0);
    EXPECT_EQ(json["cluts"].size(), 2u);
}

TEST_F(Cli, BankmakeHeaderOfANameBeginningWithADigit) {
    write("a.png", fifteen_colours(0));
    ASSERT_EQ(run_bankmake(dir, {"-o", "o.bnk", "--header", "0sprites.h", "a.png"}).exit_status, 0);
    const std::string h = text_of(read("0sprites.h"));
    EXPECT_NE(h.find("#ifndef BANK_0SPRITES_H\n#define BANK_0SPRITES_H\n"), std::string::npos) << h;
    EXPECT_NE(h.find("#define BANK_0SPRITES_A 0\n"), std::string::npos) << h;
}

TEST_F(Cli, BankmakeDependencyFileOnStandardOutputHoldsTheRuleAlone) {
    write("a b.png", fifteen_colours(0));
    const command_result r = run_bankmake(dir, {"-o", "o.bnk", "--depfile", "/dev/stdout", "a b.png"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "o.bnk: \\\n a\\ b.png\na\\ b.png:\n");
    EXPECT_NE(r.err.find("o.bnk: 1 sprite, 1 CLUT block"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/dev/stdout: dependencies on 1 file\n"), std::string::npos) << r.err;
}

TEST_F(Cli, BankmakeDependencyFileNamesTheClutBank) {
    write("base.bnk", read_file(examples + "gems.bnk"));
    write("gems.png", read_file(examples + "gems.png"));
    const command_result r =
        run_bankmake(dir, {"--cell", "16x8", "--clut", "base.bnk", "-o", "o.bnk", "--depfile", "o.d", "gems.png"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(text_of(read("o.d")), "o.bnk: \\\n base.bnk \\\n gems.png\nbase.bnk:\ngems.png:\n");
}

TEST_F(Cli, BankmakeDescriptionOfFilesNamedWithAnyBytesIsJsonInUtf8) {
    // A backslash, a control character, a lone continuation byte, overlong
    // and surrogate forms, a name cut inside a character and one ending in a
    // whole two-byte character.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"back\\slash.png", "back\\slash.png"},
        {"unit\x1f.png", "unit\x1f.png"},
        {"lone\x80.png", "lone\xef\xbf\xbd.png"},
        {"long\xc0\xaf.png", "long\xef\xbf\xbd\xef\xbf\xbd.png"},
        {"half\xed\xa0\x80.png", "half\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.png"},
        {"cut.png\xc3", "cut.png\xef\xbf\xbd"},
        {"end.png\xc3\xa9", "end.png\xc3\xa9"},
    };
    std::vector<std::string> args{"-o", "o.bnk", "--json", "o.json"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        write(names[i].first, fifteen_colours(static_cast<std::uint8_t>(i)));
        args.push_back(names[i].first);
    }
    const command_result r = run_bankmake(dir, args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const nlohmann::json json = nlohmann::json::parse(text_of(read("o.json")), nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << text_of(read("o.json"));
    ASSERT_EQ(json["sprites"].size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(json["sprites"][i]["name"], names[i].second) << i;
        EXPECT_EQ(json["sprites"][i]["file"], names[i].second) << i;
    }
}

}  // namespace

}  // namespace bankjoin
