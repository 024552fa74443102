// SPDX-License-Identifier: MIT
// The directory a command writes a set of files into.
#pragma once

#include <bankjoin/bank/result.h>

namespace bankjoin {

// Makes the directory `name` when nothing has that name yet, with mode 0777
// less the umask; only the last component is made, so its parent must
// exist. A directory made here is removed by the signal clean-up while it
// is still empty (cleanup.h). The value is true when the directory was made,
// false when a directory (or a link to one) was there already. Fails with
// "the directory a/ does not exist" (ENOENT) when the parent of "a/b" is
// missing, with "Not a directory" when something else has the name, with
// "is a symbolic link that leads nowhere" for a link to nothing, with "Too
// many levels of symbolic links" for a loop of links, and with the system's
// reason otherwise.
result<bool> make_directory(const char* name);

// Removes `name` if it is an empty directory, to undo make_directory after a
// failure that left nothing in it; a directory with anything in it stays.
void remove_empty_directory(const char* name);

}  // namespace bankjoin
