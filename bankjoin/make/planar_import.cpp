// SPDX-License-Identifier: MIT
#include <bankjoin/make/planar_import.h>

#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/base/system_failure.h>
#include <bankjoin/convert/convert.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace bankjoin {

namespace {

// planar_to_packed counts its groups in 8 bits.
constexpr std::size_t max_groups_per_call = std::numeric_limits<std::uint8_t>::max();

std::string size_text(cell_size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

std::string bytes_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Reads clut_entries_per_block entries, so the block must be a full one.
clut_block_entries entries_of(const std::uint8_t* block) {
    clut_block_entries entries{};
    for (std::size_t i = 0; i < clut_entries_per_block; ++i) entries[i] = clut_entry_at(block, i);
    return entries;
}

}  // namespace

status check_planar_size(cell_size size) {
    const std::string text = size_text(size);
    // Tested first because a width of 0 would pass the multiple test below. It also keeps
    // planar_sprite_bytes above zero, which the length check and make_planar_bank divide by.
    if (size.width == 0 || size.height == 0) return fail(text + " has no pixels");
    if (size.width % planar_group_pixels != 0) {
        return fail(text + ": the width must be a multiple of " + std::to_string(planar_group_pixels));
    }
    if (size.width > max_planar_width || size.height > max_sprite_height) {
        return fail(text + " is larger than a planar sprite can be (" +
                    size_text({max_planar_width, max_sprite_height}) + ")");
    }
    return done();
}

std::size_t planar_sprite_bytes(cell_size size) {
    // Groups in a row, times rows, times bytes in a group. The division is exact only for a width
    // that check_planar_size accepts.
    return std::size_t{size.width / planar_group_pixels} * size.height * planar_group_size;
}

status check_planar_length(std::size_t length, cell_size size) {
    const std::size_t sprite = planar_sprite_bytes(size);
    // With sprites of 128 bytes, a length of 300 leaves 44 and is refused. A length of 0 leaves
    // nothing and passes.
    const std::size_t left = length % sprite;
    if (left == 0) return done();
    return fail(bytes_text(length) + (length == 1 ? " is" : " are") + " not a whole number of " + size_text(size) +
                " sprites (" + bytes_text(sprite) + " each): " + bytes_text(left) + (left == 1 ? " is" : " are") +
                " left over");
}

status check_palette12_length(std::uint64_t length, bool more) {
    // When more is set, the length is only what was counted so far, so even the exact size is
    // refused.
    if (length == palette12_size && !more) return done();
    return fail((more ? "more than " : "") + bytes_text(static_cast<std::size_t>(length)) + "; a 12-bit palette is " +
                bytes_text(palette12_size) + " (" + std::to_string(clut_entries_per_block) + " colour words)");
}

clut_block_entries palette12_clut(std::span<const std::uint8_t> palette) {
    std::uint8_t block[clut_block_size];
    // Only the pointer is handed on, not the length, so the caller must have checked that the
    // palette holds palette12_size bytes.
    convert_palette(palette.data(), block);
    return entries_of(block);
}

clut_block_entries grey_ramp_clut() {
    std::uint8_t words[palette12_size];
    for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
        // 0xiii: the same level in each of the three components.
        const auto word = static_cast<std::uint16_t>(i * 0x111);
        // The high byte goes first: entry 5 is 0x0555, stored as 0x05 then 0x55. The ramp then
        // takes the same conversion as a palette read from a file.
        words[2 * i] = static_cast<std::uint8_t>(word >> 8);
        words[2 * i + 1] = static_cast<std::uint8_t>(word);
    }
    return palette12_clut(words);
}

// Works in two passes: the first counts sprites so that the bank can be allocated once at its
// exact size, the second converts the pixels behind the finished header, CLUT block and table. The
// size must have passed check_planar_size, and names must run parallel to files.
result<planar_bank> make_planar_bank(std::span<const std::span<const std::uint8_t>> files,
                                     std::span<const std::string> names, cell_size size,
                                     const clut_block_entries& clut) {
    planar_bank bank;
    const std::size_t sprite = planar_sprite_bytes(size);
    std::size_t n = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const std::size_t count = files[f].size() / sprite;
        bank.sprites_per_file.push_back(count);
        n += count;
        // Tested after each file so that the failure names the one that crosses the limit: 40,000
        // sprites and then 30,000 blame the second. It also keeps the 16-bit cast of n below from
        // losing bits.
        if (n > max_bank_sprites) {
            return fail_in(names[f], "brings the bank to more than " + std::to_string(max_bank_sprites) +
                                         " sprites; a bank counts its sprites in 16 bits");
        }
    }
    const std::size_t front = header_size + clut_block_size + pblk_entry_size * n;
    bank.size = front + sprite * n;  // packed pixels take as many bytes as planar ones
    // The nothrow form gives null on failure, which becomes a returned failure instead of an
    // exception. The bytes start uninitialised, so the steps below have to fill the whole bank.
    bank.bytes.reset(new (std::nothrow) std::uint8_t[bank.size]);
    if (!bank.bytes) return out_of_memory();
    std::uint8_t* out = bank.bytes.get();
    write_header(merged_header(1, static_cast<std::uint16_t>(n)), out);
    for (std::size_t i = 0; i < clut_entries_per_block; ++i) put_clut_entry(out + header_size, i, clut[i]);
    std::uint8_t* table = out + header_size + clut_block_size;
    // One entry serves every sprite, as all have the same size and the single CLUT block. The
    // offset rule runs after the loop because it works on the whole table.
    const pblk_entry entry{static_cast<std::uint8_t>(size.width), static_cast<std::uint8_t>(size.height), 0, 0};
    for (std::size_t k = 0; k < n; ++k) write_pblk_entry(entry, table + k * pblk_entry_size);
    apply_offset_rule({table, pblk_entry_size * n});

    std::uint8_t* pixels = out + front;
    for (const std::span<const std::uint8_t> file : files) {
        // Rounds down to whole sprites, as the count above did, so the pixels written end exactly
        // at bank.size. A file of 300 bytes with 128-byte sprites gives 256 bytes of groups.
        const std::size_t groups = file.size() / sprite * sprite / planar_group_size;
        for (std::size_t g = 0; g < groups; g += max_groups_per_call) {
            // 600 groups go as runs of 255, 255 and 90, so the cast to 8 bits keeps the value. One
            // offset serves source and destination because both forms take the same space.
            const std::size_t run = std::min(max_groups_per_call, groups - g);
            planar_to_packed(file.data() + g * planar_group_size, pixels + g * planar_group_size,
                             static_cast<std::uint8_t>(run), 1);
        }
        pixels += groups * planar_group_size;
    }
    // Only a warning: the bank is complete and is still returned.
    if (n > max_merge_sprites) {
        bank.warnings.push_back(
            {"", std::to_string(n) + " sprites; bankjoin merges at most " + std::to_string(max_merge_sprites)});
    }
    return bank;
}

}  // namespace bankjoin
