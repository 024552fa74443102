/*
 * Runs the merge as a fixed sequence of steps over one merge_state: names are checked before
 * anything is created, the inputs are appended one by one to the scratch files, the gathered table
 * is re-based, and the parts are copied behind a header into the output. The counts kept in the
 * merged header also give the sizes expected when scratch files are read back. Each step returns
 * an empty optional on success, and the first failure ends the run. Steps leave their files open
 * or in place when they fail, because merge_banks does the cleaning up.
 */
#include "merge.h"

#include "bank/sprite_bank.h"
#include "cleanup.h"
#include "output_file.h"
#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// These values index scratch_names, scratch_fd and scratch_slot, so their order must match
// scratch_names. It is also the order of the parts in the merged bank, since write_output walks
// the indexes upwards.
enum scratch_file { clutdata, pblkdata, imgdata };

const char* const scratch_in_the_way =
    "already exists; bankjoin needs this name in the current directory for a scratch file, so "
    "move it out of the way first";
const char* const names_a_scratch_file = "is the name of one of bankjoin's scratch files";

merge_failure fail(const std::string& file, const std::string& reason) { return {file, reason}; }
merge_failure fail(const std::string& reason) { return {std::nullopt, reason}; }

merge_failure fail_errno(const std::string& file, const char* action, int error) {
    return {file, std::string(action) + ": " + std::strerror(error)};
}

// Everything a run has open, so that every failure path can close it.
struct merge_state {
    // -1 marks a descriptor that is not open. Each element is spelled out because an omitted one
    // would be 0, which is a valid descriptor.
    std::array<int, scratch_count> scratch_fd{-1, -1, -1};
    std::array<int, scratch_count> scratch_slot{no_slot, no_slot, no_slot};
    // Empty until write_output has opened the output, which tells merge_banks whether there is one
    // to abandon.
    std::optional<output_file> out;
    // Both offsets start just past the header, as in a bank without CLUT blocks; gather moves
    // pblk_offset on as blocks arrive.
    bank_header header{0, 0, header_size, header_size};  // the merged bank's
    std::size_t pixel_total = 0;                         // of the merged bank
};

