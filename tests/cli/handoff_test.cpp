// SPDX-License-Identifier: MIT
// A small game's assets end to end through the built commands, each hand-off
// judged by what every sprite draws (the RGBA of every pixel), not by exit
// status alone: art drawn with a key colour, art of odd width, repeated
// frames and palette swaps made into banks, and made sharing their pixels
// (--share); the swaps made again from a palette file that bankinfo wrote; the banks merged by bankjoin, listed and
// extracted by bankinfo, and the extracted files made into a bank again.
#include <tests/support/cli_fixture.h>

#include <tests/support/png_fixture.h>
#include <tests/support/rgba_png.h>

#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/pixels.h>
#include <bankjoin/bank/sprite_bank.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

using test_png::rgba;

constexpr rgba see_through = {0, 0, 0, 0};  // every transparent pixel, whatever its other channels
constexpr rgba key = {255, 0, 255, 255};    // the art's key colour, #ff00ff

// A colour that a CLUT entry holds exactly: its components scaled from 5 bits.
constexpr rgba exact(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {component_to_8bit(r), component_to_8bit(g), component_to_8bit(b), 255};
}

// What a sprite draws, or a picture of art: its size and its pixels row by
// row, each transparent one `see_through`.
struct drawing {
    std::uint32_t width = 0, height = 0;
    std::vector<rgba> pixels;
    bool operator==(const drawing&) const = default;
};

std::ostream& operator<<(std::ostream& out, const drawing& d) {
    out << d.width << "x" << d.height << ":";
    for (const rgba& p : d.pixels) out << " " << int{p[0]} << "," << int{p[1]} << "," << int{p[2]} << "," << int{p[3]};
    return out;
}

// The art as the bank should draw it: the key colour and alpha 0 transparent,
// and `pad` transparent columns on the right.
drawing as_drawn(const drawing& art, std::uint32_t pad = 0) {
    drawing d{art.width + pad, art.height, {}};
    for (std::uint32_t y = 0; y < art.height; ++y) {
        for (std::uint32_t x = 0; x < d.width; ++x) {
            const rgba p = x < art.width ? art.pixels[y * art.width + x] : see_through;
            d.pixels.push_back(p == key || p[3] == 0 ? see_through : p);
        }
    }
    return d;
}

// The cells of `width` x `height` pixels of `art`, row by row.
std::vector<drawing> cells_of(const drawing& art, std::uint32_t width, std::uint32_t height) {
    std::vector<drawing> cells;
    for (std::uint32_t top = 0; top < art.height; top += height) {
        for (std::uint32_t left = 0; left < art.width; left += width) {
            drawing cell{width, height, {}};
            for (std::uint32_t y = 0; y < height; ++y) {
                for (std::uint32_t x = 0; x < width; ++x)
                    cell.pixels.push_back(art.pixels[(top + y) * art.width + left + x]);
            }
            cells.push_back(cell);
        }
    }
    return cells;
}

// Every sprite of a bank as it draws through the library: each pixel its CLUT
// entry in its own block, 0x0000 transparent. Empty when the bank is refused
// or a sprite's block is missing (a fault in every bank these tests make).
// A bank that shares pixels (bankmake --share) is read as one when `shared`.
std::vector<drawing> sprites_of(const bytes& bank, bool shared = false) {
    const result<shared_bank_parts> checked = check_shared_bank(bank);
    if (!checked || (!shared && !check_bank(bank))) return {};
    const std::optional<bank_parts> parts = checked->parts;
    const std::size_t blocks = clut_blocks_present(bank, *parts);
    std::vector<drawing> sprites;
    for (std::size_t i = 0; i < parts->header.pblk_count; ++i) {
        const std::uint8_t* at = bank.data() + parts->table_at + i * pblk_entry_size;
        const pblk_entry sprite = read_pblk_entry(at);
        if (sprite.clut_index >= blocks) return {};
        const std::uint8_t* block = bank.data() + parts->clut_at + std::size_t{sprite.clut_index} * clut_block_size;
        drawing d{drawn_width(sprite), sprite.height, {}};
        for (std::uint32_t y = 0; y < d.height; ++y) {
            for (std::uint32_t x = 0; x < d.width; ++x) {
                const std::uint16_t entry =
                    clut_entry_at(block, pixel_value(bank.data() + pixel_data_at(bank, *parts, i), sprite, x, y));
                const clut_components c = clut_entry_components(entry);
                d.pixels.push_back(clut_entry_is_transparent(entry) ? see_through : exact(c.red, c.green, c.blue));
            }
        }
        sprites.push_back(d);
    }
    return sprites;
}

