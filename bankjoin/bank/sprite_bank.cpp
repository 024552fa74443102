// SPDX-License-Identifier: MIT
#include <bankjoin/bank/sprite_bank.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bankjoin {

namespace {

// "<what> at offset <at> run(s) past the end of the <size>-byte file"
std::string past_end(const std::string& what_runs, std::uint64_t at, std::size_t file_size, const char* verb) {
    return what_runs + " at offset " + std::to_string(at) + " " + verb + " past the end of the " +
           std::to_string(file_size) + "-byte file";
}

}  // namespace

std::uint32_t pblk_pixel_size(const pblk_entry& sprite) {
    return static_cast<std::uint32_t>(sprite.height) * static_cast<std::uint32_t>(sprite.width / pixels_per_byte);
}

bank_header read_header(const std::uint8_t* bytes) {
    return bank_header{read_u16le(bytes), read_u16le(bytes + 2), read_u32le(bytes + 4), read_u32le(bytes + 8)};
}

void write_header(const bank_header& header, std::uint8_t* bytes) {
    write_u16le(header.pblk_count, bytes);
    write_u16le(header.clut_count, bytes + 2);
    write_u32le(header.clut_offset, bytes + 4);
    write_u32le(header.pblk_offset, bytes + 8);
}

pblk_entry read_pblk_entry(const std::uint8_t* bytes) {
    return pblk_entry{bytes[0], bytes[1], read_u16le(bytes + 2), read_u32le(bytes + 4)};
}

void write_pblk_entry(const pblk_entry& sprite, std::uint8_t* bytes) {
    bytes[0] = sprite.width;
    bytes[1] = sprite.height;
    write_u16le(sprite.clut_index, bytes + 2);
    write_u32le(sprite.pixel_offset, bytes + 4);
}

bank_header merged_header(std::uint16_t clut_blocks, std::uint16_t sprites) {
    const auto clut_at = static_cast<std::uint32_t>(header_size);
    const auto table_at = static_cast<std::uint32_t>(header_size + clut_blocks * clut_block_size);
    return bank_header{sprites, clut_blocks, clut_at, table_at};
}

void apply_offset_rule(std::span<std::uint8_t> table) {
    const std::size_t count = table.size() / pblk_entry_size;
    // Pblk entry k stands at 8k from the table's start, its data at 8N + S(k);
    // the distance is 8(N - k) + S(k). A merge holds at most 255 sprites of
    // at most 127 * 255 bytes, far below 2^32.
    std::uint64_t value = 8 * static_cast<std::uint64_t>(count);
    for (std::size_t k = 0; k < count; ++k) {
        std::uint8_t* at = table.data() + k * pblk_entry_size;
        pblk_entry sprite = read_pblk_entry(at);
        sprite.pixel_offset = static_cast<std::uint32_t>(value);
        write_pblk_entry(sprite, at);
        value = value - pblk_entry_size + pblk_pixel_size(sprite);
    }
}

void apply_shared_offset_rule(std::span<std::uint8_t> table, std::span<const std::uint32_t> shares) {
    const std::size_t count = std::min(table.size() / pblk_entry_size, shares.size());
    // As the offset rule, but an entry that shares takes its owner's data
    // and adds none: S(k) counts only the entries of data of their own.
    std::vector<std::uint64_t> data_of(count);  // where each entry's data begin, from the table's start
    std::uint64_t data = 8 * static_cast<std::uint64_t>(table.size() / pblk_entry_size);
    for (std::size_t k = 0; k < count; ++k) {
        std::uint8_t* at = table.data() + k * pblk_entry_size;
        pblk_entry sprite = read_pblk_entry(at);
        const std::uint32_t j = shares[k];
        const bool shares_earlier = j < k && shares[j] == j;
        data_of[k] = shares_earlier ? data_of[j] : data;
        sprite.pixel_offset = static_cast<std::uint32_t>(data_of[k] - pblk_entry_size * k);
        write_pblk_entry(sprite, at);
        if (!shares_earlier) data += pblk_pixel_size(sprite);
    }
}

