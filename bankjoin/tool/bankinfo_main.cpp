// SPDX-License-Identifier: MIT
// bankinfo [-q] BANK...                     list what is inside sprite banks
// bankinfo [-q] --png OUT.png [--scale N] [--strip] [--labels] [--columns N] BANK
//                                           draw one bank as a contact sheet
// bankinfo [-q] --extract DIR BANK         write each sprite as an indexed PNG
// bankinfo [-q] --palette FILE [--transparent #rrggbb] BANK
//                                           write the CLUT blocks as a palette file
//
// Exit status 0 when every bank passes the check bankjoin applies to its
// inputs, 1 when one does not or a file cannot be read or written, 2 for a
// usage error.
#include <bankjoin/bank/pixels.h>
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/base/quoted_name.h>
#include <bankjoin/files/cleanup.h>
#include <bankjoin/files/directory.h>
#include <bankjoin/files/input_files.h>
#include <bankjoin/files/output_file.h>
#include <bankjoin/files/whole_file.h>
#include <bankjoin/info/bank_info.h>
#include <bankjoin/info/extract.h>
#include <bankjoin/png/png_indexed.h>
#include <bankjoin/png/png_rgba.h>
#include <bankjoin/tool/bankinfo_palette_file.h>
#include <bankjoin/tool/bankinfo_png_file.h>
#include <bankjoin/tool/command_line.h>
#include <bankjoin/tool/messages.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace bankjoin;

namespace {

const char* const usage =
    "Usage: bankinfo [-q] BANK...\n"
    "       bankinfo --png OUT.png [--scale N] [--strip] [--labels]\n"
    "                [--columns N] BANK\n"
    "       bankinfo --extract DIR BANK\n"
    "       bankinfo --palette FILE [--transparent #rrggbb] BANK\n"
    "List what is inside sprite banks, or draw the sprites of one bank, each in\n"
    "the colours of its own CLUT block, as a PNG contact sheet, or write them\n"
    "out one PNG file each.\n"
    "\n"
    "  --png OUT.png  write the contact sheet of BANK to OUT.png\n"
    "  --scale N      enlarge the sheet N times, 1 to 16 (default 1)\n"
    "  --strip        draw each sprite's 16 CLUT colours in a strip under it\n"
    "  --labels       draw each sprite's number above it\n"
    "  --columns N    lay the sheet out as a grid of N columns, 1 to 65535\n"
    "  --extract DIR  write each sprite of BANK to DIR/<bank name>-NNN.png,\n"
    "                 an indexed PNG with its CLUT block as the palette\n"
    "  --palette FILE\n"
    "                 write the CLUT blocks of BANK to FILE, a .gpl, .pal, .hex\n"
    "                 or .act palette as its name ends, 16 colours a block\n"
    "  --transparent #rrggbb\n"
    "                 with --palette: write the transparent entries as this\n"
    "                 colour (black without it)\n"
    "  -q, --quiet    print only warnings and errors (with any form), the\n"
    "                 warnings on standard error as messages naming the bank\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "  --             end the options; every argument after it is a bank\n"
    "\n"
    "Exit status: 0 when every bank passes the check bankjoin applies to its\n"
    "inputs, 1 when one does not or a file cannot be read or written, 2 for a\n"
    "usage error.\n";

struct options {
    std::optional<std::string> png;
    std::optional<unsigned> scale;
    std::optional<std::string> extract;
    sheet_options sheet;
    const char* sheet_option = nullptr;  // the first of --strip, --labels, --columns given
    bool quiet = false;
    std::optional<std::string> palette;
    std::optional<palette_format> palette_kind;
    std::optional<palette_rgb> transparent_as;
    std::vector<const char*> banks;
};

// The options, in the order take_option knows them by.
const option_spec option_table[] = {
    {"--png", nullptr, true, false, "a file name"},
    {"--scale", nullptr, true},
    {"--extract", nullptr, true, false, "a directory name"},
    {"--strip"},
    {"--labels"},
    {"--columns", nullptr, true},
    {"-q", "--quiet"},
    {"--palette", nullptr, true, true, "a file name"},
    {"--transparent", nullptr, true, true},
};
constexpr std::size_t strip_option = 3, labels_option = 4, columns_option = 5, quiet_option = 6, palette_option = 7,
                      transparent_option = 8;

// A whole number from 1 to `most`, in digits only (no sign, no spaces): the
// number, or 0.
unsigned whole_number(const std::string& value, unsigned most) {
    if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos) return 0;
    const unsigned long n = std::stoul(value);
    return n <= most ? static_cast<unsigned>(n) : 0;
}

