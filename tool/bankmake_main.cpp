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
#include <bankjoin/files/whole_file.h>
#include <bankjoin/make/c_header.h>
#include <bankjoin/make/decoded_image.h>
#include <bankjoin/make/make_bank.h>
#include <bankjoin/make/planar_import.h>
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

// One file at a time: the temporary bank, then the temporary header.
tracked_file tracking_table[2];  // the bank and its header, written together

const char* const usage =
    "Usage: bankmake [options] -o BANK IMAGE.png...\n"
    "       bankmake [options] IMAGE.png...\n"
    "       bankmake --planar WxH [--palette12 FILE] [-o BANK] DATA...\n"
    "Make a sprite bank of PNG images, one sprite per image or per cell, with one\n"
    "CLUT block. Without -o, check the images and say what the bank would be.\n"
    "\n"
    "  -o, --output=FILE    write the bank to FILE\n"
    "  --cell WxH           slice each image into cells of W x H pixels, row by row\n"
    "  --keep-empty         keep fully transparent cells, which are otherwise left out\n"
    "  --remap              build the CLUT from the colours even when every image is\n"
    "                       indexed (otherwise the palette indices are kept)\n"
    "  --clut BANK          use the first CLUT block of BANK; every colour must be in it\n"
    "  --header FILE.h      also write a C header of sprite constants (needs -o)\n"
    "  --planar WxH         read four-bitplane sprites of W x H (W a multiple of 16)\n"
    "                       from DATA files instead of PNG images\n"
    "  --palette12 FILE     with --planar: 16 big-endian 12-bit colour words (32 bytes)\n"
    "  -h, --help           show this help and exit\n"
    "  --version            show the version and exit\n"
    "  --                   end the options; every argument after it is an input\n"
    "\n"
    "Exit status: 0 when the bank was made (or could be), 1 when an input is\n"
    "refused or a file cannot be read or written, 2 for a usage error.\n";

struct options {
    std::optional<std::string> output, header, clut, palette12;
    std::optional<cell_size> cell, planar;
    bool keep_empty = false;
    bool remap = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> inputs;
};

// "16x16" as a size; nothing for anything else.
std::optional<cell_size> parse_size(const std::string& text) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 == text.size() || x > 9 || text.size() - x - 1 > 9) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != x && (text[i] < '0' || text[i] > '9')) return std::nullopt;
    }
    return cell_size{static_cast<std::uint32_t>(std::strtoul(text.substr(0, x).c_str(), nullptr, 10)),
                     static_cast<std::uint32_t>(std::strtoul(text.substr(x + 1).c_str(), nullptr, 10))};
}

// "what is wrong" for a usage error, or nothing.
std::optional<std::string> parse(int argc, char** argv, options& o) {
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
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
            bool has_value = false;
            if (arg.rfind("-o", 0) == 0 && arg.size() > 2 && arg[1] != '-') {
                name = "-o";
                value = arg.substr(2);
                has_value = true;
            } else if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
                has_value = true;
            }
            if (name == "--output") name = "-o";
            std::optional<std::string>* text = name == "-o"           ? &o.output
                                               : name == "--header"    ? &o.header
                                               : name == "--clut"      ? &o.clut
                                               : name == "--palette12" ? &o.palette12
                                                                       : nullptr;
            if (!text && name != "--cell" && name != "--planar") return "unknown option '" + arg + "'";
            if (!has_value) {
                if (i + 1 == argc) return "option '" + name + "' needs a value";
                value = argv[++i];
            }
            if (text) {
                if (*text) return "option '" + name + "' given twice";
                if (value.empty()) return "option '" + name + "' needs a file name";
                *text = value;
                continue;
            }
            std::optional<cell_size>& size = name == "--cell" ? o.cell : o.planar;
            if (size) return "option '" + name + "' given twice";
            size = parse_size(value);
            if (!size) return name + " takes WIDTHxHEIGHT, such as 16x16, not '" + value + "'";
            const std::optional<std::string> problem =
                name == "--cell" ? cell_size_problem(*size) : planar_size_problem(*size);
            if (problem) return name + ": " + *problem;
        }
    }
    if (o.help || o.version) return std::nullopt;
    if (o.planar) {
        if (o.cell) return "--cell does not go with --planar";
        if (o.remap) return "--remap does not go with --planar";
        if (o.clut) return "--clut does not go with --planar";
        if (o.keep_empty) return "--keep-empty does not go with --planar";
        if (o.inputs.empty()) return "no data file given";
    } else {
        if (o.palette12) return "--palette12 goes with --planar";
        if (o.keep_empty && !o.cell) return "--keep-empty goes with --cell";
        if (o.remap && o.clut) return "--remap does not go with --clut, which gives the CLUT";
        if (o.inputs.empty()) return "no image given";
    }
    if (o.header && !o.output) return "--header goes with -o";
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
    std::fflush(stdout);
    std::fprintf(stderr, "bankmake: %s: %s\n", shown_name.c_str(), reason.c_str());
}
void report(const std::string& name, const std::string& reason) { report_shown(shown(name), reason); }
// A failure that may name its own file (already as shown), else `name`'s.
void report(const run_failure& f, const std::string& name) {
    if (f.file) {
        report_shown(*f.file, f.reason);
    } else {
        report(name, f.reason);
    }
}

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
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // empty for an existing file
};

