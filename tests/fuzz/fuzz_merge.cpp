// SPDX-License-Identifier: MIT
// The whole merge through its real files, in a private directory, on up to
// four fuzzed inputs. Input framing: one flag byte (bit 0: merge into the
// first input), then for each input a little-endian u16 length and its bytes.
// A merge that succeeds must give a bank that keeps the format's rules and
// holds the inputs' parts, each input's first CLUT block at its place and
// the blocks past the first that its sprites use after all of them; one
// that fails must leave only the inputs, as they were, and an input whose
// sprites share pixel data is refused by its name.
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/files/cleanup.h>
#include <bankjoin/tool/merge.h>
#include <tests/support/bank_builder.h>
#include <tests/support/disk.h>
#include "fuzz_target.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace bankjoin;

namespace {

using bytes = std::vector<std::uint8_t>;
using test_bank::get16;
using test_bank::get32;

// The progress lines of a run, written to memory and checked: at most four
// short lines a run.
char progress_text[4096];
std::FILE* progress = nullptr;
std::string work_dir;

void remove_work_dir() {
    if (chdir("/") == 0) remove_tree(work_dir);
}

// The CLUT blocks an input holds, as the merge counts them: those clut_count
// counts that stand whole in the file from clut_offset.
std::uint64_t blocks_in(const bytes& in) {
    const std::uint64_t fit = (in.size() - get32(&in[4])) / 32;
    const std::uint64_t counted = get16(&in[2]);
    return fit < counted ? fit : counted;
}

// The blocks past its first that a merge carries of an input: those its
// sprites name, in block order.
std::vector<std::uint64_t> carried_of(const bytes& in) {
    const std::uint64_t blocks = blocks_in(in), table = get32(&in[8]);
    std::vector<bool> named(blocks, false);
    for (std::uint64_t s = 0; s < get16(&in[0]); ++s) {
        const std::uint64_t index = get16(&in[table + 8 * s + 2]);
        if (index < blocks) named[index] = true;
    }
    std::vector<std::uint64_t> carried;
    for (std::uint64_t b = 1; b < blocks; ++b) {
        if (named[b]) carried.push_back(b);
    }
    return carried;
}

std::uint64_t blocks_of_merge(const std::vector<bytes>& inputs) {
    std::uint64_t blocks = inputs.size();
    for (const bytes& in : inputs) blocks += carried_of(in).size();
    return blocks;
}

void check_merged(const bytes& out, const std::vector<bytes>& inputs) {
    const std::uint64_t k_count = inputs.size();
    const std::uint64_t blocks = blocks_of_merge(inputs);
    FUZZ_REQUIRE(out.size() >= 12);
    const std::uint64_t n = get16(&out[0]);
    FUZZ_REQUIRE(get16(&out[2]) == blocks);
    FUZZ_REQUIRE(get32(&out[4]) == 12);
    FUZZ_REQUIRE(get32(&out[8]) == 12 + 32 * blocks);
    std::uint64_t entry_at = 12 + 32 * blocks;
    const std::uint64_t pixels_at = entry_at + 8 * n;
    FUZZ_REQUIRE(pixels_at <= out.size());
    std::uint64_t data_at = pixels_at;
    std::uint64_t seen = 0;
    std::uint64_t carried_at = k_count;  // the merged place of the input's first carried block
    for (std::uint64_t p = 0; p < k_count; ++p) {
        const bytes& in = inputs[p];
        const std::uint64_t clut = get32(&in[4]);
        for (std::uint64_t i = 0; i < 32; ++i) FUZZ_REQUIRE(out[12 + 32 * p + i] == in[clut + i]);
        const std::vector<std::uint64_t> carried = carried_of(in);
        for (std::uint64_t c = 0; c < carried.size(); ++c) {
            for (std::uint64_t i = 0; i < 32; ++i) {
                FUZZ_REQUIRE(out[12 + 32 * (carried_at + c) + i] == in[clut + 32 * carried[c] + i]);
            }
        }
        const std::uint64_t count = get16(&in[0]);
        const std::uint64_t table = get32(&in[8]);
        std::uint64_t in_data = count ? table + get32(&in[table + 4]) : 0;
        for (std::uint64_t s = 0; s < count; ++s, ++seen, entry_at += 8) {
            FUZZ_REQUIRE(seen < n);
            const std::uint8_t* e = &in[table + 8 * s];
            FUZZ_REQUIRE(out[entry_at] == e[0] && out[entry_at + 1] == e[1]);
            // Its own block where that was carried, its input's first otherwise.
            std::uint64_t index = p;
            for (std::uint64_t c = 0; c < carried.size(); ++c) {
                if (carried[c] == get16(e + 2)) index = carried_at + c;
            }
            FUZZ_REQUIRE(get16(&out[entry_at + 2]) == index);
            FUZZ_REQUIRE(entry_at + get32(&out[entry_at + 4]) == data_at);  // the offset rule
            const std::uint64_t length = std::uint64_t{e[1]} * (e[0] / 2);
            FUZZ_REQUIRE(data_at + length <= out.size());
            for (std::uint64_t i = 0; i < length; ++i) FUZZ_REQUIRE(out[data_at + i] == in[in_data + i]);
            data_at += length;
            in_data += length;
        }
        carried_at += carried.size();
    }
    FUZZ_REQUIRE(seen == n);
    FUZZ_REQUIRE(carried_at == blocks);
    FUZZ_REQUIRE(data_at == out.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    work_dir = make_temp_dir("bankjoin-fuzz-merge");
    if (work_dir.empty() || chdir(work_dir.c_str()) != 0) std::abort();
    std::atexit(remove_work_dir);
    progress = fmemopen(progress_text, sizeof progress_text, "w");
    if (!progress) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool flag_into_first = data[0] & 1;
    std::vector<bytes> inputs;
    std::size_t at = 1;
    while (inputs.size() < 4 && at + 2 <= size) {
        std::size_t length = data[at] + 256u * data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        inputs.emplace_back(data + at, data + at + length);
        at += length;
    }
    remove_tree(".", true);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        names.push_back("in" + std::to_string(i));
        FUZZ_REQUIRE(write_file(names.back(), inputs[i]));
    }
    std::vector<const char*> args;
    for (const std::string& name : names) args.push_back(name.c_str());
    const bool into_first = flag_into_first && !names.empty();
    const char* merged = into_first ? "in0" : "out";

    std::rewind(progress);
    const status merged_status = merge_banks(merged, args, progress);
    const std::string printed(progress_text, static_cast<std::size_t>(std::ftell(progress)));

    bool all_valid = true;
    std::size_t sprites = 0;
    for (const bytes& in : inputs) {
        const result<bank_parts> c = check_bank(in);
        all_valid = all_valid && c.ok();
        if (c) sprites += c->header.pblk_count;
    }
    // The first input whose sprites share pixel data, every one before it
    // taken, is refused by name, for that: the merge cannot keep it.
    std::size_t taken_sprites = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const result<bank_parts> c = check_bank(inputs[i]);
        const result<shared_bank_parts> s = check_shared_bank(inputs[i]);
        if (!c && s && s->shared > 0 && !other_kind_of_file(inputs[i])) {
            FUZZ_REQUIRE(!merged_status.ok() && merged_status.error.file == names[i] &&
                         merged_status.reason() == c.reason());
        }
        if (!c) break;
        taken_sprites += c->header.pblk_count;
        if (taken_sprites > max_merge_sprites ||
            blocks_of_merge({inputs.begin(), inputs.begin() + static_cast<std::ptrdiff_t>(i + 1)}) >
                max_merge_clut_blocks) {
            break;
        }
    }
    if (!merged_status.ok()) {
        FUZZ_REQUIRE(!all_valid || sprites > max_merge_sprites || blocks_of_merge(inputs) > max_merge_clut_blocks);
        FUZZ_REQUIRE(list_names(".").size() == inputs.size());  // nothing left behind
        for (std::size_t i = 0; i < inputs.size(); ++i) FUZZ_REQUIRE(read_file(names[i]) == inputs[i]);
        return 0;
    }
    FUZZ_REQUIRE(all_valid);
    std::string every_input;
    for (const std::string& name : names) every_input += "Adding file " + name + "...\n";
    FUZZ_REQUIRE(printed == every_input);
    check_merged(read_file(merged), inputs);
    FUZZ_REQUIRE(list_names(".").size() == inputs.size() + (into_first ? 0 : 1));
    return 0;
}
