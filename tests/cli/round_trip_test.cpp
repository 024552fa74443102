// SPDX-License-Identifier: MIT
// End-to-end round trips through the built commands. A bank that bankmake
// made, taken apart with bankinfo --extract and made again from the files
// (in the order a shell's d/*.png gives them), comes back byte for byte, of
// one CLUT block or many, and so does a merged bank whose blocks disagree on
// the indices their sprites use; and what the manual says cannot come back
// comes back as it says.
#include <tests/support/cli_fixture.h>
#include "png_kinds.h"

#include <bankjoin/bank/sprite_bank.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

using test_bank::put16;

using clut_block = std::array<std::uint16_t, 16>;

// A sprite as a bank stores it.
struct sprite_art {
    std::uint8_t width = 0, height = 0;
    bytes pixels;  // height * (width / 2) bytes
};

// A bank laid out as bankmake lays one out: the header, the one CLUT block
// at 12, the table at 44, the pixel data in table order.
bytes made_layout(const clut_block& clut, const std::vector<sprite_art>& sprites) {
    std::vector<test_bank::sprite> table;
    for (const sprite_art& s : sprites) table.push_back({s.width, s.height, 0});
    bytes bank = test_bank::make_bank(table).file;
    for (std::size_t i = 0; i < clut.size(); ++i) put16(bank, 12 + 2 * i, clut[i]);
    std::size_t at = 44 + 8 * sprites.size();
    for (const sprite_art& s : sprites) {
        for (const std::uint8_t b : s.pixels) bank[at++] = b;
    }
    return bank;
}

// A bank of many CLUT blocks laid out as bankmake lays one out: the header,
// the blocks at 12, the table, the pixel data in table order.
bytes made_layout(const std::vector<clut_block>& blocks, const std::vector<sprite_art>& sprites,
                  const std::vector<std::uint16_t>& clut_of) {
    std::vector<test_bank::sprite> table;
    for (std::size_t k = 0; k < sprites.size(); ++k) table.push_back({sprites[k].width, sprites[k].height, clut_of[k]});
    bytes bank = test_bank::make_bank(table, {static_cast<int>(blocks.size()), 0, false, 1}).file;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        for (std::size_t i = 0; i < blocks[b].size(); ++i) put16(bank, 12 + 32 * b + 2 * i, blocks[b][i]);
    }
    std::size_t at = 12 + 32 * blocks.size() + 8 * sprites.size();
    for (const sprite_art& s : sprites) {
        for (const std::uint8_t b : s.pixels) bank[at++] = b;
    }
    return bank;
}

// Whether two CLUT blocks of a bank agree on every index the sprites of
// both use, so that bankmake would give their sprites one block.
bool some_blocks_agree(const bytes& bank) {
    const std::uint32_t sprites = test_bank::get16(&bank[0]), blocks = test_bank::get16(&bank[2]);
    const std::uint32_t table = test_bank::get32(&bank[8]);
    std::vector<std::uint16_t> used(blocks, 0);
    for (std::uint32_t k = 0; k < sprites; ++k) {
        const std::uint8_t* e = &bank[table + 8 * k];
        const std::size_t from = table + 8 * k + test_bank::get32(e + 4), size = std::size_t{e[1]} * (e[0] / 2);
        for (std::size_t i = 0; i < size; ++i) {
            used[test_bank::get16(e + 2)] |=
                static_cast<std::uint16_t>(1u << (bank[from + i] & 15) | 1u << (bank[from + i] >> 4));
        }
    }
    for (std::uint32_t a = 0; a < blocks; ++a) {
        for (std::uint32_t b = a + 1; b < blocks; ++b) {
            bool agree = true;
            for (std::uint32_t i = 0; i < 16 && agree; ++i) {
                if ((used[a] & used[b]) >> i & 1u) {
                    agree =
                        test_bank::get16(&bank[12 + 32 * a + 2 * i]) == test_bank::get16(&bank[12 + 32 * b + 2 * i]);
                }
            }
            if (agree) return true;
        }
    }
    return false;
}

// Random banks of the kind bankmake writes, the same ones every run.
class art_source {
public:
    explicit art_source(std::uint32_t seed) : random_(seed) {}

    std::uint32_t between(std::uint32_t low, std::uint32_t high) {
        return low + static_cast<std::uint32_t>(random_() % (high - low + 1));
    }