const char* other_kind_of_file(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= std::size(png_signature) &&
        std::equal(std::begin(png_signature), std::end(png_signature), bytes.begin())) {
        return "is a PNG file, not a sprite bank";
    }
    // A text: no control byte but white space where a header would stand,
    // as every bank has (its clut_offset's high bytes), so that a damaged
    // bank of 123 sprites, which begins with '{', is not taken for one.
    const auto is_space = [](std::uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; };
    const std::span<const std::uint8_t> start = bytes.first(std::min(bytes.size(), header_size));
    if (std::any_of(start.begin(), start.end(),
                    [&](std::uint8_t b) { return (b < 0x20 || b == 0x7F) && !is_space(b); })) {
        return nullptr;
    }
    const auto first = std::find_if_not(bytes.begin(), bytes.end(), is_space);
    if (first != bytes.end() && (*first == '{' || *first == '[')) return "is a JSON file, not a sprite bank";
    return nullptr;
}

namespace {

// A place of pixel data and the size of the sprite whose they are. Of this
// file's own (internal) type, so that the table of them exports nothing from
// the shared library.
struct owner_key {
    std::uint64_t at;
    std::uint16_t size;
    bool operator<(const owner_key& o) const { return at != o.at ? at < o.at : size < o.size; }
};

// The check of the parts' places, whatever the file begins with. With
// `shared`, an entry whose data do not follow may point at the data of an
// earlier entry of its size that has data of its own; *shared counts them.
// The list of those earlier entries is made only once one is needed, so
// that a bank that shares nothing is checked without allocating.
result<bank_parts> check_bank_layout(std::span<const std::uint8_t> bytes, std::size_t* shared) {
    const std::size_t size = bytes.size();
    if (size < header_size) {
        return fail("too short for a sprite bank: " + std::to_string(size) + " bytes, and the header alone takes " +
                    std::to_string(header_size));
    }
    bank_parts parts;
    parts.header = read_header(bytes.data());
    const bank_header& header = parts.header;

    if (std::uint64_t{header.clut_offset} + clut_block_size > size) {
        return fail(past_end("CLUT block", header.clut_offset, size, "runs"));
    }
    parts.clut_at = header.clut_offset;

    const std::uint64_t table_end =
        std::uint64_t{header.pblk_offset} + pblk_entry_size * std::uint64_t{header.pblk_count};
    if (table_end > size) {
        const std::string what = header.pblk_count == 1
                                     ? "table of 1 sprite entry"
                                     : "table of " + std::to_string(header.pblk_count) + " sprite entries";
        return fail(past_end(what, header.pblk_offset, size, "runs"));
    }
    parts.table_at = header.pblk_offset;

    const auto entry = [&](std::size_t k) {
        return read_pblk_entry(bytes.data() + parts.table_at + k * pblk_entry_size);
    };
    const auto data_of = [&](std::size_t k) {
        return std::uint64_t{parts.table_at + k * pblk_entry_size} + entry(k).pixel_offset;
    };
    // The entries of data of their own, by the place of their data and their
    // size (many sprites of no pixels may stand at one place), listed up to
    // `listed` once an entry that shares is met: each looked up in log time.
    std::set<owner_key> owners;
    const auto key_of = [](std::uint64_t at, const pblk_entry& e) {
        return owner_key{at, static_cast<std::uint16_t>(e.width << 8 | e.height)};
    };
    std::size_t listed = 0;
    std::uint64_t listed_end = 0;

    // Each sprite's data must begin where the previous sprite's own end, the
    // first sprite's wherever its pixel_offset leads.
    std::uint64_t expected = 0;
    for (std::size_t k = 0; k < header.pblk_count; ++k) {
        const pblk_entry sprite = entry(k);
        const std::uint64_t data_at = data_of(k);
        const auto sprite_named = [k] { return "sprite " + std::to_string(k) + ": "; };
        if (k == 0) {
            expected = data_at;
            parts.pixels_at = static_cast<std::size_t>(data_at <= size ? data_at : 0);
        } else if (data_at != expected) {
            bool owned = false;
            if (shared) {
                // Every entry before k is in place: an owner is one whose
                // data begin where the owners' before it end.
                for (; listed < k; ++listed) {
                    const std::uint64_t at = data_of(listed);
                    if (listed == 0 || at == listed_end) {
                        owners.insert(key_of(at, entry(listed)));
                        listed_end = at + pblk_pixel_size(entry(listed));
                    }
                }
                owned = owners.contains(key_of(data_at, sprite));
            }
            if (!owned) {
                return fail(sprite_named() + "pixel data at offset " + std::to_string(data_at) +
                            " do not follow those of sprite " + std::to_string(k - 1) + ", which end at offset " +
                            std::to_string(expected));
            }
            ++*shared;
            continue;  // its owner's data are inside the file
        }
        expected = data_at + pblk_pixel_size(sprite);
        if (expected > size) {
            return fail(past_end(sprite_named() + "pixel data", data_at, size, "run"));
        }
    }
    if (header.pblk_count > 0) {
        parts.pixel_total = static_cast<std::size_t>(expected - parts.pixels_at);
    }
    return parts;
}

// The first entry that points at an earlier entry's data, and that entry,
// in a bank that check_bank_layout passed with `shared` counting one.
std::pair<std::size_t, std::size_t> first_shared(std::span<const std::uint8_t> bytes, const bank_parts& parts) {
    std::uint64_t expected = 0;
    for (std::size_t k = 0; k < parts.header.pblk_count; ++k) {
        const pblk_entry sprite = read_pblk_entry(bytes.data() + parts.table_at + k * pblk_entry_size);
        const std::size_t at = pixel_data_at(bytes, parts, k);
        if (k == 0 || at == expected) {
            expected = at + pblk_pixel_size(sprite);
            continue;
        }
        for (std::size_t j = 0; j < k; ++j) {
            const pblk_entry owner = read_pblk_entry(bytes.data() + parts.table_at + j * pblk_entry_size);
            if (pixel_data_at(bytes, parts, j) == at && owner.width == sprite.width && owner.height == sprite.height) {
                return {k, j};
            }
        }
    }
    return {0, 0};
}

}  // namespace

