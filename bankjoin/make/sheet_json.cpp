// SPDX-License-Identifier: MIT
#include <bankjoin/make/sheet_json.h>

#include <bankjoin/base/quoted_name.h>
#include <bankjoin/make/bank_json.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>

namespace bankjoin {

namespace {

using json = nlohmann::ordered_json;

// The first pass over the text: nothing is kept but the first fault, keys
// given twice in one object, and nesting too deep. The library's parser
// reports where it stopped reading, not where the token it refuses starts;
// the caller finds that.
struct checking_sax : nlohmann::json_sax<json> {
    // A stack: open() pushes a set and close() pops it, so back() belongs to the innermost open
    // container and its size is the nesting depth. Arrays push one too, to keep that pairing and
    // to count towards the depth.
    std::vector<std::set<std::string>> keys;  // per open object; empty sets for arrays
    // The library's count of bytes read when it gave up, so it is one more than the offset of the
    // last byte read; syntax_fault takes the 1 off.
    std::size_t fault_at = 0;
    std::string fault;  // the library's words
    status plain;       // a fault without a place

    // The set is pushed before the depth is compared, so 256 levels pass and the 257th is refused.
    // Returning false stops the parser at once, without a call to parse_error, which is why the
    // reason goes into `plain`.
    bool open() {
        keys.emplace_back();
        if (keys.size() > max_sheet_nesting) {
            plain = fail("objects and arrays nested more than " + std::to_string(max_sheet_nesting) + " deep");
            return false;
        }
        return true;
    }
    bool close() {
        keys.pop_back();
        return true;
    }
    // Values are of no interest in this pass; true only tells the parser to go on.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t& k) override {
        if (!keys.back().insert(k).second) {
            plain = fail("the key " + json_quoted(k) + " is given twice in one object");
            return false;
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    // Keeps position and message for syntax_fault and stops the parse by returning false, so a
    // syntax error ends in a return value and not in an exception.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        fault_at = position;
        fault = ex.what();
        return false;
    }
};

bool is_json_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_json_punctuation(std::uint8_t c) {
    return c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',';
}

// Where the token that holds byte `at` starts: tokens are found from the
// start, strings with their escapes.
std::size_t token_start(std::span<const std::uint8_t> text, std::size_t at) {
    std::size_t i = 0;
    // Each pass takes one token and moves i by at least one byte, so the loop ends. Spaces and
    // punctuation are tokens of a single byte, and a run of other bytes up to the next space,
    // punctuation or quote is one word.
    while (i < text.size()) {
        const std::size_t start = i;
        const std::uint8_t c = text[i];
        if (is_json_space(c) || is_json_punctuation(c)) {
            ++i;
        } else if (c == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            // Steps over the closing quote. In a string that is never closed, i ends beyond the
            // text, so an offset inside that string still gives its opening quote.
            ++i;
        } else {
            while (i < text.size() && !is_json_space(text[i]) && !is_json_punctuation(text[i]) && text[i] != '"') ++i;
        }
        if (at < i) return start;
    }
    // Reached when `at` is at or past the end of the text, as for a file that ends too soon; it is
    // returned unchanged.
    return at;
}

// "LINE:COLUMN", columns in characters (UTF-8 lead bytes) from 1.
std::string place_text(std::span<const std::uint8_t> text, std::size_t at) {
    std::size_t line = 1, column = 1;
    // Counts what stands before `at`, so offset 0 is 1:1. Bytes of the form 10xxxxxx continue a
    // UTF-8 character and add no column: after a two-byte letter at the start of a line the column
    // is 2, not 3.
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((text[i] & 0xc0) != 0x80) {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The library's message in this tool's words, and where it points: at the
// character that is wrong inside a string, else at the token refused.
std::string syntax_fault(std::span<const std::uint8_t> text, const checking_sax& sax) {
    std::string what = sax.fault;
    // A parse error reads "[json.exception.parse_error.N] parse error at line L, column C: ...";
    // its own place is dropped, as this function works out a better one. Other exceptions, such as
    // a number out of range, carry no place and lose only the bracketed part.
    if (const std::size_t colon = what.find(": ");
        starts_with(what, "[json.exception.parse_error") && colon != std::string::npos) {
        what = what.substr(colon + 2);
    } else if (const std::size_t bracket = what.find("] "); bracket != std::string::npos) {
        what = what.substr(bracket + 2);
    }
    std::string context;
    if (starts_with(what, "syntax error while parsing ")) {
        const std::size_t dash = what.find(" - ");
        // 27 is the length of "syntax error while parsing ". What stands between it and the dash,
        // such as "value" or "object key", is kept as the context; the text after the dash is the
        // fault proper.
        context = what.substr(27, dash == std::string::npos ? std::string::npos : dash - 27);
        if (dash != std::string::npos) what = what.substr(dash + 3);
    }
    std::string expected;
    // The expected part ends the message, so it is searched from the back and cut off before ";
    // last read: ". In the other order the cut at "last read" would take the expectation with it.
    if (const std::size_t e = what.rfind("; expected "); e != std::string::npos) {
        expected = what.substr(e + 11);
        what.resize(e);
    }
    if (const std::size_t last = what.find("; last read: "); last != std::string::npos) what.resize(last);
    // The library names only the closing bracket, though a comma would be accepted at that point
    // as well.
    if (expected == "'}'") expected = "',' or '}'";
    if (expected == "']'") expected = "',' or ']'";
    if (expected == "string literal") expected = "a name in double quotes";
    if (expected == "'[', '{', or a literal") expected = "a value";
    if (expected == "end of input") expected = "the end of the file";
    if (starts_with(what, "number overflow")) what = "number too large";

    const bool at_end = what == "unexpected end of input";
    // From a count of bytes read to the offset of the last one. The test for 0 keeps the unsigned
    // subtraction from wrapping.
    std::size_t at = sax.fault_at == 0 ? 0 : sax.fault_at - 1;
    // An early end is placed just past the last byte. A fault inside a string stays at the byte
    // that is wrong, since the start of a long string would say little; other faults move back to
    // the start of their token.
    if (at_end) {
        at = text.size();
    } else if (!starts_with(what, "invalid string")) {
        // A literal or number is refused at the first character that does
        // not belong; it is shown where it starts.
        const auto in_word = [&](std::size_t i) {
            return i < text.size() && !is_json_space(text[i]) && !is_json_punctuation(text[i]) && text[i] != '"';
        };
        // The parser may have read one byte too far, onto the delimiter after the word. In "[tru]"
        // it stops at offset 4, the bracket; one step back lands on the "u", and token_start then
        // gives offset 1, shown as 1:2.
        if ((starts_with(what, "invalid literal") || starts_with(what, "invalid number")) && at > 0 && !in_word(at) &&
            in_word(at - 1)) {
            --at;
        }
        at = token_start(text, at);
    }
    std::string reason = place_text(text, at) + ": ";
    if (at_end) {
        reason += "the file ends too soon";
        if (!expected.empty()) reason += "; expected " + expected;
    } else if (starts_with(what, "unexpected ") && !expected.empty()) {
        reason += "expected " + expected;
    } else {
        reason += what;
        // In a value the list of what could follow adds nothing to a malformed literal or number,
        // so it is left out there.
        if (!expected.empty() && context != "value") reason += "; expected " + expected;
    }
    return reason;
}

// A member's value, read with its path for messages.
struct reader {
    std::string where;  // "frame \"walk 3\": " or ""
    // The first fault found, which stays. An empty result from the methods below can mean "absent"
    // or "wrong", and this field tells which, so callers test it before they use optional members.
    status fault;

    // Later faults are dropped, so several members can be read in a row and checked once, and the
    // message still names the first that was wrong.
    void refuse(const std::string& path, const std::string& why) {
        if (fault.ok()) fault = fail(where + path + ": " + why);
    }

    // The pointer leads into the document, so it is valid only while that document lives
    // unchanged. Anything but an object has no members and gives null.
    const json* member(const json& object, const std::string& key) {
        if (!object.is_object()) return nullptr;
        const auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    }

    // Strings, objects and arrays are named by kind only, which keeps messages short whatever they
    // hold; a number is printed as JSON, so -2 appears as -2.
    static std::string shown(const json& value) {
        if (value.is_string()) return "a string";
        if (value.is_object()) return "an object";
        if (value.is_array()) return "an array";
        if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
        if (value.is_null()) return "null";
        return value.dump();
    }

    // A whole number from `least` to max_sheet_number.
    std::optional<std::int64_t> number(const json& value, const std::string& path, std::int64_t least = 0) {
        std::optional<std::int64_t> n;
        // Must come before the test for integers, which is true for unsigned values too. Read as
        // signed, 18446744073709551615 would turn into -1 and pass as a slice pivot, where
        // negative numbers are allowed.
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u <= max_sheet_number) n = static_cast<std::int64_t>(u);
        } else if (value.is_number_integer()) {
            n = value.get<std::int64_t>();
        } else if (value.is_number_float()) {
            const double d = value.get<double>();
            // Whole floats are accepted: 16.0 is 16, while 16.5 leaves n empty. The size is tested
            // before the cast, as converting a double outside the integer's range is undefined.
            if (std::floor(d) == d && std::fabs(d) <= max_sheet_number) n = static_cast<std::int64_t>(d);
        }
        if (!n || *n < least || *n > max_sheet_number) {
            refuse(path, shown(value) + " is not a whole number from " + std::to_string(least) + " to " +
                             std::to_string(max_sheet_number));
            return std::nullopt;
        }
        return n;
    }

    // An absent member gives `otherwise`, and is a fault when there is none. A member that is
    // present but wrong gives nothing and a fault, even with a default.
    std::optional<std::uint32_t> field(const json& object, const std::string& key, const std::string& path,
                                       std::optional<std::uint32_t> otherwise = std::nullopt) {
        const json* v = member(object, key);
        if (!v) {
            if (!otherwise) refuse(path + key, "missing");
            return otherwise;
        }
        const std::optional<std::int64_t> n = number(*v, path + key);
        if (!n) return std::nullopt;
        // number() has bounded the value to 0 through 0x7fffffff, so the cast loses nothing.
        return static_cast<std::uint32_t>(*n);
    }

    // False stands for absent and for wrong alike; after a wrong value only `fault` shows the
    // difference.
    bool flag(const json& object, const std::string& key) {
        const json* v = member(object, key);
        if (!v) return false;
        if (!v->is_boolean()) {
            refuse(key, shown(*v) + " is not true or false");
            return false;
        }
        return v->get<bool>();
    }

    // An empty result without a fault can only mean that an optional member is absent.
    std::optional<std::string> text(const json& object, const std::string& key, const std::string& path, bool needed) {
        const json* v = member(object, key);
        if (!v) {
            if (needed) refuse(path + key, "missing");
            return std::nullopt;
        }
        if (!v->is_string()) {
            refuse(path + key, shown(*v) + " is not a string");
            return std::nullopt;
        }
        return v->get<std::string>();
    }

    // Null without a fault means absent and not needed. A member of another type is refused even
    // when it is optional.
    const json* object_member(const json& object, const std::string& key, const std::string& path, bool needed) {
        const json* v = member(object, key);
        if (!v) {
            if (needed) refuse(path + key, "missing");
            return nullptr;
        }
        if (!v->is_object()) {
            refuse(path + key, shown(*v) + " is not an object");
            return nullptr;
        }
        return v;
    }

    // The path is built from the key alone, so `where` must already name the frame or slice key
    // the object belongs to. Without `with_place` only w and h are asked for, as sourceSize has no
    // x and y.
    std::optional<sheet_rect> rect(const json& object, const std::string& key, bool needed, bool with_place = true) {
        const json* r = object_member(object, key, "", needed);
        if (!r) return std::nullopt;
        sheet_rect out;
        const std::string path = key + ".";
        if (with_place) {
            out.x = field(*r, "x", path).value_or(0);
            out.y = field(*r, "y", path).value_or(0);
        }
        out.w = field(*r, "w", path).value_or(0);
        out.h = field(*r, "h", path).value_or(0);
        // The zeros put in for unreadable fields end here: with any fault recorded, no rectangle
        // is returned.
        if (!fault.ok()) return std::nullopt;
        return out;
    }
};

std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Reads one entry of `frames`, in either form, for parse_sprite_sheet. An empty result always
// comes with r.fault set, which the caller returns without a further test. r.where still names
// this frame afterwards, so it has to be reset before members outside the frames are read.
std::optional<sheet_frame> read_frame(reader& r, const json& value, std::string name) {
    sheet_frame f;
    f.name = std::move(name);
    r.where = frame_label(f.name) + ": ";
    if (!value.is_object()) {
        // Written without refuse(), which would put its own ": " after the empty path and double
        // the colon.
        if (r.fault.ok()) r.fault = fail(frame_label(f.name) + ": " + reader::shown(value) + " is not an object");
        return std::nullopt;
    }
    const std::optional<sheet_rect> frame = r.rect(value, "frame", true);
    if (!frame) return std::nullopt;
    f.frame = *frame;
    // Later steps rely on this: with at least one pixel each way, a canvas that holds the frame is
    // not empty either, so size - 1 in the pivot code does not go below 0.
    if (f.frame.w == 0 || f.frame.h == 0) {
        r.refuse("frame", size_text(f.frame.w, f.frame.h) + " has no pixels");
        return std::nullopt;
    }
    f.rotated = r.flag(value, "rotated");
    f.trimmed = r.flag(value, "trimmed");
    const std::optional<sheet_rect> placed = r.rect(value, "spriteSourceSize", false);
    const std::optional<sheet_rect> source = r.rect(value, "sourceSize", false, false);
    // Needed before the defaults: `placed` and `source` are empty both when absent and when
    // malformed, and only an absent one may be replaced.
    if (!r.fault.ok()) return std::nullopt;
    // Without spriteSourceSize the frame sits at 0,0. Without sourceSize the canvas reaches just
    // to the frame's far edges: a 16x16 frame placed at 4,2 gets a canvas of 20x18. Both terms are
    // at most 0x7fffffff, so the 32-bit sums cannot wrap.
    f.sprite_source = placed.value_or(sheet_rect{0, 0, f.frame.w, f.frame.h});
    f.source_w = source ? source->w : f.sprite_source.x + f.frame.w;
    f.source_h = source ? source->h : f.sprite_source.y + f.frame.h;
    // The frame is copied pixel for pixel and never scaled, so the two sizes have to agree. For a
    // rotated frame too this is the unrotated size.
    if (placed && (placed->w != f.frame.w || placed->h != f.frame.h)) {
        r.refuse("spriteSourceSize",
                 size_text(placed->w, placed->h) + " is not the frame's size, " + size_text(f.frame.w, f.frame.h));
        return std::nullopt;
    }
    // frame_image writes to the canvas row at these offsets without a test of its own, so this
    // check is what keeps its writes inside the row.
    if (std::uint64_t{f.sprite_source.x} + f.frame.w > f.source_w ||
        std::uint64_t{f.sprite_source.y} + f.frame.h > f.source_h) {
        r.refuse("spriteSourceSize", size_text(f.frame.w, f.frame.h) + " at " + std::to_string(f.sprite_source.x) +
                                         "," + std::to_string(f.sprite_source.y) + " lies outside sourceSize " +
                                         size_text(f.source_w, f.source_h));
        return std::nullopt;
    }
    if (r.member(value, "duration")) {
        f.duration = r.field(value, "duration", "");
        if (!r.fault.ok()) return std::nullopt;
    }
    if (const json* pivot = r.object_member(value, "pivot", "", false)) {
        const auto place = [&](const char* key, std::uint32_t size) -> std::optional<std::int64_t> {
            const std::string path = std::string("pivot.") + key;
            const json* v = r.member(*pivot, key);
            if (!v) {
                r.refuse(path, "missing");
                return std::nullopt;
            }
            const double fraction = v->is_number() ? v->get<double>() : -1;
            // Phrased as "not within 0 to 1", so that a value that compares false with everything
            // would be refused too.
            if (!v->is_number() || !(fraction >= 0 && fraction <= 1)) {
                r.refuse(path, reader::shown(*v) + " is not a fraction of sourceSize from 0 to 1");
                return std::nullopt;
            }
            // A fraction of 0.25 on 32 pixels gives pixel 8. Only a fraction of exactly 1 reaches
            // `size` itself and is drawn back to the last pixel.
            return std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(fraction * size)),
                                          std::int64_t{size} - 1);
        };
        const std::optional<std::int64_t> x = place("x", f.source_w);
        // y is looked at only once x has been read. With no fault recorded both hold a value, so
        // both can be dereferenced below.
        const std::optional<std::int64_t> y = x ? place("y", f.source_h) : std::nullopt;
        if (!r.fault.ok()) return std::nullopt;
        f.pivot = sheet_point{*x, *y};
    }
    if (!r.fault.ok()) return std::nullopt;
    return f;
}

}  // namespace