    // Entries that follow the rule "bit 15 set when not 0x0000": the
    // transparent entry, opaque black, repeats of earlier entries, any
    // other colour. Some blocks have no transparent entry, some nothing else.
    clut_block clut() {
        const std::uint32_t transparent_in_8 = std::array{0u, 0u, 1u, 2u, 4u, 8u}[between(0, 5)];
        clut_block block{};
        for (std::size_t i = 0; i < block.size(); ++i) {
            const std::uint32_t kind = between(0, 7);
            if (transparent_in_8 == 8 || between(1, 8) <= transparent_in_8) {
                block[i] = 0x0000;
            } else if (kind == 0) {
                block[i] = 0x8000;
            } else if (kind == 1 && i > 0) {
                block[i] = block[between(0, static_cast<std::uint32_t>(i - 1))];
            } else {
                block[i] = static_cast<std::uint16_t>(0x8000 | between(1, 0x7fff));
            }
        }
        return block;
    }

    sprite_art sprite(std::uint32_t width, std::uint32_t height) {
        sprite_art s{static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height), {}};
        s.pixels.resize(std::size_t{height} * (width / 2));
        for (std::uint8_t& b : s.pixels) b = static_cast<std::uint8_t>(random_());
        return s;
    }

    // An even width of 2 to max_width, a height of 1 to max_height.
    sprite_art any_sprite(std::uint32_t max_width, std::uint32_t max_height) {
        return sprite(2 * between(1, max_width / 2), between(1, max_height));
    }

    std::vector<sprite_art> sprites(std::size_t count, std::uint32_t max_width, std::uint32_t max_height) {
        std::vector<sprite_art> all;
        for (std::size_t k = 0; k < count; ++k) all.push_back(any_sprite(max_width, max_height));
        return all;
    }

    // 1 to 16 colours of 8 bits a channel for a sheet, opaque but for the
    // first when `transparent`; some may round to the same CLUT entry.
    std::vector<test_png::rgba> colours(bool transparent) {
        std::vector<test_png::rgba> all;
        if (transparent) all.push_back({0, 0, 0, 0});
        const std::uint32_t opaque = between(1, transparent ? 15 : 16);
        for (std::uint32_t i = 0; i < opaque; ++i) {
            all.push_back({static_cast<std::uint8_t>(random_()), static_cast<std::uint8_t>(random_()),
                           static_cast<std::uint8_t>(random_()), 255});
        }
        return all;
    }

private:
    std::mt19937 random_;
};

// "" when the two are the same bytes, else where they part.
std::string difference(const bytes& want, const bytes& got) {
    for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) {
        if (want[i] != got[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "byte %zu is 0x%02x, not 0x%02x", i, got[i], want[i]);
            return text;
        }
    }
    if (want.size() != got.size()) {
        return std::to_string(got.size()) + " bytes, not " + std::to_string(want.size());
    }
    return "";
}

class RoundTrip : public Cli {
protected:
    // What a shell makes of d/*.png: the names that do not begin with a dot
    // and end in .png, sorted byte by byte.
    std::vector<std::string> glob_png(const std::string& d) const {
        std::vector<std::string> found;
        for (const std::string& name : list_names(path(d))) {  // a sorted set
            if (name[0] != '.' && name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
                found.push_back(d + "/" + name);
            }
        }
        return found;
    }

    // bankinfo --extract d BANK; the listing. The directory is made afresh.
    std::string extract(const std::string& bank) {
        remove_tree(path("d"));
        const command_result r = run_bankinfo(dir, {"--extract", "d", bank});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }

