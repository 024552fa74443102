// SPDX-License-Identifier: MIT
// bankmake [options] -o BANK IMAGE.png...    make a sprite bank from PNG images
// bankmake [options] IMAGE.png...            check only: say what would be made
// bankmake --planar WxH [--palette12 FILE] [-o BANK] DATA...
//
// Exit status 0 when the bank was made (or, without -o, could be), 1 when an
// input is refused or a file cannot be read or written, 2 for a usage error.
#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/files/cleanup.h>
#include <bankjoin/files/output_file.h>
#include <bankjoin/files/png_read.h>
#include <bankjoin/files/quoted_name.h>
#include <bankjoin/files/sheet_file.h>
#include <bankjoin/files/whole_file.h>
#include <bankjoin/info/extract.h>
#include <bankjoin/make/bank_json.h>
#include <bankjoin/make/c_header.h>
#include <bankjoin/make/decoded_image.h>
#include <bankjoin/make/depfile.h>
#include <bankjoin/make/make_bank.h>
#include <bankjoin/make/planar_import.h>
#include <bankjoin/make/sheet_frames.h>
#include <bankjoin/tool/messages.h>
#include <bankjoin/version.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

using namespace bankjoin;

namespace {

// The temporary bank, header, JSON description and dependency file, written
// together.
tracked_file tracking_table[4];

// Printed by main on standard output for --help, and on standard error after the reason when parse
// finds a usage error. The pairings it states ("needs -o", "with --planar") are enforced at the
// end of parse, so a change to one belongs in the other too.
const char* const usage =
    "Usage: bankmake [options] -o BANK IMAGE.png|SHEET.json|BANK...\n"
    "       bankmake [options] IMAGE.png|SHEET.json|BANK...\n"
    "       bankmake --planar WxH [--palette12 FILE] [-o BANK] DATA...\n"
    "Make a sprite bank of PNG images, one sprite per image or per cell, of\n"
    "sprite sheets (the JSON a sprite editor exports), one sprite per frame, and\n"
    "of the sprites of banks, in the fewest CLUT blocks that hold every sprite's\n"
    "colours. Without -o, check the inputs and say what the bank would be.\n"
    "\n"
    "  -o, --output=FILE    write the bank to FILE\n"
    "  --cell WxH           slice each image into cells of W x H pixels, row by row\n"
    "  --keep-empty         keep fully transparent cells, which are otherwise left out\n"
    "  --remap              build the CLUT from the colours even when every image is\n"
    "                       indexed (otherwise the palette indices are kept)\n"
    "  --clut BANK          use the CLUT blocks of BANK; each sprite goes to the first\n"
    "                       block that holds all of its colours\n"
    "  --max-cluts N        refuse a bank of more than N CLUT blocks (1 to 65535)\n"
    "  --header FILE.h      also write a C header of sprite constants (needs -o)\n"
    "  --json FILE          also write the bank's description as JSON (needs -o)\n"
    "  --depfile FILE       also write a make rule: the outputs depend on every\n"
    "                       file read (needs -o)\n"
    "  --planar WxH         read four-bitplane sprites of W x H (W a multiple of 16)\n"
    "                       from DATA files instead of PNG images\n"
    "  --palette12 FILE     with --planar: 16 big-endian 12-bit colour words (32 bytes)\n"
    "  -h, --help           show this help and exit\n"
    "  --version            show the version and exit\n"
    "  --                   end the options; every argument after it is an input\n"
    "\n"
    "Exit status: 0 when the bank was made (or could be), 1 when an input is\n"
    "refused or a file cannot be read or written, 2 for a usage error.\n";

// What parse made of the command line. An empty optional means the option was not given. The
// outputs struct keeps pointers to the strings in here and tells the outputs apart by those
// addresses, so the object must stay where it is, neither copied nor changed, once prepare_outputs
// has run.
struct options {
    std::optional<std::string> output, header, clut, palette12, json, depfile;
    std::optional<cell_size> cell, planar;
    // When not given, make_from_images takes max_bank_sprites as the limit.
    std::optional<std::uint32_t> max_cluts;
    bool keep_empty = false;
    bool remap = false;
    bool help = false;
    bool version = false;
    // In the order given, which is also the order in which their sprites are numbered in the bank.
    std::vector<std::string> inputs;
};

// "16x16" as a size; nothing for anything else.
std::optional<cell_size> parse_size(const std::string& text) {
    // Splits at the first 'x'. For "16x16" x is 2 and 5 - 2 - 1 = 2 characters follow it. Nine
    // digits a side at most keep the numbers within 32 bits, as 999999999 is below 4294967296.
    const std::size_t x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 == text.size() || x > 9 || text.size() - x - 1 > 9) {
        return std::nullopt;
    }
    // A second 'x' is refused here as a character that is no digit: in "16x16x2" the one at index
    // 5 is not the one found first.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != x && (text[i] < '0' || text[i] > '9')) return std::nullopt;
    }
    // Zero gets this far: "0x16" gives a width of 0. Which sizes are acceptable is for
    // cell_size_problem or planar_size_problem to say, and parse asks one of them next.
    return cell_size{static_cast<std::uint32_t>(std::strtoul(text.substr(0, x).c_str(), nullptr, 10)),
                     static_cast<std::uint32_t>(std::strtoul(text.substr(x + 1).c_str(), nullptr, 10))};
}

