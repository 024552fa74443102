// SPDX-License-Identifier: MIT
#include <bankjoin/make/bank_json.h>

#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/sprite_bank.h>

#include <cstdio>
#include <optional>

namespace bankjoin {

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t utf8_length(const std::string& text, std::size_t i) {
    // Bytes are compared as unsigned char, since where plain char is signed a byte of 0x80 or more
    // would be negative and miss every range below.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    std::size_t n = 0;
    std::uint32_t least = 0;
    if (c < 0x80) return 1;
    // 0xc0 and 0xc1 are left out because they could only start overlong forms. They end in the
    // return of 0, as do continuation bytes standing alone.
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        least = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        least = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        least = 0x10000;
    } else {
        return 0;
    }
    // This comes before the loop reads on, so a sequence cut short by the end of the text is
    // refused without reading past it.
    if (i + n > text.size()) return 0;
    // The mask keeps the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
    // four. The bytes e2 82 ac give 0x2, then 0x82, then 0x20ac.
    std::uint32_t code = c & (0xffu >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xc0) != 0x80) return 0;
        code = code << 6 | (at(i + k) & 0x3fu);
    }
    // `least` refuses overlong forms: e0 80 80 decodes to 0, below 0x800. The other tests refuse
    // surrogates and values past the last code point, such as f4 90 80 80, which gives 0x110000.
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return n;
}

}  // namespace

void append_json_escaped(std::string& out, unsigned char c) {
    if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c == '\n') {
        out += "\\n";
    } else if (c == '\t') {
        out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
        // Six characters and the terminating null fit in 8 bytes, since c is at most 0x7f here.
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
    } else {
        out += static_cast<char>(c);
    }
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8_length(text, i);
        if (n == 0) {
            out += "\xef\xbf\xbd";
            // Only one byte is passed over, so the next is tried as the start of a sequence. A
            // text ending in e2 82 thus gets two replacement characters.
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text, i, n);
        } else {
            append_json_escaped(out, c);
        }
        i += n;
    }
    return out + "\"";
}

std::string bank_json_text(const std::string& bank_name, std::span<const std::uint8_t> bank,
                           std::span<const std::string> file_names, std::span<const header_sprite> sprites,
                           const bank_facts& facts) {
    // A bank made with --share is read as one that shares pixels.
    const result<shared_bank_parts> shared = check_shared_bank(bank);
    // Without parts no CLUT block is listed, and each sprite keeps the size given in `sprites`
    // with CLUT 0.
    const std::optional<bank_parts> parts = shared ? std::optional<bank_parts>(shared->parts) : std::nullopt;
    const std::size_t blocks = parts ? clut_blocks_present(bank, *parts) : 0;
    const std::span<const header_tag> tags = facts.tags;
    std::string text = "{\n  \"bank\": " + json_string(bank_name) + ",\n  \"sprites\": [";
    std::size_t next_index = 0;
    for (std::size_t k = 0; k < sprites.size(); ++k) {
        const header_sprite& s = sprites[k];
        // A repeat takes no number of its own: sprites with kept_as none, 0, none get the indices
        // 0, 0, 1. The count must advance as in c_header_text for both outputs to agree.
        const std::size_t index = s.kept_as ? *s.kept_as : next_index++;
        const sprite_facts f = k < facts.sprites.size() ? facts.sprites[k] : sprite_facts{};
        const std::string& file = file_names[s.file];
        pblk_entry e{s.width, s.height, 0, 0};
        // The bound keeps the read inside the bank's sprite table; an index past it leaves the
        // fallback entry in place.
        if (parts && index < parts->header.pblk_count)
            e = read_pblk_entry(bank.data() + parts->table_at + index * pblk_entry_size);
        text += k == 0 ? "\n" : ",\n";
        text += "    {\"index\": " + std::to_string(index) + ", \"name\": " + json_string(f.frame ? *f.frame : file) +
                ", \"file\": " + json_string(file);
        if (s.number && !f.frame) text += ", \"cell\": " + std::to_string(*s.number);
        text += ", \"width\": " + std::to_string(e.width) + ", \"height\": " + std::to_string(e.height) +
                ", \"clut\": " + std::to_string(e.clut_index);
        if (f.duration) text += ", \"duration\": " + std::to_string(*f.duration);
        if (f.pivot_x && f.pivot_y) {
            text +=
                ", \"pivot\": {\"x\": " + std::to_string(*f.pivot_x) + ", \"y\": " + std::to_string(*f.pivot_y) + "}";
        }
        text += "}";
    }
    // An empty list closes on the line that opened it; otherwise the bracket goes on a line of its
    // own after the last item.
    text += sprites.empty() ? "],\n  \"tags\": [" : "\n  ],\n  \"tags\": [";
    for (std::size_t k = 0; k < tags.size(); ++k) {
        const header_tag& t = tags[k];
        text += k == 0 ? "\n" : ",\n";
        text += "    {\"name\": " + json_string(t.name) + ", \"first\": " + std::to_string(t.first) +
                ", \"count\": " + std::to_string(t.count) + ", \"direction\": " + json_string(t.direction) + "}";
    }
    text += tags.empty() ? "],\n  \"cluts\": [" : "\n  ],\n  \"cluts\": [";
    for (std::size_t k = 0; k < blocks; ++k) {
        text += k == 0 ? "\n    [" : ",\n    [";
        // parts is dereferenced without a test because blocks is 0, and the loop never entered,
        // when it is unset.
        const std::uint8_t* block = bank.data() + parts->header.clut_offset + k * clut_block_size;
        for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
            if (i > 0) text += ", ";
            text += std::to_string(clut_entry_at(block, i));
        }
        text += "]";
    }
    text += blocks == 0 ? "]\n}\n" : "\n  ]\n}\n";
    return text;
}

}  // namespace bankjoin
