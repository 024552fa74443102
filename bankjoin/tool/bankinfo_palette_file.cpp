// SPDX-License-Identifier: MIT
#include <bankjoin/tool/bankinfo_palette_file.h>

#include <bankjoin/base/formatted.h>
#include <bankjoin/base/path_name.h>
#include <bankjoin/base/quoted_name.h>
#include <bankjoin/base/words.h>
#include <bankjoin/files/input_files.h>
#include <bankjoin/files/output_file.h>
#include <bankjoin/files/whole_file.h>
#include <bankjoin/tool/messages.h>

#include <vector>

namespace bankjoin {

// Turns a bank's CLUT blocks into palette bytes in one pass that returns at the first failure. The
// target is prepared, the bank is loaded and checked, and its blocks are decoded to entries,
// encoded in memory and written to a pending file. The report line is flushed before put_in_place
// is reached, so a report that cannot be written ends the run with the palette still pending.
status write_bank_palette(const char* bank, const std::string& palette, palette_format format,
                          std::optional<palette_rgb> transparent_as, bool quiet, std::string& written) {
    set_current_file(bank);
    // The line goes out of the way of a palette written to standard output.
    std::FILE* const text = is_standard_output(palette.c_str()) ? stderr : stdout;
    note_input(bank);
    const result<resolved_path> target = prepare_output(palette.c_str());
    // The name given is only a fallback: a failure that already names a file keeps it.
    if (!target) return blamed_unless_named(palette, target.error);
    const result<whole_file> loaded = load_whole_file(bank);
    if (!loaded) return blamed_unless_named(bank, loaded.error);
    // A bank that shares pixel data has CLUT blocks as any other.
    const result<shared_bank_parts> checked = check_shared_bank(loaded->bytes());
    if (!checked) return blamed_unless_named(bank, checked.error);
    const bank_parts* const parts = &checked->parts;
    const std::size_t count = clut_blocks_present(loaded->bytes(), *parts);
    // Told against the palette, not the bank, because the limit on blocks comes from the chosen
    // format.
    if (const status room = check_palette_room(format, count); !room.ok()) return fail_in(palette, room.reason());
    std::vector<palette_block> blocks(count);
    for (std::size_t b = 0; b < count; ++b) {
        for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
            // Block b starts b * clut_block_size bytes past clut_at; b stays below the number of
            // blocks found present in the loaded bytes.
            blocks[b][i] = clut_entry_at(loaded->data.get() + parts->clut_at + b * clut_block_size, i);
        }
    }
    const std::vector<std::uint8_t> bytes = palette_file_bytes(format, blocks, base_name(bank), transparent_as);
    // The piece points into palette and target, so both must outlive write_pending.
    const output_piece piece{palette.c_str(), &*target, bytes};
    pending_outputs pending;
    if (const status pieces = write_pending({&piece, 1}, pending); !pieces.ok()) {
        return blamed_unless_named(palette, pieces.error);
    }
    if (!quiet) {
        print_to(text, formatted("%s: %s, %s of %s\n", quoted_name(palette).c_str(),
                                 plural(count, "CLUT block", "CLUT blocks").c_str(),
                                 plural(count * clut_entries_per_block, "colour", "colours").c_str(),
                                 quoted_name(bank).c_str()));
    }
    if (const status said = flush_checked(text); !said.ok()) return said;
    if (const status placed = put_in_place(pending, "the palette"); !placed.ok()) {
        return blamed_unless_named(palette, placed.error);
    }
    // Set on success alone; every earlier return leaves the caller's string untouched.
    written = quoted_name(palette) + " was written";
    return done();
}

}  // namespace bankjoin