    // bankmake -o BANK FILES...
    void make(const std::string& bank, const std::vector<std::string>& files) {
        std::vector<std::string> args{"-o", bank};
        args.insert(args.end(), files.begin(), files.end());
        const command_result r = run_bankmake(dir, args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
    }

    // bankinfo --extract d BANK && bankmake -o again.bnk d/*.png: the bank
    // made again.
    bytes extract_and_make(const std::string& bank) {
        std::remove(path("again.bnk").c_str());
        extract(bank);
        make("again.bnk", glob_png("d"));
        return read("again.bnk");
    }

    // BANK as bankinfo --extract and bankmake give it back.
    void expect_comes_back(const std::string& bank) {
        SCOPED_TRACE(bank);
        EXPECT_EQ(difference(read(bank), extract_and_make(bank)), "");
    }

    // The example banks, made by bankmake as examples_are_current makes
    // them, and the planar example with its palette and in greys: their
    // names.
    std::vector<std::string> make_examples() {
        const std::string examples = std::string(PROJECT_SOURCE_DIR) + "/examples/";
        const std::vector<std::vector<std::string>> runs = {
            {"--cell", "16x16", "-o", "ship.bnk", examples + "ship.png"},
            {"--cell", "16x8", "-o", "gems.bnk", examples + "gems.png"},
            {"-o", "bricks.bnk", examples + "bricks.png"},
            {"--planar", "16x16", "--palette12", examples + "beetle.pal", "-o", "beetle.bnk", examples + "beetle.dat"},
            {"--planar", "16x16", "-o", "grey.bnk", examples + "beetle.dat"},
        };
        std::vector<std::string> banks;
        for (const auto& args : runs) {
            const command_result r = run_bankmake(dir, args);
            EXPECT_EQ(r.exit_status, 0) << r.err;
            banks.push_back(args[args.size() - 2]);
        }
        return banks;
    }
};

constexpr std::uint32_t seed = 11;

}  // namespace

TEST_F(RoundTrip, ExampleBanksComeBackByteForByte) {
    for (const std::string& bank : make_examples()) expect_comes_back(bank);
}

TEST_F(RoundTrip, BanksOfEveryKindOfPngComeBackByteForByte) {
    // Colours built from grey, RGB and RGBA pixels, transparent by alpha or
    // by a colour key, and palette indices kept. Kinds that give the same
    // bank (an interlaced image and its plain twin) take one trip.
    std::set<bytes> banks;
    for (const png_kinds::fixture& f : png_kinds::every_fixture()) {
        SCOPED_TRACE(f.name);
        write(f.name, test_png::encode(f.spec));
        make("made.bnk", {f.name});
        if (banks.insert(read("made.bnk")).second) expect_comes_back("made.bnk");
    }
    EXPECT_GT(banks.size(), 10u);
}

TEST_F(RoundTrip, RandomBanksComeBackByteForByte) {
    art_source art(seed);
    // The extremes of a sprite's size in one bank, then banks of 1 and many
    // sprites: more than bankjoin merges, and more than three digits name.
    std::vector<std::vector<sprite_art>> banks;
    banks.push_back({art.sprite(254, 255), art.sprite(2, 1), art.sprite(2, 255), art.sprite(254, 1)});
    for (int i = 0; i < 3; ++i) banks.push_back(art.sprites(1, 254, 255));
    for (int i = 0; i < 4; ++i) banks.push_back(art.sprites(art.between(2, 9), 254, 255));
    banks.push_back(art.sprites(art.between(10, 60), 64, 64));
    banks.push_back(art.sprites(300, 24, 24));
    banks.push_back(art.sprites(1001, 6, 4));
    for (std::size_t i = 0; i < banks.size(); ++i) {
        SCOPED_TRACE("random bank " + std::to_string(i) + " of seed " + std::to_string(seed));
        write("made.bnk", made_layout(art.clut(), banks[i]));
        expect_comes_back("made.bnk");
    }
}

TEST_F(RoundTrip, RandomSheetsComeBackByteForByte) {
    // Sheets of RGBA pixels sliced into cells, the CLUT built from their
    // colours: with and without a transparent entry 0, up to 16 opaque
    // colours, some cells left empty (and one sheet keeping them).
    art_source art(seed + 3);
    for (std::uint32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE("random sheet " + std::to_string(i) + " of seed " + std::to_string(seed + 3));
        const bool transparent = i % 2 == 0;
        const std::vector<test_png::rgba> colours = art.colours(transparent);
        const std::uint32_t cell_width = 2 * art.between(1, 12), cell_height = art.between(1, 12);
        const std::uint32_t columns = art.between(1, 6), rows = art.between(1, 4);
        const std::uint32_t width = cell_width * columns, height = cell_height * rows;
        std::vector<test_png::rgba> pixels(std::size_t{width} * height);
        for (std::uint32_t cell = 0; cell < columns * rows; ++cell) {
            const bool empty = transparent && art.between(0, 3) == 0;
            for (std::uint32_t y = 0; y < cell_height; ++y) {
                for (std::uint32_t x = 0; x < cell_width; ++x) {
                    const std::size_t at =
                        std::size_t{cell / columns * cell_height + y} * width + cell % columns * cell_width + x;
                    pixels[at] = colours[empty ? 0 : art.between(0, static_cast<std::uint32_t>(colours.size() - 1))];
                }
            }
        }
        write("sheet.png", test_png::rgba_png(width, height, pixels));
        std::vector<std::string> args{"--cell", std::to_string(cell_width) + "x" + std::to_string(cell_height)};
        if (i == 4) args.push_back("--keep-empty");
        args.insert(args.end(), {"-o", "made.bnk", "sheet.png"});
        const command_result made = run_bankmake(dir, args);
        ASSERT_EQ(made.exit_status, 0) << made.err;
        if (read("made.bnk")[0] == 0) continue;  // every cell empty: no sprite, so no file
        expect_comes_back("made.bnk");
    }
}

