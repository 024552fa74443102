// SPDX-License-Identifier: MIT
// What bankmake says of the bank it made: the warnings, on standard error,
// once every output is written and before any is put in place; then the
// summary, a line for each input, the CLUT and a line for each output, on
// the stream the outputs leave it (standard output, or standard error when
// an output goes there). The words come from make/make_summary.h.
#pragma once

#include <bankjoin/make/make_bank.h>
#include <bankjoin/make/planar_import.h>
#include <bankjoin/tool/bankmake_inputs.h>
#include <bankjoin/tool/bankmake_options.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bankjoin {

// The warnings of a made bank; one about the whole bank is the output's.
void print_warnings(const std::vector<make_warning>& warnings, const std::optional<std::string>& output);

// The warnings about the sprites of the banks among the inputs: one made
// narrower than the bank says, one whose CLUT block is missing, those
// without pixels left out.
void warn_of_bank_inputs(const std::vector<bankmake_input>& inputs);

// The summary of a bank made of images, to `text`.
void print_images_summary(std::FILE* text, const bankmake_options& options, const image_inputs& inputs,
                          const made_bank& made);

// The summary of a bank made of planar data, to `text`.
void print_planar_summary(std::FILE* text, const bankmake_options& options, const planar_inputs& inputs,
                          const planar_bank& made);

}  // namespace bankjoin
