// SPDX-License-Identifier: MIT
// bankmake [options] -o BANK IMAGE.png...    make a sprite bank from PNG images
// bankmake [options] IMAGE.png...            check only: say what would be made
// bankmake --planar WxH [--palette12 FILE] [-o BANK] DATA...
//
// Exit status 0 when the bank was made (or, without -o, could be), 1 when an
// input is refused or a file cannot be read or written, 2 for a usage error.
#include <bankjoin/files/cleanup.h>
#include <bankjoin/make/make_bank.h>
#include <bankjoin/make/planar_import.h>
#include <bankjoin/tool/command_line.h>
#include <bankjoin/tool/make_run.h>
#include <bankjoin/tool/messages.h>

#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace bankjoin;

namespace {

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

// The options, in the order take_option knows them by.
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
};

status take_option(bankmake_options& o, std::size_t option, const std::string& value) {
    const std::string name = option_table[option].name;
    if (option < 6) {
        std::optional<std::string>* const texts[] = {&o.output, &o.header, &o.clut, &o.palette12, &o.json, &o.depfile};
        *texts[option] = value;
    } else if (option < 8) {
        std::optional<cell_size>& size = option == 6 ? o.cell : o.planar;
        size = parse_size(value);
        if (!size) return fail(name + " takes WIDTHxHEIGHT, such as 16x16, not " + quoted_argument(value));
        const status usable = name == "--cell" ? check_cell_size(*size) : check_planar_size(*size);
        if (!usable.ok()) return fail(name + ": " + usable.reason());
    } else if (option == 8) {
        const bool digits =
            !value.empty() && value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
        const unsigned long n = digits ? std::strtoul(value.c_str(), nullptr, 10) : 0;
        if (n < 1 || n > max_bank_sprites) {
            return fail("--max-cluts takes a number of CLUT blocks from 1 to " + std::to_string(max_bank_sprites) +
                        ", not " + quoted_argument(value));
        }
        o.max_cluts = static_cast<std::uint32_t>(n);
    } else if (option == 9) {
        o.keep_empty = true;
    } else {
        o.remap = true;
    }
    return done();
}

// Whether the options and inputs go together, the inputs taken into `o`.
status check_options(bankmake_options& o, std::span<const char* const> operands) {
    o.inputs.assign(operands.begin(), operands.end());
    if (o.planar) {
        if (o.cell) return fail("--cell does not go with --planar");
        if (o.remap) return fail("--remap does not go with --planar");
        if (o.clut) return fail("--clut does not go with --planar");
        if (o.keep_empty) return fail("--keep-empty does not go with --planar");
        if (o.max_cluts) return fail("--max-cluts does not go with --planar, which makes one CLUT block");
        if (o.inputs.empty()) return fail("no data file given");
    } else {
        if (o.palette12) return fail("--palette12 goes with --planar");
        if (o.keep_empty && !o.cell) return fail("--keep-empty goes with --cell");
        if (o.remap && o.clut) return fail("--remap does not go with --clut, which gives the CLUT");
        if (o.inputs.empty()) return fail("no image given");
    }
    if (o.header && !o.output) return fail("--header goes with -o");
    if (o.json && !o.output) return fail("--json goes with -o");
    if (o.depfile && !o.output) return fail("--depfile goes with -o");
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    if (!prepare_process("bankmake")) return 1;
    install_out_of_memory_handler();
    bankmake_options o;
    const command_spec spec{usage, option_table,
                            [&](std::size_t option, const std::string& value) { return take_option(o, option, value); },
                            [&](std::span<const char* const> operands) { return check_options(o, operands); }};
    std::vector<const char*> operands;
    if (const command_line_outcome line = read_command_line(argc, argv, spec, operands); line.is_done)
        return line.exit_status;
    std::string written_note;
    const int exit_status = run_bankmake(o, written_note);
    return finish_standard_output(exit_status, written_note);
}