TEST_F(RoundTrip, RandomBanksOfManyBlocksComeBackByteForByte) {
    // Every sprite uses index 1, which each block gives a colour of its own:
    // no two blocks agree. Blocks are numbered in the order of their first
    // sprite, as bankmake numbers them.
    art_source art(seed + 4);
    for (const std::uint32_t blocks : {2u, 3u, 5u, 17u, 40u}) {
        SCOPED_TRACE(std::to_string(blocks) + " blocks, seed " + std::to_string(seed + 4));
        std::vector<clut_block> cluts;
        for (std::uint32_t b = 0; b < blocks; ++b) {
            cluts.push_back(art.clut());
            cluts.back()[1] = static_cast<std::uint16_t>(0x8000 | (b + 1) * 97);
        }
        std::vector<sprite_art> sprites = art.sprites(blocks + art.between(0, 2 * blocks), 24, 24);
        std::vector<std::uint16_t> clut_of;
        std::uint16_t opened = 0;
        for (sprite_art& s : sprites) {
            s.pixels[0] = static_cast<std::uint8_t>((s.pixels[0] & 0xf0) | 1);
            const std::size_t left = sprites.size() - clut_of.size();
            const bool must_open = left <= blocks - opened;
            if (opened < blocks && (must_open || opened == 0 || art.between(0, 2) == 0)) {
                clut_of.push_back(opened++);
            } else {
                clut_of.push_back(static_cast<std::uint16_t>(art.between(0, opened - 1u)));
            }
        }
        write("made.bnk", made_layout(cluts, sprites, clut_of));
        ASSERT_FALSE(some_blocks_agree(read("made.bnk")));
        expect_comes_back("made.bnk");
    }
}

TEST_F(RoundTrip, MergedExamplesComeBackByteForByte) {
    std::vector<std::string> join{"merged.bnk"};
    for (const std::string& bank : make_examples()) join.push_back(bank);
    ASSERT_EQ(run_bankjoin(dir, join).exit_status, 0);
    ASSERT_FALSE(some_blocks_agree(read("merged.bnk")));
    expect_comes_back("merged.bnk");
}

TEST_F(RoundTrip, RandomMergesComeBackByteForByte) {
    art_source art(seed + 1);
    // Merges of 1 to 6 banks, one of 16 banks, one of the 255 sprites a
    // merge takes.
    std::vector<std::vector<std::size_t>> merges;
    for (int i = 0; i < 4; ++i) {
        std::vector<std::size_t> counts(art.between(1, 6));
        for (std::size_t& n : counts) n = art.between(1, 12);
        merges.push_back(counts);
    }
    merges.push_back(std::vector<std::size_t>(16, 2));
    merges.push_back({100, 1, 154});
    std::size_t shared = 0;
    for (std::size_t m = 0; m < merges.size(); ++m) {
        SCOPED_TRACE("random merge " + std::to_string(m) + " of seed " + std::to_string(seed + 1));
        clear();
        std::vector<std::string> join{"merged.bnk"};
        for (const std::size_t n : merges[m]) {
            join.push_back("in" + std::to_string(join.size()) + ".bnk");
            write(join.back(), made_layout(art.clut(), art.sprites(n, n > 12 ? 16 : 64, n > 12 ? 16 : 64)));
        }
        const command_result joined = run_bankjoin(dir, join);
        ASSERT_EQ(joined.exit_status, 0) << joined.err;
        if (some_blocks_agree(read("merged.bnk"))) {
            // Their sprites share a block: fewer blocks, as the manual says.
            extract_and_make("merged.bnk");
            EXPECT_LT(test_bank::get16(&read("again.bnk")[2]), test_bank::get16(&read("merged.bnk")[2]));
            ++shared;
        } else {
            expect_comes_back("merged.bnk");
        }
    }
    EXPECT_LT(shared, merges.size() / 2);
}

