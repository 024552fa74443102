// SPDX-License-Identifier: MIT
// The files the process reads as its inputs, by device and inode with the
// name each was given, so that no output replaces one of them: an output
// that is the same file as an input, however it is named (a hard link, a
// symbolic link, /dev/fd/N), is refused before anything is written to it.
//
// load_whole_file records every file it reads (unless told the file is the
// command's own); prepare_output, open_output, write_output_file and
// save_png refuse a target that is an input. A command that checks its
// outputs before it reads anything records its inputs by name first.
//
// Process-wide and single-threaded, like the rest of files/. Nothing here
// prints.
#pragma once

#include <bankjoin/bank/result.h>

#include <sys/stat.h>

namespace bankjoin {

// Records the file `name` leads to (links followed) as an input. A name that
// leads nowhere records nothing: reading it will fail and say why.
void note_input(const char* name);

// Records the open file `fd`, opened as `name`, as an input.
void note_input(int fd, const char* name);

// Refuses a file that is one of the inputs: "is the same file as the input
// <name>", the input's name quoted for a message (quoted_name.h).
status check_not_an_input(const struct stat& st);

}  // namespace bankjoin
