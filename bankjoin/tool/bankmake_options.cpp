// SPDX-License-Identifier: MIT
#include <bankjoin/tool/bankmake_options.h>

#include <bankjoin/make/planar_import.h>
#include <bankjoin/palette/palette_file.h>
#include <bankjoin/tool/messages.h>

#include <cstdlib>

namespace bankjoin {

namespace {

// The options, in the order take_bankmake_option knows them by.
enum option_place : std::size_t {
    // The values count up from 0 and each is the index of a row in option_table, so the two lists
    // have to keep the same order. The first six must also stay first, since take_bankmake_option
    // uses them as indexes into its array of file names.
    output_option,
    header_option,
    clut_option,
    palette12_option,
    json_option,
    depfile_option,
    cell_option,
    planar_option,
    max_cluts_option,
    keep_empty_option,
    remap_option,
    transparent_option,
    pad_option,
    unique_option,
    share_option,
    quiet_option,
    prefix_names_option,
};

// A row's place here is the number that take_bankmake_option is given. A row put in the middle
// without its twin in option_place would shift each later option onto its neighbour's case.
const option_spec option_table[] = {
    {"-o", "--output", true, true, "a file name"},
    {"--header", nullptr, true, true, "a file name"},
    {"--clut", nullptr, true, true, "a file name"},
    {"--palette12", nullptr, true, true, "a file name"},
    {"--json", nullptr, true, true, "a file name"},
    {"--depfile", nullptr, true, true, "a file name"},
    {"--cell", nullptr, true, true},
    {"--planar", nullptr, true, true},
    {"--max-cluts", nullptr, true, true},
    {"--keep-empty"},
    {"--remap"},
    {"--transparent", nullptr, true, true},
    {"--pad"},
    {"--unique"},
    {"--share"},
    {"-q", "--quiet"},
    {"--prefix-names"},
};

// "16x16" as a size; nothing for anything else.
std::optional<cell_size> parse_size(const std::string& text) {
    const std::size_t x = text.find('x');
    // Both sides of the 'x' need 1 to 9 digits, so "x16" and "16x" are refused. Nine digits make
    // at most 999999999, which fits the 32-bit fields of cell_size, so the conversions below
    // cannot overflow.
    if (x == std::string::npos || x == 0 || x + 1 == text.size() || x > 9 || text.size() - x - 1 > 9) {
        return std::nullopt;
    }
    // find gave the first 'x' only, so a second one, as in "16x16x2", is refused here as a
    // character that is no digit. So are signs and spaces, which strtoul would accept.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != x && (text[i] < '0' || text[i] > '9')) return std::nullopt;
    }
    // "32x16" has its 'x' at 2, which gives "32" and "16". A zero gets through, as in "0x16";
    // whether a size can be used is left to the check in take_size.
    return cell_size{static_cast<std::uint32_t>(std::strtoul(text.substr(0, x).c_str(), nullptr, 10)),
                     static_cast<std::uint32_t>(std::strtoul(text.substr(x + 1).c_str(), nullptr, 10))};
}

// --cell or --planar: a size, and one that a cell or a planar sprite can be.
status take_size(std::optional<cell_size>& size, const std::string& name, const std::string& value) {
    // The size is stored before it is checked, so after a failure the field holds either nothing
    // or the refused size. It may be relied on only once this returns done.
    size = parse_size(value);
    if (!size) return fail(name + " takes WIDTHxHEIGHT, such as 16x16, not " + quoted_argument(value));
    // The option's name picks the check, so it has to be spelled as in option_table; a name other
    // than "--cell" gets the planar check.
    const status usable = name == "--cell" ? check_cell_size(*size) : check_planar_size(*size);
    if (!usable.ok()) return fail(name + ": " + usable.reason());
    return done();
}

// Text that is not one to five digits becomes a count of 0, so it fails the same range test, with
// the same message, as a number out of range. "12a" gives 0 and is refused, while "007" gives 7.
// The length limit keeps strtoul far from overflow, and max_cluts is left alone on failure.
status take_max_cluts(std::optional<std::uint32_t>& max_cluts, const std::string& value) {
    const bool digits =
        !value.empty() && value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long count = digits ? std::strtoul(value.c_str(), nullptr, 10) : 0;
    if (count < 1 || count > max_bank_sprites) {
        return fail("--max-cluts takes a number of CLUT blocks from 1 to " + std::to_string(max_bank_sprites) +
                    ", not " + quoted_argument(value));
    }
    max_cluts = static_cast<std::uint32_t>(count);
    return done();
}

// --transparent: "#rrggbb", in either case.
status take_key_colour(std::optional<rgba_colour>& key, const std::string& value) {
    const std::optional<palette_rgb> colour = parse_hex_colour(value);
    if (!colour) return fail("--transparent takes a colour as #rrggbb, such as #ff00ff, not " + quoted_argument(value));
    key = rgba_colour{colour->red, colour->green, colour->blue, 255};
    return done();
}

// The first conflict found is the one reported, so the order of the tests decides the message when
// several apply. Missing inputs come last, after the conflicts between options.
status check_planar_options(const bankmake_options& options) {
    if (options.cell) return fail("--cell does not go with --planar");
    if (options.remap) return fail("--remap does not go with --planar");
    if (options.clut) return fail("--clut does not go with --planar");
    if (options.keep_empty) return fail("--keep-empty does not go with --planar");
    if (options.max_cluts) return fail("--max-cluts does not go with --planar, which makes one CLUT block");
    if (options.transparent) return fail("--transparent does not go with --planar, whose colours are indices");
    if (options.pad) return fail("--pad does not go with --planar");
    if (options.unique) return fail("--unique does not go with --planar");
    if (options.share) return fail("--share does not go with --planar");
    if (options.prefix_names) return fail("--prefix-names does not go with --planar");
    if (options.inputs.empty()) return fail("no data file given");
    return done();
}

// Reached only without --planar, which is why --palette12 is refused outright.
status check_image_options(const bankmake_options& options) {
    if (options.palette12) return fail("--palette12 goes with --planar");
    if (options.keep_empty && !options.cell) return fail("--keep-empty goes with --cell");
    if (options.remap && options.clut) return fail("--remap does not go with --clut, which gives the CLUT");
    if (options.inputs.empty()) return fail("no image given");
    return done();
}

}  // namespace