// A PNG file as it draws, read with libpng: alpha 0 is `see_through`.
drawing png_drawing(const std::string& path) {
    const rgba_picture picture = read_rgba_png(path);
    drawing d{picture.width, picture.height, {}};
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const auto p = picture.at(x, y);
            d.pixels.push_back(p[3] == 0 ? see_through : rgba{p[0], p[1], p[2], p[3]});
        }
    }
    return d;
}

std::size_t clut_count(const bytes& bank) {
    const result<shared_bank_parts> checked = check_shared_bank(bank);
    return checked ? clut_blocks_present(bank, checked->parts) : 0;
}

// Pixels of `width` x `height` from a rule giving each its colour.
template <typename Rule>
drawing painted(std::uint32_t width, std::uint32_t height, Rule rule) {
    drawing d{width, height, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) d.pixels.push_back(rule(x, y));
    }
    return d;
}

// The game's art, and the banks made of it.
struct game_art : Cli {
    // The hero's walk: four frames of 16 x 16 on the key colour, frame 2
    // frame 0 again.
    const std::vector<rgba> hero_colours = {exact(31, 20, 4), exact(4, 12, 28), exact(30, 30, 30), exact(12, 6, 2)};
    drawing hero_sheet = painted(64, 16, [&](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t frame = x / 16 == 2 ? 0 : x / 16, fx = x % 16;
        if (fx < 3 + frame || fx > 12 || y < 2) return key;
        return hero_colours[(fx + y * (frame + 1)) % hero_colours.size()];
    });
    // A gem 15 pixels wide, with alpha: the bank draws it 16 wide.
    const std::vector<rgba> gem_colours = {exact(2, 31, 10), exact(1, 20, 6), exact(28, 31, 28)};
    drawing gem = painted(15, 8, [&](std::uint32_t x, std::uint32_t y) {
        if ((x + y) % 5 == 0) return rgba{40, 50, 60, 0};
        return gem_colours[(x * y) % gem_colours.size()];
    });
    // A slime in three palette swaps: the same indices, 13 colours each
    // (none black, which the palette file writes for the transparent entry),
    // so that no two swaps share a block.
    static rgba swap_colour(std::uint8_t swap, std::uint8_t index) {
        return exact(static_cast<std::uint8_t>(swap * 10 + 1), static_cast<std::uint8_t>(index * 2 + 1),
                     static_cast<std::uint8_t>(31 - index));
    }
    static std::uint8_t slime_index(std::uint32_t x, std::uint32_t y) {
        return (x < 2 || x > 13) ? 0 : static_cast<std::uint8_t>((x + 3 * y) % 13 + 1);
    }
    drawing swap(std::uint8_t s) const {
        return painted(16, 8, [&](std::uint32_t x, std::uint32_t y) {
            const std::uint8_t i = slime_index(x, y);
            return i == 0 ? see_through : swap_colour(s, i);
        });
    }
    const std::vector<std::string> swap_files = {"slime-red.png", "slime-green.png", "slime-blue.png"};

