// SPDX-License-Identifier: MIT
// The dependency file bankmake writes with --depfile: a rule in the make
// format that compilers write for -MD -MP, which make, Ninja and CMake's
// DEPFILE read.
//
//   hero.bnk hero.h: walk.png hero.json \   (a line that goes on)
//    hero.png
//   walk.png:
//   hero.json:
//   hero.png:
//
// Every output depends on every file the run read, in the order read, each
// once. The empty rules for the prerequisites keep make going when one of
// them is renamed or removed. Names are escaped as GCC escapes them: a space
// or a tab gets a backslash (and the backslashes before it are doubled),
// '$' is written '$$', '#' is written '\#'; backslashes at the end of a
// name are doubled. Pure: returns text.
#pragma once

#include <bankjoin/bank/result.h>

#include <span>
#include <string>

namespace bankjoin {

// A name as it stands in the rule.
std::string depfile_escaped(const std::string& name);

// Whether a name can stand in a rule: not empty, no line break or NUL, no
// backslash at its end.
bool depfile_can_hold(const std::string& name);

// The rule; fails for a name that no rule can hold (a newline, a carriage
// return, an empty name): "cannot stand in a dependency file".
result<std::string> depfile_text(std::span<const std::string> targets, std::span<const std::string> prerequisites);

}  // namespace bankjoin
