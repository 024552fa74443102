// SPDX-License-Identifier: MIT
// bankmake's run, once its command line is read: the outputs found writable
// before anything is read, every input looked at (sizes, the CLUT rule),
// the bank made in one CLUT block or, when its sprites need more, in many,
// the outputs written, the warnings and the summary said, and the outputs
// put in place once standard output took it. Nothing here reports a
// failure: the caller does, once.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/tool/bankmake_options.h>

#include <string>

namespace bankjoin {

// Makes the bank (or, without an output, says what it would be). What is
// to be said of the outputs put in place, should standard output fail at
// the very end ("o.bnk was written"; empty without -o); or the failure,
// which names the file it is about.
result<std::string> run_bankmake(const bankmake_options& options);

}  // namespace bankjoin
