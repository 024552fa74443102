// SPDX-License-Identifier: MIT
// End-to-end runs of bankmake's repeats (named, and left out by --unique,
// the bank then going on to bankinfo and bankjoin), --pad, -q, and the
// names and pivots of sheets. Refusals are cases/bankmake/.
#include <tests/support/cli_fixture.h>
#include <tests/support/png_fixture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bankjoin {

namespace {

using test_png::rgba;

const rgba none{0, 0, 0, 0}, red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};

// Banks, headers and JSON are read back as raw bytes, so text is searched for in this copy;
// bytes_of goes the other way, to write sheets.
std::string text_of(const bytes& b) { return {b.begin(), b.end()}; }
bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Two sprites drawn 2x2: a and b.
const std::vector<rgba> sprite_a = {red, green, none, red}, sprite_b = {blue, blue, green, none};

// Cells of 2x2 side by side in one image, 2 rows high.
bytes cells_png(const std::vector<const std::vector<rgba>*>& cells) {
    // Three cells make an image 6 wide and 2 high.
    const auto w = static_cast<std::uint32_t>(2 * cells.size());
    std::vector<rgba> pixels;
    // Pixels are stored row by row over the whole image, so the top rows of the cells in turn come
    // before any bottom row. For a and b that gives red, green, blue, blue, then none, red, green,
    // none. Each cell must hold four pixels, as y * 2 + 1 reaches index 3.
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (const std::vector<rgba>* c : cells) {
            pixels.push_back((*c)[y * 2]);
            pixels.push_back((*c)[y * 2 + 1]);
        }
    }
    return test_png::rgba_png(w, 2, pixels);
}

