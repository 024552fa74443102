// SPDX-License-Identifier: MIT
// What the manual pages say of the commands, run against the built ones: the
// recipes of bankjoin(1) and what it says of an empty merged bank. (The
// transcripts of every document are run by transcripts.sh.)
#include <tests/support/cli_fixture.h>

#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/pixels.h>
#include <bankjoin/bank/sprite_bank.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace bankjoin {

using test_bank::make_bank;

class Manual : public Cli {};

namespace {

// Every sprite of a bank as the colours it is drawn in: its CLUT entries
// pixel by pixel, or the pixel value marked as grey where its CLUT index has
// no block.
std::vector<std::vector<std::uint32_t>> sprite_colours(const bytes& bank) {
    std::vector<std::vector<std::uint32_t>> sprites;
    const result<bank_parts> parts = check_bank(bank);
    if (!parts) return sprites;
    std::size_t data_at = parts->pixels_at;
    for (std::size_t k = 0; k < parts->header.pblk_count; ++k) {
        const pblk_entry e = read_pblk_entry(&bank[parts->table_at + k * pblk_entry_size]);
        const std::size_t block = parts->clut_at + std::size_t{e.clut_index} * clut_block_size;
        const bool has_clut = e.clut_index < parts->header.clut_count && block + clut_block_size <= bank.size();
        std::vector<std::uint32_t> colours;
        for (std::uint32_t y = 0; y < e.height; ++y) {
            for (std::uint32_t x = 0; x < drawn_width(e); ++x) {
                const std::uint8_t v = pixel_value(&bank[data_at], e, x, y);
                colours.push_back(has_clut ? clut_entry_at(&bank[block], v) : 0x10000u + v);
            }
        }
        sprites.push_back(colours);
        data_at += pblk_pixel_size(e);
    }
    return sprites;
}

std::string manual(const char* name) {
    std::ifstream in(std::string(PROJECT_SOURCE_DIR) + "/doc/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The manual's merges, run from the top of the source tree: those whose
// inputs are all there (not its failing merge or its pipe) must succeed.
TEST_F(Manual, RecipesOfTheManualKeepEverySpritesColours) {
    make_dir("examples");
    for (const char* name : {"ship.bnk", "gems.bnk", "bricks.bnk"}) {
        std::ifstream in(std::string(PROJECT_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
        write(std::string("examples/") + name, bytes(std::istreambuf_iterator<char>(in), {}));
    }
    write("beetle.bnk", make_bank({{16, 4, 0}, {8, 8, 0}}, {1, 0, false, 9}).file);
    std::istringstream page(manual("bankjoin.1"));
    int recipes = 0;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind("$ bankjoin ", 0) != 0) continue;
        std::istringstream words(line.substr(2));
        std::vector<std::string> args;
        for (std::string word; words >> word;) args.push_back(word);
        args.erase(args.begin());
        if (!std::all_of(args.begin() + 1, args.end(), [&](const std::string& a) { return exists(a); })) continue;
        std::vector<std::vector<std::uint32_t>> expected;
        for (std::size_t i = 1; i < args.size(); ++i) {
            const auto colours = sprite_colours(read(args[i]));
            expected.insert(expected.end(), colours.begin(), colours.end());
        }
        const command_result r = run_bankjoin(dir, args);
        ASSERT_EQ(r.exit_status, 0) << line << ": " << r.err;
        EXPECT_EQ(sprite_colours(read(args[0])), expected) << line << ": every sprite keeps its colours";
        ++recipes;
    }
    EXPECT_GE(recipes, 2);
}

TEST_F(Manual, EmptyMergedBankIsRefusedAsAnInputAsTheManualSays) {
    ASSERT_EQ(run_bankjoin(dir, {"empty.bnk"}).exit_status, 0);
    const std::string reason = "CLUT block at offset 12 runs past the end of the 12-byte file";
    const command_result r = run_bankjoin(dir, {"out", "empty.bnk"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "bankjoin: empty.bnk: " + reason + "\n");
    const std::string page = manual("bankjoin.1");
    const std::size_t alone = page.find("alone the result is an empty bank of 12 bytes");
    ASSERT_NE(alone, std::string::npos);
    EXPECT_NE(page.find(reason, alone), std::string::npos) << "the manual says it is refused, and how";
}

}  // namespace bankjoin