std::string sheet_name_text(const std::string& name) {
    return is_printable_name(name) ? json_quoted(name) : quoted_name(name);
}

std::string frame_label(const std::string& name) { return "frame " + sheet_name_text(name); }

std::string json_quoted(const std::string& name) {
    std::string out = "\"";
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        // The character's length as its UTF-8 lead byte gives it. 0x80 to 0xc1 and 0xf5 upwards
        // cannot begin a valid character; they get 0 and are escaped as single bytes below.
        const std::size_t length = lead < 0x80                    ? 1
                                   : lead >= 0xc2 && lead <= 0xdf ? 2
                                   : lead >= 0xe0 && lead <= 0xef ? 3
                                   : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                                  : 0;
        // substr stops at the end of the name, so a character cut short there comes out shorter
        // than `length` and fails the size tests.
        const std::string_view character = std::string_view(name).substr(i, length);
        if (length > 1 && character.size() == length && is_printable_name(character)) {
            out += character;
            i += length;
        } else if (length == 2 && character.size() == 2 && lead == 0xc2) {
            // A C1 control (U+0080 to U+009F; U+009B begins a terminal's
            // commands), as JSON escapes a code point.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(character[1]));
            out += esc;
            i += 2;
        } else if (lead >= 0x80) {
            // A byte of no character at all.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", lead);
            out += esc;
            ++i;
        } else {
            append_json_escaped(out, lead);
            ++i;
        }
    }
    return out + "\"";
}