status take_option(options& chosen, std::size_t option, const std::string& value) {
    if (option == strip_option || option == labels_option || option == columns_option) {
        if (!chosen.sheet_option) chosen.sheet_option = option_table[option].name;
    }
    if (option == strip_option || option == labels_option) {
        (option == strip_option ? chosen.sheet.strip : chosen.sheet.labels) = true;
    } else if (option == columns_option) {
        // No more columns than a bank can hold sprites.
        constexpr unsigned most = 65535;
        chosen.sheet.columns = whole_number(value, most);
        if (chosen.sheet.columns == 0) {
            return fail(formatted("--columns takes a whole number from 1 to %u, not ", most) + quoted_argument(value));
        }
    } else if (option == quiet_option) {
        chosen.quiet = true;
    } else if (option == 0) {
        chosen.png = value;
    } else if (option == 2) {
        chosen.extract = value;
    } else if (option == transparent_option) {
        chosen.transparent_as = parse_hex_colour(value);
        if (!chosen.transparent_as) {
            return fail("--transparent takes a colour as #rrggbb, such as #ff00ff, not " + quoted_argument(value));
        }
    } else if (option == palette_option) {
        chosen.palette_kind = palette_format_of(value);
        if (!chosen.palette_kind) {
            return fail("--palette writes a .gpl, .pal, .hex or .act file, as its name ends, not " +
                        quoted_argument(value));
        }
        chosen.palette = value;
    } else {
        // Digits only: no sign, no spaces.
        const bool digits =
            !value.empty() && value.size() <= 2 && value.find_first_not_of("0123456789") == std::string::npos;
        const unsigned scale = digits ? static_cast<unsigned>(std::stoul(value)) : 0;
        if (scale < 1 || scale > 16) {
            return fail("--scale takes a whole number from 1 to 16, not " + quoted_argument(value));
        }
        chosen.scale = scale;
    }
    return done();
}

// Whether the options and banks go together.
status check_options(const options& chosen) {
    if (chosen.banks.empty()) return fail("no bank given");
    if (chosen.scale && !chosen.png) return fail("--scale goes with --png");
    if (chosen.sheet_option && !chosen.png) return fail(std::string(chosen.sheet_option) + " goes with --png");
    if (chosen.png && chosen.banks.size() != 1) {
        return fail("--png draws one bank, not " + std::to_string(chosen.banks.size()));
    }
    if (chosen.extract && chosen.png) return fail("--extract and --png do not go together");
    if (chosen.extract && chosen.banks.size() != 1) {
        return fail("--extract takes one bank, not " + std::to_string(chosen.banks.size()));
    }
    if (chosen.palette && (chosen.png || chosen.extract)) {
        return fail(std::string("--palette and ") + (chosen.png ? "--png" : "--extract") + " do not go together");
    }
    if (chosen.transparent_as && !chosen.palette) return fail("--transparent goes with --palette");
    if (chosen.palette && chosen.banks.size() != 1) {
        return fail("--palette takes one bank, not " + std::to_string(chosen.banks.size()));
    }
    return done();
}

