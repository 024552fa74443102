// SPDX-License-Identifier: MIT
// bankmake [options] -o BANK IMAGE.png...    make a sprite bank from PNG images
// bankmake [options] IMAGE.png...            check only: say what would be made
// bankmake --planar WxH [--palette12 FILE] [-o BANK] DATA...
//
// Exit status 0 when the bank was made (or, without -o, could be), 1 when an
// input is refused or a file cannot be read or written, 2 for a usage error.
#include <bankjoin/files/cleanup.h>
#include <bankjoin/tool/bankmake_options.h>
#include <bankjoin/tool/bankmake_run.h>
#include <bankjoin/tool/command_line.h>
#include <bankjoin/tool/messages.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace bankjoin;

namespace {

// One string, joined by the compiler from adjacent literals, so a line without its own \n runs
// into the next. Descriptions start after 23 columns: "  --clut FILE" takes 13 and is padded with
// 10 spaces, while "  --transparent #RRGGBB" fills all 23 and so puts its description on the next
// line. The text is written by hand, apart from bankmake_option_table(), so a change to an option
// or an exit status has to be made here as well.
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
    "  --pad                give an image or frame of odd width a transparent column\n"
    "                       on its right (cells of --cell are never padded)\n"
    "  --unique             leave out sprites that repeat an earlier one (same size,\n"
    "                       pixels and colours); their names stand for the one kept\n"
    "  --share              sprites of the same pixels (repeats, palette swaps) share\n"
    "                       one copy of them; bankjoin refuses to merge such a bank\n"
    "  --remap              build the CLUT from the colours even when every image is\n"
    "                       indexed (otherwise the palette indices are kept)\n"
    "  --clut FILE          use the CLUT blocks of a bank, or of a .gpl, .pal, .hex or\n"
    "                       .act palette (16 colours a block); each sprite goes to\n"
    "                       the first block that holds all of its colours\n"
    "  --transparent #RRGGBB\n"
    "                       make pixels of this colour transparent: a key colour for\n"
    "                       art without alpha, and in a --clut palette\n"
    "  --max-cluts N        refuse a bank of more than N CLUT blocks (1 to 65535)\n"
    "  --header FILE.h      also write a C header of sprite constants (needs -o)\n"
    "  --json FILE          also write the bank's description as JSON (needs -o)\n"
    "  --depfile FILE       also write a make rule: the outputs depend on every\n"
    "                       file read (needs -o)\n"
    "  --prefix-names       start the header's names of a sheet's frames and tags\n"
    "                       with the sheet's file name (HERO_RED_WALK_3)\n"
    "  --planar WxH         read four-bitplane sprites of W x H (W a multiple of 16)\n"
    "                       from DATA files instead of PNG images\n"
    "  --palette12 FILE     with --planar: 16 big-endian 12-bit colour words (32 bytes)\n"
    "  -q, --quiet          say only warnings and errors, no summary\n"
    "  -h, --help           show this help and exit\n"
    "  --version            show the version and exit\n"
    "  --                   end the options; every argument after it is an input\n"
    "\n"
    "Exit status: 0 when the bank was made (or could be), 1 when an input is\n"
    "refused or a file cannot be read or written, 2 for a usage error.\n";

}  // namespace

// Runs in one pass: set up the process, fill `options` from the command line, hand them to
// run_bankmake, then turn its result into an exit status. Status 1 is chosen here; the status of a
// run that ends at the command line comes from read_command_line.
int main(int argc, char** argv) {
    if (!prepare_process("bankmake")) return 1;
    // Installed before the options, the option table and the operand list are built, since these
    // may allocate too.
    install_out_of_memory_handler();
    bankmake_options options;
    // Both lambdas hold `options` by reference, so it is declared before `spec` and must outlive
    // it. The first is given an option by its number and stores its value; the second is given the
    // operands and checks them together with the options.
    const command_spec spec{
        usage, bankmake_option_table(),
        [&](std::size_t option, const std::string& value) { return take_bankmake_option(options, option, value); },
        [&](std::span<const char* const> operands) { return check_bankmake_options(options, operands); }};
    std::vector<const char*> operands;
    // When is_done is set the run ends here, before any input is looked at. Past this point only
    // `options` goes on to run_bankmake, so whatever it needs of the operands must have been put
    // there during parsing.
    if (const command_line_outcome line = read_command_line(argc, argv, spec, operands); line.is_done)
        return line.exit_status;
    const result<std::string> written = run_bankmake(options);
    if (!written) {
        report(written.error);
        // The value finish_standard_output returns is the exit status, on this path as on the
        // successful one; the 1 is only what it is given.
        return finish_standard_output(1);
    }
    // Dereferencing `written` is valid only here, after the failure branch has returned.
    return finish_standard_output(0, *written);
}
