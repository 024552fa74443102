// SPDX-License-Identifier: MIT
#include <bankjoin/make/depfile.h>

#include <set>
#include <string_view>

namespace bankjoin {

namespace {

std::string escaped(const std::string& name, bool target) {
    std::string out;
    std::size_t backslashes = 0;  // just written, before the current character
    for (const char c : name) {
        if (c == ' ' || c == '\t') {
            out.append(backslashes, '\\');
            out += '\\';
        } else if (c == '$') {
            out += '$';
        } else if (c == '#' || c == ':' || (c == '%' && target)) {
            out += '\\';
        }
        out += c;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    out.append(backslashes, '\\');
    return out;
}

}  // namespace

std::string depfile_escaped(const std::string& name) { return escaped(name, false); }

std::string depfile_target_escaped(const std::string& name) { return escaped(name, true); }

bool depfile_can_hold(const std::string& name) {
    constexpr std::string_view misread = "\"&'*;<=>?^`|";
    if (name.empty()) return false;
    char previous = 0;
    for (const char c : name) {
        // Plain char may be signed; without the cast, bytes from 0x80 up, as in UTF-8 names, could
        // compare below 0x20 and be refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || misread.find(c) != std::string_view::npos) return false;
        if (previous == '\\' && (c == '#' || c == '$' || c == '%' || c == ':')) return false;
        previous = c;
    }
    return previous != ' ' && previous != '\\' && previous != ':';
}

result<std::string> depfile_text(std::span<const std::string> targets, std::span<const std::string> prerequisites) {
    std::set<std::string> seen;
    std::string rule;
    for (const std::string& t : targets) {
        if (!depfile_can_hold(t)) return fail("cannot stand in a dependency file");
        // A name that passed the check is not empty, so rule is empty only before the first
        // target.
        if (!rule.empty()) rule += ' ';
        rule += depfile_target_escaped(t);
    }
    rule += ':';
    std::string empty_rules;
    for (const std::string& p : prerequisites) {
        if (!depfile_can_hold(p)) return fail("cannot stand in a dependency file");
        // A repeat is dropped from both the list and the empty rules; the first place counts.
        if (!seen.insert(p).second) continue;
        // The continuation comes before each name, so the last line ends without a backslash. With
        // no prerequisites the rule is just the targets and a colon.
        rule += " \\\n " + depfile_escaped(p);
        empty_rules += depfile_target_escaped(p) + ":\n";
    }
    return rule + "\n" + empty_rules;
}

}  // namespace bankjoin