// Lists the bank `name` on standard output, after a blank line when a
// listing went before it (`any_listed`, set once this one is out); when
// `quiet`, gives only its warnings, as messages. Fails for a bank that
// cannot be read, and, after its listing, for one that does not pass the
// check bankjoin applies to its inputs.
status list_bank_file(const char* name, bool quiet, bool& any_listed) {
    set_current_file(name);
    const result<whole_file> loaded = load_whole_file(name);
    if (!loaded) return blamed_unless_named(name, loaded.error);
    if (quiet) {
        const std::span<const std::uint8_t> bytes = loaded->bytes();
        const result<bank_parts> parts = check_bank(bytes);
        if (!parts) {
            // A bank that shares pixel data gets its warnings, as its
            // listing does, before the refusal.
            if (const result<shared_bank_parts> shared = listed_parts(bytes, parts)) {
                for (const std::string& warning : bank_warnings(bytes, shared->parts)) warn(name, warning);
            }
            return blamed_unless_named(name, parts.error);
        }
        for (const std::string& warning : bank_warnings(bytes, *parts)) warn(name, warning);
        return done();
    }
    const bank_listing listing = list_bank(quoted_name(name), loaded->bytes());
    print_out(any_listed ? "\n" + listing.text : listing.text);
    any_listed = true;
    if (!listing.verdict.ok()) return blamed_unless_named(name, listing.verdict.error);
    return done();
}

struct sheet_source {
    std::span<const std::uint8_t> bytes;
    const bank_parts* parts;
    const sheet_layout* layout;
};

void draw_sheet_row(const void* context, std::uint32_t y, std::uint8_t* rgba) {
    const auto* sheet = static_cast<const sheet_source*>(context);
    render_sheet_row(sheet->bytes, *sheet->parts, *sheet->layout, y, {rgba, std::size_t{sheet->layout->width} * 4});
}

// A bank read whole and passed by the check bankjoin applies to its inputs,
// or by the one that takes pixel data shared between sprites: a sheet or an
// extraction draws each sprite from its own pixel_data_at.
struct checked_bank {
    whole_file file;
    bank_parts parts;
};

// The bank, or why it cannot be read or is refused, blamed on it.
result<checked_bank> read_checked_bank(const char* bank) {
    result<whole_file> loaded = load_whole_file(bank);
    if (!loaded) return blamed_unless_named(bank, loaded.error);
    const result<shared_bank_parts> checked = check_shared_bank(loaded->bytes());
    if (!checked) return blamed_unless_named(bank, checked.error);
    return checked_bank{std::move(*loaded), checked->parts};
}

// Draws `bank` as a contact sheet into the file `png`, enlarged `scale`
// times, with what `shown` asks for beside the sprites, and says where each
// sprite stands and what is amiss with the bank (on standard error when the
// sheet goes to standard output; when `quiet`, only what is amiss, as
// messages) before the sheet is put in place. `written` then says so, for a
// standard output that fails at the very end ("o.png was written").
status draw_bank(const char* bank, const std::string& png, unsigned scale, const sheet_options& shown, bool quiet,
                 std::string& written) {
    set_current_file(bank);
    // The text goes out of the way of a sheet written to standard output.
    std::FILE* const text = is_standard_output(png.c_str()) ? stderr : stdout;
    // The sheet's file is checked before the bank is read: it must not be
    // the bank itself.
    note_input(bank);
    const result<resolved_path> target = prepare_output(png.c_str());
    if (!target) return blamed_unless_named(png, target.error);
    const result<checked_bank> read = read_checked_bank(bank);
    if (!read) return read.error;
    const auto bytes = read->file.bytes();
    const bank_parts& parts = read->parts;
    const sheet_layout layout = lay_out_sheet(bytes, parts, shown);
    const std::uint64_t width = std::uint64_t{layout.width} * scale, height = std::uint64_t{layout.height} * scale;
    if (const status fits = check_png_size(width, height); !fits.ok()) {
        return fail_in(png, "the sheet " + fits.reason());
    }
    const sheet_source sheet{bytes, &parts, &layout};
    const png_rows rows{layout.width, layout.height, draw_sheet_row, &sheet};
    pending_outputs pending;
    if (const status saved = save_png(*target, rows, scale, pending); !saved.ok()) {
        return blamed_unless_named(png, saved.error);
    }
    // What is said of the sheet is out before the sheet is put in place.
    const std::size_t drawn = layout.places.size();
    if (!quiet) {
        print_to(text, formatted("%s: %llu x %llu pixels, %zu %s drawn from %s\n", quoted_name(png).c_str(),
                                 static_cast<unsigned long long>(width), static_cast<unsigned long long>(height), drawn,
                                 drawn == 1 ? "sprite" : "sprites", quoted_name(bank).c_str()));
        for (const sprite_place& place : layout.places) {
            print_to(text, formatted("  sprite %zu at %u, %u\n", place.index, place.x * scale, place.y * scale));
        }
    }
    for (const std::string& warning : bank_warnings(bytes, parts, true)) {
        if (quiet) {
            warn(bank, warning);
        } else {
            print_to(text, "  warning: " + warning + "\n");
        }
    }
    if (const status said = flush_checked(text); !said.ok()) return said;
    if (const status placed = put_in_place(pending, "the picture"); !placed.ok()) {
        return blamed_unless_named(png, placed.error);
    }
    written = quoted_name(png) + " was written";
    return done();
}

