// SPDX-License-Identifier: MIT
// The one reader of bankinfo's and bankmake's command lines (bankjoin has no
// options: every argument is a file name). It keeps the rules the commands
// share in one place:
// - options and operands in any order; "--" ends the options, and "-" or an
//   empty argument is an operand;
// - an option's value as "--name=value", "--name value", and for a short
//   option also "-nvalue";
// - a usage error is "<command>: <reason>" and "Try '<command> --help' for
//   more information." on standard error, exit status 2; an unknown option
//   is named quoted (quoted_argument), as every usage message names an
//   argument, and a long one that is one edit (a character inserted,
//   deleted or replaced, two swapped) from a real one ends in "; did you
//   mean --cell?";
// - -h or --help prints the usage text, --version "<command> <version>",
//   on standard output, exit status 0; help comes first, and both once the
//   whole line is read (an error in it is still an error).
#pragma once

#include <bankjoin/bank/result.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace bankjoin {

struct option_spec {
    const char* name;             // as messages name it: "--png", "-o"
    const char* alias = nullptr;  // another spelling of it: "--output"
    bool takes_value = false;
    bool once = false;            // given twice is a usage error
    const char* needs = nullptr;  // "a file name": an empty value is refused as wanting one
};

struct command_spec {
    const char* usage;  // the whole usage text, ending in '\n'
    std::span<const option_spec> options;
    // Each option as it is read, by its place in `options`, with its value
    // ("" for one without): why it is a usage error, or done.
    std::function<status(std::size_t option, const std::string& value)> take;
    // Once the line is read (and neither help nor version was asked for):
    // why the options and operands do not go together, or done.
    std::function<status(std::span<const char* const> operands)> check;
};

// What the command does once its line is read: run, with its operands; or
// end at once with `exit_status`, everything said and standard output
// finished (a usage error: 2; --help or --version: 0, or 1 when standard
// output failed).
struct command_line_outcome {
    bool is_done = false;  // true: end with exit_status; false: run
    int exit_status = 0;   // meaningful only when is_done

    static command_line_outcome run() { return {}; }
    static command_line_outcome done_with(int code) { return {true, code}; }
};

// Reads the command line, the operands into `operands`.
command_line_outcome read_command_line(int argc, char** argv, const command_spec& spec,
                                       std::vector<const char*>& operands);

}  // namespace bankjoin
