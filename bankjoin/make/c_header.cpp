// SPDX-License-Identifier: MIT
#include <bankjoin/make/c_header.h>

#include <bankjoin/base/path_name.h>
#include <bankjoin/base/quoted_name.h>
#include <bankjoin/make/sheet_json.h>

#include <map>

namespace bankjoin {

namespace {

// "dir/walk.png" -> "walk"
std::string stem(const std::string& path) { return std::string(name_stem(path)); }

std::string identifier_part(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        if (ch >= 'a' && ch <= 'z') {
            out += static_cast<char>(ch - 'a' + 'A');
        } else if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
            out += ch;
        } else {
            out += '_';
        }
    }
    return out;
}

// A file name as it may stand in a C comment.
std::string comment_text(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        const bool printable = ch >= 0x20 && ch < 0x7f;
        // Neither "*/" (which would end the comment) nor "/*" (which
        // compilers warn about inside one).
        if ((ch == '/' && !out.empty() && out.back() == '*') || (ch == '*' && !out.empty() && out.back() == '/')) {
            out += ' ';
        }
        out += printable ? ch : '?';
    }
    return out;
}

}  // namespace

std::string file_identifier(const std::string& path) { return identifier_part(stem(path)); }

std::string frame_identifier(const std::string& name) {
    // An extension is dropped as for a file ("walk_01.png"), not the part
    // after a dot that a name of words holds.
    std::string base = name;
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0 && dot + 1 < base.size() &&
        base.find_first_of(" /", dot) == std::string::npos) {
        base.resize(dot);
    }
    return identifier_part(base);
}

result<std::string> c_header_text(const std::string& header_name, const std::string& bank_name,
                                  std::span<const std::string> file_names, std::span<const header_sprite> sprites,
                                  std::size_t clut_count, const bank_facts& facts) {
    std::string prefix = identifier_part(stem(header_name));
    if (prefix.empty() || (prefix[0] >= '0' && prefix[0] <= '9'))
        prefix = "BANK" + (prefix.empty() ? "" : "_" + prefix);

    // Every name defined, and what for, so that none is defined twice.
    struct definition {
        std::string what;
        std::optional<std::size_t> file;  // a sheet's frame or tag: its file
        std::string named;                // and the frame or tag as messages name it
    };
    std::map<std::string, definition> defined;
    std::string clash;
    const auto define = [&](const std::string& name, const std::string& what, std::optional<std::size_t> file = {},
                            const std::string& named = {}) {
        const auto [at, fresh] = defined.emplace(name, definition{what, file, named});
        if (fresh || !clash.empty()) return "#define " + name;
        const definition& first = at->second;
        const bool of_sheets = (first.file || file) && !facts.prefix_names;
        const auto of_file = [&](const definition& d, const std::optional<std::size_t>& f) {
            return d.file ? d.named + " of " + quoted_name(file_names[*f]) : d.what;
        };
        if (of_sheets && first.file != file) {
            clash = "the name " + name + " would be defined twice, for " + of_file(first, first.file) + " and for " +
                    of_file(definition{what, file, named}, file) +
                    "; --prefix-names starts each sheet's names with its file's name";
        } else {
            clash = "the name " + name + " would be defined twice, for " + first.what + " and for " + what +
                    "; rename one of the files";
        }
        return "#define " + name;
    };
    // A sheet's frame or tag name, after its file's with prefix_names.
    const auto sheet_part = [&](std::size_t file, const std::string& name) {
        return (facts.prefix_names ? file_identifier(file_names[file]) + "_" : "") + frame_identifier(name);
    };

    const std::string guard = prefix + "_H";
    std::string text = "/* " + comment_text(std::string(base_name(header_name))) + ": the sprites of " +
                       comment_text(bank_name) + ", made by bankmake. Do not edit. */\n";
    text += "#ifndef " + guard + "\n" + define(guard, "the include guard") + "\n\n";
    std::size_t bank_sprites = 0;
    for (const header_sprite& s : sprites) bank_sprites += s.kept_as ? 0 : 1;
    text += define(prefix + "_SPRITE_COUNT", "the sprite count") + " " + std::to_string(bank_sprites) + "\n";
    text += define(prefix + "_CLUT_COUNT", "the CLUT block count") + " " + std::to_string(clut_count) + "\n";
    std::size_t previous_file = SIZE_MAX;
    std::size_t next_index = 0;
    for (std::size_t k = 0; k < sprites.size(); ++k) {
        const header_sprite& s = sprites[k];
        const sprite_facts f = k < facts.sprites.size() ? facts.sprites[k] : sprite_facts{};
        if (s.file != previous_file) {
            text += "\n/* " + comment_text(file_names[s.file]) + " */\n";
            previous_file = s.file;
        }
        std::string name =
            prefix + "_" + (f.frame ? sheet_part(s.file, *f.frame) : file_identifier(file_names[s.file]));
        if (s.number && !f.frame) {
            name += '_';
            name += std::to_string(*s.number);
        }
        const std::size_t index = s.kept_as ? *s.kept_as : next_index++;
        const std::string what = (s.kept_as ? "the repeat of sprite " : "sprite ") + std::to_string(index);
        const std::optional<std::size_t> sheet = f.frame ? std::optional<std::size_t>(s.file) : std::nullopt;
        text += define(name, what, sheet, f.frame ? frame_label(*f.frame) : "") + " " + std::to_string(index) + "\n";
        text += define(name + "_WIDTH", "the width of " + what) + " " + std::to_string(s.width) + "\n";
        text += define(name + "_HEIGHT", "the height of " + what) + " " + std::to_string(s.height) + "\n";
        text += define(name + "_CLUT", "the CLUT block of " + what) + " " + std::to_string(s.clut) + "\n";
        if (f.duration)
            text += define(name + "_MS", "the duration of " + what) + " " + std::to_string(*f.duration) + "\n";
        if (f.pivot_x && f.pivot_y) {
            text += define(name + "_PIVOT_X", "the pivot of " + what) + " " + std::to_string(*f.pivot_x) + "\n";
            text += define(name + "_PIVOT_Y", "the pivot of " + what) + " " + std::to_string(*f.pivot_y) + "\n";
        }
    }
    if (!facts.tags.empty()) text += "\n/* animation tags */\n";
    for (const header_tag& t : facts.tags) {
        const std::string name = prefix + "_" + sheet_part(t.file, t.name);
        const std::string what = "the tag \"" + comment_text(t.name) + "\"";
        const std::string named = "the tag " + frame_label(t.name).substr(std::string("frame ").size());
        text += define(name + "_FIRST", "the first sprite of " + what, t.file, named) + " " + std::to_string(t.first) +
                "\n";
        text += define(name + "_COUNT", "the sprite count of " + what, t.file, named) + " " + std::to_string(t.count) +
                "\n";
    }
    text += "\n#endif\n";
    if (!clash.empty()) return fail(clash);
    return text;
}

}  // namespace bankjoin
