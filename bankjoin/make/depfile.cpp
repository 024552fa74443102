// SPDX-License-Identifier: MIT
#include <bankjoin/make/depfile.h>

#include <set>

namespace bankjoin {

std::string depfile_escaped(const std::string& name) {
    std::string out;
    std::size_t backslashes = 0;  // just written, before the current character
    for (const char c : name) {
        if (c == ' ' || c == '\t') {
            out.append(backslashes, '\\');
            out += '\\';
        } else if (c == '$') {
            out += '$';
        } else if (c == '#') {
            out += '\\';
        }
        out += c;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    out.append(backslashes, '\\');
    return out;
}

bool depfile_can_hold(const std::string& name) {
    // A line break ends the rule, and a backslash at the very end would join
    // the next name to it: neither can be escaped so that make reads it back.
    return !name.empty() && name.find('\n') == std::string::npos && name.find('\r') == std::string::npos &&
           name.find('\0') == std::string::npos && name.back() != '\\';
}

result<std::string> depfile_text(std::span<const std::string> targets, std::span<const std::string> prerequisites) {
    std::string text;
    std::set<std::string> seen;
    std::string rule;
    const auto check = depfile_can_hold;
    for (const std::string& t : targets) {
        if (!check(t)) return fail("cannot stand in a dependency file");
        if (!rule.empty()) rule += ' ';
        rule += depfile_escaped(t);
    }
    rule += ':';
    std::string phony;
    for (const std::string& p : prerequisites) {
        if (!check(p)) return fail("cannot stand in a dependency file");
        if (!seen.insert(p).second) continue;
        const std::string escaped = depfile_escaped(p);
        rule += " \\\n " + escaped;
        phony += escaped + ":\n";
    }
    return rule + "\n" + phony;
}

}  // namespace bankjoin
