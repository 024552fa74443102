// SPDX-License-Identifier: MIT
// End-to-end runs of the built bankjoin, each in a fresh directory, checking
// the bytes it writes, what it prints, its exit status, and that a refused
// run leaves nothing behind and nothing of the user's changed.
#include <tests/support/cli_fixture.h>
#include <tests/support/png_fixture.h>
#include <tests/support/shared_bank.h>
#include "sprite_files.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <random>

#include <sys/socket.h>
#include <sys/un.h>

namespace bankjoin {

using test_bank::built;
using test_bank::expected_merge;
using test_bank::make_bank;

TEST_F(Cli, MergedNameAloneGivesTheEmptyBank) {
    const command_result r = run_bankjoin(dir, {"out.bnk"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Both counts are zero, and both offsets are 12: with no CLUT blocks the sprite table would
    // start right after the header, where the file ends.
    EXPECT_EQ(read("out.bnk"), (bytes{0, 0, 0, 0, 0x0C, 0, 0, 0, 0x0C, 0, 0, 0}));
    EXPECT_EQ(listing(), names{"out.bnk"});
}

TEST_F(Cli, TwoInputsGiveTheWorkedExample) {
    const built a = make_bank({{16, 8, 5}, {8, 4, 0}}, {2, 3, false, 1});
    const built b = make_bank({{32, 2, 7}}, {1, 0, true, 2});
    write("A", a.file);
    write("B", b.file);
    const command_result r = run_bankjoin(dir, {"out", "A", "B"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "Adding file A...\nAdding file B...\n");
    // Their sprites at CLUT 5 and 7 name no block of theirs: each input's
    // first block colours them, and nothing is said.
    EXPECT_EQ(r.err, "");
    const bytes out = read("out");
    ASSERT_EQ(out.size(), 212u);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 12), (bytes{3, 0, 2, 0, 0x0C, 0, 0, 0, 0x4C, 0, 0, 0}));
    // Entries at 76, 84, 92: clut_index 0, 0, 1; pixel_offset 24, 80, 88.
    const bytes table(out.begin() + 76, out.begin() + 100);
    EXPECT_EQ(table, (bytes{16, 8, 0, 0, 24, 0, 0, 0, 8, 4, 0, 0, 80, 0, 0, 0, 32, 2, 1, 0, 88, 0, 0, 0}));
    EXPECT_EQ(out, expected_merge({&a, &b}));
    EXPECT_EQ(listing(), (names{"A", "B", "out"}));
}

TEST_F(Cli, BlocksPastTheFirstFollowEveryFirstBlockInInputOrder) {
    // A: 3 blocks, sprites on 2, 0 and 2 again; B: 1 block; C: 4 blocks,
    // sprites on 3 and 1, none on 2.
    const built a = make_bank({{2, 1, 2}, {2, 1, 0}, {2, 1, 2}}, {3, 1, false, 1});
    const built b = make_bank({{4, 1, 0}}, {1, 0, false, 2});
    const built c = make_bank({{2, 2, 3}, {2, 2, 1}}, {4, 2, true, 3});
    write("A", a.file);
    write("B", b.file);
    write("C", c.file);
    const command_result r = run_bankjoin(dir, {"out", "A", "B", "C"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const bytes out = read("out");
    // Blocks: A0 B0 C0 | A2 C1 C3, so 6 of them, the table at 12 + 6 * 32.
    EXPECT_EQ(bytes(out.begin(), out.begin() + 12), (bytes{6, 0, 6, 0, 12, 0, 0, 0, 204, 0, 0, 0}));
    const std::vector<bytes> blocks_wanted = {a.cluts[0], b.cluts[0], c.cluts[0], a.cluts[2], c.cluts[1], c.cluts[3]};
    for (std::size_t i = 0; i < blocks_wanted.size(); ++i) {
        const auto at = out.begin() + static_cast<std::ptrdiff_t>(12 + 32 * i);
        EXPECT_EQ(bytes(at, at + 32), blocks_wanted[i]) << "block " << i;
    }
    const std::vector<unsigned> clut_index_wanted = {3, 0, 3, 1, 5, 4};
    for (std::size_t k = 0; k < clut_index_wanted.size(); ++k) {
        EXPECT_EQ(test_bank::get16(&out[204 + 8 * k + 2]), clut_index_wanted[k]) << "sprite " << k;
    }
    EXPECT_EQ(out, expected_merge({&a, &b, &c}));
}

// The inputs differ in what a merge has to normalise: spare CLUT blocks, gaps, the order of table
// and pixels, and sprites with no pixels. Warnings are not compared, because some of these sprites
// use CLUT blocks past the first.
TEST_F(Cli, MergesMatchTheModel) {
    const built plain = make_bank({{16, 8, 0}, {8, 4, 0}});
    const built odd = make_bank({{7, 3, 4}, {1, 5, 2}, {0, 0, 9}, {255, 255, 1}}, {4, 17, false, 3});
    const built empty = make_bank({}, {3, 2, false, 4});
    const built flipped = make_bank({{6, 6, 0}}, {0, 1, true, 5});
    const built bare = make_bank({}, {1, 0, false, 6});  // 44 bytes: its CLUT block ends the file
    struct {
        const char* name;
        std::vector<const built*> inputs;
    } cases[] = {
        {"no-sprite input between two others", {&plain, &empty, &odd}},
        {"same input twice", {&plain, &plain}},
        {"only inputs without sprites", {&empty, &empty}},
        {"gaps, extra CLUTs, odd widths, zero-size, table first", {&odd, &flipped, &plain}},
        {"one input", {&flipped}},
        {"header and CLUT block only", {&plain, &bare}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"merged.bnk"};
        std::string progress;
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
            const std::string name = "in" + std::to_string(i);
            // In the "same input twice" case one bank is written under two names. Naming one file
            // repeatedly is tried in the limits test.
            write(name, c.inputs[i]->file);
            args.push_back(name);
            progress += "Adding file " + name + "...\n";
        }
        const command_result r = run_bankjoin(dir, args);
        EXPECT_EQ(r.exit_status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, progress) << c.name;
        EXPECT_EQ(read("merged.bnk"), expected_merge(c.inputs)) << c.name;
        // The three scratch names must be gone after a successful run, or the next run in the same
        // directory would be refused.
        EXPECT_FALSE(exists("clutdata") || exists("pblkdata") || exists("imgdata")) << c.name;
        // The files are removed so that the next case does not find this one's merged.bnk or its
        // inputs.
        clear();
    }
}

TEST_F(Cli, MergedBankMergesAgainWithEverySpriteInItsColours) {
    const built a = make_bank({{16, 8, 0}, {8, 4, 0}}, {2, 0, false, 1});
    const built b = make_bank({{32, 2, 0}}, {1, 0, false, 2});
    const built c = make_bank({{4, 4, 0}}, {1, 0, false, 3});
    write("a", a.file);
    write("b", b.file);
    write("c", c.file);
    ASSERT_EQ(run_bankjoin(dir, {"ab", "a", "b"}).exit_status, 0);
    const command_result r = run_bankjoin(dir, {"abc", "ab", "c"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "Adding file ab...\nAdding file c...\n");
    EXPECT_EQ(r.err, "");
    // The merged bank as an input: a's block first, b's carried behind c's.
    built ab = a;
    ab.sprites.insert(ab.sprites.end(), b.sprites.begin(), b.sprites.end());
    ab.sprites.back().clut_index = 1;
    ab.pixels.insert(ab.pixels.end(), b.pixels.begin(), b.pixels.end());
    ab.cluts = {a.first_clut, b.first_clut};
    const bytes abc = read("abc");
    EXPECT_EQ(abc, expected_merge({&ab, &c}));
    EXPECT_EQ(test_bank::get16(&abc[12 + 3 * 32 + 2 * 8 + 2]), 2u) << "b's sprite on b's block, now third";
    EXPECT_TRUE(std::equal(b.first_clut.begin(), b.first_clut.end(), abc.begin() + 12 + 2 * 32));

    // The same bank twice, under a name to quote: each keeps its own copy.
    write("ab\nx", read("ab"));
    const command_result twice = run_bankjoin(dir, {"out", "ab", "ab\nx", "c"});
    EXPECT_EQ(twice.exit_status, 0);
    EXPECT_EQ(twice.out, "Adding file ab...\nAdding file 'ab'$'\\n''x'...\nAdding file c...\n");
    EXPECT_EQ(twice.err, "");
    EXPECT_EQ(read("out"), expected_merge({&ab, &ab, &c}));
}

TEST_F(Cli, MergedNameMayBeAnInput) {
    const built a = make_bank({{16, 8, 0}}, {1, 0, false, 1});
    const built b = make_bank({{8, 2, 0}}, {1, 0, false, 2});
    write("a.bnk", a.file);
    write("b.bnk", b.file);
    // The output replaces its own first input, so a.bnk must have been read in full before it is
    // overwritten. The comparison uses the bytes held in memory, since the file on disk has
    // changed by then.
    const command_result r = run_bankjoin(dir, {"a.bnk", "a.bnk", "b.bnk"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read("a.bnk"), expected_merge({&a, &b}));
    EXPECT_EQ(listing(), (names{"a.bnk", "b.bnk"}));
}

TEST_F(Cli, NamesAreTakenCharacterForCharacter) {
    const built a = make_bank({{2, 2, 0}});
    write("-x %s %n.bnk", a.file);
    // A leading dash does not make an option here, even for "-o out", and the % signs must be
    // printed as they are and never used as a format.
    const command_result r = run_bankjoin(dir, {"-o out", "-x %s %n.bnk"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "Adding file -x %s %n.bnk...\n");
    EXPECT_EQ(read("-o out"), expected_merge({&a}));
}

// One input or one sprite more is refused: cases/bankjoin/256-inputs and
// 256-sprites.
TEST_F(Cli, TakesTheLimits) {
    const built one = make_bank({{2, 1, 0}});
    write("one", one.file);
    std::vector<std::string> args{"out"};
    std::vector<const built*> inputs;
    for (int i = 0; i < 255; ++i) {
        args.push_back("one");
        inputs.push_back(&one);
    }
    const command_result full = run_bankjoin(dir, args);
    ASSERT_EQ(full.exit_status, 0) << full.err;
    EXPECT_EQ(read("out"), expected_merge(inputs));
    EXPECT_EQ(listing(), (names{"one", "out"}));
}

// The refusals of names and inputs are cases/bankjoin/*: a name that
// depends on the test's own directory stays here.
TEST_F(Cli, AbsoluteScratchNameIsRefused) {
    write("good", make_bank({{4, 4, 0}}).file);
    // The full path names the same file as plain imgdata, so the check has to compare where a name
    // leads and not how it is spelled.
    const command_result r = run_bankjoin(dir, {dir + "/imgdata", "good"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "bankjoin: " + dir + "/imgdata: is the name of one of bankjoin's scratch files\n");
    EXPECT_EQ(listing(), names{"good"});
}

TEST_F(Cli, OutputKeepsModesAndLinks) {
    const built a = make_bank({{4, 4, 0}});
    write("a", a.file);

    // A new file gets 0666 less the umask: 0666 with 027 taken away is 0640. A scratch file's
    // tighter mode must not be carried over to the merged bank.
    const command_result fresh = run_bankjoin(dir, {"new", "a"}, [] { umask(027); });
    ASSERT_EQ(fresh.exit_status, 0) << fresh.err;
    EXPECT_EQ(mode_of("new"), 0640u);

    write("kept", {1});
    // An existing target keeps its own mode, and 0604 is not what a usual umask would give, so a
    // file created afresh would be noticed.
    chmod(path("kept").c_str(), 0604);
    // Giving a file to another owner takes root, so the owner is set and checked just in that
    // case. The mode is checked for any user.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path("kept").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(run_bankjoin(dir, {"kept", "a"}).exit_status, 0);
    EXPECT_EQ(mode_of("kept"), 0604u);
    write("run", {1});
    chmod(path("run").c_str(), 0751);
    ASSERT_EQ(run_bankjoin(dir, {"run", "a"}).exit_status, 0);
    EXPECT_EQ(mode_of("run"), 0751u) << "execute bits are kept too";
    struct stat kept;
    ASSERT_EQ(stat(path("kept").c_str(), &kept), 0);
    if (root) {
        EXPECT_EQ(kept.st_uid, 65534u) << "root keeps the owner of a file it replaces";
    }

    make_dir("real");
    write("real/target", {1});
    // The link has to survive and the file it leads to must get the bank. Replacing the name
    // itself would turn the link into a plain file and leave the old target as it was.
    link("real/target", "via");
    ASSERT_EQ(run_bankjoin(dir, {"via", "a"}).exit_status, 0);
    EXPECT_TRUE(is_link("via"));
    EXPECT_EQ(read("real/target"), expected_merge({&a}));

    // A link to a file that does not exist yet is followed too: real/new is created and the link
    // stays.
    link("real/new", "dangling");
    ASSERT_EQ(run_bankjoin(dir, {"dangling", "a"}).exit_status, 0);
    EXPECT_TRUE(is_link("dangling"));
    EXPECT_EQ(read("real/new"), expected_merge({&a}));
    EXPECT_EQ(listing(), (names{"a", "dangling", "kept", "new", "real", "run", "via"}));
}

TEST_F(Cli, DeviceTargetIsWrittenInPlace) {
    // Major 1, minor 3 is the null device on Linux. Making a node may not be permitted, and the
    // test is then skipped with the reason.
    if (const std::string why = make_char_device("null", 1, 3); !why.empty()) GTEST_SKIP() << why;
    write("a", make_bank({{4, 4, 0}}).file);
    const command_result r = run_bankjoin(dir, {"null", "a"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    struct stat st;
    // lstat looks at the name itself. Had the bank been put in place by renaming a new file over
    // it, this would find a regular file and the device would be gone.
    ASSERT_EQ(lstat(path("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the node is still a node";
    EXPECT_EQ(listing(), (names{"a", "null"}));
}

TEST_F(Cli, ClosedStandardStreamsDoNotLandInFiles) {
    const built a = make_bank({{4, 4, 0}});
    write("a", a.file);
    // The progress lines cannot be written: the merge is not put in place.
    const command_result no_progress = run_bankjoin(dir, {"out", "a"}, [] { close(1); });
    // With descriptor 1 closed, the next file opened could receive that number and the progress
    // lines would be written into it. The run must fail instead, and the listing shows that no
    // merged or scratch file remains.
    EXPECT_EQ(no_progress.exit_status, 1);
    EXPECT_EQ(no_progress.err, "bankjoin: write error on standard output: Bad file descriptor\n");
    EXPECT_EQ(listing(), (names{"a"}));
    // With standard output on the merged bank, they go to standard error.
    const command_result quiet = run_bankjoin(dir, {"/dev/stdout", "a"}, [&] {
        // Descriptor 1 is pointed at a real file, which /dev/stdout then names. Descriptor 2 is
        // closed as well, so the progress lines have nowhere to go; the run must still succeed and
        // none of that text may end up in the bank.
        const int fd = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        close(2);
    });
    EXPECT_EQ(quiet.exit_status, 0);
    EXPECT_EQ(read("out"), expected_merge({&a}));
    const command_result refused = run_bankjoin(dir, {"out", "missing"}, [] {
        close(1);
        close(2);
    });
    // With both streams closed no message can be seen, so the exit status is the one sign of the
    // refusal.
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(listing(), (names{"a", "out"}));
}

TEST_F(Cli, StandardOutputAsTarget) {
    const built a = make_bank({{4, 4, 0}});
    write("a", a.file);
    const command_result r = run_bankjoin(dir, {"/dev/stdout", "a"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const bytes expected = expected_merge({&a});
    // The whole output is compared, because a single progress byte mixed into it would spoil the
    // bank.
    EXPECT_EQ(r.out, std::string(expected.begin(), expected.end()));
    EXPECT_EQ(r.err, "Adding file a...\n") << "the progress lines go out of the way of the bank";
    EXPECT_EQ(listing(), names{"a"});
}

TEST_F(Cli, RandomMergesMatchTheModel) {
    // A fixed seed gives the same rounds on each run, so the round number in a failure message is
    // enough to find the case again.
    std::mt19937 random(2026);
    for (int round = 0; round < 40; ++round) {
        std::vector<built> banks;
        // There are 0 to 5 banks with at most 4 sprites in each. Even with one bank named twice
        // that is 24 sprites, well below the limit of 255. No banks at all gives the merged name
        // alone.
        const std::size_t count = random() % 6;
        std::size_t sprites_left = 255;
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<test_bank::sprite> sprites(std::min<std::size_t>(random() % 5, sprites_left));
            sprites_left -= sprites.size();
            for (auto& s : sprites) {
                // One width in three is drawn from 0 to 3, so that empty and very narrow sprites
                // turn up often. Over 0 to 255 alone they would be rare.
                s.width = static_cast<std::uint8_t>(random() % 3 == 0 ? random() % 4 : random() % 256);
                s.height = static_cast<std::uint8_t>(random() % 40);
                // The cast keeps the low 16 bits, so nearly all indexes lie past the first block.
                // Such runs print warnings, which is why standard error is not compared here.
                s.clut_index = static_cast<std::uint16_t>(random());
            }
            const test_bank::layout how{static_cast<int>(random() % 4), random() % 20, random() % 2 == 0,
                                        static_cast<std::uint8_t>(random())};
            banks.push_back(make_bank(sprites, how));
        }
        std::vector<std::string> args{"merged"};
        std::vector<const built*> inputs;
        for (std::size_t i = 0; i < banks.size(); ++i) {
            write("bank" + std::to_string(i), banks[i].file);
        }
        // The condition draws a new random bit on each pass. While i is below the number of banks
        // the bit makes no difference; when i equals it, a 1 lets in one more pass, which names
        // bank0 again. After that i is too large for either value.
        for (std::size_t i = 0; i < banks.size() + random() % 2; ++i) {  // sometimes one named twice
            const std::size_t pick = i < banks.size() ? i : 0;
            // With no banks that extra pass can still be entered, and there is no bank 0 to pick.
            if (banks.empty()) break;
            args.push_back("bank" + std::to_string(pick));
            // Pointers into banks are taken once it is complete, since adding another bank could
            // move its elements and leave them dangling.
            inputs.push_back(&banks[pick]);
        }
        const command_result r = run_bankjoin(dir, args);
        ASSERT_EQ(r.exit_status, 0) << "round " << round << ": " << r.err;
        ASSERT_EQ(read("merged"), expected_merge(inputs)) << "round " << round;
        clear();
    }
}

}  // namespace bankjoin

namespace bankjoin {

namespace {

// Every pixel of sprite k as it is drawn: red, green, blue, alpha.
std::vector<std::array<std::uint8_t, 4>> drawn_sprite(const bytes& bank, std::size_t k) {
    const sprite_picture p = expected_sprite(bank, k);
    std::vector<std::array<std::uint8_t, 4>> drawn;
    for (const std::uint8_t index : p.indices) drawn.push_back(p.palette[index]);
    return drawn;
}

// A picture of w x h whose pixel (x, y) is colour `shape(x, y)` of
// `colours`, colour 0 transparent.
bytes picture(std::uint32_t w, std::uint32_t h, const std::function<std::size_t(std::uint32_t, std::uint32_t)>& shape,
              const std::vector<test_png::rgba>& colours) {
    std::vector<test_png::rgba> pixels;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t c = shape(x, y);
            pixels.push_back(c == 0 ? test_png::rgba{0, 0, 0, 0} : colours[c - 1]);
        }
    }
    return test_png::rgba_png(w, h, pixels);
}

std::vector<test_png::rgba> colours_from(std::uint8_t seed, std::size_t count) {
    std::vector<test_png::rgba> colours;
    for (std::size_t i = 0; i < count; ++i) {
        const auto step = static_cast<std::uint8_t>(8 * (i + 1));
        colours.push_back({static_cast<std::uint8_t>(seed + step), static_cast<std::uint8_t>(seed * 3 + step * 2),
                           static_cast<std::uint8_t>(255 - step), 255});
    }
    return colours;
}

}  // namespace

// bankmake's banks of several CLUT blocks, merged: every sprite is drawn
// exactly as in the bank it came from.
TEST_F(Cli, BanksOfSeveralBlocksMergeWithEverySpriteInItsOwnColours) {
    const auto hero_shape = [](std::uint32_t x, std::uint32_t y) -> std::size_t { return (x + 2 * y) % 7; };
    for (std::uint8_t swap = 0; swap < 3; ++swap) {
        write("hero" + std::to_string(swap) + ".png", picture(8, 6, hero_shape, colours_from(swap * 40, 6)));
    }
    const auto enemy_shape = [](std::uint32_t x, std::uint32_t y) -> std::size_t { return (x * y + x) % 11; };
    write("bat.png", picture(10, 4, enemy_shape, colours_from(7, 10)));
    write("imp.png", picture(10, 4, enemy_shape, colours_from(131, 10)));
    // Two tiles of 13 colours each, none shared.
    const auto tile_shape = [](std::uint32_t x, std::uint32_t y) -> std::size_t {
        return 1 + (x + y * 16) % 13 + (x >= 8 ? 13 : 0);
    };
    write("tiles.png", picture(16, 8, tile_shape, colours_from(60, 26)));

    const struct {
        const char* bank;
        std::vector<std::string> args;
    } made[] = {
        {"hero.bnk", {"-o", "hero.bnk", "hero0.png", "hero1.png", "hero2.png"}},
        {"enemies.bnk", {"-o", "enemies.bnk", "bat.png", "imp.png"}},
        {"tiles.bnk", {"--cell", "8x8", "-o", "tiles.bnk", "tiles.png"}},
    };
    std::vector<bytes> banks;
    for (const auto& m : made) {
        const command_result r = run_bankmake(dir, m.args);
        ASSERT_EQ(r.exit_status, 0) << m.bank << ": " << r.err;
        banks.push_back(read(m.bank));
        ASSERT_GE(test_bank::get16(&banks.back()[2]), 2u) << m.bank << " is made of several blocks";
    }
    const command_result r = run_bankjoin(dir, {"all.bnk", "hero.bnk", "enemies.bnk", "tiles.bnk"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "nothing to warn of";
    const bytes all = read("all.bnk");
    std::size_t merged_k = 0, blocks = 0;
    for (std::size_t b = 0; b < banks.size(); ++b) {
        blocks += test_bank::get16(&banks[b][2]);
        for (std::size_t k = 0; k < test_bank::get16(&banks[b][0]); ++k, ++merged_k) {
            EXPECT_EQ(drawn_sprite(all, merged_k), drawn_sprite(banks[b], k)) << made[b].bank << " sprite " << k;
        }
    }
    EXPECT_EQ(test_bank::get16(&all[0]), merged_k);
    EXPECT_EQ(test_bank::get16(&all[2]), blocks) << "bankmake uses every block it makes: all are carried";

    // A bank of several blocks alone is its own merge.
    ASSERT_EQ(run_bankjoin(dir, {"hero-again.bnk", "hero.bnk"}).exit_status, 0);
    EXPECT_EQ(read("hero-again.bnk"), banks[0]);
}

}  // namespace bankjoin

namespace bankjoin {

TEST_F(Cli, TheProgressLineShowsAPrintableNameAsItIsAndEscapesAControlCharacter) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"two words.bnk", "two words.bnk"}, {"\xc3\xa9t\xc3\xa9.bnk", "\xc3\xa9t\xc3\xa9.bnk"},
        {"it's [1].bnk", "it's [1].bnk"},   {"t\tab", "'t'$'\\t''ab'"},
        {"e\x1b[2J", "'e'$'\\033''[2J'"},   {"\x7f.bnk", "$'\\177''.bnk'"},
    };
    const bytes bank = make_bank({{2, 2, 0}}).file;
    for (const auto& c : cases) {
        write(c.name, bank);
        const command_result r = run_bankjoin(dir, {"out", c.name});
        EXPECT_EQ(r.exit_status, 0) << c.shown << ": " << r.err;
        EXPECT_EQ(r.out, "Adding file " + c.shown + "...\n");
        clear();
    }
}

TEST_F(Cli, ABankThatSharesPixelsIsRefusedWhereverItStandsAndNothingIsWritten) {
    const test_bank::shared_twins twins = test_bank::small_shared_twins();
    // The bank of the cases of cases/bankjoin and cases/bankinfo is this one.
    for (const char* folder : {"bankjoin/a-bank-that-shares-pixels", "bankinfo/listing-of-a-bank-that-shares-pixels"}) {
        const std::string in = std::string(PROJECT_SOURCE_DIR) + "/tests/cli/cases/" + folder + "/in/";
        EXPECT_EQ(read_file(in + "twins.bnk"), twins.shared) << folder;
        EXPECT_EQ(read_file(in + "plain.bnk"), twins.plain) << folder;
    }
    write("twins.bnk", twins.shared);
    write("plain.bnk", twins.plain);
    write("old.bnk", {1, 2, 3});
    const std::string refusal =
        "bankjoin: twins.bnk: sprite 1 shares the pixels of sprite 0, which bankjoin cannot merge; bankmake -o "
        "OUT.bnk merges banks that share pixels\n";
    const std::vector<std::vector<std::string>> runs = {
        {"new.bnk", "twins.bnk"},
        {"old.bnk", "plain.bnk", "twins.bnk", "plain.bnk"},
        {"twins.bnk", "twins.bnk"},
    };
    for (const std::vector<std::string>& args : runs) {
        const snapshot before = take_snapshot();
        const command_result r = run_bankjoin(dir, args);
        EXPECT_EQ(r.exit_status, 1) << args[0];
        EXPECT_EQ(r.err, refusal) << args[0];
        EXPECT_EQ(take_snapshot(), before) << args[0] << ": no merged bank, no scratch file, nothing changed";
    }
    // Its twin, which holds every sprite's pixels itself, merges.
    EXPECT_EQ(run_bankjoin(dir, {"new.bnk", "plain.bnk"}).exit_status, 0);
}

}  // namespace bankjoin

namespace bankjoin {

// The system calls a merge spends around its scratch files, from a trace of
// each kind of merge: every scratch name is looked at once before it is
// made; a scratch file is given its mode only where the umask took some of
// it (never under the fixture's 022); the clean-up handlers go in under the
// hold of the first creation, and leave SIGXFSZ ignored without a call; one that holds nothing is not read back, nor
// is an empty sprite table re-based and saved again; and the three are
// removed under one hold of the signals. A merge of one bank
// reads back and rewrites what is not empty.
TEST_F(TracedCli, AMergeSpendsNoCallOnItsScratchFilesThatItsWorkDoesNotNeed) {
    write("a", make_bank({{4, 4, 0}}).file);
    const struct {
        std::vector<std::string> args;
        bool empty;  // no sprite: every scratch file stays empty
    } cases[] = {{{"out"}, true}, {{"out", "a"}, false}};
    const char* const scratch[] = {"\"clutdata\"", "\"pblkdata\"", "\"imgdata\""};
    for (const auto& c : cases) {
        std::vector<std::string> command{BANKJOIN_PATH};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const command_result r = traced({}, command);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        std::vector<std::string> lines;
        std::ifstream in(trace_log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        const auto has = [](const std::string& line, const char* part) { return line.find(part) != std::string::npos; };
        const std::string what = c.empty ? "the empty merge" : "a merge of one bank";
        std::size_t created = lines.size(), first_unlink = lines.size(), last_unlink = 0;
        int rewritten = 0, read_back = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            for (const char* name : scratch) {
                if (!has(lines[i], name)) continue;
                if (has(lines[i], "O_CREAT|O_EXCL")) created = std::min(created, i);
                if (has(lines[i], "O_TRUNC")) ++rewritten;
                if (has(lines[i], "openat(") && has(lines[i], "O_RDONLY")) ++read_back;
                if (has(lines[i], "unlink(")) {
                    first_unlink = std::min(first_unlink, i);
                    last_unlink = i;
                }
            }
            EXPECT_FALSE(has(lines[i], "fchmod(")) << what << ": " << lines[i];
        }
        ASSERT_LT(created, lines.size()) << what;
        ASSERT_LT(first_unlink, last_unlink) << what;
        for (const char* name : scratch) {
            const auto looks = std::count_if(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(created),
                                             [&](const std::string& line) { return has(line, name); });
            EXPECT_EQ(looks, 1) << what << ": " << name << " looked at before the first is made";
        }
        // The clean-up handlers go in under the hold of clutdata's creation:
        // no hold of their own.
        const auto handler = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return has(line, "rt_sigaction(SIGHUP, {sa_handler=0x");
        });
        ASSERT_LT(handler - lines.begin(), static_cast<std::ptrdiff_t>(created)) << what;
        EXPECT_EQ(std::count_if(handler, lines.begin() + static_cast<std::ptrdiff_t>(created),
                                [&](const std::string& line) { return has(line, "rt_sigprocmask("); }),
                  0)
            << what << ": the handlers hold no signals of their own";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return has(line, "rt_sigaction(SIGXFSZ,"); }),
                  1)
            << what << ": SIGXFSZ, ignored at the start, is left so";
        EXPECT_EQ(rewritten, c.empty ? 0 : 1) << what << ": the sprite table, re-based";
        EXPECT_EQ(read_back, c.empty ? 0 : 4) << what << ": the table once re-based, and then all three";
        // Signals held from before the first removal to after the last, and
        // not let go in between.
        const auto mask_before =
            std::find_if(lines.rbegin() + static_cast<std::ptrdiff_t>(lines.size() - first_unlink), lines.rend(),
                         [&](const std::string& line) { return has(line, "rt_sigprocmask("); });
        const auto mask_after = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(first_unlink), lines.end(),
                                             [&](const std::string& line) { return has(line, "rt_sigprocmask("); });
        ASSERT_NE(mask_before, lines.rend()) << what;
        EXPECT_TRUE(has(*mask_before, "SIG_BLOCK")) << what << ": " << *mask_before;
        ASSERT_NE(mask_after, lines.end()) << what;
        EXPECT_GT(mask_after - lines.begin(), static_cast<std::ptrdiff_t>(last_unlink))
            << what << ": signals held once for the three";
        EXPECT_TRUE(has(*mask_after, "SIG_SETMASK")) << what << ": " << *mask_after;
        EXPECT_EQ(listing(), (names{"a", "out"})) << what;
        unlink(path("out").c_str());
    }
}

}  // namespace bankjoin

namespace bankjoin {

// A scratch file the run wrote nothing to is looked at, not read back:
// still, something else that writes to it, or puts something that is no
// file of the run's in its place, while the run waits for its second input
// is noticed, and only what is still the run's own is removed. Two banks of
// no sprites, so that the sprite table and the pixel data stay empty.
TEST_F(Cli, AnEmptyScratchFileChangedUnderTheRunIsNoticed) {
    const built none = make_bank({});
    const bytes& no_sprites = none.file;
    const auto put_socket = [](Cli& t, const char* name) {
        ASSERT_EQ(unlink(t.path(name).c_str()), 0);
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string at = t.path(name);
        ASSERT_LT(at.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, at.c_str(), at.size());
        ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(listener);
    };
    const struct {
        const char* name;
        std::function<void(Cli&)> change;
        std::string message;
        names left;
    } cases[] = {
        {"a byte added to imgdata",
         [](Cli& t) {
             const int fd = open(t.path("imgdata").c_str(), O_WRONLY | O_APPEND);
             EXPECT_EQ(::write(fd, "x", 1), 1);
             close(fd);
         },
         "bankjoin: imgdata: holds 1 bytes where this run wrote 0; something else changed it",
         {"a", "fifo", "out"}},
        {"a socket in pblkdata's place",
         [&](Cli& t) { put_socket(t, "pblkdata"); },
         "bankjoin: pblkdata: cannot read back: No such device or address",
         {"a", "fifo", "out", "pblkdata"}},
        // Opened, it would wait for a writer that never comes.
        {"a FIFO in pblkdata's place",
         [](Cli& t) {
             ASSERT_EQ(unlink(t.path("pblkdata").c_str()), 0);
             ASSERT_EQ(mkfifo(t.path("pblkdata").c_str(), 0600), 0);
         },
         "bankjoin: pblkdata: cannot read back: is not a regular file: something else replaced it",
         {"a", "fifo", "out", "pblkdata"}},
    };
    for (const auto& c : cases) {
        write("a", no_sprites);
        write("out", {7, 7, 7});
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
        const command_result r = run_bankjoin(dir, {"out", "a", "fifo"}, {}, [&](int pid) {
            const int fifo = open_fifo_when_read(path("fifo"), pid);
            ASSERT_GE(fifo, 0) << "the run never opened the FIFO";
            c.change(*this);
            EXPECT_EQ(::write(fifo, no_sprites.data(), no_sprites.size()), static_cast<ssize_t>(no_sprites.size()));
            close(fifo);
        });
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_EQ(r.err, c.message + "\n") << c.name;
        EXPECT_EQ(listing(), c.left) << c.name;
        EXPECT_EQ(read("out"), (bytes{7, 7, 7})) << c.name;
        clear();
    }
    // Untouched, the same run merges the two empty banks.
    write("a", no_sprites);
    const command_result merged = run_bankjoin(dir, {"out", "a", "a"});
    ASSERT_EQ(merged.exit_status, 0) << merged.err;
    EXPECT_EQ(read("out"), expected_merge({&none, &none}));
}

}  // namespace bankjoin