std::size_t pixel_data_at(std::span<const std::uint8_t> bytes, const bank_parts& parts, std::size_t k) {
    const std::size_t at = parts.table_at + k * pblk_entry_size;
    return static_cast<std::size_t>(at + std::uint64_t{read_pblk_entry(bytes.data() + at).pixel_offset});
}

result<bank_parts> check_bank(std::span<const std::uint8_t> bytes) {
    result<bank_parts> checked = check_bank_layout(bytes, nullptr);
    if (!checked) {
        if (const char* other = other_kind_of_file(bytes)) return fail(other);
        std::size_t shared = 0;
        const result<bank_parts> sharing = check_bank_layout(bytes, &shared);
        if (sharing && shared > 0) {
            const auto [k, of] = first_shared(bytes, *sharing);
            return fail("sprite " + std::to_string(k) + " shares the pixels of sprite " + std::to_string(of) +
                        ", which bankjoin cannot merge; bankmake -o OUT.bnk merges banks that share pixels");
        }
        // A bank that shares and is damaged further on: the damage is
        // blamed, as every reader of such banks blames it, not a sprite
        // that shares as it may.
        if (shared > 0) return sharing.error;
    }
    return checked;
}

result<shared_bank_parts> check_shared_bank(std::span<const std::uint8_t> bytes) {
    std::size_t shared = 0;
    result<bank_parts> checked = check_bank_layout(bytes, &shared);
    if (!checked) {
        if (const char* other = other_kind_of_file(bytes)) return fail(other);
        return checked.error;
    }
    return shared_bank_parts{*checked, shared};
}

std::size_t clut_blocks_present(std::span<const std::uint8_t> bytes, const bank_parts& parts) {
    const std::size_t fit = (bytes.size() - parts.clut_at) / clut_block_size;
    return fit < parts.header.clut_count ? fit : parts.header.clut_count;
}

}  // namespace bankjoin