// The extracted files hold each sprite's CLUT block as their palette, and
// its pixels as the bank holds them.
static_assert(indexed_png_colours == clut_entries_per_block, "one palette colour for each CLUT entry");
static_assert(pack_pixel_pair(1, 2) == 0x21, "a bank holds the earlier pixel of a pair in the low bits");
constexpr nibble_order bank_nibble_order = nibble_order::low_first;

// Writes each sprite of `bank` that has pixels to its own file in `dir`,
// making `dir` if it is missing, and prints which file holds which sprite.
// Every file is checked before the first is written; each is written whole
// under a temporary name and renamed into place. `written` says how many
// files are in place, for a standard output that fails ("2 files were
// written into d").
status extract_bank(const char* bank, const std::string& dir, bool quiet, std::string& written) {
    set_current_file(bank);
    note_input(bank);
    const result<checked_bank> read = read_checked_bank(bank);
    if (!read) return read.error;
    const auto bytes = read->file.bytes();
    const bank_parts& parts = read->parts;
    const extraction plan = plan_extraction(bank, bytes, parts);
    const result<bool> made = make_directory(dir.c_str());
    if (!made) return blamed_unless_named(dir, made.error);
    // A failure from here on takes back the directory it made, if nothing
    // is in it.
    const auto given_up = [&](const failure& why, const std::string& path) {
        if (*made) remove_empty_directory(dir.c_str());
        return path.empty() ? why : blamed_unless_named(path, why);
    };
    // Every target is checked before the first file is written; no two may
    // be one file (a link from one name to another), or the last sprite
    // written there would be all it holds.
    std::vector<std::string> paths;
    std::vector<resolved_path> targets;
    std::map<target_identity, std::size_t> taken;  // which of paths is each file
    const output_directory into = look_at_output_directory(dir);
    for (const extracted_sprite& sprite : plan.sprites) {
        paths.push_back(path_in_directory(dir, sprite.file_name));
        target_identity identity;
        result<resolved_path> target = prepare_output_in(into, paths.back(), identity);
        if (!target) return given_up(target.error, paths.back());
        // Only regular files: a FIFO would hold the run up, waiting for a
        // reader, and a device or descriptor is no sprite's file.
        if (const status regular = check_regular_target(*target); !regular.ok()) {
            return given_up(regular.error, paths.back());
        }
        const auto [place, added] = taken.emplace(std::move(identity), targets.size());
        if (!added) {
            return given_up(fail("is the same file as " + quoted_name(paths[place->second]) +
                                 "; each sprite needs a file of its own"),
                            paths.back());
        }
        targets.push_back(std::move(*target));
    }
    // Each file's line goes out once the file is written, just before it is
    // put in place, so that a run interrupted says which files it did put
    // in place, and a standard output that fails leaves the file unmade; the
    // warnings go with the last.
    const auto say_warnings = [&] {
        for (const std::string& warning : plan.warnings) {
            if (quiet) {
                warn(bank, warning);
            } else {
                print_out("  warning: " + warning + "\n");
            }
        }
    };
    if (!quiet) {
        print_out(formatted("%s: extracting %zu of %u sprites into %s\n", quoted_name(bank).c_str(),
                            plan.sprites.size(), parts.header.pblk_count, quoted_name(dir).c_str()));
    }
    if (plan.sprites.empty()) say_warnings();
    if (const status said = flush_checked(stdout); !said.ok()) return given_up(said.error, {});
    // The directory's lock, where replaced files need it, is taken once.
    const held_output_directories held;
    for (std::size_t i = 0; i < plan.sprites.size(); ++i) {
        const extracted_sprite& sprite = plan.sprites[i];
        const result<png_bytes> png = encode_packed_png(
            sprite.width, sprite.height, sprite.palette,
            bytes.subspan(sprite.data_at, std::size_t{sprite.width} / 2 * sprite.height), bank_nibble_order);
        if (!png) return given_up(png.error, paths[i]);
        const output_piece piece{nullptr, &targets[i], png->bytes()};
        pending_outputs pending;
        if (const status pieces = write_pending({&piece, 1}, pending); !pieces.ok()) {
            return given_up(pieces.error, paths[i]);
        }
        if (!quiet) {
            print_out(formatted("  %s: sprite %zu, %u x %u, CLUT %u%s\n", quoted_name(paths[i]).c_str(), sprite.index,
                                sprite.width, sprite.height, sprite.record.clut_index,
                                sprite.grey ? " (none: greys)" : ""));
        }
        if (i + 1 == plan.sprites.size()) say_warnings();
        if (const status said = flush_checked(stdout); !said.ok()) {
            // The lines that said which files are in place may be lost too.
            const std::string note = written.empty() ? std::string() : " (" + written + ")";
            return given_up(fail(said.reason() + note), {});
        }
        if (const status placed = put_in_place(pending); !placed.ok()) return given_up(placed.error, paths[i]);
        written = (i == 0 ? "1 file was" : std::to_string(i + 1) + " files were") + std::string(" written into ") +
                  quoted_name(dir);
    }
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    if (!prepare_process("bankinfo")) return 1;
    install_out_of_memory_handler();
    options chosen;
    const command_spec spec{
        usage, option_table,
        [&](std::size_t option, const std::string& value) { return take_option(chosen, option, value); },
        [&](std::span<const char* const>) { return check_options(chosen); }};
    if (const command_line_outcome line = read_command_line(argc, argv, spec, chosen.banks); line.is_done)
        return line.exit_status;
    // What was put in place, for a standard output that fails at the end.
    std::string written;
    int exit_status = 0;
    if (chosen.png || chosen.extract || chosen.palette) {
        const status outcome =
            chosen.palette ? write_bank_palette(chosen.banks[0], *chosen.palette, *chosen.palette_kind,
                                                chosen.transparent_as, chosen.quiet, written)
            : chosen.png
                ? draw_bank(chosen.banks[0], *chosen.png, chosen.scale.value_or(1), chosen.sheet, chosen.quiet, written)
                : extract_bank(chosen.banks[0], *chosen.extract, chosen.quiet, written);
        if (!outcome.ok()) {
            report(outcome.error);
            exit_status = 1;
        }
    } else {
        // Every bank is listed; a bank's failure is said after its listing.
        bool any_listed = false;
        for (const char* name : chosen.banks) {
            if (const status listed = list_bank_file(name, chosen.quiet, any_listed); !listed.ok()) {
                report(listed.error);
                exit_status = 1;
            }
        }
    }
    return finish_standard_output(exit_status, written);
}