// The runs build on one another: u.bnk, made with --unique, is compared with a bank of the kept
// sprites, then read by bankinfo, bankjoin and bankmake again, so its run has to come first.
TEST_F(Cli, BankmakeNamesRepeatsAndUniqueLeavesThemOut) {
    write("tiles.png", cells_png({&sprite_a, &sprite_b, &sprite_a}));
    // b drawn by palette indices: the same sprite, however it was stored.
    write("b.png", test_png::indexed_png(2, 2, {none, green, blue}, {2, 2, 1, 0}));
    // The same colours as sprite_a in another arrangement, so c must be kept: a repeat is a matter
    // of pixels, not of the palette used.
    const std::vector<rgba> sprite_c = {green, green, red, none};
    write("c.png", cells_png({&sprite_c}));
    // The three distinct sprites in the order in which tiles.png, b.png and c.png first show them,
    // which is the order --unique has to number them in.
    write("kept.png", cells_png({&sprite_a, &sprite_b, &sprite_c}));

    const command_result all = run_bankmake(dir, {"--cell", "2x2", "-o", "all.bnk", "tiles.png", "b.png"});
    ASSERT_EQ(all.exit_status, 0) << all.err;
    EXPECT_EQ(all.err, "");
    // A repeat within one image names just the cell it repeats; a repeat of another image's cell
    // names that image too.
    EXPECT_NE(all.out.find("\ntiles.png: cell 2 is cell 0 again\nb.png: cell 0 is tiles.png: cell 1 again\n"),
              std::string::npos)
        << all.out;
    // Without --unique the repeats are reported but still stored: 3 cells of tiles.png and 1 of
    // b.png make 4 sprites.
    EXPECT_NE(all.out.find("all.bnk: 4 sprites, "), std::string::npos) << all.out;

    const command_result unique = run_bankmake(dir, {"--cell", "2x2", "--unique", "-o", "u.bnk", "--header", "u.h",
                                                     "--json", "u.json", "tiles.png", "b.png", "c.png"});
    ASSERT_EQ(unique.exit_status, 0) << unique.err;
    // The range counts sprites kept, not cells: cells 0 and 1 become sprites 0 and 1, and cell 2
    // takes no number.
    EXPECT_NE(unique.out.find("tiles.png: 6x2, RGBA 8-bit: 3 cells of 2x2, sprites 0 to 1; 1 repeat left out\n"),
              std::string::npos)
        << unique.out;
    // Nothing of b.png is kept, so its line ends without a sprite number.
    EXPECT_NE(unique.out.find("\nb.png: 2x2, indexed 8-bit: 1 cell of 2x2; 1 repeat left out\n"), std::string::npos)
        << unique.out;
    // Numbers stay without gaps: five cells were read before and with this one, two were left out,
    // and c takes the next free number, 2.
    EXPECT_NE(unique.out.find("\nc.png: 2x2, RGBA 8-bit: 1 cell of 2x2, sprite 2\n"), std::string::npos) << unique.out;
    EXPECT_NE(unique.out.find("u.bnk: 3 sprites, "), std::string::npos) << unique.out;
    EXPECT_NE(unique.out.find("u.h: C header of 3 sprites\n"), std::string::npos) << unique.out;
    // The bank of the sprites kept, as if the repeats were never drawn.
    ASSERT_EQ(run_bankmake(dir, {"--cell", "2x2", "-o", "kept.bnk", "kept.png"}).exit_status, 0);
    // Byte equality covers the CLUT and the sprite table as well as the pixels, so a repeat left
    // out may leave no trace in the bank.
    EXPECT_EQ(read("u.bnk"), read("kept.bnk"));
    const std::string header = text_of(read("u.h"));
    // A cell left out keeps its name in the header, with the number of the sprite it repeats:
    // U_TILES_2 is 0 and U_B_0 is 1, while the count stays 3. Code that uses the header can go on
    // naming each cell as drawn.
    for (const char* line :
         {"#define U_SPRITE_COUNT 3\n", "#define U_C_0 2\n", "#define U_TILES_0 0\n", "#define U_TILES_1 1\n",
          "#define U_TILES_2 0\n", "#define U_B_0 1\n#define U_B_0_WIDTH 2\n"}) {
        EXPECT_NE(header.find(line), std::string::npos) << line << header;
    }
    const std::string json = text_of(read("u.json"));
    // The JSON does the same: cell 2 of tiles.png has an entry of its own, under index 0.
    EXPECT_NE(json.find("{\"index\": 0, \"name\": \"tiles.png\", \"file\": \"tiles.png\", \"cell\": 2,"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"index\": 1, \"name\": \"b.png\", \"file\": \"b.png\", \"cell\": 0, \"width\": 2,"),
              std::string::npos)
        << json;

    // The bank goes on as any other.
    const command_result listed = run_bankinfo(dir, {"u.bnk"});
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_NE(listed.out.find("pblk_count   3\n"), std::string::npos) << listed.out;
    const command_result joined = run_bankjoin(dir, {"joined.bnk", "u.bnk"});
    ASSERT_EQ(joined.exit_status, 0) << joined.err;
    // Joining a single bank gives it back unchanged, so this bank has nothing bankjoin would lay
    // out otherwise.
    EXPECT_EQ(read("joined.bnk"), read("u.bnk"));
    // The bank is given twice, so the second copy's three sprites are the repeats. The option
    // stands after the inputs here and must still count.
    const command_result again = run_bankmake(dir, {"-o", "again.bnk", "u.bnk", "u.bnk", "--unique"});
    ASSERT_EQ(again.exit_status, 0) << again.err;
    // Both copies have the same file name and sprite numbers, so the message says just "again"
    // rather than naming a sprite as its own repeat.
    EXPECT_NE(again.out.find("\nu.bnk: bank of 3 sprites, 1 CLUT block; 3 repeats left out\nu.bnk: sprite 0 "
                             "again\nu.bnk: sprite 1 again\nu.bnk: sprite 2 again\n"),
              std::string::npos)
        << again.out;
    EXPECT_NE(again.out.find("again.bnk: 3 sprites, "), std::string::npos) << again.out;

    // A whole image left out has no sprites to name.
    const command_result whole = run_bankmake(dir, {"--unique", "c.png", "c.png"});
    // The first c.png becomes sprite 0 and the second is the repeat. An image taken whole has no
    // cell number, so the file name alone is named.
    EXPECT_NE(
        whole.out.find("c.png: 2x2, RGBA 8-bit: sprite 0\nc.png: 2x2, RGBA 8-bit: 1 repeat left out\nc.png again\n"),
        std::string::npos)
        << whole.out;

    // Ten repeats are named, the rest counted.
    write("row.png", cells_png(std::vector<const std::vector<rgba>*>(13, &sprite_a)));
    // Thirteen equal cells make twelve repeats, cells 1 to 12: cells 1 to 10 are named and the
    // last two are counted.
    const command_result many = run_bankmake(dir, {"--cell", "2x2", "row.png"});
    ASSERT_EQ(many.exit_status, 0) << many.err;
    EXPECT_NE(many.out.find("\nrow.png: cell 10 is cell 0 again\nand 2 repeats more\nCLUT "), std::string::npos)
        << many.out;
    EXPECT_EQ(many.out.find("cell 11 is"), std::string::npos) << many.out;
    // Eleven cells make exactly ten repeats, the most that are named. The CLUT line must then
    // follow at once, with no line counting zero more.
    write("row11.png", cells_png(std::vector<const std::vector<rgba>*>(11, &sprite_a)));
    const command_result ten = run_bankmake(dir, {"--cell", "2x2", "row11.png"});
    EXPECT_NE(ten.out.find("\nrow11.png: cell 10 is cell 0 again\nCLUT "), std::string::npos) << ten.out;
}