// Any file that exists (a pipe behind /dev/stdout too), by device and inode.
std::optional<file_place> existing_file(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return file_place{st.st_dev, st.st_ino, ""};
}

std::optional<file_place> place_of(const resolved_path& target) {
    if (target.exists) return existing_file(target.path);
    const std::size_t slash = target.path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.path.substr(0, slash);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return std::nullopt;
    return file_place{st.st_dev, st.st_ino, slash == std::string::npos ? target.path : target.path.substr(slash + 1)};
}

bool same_place(const std::optional<file_place>& a, const std::optional<file_place>& b) {
    return a && b && a->dev == b->dev && a->ino == b->ino && a->name == b->name;
}

// The bank and the header, prepared before any work is done.
struct outputs {
    std::optional<resolved_path> bank, header;
    std::optional<file_place> bank_place, header_place;
};

bool prepare_outputs(const options& o, outputs& out) {
    if (o.output) {
        run_result<resolved_path> target = prepare_output(o.output->c_str());
        if (!target) {
            report(*o.output, target.error.reason);
            return false;
        }
        out.bank = *target;
        out.bank_place = place_of(*out.bank);
    }
    if (o.header) {
        run_result<resolved_path> target = prepare_output(o.header->c_str());
        if (!target) {
            report(*o.header, target.error.reason);
            return false;
        }
        out.header = *target;
        out.header_place = place_of(*out.header);
        if (same_place(out.bank_place, out.header_place)) {
            report(*o.header, "is also the bank (-o); the header needs a file of its own");
            return false;
        }
    }
    return true;
}

// Refuses an input that is one of the outputs.
bool input_is_output(const options& o, const outputs& out, const std::string& input) {
    const std::optional<file_place> in = existing_file(input);
    if (!in) return false;
    if (same_place(in, out.bank_place)) {
        report(*o.output, "is the same file as the input " + shown(input));
        return true;
    }
    if (same_place(in, out.header_place)) {
        report(*o.header, "is the same file as the input " + shown(input));
        return true;
    }
    return false;
}

std::string clut_text(const clut_block_entries& clut) {
    std::string text;
    for (const std::uint16_t e : clut) {
        text += ' ';
        text += entry_text(e);
    }
    return text;
}

