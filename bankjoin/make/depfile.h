// SPDX-License-Identifier: MIT
// The dependency file bankmake writes with --depfile: a rule in the make
// format that compilers write for -MD -MP, which make, Ninja and CMake's
// DEPFILE read.
//
//   hero.bnk hero.h: \\                      (a line that goes on,
//    walk.png \\                              each ended by a backslash)
//    hero.json
//   walk.png:
//   hero.json:
//
// Every output depends on every file the run read, in the order read, each
// once. The empty rules for the prerequisites keep make going when one of
// them is renamed or removed.
//
// A name is written so that GNU make and Ninja both read it back as it is:
// a space gets a backslash (and the backslashes just before it are
// doubled, as are those at the end of a name; a tab, refused below, is
// escaped as a space is), '$' is written '$$', '#' '\#' and ':' '\:'; '%' is written '\%'
// where the name is a target (an output, or an empty rule), so that make
// does not take the rule for a pattern rule. A name that cannot be written
// so is refused rather than written for one of them to misread (see
// depfile_can_hold). Pure: returns text.
#pragma once

#include <bankjoin/bank/result.h>

#include <span>
#include <string>

namespace bankjoin {

// A name as it stands in the rule: as a prerequisite, or as a target.
std::string depfile_escaped(const std::string& name);
std::string depfile_target_escaped(const std::string& name);

// Whether a name can be written so that make and Ninja both read it back.
// It cannot when it is empty; holds a control character (a line break, a
// tab, any byte below 0x20, or 0x7f) or one of " & ' * ; < = > ? ^ ` |
// (Ninja ends a name at each and has no escape for them; make takes '='
// for a variable, ';' for a recipe, '|' for order-only prerequisites);
// ends with a space, a backslash or ':'; or has a backslash just before
// '#', '$', '%' or ':'.
bool depfile_can_hold(const std::string& name);

// The rule; fails for a name that no rule can hold (see depfile_can_hold):
// "cannot stand in a dependency file".
result<std::string> depfile_text(std::span<const std::string> targets, std::span<const std::string> prerequisites);

}  // namespace bankjoin
