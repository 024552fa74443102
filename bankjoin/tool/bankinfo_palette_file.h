// SPDX-License-Identifier: MIT
// bankinfo --palette: a bank's CLUT blocks written as a palette file in the
// format its name's extension says (palette/palette_file.h), 16 colours a
// block, each CLUT entry as its 8-bit colour and the transparent entry as
// black. Written as every output of bankinfo is (files/output_file.h): the
// target checked before the bank is read, never the bank itself, the bytes
// in a file beside it put in place once the line that says what it holds is
// out. Nothing here prints but that line.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/palette/palette_file.h>

#include <optional>
#include <string>

namespace bankjoin {

// Writes the blocks of `bank` to `palette`, a file of `format`, and says so
// on standard output, unless `quiet`: "p.gpl: 3 CLUT blocks, 48 colours of
// b.bnk". `written` then says it was written, for a standard output that
// fails at the very end.
// A transparent entry is written as `transparent_as` when given (the art's
// key colour), else as black.
status write_bank_palette(const char* bank, const std::string& palette, palette_format format,
                          std::optional<palette_rgb> transparent_as, bool quiet, std::string& written);

}  // namespace bankjoin
