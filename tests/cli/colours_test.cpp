// SPDX-License-Identifier: MIT
// Colours as artists keep them, end to end: a key colour (bankmake
// --transparent) makes exactly the bank that the same art drawn with alpha 0
// makes, in every way a bank is made; palette files as --clut; and bankinfo
// --palette writing a bank's blocks in each format, read back by --clut.
#include <tests/support/cli_fixture.h>

#include <tests/support/png_fixture.h>

#include <bankjoin/palette/palette_file.h>

#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/sprite_bank.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

using test_png::rgba;

constexpr rgba key = {255, 0, 255, 255};
constexpr rgba key_clear = {255, 0, 255, 0};  // the same art, drawn with alpha 0 there

// Every CLUT block of a bank, as the file holds them.
std::vector<std::vector<std::uint16_t>> blocks_of(const bytes& bank) {
    const result<bank_parts> parts = check_bank(bank);
    std::vector<std::vector<std::uint16_t>> blocks;
    if (!parts) return blocks;
    for (std::size_t b = 0; b < clut_blocks_present(bank, *parts); ++b) {
        std::vector<std::uint16_t> block;
        for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
            block.push_back(clut_entry_at(bank.data() + parts->clut_at + b * clut_block_size, i));
        }
        blocks.push_back(block);
    }
    return blocks;
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// `cells` cells of 16 x 1, each of 16 colours no other cell has (distinct in
// 5 bits too): a bank of that many CLUT blocks. With `clear`, pixel 5 is
// transparent; without, it is pixel 4's colour.
bytes distinct_cells(std::uint32_t cells, bool clear) {
    std::vector<rgba> pixels;
    for (std::uint32_t i = 0; i < cells * 16; ++i) {
        pixels.push_back({static_cast<std::uint8_t>(i % 32 * 8), static_cast<std::uint8_t>(i / 32 * 8 + 8), 0, 255});
    }
    pixels[5] = clear ? rgba{0, 0, 0, 0} : pixels[4];
    return test_png::rgba_png(16, cells, pixels);
}

}  // namespace

