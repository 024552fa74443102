// SPDX-License-Identifier: MIT
// The texts beside a bank, alone: the dependency rule's names as make and
// Ninja read them, JSON strings of any bytes, the header's own name.
// tests/cli/depfile_readers.sh runs make and Ninja on what bankmake writes.
#include <bankjoin/make/bank_json.h>
#include <bankjoin/make/c_header.h>
#include <bankjoin/make/depfile.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bankjoin {

namespace {

// In the table a run of n backslashes just before a space comes out as 2n+1: one gives three, two
// give five, three give seven. A backslash elsewhere stays single. The two expected columns differ
// in one row alone, the name with '%', which is escaped as a target and left bare as a
// prerequisite.
TEST(DepfileNames, EscapedForMakeAndNinjaAlike) {
    const struct {
        std::string name, prerequisite, target;
    } cases[] = {
        {"a b.png", "a\\ b.png", "a\\ b.png"},
        {"a\\ b", "a\\\\\\ b", "a\\\\\\ b"},            // a backslash before a space doubled
        {"a\\\\ b", "a\\\\\\\\\\ b", "a\\\\\\\\\\ b"},  // each of a run of them
        {"a\\\\\\ b", "a" + std::string(7, '\\') + " b", "a" + std::string(7, '\\') + " b"},
        {"a\\x\\ b", "a\\x\\\\\\ b", "a\\x\\\\\\ b"},  // only those just before it
        {"$1#2.png", "$$1\\#2.png", "$$1\\#2.png"},
        {"x:y.png", "x\\:y.png", "x\\:y.png"},
        {"walk%.png", "walk%.png", "walk\\%.png"},  // a target with '%' is no pattern
        {"a\\b", "a\\b", "a\\b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(depfile_escaped(c.name), c.prerequisite) << c.name;
        EXPECT_EQ(depfile_target_escaped(c.name), c.target) << c.name;
    }
    // The repeated name stands twice in the rule's prerequisite list but gets one empty rule of
    // its own at the end.
    const std::vector<std::string> targets{"o%.bnk", "o:1.h"}, read{"a%.png", "a%.png", "b c.png"};
    // Each file read appears in both roles, so a%.png is bare as a prerequisite and written
    // a\%.png where it heads its empty rule. An empty rule lets make go on when that file has
    // since been deleted. The dereference needs a result that holds text.
    EXPECT_EQ(*depfile_text(targets, read), "o\\%.bnk o\\:1.h: \\\n a%.png \\\n b\\ c.png\na\\%.png:\nb\\ c.png:\n");
}

TEST(DepfileNames, RefusedWhereMakeOrNinjaWouldMisreadThem) {
    // Each byte stands between two letters, so this tests the byte itself and not its place in the
    // name. Zero is left to the list below, and an int counter can pass 255 and end the loop.
    for (int c = 1; c < 256; ++c) {
        const std::string name = "a" + std::string(1, static_cast<char>(c)) + "b";
        // Space, '#', '$', '%', ':' and the backslash are absent from this set since escaping or
        // plain writing covers them here; bytes from 0x80 up are accepted too.
        const bool misread =
            c < 0x20 || c == 0x7f || std::string("\"&'*;<=>?^`|").find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(depfile_can_hold(name), !misread) << "byte " << c;
    }
    // These are refused for where a character stands: a space, backslash or colon at the end, or a
    // backslash right before '#', '$', '%' or ':'. The explicit length 3 keeps the zero byte,
    // which a plain literal would end at.
    for (const std::string& name : std::vector<std::string>{"", "a.png ", "a.png\\", "a.png:", "a\\#b", "a\\$b",
                                                            "a\\%b", "a\\:b", std::string("a\0b", 3)}) {
        EXPECT_FALSE(depfile_can_hold(name)) << name;
        // One bad name fails the whole text, whether it is among the files read or the targets.
        const std::vector<std::string> one{name};
        EXPECT_EQ(depfile_text(std::vector<std::string>{"o"}, one).error.reason, "cannot stand in a dependency file");
        EXPECT_FALSE(depfile_text(one, std::vector<std::string>{"i"}).ok());
    }
    // The near neighbours of the refused names: a colon that is not last, a backslash with a
    // letter between it and the '#', and '#', '$' or '%' at the end with no backslash before it.
    for (const std::string name :
         {"a b.png", " a", "a\\ b", "a\\x#b", ":a", "a#", "a$", "a%", "~a", "a\\b", "\xc3\xa9"}) {
        EXPECT_TRUE(depfile_can_hold(name)) << name;
    }
}

TEST(JsonStrings, AnyBytesGiveValidJsonInUtf8) {
    const std::string replacement = "\xef\xbf\xbd";
    // A malformed sequence gives one U+FFFD for each of its bytes, not one for the whole: f0 9f 98
    // followed by z gives three and then the z. The third column is what a parser reads back, so
    // it differs from the input only where bytes were replaced.
    const struct {
        std::string bytes, written, read;
    } cases[] = {
        {"back\\slash \"q\"", "\"back\\\\slash \\\"q\\\"\"", "back\\slash \"q\""},
        {"\x1f\x01\n\t\x7f", "\"\\u001f\\u0001\\n\\t\\u007f\"", "\x1f\x01\n\t\x7f"},
        {"\x80z", "\"" + replacement + "z\"", replacement + "z"},                          // a lone continuation byte
        {"\xc0\xaf", "\"" + replacement + replacement + "\"", replacement + replacement},  // overlong '/'
        {"\xe0\x80\xaf", "\"" + replacement + replacement + replacement + "\"",
         replacement + replacement + replacement},
        {"\xf0\x80\x80\xaf", "\"" + replacement + replacement + replacement + replacement + "\"",
         replacement + replacement + replacement + replacement},
        {"\xed\xa0\x80", "\"" + replacement + replacement + replacement + "\"",
         replacement + replacement + replacement},
        {"\xf4\x90\x80\x80", "\"" + replacement + replacement + replacement + replacement + "\"",
         replacement + replacement + replacement + replacement},           // past U+10FFFF
        {"a\xc3z", "\"a" + replacement + "z\"", "a" + replacement + "z"},  // a lead byte and no continuation
        {"\xf0\x9f\x98z", "\"" + replacement + replacement + replacement + "z\"",
         replacement + replacement + replacement + "z"},
        {"a\xc3", "\"a" + replacement + "\"", "a" + replacement},  // cut inside a character
        {"a\xe2\x82", "\"a" + replacement + replacement + "\"", "a" + replacement + replacement},
        {"\xc3\xa9", "\"\xc3\xa9\"", "\xc3\xa9"},  // a name ending in a two-byte character
        {"\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xe2\x82\xac\xf0\x9f\x98\x80\"", "\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"\xc2\x80\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\"\xc2\x80\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf\"",
         "\xc2\x80\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf"},  // the edges that are allowed
    };
    for (const auto& c : cases) {
        const std::string written = json_string(c.bytes);
        EXPECT_EQ(written, c.written);
        // With false as the last argument a parse error gives a discarded value instead of an
        // exception. This parser also rejects ill-formed UTF-8, so it checks the encoding as well
        // as the escapes.
        const nlohmann::json back = nlohmann::json::parse(written, nullptr, false);
        ASSERT_FALSE(back.is_discarded()) << written;
        EXPECT_EQ(back.get<std::string>(), c.read);
    }
}

TEST(JsonStrings, TheDescriptionOfOddlyNamedFilesParses) {
    const std::vector<std::string> files{"x\\\x1f\x80.png", "y\xc3"};
    const std::vector<header_sprite> sprites{{0, std::nullopt, 2, 2, 0}, {1, 0, 2, 2, 0}};
    bank_facts facts;
    // The first sprite has a name of its own, ending in an encoded surrogate (three bytes, so
    // three replacements); the second has default facts, and its expected name below comes from
    // its file.
    facts.sprites = {sprite_facts{std::string("f\"\xed\xb0\x80"), 10, 1, 2}, sprite_facts{}};
    facts.tags = {header_tag{"t\\\xff", 0, 2, "forward"}};
    const std::string text = bank_json_text("b\xc3\xa9.bnk", {}, files, sprites, facts);
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << text;
    EXPECT_EQ(json["bank"], "b\xc3\xa9.bnk");
    EXPECT_EQ(json["sprites"][0]["name"], "f\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(json["sprites"][0]["file"], "x\\\x1f\xef\xbf\xbd.png");
    EXPECT_EQ(json["sprites"][1]["name"], "y\xef\xbf\xbd");
    EXPECT_EQ(json["tags"][0]["name"], "t\\\xef\xbf\xbd");
}

TEST(HeaderNames, AnIdentifierThatWouldBeginWithADigitIsPrefixed) {
    const std::vector<std::string> files{"a.png"};
    const std::vector<header_sprite> one{{0, std::nullopt, 2, 2, 0}};
    // The prefix comes from the header's file name without directory or extension, in upper case,
    // with BANK_ put before a leading digit: dir/1x.h gives BANK_1X. An underscore is a valid
    // start, so _0.h stays _0.
    const struct {
        std::string header, prefix;
    } cases[] = {{"0sprites.h", "BANK_0SPRITES"},
                 {"9.h", "BANK_9"},
                 {"dir/1x.h", "BANK_1X"},
                 {"a0.h", "A0"},
                 {"_0.h", "_0"},
                 {"z.h", "Z"}};
    for (const auto& c : cases) {
        const result<std::string> text = c_header_text(c.header, "b.bnk", files, one);
        ASSERT_TRUE(text.ok()) << c.header << ": " << text.error.reason;
        // The guard's two lines must be adjacent, and the sprite's macro below must carry the same
        // prefix: 0sprites.h gives BANK_0SPRITES_H and BANK_0SPRITES_A.
        EXPECT_NE(text->find("#ifndef " + c.prefix + "_H\n#define " + c.prefix + "_H\n"), std::string::npos)
            << c.header << ":\n"
            << *text;
        EXPECT_NE(text->find("#define " + c.prefix + "_A 0\n"), std::string::npos) << *text;
    }
}

}  // namespace

}  // namespace bankjoin
