// SPDX-License-Identifier: MIT
// Any bytes as a bank: either a refusal with a reason, or parts that keep the
// format's rules, checked here without the library's readers. bankinfo's
// listing, contact sheet and extracted sprites are drawn from the same bytes,
// also for a bank whose sprites share pixel data (the seeds shared-*).
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/info/bank_info.h>
#include <bankjoin/info/extract.h>
#include <tests/support/bank_builder.h>
#include <tests/support/indexed_png.h>
#include <tests/support/rendered_sheet.h>
#include "fuzz_target.h"

using namespace bankjoin;

using test_bank::get16;
using test_bank::get32;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const result<bank_parts> check = check_bank({data, size});
    // A bank that shares pixels: every sprite's data inside the bytes, its
    // own back to back, a shared one's exactly those of an earlier sprite of
    // its size; check_bank takes just the banks that share nothing.
    const result<shared_bank_parts> shared = check_shared_bank({data, size});
    FUZZ_REQUIRE(check.ok() == (shared.ok() && shared->shared == 0));
    if (check)
        FUZZ_REQUIRE(shared->parts.pixel_total == check->pixel_total && shared->parts.pixels_at == check->pixels_at);
    if (shared) {
        const bank_parts& p = shared->parts;
        std::uint64_t next = 0, sharing = 0;
        for (std::uint64_t k = 0; k < p.header.pblk_count; ++k) {
            const std::uint8_t* entry = data + p.table_at + 8 * k;
            const std::uint64_t at = p.table_at + 8 * k + get32(entry + 4);
            FUZZ_REQUIRE(at == pixel_data_at({data, size}, p, k));
            if (k == 0 || at == next) {
                next = at + std::uint64_t{entry[1]} * (entry[0] / 2);
                FUZZ_REQUIRE(next <= size);
                continue;
            }
            bool found = false;
            for (std::uint64_t j = 0; j < k && !found; ++j) {
                const std::uint8_t* owner = data + p.table_at + 8 * j;
                found = p.table_at + 8 * j + get32(owner + 4) == at && owner[0] == entry[0] && owner[1] == entry[1];
            }
            FUZZ_REQUIRE(found);
            ++sharing;
        }
        FUZZ_REQUIRE(sharing == shared->shared);
        if (!check && !other_kind_of_file({data, size}))
            FUZZ_REQUIRE(check.error.reason.find(" shares the pixels of sprite ") != std::string::npos);
    }
    const bank_listing listing = list_bank("fuzz", {data, size});
    FUZZ_REQUIRE(listing.verdict.ok() == check.ok() && listing.verdict.reason() == check.reason());
    if (!check) FUZZ_REQUIRE(!check.error.reason.empty());
    if (!shared) return 0;
    // Whose pixels each sprite shows: its own, or those of the first sprite
    // of its data, of its size, with data of its own; a bank's listing says
    // so in a row of each sprite that shares (unless it is refused as another
    // kind of file, and not listed as a bank).
    const std::vector<std::uint32_t> owners = pixel_owners({data, size}, *shared);
    FUZZ_REQUIRE(owners.size() == (shared->shared == 0 ? 0 : shared->parts.header.pblk_count));
    std::size_t sharers = 0;
    for (std::size_t k = 0; k < owners.size(); ++k) {
        const std::size_t j = owners[k];
        FUZZ_REQUIRE(j <= k && owners[j] == j);
        if (j == k) continue;
        ++sharers;
        const std::uint8_t *entry = data + shared->parts.table_at + 8 * k,
                           *owner = data + shared->parts.table_at + 8 * j;
        FUZZ_REQUIRE(entry[0] == owner[0] && entry[1] == owner[1]);
        FUZZ_REQUIRE(pixel_data_at({data, size}, shared->parts, k) == pixel_data_at({data, size}, shared->parts, j));
        for (std::size_t i = 0; i < j; ++i) {
            const std::uint8_t* earlier = data + shared->parts.table_at + 8 * i;
            FUZZ_REQUIRE(
                !(pixel_data_at({data, size}, shared->parts, i) == pixel_data_at({data, size}, shared->parts, k) &&
                  earlier[0] == entry[0] && earlier[1] == entry[1]));
        }
    }
    FUZZ_REQUIRE(sharers == shared->shared);
    std::size_t rows_that_share = 0;
    for (std::size_t at = 0; (at = listing.text.find("  shares the pixels of sprite ", at)) != std::string::npos;
         ++at) {
        ++rows_that_share;
    }
    FUZZ_REQUIRE(rows_that_share == (check || !other_kind_of_file({data, size}) ? shared->shared : 0));
    // The sheet and the extraction read any bank check_shared_bank takes,
    // each sprite at its own pixel_data_at, never past the bytes.
    const bank_parts& readable = shared->parts;
    const sheet_layout layout = lay_out_sheet({data, size}, readable);
    FUZZ_REQUIRE(render_sheet({data, size}, readable, layout).size() == std::size_t{layout.width} * layout.height * 4);
    // A file for each sprite with pixels, named in sprite order, with indices
    // in range; the first few are encoded.
    const extraction plan = plan_extraction("fuzz.bnk", {data, size}, readable);
    for (std::size_t i = 0; i < plan.sprites.size(); ++i) {
        const extracted_sprite& s = plan.sprites[i];
        FUZZ_REQUIRE(i == 0 || (plan.sprites[i - 1].index < s.index && plan.sprites[i - 1].file_name < s.file_name));
        FUZZ_REQUIRE(s.width >= 2 && s.width % 2 == 0 && s.height >= 1);
        const std::vector<std::uint8_t> indices = sprite_indices({data, size}, s);
        FUZZ_REQUIRE(indices.size() == std::size_t{s.width} * s.height);
        for (const std::uint8_t v : indices) FUZZ_REQUIRE(v < 16);
        if (i < 4) FUZZ_REQUIRE(encode_indexed_png(s.width, s.height, s.palette, indices).ok());
    }
    if (!check) return 0;
    FUZZ_REQUIRE(check.error.reason.empty());
    const bank_parts& parts = *check;
    FUZZ_REQUIRE(size >= 12);
    const std::uint64_t count = get16(data);
    FUZZ_REQUIRE(parts.header.pblk_count == count);
    FUZZ_REQUIRE(parts.clut_at == get32(data + 4) && parts.clut_at + 32 <= size);
    FUZZ_REQUIRE(parts.table_at == get32(data + 8) && parts.table_at + 8 * count <= size);
    // Every sprite's data lie inside the bytes, back to back from sprite 0's.
    std::uint64_t next = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint8_t* entry = data + parts.table_at + 8 * k;
        const std::uint64_t at = parts.table_at + 8 * k + get32(entry + 4);
        if (k == 0) {
            FUZZ_REQUIRE(at == parts.pixels_at);
            next = at;
        }
        FUZZ_REQUIRE(at == next);
        next = at + std::uint64_t{entry[1]} * (entry[0] / 2);
        FUZZ_REQUIRE(next <= size);
    }
    FUZZ_REQUIRE(count == 0 ? parts.pixel_total == 0 : parts.pixel_total == next - parts.pixels_at);
    return 0;
}
