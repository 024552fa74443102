// SPDX-License-Identifier: MIT
// Words that every command's messages and summaries share: a count with
// its noun in the number it takes ("1 sprite", "3 sprites"), and an ordinal
// ("17th"). Pure; English only. Not part of the installed library.
#pragma once

#include <cstdint>
#include <string>

namespace bankjoin {

// "3 sprites", "1 sprite", "0 sprites": `one` for exactly 1, `many` for any
// other count.
inline std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "1st", "2nd", "3rd", "4th", "11th", "12th", "13th", "21st", "112th".
inline std::string ordinal(std::uint64_t n) {
    const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th"
                         : n % 10 == 1                    ? "st"
                         : n % 10 == 2                    ? "nd"
                         : n % 10 == 3                    ? "rd"
                                                          : "th";
    return std::to_string(n) + suffix;
}

}  // namespace bankjoin
