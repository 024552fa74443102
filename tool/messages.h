// What every command shares in talking to the user: its messages on
// standard error. Only tool/ prints, and a command reports through here.
//
// Messages are one line each: "<command>: <file>: <reason>", or
// "<command>: <reason>" when no one file is to blame, the command being the
// name given to prepare_process (files/cleanup.h). A file's name is quoted
// when it holds control characters (files/quoted_name.h); the reason is
// printed as it is.
#pragma once

#include "bank/result.h"

#include <string>
#include <string_view>

void report(const char* file, const std::string& reason);

// A failure, blamed on its own file if it names one, else on `file`
// (nothing for none).
void report(const failure& why, const char* file = nullptr);

// An argument shown in a usage message: in single quotes ('--frobnicate'),
// or quoted for a shell when it holds control characters.
std::string quoted_argument(std::string_view argument);
