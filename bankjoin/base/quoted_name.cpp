// SPDX-License-Identifier: MIT
#include <bankjoin/base/quoted_name.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace bankjoin {

namespace {

// The length of the printable character at `at`, or 0 when the byte there is
// a control character or does not begin a valid UTF-8 sequence.
std::size_t printable_length(std::string_view s, std::size_t at) {
    // Plain char may be signed, so without the cast bytes from 0x80 up could compare as negative.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x20 || lead == 0x7f) return 0;
    if (lead < 0x80) return 1;
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        if (lead == 0xc2) low = 0xa0;  // U+0080 to U+009F are the C1 controls
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // no overlong forms
        if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
    } else {
        // Stray continuation bytes (0x80 to 0xbf), the overlong leads 0xc0 and 0xc1, and 0xf5 and
        // above.
        return 0;
    }
    // A sequence cut off by the end of the name is invalid; this must come before the reads of the
    // later bytes.
    if (at + length > s.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
    }
    return length;
}

void append_escaped(std::string& out, std::uint8_t c) {
    switch (c) {
        case '\a':
            out += "\\a";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\v':
            out += "\\v";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\r':
            out += "\\r";
            return;
        default: {
            char octal[8];
            // Bytes without a short escape become three octal digits: 0x1b gives \033.
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        }
    }
}

}  // namespace

// Steps a whole character at a time and stops at the first failure; an empty name counts as
// printable.
bool is_printable_name(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = printable_length(name, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// Splits the name into alternating printable and escaped runs, which a shell joins into one word:
// a, newline, b becomes 'a'$'\n''b'. Each run takes at least one byte, since its first was just
// tested, so the outer loop ends.
std::string quoted_name(std::string_view name) {
    if (is_printable_name(name)) return std::string(name);
    std::string out;
    std::size_t at = 0;
    while (at < name.size()) {
        if (printable_length(name, at) > 0) {
            out += '\'';
            for (std::size_t length; at < name.size() && (length = printable_length(name, at)) > 0; at += length) {
                if (name[at] == '\'') {
                    // Single quotes cannot hold a quote, so this closes the run, adds an escaped
                    // quote and reopens it.
                    out += "'\\''";
                } else {
                    out.append(name.substr(at, length));
                }
            }
            out += '\'';
        } else {
            out += "$'";
            // Moves one byte at a time, as an invalid byte has no length to skip: C2 85 becomes
            // \302\205, while in E2 41 only E2 is escaped and the A starts a printable run.
            for (; at < name.size() && printable_length(name, at) == 0; ++at) {
                append_escaped(out, static_cast<std::uint8_t>(name[at]));
            }
            out += '\'';
        }
    }
    return out;
}

}  // namespace bankjoin