std::span<const option_spec> bankmake_option_table() { return option_table; }

// Options that are switches ignore `value` and set their flag. Taking the same option again
// overwrites what it stored before.
status take_bankmake_option(bankmake_options& options, std::size_t option, const std::string& value) {
    // Indexed by option_place, so the order has to match its first six values: clut_option is 2,
    // and entry 2 is options.clut.
    std::optional<std::string>* const file_names[] = {&options.output,    &options.header, &options.clut,
                                                      &options.palette12, &options.json,   &options.depfile};
    switch (static_cast<option_place>(option)) {
        case output_option:
        case header_option:
        case clut_option:
        case palette12_option:
        case json_option:
        case depfile_option:
            *file_names[option] = value;
            return done();
        case cell_option:
            return take_size(options.cell, option_table[option].name, value);
        case planar_option:
            return take_size(options.planar, option_table[option].name, value);
        case max_cluts_option:
            return take_max_cluts(options.max_cluts, value);
        case keep_empty_option:
            options.keep_empty = true;
            return done();
        case remap_option:
            options.remap = true;
            return done();
        case transparent_option:
            return take_key_colour(options.transparent, value);
        case pad_option:
            options.pad = true;
            return done();
        case unique_option:
            options.unique = true;
            return done();
        case share_option:
            options.share = true;
            return done();
        case quiet_option:
            options.quiet = true;
            return done();
        case prefix_names_option:
            options.prefix_names = true;
            return done();
    }
    // Reached only for a number that is no option_place; the options are then left unchanged.
    return done();
}

// The inputs are filled in first because both checks below ask whether there are any. They replace
// earlier inputs, and each operand is copied into a string of its own.
status check_bankmake_options(bankmake_options& options, std::span<const char* const> operands) {
    options.inputs.assign(operands.begin(), operands.end());
    if (status together = options.planar ? check_planar_options(options) : check_image_options(options);
        !together.ok()) {
        return together;
    }
    // make_side_texts dereferences options.output for the header and the JSON description, and
    // relies on these refusals to have one.
    if (options.header && !options.output) return fail("--header goes with -o");
    if (options.json && !options.output) return fail("--json goes with -o");
    if (options.depfile && !options.output) return fail("--depfile goes with -o");
    return done();
}

// The options' max_cluts is not carried over here: make_in_blocks reads it from the options, and
// sets many_blocks and pack_target itself when a second pass is needed.
make_options make_settings_of(const bankmake_options& options) {
    make_options settings;
    settings.cell = options.cell;
    settings.keep_empty = options.keep_empty;
    settings.key_colour = options.transparent;
    settings.pad = options.pad;
    settings.unique = options.unique;
    settings.share = options.share;
    return settings;
}

// Without -o this needs at least one input, which check_bankmake_options makes sure of. The
// reference points into `options` and lasts no longer than it does.
const std::string& bank_file_named(const bankmake_options& options) {
    return options.output ? *options.output : options.inputs.front();
}

}  // namespace bankjoin
