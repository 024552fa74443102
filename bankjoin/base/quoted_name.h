// SPDX-License-Identifier: MIT
// How a file name is shown in a message: as it is when every character of it
// can be printed, spaces included; otherwise quoted the way a shell reads it
// back, as `ls --quoting-style=shell-escape` does: printable runs in single
// quotes, the rest as $'\n' or $'\033'. A newline in a name then cannot
// forge a second line of messages, nor an escape sequence reach the
// terminal.
//
// Pure: no locale is consulted; a name is printable when it is valid UTF-8
// without control characters (C0, DEL, C1).
#pragma once

#include <string>
#include <string_view>

namespace bankjoin {

std::string quoted_name(std::string_view name);

// Whether quoted_name would leave `name` as it is.
bool is_printable_name(std::string_view name);

}  // namespace bankjoin