    void SetUp() override {
        Cli::SetUp();
        write("hero.png", test_png::rgba_png(hero_sheet.width, hero_sheet.height, hero_sheet.pixels));
        write("gem.png", test_png::rgba_png(gem.width, gem.height, gem.pixels));
        for (std::uint8_t s = 0; s < 3; ++s) {
            std::vector<rgba> palette = {{0, 0, 0, 0}};
            for (std::uint8_t i = 1; i <= 13; ++i) palette.push_back(swap_colour(s, i));
            std::vector<std::uint8_t> indices;
            for (std::uint32_t y = 0; y < 8; ++y) {
                for (std::uint32_t x = 0; x < 16; ++x) indices.push_back(slime_index(x, y));
            }
            write(swap_files[s], test_png::indexed_png(16, 8, palette, indices));
        }
    }

    // Runs bankmake, expecting it to make the bank without a warning.
    bytes make(const std::vector<std::string>& args) {
        const command_result r = run_bankmake(dir, args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return read(args[1]);
    }
};

class Handoff : public game_art {};

TEST_F(Handoff, EachKindOfArtMakesTheSpritesItDraws) {
    const std::vector<drawing> frames = cells_of(hero_sheet, 16, 16);
    ASSERT_EQ(frames[2], frames[0]);
    const std::vector<drawing> swaps = {swap(0), swap(1), swap(2)};
    const struct {
        const char* name;
        std::vector<std::string> args;  // -o BANK first
        std::vector<drawing> sprites;
        std::size_t blocks;
    } cases[] = {
        {"key colour, repeats left out",
         {"-o", "hero.bnk", "--transparent", "#ff00ff", "--cell", "16x16", "--unique", "hero.png"},
         {as_drawn(frames[0]), as_drawn(frames[1]), as_drawn(frames[3])},
         1},
        {"key colour, repeats kept",
         {"-o", "hero4.bnk", "--transparent", "#ff00ff", "--cell", "16x16", "hero.png"},
         {as_drawn(frames[0]), as_drawn(frames[1]), as_drawn(frames[2]), as_drawn(frames[3])},
         1},
        {"odd width padded", {"-o", "gem.bnk", "--pad", "gem.png"}, {as_drawn(gem, 1)}, 1},
        {"palette swaps", {"-o", "swaps.bnk", swap_files[0], swap_files[1], swap_files[2]}, swaps, 3},
    };
    for (const auto& c : cases) {
        const bytes bank = make(c.args);
        EXPECT_EQ(sprites_of(bank), c.sprites) << c.name;
        EXPECT_EQ(clut_count(bank), c.blocks) << c.name;
    }
    // The swaps' blocks through a palette file, its black the transparent
    // entry: the same bank.
    ASSERT_EQ(run_bankinfo(dir, {"--palette", "swaps.gpl", "swaps.bnk"}).exit_status, 0);
    const bytes again = make({"-o", "again.bnk", "--clut", "swaps.gpl", "--transparent", "#000000", swap_files[0],
                              swap_files[1], swap_files[2]});
    EXPECT_EQ(sprites_of(again), swaps);
    EXPECT_EQ(again, read("swaps.bnk"));
}

TEST_F(Handoff, MergedListedExtractedAndMadeAgainTheSpritesDrawTheSame) {
    make({"-o", "hero.bnk", "--transparent", "#ff00ff", "--cell", "16x16", "--unique", "hero.png"});
    make({"-o", "gem.bnk", "--pad", "gem.png"});
    make({"-o", "swaps.bnk", swap_files[0], swap_files[1], swap_files[2]});
    ASSERT_EQ(run_bankinfo(dir, {"--palette", "swaps.gpl", "swaps.bnk"}).exit_status, 0);
    make({"-o", "swaps2.bnk", "--clut", "swaps.gpl", "--transparent", "#000000", swap_files[0], swap_files[1],
          swap_files[2]});
    // bankjoin keeps the block each sprite uses. The extraction, made again
    // in the order a shell lists it, gives the merged bank byte for byte when
    // no two of its blocks agree on the indices their sprites use, and else
    // shares the blocks that agree: never more blocks, the same drawings.
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        std::size_t merged_blocks, blocks_again;
        bool same_bytes;
    } games[] = {
        {"hero, gem and swaps", {"hero.bnk", "gem.bnk", "swaps2.bnk"}, 5, 5, true},
        {"the hero twice", {"hero.bnk", "hero.bnk"}, 2, 1, false},
    };
    for (const auto& g : games) {
        std::vector<drawing> expected;
        for (const std::string& input : g.inputs) {
            for (const drawing& d : sprites_of(read(input))) expected.push_back(d);
        }
        std::vector<std::string> merge = {"game.bnk"}, extracted, again = {"-o", "back.bnk"};
        merge.insert(merge.end(), g.inputs.begin(), g.inputs.end());
        for (std::size_t i = 0; i < expected.size(); ++i) extracted.push_back("x/game-00" + std::to_string(i) + ".png");
        again.insert(again.end(), extracted.begin(), extracted.end());
        const struct {
            const char* step;
            const char* program;
            std::vector<std::string> args;
            const char* bank;
            std::size_t blocks;
        } steps[] = {
            {"merge", BANKJOIN_PATH, merge, "game.bnk", g.merged_blocks},
            {"extract", BANKINFO_PATH, {"--extract", "x", "game.bnk"}, nullptr, 0},
            {"make again", BANKMAKE_PATH, again, "back.bnk", g.blocks_again},
        };
        for (const auto& s : steps) {
            const command_result r = run_program(s.program, dir, s.args);
            ASSERT_EQ(r.exit_status, 0) << g.name << ", " << s.step << ": " << r.err;
            EXPECT_EQ(r.err, "") << g.name << ", " << s.step;
            if (s.bank) {
                EXPECT_EQ(sprites_of(read(s.bank)), expected) << g.name << ", " << s.step;
                EXPECT_EQ(clut_count(read(s.bank)), s.blocks) << g.name << ", " << s.step;
            } else {
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    EXPECT_EQ(png_drawing(path(extracted[i])), expected[i]) << g.name << ": " << extracted[i];
                }
                EXPECT_FALSE(exists("x/game-00" + std::to_string(expected.size()) + ".png")) << g.name;
            }
        }
        EXPECT_EQ(read("back.bnk") == read("game.bnk"), g.same_bytes) << g.name;

