// SPDX-License-Identifier: MIT
// bankmake's work, once its command line is read: the outputs found
// writable before anything is read, every input looked at (sizes, the CLUT
// rule), the bank made in one CLUT block or, when its sprites need more, in
// many, the texts beside it, the summary, and the outputs put in place once
// standard output took it. Every failure is reported here, through
// tool/messages.
#pragma once

#include <bankjoin/make/make_bank.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bankjoin {

// What the command line asks for.
struct bankmake_options {
    std::optional<std::string> output, header, clut, palette12, json, depfile;
    std::optional<cell_size> cell, planar;
    std::optional<std::uint32_t> max_cluts;
    bool keep_empty = false;
    bool remap = false;
    std::vector<std::string> inputs;
};

// Makes the bank (or, without an output, says what it would be); the exit
// status, 0 or 1. `written_note` says which outputs were put in place, for
// a standard output that fails at the very end ("o.bnk was written").
int run_bankmake(const bankmake_options& o, std::string& written_note);

}  // namespace bankjoin
