// SPDX-License-Identifier: MIT
// File names as messages show them: as they are when every character can be
// printed, else quoted the way a shell reads them back.
#include <bankjoin/base/quoted_name.h>

#include <gtest/gtest.h>

#include <string>

namespace bankjoin {

TEST(QuotedName, ControlCharactersAndInvalidBytesAreQuotedPrintableNamesAreNot) {
    struct {
        std::string name, shown;
    } cases[] = {
        {"plain.bnk", "plain.bnk"},
        {"with spaces and 'quotes'", "with spaces and 'quotes'"},
        {"$HOME `x` \\ \"y\" *?", "$HOME `x` \\ \"y\" *?"},  // printable: shown as it is
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa8"},  // UTF-8
        {"\xc2\xa0\xef\xbf\xbd\xf4\x8f\xbf\xbf", "\xc2\xa0\xef\xbf\xbd\xf4\x8f\xbf\xbf"},  // U+00A0, U+FFFD, U+10FFFF
        {"", ""},
        {"a\nb", "'a'$'\\n''b'"},
        {"\n", "$'\\n'"},
        {"tab\there", "'tab'$'\\t''here'"},
        {"cr\r", "'cr'$'\\r'"},
        {"a\x1b[2Jb", "'a'$'\\033''[2Jb'"},
        {"\x01\x7f", "$'\\001\\177'"},
        {std::string("nul\0x", 5), "'nul'$'\\000''x'"},
        {"it's\n", "'it'\\''s'$'\\n'"},
        {"c1\xc2\x9b", "'c1'$'\\302\\233'"},              // U+009B, a control character
        {"\xc2\x80", "$'\\302\\200'"},                    // U+0080, the first C1 control
        {"bad\xff", "'bad'$'\\377'"},                     // not UTF-8
        {"\xc0\xaf", "$'\\300\\257'"},                    // overlong two-byte form
        {"cut\xe2\x82", "'cut'$'\\342\\202'"},            // a sequence cut short
        {"\xe2\x82x", "$'\\342\\202''x'"},                // cut short before a printable byte
        {"\x80", "$'\\200'"},                             // a continuation byte alone
        {"\xed\xa0\x80", "$'\\355\\240\\200'"},           // a surrogate
        {"\xf4\x90\x80\x80", "$'\\364\\220\\200\\200'"},  // above U+10FFFF
        {"\xe0\x80\x80", "$'\\340\\200\\200'"},           // overlong
        {"\xf5\x80\x80\x80", "$'\\365\\200\\200\\200'"},  // no lead byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoted_name(c.name), c.shown) << c.shown;
        EXPECT_EQ(is_printable_name(c.name), c.name == c.shown) << c.shown;
    }
}

}  // namespace bankjoin
