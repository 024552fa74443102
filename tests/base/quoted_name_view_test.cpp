// SPDX-License-Identifier: MIT
// quoted_name reads no byte past the view it is given: a character of
// several bytes cut short by the view's end is quoted byte by byte, even
// when the bytes that would complete it follow in memory.
#include <bankjoin/base/quoted_name.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace bankjoin {

TEST(QuotedNameView, CharacterCutByTheEndOfTheViewIsQuotedByteByByte) {
    const char whole[] = "ab\xc3\xa9";  // "abé", the é in two bytes
    EXPECT_EQ(quoted_name(std::string_view(whole, 4)), "ab\xc3\xa9");
    EXPECT_EQ(quoted_name(std::string_view(whole, 3)), "'ab'$'\\303'");
    const char three[] = "x\xe2\x82\xac";  // "x€", the € in three bytes
    EXPECT_EQ(quoted_name(std::string_view(three, 4)), "x\xe2\x82\xac");
    EXPECT_EQ(quoted_name(std::string_view(three, 3)), "'x'$'\\342\\202'");
    EXPECT_FALSE(is_printable_name(std::string_view(three, 3)));
}

}  // namespace bankjoin