TEST_F(Cli, KeyColourMakesTheBankThatAlphaZeroThereMakes) {
    std::vector<rgba> few = {{200, 10, 10, 255}, {10, 200, 10, 255}, {0, 0, 0, 255}, {254, 0, 255, 255}};
    std::vector<rgba> many;  // 24 colours: cells of 8 need more than one block
    for (std::uint8_t i = 0; i < 24; ++i) many.push_back({static_cast<std::uint8_t>(i * 10), 50, 60, 255});
    std::vector<rgba> more;  // 401 colours: an image of whole colours (more than 256 show), not ids
    for (std::uint32_t i = 0; i < 401; ++i) {
        more.push_back({component_to_8bit(static_cast<std::uint8_t>(i % 32)),
                        component_to_8bit(static_cast<std::uint8_t>(i / 32)), 100, 255});
    }
    const std::vector<bool> scattered = {false, true, false, false, true};
    // With 2x2 cells of a picture 320 wide: a cell all key, one in part, one without.
    const std::vector<bool> whole_cells = {true, true, false, true, false, false, false, false};
    write("p.gpl", text("GIMP Palette\n255 0 255\n200 10 10\n10 200 10\n0 0 0\n254 0 255\n"));
    const struct {
        const char* name;
        std::uint32_t width;
        const std::vector<rgba>* colours;
        bool indexed;
        std::vector<std::string> options;
        const std::vector<bool>* marks = nullptr;  // where the key is: scattered by default
    } cases[] = {
        {"rgba", 8, &few, false, {}},
        {"rgba cells", 8, &few, false, {"--cell", "4x2"}},
        {"rgba many blocks", 16, &many, false, {"--cell", "8x2"}},
        {"rgba of whole colours, cells left out", 320, &more, false, {"--cell", "2x2"}, &whole_cells},
        {"rgba of whole colours, cells kept", 320, &more, false, {"--cell", "2x2", "--keep-empty"}, &whole_cells},
        {"rgba given palette", 8, &few, false, {"--clut", "p.gpl", "--transparent", "#ff00ff"}},
        {"indexed keeping indices", 8, &few, true, {}},
        {"indexed remapped", 8, &few, true, {"--remap"}},
        {"indexed cells left out", 16, &few, true, {"--cell", "2x2"}, &whole_cells},
        {"indexed given palette", 8, &few, true, {"--clut", "p.gpl", "--transparent", "#FF00ff"}},
    };
    for (const auto& c : cases) {
        const std::size_t n = c.colours->size();
        const std::vector<bool>& marks = c.marks ? *c.marks : scattered;
        for (const bool with_key : {true, false}) {
            const rgba marked = with_key ? key : key_clear;
            if (c.indexed) {
                // Palette entry 2 is the key, or the same colour transparent.
                std::vector<rgba> palette = *c.colours;
                palette.insert(palette.begin() + 2, marked);
                std::vector<std::uint8_t> indices;
                for (std::uint32_t i = 0; i < c.width * 2; ++i) {
                    const auto j = static_cast<std::uint8_t>(i % n);
                    indices.push_back(marks[i % marks.size()] ? 2 : j < 2 ? j : j + 1);
                }
                write(with_key ? "keyed.png" : "clear.png", test_png::indexed_png(c.width, 2, palette, indices));
            } else {
                std::vector<rgba> pixels;
                for (std::uint32_t i = 0; i < c.width * 2; ++i) {
                    pixels.push_back(marks[i % marks.size()] ? marked : (*c.colours)[i % n]);
                }
                pixels[3] = {9, 9, 9, 0};  // transparent in both: the key leaves alpha 0 as it is
                write(with_key ? "keyed.png" : "clear.png", test_png::rgba_png(c.width, 2, pixels));
            }
        }
        std::vector<std::string> keyed_args = c.options, clear_args = c.options;
        if (c.options.empty() || c.options[0] != "--clut")
            keyed_args.insert(keyed_args.end(), {"--transparent", "#ff00ff"});
        keyed_args.insert(keyed_args.end(), {"-o", "keyed.bnk", "keyed.png"});
        clear_args.insert(clear_args.end(), {"-o", "clear.bnk", "clear.png"});
        const command_result keyed = run_bankmake(dir, keyed_args);
        const command_result clear = run_bankmake(dir, clear_args);
        ASSERT_EQ(keyed.exit_status, 0) << c.name << ": " << keyed.err;
        ASSERT_EQ(clear.exit_status, 0) << c.name << ": " << clear.err;
        EXPECT_EQ(keyed.err, "") << c.name;
        EXPECT_EQ(clear.err, "") << c.name;
        EXPECT_EQ(read("keyed.bnk"), read("clear.bnk")) << c.name;
    }
}

TEST_F(Cli, KeyColourInPalettesThatKeepTheirIndicesInManyBlocks) {
    // Two palettes that disagree on index 1 take a block each; index 2 is
    // the key (or transparent) in both, used by a's pixels alone: b's block
    // takes its entry from b's palette.
    for (const bool with_key : {true, false}) {
        const rgba marked = with_key ? key : key_clear;
        const std::string a = with_key ? "ka.png" : "ca.png", b = with_key ? "kb.png" : "cb.png";
        write(a, test_png::indexed_png(4, 1, {{1, 2, 3, 255}, {200, 0, 0, 255}, marked}, {0, 1, 2, 2}));
        write(b, test_png::indexed_png(4, 1, {{1, 2, 3, 255}, {0, 200, 0, 255}, marked}, {1, 0, 1, 0}));
    }
    const command_result keyed = run_bankmake(dir, {"--transparent", "#ff00ff", "-o", "k.bnk", "ka.png", "kb.png"});
    const command_result clear = run_bankmake(dir, {"-o", "c.bnk", "ca.png", "cb.png"});
    ASSERT_EQ(keyed.exit_status, 0) << keyed.err;
    ASSERT_EQ(clear.exit_status, 0) << clear.err;
    const bytes made = read("k.bnk");
    EXPECT_EQ(made, read("c.bnk"));
    ASSERT_EQ(blocks_of(made).size(), 2u);
    EXPECT_EQ(blocks_of(made)[1][2], transparent_clut_entry);
    // In one block too, an index no pixel uses takes its palette's entry.
    ASSERT_EQ(run_bankmake(dir, {"--transparent", "#ff00ff", "-o", "k.bnk", "kb.png"}).exit_status, 0);
    ASSERT_EQ(run_bankmake(dir, {"-o", "c.bnk", "cb.png"}).exit_status, 0);
    EXPECT_EQ(read("k.bnk"), read("c.bnk"));
    EXPECT_EQ(blocks_of(read("k.bnk"))[0][2], transparent_clut_entry);
}