result<sprite_sheet> parse_sprite_sheet(std::span<const std::uint8_t> text) {
    {
        // The library takes a NUL byte for the end of the text: the text
        // before the first one is read, and a fault in it is told as it is;
        // else the NUL is the fault, at its place.
        const std::size_t nul = static_cast<std::size_t>(std::find(text.begin(), text.end(), 0) - text.begin());
        const std::span<const std::uint8_t> before = text.first(nul);
        checking_sax sax;
        const bool parsed = json::sax_parse(before.begin(), before.end(), &sax);
        // Comes first because a stop by open() or key() leaves fault_at and fault unset, so there
        // would be nothing for syntax_fault to work on.
        if (!sax.plain.ok()) return sax.plain.error;
        // A fault found on reaching the NUL (the text ends too soon, a
        // string or a word is cut short) is the NUL's.
        const bool at_nul = !parsed && sax.fault_at > nul;
        if (!parsed && (nul == text.size() || !at_nul)) return fail(syntax_fault(before, sax));
        if (nul < text.size()) return fail(place_text(text, nul) + ": a NUL byte, which JSON text never holds");
    }
    // From here on the text holds no NUL, no repeated key and no deep nesting, as the first pass
    // refused them. With exceptions turned off a failure gives a discarded value. The ordered type
    // keeps members as the file lists them, which makes a frame's position its number.
    const json root = json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded()) return fail("cannot be read as JSON");
    if (!root.is_object()) return fail("not a sprite-sheet description: " + reader::shown(root) + ", not an object");

    sprite_sheet sheet;
    reader r;
    const json* frames = r.member(root, "frames");
    if (!frames) return fail("frames: missing");
    if (frames->is_object()) {
        for (const auto& [name, value] : frames->items()) {
            std::optional<sheet_frame> f = read_frame(r, value, name);
            if (!f) return r.fault.error;
            sheet.frames.push_back(std::move(*f));
        }
    } else if (frames->is_array()) {
        for (std::size_t k = 0; k < frames->size(); ++k) {
            const json& value = (*frames)[k];
            // Until the name is known a fault can only be placed by index; read_frame replaces
            // this with the frame's label.
            r.where = "frames[" + std::to_string(k) + "]: ";
            if (!value.is_object()) return fail(r.where + reader::shown(value) + " is not an object");
            const std::optional<std::string> name = r.text(value, "filename", "", true);
            if (!name) return r.fault.error;
            std::optional<sheet_frame> f = read_frame(r, value, *name);
            if (!f) return r.fault.error;
            sheet.frames.push_back(std::move(*f));
        }
    } else {
        return fail("frames: " + reader::shown(*frames) + " is neither an object nor an array");
    }
    // At least one frame is guaranteed after this, so count - 1 in the tag message cannot wrap.
    if (sheet.frames.empty()) return fail("frames: no frames");

    // Otherwise faults in `meta` would be reported under the last frame's label.
    r.where.clear();
    const json* meta = r.object_member(root, "meta", "", true);
    if (!meta) return r.fault.error;
    const std::optional<std::string> image = r.text(*meta, "image", "meta.", true);
    if (!image) return r.fault.error;
    if (image->empty()) return fail("meta.image: empty");
    // A file name cannot hold one: the sheet opened would not be the one named.
    if (image->find('\0') != std::string::npos)
        return fail("meta.image: holds a NUL character, which no file name can");
    sheet.image = *image;
    const auto count = static_cast<std::uint32_t>(sheet.frames.size());

    if (const json* tags = r.member(*meta, "frameTags")) {
        if (!tags->is_array()) return fail("meta.frameTags: " + reader::shown(*tags) + " is not an array");
        for (std::size_t k = 0; k < tags->size(); ++k) {
            const json& t = (*tags)[k];
            const std::string path = "meta.frameTags[" + std::to_string(k) + "].";
            if (!t.is_object())
                return fail(path.substr(0, path.size() - 1) + ": " + reader::shown(t) + " is not an object");
            sheet_tag tag;
            const std::optional<std::string> name = r.text(t, "name", path, true);
            const std::optional<std::uint32_t> from = r.field(t, "from", path), to = r.field(t, "to", path);
            const std::optional<std::string> direction = r.text(t, "direction", path, false);
            // One test covers all four reads. Past it name, from and to are present, while an
            // empty direction just means that none was given.
            if (!r.fault.ok()) return r.fault.error;
            tag.name = *name;
            tag.from = *from;
            tag.to = *to;
            tag.direction = direction.value_or("forward");
            // Both ends are inclusive: with 4 frames a tag from 2 to 3 passes and one from 2 to 4
            // is refused. As from <= to, testing `to` against the count bounds both.
            if (tag.from > tag.to || tag.to >= count) {
                return fail("tag " + sheet_name_text(tag.name) + ": frames " + std::to_string(tag.from) + " to " +
                            std::to_string(tag.to) + ", but the frames are 0 to " + std::to_string(count - 1));
            }
            sheet.tags.push_back(std::move(tag));
        }
    }

    if (const json* slices = r.member(*meta, "slices")) {
        if (!slices->is_array()) return fail("meta.slices: " + reader::shown(*slices) + " is not an array");
        for (std::size_t k = 0; k < slices->size(); ++k) {
            const json& s = (*slices)[k];
            const std::string path = "meta.slices[" + std::to_string(k) + "].";
            if (!s.is_object())
                return fail(path.substr(0, path.size() - 1) + ": " + reader::shown(s) + " is not an object");
            sheet_slice slice;
            const std::optional<std::string> name = r.text(s, "name", path, true);
            if (!name) return r.fault.error;
            slice.name = *name;
            const json* keys = r.member(s, "keys");
            if (keys && !keys->is_array()) return fail(path + "keys: " + reader::shown(*keys) + " is not an array");
            // A slice without `keys` is kept with an empty list; frame_pivot then passes over it.
            for (std::size_t j = 0; keys && j < keys->size(); ++j) {
                const json& key = (*keys)[j];
                const std::string key_path = path + "keys[" + std::to_string(j) + "]";
                if (!key.is_object()) return fail(key_path + ": " + reader::shown(key) + " is not an object");
                sheet_slice_key out;
                out.frame = r.field(key, "frame", key_path + ".").value_or(0);
                // rect() and the pivot reads give paths relative to the key, so the prefix goes
                // into `where` to make "meta.slices[0].keys[1].bounds.w". The frame number is read
                // before this with its full path, and would otherwise get the prefix twice.
                r.where = key_path + ".";
                const std::optional<sheet_rect> bounds = r.rect(key, "bounds", true);
                if (!r.fault.ok()) return r.fault.error;
                out.bounds = *bounds;
                if (const json* pivot = r.object_member(key, "pivot", "", false)) {
                    // Slice pivots are whole pixels, not fractions as in a frame's own pivot, and
                    // may be negative, since the point can lie outside the bounds.
                    const std::optional<std::int64_t> x =
                        r.member(*pivot, "x")
                            ? r.number(*r.member(*pivot, "x"), "pivot.x", -std::int64_t{max_sheet_number})
                            : std::nullopt;
                    const std::optional<std::int64_t> y =
                        r.member(*pivot, "y")
                            ? r.number(*r.member(*pivot, "y"), "pivot.y", -std::int64_t{max_sheet_number})
                            : std::nullopt;
                    // A value that was present but wrong has set the fault already, so an empty
                    // one without a fault is absent. With both absent pivot.x is named.
                    if (r.fault.ok() && (!x || !y)) r.refuse(x ? "pivot.y" : "pivot.x", "missing");
                    if (!r.fault.ok()) return r.fault.error;
                    out.pivot = sheet_point{*x, *y};
                }
                if (!r.fault.ok()) return r.fault.error;
                // The next key's frame number, and the slices after this one, are reported with
                // full paths and need an empty prefix.
                r.where.clear();
                slice.keys.push_back(out);
            }
            sheet.slices.push_back(std::move(slice));
        }
    }
    return sheet;
}

