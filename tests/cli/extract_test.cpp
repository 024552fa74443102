// SPDX-License-Identifier: MIT
// End-to-end runs of bankinfo --extract: the PNG files it writes, read back
// with libpng, and what it refuses to do.
#include <tests/support/cli_fixture.h>
#include <tests/support/shared_bank.h>
#include "sprite_files.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

namespace bankjoin {

using test_bank::make_bank;
using test_bank::put16;

namespace {

// Two CLUT blocks and five sprites, with noise between the parts:
//   0: 5 x 2, CLUT 0 (drawn 4 x 2)   1: 2 x 3, CLUT 1
//   2: 1 x 4 and 3: 6 x 0, no pixels  4: 4 x 2, CLUT 7, which the bank lacks
// Block 0 has the transparent entry at 0 and 9; block 1 has none.
bytes known_bank() {
    // Each row holds two pixels to a byte and the odd one is dropped: width 5 gives 2 bytes, drawn
    // as 4 pixels, and width 1 gives none, which is why sprite 2 has no file.
    test_bank::built bank = make_bank({{5, 2, 0}, {2, 3, 1}, {1, 4, 1}, {6, 0, 0}, {4, 2, 7}}, {2, 3, false, 5});
    // The 3 is the same noise length handed to make_bank above; change one without the other and
    // the two writes below land beside the CLUT entries.
    const std::size_t clut_at = 12 + 3;
    put16(bank.file, clut_at, 0x0000);
    // Entries are 2 bytes each, so entry 9 lies 18 bytes into block 0, at offset 15 + 18 = 33.
    put16(bank.file, clut_at + 2 * 9, 0x0000);
    return bank.file;
}

// The tests compare this text whole, so the order counts: the header, the files by sprite number,
// then the warnings by sprite number. Sprite 4 is among the 3 extracted although its CLUT is
// missing; only sprites 2 and 3 are left out.
const std::string known_listing =
    "known.bnk: extracting 3 of 5 sprites into out\n"
    "  out/known-000.png: sprite 0, 4 x 2, CLUT 0\n"
    "  out/known-001.png: sprite 1, 2 x 3, CLUT 1\n"
    "  out/known-004.png: sprite 4, 4 x 2, CLUT 7 (none: greys)\n"
    "  warning: sprite 2 has no pixels (width 1, height 4); no file holds it\n"
    "  warning: sprite 3 has no pixels (width 6, height 0); no file holds it\n"
    "  warning: sprite 4: CLUT index 7 has no CLUT block in the bank (it has 2); its file has a grey palette\n";

// Being a set, this iterates in name order, which is also sprite order because the numbers are
// padded; the first test pairs it by position with sprite numbers.
const names known_files{"known-000.png", "known-001.png", "known-004.png"};

}  // namespace

TEST_F(Cli, ExtractWritesEachSpriteAsAFourBitIndexedPng) {
    const bytes bank = known_bank();
    write("known.bnk", bank);
    // The umask makes both modes checked below predictable whatever the tester's own is: 0777 less
    // 027 is 0750 for the directory, and 0666 less 027 is 0640 for a file.
    const command_result r = run_bankinfo(dir, {"--extract", "out", "known.bnk"}, [] { umask(027); });
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, known_listing);
    EXPECT_EQ(mode_of("out"), 0750u) << "a new directory gets 0777 less the umask";
    // Only top-level names show up here, so what lies inside out has to be picked from the
    // snapshot further down.
    EXPECT_EQ(listing(), (names{"known.bnk", "out"}));

    names written;
    for (const std::string& n : known_files) written.insert(n);
    names found;
    for (const auto& [name, what] : take_snapshot()) {
        // rfind with position 0 matches only at the start of the name, so this is a prefix test;
        // the entry "out" itself has no slash and is passed over.
        if (name.rfind("out/", 0) == 0) found.insert(name.substr(4));
    }
    EXPECT_EQ(found, written) << "no temporary file is left";
    EXPECT_EQ(mode_of("out/known-000.png"), 0640u);

    // Parallel to known_files in its sorted order: the third file, known-004.png, holds sprite 4,
    // not sprite 2.
    const std::size_t sprite_of[] = {0, 1, 4};
    for (std::size_t i = 0; i < 3; ++i) {
        expect_png_holds(path("out/" + *std::next(known_files.begin(), static_cast<std::ptrdiff_t>(i))),
                         expected_sprite(bank, sprite_of[i]));
    }