TEST_F(Cli, KeyColourLeavesOtherAlphasAsTheyAre) {
    // Of the key colour, only an opaque pixel is the key: alpha 128 is still
    // refused, whether the image holds its colours as ids or whole.
    std::vector<rgba> pixels = {{1, 1, 1, 255}, {255, 0, 255, 128}};
    write("half.png", test_png::rgba_png(2, 1, pixels));
    for (std::uint32_t i = 0; i < 298; ++i) {
        pixels.insert(pixels.begin(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 256), 7, 255});
    }
    write("many.png", test_png::rgba_png(300, 1, pixels));
    const command_result half = run_bankmake(dir, {"--transparent", "#ff00ff", "half.png"});
    EXPECT_EQ(half.exit_status, 1);
    EXPECT_EQ(half.err, "bankmake: half.png: pixel 1,0: alpha 128; a pixel is either opaque or transparent\n");
    const command_result many = run_bankmake(dir, {"--transparent", "#ff00ff", "--cell", "2x1", "many.png"});
    EXPECT_EQ(many.exit_status, 1);
    EXPECT_EQ(many.err, "bankmake: many.png: pixel 299,0: alpha 128; a pixel is either opaque or transparent\n");
}

TEST_F(Cli, ClutPaletteFilesGiveTheirColours16ABlock) {
    // Two red shades, then 15 more colours: two blocks, the second short.
    const std::string colours[] = {"255 0 0", "0 0 255", "8 8 8"};
    std::string gpl = "GIMP Palette\nName: x\n# two blocks\n", pal = "JASC-PAL\r\n0100\r\n17\r\n", hex;
    for (std::size_t i = 0; i < 17; ++i) {
        const std::string c = i < 3 ? colours[i] : std::to_string(i * 10) + " 20 30";
        gpl += c + "\tcolour " + std::to_string(i) + "\n";
        pal += c + "\r\n";
        unsigned r = 0, g = 0, b = 0;
        std::sscanf(c.c_str(), "%u %u %u", &r, &g, &b);
        char line[8];
        std::snprintf(line, sizeof line, "%02X%02x%02x", r, g, b);
        hex += std::string(line) + "\n";
    }
    bytes act(act_size_with_count, 0);
    for (std::size_t i = 0; i < 17; ++i) {
        unsigned r = 0, g = 0, b = 0;
        std::sscanf(i < 3 ? colours[i].c_str() : (std::to_string(i * 10) + " 20 30").c_str(), "%u %u %u", &r, &g, &b);
        act[3 * i] = static_cast<std::uint8_t>(r);
        act[3 * i + 1] = static_cast<std::uint8_t>(g);
        act[3 * i + 2] = static_cast<std::uint8_t>(b);
    }
    act[act_size + 1] = 17;
    act[act_size + 2] = 0;
    act[act_size + 3] = 16;  // the 17th colour is transparent
    write("p.gpl", text(gpl));
    write("P.PAL", text(pal));
    write("p.hex", text(hex));
    write("p.act", act);
    // a.png takes block 0; b.png's 160 20 30, colour 16, is entry 0 of
    // block 1, whose entries past it are 0x0000, for its transparent pixel.
    write("a.png", test_png::rgba_png(2, 1, {{255, 0, 0, 255}, {0, 0, 255, 255}}));
    write("b.png", test_png::rgba_png(2, 1, {{160, 20, 30, 255}, {0, 0, 0, 0}}));
    std::vector<std::uint16_t> block0 = {0x801f, 0xfc00, opaque_clut_entry({1, 1, 1})};
    for (std::size_t i = 3; i < 16; ++i) {
        const auto red = static_cast<std::uint8_t>(i * 10);
        block0.push_back(
            opaque_clut_entry({component_from_8bit(red), component_from_8bit(20), component_from_8bit(30)}));
    }
    const std::vector<std::uint16_t> keyed1(16, transparent_clut_entry);
    std::vector<std::uint16_t> block1 = keyed1;
    block1[0] = opaque_clut_entry({component_from_8bit(160), component_from_8bit(20), component_from_8bit(30)});
    for (const std::string name : {"p.gpl", "P.PAL", "p.hex", "p.act"}) {
        const command_result made = run_bankmake(dir, {"--clut", name, "-o", "a.bnk", "a.png", "b.png"});
        if (name == "p.act") {
            // There colour 16 is the file's transparent one.
            EXPECT_EQ(made.exit_status, 1);
            EXPECT_EQ(made.err, "bankmake: b.png: colour #a0141e is in no CLUT block of p.act\n");
        } else {
            ASSERT_EQ(made.exit_status, 0) << name << ": " << made.err;
            EXPECT_EQ(blocks_of(read("a.bnk")), (std::vector<std::vector<std::uint16_t>>{block0, block1})) << name;
        }
        // Keyed, colour 16 is transparent in every format, and so are b.png's
        // pixels of it.
        const command_result keyed =
            run_bankmake(dir, {"--clut", name, "--transparent", "#A0141E", "-o", "k.bnk", "a.png", "b.png"});
        ASSERT_EQ(keyed.exit_status, 0) << name << ": " << keyed.err;
        EXPECT_EQ(blocks_of(read("k.bnk")), (std::vector<std::vector<std::uint16_t>>{block0, keyed1})) << name;
    }
}