        // bankinfo lists the merged bank as whole, with no warning.
        const command_result listed = run_bankinfo(dir, {"game.bnk"});
        EXPECT_EQ(listed.exit_status, 0) << g.name;
        const std::string counts = "  pblk_count   " + std::to_string(expected.size()) + "\n  clut_count   " +
                                   std::to_string(g.merged_blocks) + "\n";
        EXPECT_NE(listed.out.find(counts), std::string::npos) << g.name << ":\n" << listed.out;
        EXPECT_NE(listed.out.find("verdict: ok"), std::string::npos) << g.name << ":\n" << listed.out;
        const command_result quiet = run_bankinfo(dir, {"-q", "game.bnk"});
        EXPECT_EQ(quiet.exit_status, 0) << g.name;
        EXPECT_EQ(quiet.out + quiet.err, "") << g.name;
        remove_tree(path("x"));
    }
}

TEST_F(Handoff, SharedPixelsDrawEverySpriteAsPainted) {
    // The swaps as RGBA art too: bankmake packs their colours afresh.
    std::vector<std::string> rgba_swaps;
    for (std::uint8_t s = 0; s < 3; ++s) {
        const drawing d = swap(s);
        rgba_swaps.push_back("rgba-" + swap_files[s]);
        write(rgba_swaps.back(), test_png::rgba_png(d.width, d.height, d.pixels));
    }
    const std::vector<drawing> frames = cells_of(hero_sheet, 16, 16);
    const std::vector<drawing> swaps = {swap(0), swap(1), swap(2)};
    const std::vector<drawing> walk = {as_drawn(frames[0]), as_drawn(frames[1]), as_drawn(frames[2]),
                                       as_drawn(frames[3])};
    const std::string none = "no two sprites have the same pixels";
    const struct {
        const char* name;
        std::vector<std::string> args;  // -o BANK first, without --share
        std::vector<drawing> sprites;
        std::size_t blocks;
        std::string line;  // the summary's line of what was shared
    } cases[] = {
        {"indexed swaps, each in a block of its own",
         {"-o", "swaps.bnk", swap_files[0], swap_files[1], swap_files[2]},
         swaps,
         3,
         "2 sprites share the pixels of 1 other: 128 of 192 pixel bytes, the most these CLUT blocks allow"},
        {"RGBA swaps, their colours packed into blocks",
         {"-o", "rgba.bnk", rgba_swaps[0], rgba_swaps[1], rgba_swaps[2]},
         swaps,
         3,
         "2 sprites share the pixels of 1 other: 128 of 192 pixel bytes, the most these CLUT blocks allow"},
        {"a walk whose frame 2 is frame 0 again",
         {"-o", "walk.bnk", "--transparent", "#ff00ff", "--cell", "16x16", "hero.png"},
         walk,
         1,
         "1 sprite shares the pixels of 1 other: 128 of 512 pixel bytes, the most these CLUT blocks allow"},
        {"the walk, its repeat left out first",
         {"-o", "unique.bnk", "--transparent", "#ff00ff", "--cell", "16x16", "--unique", "hero.png"},
         {walk[0], walk[1], walk[3]},
         1,
         none},
        {"the gem alone", {"-o", "gem.bnk", "--pad", "gem.png"}, {as_drawn(gem, 1)}, 1, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes plain = make(c.args);
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 2, "--share");
        const command_result r = run_bankmake(dir, args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const bytes shared = read(c.args[1]);
        EXPECT_EQ(sprites_of(shared, true), c.sprites);
        EXPECT_EQ(clut_count(shared), c.blocks);
        EXPECT_EQ(clut_count(plain), c.blocks);
        // The line stands after the CLUT lines, right before the bank's.
        const std::string bank_line = c.args[1] + ": " + std::to_string(c.sprites.size()) + " sprite";
        EXPECT_NE(r.out.find("\n" + c.line + "\n" + bank_line), std::string::npos) << r.out;
        if (c.line == none) {
            EXPECT_EQ(shared, plain);
        } else {
            EXPECT_LT(shared.size(), plain.size());
            EXPECT_TRUE(sprites_of(shared).empty()) << "check_bank takes a bank that shares";
        }
        // -q says nothing, and makes the same bank.
        args.insert(args.begin() + 2, "-q");
        const command_result quiet = run_bankmake(dir, args);
        EXPECT_EQ(quiet.exit_status, 0);
        EXPECT_EQ(quiet.out + quiet.err, "");
        EXPECT_EQ(read(c.args[1]), shared);
    }
    // Without --share nothing is said of sharing.
    EXPECT_EQ(run_bankmake(dir, {"-o", "swaps.bnk", swap_files[0], swap_files[1], swap_files[2]}).out.find("share"),
              std::string::npos);
    // bankjoin refuses a bank that shares, by name, and writes nothing.
    ASSERT_EQ(run_bankmake(dir, {"-q", "--share", "-o", "swaps.bnk", swap_files[0], swap_files[1], swap_files[2]})
                  .exit_status,
              0);
    const command_result merged = run_bankjoin(dir, {"game.bnk", "gem.bnk", "swaps.bnk"});
    EXPECT_EQ(merged.exit_status, 1);
    EXPECT_EQ(merged.err,
              "bankjoin: swaps.bnk: sprite 1 shares the pixels of sprite 0, which bankjoin cannot merge; bankmake -o "
              "OUT.bnk merges banks that share pixels\n");
    EXPECT_FALSE(exists("game.bnk"));
}

TEST_F(Handoff, SharingLeavesTheHeaderAndTheDescriptionAsTheyWere) {
    // The header and the JSON description give each sprite's index, size and
    // block, which sharing keeps; indexed swaps keep their palettes' blocks
    // as they are, so the whole description is the same, read from a bank
    // that shares. RGBA swaps may order a block's entries otherwise: their
    // sprites' records are the same.
    std::vector<std::string> rgba_swaps;
    for (std::uint8_t s = 0; s < 3; ++s) {
        const drawing d = swap(s);
        rgba_swaps.push_back("rgba-" + swap_files[s]);
        write(rgba_swaps.back(), test_png::rgba_png(d.width, d.height, d.pixels));
    }
    const std::vector<std::string>* const arts[] = {&swap_files, &rgba_swaps};
    for (const std::vector<std::string>* art : arts) {
        std::map<bool, std::pair<bytes, bytes>> texts;  // with --share or not: header, description
        for (const bool share : {false, true}) {
            std::vector<std::string> args = {"-q", "-o", "s.bnk", "--header", "s.h", "--json", "s.json"};
            if (share) args.push_back("--share");
            args.insert(args.end(), art->begin(), art->end());
            const command_result r = run_bankmake(dir, args);
            ASSERT_EQ(r.exit_status, 0) << r.err;
            texts[share] = {read("s.h"), read("s.json")};
        }
        EXPECT_EQ(texts[true].first, texts[false].first) << (*art)[0];
        const auto records = [](const bytes& json) {
            const std::string text(json.begin(), json.end());
            return text.substr(0, text.find("\"cluts\""));
        };
        EXPECT_EQ(records(texts[true].second), records(texts[false].second)) << (*art)[0];
        EXPECT_NE(records(texts[true].second).find("\"width\": 16, \"height\": 8, \"clut\": 2"), std::string::npos);
        if (art == &swap_files) {
            EXPECT_EQ(texts[true].second, texts[false].second);
        }
    }
}

TEST_F(Handoff, BanksThatSharePixelsMergedByBankmakeShareAcrossThem) {
    // Banks of swaps, each sharing within itself, merged by bankmake
    // --share: the swaps of one share with the other's too, every sprite
    // drawn as painted; without --share each sprite has its own copy. The
    // indices kept, the swaps of one palette order share; packed afresh
    // (--remap), RGBA swaps of their own order share as well.
    std::vector<std::string> rgba_swaps;
    for (std::uint8_t s = 0; s < 3; ++s) {
        const drawing d = swap(s);
        rgba_swaps.push_back("rgba-" + swap_files[s]);
        write(rgba_swaps.back(), test_png::rgba_png(d.width, d.height, d.pixels));
    }
    make({"-o", "a.bnk", "--share", swap_files[0], swap_files[1]});
    make({"-o", "b.bnk", "--share", swap_files[2], swap_files[0]});
    make({"-o", "c.bnk", "--share", rgba_swaps[2], rgba_swaps[0]});
    const std::vector<drawing> all = {swap(0), swap(1), swap(2), swap(0)};
    const struct {
        std::vector<std::string> inputs;
        bool remap;
        std::size_t blocks;
    } merges[] = {{{"a.bnk", "b.bnk"}, false, 3}, {{"a.bnk", "c.bnk"}, true, 3}};
    for (const auto& m : merges) {
        SCOPED_TRACE(m.inputs[1]);
        std::vector<std::string> args = {"--share", "-o", "both.bnk"};
        if (m.remap) args.push_back("--remap");
        args.insert(args.end(), m.inputs.begin(), m.inputs.end());
        const command_result r = run_bankmake(dir, args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("\n3 sprites share the pixels of 1 other: 192 of 256 pixel bytes, the most these CLUT "
                             "blocks allow\nboth.bnk: 4 sprites, "),
                  std::string::npos)
            << r.out;
        const bytes both = read("both.bnk");
        EXPECT_EQ(sprites_of(both, true), all);
        EXPECT_EQ(clut_count(both), m.blocks);
        const result<shared_bank_parts> parts = check_shared_bank(both);
        ASSERT_TRUE(parts.ok());
        EXPECT_EQ(parts->shared, 3u);
        EXPECT_EQ(parts->parts.pixel_total, 64u);
        args.erase(args.begin());
        args[1] = "own.bnk";
        const bytes own = make(args);
        EXPECT_EQ(sprites_of(own), all) << "a bank of its own copies, which check_bank takes";
    }
}

}  // namespace

}  // namespace bankjoin
