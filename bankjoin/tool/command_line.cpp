// SPDX-License-Identifier: MIT
#include <bankjoin/tool/command_line.h>

#include <bankjoin/files/cleanup.h>
#include <bankjoin/tool/messages.h>
#include <bankjoin/version.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace bankjoin {

namespace {

// Sorts the arguments of a command into operands, help and version requests, and table options,
// handing each table option to the caller's `take` as soon as it is read. An argument that starts
// with '-' and is not built in is looked up in the table; when that fails, the spelling check adds
// at most a hint to the error. The first error ends the reading, so `take` may already have run
// for earlier options and `operands` may be partly filled. Help, version and the caller's final
// `check` wait until the last argument has been read.
bool is_short(const char* name) { return name[0] == '-' && name[1] != '-' && name[1] != '\0' && name[2] == '\0'; }

// Which option `arg` is, and its value when it carries one: "--name=value",
// or for a short option "-nvalue".
struct option_found {
    std::size_t index = 0;
    bool has_value = false;
    std::string value;
};

std::optional<option_found> find_option(std::string_view arg, std::span<const option_spec> options) {
    for (std::size_t i = 0; i < options.size(); ++i) {
        const option_spec& option = options[i];
        for (const char* spelling : {option.name, option.alias}) {
            // An option without an alias has a null here, and no string_view may be made from
            // null.
            if (!spelling) continue;
            const std::string_view name = spelling;
            if (arg == name) return option_found{i, false, {}};
            if (!option.takes_value || arg.substr(0, name.size()) != name) continue;
            // `rest` has at least one character, because an exact match has already returned; so
            // rest[0] is in range.
            const std::string_view rest = arg.substr(name.size());
            if (rest[0] == '=' && !is_short(spelling)) return option_found{i, true, std::string(rest.substr(1))};
            // A short option takes all that follows its letter, an '=' included: for -o, "-o=x"
            // gives the value "=x".
            if (is_short(spelling)) return option_found{i, true, std::string(rest)};
        }
    }
    return std::nullopt;
}

// Whether `a` becomes `b` by one edit: a character inserted, deleted or
// replaced, or two neighbours swapped.
bool one_edit_apart(std::string_view a, std::string_view b) {
    // With `a` the shorter, an insertion and a deletion become one case: `b` has a character too
    // many.
    if (a.size() > b.size()) std::swap(a, b);
    if (b.size() - a.size() > 1 || a == b) return false;
    std::size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    // i is the first difference. For "--cel" and "--cell" it is 5, the end of `a`; past the extra
    // 'l' both rests are empty, so they match.
    if (a.size() < b.size()) return a.substr(i) == b.substr(i + 1);
    if (a.substr(i + 1) == b.substr(i + 1)) return true;
    // A swap: "--clel" and "--cell" differ first at 3, where 'l','e' stands against 'e','l', and
    // the rests from 5 are both "l".
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
}

// The long option one edit from the name of `arg` (its part before '='), the
// first in the table, then --help and --version; null when there is none.
const char* near_option(std::string_view arg, std::span<const option_spec> options) {
    if (arg.substr(0, 2) != "--") return nullptr;
    const std::string_view name = arg.substr(0, arg.find('='));
    for (const option_spec& option : options) {
        for (const char* spelling : {option.name, option.alias}) {
            if (spelling && std::string_view(spelling).substr(0, 2) == "--" && one_edit_apart(name, spelling)) {
                return spelling;
            }
        }
    }
    for (const char* spelling : {"--help", "--version"}) {
        if (one_edit_apart(name, spelling)) return spelling;
    }
    return nullptr;
}

}  // namespace

command_line_outcome read_command_line(int argc, char** argv, const command_spec& spec,
                                       std::vector<const char*>& operands) {
    const auto usage_error = [&](const std::string& reason) {
        report(nullptr, reason);
        std::fputs(("Try '" + std::string(command_name()) + " --help' for more information.\n").c_str(), stderr);
        return command_line_outcome::done_with(finish_standard_output(2));
    };
    bool options_ended = false, help = false, version = false;
    // One flag for each place in the table, so an option and its alias count as the same one for
    // `once`.
    std::vector<bool> seen(spec.options.size());
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
            operands.push_back(argv[i]);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else {
            std::optional<option_found> found = find_option(arg, spec.options);
            if (!found) {
                const char* const near = near_option(arg, spec.options);
                return usage_error("unknown option " + quoted_argument(arg) +
                                   (near ? std::string("; did you mean ") + near + "?" : ""));
            }
            const option_spec& option = spec.options[found->index];
            const std::string name = option.name;
            if (option.takes_value && !found->has_value) {
                if (i + 1 == argc) return usage_error("option '" + name + "' needs a value");
                // The next argument is the value whatever it looks like: it may start with '-',
                // and a "--" here does not end the options.
                found->value = argv[++i];
            }
            if (option.once && seen[found->index]) return usage_error("option '" + name + "' given twice");
            seen[found->index] = true;
            // Catches "--name=" as well as an empty argument after the name, before `take` sees
            // either.
            if (option.needs && found->value.empty()) {
                return usage_error("option '" + name + "' needs " + option.needs);
            }
            if (const status taken = spec.take(found->index, found->value); !taken.ok()) {
                return usage_error(taken.reason());
            }
        }
    }
    if (help) {
        print_out(spec.usage);
        return command_line_outcome::done_with(finish_standard_output(0));
    }
    if (version) {
        print_out(std::string(command_name()) + " " BANKJOIN_VERSION_STRING "\n");
        return command_line_outcome::done_with(finish_standard_output(0));
    }
    if (const status usable = spec.check(operands); !usable.ok()) return usage_error(usable.reason());
    return command_line_outcome::run();
}

}  // namespace bankjoin
