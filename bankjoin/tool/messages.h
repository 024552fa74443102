// SPDX-License-Identifier: MIT
// What every command shares in talking to the user: its messages on
// standard error, its text on standard output, and the check of standard
// output at exit. Only tool/ prints, and a command prints through here.
//
// Messages are one line each: "<command>: <file>: <reason>", or
// "<command>: <reason>" when no one file is to blame, the command being the
// name given to prepare_process (files/cleanup.h). A file's name is quoted
// when it holds control characters (base/quoted_name.h); the reason is
// printed as it is.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/base/formatted.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace bankjoin {

// Anything standard output holds is written out first, so that the message
// stands after the lines it follows.
void report(const char* file, const std::string& reason);
inline void report(const std::string& file, const std::string& reason) { report(file.c_str(), reason); }

// A failure, blamed on its own file if it names one, else on `file`
// (nothing for none).
void report(const failure& why, const char* file = nullptr);
inline void report(const failure& why, const std::string& file) { report(why, file.c_str()); }

// "<command>: <file>: warning: <text>", or "<command>: warning: <text>" for
// no file (null or empty).
void warn(const char* file, const std::string& text);
inline void warn(const std::string& file, const std::string& text) { warn(file.c_str(), text); }

// An argument shown in a usage message: in single quotes ('--frobnicate'),
// or quoted for a shell when it holds control characters.
std::string quoted_argument(std::string_view argument);

// Writes text to `stream`; for standard output, the first failure is kept,
// with the system's reason, for finish_standard_output.
void print_to(std::FILE* stream, std::string_view text);
inline void print_out(std::string_view text) { print_to(stdout, text); }

// The rule every command keeps: what it prints on standard output is written
// out before the outputs it tells of are put in place, so that a standard
// output that fails (a full disk) leaves them as they were. Writes out what
// `stream` holds; for standard output, a failure now or earlier is the
// failure "write error on standard output: <reason>", said once: it is not
// said again at exit. Anything but standard output (standard error, whose
// failures cannot be told) is done.
status flush_checked(std::FILE* stream);

// Whether `name` leads to the same file as standard output (a command's
// other text then goes to standard error, out of the way of the output).
bool is_standard_output(const char* name);

// At the end of a command: writes out what standard output still holds and
// closes it. If anything written to it failed (and was not said by
// flush_checked), says "<command>: write error on standard output: <reason>"
// ("Bad file descriptor" when it was closed at start), followed by
// " (<written> ...)" when `written` names the outputs already put in place,
// and the result is 1 where `exit_status` was 0; otherwise the result is
// `exit_status`.
int finish_standard_output(int exit_status, const std::string& written = {});

// Makes an allocation that fails where no result can carry the failure (in
// a container, a string) end the command as a failure: its files removed,
// "<command>: <file>: Cannot allocate memory", exit status 1, rather than an
// abort.
void install_out_of_memory_handler();

// The file the command is working on, named by that message.
void set_current_file(const char* file);

}  // namespace bankjoin
