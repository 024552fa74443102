/*
 * Formats error lines for standard error: the overload taking a failure only settles which file to
 * blame, then passes on to the one that prints.
 */
#include "messages.h"

#include "files/cleanup.h"
#include "files/quoted_name.h"

#include <cstdio>

void report(const char* file, const std::string& reason) {
    if (file) {
        std::fprintf(stderr, "%s: %s: %s\n", command_name(), quoted_name(file).c_str(), reason.c_str());
    } else {
        std::fprintf(stderr, "%s: %s\n", command_name(), reason.c_str());
    }
}

void report(const failure& why, const char* file) {
    // If both are null, the line is printed without a file name.
    report(why.file ? why.file->c_str() : file, why.reason);
}

std::string quoted_argument(std::string_view argument) {
    if (is_printable_name(argument)) return "'" + std::string(argument) + "'";
    return quoted_name(argument);
}