// The header gives a tag as a first sprite and a count, so its frames must be consecutive sprites.
// In walk, f1 therefore stays although it repeats f0, and back keeps both f5 and f6. A tag of one
// frame is a run wherever it points, so f4 can be left out, as can the untagged f3. Kept are f0,
// f1, f2, f5 and f6, as sprites 0 to 4.
TEST_F(Cli, BankmakeUniqueKeepsTheFramesOfATagARun) {
    // f0 to f2 a walk, whose f1 is f0 again; f3, of no tag, is f0 again; f4
    // a one-frame tag, is f2 again.
    // f5 and f6 a tag whose first frame is f0 again.
    write("sheet.png", cells_png({&sprite_a, &sprite_a, &sprite_b, &sprite_a, &sprite_b, &sprite_a, &sprite_b}));
    std::string frames;
    // Frame k is the cell at x = 2k of sheet.png, so f3 starts at x 6. The tags refer to frames by
    // their position in this list, which must follow the order of the cells.
    for (int k = 0; k < 7; ++k) {
        frames += std::string(k ? ", " : "") + "\"f" + std::to_string(k) +
                  "\": {\"frame\": {\"x\": " + std::to_string(2 * k) + ", \"y\": 0, \"w\": 2, \"h\": 2}}";
    }
    write("hero.json", bytes_of("{\"frames\": {" + frames +
                                "}, \"meta\": {\"image\": \"sheet.png\", \"frameTags\": [{\"name\": \"walk\", "
                                "\"from\": 0, \"to\": 2}, {\"name\": \"stand\", \"from\": 4, \"to\": 4}, "
                                "{\"name\": \"back\", \"from\": 5, \"to\": 6}]}}\n"));
    const command_result r = run_bankmake(dir, {"--unique", "-o", "h.bnk", "--header", "h.h", "hero.json"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Three repeats are named but two are counted as left out: f1 is reported and still kept for
    // its tag.
    EXPECT_NE(r.out.find(": 7 frames, sprites 0 to 4; 2 repeats left out\nhero.json: frame \"f1\" is frame \"f0\" "
                         "again\nhero.json: frame \"f3\" is frame \"f0\" again\nhero.json: frame \"f4\" is frame "
                         "\"f2\" again\n"),
              std::string::npos)
        << r.out;
    // A sheet of nothing but repeats left out has no range of sprites.
    write("one.json", bytes_of("{\"frames\": {\"again\": {\"frame\": {\"x\": 0, \"y\": 0, \"w\": 2, \"h\": 2}}}, "
                               "\"meta\": {\"image\": \"sheet.png\"}}\n"));
    // The frame of one.json is the sheet's first cell, already sprite 0 from hero.json, so the
    // order of the two inputs decides which one is left without sprites.
    const command_result all_out = run_bankmake(dir, {"--unique", "hero.json", "one.json"});
    ASSERT_EQ(all_out.exit_status, 0) << all_out.err;
    EXPECT_NE(all_out.out.find("\none.json: sheet.png 14x2, RGBA 8-bit: 1 frame; 1 repeat left out\n"),
              std::string::npos)
        << all_out.out;
    // The run just before was given no --header, so h.h is still the one written for hero.json
    // alone.
    const std::string header = text_of(read("h.h"));
    // f5 is sprite 3 because f3 and f4 took no number. Those two point back to sprites 0 and 2,
    // and the stand tag starts at 2 with its frame f4.
    for (const char* line : {"#define H_SPRITE_COUNT 5\n", "#define H_F5 3\n", "#define H_F6 4\n",
                             "#define H_BACK_FIRST 3\n#define H_BACK_COUNT 2\n", "#define H_F1 1\n", "#define H_F2 2\n",
                             "#define H_F3 0\n", "#define H_F4 2\n", "#define H_WALK_FIRST 0\n#define H_WALK_COUNT 3\n",
                             "#define H_STAND_FIRST 2\n#define H_STAND_COUNT 1\n"}) {
        EXPECT_NE(header.find(line), std::string::npos) << line << header;
    }
}

TEST_F(Cli, BankmakeQuietSaysOnlyWarningsAndErrors) {
    // Two reds of one CLUT entry: a warning.
    write("w.png", test_png::rgba_png(2, 1, {red, {254, 1, 0, 255}}));
    // In 5 bits a channel, 254 rounds to 31 as 255 does, and 1 rounds to 0, so both pixels get the
    // same entry.
    const command_result loud = run_bankmake(dir, {"-o", "loud.bnk", "w.png"});
    ASSERT_EQ(loud.exit_status, 0) << loud.err;
    // Without a summary here, the empty output expected of the quiet runs would prove nothing.
    ASSERT_NE(loud.out, "");
    for (const char* quiet : {"-q", "--quiet"}) {
        const command_result r = run_bankmake(dir, {quiet, "-o", "quiet.bnk", "w.png"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, "") << quiet;
        // The two runs write banks of different names, so equal text also shows that this warning
        // names the image and not the bank.
        EXPECT_EQ(r.err, loud.err) << quiet;
        EXPECT_NE(r.err.find("shares CLUT entry"), std::string::npos) << r.err;
        EXPECT_EQ(read("quiet.bnk"), read("loud.bnk"));
    }
    // A check without -o says nothing; a refusal is said still.
    const command_result check = run_bankmake(dir, {"-q", "w.png"});
    EXPECT_EQ(check.exit_status, 0);
    EXPECT_EQ(check.out, "");
    // Planar data too: the grey ramp's warning, no summary.
    write("p.dat", bytes(128, 0));
    // A 16x16 sprite in four bitplanes takes 16 * 16 / 2 = 128 bytes, so p.dat holds exactly one.
    const command_result planar = run_bankmake(dir, {"-q", "--planar", "16x16", "-o", "p.bnk", "p.dat"});
    ASSERT_EQ(planar.exit_status, 0) << planar.err;
    EXPECT_EQ(planar.out, "");
    EXPECT_EQ(planar.err,
              "bankmake: p.bnk: warning: no --palette12 given; the CLUT is a grey ramp, with value 0 transparent\n");
    // The exit status and the message must be those of a run without -q.
    const command_result refused = run_bankmake(dir, {"-q", "-o", "x.bnk", "missing.png"});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, "bankmake: missing.png: No such file or directory\n");
    EXPECT_EQ(refused.out, "");
}

TEST_F(Cli, BankmakePadGivesAnOddWidthATransparentColumn) {
    // 3x2, and the same drawn 4x2 with its fourth column transparent.
    const std::vector<rgba> odd = {red, green, blue, blue, red, green};
    // Each row of three gains one transparent pixel at its right end; a column added on the left
    // would give another bank.
    const std::vector<rgba> even = {red, green, blue, none, blue, red, green, none};
    write("odd.png", test_png::rgba_png(3, 2, odd));
    write("even.png", test_png::rgba_png(4, 2, even));
    // The same picture by indices, with a palette that uses just entries 0 to 2.
    write("odd8.png", test_png::indexed_png(3, 2, {red, green, blue}, {0, 1, 2, 2, 0, 1}));
    const command_result padded = run_bankmake(dir, {"--pad", "-o", "p.bnk", "--header", "p.h", "odd.png"});
    ASSERT_EQ(padded.exit_status, 0) << padded.err;
    // The summary gives both sizes, as drawn and as stored; the header's width is the stored one,
    // 4.
    EXPECT_NE(padded.out.find("odd.png: 3x2, RGBA 8-bit, padded to 4x2: sprite 0\n"), std::string::npos) << padded.out;
    ASSERT_EQ(run_bankmake(dir, {"-o", "e.bnk", "even.png"}).exit_status, 0);
    EXPECT_EQ(read("p.bnk"), read("e.bnk"));
    EXPECT_NE(text_of(read("p.h")).find("#define P_ODD_WIDTH 4\n"), std::string::npos);
    // An indexed image whose palette has no transparent entry gains one.
    const command_result indexed = run_bankmake(dir, {"--pad", "-o", "i.bnk", "odd8.png"});
    ASSERT_EQ(indexed.exit_status, 0) << indexed.err;
    // The transparent colour comes after the three given, as entry 3, so the indices already drawn
    // keep their values and the new column holds index 3.
    write("even8.png", test_png::indexed_png(4, 2, {red, green, blue, none}, {0, 1, 2, 3, 2, 0, 1, 3}));
    ASSERT_EQ(run_bankmake(dir, {"-o", "ie.bnk", "even8.png"}).exit_status, 0);
    EXPECT_EQ(read("i.bnk"), read("ie.bnk"));

    // A frame of a sheet is padded on its canvas, its pivot that of the
    // frame as drawn: 0.5 of 3 pixels is pixel 1.
    write("sheet.png", test_png::rgba_png(3, 2, odd));
    write("s.json", bytes_of("{\"frames\": [{\"filename\": \"f\", \"frame\": {\"x\": 0, \"y\": 0, \"w\": 3, \"h\": 2}, "
                             "\"pivot\": {\"x\": 0.5, \"y\": 1.0}}], \"meta\": {\"image\": \"sheet.png\"}}\n"));
    // Without --pad the odd frame is refused, and the message names the frame as well as the
    // sheet.
    const command_result frame = run_bankmake(dir, {"-o", "f.bnk", "--header", "f.h", "--json", "f.json", "s.json"});
    EXPECT_EQ(frame.exit_status, 1);
    EXPECT_EQ(frame.err,
              "bankmake: s.json: frame \"f\": 3 pixels wide; a sprite's width must be even (--pad adds a transparent "
              "column)\n");
    const command_result pad_frame =
        run_bankmake(dir, {"--pad", "-o", "f.bnk", "--header", "f.h", "--json", "f.json", "s.json"});
    ASSERT_EQ(pad_frame.exit_status, 0) << pad_frame.err;
    // A padded frame must give the same bank as the padded image; its pivot goes to the header and
    // the JSON and leaves the bank as it is.
    EXPECT_EQ(read("f.bnk"), read("e.bnk"));
    const std::string header = text_of(read("f.h"));
    // The stored width is 4 while the pivot's x is 1, taken from the 3 pixels drawn. A pivot y of
    // 1.0 gives row 1, the lower of the two.
    EXPECT_NE(header.find("#define F_F_WIDTH 4\n#define F_F_HEIGHT 2\n#define F_F_CLUT 0\n#define F_F_PIVOT_X 1\n"
                          "#define F_F_PIVOT_Y 1\n"),
              std::string::npos)
        << header;
    EXPECT_NE(text_of(read("f.json")).find("\"pivot\": {\"x\": 1, \"y\": 1}"), std::string::npos);

    // With --cell, a cell is never padded: --cell keeps its width even.
    const command_result cells = run_bankmake(dir, {"--pad", "--cell", "2x2", "-o", "c.bnk", "odd.png"});
    // Padded to 4x2 first, the image would divide into two cells; the refusal shows that --pad
    // does not widen an image cut by --cell.
    EXPECT_EQ(cells.exit_status, 1);
    EXPECT_EQ(cells.err, "bankmake: odd.png: 3x2 does not divide into 2x2 cells\n");
}

// Both sheets have a frame "walk 0" and a tag "walk", so without a prefix their names in the one
// header would clash.
TEST_F(Cli, BankmakePrefixNamesTellsSheetsOfTheSameNamesApart) {
    for (const char* colour : {"red", "blue"}) {
        const std::string name = std::string("hero_") + colour;
        // Different pixels for the two sheets, so that neither sprite is a repeat of the other.
        write(name + ".png", test_png::rgba_png(2, 2, colour[0] == 'r' ? sprite_a : sprite_b));
        write(name + ".json",
              bytes_of("{\"frames\": {\"walk 0\": {\"frame\": {\"x\": 0, \"y\": 0, \"w\": 2, \"h\": 2}}},\n"
                       " \"meta\": {\"image\": \"" +
                       name + ".png\", \"frameTags\": [{\"name\": \"walk\", \"from\": 0, \"to\": 0}]}}\n"));
    }
    const std::vector<std::string> args = {"-o", "out.bnk", "--header", "out.h", "hero_red.json", "hero_blue.json"};
    // The same arguments without --prefix-names are refused, which ties the success below to the
    // option alone.
    EXPECT_EQ(run_bankmake(dir, args).exit_status, 1);
    std::vector<std::string> prefixed = args;
    prefixed.insert(prefixed.begin(), "--prefix-names");
    const command_result r = run_bankmake(dir, prefixed);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string header = text_of(read("out.h"));
    // The sheet's name goes between the header's own prefix and the frame or tag, and the space of
    // "walk 0" becomes an underscore. Sprites are numbered across the sheets in argument order, so
    // blue's tag starts at 1.
    for (const char* line :
         {"#define OUT_HERO_RED_WALK_0 0\n", "#define OUT_HERO_BLUE_WALK_0 1\n", "#define OUT_HERO_RED_WALK_FIRST 0\n",
          "#define OUT_HERO_BLUE_WALK_FIRST 1\n", "#define OUT_HERO_BLUE_WALK_COUNT 1\n"}) {
        EXPECT_NE(header.find(line), std::string::npos) << line << header;
    }
}

}  // namespace

}  // namespace bankjoin
