// SPDX-License-Identifier: MIT
#include <bankjoin/palette/palette_file.h>

#include <bankjoin/base/formatted.h>
#include <bankjoin/base/words.h>

#include <cstdio>

namespace bankjoin {

namespace {

// Reads palettes in four file formats into one list of colours, turns that list into CLUT blocks,
// and writes CLUT blocks back out in the same formats. read_palette picks a reader by format: the
// three text readers pull trimmed, numbered lines from text_lines and name the failing line in
// their reasons, while the binary one works from fixed offsets after checking the size.
// palette_blocks and palette_file_bytes are the two directions between colours and CLUT entries,
// and a transparent entry can travel through a file as an agreed colour. Nothing is kept between
// calls.
constexpr std::size_t shown_line_bytes = 40;
constexpr std::string_view gpl_header = "GIMP Palette";
constexpr std::string_view pal_header = "JASC-PAL";
constexpr std::string_view pal_version = "0100";
constexpr std::string_view byte_order_mark = "\xef\xbb\xbf";

struct format_name {
    palette_format format;
    const char* extension;
};
// Read in both directions, by palette_format_of and palette_extension. Extensions must be in lower
// case here, since only the file name's letters are lowered before comparing.
constexpr format_name format_names[] = {
    {palette_format::gpl, ".gpl"},
    {palette_format::pal, ".pal"},
    {palette_format::hex, ".hex"},
    {palette_format::act, ".act"},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// CR counts as blank so that trimming removes the one left over when a CR LF file is split at LF.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// A line as a reason shows it: quoted, printable, at most 40 bytes of it.
std::string shown(std::string_view line) {
    std::string text = "\"";
    for (std::size_t i = 0; i < line.size() && i < shown_line_bytes; ++i) {
        // Without the cast, a byte above 0x7f would be negative where char is signed, and the
        // escape would print as more than two hex digits.
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == '\t') {
            text += "\\t";
        } else if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
        } else {
            // Room for the backslash, the x, two digits and the terminating zero.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    // The limit counts bytes of the line, not of the text built: 40 bytes that all need a hex
    // escape show as 160 characters.
    if (line.size() > shown_line_bytes) text += "...";
    return text + "\"";
}

failure fail_on_line(std::size_t line, const std::string& reason) {
    return fail("line " + std::to_string(line) + ": " + reason);
}

// The lines of a text file, each without its line end (and the first
// without a byte-order mark), numbered from 1. A line ends in LF (or CR LF);
// in a file that holds no LF, as older editors write them, in CR alone.
struct text_lines {
    // A view into the caller's bytes, as are the lines handed out, so those bytes must outlive
    // both.
    std::string_view rest;
    std::size_t number = 0;
    char line_end = '\n';

    explicit text_lines(std::span<const std::uint8_t> bytes)
        : rest(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {
        if (rest.starts_with(byte_order_mark)) rest.remove_prefix(byte_order_mark.size());
        if (rest.find('\n') == std::string_view::npos) line_end = '\r';
    }
    // Kept apart from rest being empty, because an empty file starts with an empty rest and must
    // still give its one line.
    bool finished = false;

    // The next line, trimmed of blanks at both ends; false past the last. A
    // file that ends in a line end has no empty line after it; an empty file
    // has one empty line.
    bool next(std::string_view& line) {
        // Past the end neither line nor number is touched: the caller still holds the last line's
        // text, and number stays that of the last line read.
        if (finished) return false;
        const std::size_t end = rest.find(line_end);
        line = trimmed(rest.substr(0, end));
        ++number;
        // The last line may have no line end. Adding 1 to npos would wrap to 0 and hand out the
        // same line forever, so that case empties rest instead.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        finished = rest.empty();
        return true;
    }
};

// A decimal number from 0 to 255 at the start of `s`, which it leaves past
// the digits.
bool take_component(std::string_view& s, std::uint8_t& value) {
    // On failure both s and value are left as they were. Leading zeros are accepted, so "007"
    // reads as 7.
    std::size_t i = 0;
    unsigned v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
        // Tested after every digit, so v stays at 2559 (255 * 10 + 9) or below and a long run of
        // digits cannot overflow it.
        if (v > 255) return false;
        ++i;
    }
    if (i == 0) return false;
    value = static_cast<std::uint8_t>(v);
    s.remove_prefix(i);
    return true;
}

// Returns whether there was at least one blank, which is what makes the separators between numbers
// compulsory.
bool take_blanks(std::string_view& s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    s.remove_prefix(i);
    return i > 0;
}

// "R G B" (trimmed), with a name after it when `named`.
bool parse_decimal_colour(std::string_view s, palette_rgb& colour, bool named) {
    // Each call moves s on, so the order of the operands is the order of the text. A failure
    // partway leaves the earlier components already written to colour.
    if (!take_component(s, colour.red) || !take_blanks(s) || !take_component(s, colour.green) || !take_blanks(s) ||
        !take_component(s, colour.blue)) {
        return false;
    }
    // With a name allowed, a blank must still part it from the last number: "12 34 56 sky" passes,
    // "12 34 56sky" does not.
    return s.empty() || (named && take_blanks(s));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The leading # is optional here, unlike in the public function of the same name, which requires
// it.
bool parse_hex_colour(std::string_view s, palette_rgb& colour) {
    if (s.starts_with('#')) s.remove_prefix(1);
    if (s.size() != 6) return false;
    std::uint8_t parts[3];
    for (std::size_t k = 0; k < 3; ++k) {
        const int high = hex_digit(s[2 * k]), low = hex_digit(s[2 * k + 1]);
        if (high < 0 || low < 0) return false;
        // For example, "3f" gives 3 * 16 + 15 = 63.
        parts[k] = static_cast<std::uint8_t>(high * 16 + low);
    }
    colour = {parts[0], parts[1], parts[2]};
    return true;
}

std::string too_many_colours() {
    return "more than " + std::to_string(max_palette_colours) + " colours; a palette holds at most " +
           std::to_string(max_palette_blocks) + " CLUT blocks of " + std::to_string(clut_entries_per_block);
}

// Every line that is neither blank nor skipped by `skip` is a colour that
// `parse` reads, or the reason `what` names it.
template <class skip_line, class parse_line>
result<palette_colours> read_colour_lines(text_lines& lines, const skip_line& skip, const parse_line& parse,
                                          const char* what) {
    palette_colours palette;
    std::string_view line;
    while (lines.next(line)) {
        // The empty test must come first: the skip that read_gpl passes in looks at the line's
        // first character.
        if (line.empty() || skip(line)) continue;
        palette_rgb colour;
        if (!parse(line, colour)) return fail_on_line(lines.number, shown(line) + " is not " + what);
        // Checked before adding, so exactly max_palette_colours are accepted and the reason names
        // the line of the first one too many.
        if (palette.colours.size() == max_palette_colours) return fail_on_line(lines.number, too_many_colours());
        palette.colours.push_back(colour);
    }
    if (palette.colours.empty()) return fail("holds no colours");
    return palette;
}

result<palette_colours> read_gpl(std::span<const std::uint8_t> bytes) {
    text_lines lines(bytes);
    std::string_view line;
    if (!lines.next(line) || line != gpl_header) {
        return fail_on_line(1, shown(line) + " is not \"GIMP Palette\", the first line of a .gpl palette");
    }
    const auto skip = [](std::string_view l) {
        // These prefixes are skipped wherever they stand in the file, not just below the header,
        // and must match in case.
        return l[0] == '#' || l.starts_with("Name:") || l.starts_with("Columns:");
    };
    const auto parse = [](std::string_view l, palette_rgb& c) { return parse_decimal_colour(l, c, true); };
    return read_colour_lines(lines, skip, parse, "three numbers from 0 to 255");
}

result<palette_colours> read_pal(std::span<const std::uint8_t> bytes) {
    text_lines lines(bytes);
    std::string_view line;
    if (!lines.next(line) || line != pal_header) {
        const bool riff = line.starts_with("RIFF");
        return fail_on_line(1, shown(line) + " is not \"JASC-PAL\", the first line of a .pal palette" +
                                   (riff ? " (a RIFF palette is not read)" : ""));
    }
    // A file that ends before a line shows it empty, not the line before.
    if (!lines.next(line)) line = {};
    if (line != pal_version) {
        return fail_on_line(2, shown(line) + " is not \"0100\", the second line of a .pal palette");
    }
    const bool has_count = lines.next(line);
    if (!has_count) line = {};
    std::size_t count = 0;
    // Anything but one to four digits leaves count at 0, which the range check below refuses with
    // the same reason. Four digits also keep the sum to 9999 at most.
    if (!line.empty() && line.size() <= 4 && line.find_first_not_of("0123456789") == std::string_view::npos) {
        for (const char c : line) count = count * 10 + static_cast<std::size_t>(c - '0');
    }
    if (count < 1 || count > max_palette_colours) {
        return fail_on_line(
            3, shown(line) + " is not a number of colours from 1 to " + std::to_string(max_palette_colours));
    }
    palette_colours palette;
    while (lines.next(line)) {
        if (line.empty()) continue;
        // Comes before parsing, so a non-blank line past the count is reported as extra whatever
        // it holds.
        if (palette.colours.size() == count) {
            return fail_on_line(lines.number, "a colour past the " + std::to_string(count) + " that line 3 counts");
        }
        palette_rgb colour;
        if (!parse_decimal_colour(line, colour, false)) {
            return fail_on_line(lines.number, shown(line) + " is not three numbers from 0 to 255");
        }
        palette.colours.push_back(colour);
    }
    if (palette.colours.size() < count) {
        return fail_on_line(lines.number + 1, "the file ends, after " + std::to_string(palette.colours.size()) +
                                                  " of the " + std::to_string(count) + " colours that line 3 counts");
    }
    return palette;
}

result<palette_colours> read_hex(std::span<const std::uint8_t> bytes) {
    text_lines lines(bytes);
    // Nothing is skipped as a comment, since a # here may begin a colour.
    const auto skip = [](std::string_view) { return false; };
    // Name lookup stops at the two-argument parse_hex_colour of this unnamed namespace, so the
    // public overload outside it does not make the argument ambiguous.
    return read_colour_lines(lines, skip, parse_hex_colour, "a colour as six hex digits, rrggbb");
}

// High byte first: the bytes 1 and 0 give 256.
std::uint16_t read_u16be(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

result<palette_colours> read_act(std::span<const std::uint8_t> bytes) {
    // The reads below use fixed offsets, so the size has to be settled before any of them.
    if (bytes.size() != act_size && bytes.size() != act_size_with_count) {
        return fail(plural(bytes.size(), "byte", "bytes") + "; a .act palette is " + std::to_string(act_size) +
                    " bytes, or " + std::to_string(act_size_with_count) + " with a count and a transparent index");
    }
    std::size_t count = act_colours;
    palette_colours palette;
    if (bytes.size() == act_size_with_count) {
        count = read_u16be(bytes.data() + act_size);
        if (count < 1 || count > act_colours) {
            return fail("a count of " + std::to_string(count) + " colours at byte " + std::to_string(act_size) +
                        "; a .act palette holds 1 to " + std::to_string(act_colours));
        }
        const std::uint16_t transparent = read_u16be(bytes.data() + act_size + 2);
        // The index is held against the file's own count, not act_colours: with a count of 16,
        // index 16 is refused. The marker for no transparent colour is exempt.
        if (transparent != act_no_transparent && transparent >= count) {
            return fail("transparent index " + std::to_string(transparent) + " at byte " +
                        std::to_string(act_size + 2) + " is not one of its " + plural(count, "colour", "colours"));
        }
        if (transparent != act_no_transparent) palette.transparent = transparent;
    }
    for (std::size_t i = 0; i < count; ++i) {
        palette.colours.push_back({bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]});
    }
    return palette;
}

void append(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

std::optional<palette_format> palette_format_of(std::string_view name) {
    for (const format_name& known : format_names) {
        const std::string_view extension = known.extension;
        // Keeps the subtraction below from wrapping for a name shorter than the extension.
        if (name.size() < extension.size()) continue;
        const std::string_view end = name.substr(name.size() - extension.size());
        bool same = true;
        for (std::size_t i = 0; i < end.size(); ++i) same = same && lower(end[i]) == extension[i];
        if (same) return known.format;
    }
    return std::nullopt;
}

const char* palette_extension(palette_format format) {
    for (const format_name& known : format_names) {
        if (known.format == format) return known.extension;
    }
    return "";
}

result<palette_colours> read_palette(palette_format format, std::span<const std::uint8_t> bytes) {
    switch (format) {
        case palette_format::gpl:
            return read_gpl(bytes);
        case palette_format::pal:
            return read_pal(bytes);
        case palette_format::hex:
            return read_hex(bytes);
        case palette_format::act:
            return read_act(bytes);
    }
    return fail("not a palette format");
}

std::vector<palette_block> palette_blocks(const palette_colours& palette, std::optional<palette_rgb> key) {
    // Rounds up, so a partly filled block is still made: with 16 entries to a block, 17 colours
    // take (17 + 15) / 16 = 2 blocks.
    std::vector<palette_block> blocks((palette.colours.size() + clut_entries_per_block - 1) / clut_entries_per_block);
    // Entries past the last colour keep this value, so the tail of a partly filled block is
    // transparent.
    for (palette_block& block : blocks) block.fill(transparent_clut_entry);
    for (std::size_t i = 0; i < palette.colours.size(); ++i) {
        const palette_rgb c = palette.colours[i];
        // The key is matched on the palette's 8-bit values, before conversion, and every colour
        // equal to it turns transparent. An unset key matches none.
        const bool transparent = palette.transparent == i || key == c;
        blocks[i / clut_entries_per_block][i % clut_entries_per_block] =
            transparent ? transparent_clut_entry
                        : opaque_clut_entry(
                              {component_from_8bit(c.red), component_from_8bit(c.green), component_from_8bit(c.blue)});
    }
    return blocks;
}

palette_rgb palette_colour_of(std::uint16_t clut_entry) {
    const clut_components c = clut_entry_components(clut_entry);
    return {component_to_8bit(c.red), component_to_8bit(c.green), component_to_8bit(c.blue)};
}

// palette_file_bytes does not repeat these limits, and its .act branch writes into a buffer of
// fixed size, so the block count must have passed here first.
status check_palette_room(palette_format format, std::size_t blocks) {
    if (blocks == 0) return fail("the bank has no CLUT block to write");
    const std::size_t most = format == palette_format::act ? act_colours / clut_entries_per_block : max_palette_blocks;
    if (blocks <= most) return done();
    return fail(std::string("a ") + palette_extension(format) + " palette holds at most " +
                plural(most, "CLUT block", "CLUT blocks") + " here, not the bank's " + std::to_string(blocks));
}

// Accepts just # and six hex digits, in either case: "#0a10ff" gives 10, 16, 255. Any other text
// gives no value.
std::optional<palette_rgb> parse_hex_colour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::uint8_t channel[3] = {};
    for (std::size_t k = 0; k < 3; ++k) {
        int value = 0;
        // Takes the pair for channel k, after the #: for k = 1, the characters at 3 and 4.
        for (const char d : text.substr(1 + 2 * k, 2)) {
            const int digit = d >= '0' && d <= '9'   ? d - '0'
                              : d >= 'a' && d <= 'f' ? d - 'a' + 10
                              : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + digit;
        }
        channel[k] = static_cast<std::uint8_t>(value);
    }
    return palette_rgb{channel[0], channel[1], channel[2]};
}

std::vector<std::uint8_t> palette_file_bytes(palette_format format, std::span<const palette_block> blocks,
                                             std::string_view name, std::optional<palette_rgb> transparent_as) {
    std::vector<std::uint8_t> out;
    char line[64];
    // Hides the namespace's function of that name, hence the qualified call inside. Reading the
    // file back with transparent_as as the key of palette_blocks makes these entries transparent
    // again.
    const auto palette_colour_of = [&](std::uint16_t clut_entry) {
        return clut_entry == transparent_clut_entry && transparent_as ? *transparent_as
                                                                      : bankjoin::palette_colour_of(clut_entry);
    };
    if (format == palette_format::act) {
        // Starts as zeros, so colours past the last block are written as black.
        out.assign(act_size_with_count, 0);
        std::size_t i = 0;
        for (const palette_block& block : blocks) {
            for (const std::uint16_t clut_entry : block) {
                const palette_rgb c = palette_colour_of(clut_entry);
                out[3 * i] = c.red;
                out[3 * i + 1] = c.green;
                out[3 * i + 2] = c.blue;
                ++i;
            }
        }
        // By now i is the number of colours written. It goes high byte first, as read_u16be
        // expects: 256 becomes 1, 0.
        out[act_size] = static_cast<std::uint8_t>(i >> 8);
        out[act_size + 1] = static_cast<std::uint8_t>(i);
        // No transparent index is written, even when the blocks hold transparent entries; the
        // colour given to them is their only mark.
        out[act_size + 2] = act_no_transparent >> 8;
        out[act_size + 3] = act_no_transparent & 0xff;
        return out;
    }
    const std::size_t colours = blocks.size() * clut_entries_per_block;
    if (format == palette_format::gpl) {
        std::string title;
        // A line break in the name would otherwise start a line of its own, which read_gpl could
        // take for a colour. The cast lets bytes from 0x80 up through unchanged.
        for (const char c : name) title += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
        append(out, std::string(gpl_header) + "\nName: " + title +
                        "\nColumns: " + std::to_string(clut_entries_per_block) + "\n# " +
                        plural(blocks.size(), "CLUT block", "CLUT blocks") +
                        " of 16 colours; a transparent entry is written as " +
                        (transparent_as
                             ? formatted("%u %u %u", transparent_as->red, transparent_as->green, transparent_as->blue)
                             : std::string("0 0 0")) +
                        "\n");
    } else if (format == palette_format::pal) {
        // The count must equal the lines written below, because read_pal refuses both fewer and
        // more.
        append(out,
               std::string(pal_header) + "\r\n" + std::string(pal_version) + "\r\n" + std::to_string(colours) + "\r\n");
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
            const palette_rgb c = palette_colour_of(blocks[b][i]);
            if (format == palette_format::gpl) {
                // The text after the tab is what read_gpl accepts as a colour's name and drops;
                // the padding before the first number is trimmed on reading.
                std::snprintf(line, sizeof line, "%3u %3u %3u\tblock %zu entry %zu\n", c.red, c.green, c.blue, b, i);
            } else if (format == palette_format::pal) {
                std::snprintf(line, sizeof line, "%u %u %u\r\n", c.red, c.green, c.blue);
            } else {
                // The .hex format has no header, so these lines are the whole file.
                std::snprintf(line, sizeof line, "%02x%02x%02x\n", c.red, c.green, c.blue);
            }
            append(out, line);
        }
    }
    return out;
}

}  // namespace bankjoin
