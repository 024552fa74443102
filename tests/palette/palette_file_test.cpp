// SPDX-License-Identifier: MIT
// Palette files: each format read from the bytes artists' files hold, each
// refusal with its line, the colours turned into CLUT blocks, and each
// writer read back by its reader.
#include <bankjoin/palette/palette_file.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bankjoin {

namespace {

// Palette files are built in memory, as text or as .act bytes, and passed to read_palette, whose
// colours or exact reason for refusal are compared with what is expected. Accepted colours then go
// through palette_blocks, which turns them into 16-entry CLUT blocks. The write tests go the other
// way: check_palette_room says whether the blocks fit, palette_file_bytes makes the file, and the
// reader and palette_blocks bring it back for comparison. The tests share no state and touch no
// disk. The span made here only points into the string, so the string must outlive the read.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Colour i is (i, 255 - i, 7), so a value read back shows which slot it came from, and slots past
// the given number stay black. At most 256 colours fit, because the bytes are written in place by
// index. The transparent index is stored only along with a count; without one it is dropped and
// the file ends after the colours.
std::vector<std::uint8_t> act_file(std::size_t colours, std::optional<std::uint16_t> count,
                                   std::uint16_t transparent = act_no_transparent) {
    std::vector<std::uint8_t> bytes(act_size, 0);
    for (std::size_t i = 0; i < colours; ++i) {
        bytes[3 * i] = static_cast<std::uint8_t>(i);
        bytes[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
        bytes[3 * i + 2] = 7;
    }
    if (count) {
        // Both trailer numbers go high byte first: a count of 257 becomes 01 01, and 16 becomes 00
        // 10.
        bytes.push_back(static_cast<std::uint8_t>(*count >> 8));
        bytes.push_back(static_cast<std::uint8_t>(*count));
        bytes.push_back(static_cast<std::uint8_t>(transparent >> 8));
        bytes.push_back(static_cast<std::uint8_t>(transparent));
    }
    return bytes;
}

// The line must bring its own line end, since nothing is put between the copies.
std::string many_lines(std::string head, std::size_t colours, const char* line) {
    for (std::size_t i = 0; i < colours; ++i) head += line;
    return head;
}

// Only what follows the last dot counts, and it must match whole: "x.gpl.bnk" and "x.acts" give no
// format, nor does a bare "gpl" without a dot.
TEST(palette_format, is_told_by_the_extension_in_any_case) {
    const struct {
        const char* name;
        std::optional<palette_format> format;
    } cases[] = {
        {"p.gpl", palette_format::gpl}, {"dir/P.GPL", palette_format::gpl}, {"x.Pal", palette_format::pal},
        {"x.hex", palette_format::hex}, {"x.act", palette_format::act},     {"x.bnk", std::nullopt},
        {"gpl", std::nullopt},          {"x.gpl.bnk", std::nullopt},        {"x.acts", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(palette_format_of(c.name), c.format) << c.name;
}

// Numbers are decimal even with leading zeros, so "040" is 40 and not octal 32. A "#" opens a
// comment in .gpl but is an optional prefix of a colour in .hex. The last text is split after its
// byte-order mark because a \x escape takes in all hex digits that follow it, and "010203" would
// join it.
TEST(palette_read, gives_the_colours_of_each_format) {
    const struct {
        palette_format format;
        std::string text;
        std::vector<palette_rgb> colours;
    } cases[] = {
        {palette_format::gpl,
         "GIMP Palette\nName: hero\nColumns: 4\n# a comment\n\n255 0 255\tmagenta key\n  1   2   3\n0 0 0\n",
         {{255, 0, 255}, {1, 2, 3}, {0, 0, 0}}},
        // A byte-order mark, CR LF line ends, a name with spaces, no last line end.
        {palette_format::gpl,
         "\xef\xbb\xbfGIMP Palette\r\n10 20 30 dark blue grey\r\n040\t50\t060",
         {{10, 20, 30}, {40, 50, 60}}},
        {palette_format::pal, "JASC-PAL\r\n0100\r\n2\r\n255 255 255\r\n0 128 9\r\n", {{255, 255, 255}, {0, 128, 9}}},
        {palette_format::pal, "JASC-PAL\n0100\n1\n1 2 3\n\n\n", {{1, 2, 3}}},
        {palette_format::hex, "ff00FF\n#0a0b0c\r\n\n123456", {{255, 0, 255}, {10, 11, 12}, {0x12, 0x34, 0x56}}},
        // CR alone ends a line in a file that holds no LF.
        {palette_format::gpl, "GIMP Palette\rName: old\r\r1 2 3\r4 5 6 name\r", {{1, 2, 3}, {4, 5, 6}}},
        {palette_format::pal, "JASC-PAL\r0100\r2\r1 2 3\r4 5 6", {{1, 2, 3}, {4, 5, 6}}},
        {palette_format::hex,
         "\xef\xbb\xbf"
         "010203\r\r#040506\r",
         {{1, 2, 3}, {4, 5, 6}}},
    };
    for (const auto& c : cases) {
        const result<palette_colours> read = read_palette(c.format, bytes_of(c.text));
        // An assertion, because the lines below look inside the result, which holds colours only
        // when the read succeeded. It also ends the test, so cases after a refused one do not run.
        ASSERT_TRUE(read.ok()) << c.text << ": " << read.reason();
        EXPECT_EQ(read->colours, c.colours) << c.text;
        EXPECT_FALSE(read->transparent);
    }
}

TEST(palette_read, takes_an_act_file_whole_or_by_its_count_and_transparent_index) {
    // With no count, all 256 slots are colours, including any that are only black padding.
    const result<palette_colours> whole = read_palette(palette_format::act, act_file(256, std::nullopt));
    ASSERT_TRUE(whole.ok()) << whole.reason();
    ASSERT_EQ(whole->colours.size(), 256u);
    EXPECT_EQ(whole->colours[255], (palette_rgb{255, 0, 7}));
    EXPECT_FALSE(whole->transparent);

    // The file is still full size; the count alone cuts it to 20 colours. The last one is number
    // 19, so its green is 255 - 19 = 236.
    const result<palette_colours> counted = read_palette(palette_format::act, act_file(20, 20, 3));
    ASSERT_TRUE(counted.ok()) << counted.reason();
    ASSERT_EQ(counted->colours.size(), 20u);
    EXPECT_EQ(counted->colours[19], (palette_rgb{19, 236, 7}));
    EXPECT_EQ(counted->transparent, 3u);

    // The default index, act_no_transparent, stands for no transparent colour and must not be
    // checked against the count of 16.
    const result<palette_colours> none = read_palette(palette_format::act, act_file(16, 16));
    ASSERT_TRUE(none.ok()) << none.reason();
    EXPECT_FALSE(none->transparent);
}

TEST(palette_read, refuses_a_damaged_file_saying_which_line) {
    const std::string gpl = "GIMP Palette\n";
    const std::string pal = "JASC-PAL\n0100\n";
    const struct {
        palette_format format;
        std::string text;
        const char* reason;
    } cases[] = {
        {palette_format::gpl, gpl + "# c\n1 2 3\n4 5 6\n\nName: x\n12 300 4\n",
         "line 7: \"12 300 4\" is not three numbers from 0 to 255"},
        {palette_format::gpl, gpl + "1 2\n", "line 2: \"1 2\" is not three numbers from 0 to 255"},
        {palette_format::gpl, gpl + "1 2 3x\n", "line 2: \"1 2 3x\" is not three numbers from 0 to 255"},
        {palette_format::gpl, gpl + "1,2,3\n", "line 2: \"1,2,3\" is not three numbers from 0 to 255"},
        {palette_format::gpl, gpl + "-1 2 3\n", "line 2: \"-1 2 3\" is not three numbers from 0 to 255"},
        {palette_format::gpl, gpl + "0 256 0\n", "line 2: \"0 256 0\" is not three numbers from 0 to 255"},
        {palette_format::gpl, gpl + "1 2 \x7f\xff\n", "line 2: \"1 2 \\x7f\\xff\" is not three numbers from 0 to 255"},
        {palette_format::gpl, gpl + "99999999999999999999 0 0\n",
         "line 2: \"99999999999999999999 0 0\" is not three numbers from 0 to 255"},
        // A line shown printable, and no longer than 40 bytes of it.
        {palette_format::gpl, gpl + "1 2 \x1b[31m\"\\\n",
         "line 2: \"1 2 \\x1b[31m\\\"\\\\\" is not three numbers from 0 to 255"},
        {palette_format::gpl, gpl + std::string(50, '7') + "\n",
         "line 2: \"7777777777777777777777777777777777777777...\" is not three numbers from 0 to 255"},
        {palette_format::gpl, "GIMP palette\n1 2 3\n",
         "line 1: \"GIMP palette\" is not \"GIMP Palette\", the first line of a .gpl palette"},
        {palette_format::gpl, "", "line 1: \"\" is not \"GIMP Palette\", the first line of a .gpl palette"},
        {palette_format::gpl, gpl + "# only a comment\n", "holds no colours"},
        {palette_format::pal, "RIFF\x10\0\0\0PAL ",
         "line 1: \"RIFF\\x10\" is not \"JASC-PAL\", the first line of a .pal palette (a RIFF palette is not read)"},
        {palette_format::pal, "JASC-PAL\n0110\n1\n1 2 3\n",
         "line 2: \"0110\" is not \"0100\", the second line of a .pal palette"},
        {palette_format::pal, "JASC-PAL", "line 2: \"\" is not \"0100\", the second line of a .pal palette"},
        {palette_format::pal, "JASC-PAL\r\n", "line 2: \"\" is not \"0100\", the second line of a .pal palette"},
        {palette_format::pal, pal, "line 3: \"\" is not a number of colours from 1 to 4080"},
        {palette_format::pal, pal + "0\n", "line 3: \"0\" is not a number of colours from 1 to 4080"},
        {palette_format::pal, pal + "4081\n", "line 3: \"4081\" is not a number of colours from 1 to 4080"},
        {palette_format::pal, pal + "2\n1 2 3\n", "line 5: the file ends, after 1 of the 2 colours that line 3 counts"},
        {palette_format::gpl, gpl + "1\t2\t3\tx\n1\t2\t\n", "line 3: \"1\\t2\" is not three numbers from 0 to 255"},
        {palette_format::pal, pal + "1\n1 2 3\n\n4 5 6\n", "line 6: a colour past the 1 that line 3 counts"},
        {palette_format::pal, pal + "1\n1 2 3 name\n", "line 4: \"1 2 3 name\" is not three numbers from 0 to 255"},
        {palette_format::hex, "ff00ff\nff00f\n", "line 2: \"ff00f\" is not a colour as six hex digits, rrggbb"},
        {palette_format::hex, "ff00fg\n", "line 1: \"ff00fg\" is not a colour as six hex digits, rrggbb"},
        {palette_format::hex, "ff00ff00\n", "line 1: \"ff00ff00\" is not a colour as six hex digits, rrggbb"},
        {palette_format::hex, "0xff00ff\n", "line 1: \"0xff00ff\" is not a colour as six hex digits, rrggbb"},
        {palette_format::hex, "\n\n", "holds no colours"},
        {palette_format::gpl, many_lines(gpl, 4081, "1 2 3\n"),
         "line 4082: more than 4080 colours; a palette holds at most 255 CLUT blocks of 16"},
        {palette_format::hex, many_lines("", 4081, "010203\n"),
         "line 4081: more than 4080 colours; a palette holds at most 255 CLUT blocks of 16"},
    };
    for (const auto& c : cases) {
        const result<palette_colours> read = read_palette(c.format, bytes_of(c.text));
        ASSERT_FALSE(read.ok()) << c.text;
        EXPECT_EQ(read.reason(), c.reason) << c.text;
    }
}

// The accepting side of the limit that the refusals test from above: 255 blocks of 16 are 4080
// colours, and one more is refused.
TEST(palette_read, takes_as_many_colours_as_255_blocks_hold) {
    const result<palette_colours> gpl =
        read_palette(palette_format::gpl, bytes_of(many_lines("GIMP Palette\n", 4080, "1 2 3\n")));
    ASSERT_TRUE(gpl.ok()) << gpl.reason();
    EXPECT_EQ(gpl->colours.size(), max_palette_colours);
    const result<palette_colours> pal =
        read_palette(palette_format::pal, bytes_of(many_lines("JASC-PAL\n0100\n4080\n", 4080, "1 2 3\n")));
    ASSERT_TRUE(pal.ok()) << pal.reason();
    EXPECT_EQ(pal->colours.size(), max_palette_colours);
}

// An .act file has no lines, so reasons give a byte offset instead: the count is at 768 and the
// transparent index at 770. An index equal to the count is already out of range, as 16 colours are
// numbered 0 to 15.
TEST(palette_read, refuses_an_act_file_of_another_size_count_or_transparent_index) {
    const struct {
        std::vector<std::uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {std::vector<std::uint8_t>(767),
         "767 bytes; a .act palette is 768 bytes, or 772 with a count and a transparent index"},
        {std::vector<std::uint8_t>(770),
         "770 bytes; a .act palette is 768 bytes, or 772 with a count and a transparent index"},
        {act_file(0, 0), "a count of 0 colours at byte 768; a .act palette holds 1 to 256"},
        {act_file(0, 257), "a count of 257 colours at byte 768; a .act palette holds 1 to 256"},
        {act_file(16, 16, 16), "transparent index 16 at byte 770 is not one of its 16 colours"},
    };
    for (const auto& c : cases) {
        const result<palette_colours> read = read_palette(palette_format::act, c.bytes);
        ASSERT_FALSE(read.ok()) << c.reason;
        EXPECT_EQ(read.reason(), c.reason);
    }
}

TEST(palette_blocks, put_16_colours_a_block_each_opaque_but_the_key_and_the_transparent_index) {
    palette_colours palette;
    palette.colours = {{0, 0, 0}, {255, 0, 255}, {4, 5, 255}, {8, 8, 8}};
    // Grey i lands at position 4 + i, so the second block opens with greys 12 and 13, at positions
    // 16 and 17.
    for (std::uint8_t i = 0; i < 14; ++i) palette.colours.push_back({i, i, i});  // 18 colours: two blocks
    // The colour at 3 is (8, 8, 8), which is not the key, so only this index can make its entry
    // transparent.
    palette.transparent = 3;
    const std::vector<palette_block> blocks = palette_blocks(palette, palette_rgb{255, 0, 255});
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0][0], 0x8000);                          // opaque black
    EXPECT_EQ(blocks[0][1], transparent_clut_entry);          // the key
    // Red is in the low five bits, green in the next five, blue above them, and bit 15 marks the
    // entry opaque. Scaling is by 31/255 to the nearest: 4 gives 0.49, so 0, and 5 gives 0.61, so
    // 1.
    EXPECT_EQ(blocks[0][2], 0x8000 | 31 << 10 | 1 << 5 | 0);  // 4 rounds to 0, 5 to 1
    EXPECT_EQ(blocks[0][3], transparent_clut_entry);          // the transparent index
    EXPECT_EQ(blocks[1][0],
              opaque_clut_entry({component_from_8bit(12), component_from_8bit(12), component_from_8bit(12)}));
    EXPECT_EQ(blocks[1][1], 0x8000 | 2 | 2 << 5 | 2 << 10);  // 13 rounds to 2
    // Eighteen colours leave 14 entries of the second block unfilled, and these are padded as
    // transparent, not as opaque black.
    for (std::size_t i = 2; i < clut_entries_per_block; ++i) EXPECT_EQ(blocks[1][i], transparent_clut_entry) << i;

    // Without a key, magenta is an ordinary opaque colour, while the palette's own transparent
    // index still applies.
    const std::vector<palette_block> unkeyed = palette_blocks(palette, std::nullopt);
    EXPECT_EQ(unkeyed[0][1], 0x8000 | 31 | 31 << 10);
    EXPECT_EQ(unkeyed[0][3], transparent_clut_entry);
}

// Blocks holding every 5-bit value of every component, a transparent entry
// and an opaque one without bit 15: what a bank's blocks may be.
std::vector<palette_block> sample_blocks(std::size_t count) {
    std::vector<palette_block> blocks(count);
    for (std::size_t b = 0; b < count; ++b) {
        for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
            // The value runs on across blocks: block 0 holds 0 to 15, block 1 holds 16 to 31, and
            // block 2 starts again at 0. It therefore takes two blocks to meet all 32 values.
            // Since 7 and 32 share no factor, the third component also takes each value once in a
            // cycle.
            const auto v = static_cast<std::uint8_t>((b * clut_entries_per_block + i) % 32);
            blocks[b][i] =
                opaque_clut_entry({v, static_cast<std::uint8_t>(31 - v), static_cast<std::uint8_t>((v * 7) % 32)});
        }
    }
    // The count must be at least 1 for this write. No generated entry is black, because v and 31 -
    // v cannot both be 0, so a black key later matches this entry alone.
    blocks[0][0] = transparent_clut_entry;
    blocks[0][5] = 0x001f;  // drawn, bit 15 clear
    return blocks;
}

TEST(palette_write, is_read_back_as_the_same_blocks_in_every_format) {
    for (const palette_format format :
         {palette_format::gpl, palette_format::pal, palette_format::hex, palette_format::act}) {
        // Sixteen blocks are 256 colours, the most an .act file can hold, so one list of counts
        // serves all four formats.
        for (const std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
            const std::vector<palette_block> blocks = sample_blocks(count);
            ASSERT_TRUE(check_palette_room(format, count).ok());
            const std::vector<std::uint8_t> file = palette_file_bytes(format, blocks, "b.bnk");
            const result<palette_colours> read = read_palette(format, file);
            ASSERT_TRUE(read.ok()) << palette_extension(format) << ": " << read.reason();
            EXPECT_FALSE(read->transparent);
            // Apart from the two entries changed below, the blocks must return bit for bit, so
            // widening a component to 8 bits and rounding it back must lose nothing: 3 is written
            // as 25, and 25 rounds to 3 again.
            std::vector<palette_block> want = blocks;
            want[0][0] = 0x8000;  // the transparent entry comes back as black, opaque
            want[0][5] = 0x801f;  // and every drawn entry with bit 15
            EXPECT_EQ(palette_blocks(*read, std::nullopt), want) << palette_extension(format) << " " << count;
            // Keyed with black, the transparent entry is itself again.
            EXPECT_EQ(palette_blocks(*read, palette_rgb{0, 0, 0})[0][0], transparent_clut_entry);
        }
    }
}

// The line break in the bank's name has to come out as "?". Written as it is, it would leave
// "b.bnk" on a line of its own, which the reader would refuse as a colour.
TEST(palette_write, writes_a_gpl_palette_named_and_in_16_columns) {
    palette_block block{};
    block[1] = 0x801f;
    // Opaque, with blue 31 and green 3, which the file shows as 0 25 255.
    block[2] = 0xfc00 | 3 << 5;
    const palette_block blocks[] = {block};
    const std::vector<std::uint8_t> file = palette_file_bytes(palette_format::gpl, blocks, "a\nb.bnk");
    const std::string text(file.begin(), file.end());
    // The text is cut just before entry 3, so the header and the first three colours are compared
    // and the 13 black lines after them are not.
    EXPECT_EQ(text.substr(0, text.find("  0   0   0\tblock 0 entry 3")),
              "GIMP Palette\nName: a?b.bnk\nColumns: 16\n"
              "# 1 CLUT block of 16 colours; a transparent entry is written as 0 0 0\n"
              "  0   0   0\tblock 0 entry 0\n"
              "255   0   0\tblock 0 entry 1\n"
              "  0  25 255\tblock 0 entry 2\n");
    const std::vector<std::uint8_t> act = palette_file_bytes(palette_format::act, blocks, "");
    ASSERT_EQ(act.size(), act_size_with_count);
    // Colours take three bytes each: byte 3 is the red of entry 1, and byte 7 (3 * 2 + 1) is the
    // green of entry 2.
    EXPECT_EQ(act[3], 255);
    EXPECT_EQ(act[7], 25);
    // The trailer is a count of 16, high byte first, then ff ff for no transparent index. That is
    // why a transparent entry reads back as plain black.
    EXPECT_EQ(act[act_size], 0);
    EXPECT_EQ(act[act_size + 1], 16);
    EXPECT_EQ(act[act_size + 2], 0xff);
    EXPECT_EQ(act[act_size + 3], 0xff);
}

// The limits follow from the readers' own: 4080 colours are 255 blocks of 16, while the 256 slots
// of an .act file are 16 blocks.
TEST(palette_write, has_room_for_255_blocks_and_in_a_act_palette_for_16) {
    EXPECT_TRUE(check_palette_room(palette_format::gpl, 255).ok());
    EXPECT_EQ(check_palette_room(palette_format::gpl, 256).reason(),
              "a .gpl palette holds at most 255 CLUT blocks here, not the bank's 256");
    EXPECT_TRUE(check_palette_room(palette_format::act, 16).ok());
    EXPECT_EQ(check_palette_room(palette_format::act, 17).reason(),
              "a .act palette holds at most 16 CLUT blocks here, not the bank's 17");
    // Zero blocks are refused as well, which matches the reader, where a file without colours is
    // an error.
    EXPECT_EQ(check_palette_room(palette_format::hex, 0).reason(), "the bank has no CLUT block to write");
}

}  // namespace

}  // namespace bankjoin
