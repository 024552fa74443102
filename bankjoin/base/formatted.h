// SPDX-License-Identifier: MIT
// A line of text made as printf makes it, of any length: for listings and
// messages. Pure. Not part of the installed library.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace bankjoin {

inline std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

}  // namespace bankjoin
