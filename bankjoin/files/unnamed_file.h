// SPDX-License-Identifier: MIT
// Giving an unnamed file (made with O_TMPFILE) its name, the cheapest way
// the system allows: through the descriptor itself (linkat with
// AT_EMPTY_PATH), which Linux allows the process that opened the file from
// 6.10 on, and before that only one with CAP_DAC_READ_SEARCH (root); else
// through the file's entry in /proc/self/fd, which costs the system a look
// up of the process's own directory there (about 25 us a run on a virtual
// machine). Which way works is found once a process, by the first unnamed
// file; nothing here prints.
#pragma once

namespace bankjoin {

// Whether the unnamed file `fd`, opened by this process, can be given a
// name, by either way; asked of the system the first time only (one
// system call where the descriptor may be linked: a link whose new name
// lies "inside" the file itself, which no system can make, and which fails
// with ENOTDIR only once the file has been accepted; an access to
// /proc/self/fd otherwise).
bool unnamed_file_can_be_named(int fd);

// Links the open file `fd` under `path`, the way found by
// unnamed_file_can_be_named (through /proc/self/fd when it was never
// asked). 0, or the errno of the link: EEXIST when the name is taken.
int link_unnamed_file(int fd, const char* path);

}  // namespace bankjoin
