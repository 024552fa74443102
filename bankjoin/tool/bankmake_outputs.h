// SPDX-License-Identifier: MIT
// bankmake's outputs (the bank, the C header, the JSON description, the
// dependency file): every one found writable before any input is read, the
// texts beside the bank made, all of them written and left pending, and
// put in place together once standard output has taken the summary, so
// that a standard output that fails leaves every one as it was. A failure
// names the file it is about (bank/result.h: blamed_on); nothing here prints.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/files/output_file.h>
#include <bankjoin/make/c_header.h>
#include <bankjoin/tool/bankmake_options.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace bankjoin {

// One output: what it is ("the bank"), the option that names it ("-o"), its
// name as given (in the options, which outlive it), and where it leads.
struct bankmake_output {
    const char* what = "";
    const char* option = "";
    const std::string* name = nullptr;
    resolved_path target;
    target_identity place;
};

struct bankmake_outputs {
    std::vector<bankmake_output> all;  // those asked for, in the order -o, --header, --json, --depfile
    // Where the summary goes: standard output, or standard error when an
    // output is standard output.
    std::FILE* text = stdout;
};

// Every output asked for, found writable, each a file of its own: "is also
// the bank (-o); the header needs a file of its own".
result<bankmake_outputs> find_outputs_writable(const bankmake_options& options);

// Refuses an input that is one of the outputs: "<output>: is the same file
// as the input <input>".
status refuse_if_output(const bankmake_outputs& outputs, const std::string& input);

// The made bank as the texts beside it tell of it.
struct bank_description {
    std::span<const std::uint8_t> bytes;
    std::vector<header_sprite> sprites;
    std::size_t clut_count = 1;
    bank_facts facts;
};

// Makes the texts beside the bank (the header, the JSON description, the
// dependency rule on `read_files`) and writes every output, leaving them
// pending in `pending` for put_outputs_in_place.
status write_outputs(const bankmake_options& options, const bankmake_outputs& outputs, const bank_description& bank,
                     std::span<const std::string> read_files, pending_outputs& pending);

// Once the summary is said: writes out what `outputs.text` holds, then puts
// every output in place. What is to be said of them should standard output
// fail at the very end ("o.bnk and o.h were written"), empty without -o.
result<std::string> put_outputs_in_place(const bankmake_options& options, const bankmake_outputs& outputs,
                                         pending_outputs& pending);

}  // namespace bankjoin