TEST_F(Cli, BankinfoPaletteIsReadBackByClutInEveryFormat) {
    write("art.png", distinct_cells(3, true));
    ASSERT_EQ(run_bankmake(dir, {"--cell", "16x1", "-o", "b.bnk", "art.png"}).exit_status, 0);
    const bytes made = read("b.bnk");
    const std::vector<std::vector<std::uint16_t>> blocks = blocks_of(made);
    ASSERT_EQ(blocks.size(), 3u);
    ASSERT_EQ(blocks[0][0], transparent_clut_entry);
    for (const std::string name : {"p.gpl", "p.pal", "p.HEX", "p.act"}) {
        const command_result written = run_bankinfo(dir, {"--palette", name, "b.bnk"});
        ASSERT_EQ(written.exit_status, 0) << name << ": " << written.err;
        EXPECT_EQ(written.out, name + ": 3 CLUT blocks, 48 colours of b.bnk\n");
        EXPECT_EQ(written.err, "");
        // Opaque entries come back as they were; the transparent one as
        // opaque black, or, with black as the key, as itself: the same bank.
        ASSERT_EQ(run_bankmake(dir, {"--cell", "16x1", "--clut", name, "-o", "c.bnk", "art.png"}).exit_status, 1)
            << name << ": the transparent pixel has no 0x0000 to go to";
        ASSERT_EQ(
            run_bankmake(dir, {"--clut", name, "--transparent", "#000000", "--cell", "16x1", "-o", "c.bnk", "art.png"})
                .exit_status,
            0)
            << name;
        EXPECT_EQ(read("c.bnk"), made) << name;
        write("opaque.png", distinct_cells(3, false));
        const command_result opaque =
            run_bankmake(dir, {"--cell", "16x1", "--clut", name, "-o", "c.bnk", "opaque.png"});
        ASSERT_EQ(opaque.exit_status, 0) << name << ": " << opaque.err;
        std::vector<std::vector<std::uint16_t>> want = blocks;
        for (std::vector<std::uint16_t>& block : want)
            std::replace(block.begin(), block.end(), transparent_clut_entry, clut_entry_bit15);
        EXPECT_EQ(blocks_of(read("c.bnk")), want) << name;
    }
}

