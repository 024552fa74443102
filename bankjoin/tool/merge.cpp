// SPDX-License-Identifier: MIT
#include <bankjoin/tool/merge.h>

#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/base/quoted_name.h>
#include <bankjoin/base/system_failure.h>
#include <bankjoin/files/cleanup.h>
#include <bankjoin/files/output_file.h>
#include <bankjoin/files/scratch_lock.h>
#include <bankjoin/files/whole_file.h>
#include <bankjoin/tool/messages.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace bankjoin {

namespace {

// A scratch file's place in scratch_names, found by its name.
consteval std::size_t scratch_index(std::string_view name) {
    std::size_t i = 0;
    while (i < scratch_count && name != scratch_names[i]) ++i;
    return i;
}
constexpr std::size_t clutdata = scratch_index("clutdata");
constexpr std::size_t pblkdata = scratch_index("pblkdata");
constexpr std::size_t imgdata = scratch_index("imgdata");
static_assert(clutdata < scratch_count && pblkdata < scratch_count && imgdata < scratch_count);

const char* const scratch_in_the_way =
    "already exists; bankjoin needs this name in the current directory for a scratch file, so "
    "move it out of the way first";
const char* const names_a_scratch_file = "is the name of one of bankjoin's scratch files";
const char* const another_merge = "another bankjoin is merging in this directory; wait for it to finish";

failure fail_errno_in(const std::string& file, const char* action, int error) {
    failure why = fail_errno(action, error);
    why.file = file;
    return why;
}

// One scratch file of a run: its descriptor while it is written, its place
// in the tracking table until it is removed, and which file it is.
struct scratch_stream {
    int fd = -1;
    int slot = no_slot;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Everything a run has open, so that every failure path can close it.
struct merge_state {
    // The current directory and clutdata, locked while the scratch files
    // exist (clutdata's is the lock a run that cannot read the directory sees).
    std::optional<scratch_lock> lock{std::in_place};
    std::array<scratch_stream, scratch_count> scratch{};
    std::optional<output_file> out;
    bank_header header = merged_header(0, 0);  // the merged bank's, as it grows
    std::size_t pixel_total = 0;               // of the merged bank
    std::size_t input_count = 0;
    // The CLUT blocks carried past each input's first, as gathered: clutdata
    // holds each input's first block followed by these, until rebase puts
    // every first block in front.
    std::array<std::uint8_t, max_merge_inputs> carried_of{};
    std::size_t carried_total = 0;
};

void close_scratch(merge_state& run) {
    for (scratch_stream& file : run.scratch) {
        if (file.fd >= 0) close(file.fd);
        file.fd = -1;
    }
}

result<resolved_path> check_names(merge_state& run, const char* merged_name, std::span<const char* const> inputs) {
    if (inputs.size() > max_merge_inputs) {
        return fail(std::to_string(inputs.size()) + " input files, more than the " + std::to_string(max_merge_inputs) +
                    " a merge can take");
    }
    if (!lock_current_directory(*run.lock).ok()) return fail(another_merge);
    // clutdata, looked at first, tells a live run (it holds its lock) from
    // a file in the way, in one look.
    static_assert(clutdata == 0);
    for (std::size_t i = 0; i < scratch_count; ++i) {
        const scratch_name found = i == clutdata                     ? look_at_scratch_name(scratch_names[i])
                                   : is_name_taken(scratch_names[i]) ? scratch_name::taken
                                                                     : scratch_name::free;
        if (found == scratch_name::in_use) return fail(another_merge);
        if (found == scratch_name::taken) return fail_in(scratch_names[i], scratch_in_the_way);
    }
    result<resolved_path> target = resolve_links(merged_name);
    if (!target) return fail_in(merged_name, target.error.reason);
    if (is_in_current_directory_as(target->path, scratch_names)) {
        return fail_in(merged_name, names_a_scratch_file);
    }
    // Found out now rather than after every input has been gathered.
    if (const status usable = check_target(*target); !usable.ok()) return fail_in(merged_name, usable.reason());
    for (const char* name : inputs) {
        const result<resolved_path> input = resolve_links(name);
        if (input && is_in_current_directory_as(input->path, scratch_names)) {
            return fail_in(name, names_a_scratch_file);
        }
    }
    return target;
}

// The scratch files hold copies of the inputs, and are read back and
// rewritten by name: they are the user's alone (0600), whatever the umask
// takes away when they are created (only then are they given that mode).
constexpr mode_t scratch_mode = 0600;

status create_scratch(merge_state& run) {
    for (std::size_t i = 0; i < scratch_count; ++i) {
        const result<tracked_fd> created =
            create_tracked(scratch_names[i], O_WRONLY | O_APPEND | O_NOCTTY, scratch_mode);
        if (!created) {
            if (created.error.code != EEXIST) {
                return fail_errno_in(scratch_names[i], "cannot create", created.error.code);
            }
            if (is_scratch_file_in_use(scratch_names[clutdata])) {
                return fail(another_merge);  // made since the names were checked
            }
            return fail_in(scratch_names[i], scratch_in_the_way);
        }
        run.scratch[i] = {created->fd, created->slot, created->dev, created->ino};
        if (i == clutdata) lock_scratch_file(created->fd);
        if ((created->mode & 07777) != scratch_mode && fchmod(created->fd, scratch_mode) != 0) {
            return fail_errno_in(scratch_names[i], "cannot create", errno);
        }
    }
    return done();
}

status append(merge_state& run, std::size_t which, const std::uint8_t* data, std::size_t length) {
    if (const status written = write_all(run.scratch[which].fd, data, length); !written.ok()) {
        return fail_errno_in(scratch_names[which], "cannot write", written.error.code);
    }
    return done();
}

// Loads one input, checks it, and appends its parts to the scratch files.
// The inputs are not recorded as files no output may replace: each is read
// whole before the merged bank is written, which may replace one of them.
status gather(merge_state& run, const char* name, std::uint8_t position) {
    const result<whole_file> loaded = load_whole_file(name, link_rule::follow, input_record::not_recorded);
    if (!loaded) return fail_in(name, loaded.error.reason);
    // A name such as /dev/fd/4 can lead to a scratch file the run has open.
    for (const scratch_stream& file : run.scratch) {
        if (loaded->dev == file.dev && loaded->ino == file.ino) return fail_in(name, names_a_scratch_file);
    }
    const std::span<const std::uint8_t> bytes = loaded->bytes();
    const result<bank_parts> checked = check_bank(bytes);
    if (!checked) return fail_in(name, checked.error.reason);
    const bank_parts& parts = *checked;

    const std::size_t sprites = std::size_t{run.header.pblk_count} + parts.header.pblk_count;
    if (sprites > max_merge_sprites) {
        return fail_in(name, "brings the merge to " + std::to_string(sprites) + " sprites, more than the " +
                                 std::to_string(max_merge_sprites) + " it can take");
    }

    // The renumbered table is built apart from the loaded bytes, so that a
    // table overlapping the pixel data cannot change the pixels copied.
    const std::size_t table_size = parts.header.pblk_count * pblk_entry_size;
    std::array<std::uint8_t, max_merge_sprites * pblk_entry_size> table;
    std::memcpy(table.data(), bytes.data() + parts.table_at, table_size);
    std::array<std::uint16_t, max_merge_sprites> clut_indexes;
    for (std::size_t k = 0; k < parts.header.pblk_count; ++k) {
        clut_indexes[k] = read_pblk_entry(table.data() + k * pblk_entry_size).clut_index;
    }
    const carried_blocks carried =
        blocks_carried(std::span(clut_indexes.data(), parts.header.pblk_count), clut_blocks_present(bytes, parts));
    const std::size_t blocks = run.input_count + run.carried_total + carried.count;
    if (blocks > max_merge_clut_blocks) {
        return fail_in(name, "brings the merge to " + std::to_string(blocks) + " CLUT blocks, more than the " +
                                 std::to_string(max_merge_clut_blocks) + " it can take");
    }
    for (std::size_t k = 0; k < parts.header.pblk_count; ++k) {
        pblk_entry sprite = read_pblk_entry(table.data() + k * pblk_entry_size);
        sprite.clut_index = merged_clut_index(sprite.clut_index, position, run.input_count, run.carried_total, carried);
        write_pblk_entry(sprite, table.data() + k * pblk_entry_size);
    }

    if (status s = append(run, clutdata, bytes.data() + parts.clut_at, clut_block_size); !s.ok()) return s;
    for (std::size_t i = 0; i < carried.count; ++i) {
        const std::size_t at = parts.clut_at + std::size_t{carried.block[i]} * clut_block_size;
        if (status s = append(run, clutdata, bytes.data() + at, clut_block_size); !s.ok()) return s;
    }
    if (status s = append(run, pblkdata, table.data(), table_size); !s.ok()) return s;
    if (status s = append(run, imgdata, bytes.data() + parts.pixels_at, parts.pixel_total); !s.ok()) return s;

    run.carried_of[position] = static_cast<std::uint8_t>(carried.count);
    run.carried_total += carried.count;
    run.header = merged_header(static_cast<std::uint16_t>(run.header.clut_count + 1 + carried.count),
                               static_cast<std::uint16_t>(sprites));
    run.pixel_total += parts.pixel_total;
    return done();
}

status close_scratch_checked(merge_state& run) {
    keep_scratch_file_lock(*run.lock, run.scratch[clutdata].fd);
    for (std::size_t i = 0; i < scratch_count; ++i) {
        const int fd = run.scratch[i].fd;
        run.scratch[i].fd = -1;
        if (close(fd) != 0) return fail_errno_in(scratch_names[i], "cannot write", errno);
    }
    return done();
}

// Loads a scratch file back and checks that it holds what the run wrote.
// One that should be empty is looked at (lstat) rather than read, when it is
// a regular file of no bytes; anything else there is read, which says what
// is wrong with it.
result<whole_file> reload(std::size_t which, std::size_t expected) {
    if (struct stat st;
        expected == 0 && lstat(scratch_names[which], &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        whole_file empty{std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[0]), 0, st.st_dev, st.st_ino};
        if (!empty.data) return fail_in(scratch_names[which], "cannot read back: " + out_of_memory().reason);
        return empty;
    }
    result<whole_file> loaded = load_whole_file(scratch_names[which], link_rule::refuse, input_record::not_recorded);
    if (!loaded) return fail_in(scratch_names[which], "cannot read back: " + loaded.error.reason);
    if (loaded->size != expected) {
        return fail_in(scratch_names[which], "holds " + std::to_string(loaded->size) + " bytes where this run wrote " +
                                                 std::to_string(expected) + "; something else changed it");
    }
    return loaded;
}

status rebase(const merge_state& run) {
    const std::size_t table_size = run.header.pblk_count * pblk_entry_size;
    if (table_size == 0) return done();  // no sprite, and no CLUT block carried past a first
    result<whole_file> table = reload(pblkdata, table_size);
    if (!table) return table.error;
    apply_offset_rule(table->bytes());
    const result<std::uint32_t> saved = save_whole_file(scratch_names[pblkdata], table->data.get(),
                                                        static_cast<std::uint32_t>(table_size), link_rule::refuse);
    if (!saved) return fail_in(scratch_names[pblkdata], "cannot write: " + saved.error.reason);
    table->data.reset();  // one whole file at a time
    if (run.carried_total == 0) return done();

    // Every input's first block to the front, in input order, the carried
    // ones behind them in the order they were gathered.
    const std::size_t clut_size = run.header.clut_count * clut_block_size;
    result<whole_file> gathered = reload(clutdata, clut_size);
    if (!gathered) return gathered.error;
    const std::unique_ptr<std::uint8_t[]> ordered(new (std::nothrow) std::uint8_t[clut_size]);
    if (!ordered) return fail_in(scratch_names[clutdata], "cannot read back: " + out_of_memory().reason);
    std::size_t from = 0, carried_to = run.input_count * clut_block_size;
    for (std::size_t position = 0; position < run.input_count; ++position) {
        std::memcpy(ordered.get() + position * clut_block_size, gathered->data.get() + from, clut_block_size);
        from += clut_block_size;
        const std::size_t carried_size = run.carried_of[position] * clut_block_size;
        std::memcpy(ordered.get() + carried_to, gathered->data.get() + from, carried_size);
        from += carried_size;
        carried_to += carried_size;
    }
    const result<std::uint32_t> ordered_saved = save_whole_file(
        scratch_names[clutdata], ordered.get(), static_cast<std::uint32_t>(clut_size), link_rule::refuse);
    if (!ordered_saved) return fail_in(scratch_names[clutdata], "cannot write: " + ordered_saved.error.reason);
    return done();
}

status write_output(merge_state& run, const char* merged_name, const resolved_path& target) {
    result<output_file> opened = open_output(target);
    if (!opened) return fail_in(merged_name, opened.error.reason);
    run.out = std::move(opened.value);

    std::uint8_t header[header_size];
    write_header(run.header, header);
    if (const status written = write_all(run.out->fd, header, header_size); !written.ok()) {
        return fail_errno_in(merged_name, "cannot write", written.error.code);
    }
    const std::size_t lengths[scratch_count] = {run.header.clut_count * clut_block_size,
                                                run.header.pblk_count * pblk_entry_size, run.pixel_total};
    for (std::size_t i = 0; i < scratch_count; ++i) {
        const result<whole_file> part = reload(i, lengths[i]);
        if (!part) return part.error;
        if (const status written = write_all(run.out->fd, part->data.get(), part->size); !written.ok()) {
            return fail_errno_in(merged_name, "cannot write", written.error.code);
        }
    }
    return done();
}

status run_merge(merge_state& run, const char* merged_name, std::span<const char* const> inputs, std::FILE* progress) {
    const result<resolved_path> target = check_names(run, merged_name, inputs);
    if (!target) return target.error;
    if (status s = create_scratch(run); !s.ok()) return s;
    run.input_count = inputs.size();
    // Found out before any input is read; after the scratch files, so that a
    // current directory that cannot be written is blamed on them.
    if (const status usable = check_directory(*target); !usable.ok()) return fail_in(merged_name, usable.reason());

    for (std::size_t position = 0; position < inputs.size(); ++position) {
        // Each line is out before its input is read, and every line before
        // the merged bank is put in place: a standard output that cannot
        // take them fails the merge, and nothing of the user's changes.
        print_to(progress, "Adding file " + quoted_name(inputs[position]) + "...\n");
        if (status said = flush_checked(progress); !said.ok()) return said;
        if (status s = gather(run, inputs[position], static_cast<std::uint8_t>(position)); !s.ok()) return s;
    }
    if (status s = close_scratch_checked(run); !s.ok()) return s;
    if (status s = rebase(run); !s.ok()) return s;
    if (status s = write_output(run, merged_name, *target); !s.ok()) return s;

    // The scratch files go before the merged bank is put in place, so that a
    // run that cannot remove them leaves the target as it was; signals wait
    // meanwhile, once for the three.
    {
        const held_signals hold;
        for (std::size_t i = 0; i < scratch_count; ++i) {
            if (const status removed = remove_tracked(run.scratch[i].slot, true); !removed.ok()) {
                return fail_errno_in(scratch_names[i], "cannot remove", removed.error.code);
            }
        }
    }
    // The directory's lock goes with them: putting the bank in place takes
    // a lock of its own there.
    run.lock.reset();
    pending_outputs pending;
    pending.files.push_back(std::move(*run.out));
    pending.names.emplace_back(merged_name);
    run.out.reset();
    return put_in_place(pending, "the merged bank");
}

}  // namespace

carried_blocks blocks_carried(std::span<const std::uint16_t> clut_indexes, std::size_t blocks_present) {
    carried_blocks carried;
    for (const std::uint16_t index : clut_indexes) {
        if (index >= 1 && index < blocks_present && carried.count < carried.block.size()) {
            carried.block[carried.count++] = index;
        }
    }
    std::uint16_t* const first = carried.block.data();
    std::sort(first, first + carried.count);
    carried.count = static_cast<std::size_t>(std::unique(first, first + carried.count) - first);
    return carried;
}

std::uint16_t merged_clut_index(std::uint16_t clut_index, std::size_t position, std::size_t input_count,
                                std::size_t carried_before, const carried_blocks& carried) {
    const std::uint16_t* const first = carried.block.data();
    const std::uint16_t* const last = first + carried.count;
    const std::uint16_t* const found = std::lower_bound(first, last, clut_index);
    if (found == last || *found != clut_index) return static_cast<std::uint16_t>(position);
    return static_cast<std::uint16_t>(input_count + carried_before + static_cast<std::size_t>(found - first));
}

status merge_banks(const char* merged_name, std::span<const char* const> inputs, std::FILE* progress) {
    merge_state run;
    const status merged = run_merge(run, merged_name, inputs, progress);
    if (!merged.ok()) {
        if (run.out) abandon_output(*run.out);
        remove_all_tracked();
        close_scratch(run);  // once they are gone: clutdata's lock goes with it
    }
    return merged;  // the locks go with `run`, once the scratch files are gone
}

}  // namespace bankjoin