// "what is wrong" for a usage error, or nothing.
std::optional<std::string> parse(int argc, char** argv, options& o) {
    // Set by "--". From then on an argument is an input even when it begins with a dash, so a file
    // named "-x.png" can be given.
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument are taken as input names too, not as options.
        if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
        } else if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--keep-empty") {
            o.keep_empty = true;
        } else if (arg == "--remap") {
            o.remap = true;
        } else {
            // An option with a value: "--name=value", "--name value",
            // "-o value" or "-ovalue".
            std::string name = arg, value;
            // Tells "--header=", which gives an empty value and is refused below, from "--header",
            // which takes the next argument as its value.
            bool has_value = false;
            // Looked at before any '=' is searched for, so "-oa=b.bnk" names the file a=b.bnk
            // rather than an option called "-oa".
            if (arg.rfind("-o", 0) == 0 && arg.size() > 2 && arg[1] != '-') {
                name = "-o";
                value = arg.substr(2);
                has_value = true;
            } else if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
                // The first '=' alone divides: "--header=a=b.h" gives the value "a=b.h".
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
                has_value = true;
            }
            // Both spellings become one name here, so "-o a --output b" is caught as the same
            // option given twice.
            if (name == "--output") name = "-o";
            // Points at the member that is to receive a file name. It stays null for the options
            // that take a size or a number, and for names not known at all; the next test tells
            // those two cases apart.
            std::optional<std::string>* text = name == "-o"           ? &o.output
                                               : name == "--header"    ? &o.header
                                               : name == "--clut"      ? &o.clut
                                               : name == "--palette12" ? &o.palette12
                                               : name == "--json"      ? &o.json
                                               : name == "--depfile"   ? &o.depfile
                                                                       : nullptr;
            // Comes before a value is fetched, so an unknown option is named as such and not said
            // to lack a value. "--help=x" ends here as well, since the flags were compared with
            // the whole argument.
            if (!text && name != "--cell" && name != "--planar" && name != "--max-cluts") {
                return "unknown option '" + arg + "'";
            }
            if (!has_value) {
                // The next argument is taken whatever it looks like, even with a dash in front,
                // and ++i keeps the loop from reading it again as an option or an input.
                if (i + 1 == argc) return "option '" + name + "' needs a value";
                value = argv[++i];
            }
            if (name == "--max-cluts") {
                if (o.max_cluts) return "option '" + name + "' given twice";
                // With five digits at most, strtoul cannot overflow. Text that is no number
                // becomes 0, so "", "12a", "0" and a number that is too large all end in the one
                // message below.
                const bool digits = !value.empty() && value.size() <= 5 &&
                                    value.find_first_not_of("0123456789") == std::string::npos;
                const unsigned long n = digits ? std::strtoul(value.c_str(), nullptr, 10) : 0;
                if (n < 1 || n > max_bank_sprites) {
                    return "--max-cluts takes a number of CLUT blocks from 1 to " + std::to_string(max_bank_sprites) +
                           ", not '" + value + "'";
                }
                o.max_cluts = static_cast<std::uint32_t>(n);
                continue;
            }
            // A repeated option is refused even with the same value. An empty name is refused too,
            // so a file option that is set holds at least one character.
            if (text) {
                if (*text) return "option '" + name + "' given twice";
                if (value.empty()) return "option '" + name + "' needs a file name";
                *text = value;
                continue;
            }
            // A reference into the options, so the assignment below stores the size. It is stored
            // before its range is judged, which does no harm because a problem returned here ends
            // the run in main.
            std::optional<cell_size>& size = name == "--cell" ? o.cell : o.planar;
            if (size) return "option '" + name + "' given twice";
            size = parse_size(value);
            if (!size) return name + " takes WIDTHxHEIGHT, such as 16x16, not '" + value + "'";
            const std::optional<std::string> problem =
                name == "--cell" ? cell_size_problem(*size) : planar_size_problem(*size);
            if (problem) return name + ": " + *problem;
        }
    }
    // --help and --version skip the checks on which options go together, but not the errors found
    // in the loop above: "--help --cell 3" is still a usage error.
    if (o.help || o.version) return std::nullopt;
    // The two ways of making a bank share few options. One that would have no effect is refused
    // rather than ignored, so main can choose between make_from_planar and make_from_images by
    // o.planar alone.
    if (o.planar) {
        if (o.cell) return "--cell does not go with --planar";
        if (o.remap) return "--remap does not go with --planar";
        if (o.clut) return "--clut does not go with --planar";
        if (o.keep_empty) return "--keep-empty does not go with --planar";
        if (o.max_cluts) return "--max-cluts does not go with --planar, which makes one CLUT block";
        if (o.inputs.empty()) return "no data file given";
    } else {
        if (o.palette12) return "--palette12 goes with --planar";
        // Cells are what can be left out as empty; a whole image or a sheet's frame is a sprite
        // whether it is empty or not.
        if (o.keep_empty && !o.cell) return "--keep-empty goes with --cell";
        if (o.remap && o.clut) return "--remap does not go with --clut, which gives the CLUT";
        if (o.inputs.empty()) return "no image given";
    }
    // The three files beside the bank need its name: make_side_texts takes *o.output without
    // testing it, which holds because of these three checks.
    if (o.header && !o.output) return "--header goes with -o";
    if (o.json && !o.output) return "--json goes with -o";
    if (o.depfile && !o.output) return "--depfile goes with -o";
    return std::nullopt;
}

// A file name as messages show it: as it is, or, when it holds control
// characters, quoted for the shell ('a'$'\n''b'), as every command does.
std::string shown(const std::string& name) { return quoted_name(name); }

// Where the summary goes: standard output, or standard error when an
// output is standard output.
std::FILE* text_out = stdout;

// The one place failures are printed.
void report_shown(const std::string& shown_name, const std::string& reason) {
    // Standard output may still hold lines in its buffer. Flushing first lets the message follow
    // them when both streams go to one file or terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "bankmake: %s: %s\n", shown_name.c_str(), reason.c_str());
}
// Takes a name as the user gave it and quotes it. One that has been through shown already goes to
// report_shown instead, so that it is not quoted twice.
void report(const std::string& name, const std::string& reason) { report_shown(shown(name), reason); }
// A failure that may name its own file (already as shown), else `name`'s.
void report(const run_failure& f, const std::string& name) {
    // The failure's own file wins over the name passed in, so a caller can hand over the likeliest
    // name and still have, say, a sheet's image blamed for its own fault.
    if (f.file) {
        report_shown(*f.file, f.reason);
    } else {
        report(name, f.reason);
    }
}

// File names are printed as they stand, so they must already be in their shown form. A warning
// without a file is put down to the bank, and without -o, when bank_shown is empty, it names no
// file.
void print_warnings(const std::vector<make_warning>& warnings, const std::string& bank_shown) {
    for (const make_warning& w : warnings) {
        const std::string& file = w.file.empty() ? bank_shown : w.file;
        if (file.empty()) {
            std::fprintf(stderr, "bankmake: warning: %s\n", w.text.c_str());
        } else {
            std::fprintf(stderr, "bankmake: %s: warning: %s\n", file.c_str(), w.text.c_str());
        }
    }
}

// The device and inode of a regular file, or of the directory a new file
// is to go into together with its name.
struct file_place {
    // Device and inode together identify a file under whatever name it is reached, so hard links,
    // symbolic links and different spellings of a path compare as equal.
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // empty for an existing file
};

// Any file that exists (a pipe behind /dev/stdout too), by device and inode.
std::optional<file_place> existing_file(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link and its target give the same place. A name that
    // cannot be looked up gives nothing, which same_place treats as equal to nothing.
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return file_place{st.st_dev, st.st_ino, ""};
}

// A file not yet made has no inode, so its directory stands in, with the last part of the path.
// "out/new.bnk" gives the place of "out" and "new.bnk", "/new.bnk" that of "/", and "new.bnk" that
// of ".", so "./new.bnk" and "new.bnk" are one place.
std::optional<file_place> place_of(const resolved_path& target) {
    if (target.exists) return existing_file(target.path);
    const std::size_t slash = target.path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.path.substr(0, slash);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return std::nullopt;
    return file_place{st.st_dev, st.st_ino, slash == std::string::npos ? target.path : target.path.substr(slash + 1)};
}

// Two unknown places are not the same place. Comparing the names keeps two new files in one
// directory apart, and a new file apart from an existing one, whose name is empty.
bool same_place(const std::optional<file_place>& a, const std::optional<file_place>& b) {
    return a && b && a->dev == b->dev && a->ino == b->ino && a->name == b->name;
}

// The outputs (the bank, the header, the JSON description, the dependency
// file), prepared before any work is done.
struct outputs {
    // One output that was asked for. `what` and `option` serve the message when two outputs
    // collide; `name` points at the string inside options and doubles as the output's identity in
    // write_outputs.
    struct one {
        const char* what = "";
        const char* option = "";
        const std::string* name = nullptr;  // as given
        resolved_path target;
        // Taken before anything is written, so it describes what was there when the run began.
        // Empty when stat failed.
        std::optional<file_place> place;
    };
    // In the order bank, header, JSON, dependency file, less those not given. As the others need
    // -o, the bank comes first whenever the list is not empty.
    std::vector<one> all;
    const one* find(const std::optional<std::string>& name) const {
        for (const one& o : all) {
            if (name && o.name == &*name) return &o;
        }
        return nullptr;
    }
};

// Fills `out` from the options and returns false once a failure has been reported. Nothing has
// been read or made by then, so a bad output name costs no decoding.
bool prepare_outputs(const options& o, outputs& out) {
    const struct {
        const char* what;
        const char* option;
        const std::optional<std::string>* name;
    } wanted[] = {{"the bank", "-o", &o.output},
                  {"the header", "--header", &o.header},
                  {"the JSON description", "--json", &o.json},
                  {"the dependency file", "--depfile", &o.depfile}};
    // The order of the table decides who is blamed for a collision: the later output is named as
    // the one that needs a file of its own.
    for (const auto& [what, option, name] : wanted) {
        if (!*name) continue;
        run_result<resolved_path> target = prepare_output((*name)->c_str());
        if (!target) {
            report(**name, target.error.reason);
            return false;
        }
        // &**name is the address of the string within the options, not of a copy. write_outputs
        // compares that address to know which bytes belong to which output.
        outputs::one made{what, option, &**name, *target, place_of(*target)};
        for (const outputs::one& earlier : out.all) {
            // With "-o a.bnk --header ./a.bnk" both places are the current directory and "a.bnk",
            // and the message reads "./a.bnk: is also the bank (-o); the header needs a file of
            // its own".
            if (same_place(earlier.place, made.place)) {
                report(**name, std::string("is also ") + earlier.what + " (" + earlier.option + "); " + what +
                                   " needs a file of its own");
                return false;
            }
        }
        out.all.push_back(std::move(made));
    }
    return true;
}

