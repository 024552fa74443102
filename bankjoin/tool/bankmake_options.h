// SPDX-License-Identifier: MIT
// What bankmake's command line asks for, and the checks of it that are not
// the command-line reader's (tool/command_line.h): each option's value, and
// whether the options and inputs go together. A check's failure is a usage
// error, in the words the reader prints. Nothing here prints.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/make/make_bank.h>
#include <bankjoin/tool/command_line.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bankjoin {

struct bankmake_options {
    std::optional<std::string> output, header, clut, palette12, json, depfile;
    std::optional<cell_size> cell, planar;
    std::optional<std::uint32_t> max_cluts;
    std::optional<rgba_colour> transparent;  // --transparent: the key colour (alpha 255)
    bool keep_empty = false;
    bool remap = false;
    bool pad = false;           // an odd width gets a transparent column on the right
    bool unique = false;        // repeats of a sprite are left out
    bool share = false;         // sprites of the same pixels point at one copy of them
    bool quiet = false;         // no summary: only warnings and errors
    bool prefix_names = false;  // a sheet's frame and tag names start with its file's name
    std::vector<std::string> inputs;
};

// bankmake's options, for the command-line reader: each by its place here.
std::span<const option_spec> bankmake_option_table();

// Takes option `option` (its place in bankmake_option_table) with `value`
// into `options`: why its value is refused ("--cell takes WIDTHxHEIGHT, such
// as 16x16, not 'x'"), or done.
status take_bankmake_option(bankmake_options& options, std::size_t option, const std::string& value);

// Takes the operands as the inputs; whether the options and inputs go
// together ("--header goes with -o"), or done.
status check_bankmake_options(bankmake_options& options, std::span<const char* const> operands);

// What the options ask of the maker before any input is looked at: cells,
// empty cells kept. The CLUT rule and the given blocks come with the inputs.
make_options make_settings_of(const bankmake_options& options);

// The file a failure of the whole bank is blamed on: the bank, or without
// one the first input.
const std::string& bank_file_named(const bankmake_options& options);

}  // namespace bankjoin