TEST_F(RoundTrip, WhatCannotComeBackComesBackAsTheManualSays) {
    art_source art(seed + 2);
    const clut_block clut = art.clut();
    const sprite_art four_by_two = art.sprite(4, 2), two_by_two = art.sprite(2, 2);

    // An odd width's last column is not stored: the file is one pixel
    // narrower, and so is the sprite made from it.
    sprite_art five_by_three = art.sprite(5, 3), four_by_three = five_by_three;
    four_by_three.width = 4;
    write("odd.bnk", made_layout(clut, {five_by_three, four_by_two}));
    EXPECT_EQ(difference(made_layout(clut, {four_by_three, four_by_two}), extract_and_make("odd.bnk")), "");

    // An entry whose bit 15 does not follow the rule comes back with it set.
    clut_block unruly = clut, ruled = clut;
    unruly[3] = 0x0010;
    ruled[3] = 0x8010;
    write("unruly.bnk", made_layout(unruly, {four_by_two}));
    EXPECT_EQ(difference(made_layout(ruled, {four_by_two}), extract_and_make("unruly.bnk")), "");

    // Sprites without pixels get no file, so the bank made again lacks them.
    write("empty.bnk", made_layout(clut, {four_by_two, art.sprite(1, 4), art.sprite(6, 0), two_by_two}));
    EXPECT_EQ(difference(made_layout(clut, {four_by_two, two_by_two}), extract_and_make("empty.bnk")), "");
    EXPECT_EQ(extract("empty.bnk"),
              "empty.bnk: extracting 2 of 4 sprites into d\n"
              "  d/empty-000.png: sprite 0, 4 x 2, CLUT 0\n"
              "  d/empty-003.png: sprite 3, 2 x 2, CLUT 0\n"
              "  warning: sprite 1 has no pixels (width 1, height 4); no file holds it\n"
              "  warning: sprite 2 has no pixels (width 6, height 0); no file holds it\n");
}

TEST_F(RoundTrip, BanksThatSharePixelsComeBackByteForByte) {
    // bankmake --share of indexed swaps, of their colours packed afresh and
    // of repeats: extracted and made again with --share,
    // and given back whole with --share, each is the same bank; given back
    // without --share, each sprite gets its own copy, a bank bankjoin takes.
    const std::string examples = std::string(PROJECT_SOURCE_DIR) + "/examples/";
    const std::vector<std::string> heroes = {examples + "hero-red.png", examples + "hero-green.png",
                                             examples + "hero-blue.png"};
    const struct {
        const char* name;
        std::vector<std::string> args;  // the options, then the inputs
    } cases[] = {
        {"indexed swaps", heroes},
        {"the swaps' colours packed afresh", {"--remap", heroes[0], heroes[1], heroes[2]}},
        {"repeats", {"--cell", "16x16", examples + "ship.png", examples + "ship.png"}},
    };
    const auto make_with = [&](const std::string& bank, std::vector<std::string> args, bool share) {
        args.insert(args.begin(), {"-q", "-o", bank});
        if (share) args.insert(args.begin(), "--share");
        const command_result r = run_bankmake(dir, args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        return read(bank);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes shared = make_with("shared.bnk", c.args, true);
        const result<shared_bank_parts> parts = check_shared_bank(shared);
        ASSERT_TRUE(parts.ok());
        EXPECT_GT(parts->shared, 0u) << "nothing shared";
        extract("shared.bnk");
        EXPECT_EQ(difference(shared, make_with("again.bnk", glob_png("d"), true)), "") << "extracted";
        EXPECT_EQ(difference(shared, make_with("back.bnk", {"shared.bnk"}, true)), "") << "given back";
        const bytes own = make_with("own.bnk", {"shared.bnk"}, false);
        const result<bank_parts> whole = check_bank(own);
        ASSERT_TRUE(whole.ok()) << whole.error.reason;
        EXPECT_EQ(whole->header.pblk_count, parts->parts.header.pblk_count);
        EXPECT_GT(whole->pixel_total, parts->parts.pixel_total);
        // ... and that bank made again with --share is the shared one.
        EXPECT_EQ(difference(shared, make_with("again.bnk", {"own.bnk"}, true)), "") << "own copies shared again";
    }
}

}  // namespace bankjoin