// Slices are tried in the file's order. A slice whose key in force has no pivot is passed over;
// its earlier keys are not consulted. The frame's own pivot comes last, and a frame number past
// the end gives nothing there.
std::optional<sheet_point> frame_pivot(const sprite_sheet& sheet, std::uint32_t frame) {
    for (const sheet_slice& s : sheet.slices) {
        const sheet_slice_key* holding = nullptr;
        for (const sheet_slice_key& k : s.keys) {
            // Picks the key with the highest start not after the frame, whatever order the keys
            // are in; of two with the same start the later one wins. With keys at 0 and 4, frame 3
            // uses the first and frame 5 the second.
            if (k.frame <= frame && (!holding || k.frame >= holding->frame)) holding = &k;
        }
        if (holding && holding->pivot) {
            // The key's pivot counts from the corner of its bounds: bounds at 4,8 with a pivot of
            // 8,15 give 12,23. The sum is signed and 64-bit, so a negative pivot works, and the
            // result may lie outside the canvas.
            return sheet_point{std::int64_t{holding->bounds.x} + holding->pivot->x,
                               std::int64_t{holding->bounds.y} + holding->pivot->y};
        }
    }
    if (frame < sheet.frames.size()) return sheet.frames[frame].pivot;
    return std::nullopt;
}

}  // namespace bankjoin