// Art drawn with a key colour comes back from its own palette when the
// palette writes the transparent entries as that colour: the same bank, in
// every format.
TEST_F(Cli, KeyedArtIsMadeAgainFromThePaletteWrittenWithItsKey) {
    std::vector<rgba> pixels;
    for (std::uint32_t i = 0; i < 16 * 2; ++i) {
        pixels.push_back(
            i % 5 == 0 ? key
                       : rgba{static_cast<std::uint8_t>(i % 16 * 16), static_cast<std::uint8_t>(i / 16 * 64), 8, 255});
    }
    write("keyed.png", test_png::rgba_png(16, 2, pixels));
    ASSERT_EQ(run_bankmake(dir, {"--transparent", "#FF00ff", "--cell", "16x1", "-o", "k.bnk", "keyed.png"}).exit_status,
              0);
    const bytes made = read("k.bnk");
    for (const std::string name : {"k.gpl", "k.pal", "k.hex", "k.act"}) {
        const command_result written = run_bankinfo(dir, {"--palette", name, "--transparent", "#ff00ff", "k.bnk"});
        ASSERT_EQ(written.exit_status, 0) << name << ": " << written.err;
        const command_result again = run_bankmake(
            dir, {"--clut", name, "--transparent", "#ff00ff", "--cell", "16x1", "-o", "c.bnk", "keyed.png"});
        ASSERT_EQ(again.exit_status, 0) << name << ": " << again.err;
        EXPECT_EQ(read("c.bnk"), made) << name;
    }
    // Without the key, the transparent entries are black, as before.
    ASSERT_EQ(run_bankinfo(dir, {"--palette", "plain.hex", "k.bnk"}).exit_status, 0);
    const bytes plain = read("plain.hex");
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + 7), "000000\n");
    const bytes keyed = read("k.hex");
    EXPECT_EQ(std::string(keyed.begin(), keyed.begin() + 7), "ff00ff\n");
}

TEST_F(Cli, BankinfoPaletteRefusesWhatItCannotWriteAndLeavesNothing) {
    write("art.png", distinct_cells(17, false));
    ASSERT_EQ(run_bankmake(dir, {"--cell", "16x1", "-o", "b.bnk", "art.png"}).exit_status, 0);
    const command_result act = run_bankinfo(dir, {"--palette", "p.act", "b.bnk"});
    EXPECT_EQ(act.exit_status, 1);
    EXPECT_EQ(act.err, "bankinfo: p.act: a .act palette holds at most 16 CLUT blocks here, not the bank's 17\n");
    EXPECT_EQ(act.out, "");
    EXPECT_FALSE(exists("p.act"));
    const command_result gpl = run_bankinfo(dir, {"--palette", "p.gpl", "b.bnk"});
    EXPECT_EQ(gpl.exit_status, 0) << gpl.err;
    EXPECT_EQ(gpl.out, "p.gpl: 17 CLUT blocks, 272 colours of b.bnk\n");
    // A standard output that fails leaves the palette unmade, or as it was.
    write("p.gpl", text("GIMP Palette\n1 2 3\n"));
    for (const char* name : {"p.gpl", "q.gpl"}) {
        const command_result unsaid = run_bankinfo(dir, {"--palette", name, "b.bnk"}, [] { close(1); });
        EXPECT_EQ(unsaid.exit_status, 1);
        EXPECT_EQ(unsaid.err, "bankinfo: write error on standard output: Bad file descriptor\n");
    }
    EXPECT_EQ(read("p.gpl"), text("GIMP Palette\n1 2 3\n"));
    EXPECT_FALSE(exists("q.gpl"));
    // Written to standard output, the line goes to standard error.
    const command_result piped = run_bankinfo(dir, {"--palette", "/dev/stdout", "b.bnk"});
    EXPECT_EQ(piped.exit_status, 2);
    ASSERT_EQ(symlink("/dev/stdout", path("out.hex").c_str()), 0);
    const command_result linked = run_bankinfo(dir, {"--palette", "out.hex", "b.bnk"});
    EXPECT_EQ(linked.exit_status, 0) << linked.err;
    EXPECT_EQ(linked.err, "out.hex: 17 CLUT blocks, 272 colours of b.bnk\n");
    EXPECT_EQ(linked.out.substr(0, 14), "000800\n080800\n");
    EXPECT_EQ(linked.out.size(), 272u * 7);
}

}  // namespace bankjoin