// Refuses an input that is one of the outputs.
bool input_is_output(const outputs& out, const std::string& input) {
    // An input that does not exist cannot be an output. False is returned without a message, and
    // the attempt to read the file then gives the reason. Callers ask this before they read each
    // input.
    const std::optional<file_place> in = existing_file(input);
    if (!in) return false;
    for (const outputs::one& o : out.all) {
        if (same_place(in, o.place)) {
            report(*o.name, "is the same file as the input " + shown(input));
            return true;
        }
    }
    return false;
}

// A space stands before each entry, the first one too, so callers print it straight after a colon.
std::string clut_text(const clut_block_entries& clut) {
    std::string text;
    for (const std::uint16_t e : clut) {
        text += ' ';
        text += entry_text(e);
    }
    return text;
}

// The range is inclusive: first 3 and count 4 give "sprites 3 to 6". The count must be at least 1,
// as the last number is first + count - 1.
std::string sprite_range(std::size_t first, std::size_t count) {
    if (count == 1) return "sprite " + std::to_string(first);
    return "sprites " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

// Zero takes the plural: "0 bytes", "1 byte", "2 bytes".
std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The texts written beside the bank.
struct side_texts {
    // A text stays empty when its file was not asked for. write_outputs hands out views of these
    // strings, so they must outlive the write.
    std::string header, json, depfile;
};

// Writes the bank and the texts beside it, every one found writable before
// any work, and leaves them pending: they are put in place by
// put_outputs_in_place once the summary is out.
int write_outputs(const options& o, const outputs& out, std::span<const std::uint8_t> bank, const side_texts& texts,
                  pending_outputs& pending) {
    std::vector<std::string> names;  // as messages show them, for the failure
    // The list is filled completely before any c_str() is taken from it below. Adding a name later
    // could move the strings and leave the pieces pointing at freed memory.
    for (const outputs::one& one : out.all) names.push_back(shown(*one.name));
    std::vector<output_piece> pieces;
    for (std::size_t i = 0; i < out.all.size(); ++i) {
        const outputs::one& one = out.all[i];
        // The output is recognised by the address of its name. o.header and o.json are tested
        // first because taking &*name of an empty optional is undefined; what matches none of the
        // three is the dependency file.
        const std::string* text = one.name == &*o.output ? nullptr
                                  : o.header && one.name == &*o.header ? &texts.header
                                  : o.json && one.name == &*o.json     ? &texts.json
                                                                       : &texts.depfile;
        const std::span<const std::uint8_t> bytes =
            text ? std::span<const std::uint8_t>{reinterpret_cast<const std::uint8_t*>(text->data()), text->size()}
                 : bank;
        pieces.push_back({names[i].c_str(), &one.target, bytes});
    }
    // Without -o there are no pieces and nothing to write. On failure the message names the file
    // the failure carries, or else the bank.
    if (const run_status written = write_pending(pieces, pending); !written.ok()) {
        report(*written.error, o.output ? *o.output : std::string());
        return 1;
    }
    return 0;
}

// The header, the description and the dependency rule for a made bank; or
// 1 after reporting why not.
int make_side_texts(const options& o, std::span<const std::uint8_t> bank, std::span<const std::string> file_names,
                    std::span<const header_sprite> sprites, std::size_t clut_count, const bank_facts& facts,
                    std::span<const std::string> read_files, side_texts& texts) {
    if (o.header) {
        // The header can be refused, for which the header's own name is blamed. The JSON text
        // below has no such failure to test for.
        const run_result<std::string> text = c_header_text(*o.header, *o.output, file_names, sprites, clut_count, facts);
        if (!text) {
            report(*o.header, text.error.reason);
            return 1;
        }
        texts.header = *text;
    }
    if (o.json) texts.json = bank_json_text(*o.output, bank, file_names, sprites, facts);
    if (o.depfile) {
        std::vector<std::string> targets;
        // What the rule makes: the bank, the header and the description. The dependency file is
        // not a target of its own rule. Pointers are listed so that the optionals are not copied.
        for (const std::optional<std::string>* name : {&o.output, &o.header, &o.json}) {
            if (*name) targets.push_back(**name);
        }
        // Both lists of names are checked before the rule is built, because the result of
        // depfile_text is then used without a test. An unfit name is reported here with the name
        // itself in the message.
        for (const std::string& name : targets) {
            if (!depfile_can_hold(name)) {
                report(*o.depfile, "the name " + shown(name) + " cannot stand in a dependency file");
                return 1;
            }
        }
        for (const std::string& name : read_files) {
            if (!depfile_can_hold(name)) {
                report(*o.depfile, "the name " + shown(name) + " cannot stand in a dependency file");
                return 1;
            }
        }
        texts.depfile = *depfile_text(targets, read_files);
    }
    return 0;
}

// What is said of the outputs put in place, should standard output fail at
// the very end ("o.bnk was written").
std::string written_note;

// Puts the bank and the header in place together, once standard output has
// taken the summary: a standard output that fails leaves both as they were.
int put_outputs_in_place(const options& o, const outputs& out, pending_outputs& pending) {
    // The summary may sit in a buffer until now, so a full disk or a closed pipe can first show at
    // this flush. Returning here skips put_in_place. text_out is standard error when an output
    // goes to standard output.
    if (const run_status said = flush_checked(text_out); !said.ok()) {
        std::fprintf(stderr, "bankmake: %s\n", said.reason().c_str());
        return 1;
    }
    if (const run_status placed = put_in_place(pending); !placed.ok()) {
        report(*placed.error, o.output ? *o.output : std::string());
        return 1;
    }
    if (o.output) {
        // Joins the names as a sentence does: one alone, two as "a and b", three as "a, b and c".
        // The last name gets " and " before it, those between get a comma.
        for (std::size_t i = 0; i < out.all.size(); ++i) {
            written_note += (i == 0 ? "" : i + 1 == out.all.size() ? " and " : ", ") + shown(*out.all[i].name);
        }
        written_note += out.all.size() == 1 ? " was written" : " were written";
    }
    return 0;
}

// `blocks` comes ready made, because the planar way has one block by nature while the other way
// also says what was proven. read_count is the length of the list of files read, so a file given
// twice counts twice.
void print_result(const options& o, std::size_t sprites, std::size_t size, const std::string& blocks,
                  std::size_t read_count) {
    const std::string what = plural(sprites, "sprite", "sprites") + ", " + blocks + ", " + plural(size, "byte", "bytes");
    if (o.output) {
        std::fprintf(text_out, "%s: %s\n", shown(*o.output).c_str(), what.c_str());
    } else {
        std::fprintf(text_out, "%s; nothing written (no -o)\n", what.c_str());
    }
    if (o.header) std::fprintf(text_out, "%s: C header of %s\n", shown(*o.header).c_str(), plural(sprites, "sprite", "sprites").c_str());
    if (o.json) std::fprintf(text_out, "%s: JSON description of %s\n", shown(*o.json).c_str(), plural(sprites, "sprite", "sprites").c_str());
    if (o.depfile) std::fprintf(text_out, "%s: dependencies on %s\n", shown(*o.depfile).c_str(), plural(read_count, "file", "files").c_str());
}

// A block of memory for the bank. A large one is asked for in huge pages
// where the system has them: filling 8 MB then takes a handful of page faults
// rather than two thousand, which costs as much as the work itself.
struct free_block {
    // The block comes from malloc or posix_memalign, and free is right for both; the default
    // deleter's delete would not be.
    void operator()(std::uint8_t* p) const { std::free(p); }
};
// Null data means that the memory could not be had. make_pass tests for that before it starts a
// bank.
struct big_buffer {
    std::unique_ptr<std::uint8_t, free_block> data;
};

big_buffer allocate_big_buffer(std::uint64_t size) {
    // 2 << 20 bytes, that is 2 MiB, used both as the alignment and as the unit the size is rounded
    // to.
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    big_buffer buffer;
    // Leaves room for the rounding below, which adds up to 2 MiB less one byte, and refuses a
    // 64-bit size that size_t could not hold.
    if (size > SIZE_MAX - huge_page) return buffer;
    // malloc(0) may return null, which would look like a failure, so at least one byte is asked
    // for.
    const auto n = static_cast<std::size_t>(size > 0 ? size : 1);
    if (n < huge_page) {
        buffer.data.reset(static_cast<std::uint8_t*>(std::malloc(n)));
        return buffer;
    }
    // Up to whole huge pages, so that the end of the block can lie in one too: 3 MiB becomes 4
    // MiB, and exactly 2 MiB stays as it is.
    const std::size_t rounded = (n + huge_page - 1) / huge_page * huge_page;
    void* block = nullptr;
    if (posix_memalign(&block, huge_page, rounded) != 0) return buffer;
#ifdef MADV_HUGEPAGE
    madvise(block, rounded, MADV_HUGEPAGE);  // a hint; without it the pages are small
#endif
    buffer.data.reset(static_cast<std::uint8_t*>(block));
    return buffer;
}

// Images that are not regular files (a pipe, /dev/stdin, a process
// substitution) are read once, whole, and kept: every image is opened twice,
// once to look at them all and once to make the bank, and a pipe gives its
// bytes only once.
std::vector<std::pair<std::string, whole_file>> streamed_images;

// A pipe, a FIFO or a device: what is not a regular file (nor a directory,
// which the reader refuses in its own words).
bool is_stream(const std::string& name) {
    struct stat st;
    // A name that stat cannot look up is no stream. open_image then tries it as an ordinary file
    // and gets the reason from there.
    return stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

run_result<png_reader_handle> open_image(const std::string& name) {
    // Found by the name as given, so a pipe named twice among the inputs yields the same picture
    // both times, and the later passes over the inputs get its bytes again.
    for (const auto& [streamed, bytes] : streamed_images) {
        if (streamed == name) return open_png_memory(bytes.bytes());
    }
    if (is_stream(name)) {
        // Judged by its signature before anything more is read.
        input_shape png;
        png.start_size = png_signature_size;
        png.judge_start = check_png_signature;
        run_result<whole_file> loaded = load_whole_file(name.c_str(), link_rule::follow, input_record::recorded, png);
        if (!loaded) return loaded.error;
        // Kept only when the whole stream was read. The reader is then opened on the entry in the
        // list, as `loaded` has been moved from, and the entry must stay for as long as a reader
        // works on it.
        streamed_images.emplace_back(name, std::move(*loaded));
        return open_png_memory(streamed_images.back().second.bytes());
    }
    return open_png_file(name.c_str());
}

// Decodes one image into the bank, a row of cells at a time (an interlaced
// image whole, as its rows come in seven passes over the picture). A failure
// with no file of its own is the image's.
run_status add_png(bank_maker& maker, const std::string& name, const make_options& how) {
    run_result<png_reader_handle> opened = open_image(name);
    if (!opened) return opened.error;
    png_reader& reader = **opened;
    const png_description& d = png_described(reader);
    const bool indexed = d.kind == png_kind::indexed;
    // How many rows are held at once. An image 64 high cut into cells 16 high has a band of 16 and
    // is added in four steps, after rows 16, 32, 48 and 64; without cells the band is the whole
    // height and there is one step.
    const std::uint32_t band = d.interlaced ? d.height : how.cell ? how.cell->height : d.height;
    // Rows of an indexed image that is not interlaced go straight into place,
    // of fewer than 8 bits as the file stores them.
    const bool direct = indexed && !d.interlaced;
    // Below 8 bits several indices share a byte. Such rows are kept packed, so the image has to be
    // started with start_stored_indices and its rows read with read_png_row_as_stored; the two
    // choices must agree.
    const bool stored = direct && d.bit_depth < 8;
    run_result<decoded_image> image =
        stored ? start_stored_indices(d.width, d.height, static_cast<std::uint8_t>(d.bit_depth), d.palette, band)
               : start_image(d.width, d.height, indexed, d.palette, band);
    if (!image) return image.error;
    if (run_status begun = begin_image(maker, *image, shown(name)); !begun.ok()) return begun;
    std::unique_ptr<std::uint8_t[]> row;
    // Four bytes a pixel, for rows that must be put in place pixel by pixel. A null from the
    // allocation becomes a failure like the others, and the caller names the image in its report.
    if (!direct) {
        row.reset(new (std::nothrow) std::uint8_t[std::size_t{d.width} * 4]);
        if (!row) return run_failure{std::strerror(ENOMEM), std::nullopt, ENOMEM};
    }
    // For an interlaced image these are the rows of all its passes, more than its height as a
    // rule, so k is then a count and not a line of the picture. Where a row belongs is told by the
    // place each read returns.
    const std::uint64_t rows = png_row_count(d);
    for (std::uint64_t k = 0; k < rows; ++k) {
        // Direct rows are never interlaced, so here k is the line of the picture and fits in 32
        // bits.
        std::uint8_t* into = direct ? index_row(*image, static_cast<std::uint32_t>(k)) : row.get();
        const run_result<png_row_place> at = stored ? read_png_row_as_stored(reader, into) : read_png_row(reader, into);
        if (!at) return at.error;
        // Direct rows are already in place and need nothing more. Indices of an interlaced image
        // are spread from x0 in steps of dx; colours go through put_colours, which may refuse
        // them.
        if (indexed && !direct) {
            put_indices(*image, at->y, at->x0, at->dx, into, at->count);
        } else if (!indexed) {
            if (run_status put = put_colours(*image, at->y, at->x0, at->dx, into, at->count); !put.ok()) return put;
        }
        // A band is complete when k + 1 is a multiple of it. It has to be added before
        // move_to_rows lets the same memory take the next rows, and there is no such move after
        // the last row.
        if (!d.interlaced && (k + 1) % band == 0) {
            if (run_status added = add_rows(maker, *image); !added.ok()) return added;
            if (k + 1 < d.height) move_to_rows(*image, static_cast<std::uint32_t>(k + 1));
        }
    }
    if (d.interlaced) {
        if (run_status added = add_rows(maker, *image); !added.ok()) return added;
    }
    // The file can still be refused after its last row. The image is closed with end_image only
    // once that has passed.
    if (run_status finished = finish_png(reader); !finished.ok()) return finished;
    end_image(maker);
    return done();
}

// An input that is a sprite bank: its bytes, and its sprites with pixels as
// the indexed images bankinfo --extract would write of them.
struct bank_input {
    // Kept for the whole run, because add_bank takes the pixels from it and may do so twice, once
    // in each pass.
    std::vector<std::uint8_t> bytes;
    bank_parts parts;
    std::size_t blocks = 0;  // CLUT blocks present
    // Sprites without pixels are missing from it, so a position in the plan is not the sprite's
    // number in the bank; that number is the sprite's own index.
    extraction plan;
};

struct input {
    std::string name;
    std::optional<png_description> png;  // a PNG image (or a sprite sheet's), or
    std::optional<bank_input> bank;      // a bank
    std::optional<sheet_input> sheet;    // with png: the sprite sheet's description
    // Set by make_pass, and set afresh if there is a second pass. They are the link from the
    // maker's images back to the file they came from.
    std::size_t first_image = 0, images = 0;  // its images in the maker
};

// The bytes of an input that is not a PNG file, read again (or as kept).
run_result<std::vector<std::uint8_t>> input_bytes(const std::string& name) {
    // Copied out rather than lent, so that the bank_input owns its bytes and depends neither on
    // the kept streams nor on `loaded`, which ends with this function.
    for (const auto& [streamed, bytes] : streamed_images) {
        if (streamed == name) return std::vector<std::uint8_t>(bytes.bytes().begin(), bytes.bytes().end());
    }
    run_result<whole_file> loaded = load_whole_file(name.c_str());
    if (!loaded) return loaded.error;
    return std::vector<std::uint8_t>(loaded->bytes().begin(), loaded->bytes().end());
}

// An input whose first bytes are not the PNG signature, as a bank, checked
// as bankjoin checks an input.
run_result<bank_input> read_bank_input(const std::string& name) {
    run_result<std::vector<std::uint8_t>> bytes = input_bytes(name);
    if (!bytes) return bytes.error;
    bank_input bank;
    bank.bytes = std::move(*bytes);
    const std::span<const std::uint8_t> view(bank.bytes);
    // Told apart from other refusals so that the message can give both sizes. A file that is
    // neither kind fails here or in check_bank, and both messages say that it is no PNG file
    // either.
    if (view.size() < header_size) {
        return fail("not a PNG file, nor a sprite bank (" + plural(view.size(), "byte", "bytes") +
                    "; a bank has at least " + std::to_string(header_size) + ")");
    }
    const result<bank_parts> parts = check_bank(view);
    if (!parts) return fail("not a PNG file, nor a sprite bank (" + parts.error.reason + ")");
    bank.parts = *parts;
    bank.blocks = clut_blocks_present(view, bank.parts);
    bank.plan = plan_extraction(shown(name), view, bank.parts);
    return bank;
}

// Adds the sprites of a bank, each an indexed image of its own whose palette
// is its CLUT block. Sprites without pixels are left out.
run_status add_bank(bank_maker& maker, const input& in) {
    const bank_input& bank = *in.bank;
    // One image for each sprite of the plan, in the plan's order. make_from_images relies on this
    // when it matches image first_image + i with plan.sprites[i].
    for (const extracted_sprite& s : bank.plan.sprites) {
        const std::vector<std::uint8_t> indices = sprite_indices(bank.bytes, s);
        run_result<decoded_image> image = start_image(s.width, s.height, true, s.palette);
        if (!image) return image.error;
        for (std::uint32_t y = 0; y < s.height; ++y) {
            // Row y starts y * width indices in. The product is formed in size_t, so it does not
            // wrap at 32 bits on a 64-bit system. Start 0 and step 1 mean that the row has its
            // pixels side by side.
            put_indices(*image, y, 0, 1, indices.data() + std::size_t{y} * s.width, s.width);
        }
        const std::string label = shown(in.name) + ": sprite " + std::to_string(s.index);
        if (run_status added = add_image(maker, *image, label, true); !added.ok()) return added;
    }
    return done();
}

// A frame of a sheet as messages name it: hero.json: frame "walk 3".
std::string frame_name_shown(const std::string& json, const sheet_frame& f) {
    return shown(json) + ": " + frame_label(f.name);
}

// Decodes a sprite sheet's image whole and adds each frame as a sprite.
run_status add_sheet(bank_maker& maker, const std::string& json, const sheet_input& in) {
    run_result<png_reader_handle> opened = open_image(in.image);
    // The image is named in the failure because make_pass would otherwise blame the input, which
    // is the JSON file.
    if (!opened) return fail_in(shown(in.image), opened.error.reason);
    run_result<decoded_image> sheet = read_whole_png(**opened);
    if (!sheet) return fail_in(shown(in.image), sheet.error.reason);
    // Frames are added in the sheet's order, one image each, and none is skipped. make_from_images
    // counts on that when it gives frame k's name and duration to sprite first_sprite + k.
    for (const sheet_frame& f : in.sheet.frames) {
        run_result<decoded_image> image = frame_image(*sheet, f, shown(in.image));
        // frame_image may blame a file of its own, and that is kept. A failure without one
        // concerns the frame's description, so the JSON file is named.
        if (!image) return image.error.file ? image.error : fail_in(shown(json), image.error.reason);
        if (run_status added = add_image(maker, *image, frame_name_shown(json, f), true); !added.ok()) return added;
    }
    return done();
}

// "3 CLUT blocks (the fewest possible)", "5 CLUT blocks (at least 4 are
// needed)", "1 CLUT block": what was proven, and only that.
std::string blocks_text(const bank_maker& maker, std::size_t blocks) {
    std::string text = plural(blocks, "CLUT block", "CLUT blocks");
    // One block cannot be bettered, so nothing is added. Unless the sprites were packed, no claim
    // about a fewest number is made.
    if (blocks == 1 || !maker.packed) return text;
    if (maker.lower_bound >= blocks) return text + " (the fewest possible)";
    return text + " (at least " + std::to_string(maker.lower_bound) +
           (maker.lower_bound == 1 ? " is needed)" : " are needed)");
}

// Why a bank of `blocks` blocks is more than --max-cluts allows.
std::string too_many_blocks(const bank_maker& maker, std::size_t blocks, std::uint32_t allowed, const make_options& how) {
    const std::string allows = "; --max-cluts allows " + std::to_string(allowed);
    // Kept indices rule out rearranging the colours, so the count says nothing about how few
    // blocks could do. The message points to --remap instead.
    if (how.rule == clut_rule::keep_indices) {
        return "the sprites take " + plural(blocks, "CLUT block", "CLUT blocks") +
               " with their palette indices kept" + allows + " (--remap packs their colours afresh)";
    }
    if (how.rule == clut_rule::given) {
        return "the sprites use " + plural(blocks, "CLUT block", "CLUT blocks") + " of " + how.given_clut_name + allows;
    }
    // The claim goes no further than the bound. With 4 allowed and 6 made, a lower bound of 6 says
    // the sprites need 6, and a bound of 5 that they need at least 5. A bound of 3 leaves open
    // whether 4 would do, so the text below says they could not be fitted.
    if (maker.lower_bound >= blocks) return "the sprites need " + plural(blocks, "CLUT block", "CLUT blocks") + allows;
    if (maker.lower_bound > allowed) {
        return "the sprites need at least " + plural(maker.lower_bound, "CLUT block", "CLUT blocks") + allows;
    }
    return "could not fit the sprites in " + plural(allowed, "CLUT block", "CLUT blocks") + " (at least " +
           std::to_string(maker.lower_bound) + (maker.lower_bound == 1 ? " is needed)" : " are needed)");
}

// One making of the bank, in one CLUT block or in many.
struct made_pass {
    // The maker works in this memory through a span, so the two travel together and the buffer has
    // to last as long as the bank's bytes are read.
    big_buffer buffer;
    std::unique_ptr<bank_maker> maker;
};

// 0 when the bank was made into `pass`; 1 when refused (reported), or -1
// when it was refused only for want of more blocks and `retry` (not
// reported).
int make_pass(const options& o, std::vector<input>& inputs, const make_options& how, bank_capacity capacity,
              bool retry, made_pass& pass) {
    // The buffer is sized from the capacity summed up over the inputs before any pixel is decoded,
    // and is not enlarged while the images are added.
    const std::uint64_t buffer_size = bank_buffer_size(capacity, how);
    pass.buffer = allocate_big_buffer(buffer_size);
    if (!pass.buffer.data) {
        // Without -o there is no bank to blame, so the first input is named. There is one, as
        // parse refuses a command line without inputs.
        report(o.output ? *o.output : o.inputs.front(), std::strerror(ENOMEM));
        return 1;
    }
    run_result<std::unique_ptr<bank_maker>> started =
        start_bank(how, capacity, {pass.buffer.data.get(), static_cast<std::size_t>(buffer_size)});
    if (!started) {
        report(o.output ? *o.output : o.inputs.front(), started.error.reason);
        return 1;
    }
    pass.maker = std::move(*started);
    bank_maker& maker = *pass.maker;
    for (input& in : inputs) {
        in.first_image = maker.images.size();
        set_current_file(in.name.c_str());  // for a failed allocation's message
        // A sheet's input has `png` set as well, so the sheet is asked for and plain PNG is what
        // remains. Sheets and banks do not get `how`, since neither is cut into cells.
        const run_status added = in.bank    ? add_bank(maker, in)
                                 : in.sheet ? add_sheet(maker, in.name, *in.sheet)
                                            : add_png(maker, in.name, how);
        if (!added.ok()) {
            // Left unreported, as the caller starts again with many blocks and the user should not
            // see a failure that is then overcome. Other failures would recur and are final.
            if (retry && maker.needs_more_blocks) return -1;
            report(*added.error, in.name);
            return 1;
        }
        // Known only now, because a bank adds an image for each sprite and a sheet one for each
        // frame.
        in.images = maker.images.size() - in.first_image;
    }
    // Blocks are shared out after the last image, when the colours of all the sprites are known.
    // What fails from here on is the bank's, no longer one input's.
    if (how.many_blocks) {
        set_current_file((o.output ? *o.output : o.inputs.front()).c_str());
        if (const run_status placed = place_in_blocks(maker); !placed.ok()) {
            report(*placed.error, o.output ? *o.output : o.inputs.front());
            return 1;
        }
    }
    return 0;
}

int make_from_images(const options& o, const outputs& out) {
    make_options how;
    how.cell = o.cell;
    how.keep_empty = o.keep_empty;
    make_options frame_sizes = how;  // frames are sprites whole, never sliced
    frame_sizes.cell.reset();
    std::vector<std::string> read_files;  // for the dependency file, in the order read
    if (o.clut) {
        read_files.push_back(*o.clut);
        // Asked before the file is read, so a bank cannot serve as its own CLUT source and be
        // replaced in the same run.
        if (input_is_output(out, *o.clut)) return 1;
        const run_result<whole_file> loaded = load_whole_file(o.clut->c_str());
        if (!loaded) {
            report(*o.clut, loaded.error.reason);
            return 1;
        }
        const run_result<bank_parts> parts = check_bank(loaded->bytes());
        if (!parts) {
            report(*o.clut, parts.error.reason);
            return 1;
        }
        const std::size_t blocks = clut_blocks_present(loaded->bytes(), *parts);
        // At least one block is read, even for a count of 0, so that front() below has something
        // to give.
        for (std::size_t b = 0; b < std::max<std::size_t>(blocks, 1); ++b) {
            clut_block_entries block;
            for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
                block[i] = clut_entry_at(loaded->data.get() + parts->clut_at + b * clut_block_size, i);
            }
            how.given_cluts.push_back(block);
        }
        how.given_clut = how.given_cluts.front();
        how.given_clut_name = shown(*o.clut);
    }

    // First every image's header (and every bank): sizes are checked and the
    // CLUT rule is known before any pixel is decoded.
    std::vector<input> inputs;
    bank_capacity capacity;
    std::uint64_t largest_sprite = 0;
    // Stays true until an image that is not indexed turns up. Banks do not affect it, because
    // their sprites are indexed images already.
    bool every_image_indexed = true;
    for (const std::string& name : o.inputs) {
        if (input_is_output(out, name)) return 1;
        read_files.push_back(name);
        input in;
        in.name = name;
                // A sheet brings in two files, the JSON and the image it names. Both are kept
                // apart from the outputs and both go into the list for the dependency file.
                if (is_sheet_json(name)) {
            run_result<sheet_input> sheet = load_sheet_input(name);
            if (!sheet) {
                report(name, sheet.error.reason);
                return 1;
            }
            if (input_is_output(out, sheet->image)) return 1;
            read_files.push_back(sheet->image);
            const run_result<png_reader_handle> opened = open_image(sheet->image);
            if (!opened) {
                report(sheet->image, opened.error.reason);
                return 1;
            }
            png_description d = png_described(**opened);
            // Size, kind and depth are all that is used of this later; the pixels and their
            // palette are read again when the bank is made.
            d.palette.clear();
            for (const sheet_frame& f : sheet->sheet.frames) {
                if (const auto outside = frame_outside_sheet(f, d.width, d.height, shown(sheet->image))) {
                    report(name, frame_label(f.name) + ": " + *outside);
                    return 1;
                }
                // Checked against frame_sizes, which has no cell: a frame becomes one sprite of
                // its full source size even when --cell is given for other inputs.
                if (const run_status fits = check_image_size(f.source_w, f.source_h, frame_sizes); !fits.ok()) {
                    report(name, frame_label(f.name) + ": " + fits.reason());
                    return 1;
                }
                const bank_capacity add = image_capacity(f.source_w, f.source_h, frame_sizes);
                capacity.sprites += add.sprites;
                capacity.pixel_bytes += add.pixel_bytes;
                largest_sprite = std::max(largest_sprite, add.pixel_bytes);
            }
            every_image_indexed = every_image_indexed && d.kind == png_kind::indexed;
            in.png = d;
            in.sheet = std::move(*sheet);
            inputs.push_back(std::move(in));
            continue;
        }
        // PNG is tried first. The branches below choose a bank by the reason "not a PNG file"
        // together with code 0, so that text must match what open_image returns word for word, or
        // banks would no longer be accepted as inputs.
        const run_result<png_reader_handle> opened = open_image(name);
        bank_capacity add;
        if (opened) {
            png_description d = png_described(**opened);
            d.palette.clear();
            if (const run_status fits = check_image_size(d.width, d.height, how); !fits.ok()) {
                report(name, fits.reason());
                return 1;
            }
            add = image_capacity(d.width, d.height, how);
            every_image_indexed = every_image_indexed && d.kind == png_kind::indexed;
            in.png = d;
        } else if (opened.error.reason == "not a PNG file" && opened.error.code == 0 && is_stream(name)) {
            // A stream is judged by its first bytes and read no further: it
            // gives them only once, and may never end.
            report(name, "not a PNG file, and a stream is not read as a sprite bank");
            return 1;
        } else if (opened.error.reason == "not a PNG file" && opened.error.code == 0) {
            run_result<bank_input> bank = read_bank_input(name);
            if (!bank) {
                report(name, bank.error.reason);
                return 1;
            }
            for (const extracted_sprite& s : bank->plan.sprites) {
                // Default options, hence no cell: a bank's sprites are taken over whole, whatever
                // --cell says.
                if (const run_status fits = check_image_size(s.width, s.height, {}); !fits.ok()) {
                    report(name, "sprite " + std::to_string(s.index) + ": " + fits.reason());
                    return 1;
                }
                const bank_capacity one = image_capacity(s.width, s.height, {});
                add.sprites += one.sprites;
                add.pixel_bytes += one.pixel_bytes;
                largest_sprite = std::max(largest_sprite, one.pixel_bytes);
            }
            in.bank = std::move(*bank);
        } else {
            report(name, opened.error.reason);
            return 1;
        }
        capacity.sprites += add.sprites;
        capacity.pixel_bytes += add.pixel_bytes;
        // Cells of one image are equal in size, so the quotient is one cell's share: with 16
        // cells, a sixteenth of the image's bytes. An image that yields no sprite is passed over
        // to avoid dividing by zero. Banks have compared their sprites one by one above.
        if (in.png && add.sprites > 0) largest_sprite = std::max(largest_sprite, add.pixel_bytes / add.sprites);
        inputs.push_back(std::move(in));
    }
    // No bank holds more than max_bank_sprites sprites, whatever the cells.
    capacity.pixel_bytes = std::min(capacity.pixel_bytes, largest_sprite * max_bank_sprites);
    // One rule serves the whole bank. A single true-colour image among indexed ones is enough to
    // have the CLUT built from the colours for all of them, as --remap does; --clut comes before
    // either.
    how.rule = o.clut                          ? clut_rule::given
               : every_image_indexed && !o.remap ? clut_rule::keep_indices
                                                 : clut_rule::from_colours;

    // One CLUT block first, as most banks have: when the sprites need more,
    // they are made again, each of its own colours, and placed in blocks.
    const std::uint32_t allowed = o.max_cluts.value_or(max_bank_sprites);
    made_pass pass;
    // A retry makes sense only if more than one block is allowed. With --max-cluts 1 the first
    // failure is final and make_pass reports it itself.
    int made_once = make_pass(o, inputs, how, capacity, allowed > 1, pass);
    if (made_once < 0) {
        // Gives back the first buffer before the second is asked for, so that the two are not held
        // at the same time.
        pass = {};
        how.many_blocks = true;
        made_once = make_pass(o, inputs, how, capacity, false, pass);
    }
    if (made_once != 0) return 1;
    bank_maker& maker = *pass.maker;
    // A pass without many_blocks can end well only with a single block, so maker.blocks is
    // consulted for the other kind alone.
    const std::size_t blocks = how.many_blocks ? maker.blocks.size() : 1;
    if (blocks > allowed) {
        std::fflush(stdout);
        std::fprintf(stderr, "bankmake: %s\n", too_many_blocks(maker, blocks, allowed, how).c_str());
        return 1;
    }
    const made_bank made = finish_bank(maker);

    // Each image of the maker is a file's, a frame's or a bank sprite's.
    std::vector<std::size_t> file_of(maker.images.size());
    // Filled for sprites that come from a bank, with their number there. For the rest it stays
    // empty, and the cell number is used further down.
    std::vector<std::optional<std::uint32_t>> number_of(maker.images.size());
    bank_facts facts;
    facts.sprites.resize(maker.sprites.size());
    for (std::size_t f = 0; f < inputs.size(); ++f) {
        const input& in = inputs[f];
        for (std::size_t i = 0; i < in.images; ++i) {
            file_of[in.first_image + i] = f;
            if (in.bank) number_of[in.first_image + i] = static_cast<std::uint32_t>(in.bank->plan.sprites[i].index);
        }
        // Without this an empty sheet would look up an image that belongs to the next input, or
        // lies past the end.
        if (!in.sheet || in.images == 0) continue;
        // A frame is one sprite, kept even when empty.
        const std::size_t first_sprite = maker.images[in.first_image].first_sprite;
        const sprite_sheet& sheet = in.sheet->sheet;
        for (std::size_t k = 0; k < sheet.frames.size(); ++k) {
            sprite_facts& facts_of = facts.sprites[first_sprite + k];
            facts_of.frame = sheet.frames[k].name;
            facts_of.duration = sheet.frames[k].duration;
            // Without a pivot the two fields keep their unset state.
            if (const std::optional<sheet_point> pivot = frame_pivot(sheet, static_cast<std::uint32_t>(k))) {
                facts_of.pivot_x = pivot->x;
                facts_of.pivot_y = pivot->y;
            }
        }
        for (const sheet_tag& t : sheet.tags) {
            // A tag names its first and last frame, both included. From 2 to 5 in a sheet whose
            // sprites start at 10 becomes sprite 12 and a length of 5 - 2 + 1 = 4. Widening to
            // size_t first keeps the sum from wrapping at 32 bits.
            facts.tags.push_back({t.name, first_sprite + t.from, std::size_t{t.to} - t.from + 1, t.direction});
        }
    }
    std::vector<header_sprite> sprites;
    for (std::size_t k = 0; k < maker.sprites.size(); ++k) {
        const made_sprite& s = maker.sprites[k];
        // s.image leads to the maker's image, and file_of from there to the input. A bank's sprite
        // keeps the number it had in its bank; any other takes its cell's.
        const std::optional<std::uint32_t> number = inputs[file_of[s.image]].bank ? number_of[s.image] : s.cell;
        sprites.push_back({file_of[s.image], number, s.width, s.height, maker.entries[k].clut_index});
    }
    side_texts texts;
    // The texts come before the first byte is written, so a refused header or dependency name
    // leaves no output behind.
    if (make_side_texts(o, made.bytes, o.inputs, sprites, made.block_count, facts, read_files, texts) != 0) return 1;
    pending_outputs pending;
    if (const int written = write_outputs(o, out, made.bytes, texts, pending); written != 0) return written;

    // Warnings wait until the files have been written as pending, so a run that fails earlier
    // shows just its failure.
    print_warnings(maker.warnings, o.output ? shown(*o.output) : "");
    for (const input& in : inputs) {
        if (!in.bank) continue;
        for (const extracted_sprite& s : in.bank->plan.sprites) {
            if (s.width != s.entry.width) {
                std::fprintf(stderr, "bankmake: %s: warning: sprite %zu: %u pixels wide, of which the bank stores %u columns; it is made %u wide\n",
                             shown(in.name).c_str(), s.index, unsigned{s.entry.width}, s.width, s.width);
            }
            if (!s.grey) continue;
            std::fprintf(stderr, "bankmake: %s: warning: sprite %zu: CLUT index %u has no CLUT block in the bank (it has %zu); it takes a grey palette\n",
                         shown(in.name).c_str(), s.index, s.entry.clut_index, in.bank->blocks);
        }
        const std::size_t count = in.bank->parts.header.pblk_count;
        // The difference is what the plan dropped: 10 sprites in the header and 8 in the plan give
        // "2 sprites without pixels left out".
        if (in.bank->plan.sprites.size() < count) {
            std::fprintf(stderr, "bankmake: %s: warning: %s without pixels left out\n", shown(in.name).c_str(),
                         plural(count - in.bank->plan.sprites.size(), "sprite", "sprites").c_str());
        }
    }
    for (const input& in : inputs) {
        std::string line = shown(in.name) + ": ";
        if (in.bank) {
            line += "bank of " + plural(in.bank->parts.header.pblk_count, "sprite", "sprites") + ", " +
                    plural(in.bank->blocks, "CLUT block", "CLUT blocks");
            // The images of one input follow each other in the maker, so the first image's first
            // sprite and the sum of the counts describe one unbroken range. A bank that added
            // nothing gets no range.
            std::size_t first = 0, count = 0;
            for (std::size_t i = 0; i < in.images; ++i) {
                const made_image& m = maker.images[in.first_image + i];
                if (i == 0) first = m.first_sprite;
                count += m.sprites;
            }
            if (count > 0) line += ": " + sprite_range(first, count);
            std::fprintf(text_out, "%s\n", line.c_str());
            continue;
        }
        // What is not a bank has its PNG description set, for a sheet that of the image it names.
        const png_description& d = *in.png;
        const made_image& m = maker.images[in.first_image];
        if (in.sheet) line += shown(in.sheet->image) + " ";
        line += std::to_string(d.width) + "x" + std::to_string(d.height) + ", " + png_kind_name(d.kind) + " " +
                std::to_string(d.bit_depth) + "-bit" + (d.interlaced ? " interlaced" : "") + ": ";
        if (in.sheet) {
            const std::size_t frames = in.sheet->sheet.frames.size();
            line += plural(frames, "frame", "frames") + ", " + sprite_range(m.first_sprite, frames);
        } else if (o.cell) {
            // For 8 cells of which one is empty this gives "8 cells of 16x16, sprites 0 to 6; 1
            // empty cell left out". When no cell is left the range is dropped and the line ends ",
            // all empty and left out".
            line += plural(m.cells, "cell", "cells") + " of " + std::to_string(o.cell->width) + "x" +
                    std::to_string(o.cell->height);
            if (m.sprites > 0) line += ", " + sprite_range(m.first_sprite, m.sprites);
            if (m.skipped > 0) {
                line += m.sprites == 0 ? ", all empty and left out" : "; " + plural(m.skipped, "empty cell", "empty cells") + " left out";
            }
        } else {
            line += sprite_range(m.first_sprite, m.sprites);
        }
        std::fprintf(text_out, "%s\n", line.c_str());
    }
    const std::string source = how.rule == clut_rule::keep_indices ? "kept from the palettes"
                               : how.rule == clut_rule::given      ? "of " + how.given_clut_name
                                                                   : "built from the colours";
    // A bank of one block may come from the first pass, which does not use maker.blocks, so its
    // colours are taken from the finished bank.
    if (made.block_count == 1) {
        std::fprintf(text_out, "CLUT %s:%s\n", source.c_str(), clut_text(made.clut).c_str());
    } else {
        for (std::size_t b = 0; b < made.block_count; ++b) {
            std::fprintf(text_out, "CLUT block %zu %s:%s\n", b, source.c_str(), clut_text(maker.blocks[b]).c_str());
        }
    }
    print_result(o, maker.sprites.size(), made.bytes.size(), blocks_text(maker, made.block_count), read_files.size());
    // Last of all, because this flushes the lines above and only then replaces the files.
    return put_outputs_in_place(o, out, pending);
}

int make_from_planar(const options& o, const outputs& out) {
    const cell_size size = *o.planar;
    std::vector<make_warning> warnings;
    clut_block_entries clut;
    std::vector<std::string> read_files;
    if (o.palette12) {
        if (input_is_output(out, *o.palette12)) return 1;
        read_files.push_back(*o.palette12);
        // Not a byte more than a palette holds is read.
        input_shape palette;
        palette.most = palette12_size;
        // Gives a file that is too long the same wording as the length check after loading, which
        // is there for the files that are too short.
        palette.too_long = [](std::uint64_t length, bool more) { return check_palette12_length(length, more).reason(); };
        const run_result<whole_file> loaded =
            load_whole_file(o.palette12->c_str(), link_rule::follow, input_record::recorded, palette);
        if (!loaded) {
            report(*o.palette12, loaded.error.reason);
            return 1;
        }
        if (const run_status fits = check_palette12_length(loaded->size); !fits.ok()) {
            report(*o.palette12, fits.reason());
            return 1;
        }
        clut = palette12_clut(loaded->bytes());
    } else {
        clut = grey_ramp_clut();
        // No file is named, so print_warnings puts it down to the bank if there is one. It goes in
        // first and is printed ahead of the warnings from the making.
        warnings.push_back({"", "no --palette12 given; the CLUT is a grey ramp, with value 0 transparent"});
    }
    // Owns the bytes that `spans` merely looks at, so it has to live until make_planar_bank has
    // returned. The three lists run in step: entry f of each is about input f.
    std::vector<whole_file> data;
    std::vector<std::span<const std::uint8_t>> spans;
    std::vector<std::string> labels;
    for (const std::string& name : o.inputs) {
        if (input_is_output(out, name)) return 1;
        read_files.push_back(name);
        run_result<whole_file> loaded = load_whole_file(name.c_str());
        if (!loaded) {
            report(name, loaded.error.reason);
            return 1;
        }
        // Each file is judged alone, before the next is read, so the message can name the one
        // whose length does not suit the sprite size.
        if (const run_status fits = check_planar_length(loaded->size, size); !fits.ok()) {
            report(name, fits.reason());
            return 1;
        }
        data.push_back(std::move(*loaded));
        spans.push_back(data.back().bytes());
        labels.push_back(shown(name));
    }
    const run_result<planar_bank> made = make_planar_bank(spans, labels, size, clut);
    if (!made) {
        // Blames the file the failure carries; without one, the bank, or the first input when no
        // bank is to be written.
        report(made.error, o.output ? *o.output : o.inputs.front());
        return 1;
    }
    std::vector<header_sprite> sprites;
    for (std::size_t f = 0; f < made->sprites_per_file.size(); ++f) {
        // Sprites are numbered from 0 again within each file, as the cells of an image are. The
        // palette position is left at its default, as this bank has a single block.
        for (std::uint32_t k = 0; k < made->sprites_per_file[f]; ++k) {
            sprites.push_back({f, k, static_cast<std::uint8_t>(size.width), static_cast<std::uint8_t>(size.height)});
        }
    }
    const std::span<const std::uint8_t> bank{made->bytes.get(), made->size};
    side_texts texts;
    // One CLUT block, and no facts: names, durations, pivots and tags come from sheets, which this
    // way does not read.
    if (make_side_texts(o, bank, o.inputs, sprites, 1, bank_facts{}, read_files, texts) != 0) return 1;
    pending_outputs pending;
    if (const int written = write_outputs(o, out, bank, texts, pending); written != 0) {
        return written;
    }
    warnings.insert(warnings.end(), made->warnings.begin(), made->warnings.end());
    print_warnings(warnings, o.output ? shown(*o.output) : "");
    std::size_t first = 0, total = 0;
    for (std::size_t f = 0; f < made->sprites_per_file.size(); ++f) {
        const std::size_t n = made->sprites_per_file[f];
        std::string line = labels[f] + ": " + plural(n, "sprite", "sprites") + " of " + std::to_string(size.width) + "x" +
                           std::to_string(size.height);
        // `first` carries on from file to file: files of 4 and 6 sprites are shown as "sprites 0
        // to 3" and "sprites 4 to 9". A file without sprites gets no range.
        if (n > 0) line += ", " + sprite_range(first, n);
        std::fprintf(text_out, "%s\n", line.c_str());
        first += n;
        total += n;
    }
    if (o.palette12) {
        std::fprintf(text_out, "CLUT of the 12-bit palette %s:%s\n", shown(*o.palette12).c_str(), clut_text(clut).c_str());
    } else {
        std::fprintf(text_out, "CLUT, a grey ramp:%s\n", clut_text(clut).c_str());
    }
    print_result(o, total, made->size, "1 CLUT block", read_files.size());
    return put_outputs_in_place(o, out, pending);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before any output is opened. The table has four places, one for each file a run can
    // write.
    set_tracking_table(tracking_table);
    if (!prepare_process("bankmake")) return 1;
    install_out_of_memory_handler();
    options o;
    // The reason comes first and the whole usage text after it, both on standard error, with exit
    // status 2. From here on each way out passes its status through finish_standard_output, so
    // that a failed standard output is noticed as well.
    if (const auto wrong = parse(argc, argv, o)) {
        std::fprintf(stderr, "bankmake: %s\n%s", wrong->c_str(), usage);
        return finish_standard_output(2);
    }
    // Asked before --version, so help is shown when both are given. Neither touches an input or an
    // output.
    if (o.help) {
        print_out(usage);
        return finish_standard_output(0);
    }
    if (o.version) {
        print_out("bankmake " BANKJOIN_VERSION_STRING "\n");
        return finish_standard_output(0);
    }
    // The text goes out of the way of a bank or header written to standard
    // output.
    if ((o.output && is_standard_output(o.output->c_str())) || (o.header && is_standard_output(o.header->c_str())) ||
        (o.json && is_standard_output(o.json->c_str())) || (o.depfile && is_standard_output(o.depfile->c_str()))) {
        text_out = stderr;
    }
    outputs out;
    if (!prepare_outputs(o, out)) return finish_standard_output(1);
    const int exit_status = o.planar ? make_from_planar(o, out) : make_from_images(o, out);
    // written_note is still empty unless the outputs were put in place. If standard output fails
    // this late, it lets the message say that the files are there all the same.
    return finish_standard_output(exit_status, written_note);
}
