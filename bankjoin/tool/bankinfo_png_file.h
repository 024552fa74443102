// SPDX-License-Identifier: MIT
// bankinfo's contact sheet written as a PNG file, the careful way the merged
// bank is written: the codec (png/png_rgba.h) encodes the picture straight
// into an unnamed or temporary file beside the target (files/output_file.h),
// which is left pending, to be put in place once the command has said what
// it made.
#pragma once

#include <bankjoin/bank/result.h>
#include <bankjoin/files/output_file.h>
#include <bankjoin/png/png_rgba.h>

#include <cstdint>

namespace bankjoin {

// Writes the picture to `target` (from prepare_output), each pixel drawn as
// a scale x scale square, into a file left in `pending` (output_file.h). The
// size is checked and the memory the encoding takes is had before the file
// is opened. On failure the target is left as it was; the reason is the
// encoder's ("the picture would be ...", "Cannot allocate memory"), the
// output's ("cannot create a temporary file beside it: ...") or
// "cannot write: <the system's words>".
status save_png(const resolved_path& target, const png_rows& picture, std::uint32_t scale, pending_outputs& pending);

}  // namespace bankjoin