    // The same, spelt out for what matters most.
    const stored_png odd = read_stored_png_file(path("out/known-000.png"));
    ASSERT_TRUE(odd.ok);
    EXPECT_EQ(odd.width, 4u) << "the lost column of the odd width is not invented";
    // Must be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(odd.trns);
    // The transparency list may stop early in a PNG, and entries past its end count as opaque. The
    // last transparent entry is 9, so 10 values are enough for the 16 colours.
    EXPECT_EQ(odd.trns->size(), 10u);
    EXPECT_EQ((*odd.trns)[0], 0);
    EXPECT_EQ((*odd.trns)[9], 0);
    EXPECT_EQ((*odd.trns)[1], 255);
    EXPECT_FALSE(read_stored_png_file(path("out/known-001.png")).trns) << "block 1 is opaque throughout";
    const stored_png grey = read_stored_png_file(path("out/known-004.png"));
    ASSERT_TRUE(grey.ok);
    EXPECT_FALSE(grey.trns);
    EXPECT_EQ(grey.palette[15], (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(grey.palette[1], (std::array<std::uint8_t, 3>{17, 17, 17}));
}

TEST_F(Cli, ExtractReplacesFilesOfTheSameNameAndLeavesOthers) {
    write("known.bnk", known_bank());
    make_dir("out");
    write("out/known-000.png", {1, 2, 3});
    // 0604 is not what a new file gets under the usual umasks (0644 or 0600, for instance), so
    // finding it afterwards shows the bits were carried over.
    chmod(path("out/known-000.png").c_str(), 0604);
    write("out/notes.txt", {'h', 'i'});
    write("elsewhere.png", {4, 5});
    // A link's target is resolved from the directory holding the link, hence the "../" to reach
    // the file beside out.
    link("../elsewhere.png", "out/known-001.png");
    const command_result first = run_bankinfo(dir, {"--extract=out/", "known.bnk"});
    ASSERT_EQ(first.exit_status, 0) << first.err;
    // The first "out" in the listing is the directory at the end of the header line. Only that one
    // gains the slash as typed; the file lines stay "out/known-...", with no doubled slash.
    EXPECT_EQ(first.out, known_listing.substr(0, known_listing.find("out")) + "out/" +
                             known_listing.substr(known_listing.find("out") + 3));
    EXPECT_EQ(mode_of("out/known-000.png"), 0604u) << "a replaced file keeps its permission bits";
    EXPECT_EQ(read("out/notes.txt"), (bytes{'h', 'i'}));
    EXPECT_TRUE(is_link("out/known-001.png")) << "a link stays a link; the file it leads to is replaced";
    expect_png_holds(path("elsewhere.png"), expected_sprite(known_bank(), 1));
    expect_png_holds(path("out/known-000.png"), expected_sprite(known_bank(), 0));

    // Extracting again gives the very same files and nothing else.
    const snapshot before = take_snapshot();
    // The other spelling of the option, with the value as its own argument, must give the same
    // output. The snapshot compares kinds, permission bits, contents and link targets, so a file
    // rewritten with equal bytes still passes.
    const command_result second = run_bankinfo(dir, {"--extract", "out/", "known.bnk"});
    ASSERT_EQ(second.exit_status, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(take_snapshot(), before);
}

// The refusals found before anything is written are cases/bankinfo/extract-*;
// those of a write that fails need a file-size limit.
TEST_F(Cli, ExtractRefusesWithoutWritingAnything) {
    const rlimit no_bytes{0, 0};
    struct {
        const char* name;
        std::function<void(Cli&)> prepare;
    } cases[] = {
        {"the first write failing", [](Cli&) {}},
        {"the first write failing into a directory of yours", [](Cli& t) { t.make_dir("out"); }},
    };
    for (const auto& c : cases) {
        clear();
        write("known.bnk", known_bank());
        c.prepare(*this);
        const snapshot before = take_snapshot();
        const command_result r =
            run_bankinfo(dir, {"--extract", "out", "known.bnk"}, [&] { setrlimit(RLIMIT_FSIZE, &no_bytes); });
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_EQ(r.err, "bankinfo: out/known-000.png: cannot write: File too large\n") << c.name;
        EXPECT_EQ(r.out, "known.bnk: extracting 3 of 5 sprites into out\n") << c.name;
        EXPECT_EQ(take_snapshot(), before) << c.name << ": nothing is written, no directory is left behind";
    }
}

TEST_F(Cli, ExtractNamesSortInSpriteOrderPastNineHundredNinetyNine) {
    // The last index is 1000, so all numbers get four digits, sprite 0's too. With three,
    // big-1000.png would sort between big-100.png and big-101.png. At 2 x 1 each sprite has a
    // single byte of pixels, the least that still yields a file.
    const std::vector<test_bank::sprite> sprites(1001, test_bank::sprite{2, 1, 0});
    const bytes bank = make_bank(sprites).file;
    write("big.bnk", bank);
    const command_result r = run_bankinfo(dir, {"--extract", "d", "big.bnk"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    names files;
    for (const auto& [name, what] : take_snapshot()) {
        if (name.rfind("d/", 0) == 0) files.insert(name.substr(2));
    }
    // Stops the test here if nothing was written, as begin and rbegin below must not be
    // dereferenced on an empty set.
    ASSERT_EQ(files.size(), 1001u);
    EXPECT_EQ(*files.begin(), "big-0000.png");
    EXPECT_EQ(*files.rbegin(), "big-1000.png");
    EXPECT_NE(r.out.find("\n  d/big-0999.png: sprite 999, 2 x 1, CLUT 0\n"), std::string::npos);
    // The first sprite and the two on either side of the step from three digits to four.
    for (const std::size_t k : {0u, 999u, 1000u}) {
        char name[32];
        std::snprintf(name, sizeof name, "d/big-%04zu.png", k);
        expect_png_holds(path(name), expected_sprite(bank, k));
    }
}

// A bank whose sprites share pixel data, in shared/, and its twin that
// shares nothing, in plain/, by one name, so that runs in each say the same.
void write_twins(Cli& t, const test_bank::shared_twins& twins) {
    t.make_dir("shared");
    t.make_dir("plain");
    t.write("shared/twins.bnk", twins.shared);
    t.write("plain/twins.bnk", twins.plain);
}

TEST_F(Cli, ExtractTakesEachSpriteThatSharesPixelsOutToAFileOfItsOwn) {
    const test_bank::shared_twins twins = test_bank::known_shared_twins();
    write_twins(*this, twins);
    const command_result shared = run_bankinfo(path("shared"), {"--extract", "out", "twins.bnk"});
    const command_result plain = run_bankinfo(path("plain"), {"--extract", "out", "twins.bnk"});
    ASSERT_EQ(shared.exit_status, 0) << shared.err;
    EXPECT_EQ(shared.out, plain.out);
    EXPECT_NE(shared.out.find("\n  out/twins-005.png: sprite 5, 4 x 2, CLUT 0\n"), std::string::npos) << shared.out;
    for (const std::size_t k : {0u, 1u, 2u, 4u, 5u, 6u}) {
        const std::string name = "out/twins-00" + std::to_string(k) + ".png";
        EXPECT_EQ(read("shared/" + name), read("plain/" + name)) << name;
        expect_png_holds(path("shared/" + name), expected_sprite(twins.plain, k));
    }
    names files;
    for (const auto& [name, what] : take_snapshot()) {
        if (name.rfind("shared/out/", 0) == 0) files.insert(name.substr(11));
    }
    EXPECT_EQ(files, (names{"twins-000.png", "twins-001.png", "twins-002.png", "twins-004.png", "twins-005.png",
                            "twins-006.png"}));
}

TEST_F(Cli, BankmakeTakesABankThatSharesPixelsAsItsTwinGivingEachSpriteItsOwnCopy) {
    const test_bank::shared_twins twins = test_bank::known_shared_twins();
    write_twins(*this, twins);
    const bytes other = make_bank({{4, 2, 0}, {2, 2, 0}}).file;
    write("shared/other.bnk", other);
    write("plain/other.bnk", other);
    const std::vector<std::vector<std::string>> runs = {
        {"-o", "made.bnk", "twins.bnk"},
        {"-o", "made.bnk", "other.bnk", "twins.bnk"},
        {"--clut", "twins.bnk", "-o", "made.bnk", "twins.bnk"},
    };
    for (const std::vector<std::string>& args : runs) {
        const command_result shared = run_bankmake(path("shared"), args);
        const command_result plain = run_bankmake(path("plain"), args);
        ASSERT_EQ(shared.exit_status, 0) << shared.err;
        EXPECT_EQ(shared.err, plain.err);
        EXPECT_EQ(shared.out, plain.out);
        const bytes made = read("shared/made.bnk");
        EXPECT_EQ(made, read("plain/made.bnk")) << args.back() << ": the same bank, byte for byte";
        const command_result merged = run_bankjoin(path("shared"), {"again.bnk", "made.bnk"});
        EXPECT_EQ(merged.exit_status, 0) << args.back() << ": a bank bankjoin merges: " << merged.err;
    }
}

TEST_F(Cli, ExtractOptions) {
    write("-odd.bnk", make_bank({{4, 4, 0}}).file);
    const command_result ended = run_bankinfo(dir, {"--extract=out", "--", "-odd.bnk"});
    EXPECT_EQ(ended.exit_status, 0) << ended.err;
    EXPECT_EQ(ended.out, "-odd.bnk: extracting 1 of 1 sprites into out\n  out/-odd-000.png: sprite 0, 4 x 4, CLUT 0\n");

    const std::string usage = run_bankinfo(dir, {"--help"}).out;
    EXPECT_NE(usage.find("       bankinfo --extract DIR BANK\n"), std::string::npos);
    // Each usage error of --extract is a case of cases/bankinfo/.
}

// The system calls one extracted file takes when it replaces a file of the
// run before: those between the renames of the files before and after it,
// and the look at its name with every other's before the first is written.
// Where the umask takes none of the replaced file's bits away, its unnamed
// file is made with them, and needs no fchmod: 9 calls (the looks at its
// name before and just before it is replaced, the openat of the unnamed
// file, the fstat that tells its identity, its write, the listing line's,
// the linkat under its own name beside the target, its close and the
// rename); where the umask takes some (0666 under the fixture's 022), they
// are given back with one more, fchmod. Either way the file ends with the
// replaced file's bits.
TEST_F(TracedCli, AnExtractedFileThatReplacesOneTakesNineSystemCalls) {
    const bytes bank = make_bank({{4, 2, 0}, {4, 2, 0}, {4, 2, 0}}).file;
    write("x.bnk", bank);
    ASSERT_EQ(run_bankinfo(dir, {"--extract", "out", "x.bnk"}).exit_status, 0);
    const struct {
        unsigned bits;
        std::size_t calls;
        bool fchmod;
    } cases[] = {{0644, 9, false}, {0600, 9, false}, {0604, 9, false}, {0666, 10, true}};
    for (const auto& c : cases) {
        for (const char* name : {"out/x-000.png", "out/x-001.png", "out/x-002.png"}) {
            write(name, {7, 7, 7});
            ASSERT_EQ(chmod(path(name).c_str(), c.bits), 0);
        }
        const command_result r = traced({"-e", "trace=!%memory"}, {BANKINFO_PATH, "--extract", "out", "x.bnk"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        std::vector<std::string> lines;
        std::ifstream in(trace_log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        const auto renamed_to = [&](const char* name) {
            const std::string call = std::string("\", \"") + name + "\")";
            const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find("rename(") != std::string::npos && line.find(call) != std::string::npos;
            });
            return static_cast<std::size_t>(at - lines.begin());
        };
        const std::size_t from = renamed_to("out/x-000.png"), to = renamed_to("out/x-001.png");
        ASSERT_LT(from, to) << "bits " << std::oct << c.bits;
        ASSERT_LT(to, lines.size()) << "bits " << std::oct << c.bits;
        const std::vector<std::string> own(lines.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                                           lines.begin() + static_cast<std::ptrdiff_t>(to) + 1);
        const std::size_t looked_before = static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(from),
                          [](const std::string& line) { return line.find("\"out/x-001.png\"") != std::string::npos; }));
        std::string said;
        for (const std::string& line : own) said += line + "\n";
        EXPECT_EQ(looked_before, 1u) << "bits " << std::oct << c.bits;
        EXPECT_EQ(own.size() + looked_before, c.calls) << "bits " << std::oct << c.bits << ":\n" << said;
        EXPECT_EQ(said.find("fchmod(") != std::string::npos, c.fchmod) << "bits " << std::oct << c.bits;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::string name = "out/x-00" + std::to_string(k) + ".png";
            EXPECT_EQ(mode_of(name), c.bits) << name << " keeps the bits " << std::oct << c.bits;
            expect_png_holds(path(name), expected_sprite(bank, k));
        }
        EXPECT_EQ(listing(), (names{"out", "x.bnk"})) << "bits " << std::oct << c.bits;
    }
}

}  // namespace bankjoin