std::string sprite_range(std::size_t first, std::size_t count) {
    if (count == 1) return "sprite " + std::to_string(first);
    return "sprites " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Writes the bank and the header, both found writable before any work, and
// leaves them pending: they are put in place by put_outputs_in_place once
// the summary is out.
int write_outputs(const options& o, const outputs& out, std::span<const std::uint8_t> bank,
                  const std::string& header_text, pending_outputs& pending) {
    // Named as messages show them, for the failure.
    const std::string bank_name = o.output ? shown(*o.output) : std::string();
    const std::string header_name = o.header ? shown(*o.header) : std::string();
    std::vector<output_piece> pieces;
    if (out.bank) pieces.push_back({bank_name.c_str(), &*out.bank, bank});
    if (out.header) {
        const auto* text = reinterpret_cast<const std::uint8_t*>(header_text.data());
        pieces.push_back({header_name.c_str(), &*out.header, {text, header_text.size()}});
    }
    if (const run_status written = write_pending(pieces, pending); !written.ok()) {
        report(*written.error, o.output ? *o.output : std::string());
        return 1;
    }
    return 0;
}

// What is said of the outputs put in place, should standard output fail at
// the very end ("o.bnk was written").
std::string written_note;

// Puts the bank and the header in place together, once standard output has
// taken the summary: a standard output that fails leaves both as they were.
int put_outputs_in_place(const options& o, pending_outputs& pending) {
    if (const run_status said = flush_checked(text_out); !said.ok()) {
        std::fprintf(stderr, "bankmake: %s\n", said.reason().c_str());
        return 1;
    }
    if (const run_status placed = put_in_place(pending); !placed.ok()) {
        report(*placed.error, o.output ? *o.output : std::string());
        return 1;
    }
    if (o.output) {
        written_note = shown(*o.output) + (o.header ? " and " + shown(*o.header) + " were written" : " was written");
    }
    return 0;
}

void print_result(const options& o, std::size_t sprites, std::size_t size) {
    const std::string what = plural(sprites, "sprite", "sprites") + ", 1 CLUT block, " + plural(size, "byte", "bytes");
    if (o.output) {
        std::fprintf(text_out, "%s: %s\n", shown(*o.output).c_str(), what.c_str());
    } else {
        std::fprintf(text_out, "%s; nothing written (no -o)\n", what.c_str());
    }
    if (o.header) std::fprintf(text_out, "%s: C header of %s\n", shown(*o.header).c_str(), plural(sprites, "sprite", "sprites").c_str());
}

// A block of memory for the bank. A large one is asked for in huge pages
// where the system has them: filling 8 MB then takes a handful of page faults
// rather than two thousand, which costs as much as the work itself.
struct free_block {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
struct big_buffer {
    std::unique_ptr<std::uint8_t, free_block> data;
};

big_buffer allocate_big_buffer(std::uint64_t size) {
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    big_buffer buffer;
    if (size > SIZE_MAX - huge_page) return buffer;
    const auto n = static_cast<std::size_t>(size > 0 ? size : 1);
    if (n < huge_page) {
        buffer.data.reset(static_cast<std::uint8_t*>(std::malloc(n)));
        return buffer;
    }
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

run_result<png_reader_handle> open_image(const std::string& name) {
    for (const auto& [streamed, bytes] : streamed_images) {
        if (streamed == name) return open_png_memory(bytes.bytes());
    }
    struct stat st;
    if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // Judged by its signature before anything more is read.
        input_shape png;
        png.start_size = png_signature_size;
        png.judge_start = check_png_signature;
        run_result<whole_file> loaded = load_whole_file(name.c_str(), link_rule::follow, input_record::recorded, png);
        if (!loaded) return loaded.error;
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
    const std::uint32_t band = d.interlaced ? d.height : how.cell ? how.cell->height : d.height;
    // Rows of an indexed image that is not interlaced go straight into place,
    // of fewer than 8 bits as the file stores them.
    const bool direct = indexed && !d.interlaced;
    const bool stored = direct && d.bit_depth < 8;
    run_result<decoded_image> image =
        stored ? start_stored_indices(d.width, d.height, static_cast<std::uint8_t>(d.bit_depth), d.palette, band)
               : start_image(d.width, d.height, indexed, d.palette, band);
    if (!image) return image.error;
    if (run_status begun = begin_image(maker, *image, shown(name)); !begun.ok()) return begun;
    std::unique_ptr<std::uint8_t[]> row;
    if (!direct) {
        row.reset(new (std::nothrow) std::uint8_t[std::size_t{d.width} * 4]);
        if (!row) return run_failure{std::strerror(ENOMEM), std::nullopt, ENOMEM};
    }
    const std::uint64_t rows = png_row_count(d);
    for (std::uint64_t k = 0; k < rows; ++k) {
        std::uint8_t* into = direct ? index_row(*image, static_cast<std::uint32_t>(k)) : row.get();
        const run_result<png_row_place> at = stored ? read_png_row_as_stored(reader, into) : read_png_row(reader, into);
        if (!at) return at.error;
        if (indexed && !direct) {
            put_indices(*image, at->y, at->x0, at->dx, into, at->count);
        } else if (!indexed) {
            if (run_status put = put_colours(*image, at->y, at->x0, at->dx, into, at->count); !put.ok()) return put;
        }
        if (!d.interlaced && (k + 1) % band == 0) {
            if (run_status added = add_rows(maker, *image); !added.ok()) return added;
            if (k + 1 < d.height) move_to_rows(*image, static_cast<std::uint32_t>(k + 1));
        }
    }
    if (d.interlaced) {
        if (run_status added = add_rows(maker, *image); !added.ok()) return added;
    }
    if (run_status finished = finish_png(reader); !finished.ok()) return finished;
    end_image(maker);
    return done();
}

int make_from_images(const options& o, const outputs& out) {
    make_options how;
    how.cell = o.cell;
    how.keep_empty = o.keep_empty;
    if (o.clut) {
        if (input_is_output(o, out, *o.clut)) return 1;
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
        for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
            how.given_clut[i] = clut_entry_at(loaded->data.get() + parts->clut_at, i);
        }
        how.given_clut_name = shown(*o.clut);
    }

    // First every image's header: sizes are checked and the CLUT rule is
    // known before any pixel is decoded.
    struct probed {
        png_description description;
    };
    std::vector<probed> images;
    bank_capacity capacity;
    std::uint64_t largest_sprite = 0;
    bool every_image_indexed = true;
    for (const std::string& name : o.inputs) {
        if (input_is_output(o, out, name)) return 1;
        const run_result<png_reader_handle> opened = open_image(name);
        if (!opened) {
            report(name, opened.error.reason);
            return 1;
        }
        png_description d = png_described(**opened);
        d.palette.clear();
        if (const run_status fits = check_image_size(d.width, d.height, how); !fits.ok()) {
            report(name, fits.reason());
            return 1;
        }
        const bank_capacity add = image_capacity(d.width, d.height, how);
        capacity.sprites += add.sprites;
        capacity.pixel_bytes += add.pixel_bytes;
        if (add.sprites > 0) largest_sprite = std::max(largest_sprite, add.pixel_bytes / add.sprites);
        every_image_indexed = every_image_indexed && d.kind == png_kind::indexed;
        images.push_back({d});
    }
    // No bank holds more than max_bank_sprites sprites, whatever the cells.
    capacity.pixel_bytes = std::min(capacity.pixel_bytes, largest_sprite * max_bank_sprites);
    how.rule = o.clut                          ? clut_rule::given
               : every_image_indexed && !o.remap ? clut_rule::keep_indices
                                                 : clut_rule::from_colours;

    const std::uint64_t buffer_size = bank_buffer_size(capacity);
    big_buffer buffer = allocate_big_buffer(buffer_size);
    if (!buffer.data) {
        report(o.output ? *o.output : o.inputs.front(), std::strerror(ENOMEM));
        return 1;
    }
    run_result<std::unique_ptr<bank_maker>> started =
        start_bank(how, capacity, {buffer.data.get(), static_cast<std::size_t>(buffer_size)});
    if (!started) {
        report(o.output ? *o.output : o.inputs.front(), started.error.reason);
        return 1;
    }
    bank_maker& maker = **started;
    for (const std::string& name : o.inputs) {
        if (const run_status added = add_png(maker, name, how); !added.ok()) {
            report(*added.error, name);
            return 1;
        }
    }
    const made_bank made = finish_bank(maker);

    std::string header_text;
    if (o.header) {
        std::vector<header_sprite> sprites;
        for (const made_sprite& s : maker.sprites) sprites.push_back({s.image, s.cell, s.width, s.height});
        const run_result<std::string> text = c_header_text(*o.header, *o.output, o.inputs, sprites);
        if (!text) {
            report(*o.header, text.error.reason);
            return 1;
        }
        header_text = *text;
    }
    pending_outputs pending;
    if (const int written = write_outputs(o, out, made.bytes, header_text, pending); written != 0) return written;

    print_warnings(maker.warnings, o.output ? shown(*o.output) : "");
    for (std::size_t i = 0; i < images.size(); ++i) {
        const png_description& d = images[i].description;
        const made_image& m = maker.images[i];
        std::string line = shown(o.inputs[i]) + ": " + std::to_string(d.width) + "x" + std::to_string(d.height) + ", " +
                           png_kind_name(d.kind) + " " + std::to_string(d.bit_depth) + "-bit" +
                           (d.interlaced ? " interlaced" : "") + ": ";
        if (o.cell) {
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
    const char* source = how.rule == clut_rule::keep_indices ? "CLUT kept from the palettes:"
                         : how.rule == clut_rule::given      ? nullptr
                                                             : "CLUT built from the colours:";
    if (source) {
        std::fprintf(text_out, "%s%s\n", source, clut_text(made.clut).c_str());
    } else {
        std::fprintf(text_out, "CLUT of %s:%s\n", how.given_clut_name.c_str(), clut_text(made.clut).c_str());
    }
    print_result(o, maker.sprites.size(), made.bytes.size());
    return put_outputs_in_place(o, pending);
}

int make_from_planar(const options& o, const outputs& out) {
    const cell_size size = *o.planar;
    std::vector<make_warning> warnings;
    clut_block_entries clut;
    if (o.palette12) {
        if (input_is_output(o, out, *o.palette12)) return 1;
        // Not a byte more than a palette holds is read.
        input_shape palette;
        palette.most = palette12_size;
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
        warnings.push_back({"", "no --palette12 given; the CLUT is a grey ramp, with value 0 transparent"});
    }
    std::vector<whole_file> data;
    std::vector<std::span<const std::uint8_t>> spans;
    std::vector<std::string> labels;
    for (const std::string& name : o.inputs) {
        if (input_is_output(o, out, name)) return 1;
        run_result<whole_file> loaded = load_whole_file(name.c_str());
        if (!loaded) {
            report(name, loaded.error.reason);
            return 1;
        }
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
        report(made.error, o.output ? *o.output : o.inputs.front());
        return 1;
    }
    std::string header_text;
    if (o.header) {
        std::vector<header_sprite> sprites;
        for (std::size_t f = 0; f < made->sprites_per_file.size(); ++f) {
            for (std::uint32_t k = 0; k < made->sprites_per_file[f]; ++k) {
                sprites.push_back({f, k, static_cast<std::uint8_t>(size.width), static_cast<std::uint8_t>(size.height)});
            }
        }
        const run_result<std::string> text = c_header_text(*o.header, *o.output, o.inputs, sprites);
        if (!text) {
            report(*o.header, text.error.reason);
            return 1;
        }
        header_text = *text;
    }
    pending_outputs pending;
    if (const int written = write_outputs(o, out, {made->bytes.get(), made->size}, header_text, pending); written != 0) {
        return written;
    }
    warnings.insert(warnings.end(), made->warnings.begin(), made->warnings.end());
    print_warnings(warnings, o.output ? shown(*o.output) : "");
    std::size_t first = 0, total = 0;
    for (std::size_t f = 0; f < made->sprites_per_file.size(); ++f) {
        const std::size_t n = made->sprites_per_file[f];
        std::string line = labels[f] + ": " + plural(n, "sprite", "sprites") + " of " + std::to_string(size.width) + "x" +
                           std::to_string(size.height);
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
    print_result(o, total, made->size);
    return put_outputs_in_place(o, pending);
}

}  // namespace

int main(int argc, char** argv) {
    set_tracking_table(tracking_table);
    if (!prepare_process("bankmake")) return 1;
    install_out_of_memory_handler();
    options o;
    if (const auto wrong = parse(argc, argv, o)) {
        std::fprintf(stderr, "bankmake: %s\n%s", wrong->c_str(), usage);
        return finish_standard_output(2);
    }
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
    if ((o.output && is_standard_output(o.output->c_str())) || (o.header && is_standard_output(o.header->c_str()))) {
        text_out = stderr;
    }
    outputs out;
    if (!prepare_outputs(o, out)) return finish_standard_output(1);
    const int exit_status = o.planar ? make_from_planar(o, out) : make_from_images(o, out);
    return finish_standard_output(exit_status, written_note);
}