// For failure paths only: close errors are ignored because the files are about to be removed.
// Descriptors already at -1 are skipped, so it works at whatever step the run stopped.
void close_scratch(merge_state& run) {
    for (int& fd : run.scratch_fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

std::optional<merge_failure> check_names(const char* merged_name, std::span<const char* const> inputs,
                                         resolved_path& target) {
    // run_merge narrows each input's position to one byte, so this limit must not let a position
    // exceed 255.
    if (inputs.size() > max_inputs) {
        return fail(std::to_string(inputs.size()) + " input files, more than the " + std::to_string(max_inputs) +
                    " a merge can take");
    }
    for (const char* name : scratch_names) {
        struct stat st;
        // lstat rather than stat, so that a link leading nowhere also counts as occupying the
        // name.
        if (lstat(name, &st) == 0) return fail(name, scratch_in_the_way);
    }
    target = resolve_links(merged_name);
    if (!target.reason.empty()) return fail(merged_name, target.reason);
    // Compared after links are followed, so a merged name that is a link to "imgdata" here is
    // caught too.
    if (names_file_in_current_directory(target.path, scratch_names)) {
        return fail(merged_name, names_a_scratch_file);
    }
    // Found out now rather than after every input has been gathered.
    if (const std::string reason = check_target(target); !reason.empty()) return fail(merged_name, reason);
    for (const char* name : inputs) {
        const resolved_path input = resolve_links(name);
        // An input that cannot be resolved passes here and is left for gather to report. One that
        // merely does not exist yet still resolves, which matters: once create_scratch has run, an
        // input called "imgdata" would open this run's own scratch file.
        if (input.reason.empty() &&
            names_file_in_current_directory(input.path, scratch_names)) {
            return fail(name, names_a_scratch_file);
        }
    }
    return std::nullopt;
}

std::optional<merge_failure> create_scratch(merge_state& run) {
    for (std::size_t i = 0; i < scratch_count; ++i) {
        run.scratch_fd[i] = create_tracked(scratch_names[i], O_WRONLY | O_APPEND | O_NOCTTY, 0666,
                                           &run.scratch_slot[i]);
        if (run.scratch_fd[i] < 0) {
            // check_names found the name free, but another process can have taken it since.
            if (errno == EEXIST) return fail(scratch_names[i], scratch_in_the_way);
            return fail_errno(scratch_names[i], "cannot create", errno);
        }
    }
    return std::nullopt;
}

std::optional<merge_failure> append(merge_state& run, scratch_file which, const std::uint8_t* data,
                                    std::size_t length) {
    // write_all gives 0 on success and otherwise an errno value, which is passed on as the error
    // to describe.
    if (const int error = write_all(run.scratch_fd[which], data, length)) {
        return fail_errno(scratch_names[which], "cannot write", error);
    }
    return std::nullopt;
}

// Loads one input, checks it, and appends its parts to the scratch files.
std::optional<merge_failure> gather(merge_state& run, const char* name, std::uint8_t position) {
    const load_result loaded = load_whole_file(name);
    if (!loaded.buffer) return fail(name, loaded.reason);
    const std::span<const std::uint8_t> bytes = loaded.buffer->bytes();
    const bank_check check = check_bank(bytes);
    if (!check.parts) return fail(name, check.reason);
    const bank_parts& parts = *check.parts;

    // Added as size_t so that the sum cannot wrap at 16 bits: 65000 + 1000 gives 66000 here, not
    // 464.
    const std::size_t sprites = std::size_t{run.header.pblk_count} + parts.header.pblk_count;
    if (sprites > max_sprites) {
        return fail(name, "brings the merge to " + std::to_string(sprites) + " sprites, more than the " +
                              std::to_string(max_sprites) + " it can take");
    }

    // The renumbered table is built apart from the loaded bytes, so that a
    // table overlapping the pixel data cannot change the pixels copied.
    const std::size_t table_size = parts.header.pblk_count * entry_size;
    // Large enough because this input's count is no more than the running total, which was just
    // held to max_sprites.
    std::array<std::uint8_t, max_sprites * entry_size> table;
    std::memcpy(table.data(), bytes.data() + parts.table_at, table_size);
    for (std::size_t k = 0; k < parts.header.pblk_count; ++k) {
        pblk_entry entry = read_entry(table.data() + k * entry_size);
        // Exactly one CLUT block is appended per input, so the input's position is also its
        // block's index: sprites of the third input get 2.
        entry.clut_index = position;
        write_entry(entry, table.data() + k * entry_size);
    }

    if (auto failure = append(run, clutdata, bytes.data() + parts.clut_at, clut_block_size)) return failure;
    if (auto failure = append(run, pblkdata, table.data(), table_size)) return failure;
    if (auto failure = append(run, imgdata, bytes.data() + parts.pixels_at, parts.pixel_total)) {
        return failure;
    }

    // Totals change only after all three appends succeed. After three inputs, pblk_offset is
    // header_size + 3 * clut_block_size.
    run.header.pblk_count = static_cast<std::uint16_t>(sprites);
    run.header.clut_count = static_cast<std::uint16_t>(run.header.clut_count + 1);
    run.header.pblk_offset += clut_block_size;
    run.pixel_total += parts.pixel_total;
    return std::nullopt;
}

// Must run before anything is read back, as close can be where a delayed write error first shows.
std::optional<merge_failure> close_scratch_checked(merge_state& run) {
    for (std::size_t i = 0; i < scratch_count; ++i) {
        const int fd = run.scratch_fd[i];
        // Cleared before the close, so that close_scratch does not close the same number again if
        // this one fails.
        run.scratch_fd[i] = -1;
        if (close(fd) != 0) return fail_errno(scratch_names[i], "cannot write", errno);
    }
    return std::nullopt;
}

// Loads a scratch file back and checks that it holds what the run wrote.
std::optional<merge_failure> reload(scratch_file which, std::size_t expected, std::optional<whole_file>& into) {
    load_result loaded = load_whole_file(scratch_names[which], link_rule::refuse);
    if (!loaded.buffer) return fail(scratch_names[which], "cannot read back: " + loaded.reason);
    if (loaded.buffer->size != expected) {
        return fail(scratch_names[which], "holds " + std::to_string(loaded.buffer->size) +
                                              " bytes where this run wrote " + std::to_string(expected) +
                                              "; something else changed it");
    }
    into = std::move(loaded.buffer);
    return std::nullopt;
}

// Works on the table as a whole, once every input's entries are in it. The size stays the same, so
// write_output can expect the same length, and the buffer is freed on return, before the next file
// is loaded.
std::optional<merge_failure> rebase(const merge_state& run) {
    const std::size_t table_size = run.header.pblk_count * entry_size;
    std::optional<whole_file> table;
    if (auto failure = reload(pblkdata, table_size, table)) return failure;
    apply_offset_rule(table->bytes());
    const save_result saved = save_whole_file(scratch_names[pblkdata], table->data.get(),
                                              static_cast<std::uint32_t>(table_size), link_rule::refuse);
    if (!saved.ok()) return fail(scratch_names[pblkdata], "cannot write: " + saved.reason);
    return std::nullopt;
}

std::optional<merge_failure> write_output(merge_state& run, const char* merged_name,
                                          const resolved_path& target) {
    output_open_result opened = open_output(target);
    if (!opened.file) return fail(merged_name, opened.reason);
    // Handed to the run at once, so that a failure in any later step still gets the output
    // abandoned.
    run.out = std::move(opened.file);

    std::uint8_t header[header_size];
    write_header(run.header, header);
    if (const int error = write_all(run.out->fd, header, header_size)) {
        return fail_errno(merged_name, "cannot write", error);
    }
    // Two inputs with five sprites between them give 2 * clut_block_size, 5 * entry_size and the
    // summed pixel bytes.
    const std::size_t lengths[scratch_count] = {run.header.clut_count * clut_block_size,
                                                run.header.pblk_count * entry_size, run.pixel_total};
    for (std::size_t i = 0; i < scratch_count; ++i) {
        // Declared inside the loop so that each part is freed before the next is loaded.
        std::optional<whole_file> part;
        if (auto failure = reload(static_cast<scratch_file>(i), lengths[i], part)) return failure;
        if (const int error = write_all(run.out->fd, part->data.get(), part->size)) {
            return fail_errno(merged_name, "cannot write", error);
        }
    }
    // Closed before the commit, so that a late write error stops the run while a regular target is
    // still untouched.
    if (const std::string reason = close_output(*run.out); !reason.empty()) {
        return fail(merged_name, "cannot write: " + reason);
    }
    return std::nullopt;
}

std::optional<merge_failure> run_merge(merge_state& run, const char* merged_name,
                                       std::span<const char* const> inputs, std::FILE* progress) {
    resolved_path target;
    if (auto failure = check_names(merged_name, inputs, target)) return failure;
    if (auto failure = create_scratch(run)) return failure;

    for (std::size_t p = 0; p < inputs.size(); ++p) {
        std::fprintf(progress, "Adding file %s...\n", inputs[p]);
        // Flushed so that the line appears before a failure message for the same input.
        std::fflush(progress);
        if (auto failure = gather(run, inputs[p], static_cast<std::uint8_t>(p))) return failure;
    }
    if (auto failure = close_scratch_checked(run)) return failure;
    if (auto failure = rebase(run)) return failure;
    if (auto failure = write_output(run, merged_name, target)) return failure;

    // The scratch files go before the merged bank is put in place, so that a
    // run that cannot remove them leaves the target as it was.
    for (std::size_t i = 0; i < scratch_count; ++i) {
        if (const int error = remove_tracked(run.scratch_slot[i])) {
            return fail_errno(scratch_names[i], "cannot remove", error);
        }
    }
    // For a device or FIFO this does nothing, the data having been written in place already.
    if (const std::string reason = commit_output(*run.out); !reason.empty()) {
        return fail(merged_name, "cannot put the merged bank in place: " + reason);
    }
    return std::nullopt;
}

}  // namespace

std::optional<merge_failure> merge_banks(const char* merged_name, std::span<const char* const> inputs,
                                         std::FILE* progress) {
    merge_state run;
    std::optional<merge_failure> failure = run_merge(run, merged_name, inputs, progress);
    // Success leaves nothing to undo: the descriptors are closed, the scratch files are gone and
    // the output is in place.
    if (failure) {
        close_scratch(run);
        if (run.out) abandon_output(*run.out);
        remove_all_tracked();
    }
    return failure;
}
