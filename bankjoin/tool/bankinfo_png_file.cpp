// SPDX-License-Identifier: MIT
#include <bankjoin/tool/bankinfo_png_file.h>

#include <bankjoin/base/system_failure.h>
#include <bankjoin/files/whole_file.h>

#include <optional>

namespace bankjoin {

namespace {

// A piece of the file to the descriptor `context` points at.
status write_piece(void* context, std::span<const std::uint8_t> bytes) {
    // The pointer is to out.fd in save_png, which stays alive and open until encode_rgba_png
    // returns.
    const int fd = *static_cast<const int*>(context);
    if (const status written = write_all(fd, bytes.data(), bytes.size()); !written.ok()) {
        return fail_errno("cannot write", written.error.code);
    }
    return done();
}

}  // namespace

status save_png(const resolved_path& target, const png_rows& picture, std::uint32_t scale, pending_outputs& pending) {
    // A failure here returns with no output open, so there is nothing to abandon.
    const result<rgba_png_encoder_handle> encoder = start_rgba_png(picture, scale);
    if (!encoder) return encoder.error;
    result<output_file> opened = open_output(target);
    if (!opened) return opened.error;
    output_file& out = *opened;
    if (const status encoded = encode_rgba_png(**encoder, {write_piece, &out.fd}); !encoded.ok()) {
        // Until the output is handed to pending, this function alone holds it and must give it up
        // on failure.
        abandon_output(out);
        return encoded;
    }
    // Each list gets one entry, keeping files and names in step.
    pending.files.push_back(out);
    pending.names.push_back(std::nullopt);
    return done();
}

}  // namespace bankjoin
