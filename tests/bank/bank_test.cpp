// SPDX-License-Identifier: MIT
#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/pixels.h>
#include <bankjoin/bank/sprite_bank.h>
#include <tests/support/bank_builder.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace bankjoin {

using test_bank::bytes;
using test_bank::make_bank;
using test_bank::put32;

// Two pixels share a byte, and the width is halved before the multiplication, so an odd last
// column has no storage: 7x3 gives 3 * 3 = 9, not 21 / 2 = 10, and 1x200 gives 0. 255x255 gives
// 127 * 255 = 32385, the most that two 8-bit sides can reach.
TEST(PixelSize, HalvesTheWidthInWholeNumbers) {
    struct {
        int width, height;
        std::uint32_t size;
    } cases[] = {
        {16, 8, 64}, {8, 4, 16}, {32, 2, 32}, {7, 3, 9}, {1, 200, 0}, {0, 9, 0}, {9, 0, 0}, {255, 255, 32385},
    };
    for (const auto& c : cases) {
        const pblk_entry e{static_cast<std::uint8_t>(c.width), static_cast<std::uint8_t>(c.height), 0, 0};
        EXPECT_EQ(pblk_pixel_size(e), c.size) << c.width << "x" << c.height;
    }
}

// The header is two 16-bit counts at 0 and 2 and two 32-bit offsets at 4 and 8; an entry is width,
// height, a 16-bit CLUT index and, at 4, a 32-bit pixel offset. The later tests that write
// straight into a bank's bytes depend on these positions.
TEST(Records, ReadAndWriteLittleEndianFieldByField) {
    const bytes header_bytes = {0x03, 0x00, 0x02, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x4C, 0x00, 0x00, 0x00};
    const bank_header h = read_header(header_bytes.data());
    EXPECT_EQ(h.pblk_count, 3);
    EXPECT_EQ(h.clut_count, 2);
    EXPECT_EQ(h.clut_offset, 12u);
    EXPECT_EQ(h.pblk_offset, 76u);

    // Each byte has its own value, so swapped fields or a wrong byte order would show: 0x0201
    // comes out as 1, 2 and 0x08070605 as 5, 6, 7, 8.
    const bank_header wide{0x0201, 0x0403, 0x08070605, 0x0C0B0A09};
    bytes out(header_size);
    write_header(wide, out.data());
    EXPECT_EQ(out, (bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    const bytes entry_bytes = {0x10, 0x08, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
    const pblk_entry e = read_pblk_entry(entry_bytes.data());
    EXPECT_EQ(e.width, 16);
    EXPECT_EQ(e.height, 8);
    EXPECT_EQ(e.clut_index, 0x1234);
    EXPECT_EQ(e.pixel_offset, 0x12345678u);
    bytes entry_out(pblk_entry_size);
    write_pblk_entry(e, entry_out.data());
    EXPECT_EQ(entry_out, entry_bytes);
}

// pixel_offset counts from the start of its own entry, not from the table or the file. The 24-byte
// table is followed by data at 24, 88 and 104; taking off the entry starts 0, 8 and 16 leaves 24,
// 80 and 88.
TEST(OffsetRule, GivesEachEntryTheDistanceToItsData) {
    // Entries (16x8), (8x4), (32x2): 64, 16 and 32 bytes of pixels.
    bytes table = {16, 8, 0, 0, 0, 0, 0, 0, 8, 4, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 32, 2, 1, 0, 9, 9, 9, 9};
    apply_offset_rule(table);
    EXPECT_EQ(read_pblk_entry(&table[0]).pixel_offset, 24u);
    EXPECT_EQ(read_pblk_entry(&table[8]).pixel_offset, 80u);
    EXPECT_EQ(read_pblk_entry(&table[16]).pixel_offset, 88u);
    EXPECT_EQ(read_pblk_entry(&table[16]).clut_index, 1) << "only pixel_offset changes";
    EXPECT_EQ(read_pblk_entry(&table[8]).width, 8);

    // Fewer bytes than one entry: no entry, so nothing is written.
    bytes guarded(16, 0xAB);
    // The span ends one byte short of an entry while the buffer behind it goes on, so a write that
    // ignored the span's length would change the 0xAB filling.
    apply_offset_rule({guarded.data(), pblk_entry_size - 1});
    EXPECT_EQ(guarded, bytes(16, 0xAB));
}

// Each bank here must pass, and the parts found are compared with what the builder put in: the
// sprite count, the sum of the pixel bytes, and the bytes that stand at clut_at and pixels_at.
TEST(CheckBank, FindsThePartsOfWellFormedBanks) {
    struct {
        const char* name;
        std::vector<test_bank::sprite> sprites;
        test_bank::layout how;
    } cases[] = {
        {"plain", {{16, 8, 0}, {8, 4, 3}}, {}},
        {"gaps and extra CLUT blocks", {{7, 3, 1}, {2, 1, 0}}, {3, 5, false, 2}},
        {"table before CLUT", {{4, 4, 0}}, {1, 3, true, 3}},
        {"no sprites", {}, {2, 0, false, 4}},
        {"zero-size sprites at the very end", {{4, 2, 0}, {1, 9, 0}, {0, 0, 0}}, {}},
        {"no CLUT blocks counted", {{2, 2, 0}}, {0, 40, false, 5}},
        {"44 bytes: the CLUT block ends at the end of the file", {}, {1, 0, false, 6}},
    };
    // 12 + 32 = 44 bytes: the end of the CLUT block equals the file's length, so the last row
    // fails if the bound is taken as exclusive.
    ASSERT_EQ(make_bank({}, {1, 0, false, 6}).file.size(), header_size + clut_block_size);
    for (const auto& c : cases) {
        const test_bank::built bank = make_bank(c.sprites, c.how);
        const result<bank_parts> check = check_bank(bank.file);
        ASSERT_TRUE(check) << c.name << ": " << check.error.reason;
        const bank_parts& parts = *check;
        EXPECT_EQ(parts.header.pblk_count, c.sprites.size()) << c.name;
        std::size_t total = 0;
        for (const bytes& px : bank.pixels) total += px.size();
        EXPECT_EQ(parts.pixel_total, total) << c.name;
        EXPECT_TRUE(std::equal(bank.first_clut.begin(), bank.first_clut.end(),
                               bank.file.begin() + static_cast<std::ptrdiff_t>(parts.clut_at)))
            << c.name;
        // The data must lie back to back from pixels_at in sprite order, so they are joined and
        // compared as one run. Sprites of no pixels add nothing to it.
        bytes pixels;
        for (const bytes& px : bank.pixels) pixels.insert(pixels.end(), px.begin(), px.end());
        EXPECT_TRUE(
            std::equal(pixels.begin(), pixels.end(), bank.file.begin() + static_cast<std::ptrdiff_t>(parts.pixels_at)))
            << c.name;
    }
}

// Offsets near 2^32 are among the rows because a 32-bit sum would wrap to a small number and pass:
// 0xFFFFFFF0 + 32 would be 16. The reported 4294967339 is 44 + 0xFFFFFFFF, which needs more than
// 32 bits.
TEST(CheckBank, RefusesMalformedBanksSayingWhatIsWrong) {
    // Base: clut at 12, table of two entries at 44, pixels 60..124 and 124..140.
    const bytes base = make_bank({{16, 8, 0}, {8, 4, 0}}).file;
    ASSERT_EQ(base.size(), 140u);
    struct {
        // Edits a fresh copy of base. Bytes 4 and 8 hold the header's CLUT and table offsets; 48
        // and 56 are the pixel_offset fields of the entries at 44 and 52. A reported place is the
        // entry's start plus its field: 44 + 86 = 130, and 52 + 73 = 125 where 124 was due.
        std::function<void(bytes&)> spoil;
        const char* message;
    } cases[] = {
        {[](bytes& b) { b.clear(); }, "too short for a sprite bank: 0 bytes, and the header alone takes 12"},
        {[](bytes& b) { b.resize(11); }, "too short for a sprite bank: 11 bytes, and the header alone takes 12"},
        {[](bytes& b) { put32(b, 4, 120); }, "CLUT block at offset 120 runs past the end of the 140-byte file"},
        {[](bytes& b) { put32(b, 4, 0xFFFFFFF0); },
         "CLUT block at offset 4294967280 runs past the end of the 140-byte file"},
        {[](bytes& b) { put32(b, 8, 130); },
         "table of 2 sprite entries at offset 130 runs past the end of the 140-byte file"},
        {[](bytes& b) { put32(b, 8, 0xFFFFFFFC); },
         "table of 2 sprite entries at offset 4294967292 runs past the end of the 140-byte file"},
        {[](bytes& b) {
             // 65535 entries take 524280 bytes, so the count alone carries the table past the end
             // while its offset stays good.
             b[0] = 0xFF;
             b[1] = 0xFF;
         },
         "table of 65535 sprite entries at offset 44 runs past the end of the 140-byte file"},
        {[](bytes& b) {
             // One entry needs 8 bytes, and 133 + 8 = 141 is one more than the file has. A count
             // of one also takes the singular form of the message.
             b[0] = 1;
             put32(b, 8, 133);
         },
         "table of 1 sprite entry at offset 133 runs past the end of the 140-byte file"},
        {[](bytes& b) { put32(b, 48, 86); },
         "sprite 0: pixel data at offset 130 run past the end of the 140-byte file"},
        {[](bytes& b) { put32(b, 48, 0xFFFFFFFF); },
         "sprite 0: pixel data at offset 4294967339 run past the end of the 140-byte file"},
        {[](bytes& b) { put32(b, 56, 73); },
         "sprite 1: pixel data at offset 125 do not follow those of sprite 0, which end at offset 124"},
        {[](bytes& b) { put32(b, 56, 0xFFFFFFFF); },
         "sprite 1: pixel data at offset 4294967347 do not follow those of sprite 0, which end at offset 124"},
        {[](bytes& b) { b.resize(139); }, "sprite 1: pixel data at offset 124 run past the end of the 139-byte file"},
        {[](bytes& b) {
             // The header just fits, so the length check passes, but a CLUT block at 12 needs the
             // file to reach 44.
             b.resize(12);
             b[0] = 0;
         },
         "CLUT block at offset 12 runs past the end of the 12-byte file"},
    };
    for (const auto& c : cases) {
        bytes bank = base;
        c.spoil(bank);
        const result<bank_parts> check = check_bank(bank);
        EXPECT_FALSE(check) << c.message;
        EXPECT_EQ(check.error.reason, c.message);
    }
}

// PNG needs all 8 bytes of the signature; JSON needs text whose first character after white space
// is { or [. Both are recognised even in a file shorter than a header. The other files get the
// usual reason, and a good bank passes even if its first byte is { or [.
TEST(CheckBank, AFileThatIsNoBankAndBeginsAsAPngOrJsonIsCalledSo) {
    const auto text = [](const std::string& t) { return bytes(t.begin(), t.end()); };
    bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    png.resize(173, 0x41);
    bytes png_alone(png.begin(), png.begin() + 8);
    bytes png_but_one(png.begin(), png.begin() + 7);
    bytes png_spoilt = png;
    // With one letter changed the file is read as a header instead: its bytes 4 to 7, 0D 0A 1A 0A,
    // give the CLUT offset 0x0A1A0A0D = 169478669.
    png_spoilt[3] = 'g';
    // The sprite count is the header's first field, so 123 sprites put 0x7B, the code of '{', in
    // byte 0, and 91 put 0x5B, the code of '['. The high byte of the count is then 0, which does
    // not occur in text.
    bytes bank_of_123 = make_bank(std::vector<test_bank::sprite>(123, {2, 1, 0})).file;  // begins with '{'
    ASSERT_EQ(bank_of_123[0], '{');
    bytes damaged_123 = bank_of_123;
    // A 2x1 sprite is one byte, so this removes all the data of sprite 122. The data begin at 12 +
    // 32 + 123 * 8 = 1028, which puts sprite 122 at 1150, now the file's length.
    damaged_123.pop_back();
    bytes bank_of_91 = make_bank(std::vector<test_bank::sprite>(91, {2, 1, 0})).file;  // begins with '['
    ASSERT_EQ(bank_of_91[0], '[');
    const std::string png_reason = "is a PNG file, not a sprite bank",
                      json_reason = "is a JSON file, not a sprite bank";
    const struct {
        const char* what;
        bytes file;
        std::string reason;  // "" when check_bank passes
    } cases[] = {
        {"a PNG file", png, png_reason},
        {"the PNG signature alone", png_alone, png_reason},
        {"one byte short of the signature: too short", png_but_one,
         "too short for a sprite bank: 7 bytes, and the header alone takes 12"},
        {"a signature spoilt", png_spoilt, "CLUT block at offset 169478669 runs past the end of the 173-byte file"},
        {"an object", text("{\"frames\": {}, \"meta\": {\"image\": \"walk.png\"}}\n"), json_reason},
        {"an array after white space", text(" \t\r\n [1, 2, 3]"), json_reason},
        {"shorter than a header", text("[]"), json_reason},
        {"a DEL in the header's place", text("{\"a\":\x7f \"b\"}"),
         "too short for a sprite bank: 11 bytes, and the header alone takes 12"},
        {"not text", text("{\"a\":\x01 \"b\"}"),
         "too short for a sprite bank: 11 bytes, and the header alone takes 12"},
        {"text, but no { or [ first", text("frames: {walk: 1}\n"),
         "CLUT block at offset 540701541 runs past the end of the 18-byte file"},
        {"white space alone", text("   "), "too short for a sprite bank: 3 bytes, and the header alone takes 12"},
        {"a bank of 123 sprites", bank_of_123, ""},
        {"a bank of 91 sprites", bank_of_91, ""},
        {"a damaged bank of 123 sprites", damaged_123,
         "sprite 122: pixel data at offset 1150 run past the end of the 1150-byte file"},
    };
    for (const auto& c : cases) {
        const result<bank_parts> check = check_bank(c.file);
        EXPECT_EQ(check.ok(), c.reason.empty()) << c.what;
        if (!check) {
            EXPECT_EQ(check.error.reason, c.reason) << c.what;
        }
        // Called on its own, the classifier must name a kind for the PNG and JSON rows and give
        // null for the rest. The damaged bank is one of those: it has to be reported as a bank
        // with a fault, not as JSON.
        EXPECT_EQ(other_kind_of_file(c.file) != nullptr, c.reason == png_reason || c.reason == json_reason) << c.what;
    }
}

// The result is the header's count or the number of whole 32-byte blocks that fit, whichever is
// smaller. With 2 blocks and a count of 5, 31 more bytes make 95 and still 2 blocks; 32 more make
// 96 and so 3. A count larger than the file holds does not make check_bank refuse it.
TEST(CheckBank, CountsTheClutBlocksThatAreInsideTheFile) {
    // No sprites: the file ends right after its CLUT blocks.
    struct {
        int blocks;
        std::uint16_t counted;
        std::size_t extra;
        std::size_t present;
    } cases[] = {
        {2, 2, 0, 2}, {3, 1, 0, 1}, {2, 5, 0, 2}, {2, 5, 31, 2}, {2, 5, 32, 3}, {1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        bytes bank = make_bank({}, {c.blocks, 0, false, 1}).file;
        bank.resize(bank.size() + c.extra);
        // Written after the bank is built, so that the count can disagree with the blocks really
        // there.
        test_bank::put16(bank, 2, c.counted);
        const result<bank_parts> check = check_bank(bank);
        ASSERT_TRUE(check) << check.error.reason;
        EXPECT_EQ(clut_blocks_present(bank, *check), c.present) << c.blocks << " " << c.counted << " " << c.extra;
    }
}

// A bank whose entries 2 and 3 share the pixels of entries 0 and 1 (16x8
// and 8x4): built without sharing, then given the sharing table's offsets
// and cut after the data of its own.
bytes shared_bank() {
    // Three CLUT blocks put the table at 12 + 96 = 108 and the data at 140. Sprite 0 has 140 to
    // 204 and sprite 1 has 204 to 220, where the file is cut. The messages expected in the tests
    // below are worked out from these numbers.
    bytes file = make_bank({{16, 8, 0}, {8, 4, 1}, {16, 8, 2}, {8, 4, 0}}, {3, 0, false, 7}).file;
    const std::size_t table_at = header_size + 3 * clut_block_size;
    const std::uint32_t shares[] = {0, 1, 0, 1};
    // An entry that names itself keeps data of its own; 2 names 0 and 3 names 1, pairs of equal
    // size. Without this step entries 2 and 3 would still point at 220 and 284, past the cut.
    apply_shared_offset_rule({file.data() + table_at, 4 * pblk_entry_size}, shares);
    file.resize(table_at + 4 * pblk_entry_size + 64 + 16);
    return file;
}

// shares[k] names the entry whose data k uses. The name counts only if that entry is earlier and
// names itself; otherwise k gets data of its own where the last own data ended. In the last row 3
// names 2, which shares, so 3 takes 120, after entry 1's 16 bytes at 104, and 4 follows at 136.
TEST(SharedPixels, TheOffsetRuleCountsOnlyDataOfTheirOwn) {
    // Entries 16x8, 8x4, 16x8, 8x4, 16x8 (64 and 16 bytes of pixels).
    bytes table(5 * pblk_entry_size);
    const std::uint8_t sizes[][2] = {{16, 8}, {8, 4}, {16, 8}, {8, 4}, {16, 8}};
    // The first row starts from offsets of all ones and each later row from what the row before
    // left, so a result that depended on the old offsets would show.
    for (std::size_t k = 0; k < 5; ++k) write_pblk_entry({sizes[k][0], sizes[k][1], 0, 0xFFFFFFFF}, &table[8 * k]);
    struct {
        const char* what;
        std::vector<std::uint32_t> shares;
        std::vector<std::uint32_t> data;  // each entry's data, from the table's start
    } cases[] = {
        {"no sharing: the offset rule", {0, 1, 2, 3, 4}, {40, 104, 120, 184, 200}},
        {"2 and 4 share 0's, 3 shares 1's", {0, 1, 0, 1, 0}, {40, 104, 40, 104, 40}},
        {"4 shares 2's, which has its own", {0, 1, 2, 3, 2}, {40, 104, 120, 184, 120}},
        {"a later or a sharing entry is no owner: taken as its own", {0, 1, 4, 3, 2}, {40, 104, 120, 184, 200}},
        {"entry 3 names 2, which shares: its own", {0, 1, 0, 2, 4}, {40, 104, 40, 120, 136}},
    };
    for (const auto& c : cases) {
        apply_shared_offset_rule(table, c.shares);
        for (std::size_t k = 0; k < 5; ++k) {
            const pblk_entry e = read_pblk_entry(&table[8 * k]);
            // Adding the entry's start turns pixel_offset into a distance from the table's start.
            // Entry 2 sharing the data of 0 holds 24, and 16 + 24 = 40.
            EXPECT_EQ(8 * k + e.pixel_offset, c.data[k]) << c.what << ", entry " << k;
            EXPECT_EQ(e.width, sizes[k][0]) << "only pixel_offset changes";
        }
    }
    // Without sharing it is the offset rule itself.
    bytes plain = table;
    apply_offset_rule(plain);
    const std::uint32_t none[] = {0, 1, 2, 3, 4};
    apply_shared_offset_rule(table, none);
    EXPECT_EQ(table, plain);
}

// The same file gets two answers: check_shared_bank lets a sprite point at the data of an earlier
// one of its size and counts it, while check_bank refuses and names both sprites. pixel_total
// counts shared bytes once: 64 + 16 = 80, not 160.
TEST(SharedPixels, CheckSharedBankTakesWhatCheckBankRefuses) {
    const bytes file = shared_bank();
    const result<shared_bank_parts> shared = check_shared_bank(file);
    ASSERT_TRUE(shared) << shared.error.reason;
    EXPECT_EQ(shared->shared, 2u);
    EXPECT_EQ(shared->parts.pixel_total, 80u) << "the data of their own";
    EXPECT_EQ(pixel_data_at(file, shared->parts, 2), pixel_data_at(file, shared->parts, 0));
    EXPECT_EQ(pixel_data_at(file, shared->parts, 3), pixel_data_at(file, shared->parts, 1));

    const result<bank_parts> merged = check_bank(file);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error.reason,
              "sprite 2 shares the pixels of sprite 0, which bankjoin cannot merge; bankmake -o OUT.bnk merges banks "
              "that share pixels");

    // A bank that shares nothing: the same parts both ways, nothing shared.
    const bytes plain = make_bank({{16, 8, 0}, {8, 4, 0}}).file;
    const result<shared_bank_parts> none = check_shared_bank(plain);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->shared, 0u);
    EXPECT_EQ(none->parts.pixel_total, check_bank(plain)->pixel_total);
}

// Half a full table of sprites of no pixels at one place, then the one of
// pixels there, then as many sharing it: each looked up once (the check was
// quadratic in the sprites of no pixels at one place).
// A bank that shares and is damaged past the sprite that shares: both
// checks blame the damage, not the sprite that shares as it may.
TEST(SharedPixels, DamagePastASharingSpriteIsWhatIsBlamed) {
    bytes file = shared_bank();  // 2 shares 0's data, 3 shares 1's
    const std::size_t entry3 = header_size + 3 * clut_block_size + 3 * pblk_entry_size;
    // Entry 3 starts at 12 + 96 + 24 = 132, so 5000 puts its data at 5132. That is neither 220,
    // where new data would have to begin, nor the place of an earlier sprite.
    put32(file, entry3 + 4, 5000);
    // The message names the sprite just before, but the end it gives is where own data have got
    // to: 220 is the end of sprite 1's, while the bytes that sprite 2 shares end at 204.
    const char* reason = "sprite 3: pixel data at offset 5132 do not follow those of sprite 2, which end at offset 220";
    EXPECT_EQ(check_shared_bank(file).error.reason, reason);
    // Sprite 2 comes first in the table, so check_bank must not answer with its sharing before the
    // entries after it have been looked at.
    EXPECT_EQ(check_bank(file).error.reason, reason);
}

// Entries 0 to 32766 are 0x0, entry 32767 is 16x16 with 128 bytes, and the 32766 after it share
// those. The empty ones take no room, so each still follows the one before and the owner begins at
// the same place. That makes 32768 owners at one offset, of which just the last has the size the
// sharers need.
TEST(SharedPixels, ManySpritesOfNoPixelsAtTheOwnersPlace) {
    const std::size_t n = 65534, half = 32767, table_at = header_size + clut_block_size;
    const std::size_t data_at = table_at + n * pblk_entry_size;
    bytes file(data_at + 128);
    write_header({static_cast<std::uint16_t>(n), 1, header_size, static_cast<std::uint32_t>(table_at)}, file.data());
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t side = k < half ? 0 : 16;
        const std::size_t at = table_at + k * pblk_entry_size;
        // The place is the same for each entry, but the stored distance shrinks by 8 from one to
        // the next because it counts from the entry.
        write_pblk_entry({side, side, 0, static_cast<std::uint32_t>(data_at - at)}, &file[at]);
    }
    const result<shared_bank_parts> shared = check_shared_bank(file);
    ASSERT_TRUE(shared) << shared.error.reason;
    EXPECT_EQ(shared->shared, n - half - 1);
    EXPECT_EQ(shared->parts.pixel_total, 128u);
    EXPECT_EQ(check_bank(file).error.reason,
              "sprite 32768 shares the pixels of sprite 32767, which bankjoin cannot merge; bankmake -o OUT.bnk merges "
              "banks that share pixels");
}

// Sharing needs both an exact match with the start of an earlier owner's data and the same width
// and height. A sprite that misses either is held to the rule for new data, which here must begin
// at 220, so that is the end each message gives.
TEST(SharedPixels, RefusesDataThatAreNoEarlierSpritesOfTheSameSize) {
    const std::size_t table_at = header_size + 3 * clut_block_size;
    // Position of the pixel_offset field of entry k. The entry begins 4 bytes earlier, with its
    // width: entry 2 is at 124 and its field at 128.
    const auto entry_offset = [&](std::size_t k) { return table_at + k * pblk_entry_size + 4; };
    const std::size_t data0 = table_at + 4 * pblk_entry_size, data1 = data0 + 64;
    struct {
        const char* what;
        std::size_t entry;
        std::int64_t data;       // file offset of its data
        std::uint8_t width = 0;  // a width to give it, or 0 to keep
        const char* reason;
    } cases[] = {
        {"into the middle of 0's data", 2, static_cast<std::int64_t>(data0 + 8), 0,
         "sprite 2: pixel data at offset 148 do not follow those of sprite 1, which end at offset 220"},
        {"1's data, of another size", 2, static_cast<std::int64_t>(data1), 0,
         "sprite 2: pixel data at offset 204 do not follow those of sprite 1, which end at offset 220"},
        {"0's data, its width changed", 3, static_cast<std::int64_t>(data0), 8,
         "sprite 3: pixel data at offset 140 do not follow those of sprite 2, which end at offset 220"},
        {"0's data, of its width but not its height", 3, static_cast<std::int64_t>(data0), 16,
         "sprite 3: pixel data at offset 140 do not follow those of sprite 2, which end at offset 220"},
        {"a later entry's place", 2, 400, 0,
         "sprite 2: pixel data at offset 400 do not follow those of sprite 1, which end at offset 220"},
    };
    for (const auto& c : cases) {
        bytes file = shared_bank();
        // The rows give places in the file, so the entry's start is taken off to get the stored
        // distance: 148 - 124 = 24 in the first row.
        put32(file, entry_offset(c.entry),
              static_cast<std::uint32_t>(c.data - static_cast<std::int64_t>(entry_offset(c.entry) - 4)));
        // A width of 16 makes entry 3 16x4: as wide as sprite 0 but half as high, 32 bytes against
        // 64, so comparing widths alone would let it through.
        if (c.width) file[entry_offset(c.entry) - 4] = c.width;
        const result<shared_bank_parts> shared = check_shared_bank(file);
        ASSERT_FALSE(shared) << c.what;
        EXPECT_EQ(shared.error.reason, c.reason) << c.what;
        // The damage past sprite 2, which shares as it may, is what both blame.
        EXPECT_EQ(check_bank(file).error.reason, c.reason) << c.what;
    }
}

// A sprite of no pixels stands where the next sprite's data begin: both are
// owners of that place, and a sharer of the second is told from the first
// by its size.
TEST(SharedPixels, AnOwnerOfNoPixelsAtTheSamePlaceIsPassedOver) {
    // Sprite 0 has no pixels and stands where sprite 1's begin; sprite 2
    // shares sprite 1's. Sprite 0 agrees with them in one of width and
    // height, or in neither, so that each must be compared.
    const std::uint8_t no_pixels[][2] = {{0, 0}, {0, 2}, {1, 2}, {8, 0}};
    // 0x2 and 1x2 have the height of sprite 1, 8x0 has its width and 0x0 has neither. Each comes
    // to (width / 2) * height = 0 bytes.
    for (const auto& none : no_pixels) {
        SCOPED_TRACE(testing::Message() << "sprite 0 of " << int{none[0]} << "x" << int{none[1]});
        const std::size_t table_at = header_size + clut_block_size;
        // The table takes 44 to 68 and one 8x2 sprite takes the last 8 bytes, 68 to 76. The offset
        // rule below puts all three sprites at 68.
        bytes file(table_at + 3 * pblk_entry_size + 8, 0x5a);
        write_header({3, 1, header_size, static_cast<std::uint32_t>(table_at)}, file.data());
        const std::uint8_t sizes[][2] = {{none[0], none[1]}, {8, 2}, {8, 2}};
        for (std::size_t k = 0; k < 3; ++k) {
            write_pblk_entry({sizes[k][0], sizes[k][1], 0, 0}, file.data() + table_at + k * pblk_entry_size);
        }
        const std::uint32_t shares[] = {0, 1, 1};
        apply_shared_offset_rule({file.data() + table_at, 3 * pblk_entry_size}, shares);
        const result<shared_bank_parts> shared = check_shared_bank(file);
        ASSERT_TRUE(shared) << shared.error.reason;
        // Sprite 0 counts as an owner although its place is that of sprite 1, so there is one
        // sharer, and check_bank has to name sprite 1, not 0, as the one whose pixels are shared.
        EXPECT_EQ(shared->shared, 1u);
        EXPECT_EQ(shared->parts.pixel_total, 8u);
        EXPECT_EQ(check_bank(file).error.reason,
                  "sprite 2 shares the pixels of sprite 1, which bankjoin cannot merge; bankmake -o OUT.bnk merges "
                  "banks that share pixels");
    }
}

// An entry holds red in bits 0-4, green in 5-9, blue in 10-14 and one flag in bit 15.
// opaque_clut_entry sets the flag even for black, while with_bit15_rule keeps 0 as 0 and sets it
// on 0x0421.
TEST(ClutEntry, ComponentsSlotsAndScaling) {
    EXPECT_EQ(opaque_clut_entry({0, 0, 0}), 0x8000) << "opaque black stays visible";
    EXPECT_EQ(opaque_clut_entry({31, 1, 16}), 0x8000 | 16 << 10 | 1 << 5 | 31);
    EXPECT_EQ(with_bit15_rule(0x0000), 0x0000);
    EXPECT_EQ(with_bit15_rule(0x0421), 0x8421);
    const clut_components c = clut_entry_components(0xFC1F);
    EXPECT_EQ(c.red, 31);
    EXPECT_EQ(c.green, 0);
    EXPECT_EQ(c.blue, 31);
    // 8 bits to 5 rounds to nearest: 37 is nearer 4 * 255 / 31 than 5 * 255 / 31.
    const std::pair<int, int> rounding[] = {{0, 0}, {4, 0}, {5, 1}, {37, 4}, {38, 5}, {250, 30}, {251, 31}, {255, 31}};
    for (const auto& [eight, five] : rounding)
        EXPECT_EQ(component_from_8bit(static_cast<std::uint8_t>(eight)), five) << eight;
    // Narrowing must undo widening for all 32 values, or a colour would change when converted
    // there and back.
    for (unsigned v = 0; v <= 31; ++v) {
        EXPECT_EQ(component_from_8bit(component_to_8bit(static_cast<std::uint8_t>(v))), v) << "round trip of " << v;
    }
    // 0x0421 has 1 in each component, so i * 0x0421 is the grey of level i, and up to i = 15 no
    // component carries into the next. Entry 1 is 0x8421, stored as 0x21, 0x84 in bytes 2 and 3.
    std::uint8_t block[clut_block_size] = {};
    for (std::size_t i = 0; i < clut_entries_per_block; ++i)
        put_clut_entry(block, i, static_cast<std::uint16_t>(0x8000 | i * 0x0421));
    for (std::size_t i = 0; i < clut_entries_per_block; ++i)
        EXPECT_EQ(clut_entry_at(block, i), 0x8000 | i * 0x0421) << i;
    EXPECT_EQ(block[2], 0x21) << "little-endian";
    EXPECT_EQ(block[3], 0x84);
}

TEST(Pixels, NibbleOrderAndAccess) {
    std::uint8_t row[3] = {};
    const std::uint8_t values[] = {1, 2, 15, 0, 7, 9};
    // Setting one pixel must leave the other half of its byte alone: x = 1 adds 2 in the high half
    // and keeps the 1 set by x = 0, giving 0x21.
    for (std::uint32_t x = 0; x < 6; ++x) set_pixel_in_row(row, x, values[x]);
    EXPECT_EQ(row[0], 0x21) << "the earlier pixel in bits 0-3";
    EXPECT_EQ(row[1], 0x0F);
    EXPECT_EQ(row[2], pack_pixel_pair(7, 9));
    for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(pixel_in_row(row, x), values[x]) << x;
    // A width of 7 stores 7 / 2 = 3 bytes a row, so 6 pixels are drawn and the seventh has no
    // storage.
    const pblk_entry e{7, 3, 0, 0};
    EXPECT_EQ(row_bytes(e), 3u);
    EXPECT_EQ(drawn_width(e), 6u);
    // Pixel (3, 1) is in byte 1 * 3 + 3 / 2 = 4, and as 3 is odd it is the high half of 0x50,
    // which is 5.
    const std::uint8_t data[9] = {0, 0, 0, 0, 0x50, 0, 0, 0, 0};
    EXPECT_EQ(pixel_value(data, e, 3, 1), 5) << "row 1 starts at byte 3";
    // A width of 1 halves to 0 bytes a row, so nine rows still hold nothing, while 2x1 is the
    // smallest sprite with pixels.
    EXPECT_FALSE(has_pixels(pblk_entry{1, 9, 0, 0}));
    EXPECT_TRUE(has_pixels(pblk_entry{2, 1, 0, 0}));
}

}  // namespace bankjoin
