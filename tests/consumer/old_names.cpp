// SPDX-License-Identifier: MIT
// A program written against version 1.0 of the library, with the names it
// had then: it still builds (each old name is deprecated, so this is built
// with -Wno-deprecated-declarations) and every old name is its new one.
#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/sprite_bank.h>

#include <cstdint>
#include <cstdio>

namespace bj = bankjoin;

// Each mismatch is printed to stderr and counted instead of ending the run, so one run names every
// check that fails; the exit status is 1 if there was at least one.
int main() {
    int faults = 0;
    const auto expect = [&faults](bool holds, const char* what) {
        if (!holds) {
            std::fprintf(stderr, "old_names: %s\n", what);
            ++faults;
        }
    };
    expect(bj::entry_size == bj::pblk_entry_size, "entry_size");
    expect(bj::max_inputs == bj::max_merge_inputs, "max_inputs");
    expect(bj::max_sprites == bj::max_merge_sprites, "max_sprites");
    expect(bj::transparent_entry == bj::transparent_clut_entry, "transparent_entry");
    expect(bj::entry_bit15 == bj::clut_entry_bit15, "entry_bit15");

    // The four fields differ, and so do the four bytes of 0x01020304, so a swapped field or a lost
    // or misplaced byte changes what is read back.
    std::uint8_t bytes[bj::pblk_entry_size] = {};
    bj::write_entry({6, 5, 3, 0x01020304}, bytes);
    const bj::pblk_entry read = bj::read_entry(bytes);
    const bj::pblk_entry again = bj::read_pblk_entry(bytes);
    expect(read.width == 6 && read.height == 5 && read.clut_index == 3 && read.pixel_offset == 0x01020304,
           "write_entry, read_entry");
    expect(again.pixel_offset == read.pixel_offset, "read_pblk_entry of what write_entry wrote");

    // The counter is 32 bits wide because a 16-bit one would wrap and never exceed 0xffff. Steps
    // of 0x0123 (291) give 226 values, from 0 to 0xffc3, with bit 15 both clear and set.
    for (std::uint32_t value = 0; value <= 0xffff; value += 0x0123) {
        const auto clut_entry = static_cast<std::uint16_t>(value);
        const bj::clut_components c = bj::entry_components(clut_entry);
        const bj::clut_components d = bj::clut_entry_components(clut_entry);
        expect(c.red == d.red && c.green == d.green && c.blue == d.blue, "entry_components");
        // Both sides take the same `c`, so a difference here can only come from the slot functions
        // themselves.
        expect(bj::entry_slots(c) == bj::clut_entry_slots(c), "entry_slots");
        expect(bj::opaque_entry(c) == bj::opaque_clut_entry(c), "opaque_entry");
        expect(bj::entry_is_transparent(clut_entry) == bj::clut_entry_is_transparent(clut_entry),
               "entry_is_transparent");
    }
    if (faults == 0) std::puts("old names: every one is its new name");
    return faults == 0 ? 0 : 1;
}
