// SPDX-License-Identifier: MIT
// End-to-end runs that pin what the commands do today where no other test
// looked: the header of a bank of many CLUT blocks, the dependency rule of a
// run with --clut, "-o=x.bnk", outputs reached through descriptors and
// links, the mode of a new file under umask 0, the exact bytes of extracted
// sprites and contact sheets, and the notes said when standard output fails
// at its close or mid-way (strace injects the failure). The runs that write
// nothing are cases of cases/bankmake/ and cases/bankinfo/ named mut-*.
#include <tests/support/cli_fixture.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

const std::string examples = std::string(PROJECT_SOURCE_DIR) + "/examples/";
const std::string three_blocks =
    std::string(PROJECT_SOURCE_DIR) + "/tests/cli/cases/bankmake/more-blocks-than-allowed/in/";

std::string text(const file_bytes& b) { return {b.begin(), b.end()}; }

// FNV-1a, 64 bits: a digest of a file's bytes that a table can hold.
std::uint64_t digest(const file_bytes& b) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (std::uint8_t c : b) h = (h ^ c) * 0x100000001b3u;
    return h;
}

// A PNG of 1024 x 2048 pixels, indexed 8-bit, whose 16 x 16 cells take
// colours 0 to 15 and 16 to 31 by turns: 8192 sprites in two CLUT blocks,
// made in a second pass with --remap.
file_bytes two_block_png() {
    const std::uint32_t width = 1024, height = 2048;
    file_bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < width; ++x) {
            raw.push_back(static_cast<std::uint8_t>((x / 16 + y / 16) % 2 * 16 + (x + y) % 16));
        }
    }
    uLongf packed_size = compressBound(raw.size());
    file_bytes packed(packed_size);
    compress2(packed.data(), &packed_size, raw.data(), raw.size(), 9);
    packed.resize(packed_size);
    file_bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto chunk = [&png](const char* type, const file_bytes& data) {
        for (int i = 3; i >= 0; --i) png.push_back(static_cast<std::uint8_t>(data.size() >> (8 * i)));
        file_bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        png.insert(png.end(), body.begin(), body.end());
        const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
        for (int i = 3; i >= 0; --i) png.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    };
    file_bytes ihdr = {0, 0, 4, 0, 0, 0, 8, 0, 8, 3, 0, 0, 0};  // 1024 x 2048, 8 bits, indexed
    chunk("IHDR", ihdr);
    file_bytes palette;
    for (int i = 0; i < 32; ++i) {
        palette.insert(palette.end(), {static_cast<std::uint8_t>(i * 8), static_cast<std::uint8_t>(255 - i * 8),
                                       static_cast<std::uint8_t>(i * 37 % 256)});
    }
    chunk("PLTE", palette);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

}  // namespace

class Survivors : public Cli {
protected:
    void copy_in(const std::string& from, const std::string& name) const { write(name, read_file(from + name)); }
};

TEST_F(Survivors, HeaderGivesEachSpriteOfManyBlocksItsOwnBlock) {
    for (const char* name : {"s0.png", "s1.png", "s2.png"}) copy_in(three_blocks, name);
    const command_result r = run_bankmake(dir, {"-o", "o.bnk", "--header", "o.h", "s0.png", "s1.png", "s2.png"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::string expected =
        "/* o.h: the sprites of o.bnk, made by bankmake. Do not edit. */\n"
        "#ifndef O_H\n#define O_H\n\n#define O_SPRITE_COUNT 3\n#define O_CLUT_COUNT 3\n";
    for (int k = 0; k < 3; ++k) {
        const std::string n = std::to_string(k);
        expected += "\n/* s" + n + ".png */\n#define O_S" + n + " " + n + "\n#define O_S" + n +
                    "_WIDTH 16\n#define O_S" + n + "_HEIGHT 1\n#define O_S" + n + "_CLUT " + n + "\n";
    }
    EXPECT_EQ(text(read("o.h")), expected + "\n#endif\n");
}

TEST_F(Survivors, HeaderNamesABanksSpritesByTheirNumbersInIt) {
    copy_in(examples, "ship.bnk");
    const command_result r = run_bankmake(dir, {"-o", "o.bnk", "--header", "o.h", "ship.bnk"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::string expected =
        "/* o.h: the sprites of o.bnk, made by bankmake. Do not edit. */\n"
        "#ifndef O_H\n#define O_H\n\n#define O_SPRITE_COUNT 2\n#define O_CLUT_COUNT 1\n\n"
        "/* ship.bnk */\n";
    for (const char* n : {"0", "1"}) {
        expected += std::string("#define O_SHIP_") + n + " " + n + "\n#define O_SHIP_" + n +
                    "_WIDTH 16\n#define O_SHIP_" + n + "_HEIGHT 16\n#define O_SHIP_" + n + "_CLUT 0\n";
    }
    EXPECT_EQ(text(read("o.h")), expected + "\n#endif\n");
}

TEST_F(Survivors, DependencyRuleListsTheClutBank) {
    copy_in(examples, "ship.bnk");
    copy_in(examples, "ship.png");
    const command_result r = run_bankmake(dir, {"-o", "o.bnk", "--clut", "ship.bnk", "--depfile", "o.d", "ship.png"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("\no.d: dependencies on 2 files\n"), std::string::npos) << r.out;
    EXPECT_EQ(text(read("o.d")), "o.bnk: \\\n ship.bnk \\\n ship.png\nship.bnk:\nship.png:\n");
}

TEST_F(Survivors, ShortOptionTakesAnEqualsSignAsPartOfItsValue) {
    copy_in(examples, "ship.png");
    const command_result r = run_bankmake(dir, {"-o=x.bnk", "ship.png"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(listing(), (names{"=x.bnk", "ship.png"}));
}

TEST_F(Survivors, NewBankHasTheModeTheUmaskLeaves) {
    copy_in(examples, "ship.png");
    const command_result r = run_bankmake(dir, {"-o", "new.bnk", "ship.png"}, [] { umask(0); });
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(mode_of("new.bnk"), 0666u);
}

TEST_F(Survivors, ALinkNamedLikeADescriptorIsFollowedAsALink) {
    copy_in(examples, "ship.png");
    link("out2.bnk", "2");
    const command_result r = run_bankmake(dir, {"-o", "2", "ship.png"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(is_link("2"));
    EXPECT_TRUE(exists("out2.bnk"));
}

TEST_F(Survivors, OutputThroughADescriptorAboveNineIsWrittenInPlace) {
    copy_in(examples, "ship.png");
    write("log", {'l', 'o', 'g', '\n'});
    struct stat before;
    ASSERT_EQ(stat(path("log").c_str(), &before), 0);
    const std::string log = path("log");
    const command_result r = run_bankmake(dir, {"-o", "/dev/fd/12", "ship.png"}, [log] {
        const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
        if (fd >= 0 && fd != 12) {
            dup2(fd, 12);
            close(fd);
        }
    });
    ASSERT_EQ(r.exit_status, 0) << r.err;
    struct stat after;
    ASSERT_EQ(stat(path("log").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    const file_bytes written = read("log");
    ASSERT_GT(written.size(), 4u);
    EXPECT_EQ(text(file_bytes(written.begin(), written.begin() + 4)), "log\n");
    EXPECT_EQ(listing(), (names{"log", "ship.png"}));
}

TEST_F(Survivors, OutputThroughADescriptorOfADirectoryIsRefused) {
    copy_in(examples, "ship.png");
    make_dir("d");
    const std::string d = path("d");
    const command_result r = run_bankmake(dir, {"-o", "/dev/fd/3", "ship.png"}, [d] {
        const int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0 && fd != 3) {
            dup2(fd, 3);
            close(fd);
        }
    });
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "bankmake: /dev/fd/3: Is a directory\n");
}

// Another process's descriptors, reached through /proc: a pipe is written
// into as the pipe it is; a file since removed is not made again.
TEST_F(Survivors, OutputThroughAnotherProcesssDescriptor) {
    copy_in(examples, "ship.png");
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    const std::string gone = path("gone");
    // A file whose path is longer than a short buffer for a link's target.
    const std::string deep = std::string(200, 'a') + "/" + std::string(200, 'b');
    make_dir(std::string(200, 'a'));
    make_dir(deep);
    const std::string far = path(deep + "/far.bnk");
    write(deep + "/far.bnk", {7, 7, 7});
    const pid_t holder = start_command(dir, {"sleep", "60"}, {pipe_ends[0], -1, -1}, [gone, far] {
        const int fd = open(gone.c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0 && fd != 3) {
            dup2(fd, 3);
            close(fd);
        }
        const int far_fd = open(far.c_str(), O_WRONLY);
        if (far_fd >= 0 && far_fd != 4) {
            dup2(far_fd, 4);
            close(far_fd);
        }
    });
    ASSERT_GT(holder, 0);
    const std::string fd_path = "/proc/" + std::to_string(holder) + "/fd/";
    struct ender {
        pid_t pid;
        ~ender() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } end_holder{holder};
    const auto holds = [&](const char* fd, const std::string& file) {
        char target[4096];
        const ssize_t length = readlink((fd_path + fd).c_str(), target, sizeof target);
        return length > 0 && std::string(target, static_cast<std::size_t>(length)) == file;
    };
    ASSERT_TRUE(wait_while_running(holder, [&] { return holds("3", gone) && holds("4", far); }));
    ASSERT_EQ(unlink(gone.c_str()), 0);

    const command_result into_pipe = run_bankmake(dir, {"-o", fd_path + "0", "ship.png"});
    EXPECT_EQ(into_pipe.exit_status, 0) << into_pipe.err;
    close(pipe_ends[1]);
    fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
    file_bytes got(4096);
    const ssize_t n = ::read(pipe_ends[0], got.data(), got.size());
    close(pipe_ends[0]);
    const command_result made = run_bankmake(dir, {"-o", "o.bnk", "ship.png"});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    ASSERT_GT(n, 0);
    got.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(got, read("o.bnk"));

    const command_result into_removed = run_bankmake(dir, {"-o", fd_path + "3", "ship.png"});
    EXPECT_EQ(into_removed.exit_status, 1);
    EXPECT_EQ(into_removed.err, "bankmake: " + fd_path + "3: No such file or directory\n");

    const command_result into_far = run_bankmake(dir, {"-o", fd_path + "4", "ship.png"});
    EXPECT_EQ(into_far.exit_status, 0) << into_far.err;
    EXPECT_EQ(read(deep + "/far.bnk"), read("o.bnk"));
    EXPECT_EQ(listing(), (names{"o.bnk", "ship.png", std::string(200, 'a')}));
}

// The bytes of every sprite that bankinfo extracts from the examples, and of
// their contact sheets at scale 1 and at a scale whose sheet needs more than
// one IDAT chunk, as the PNG writers make them today.
TEST_F(Survivors, ExtractedSpritesAndSheetsKeepTheirBytes) {
    struct {
        const char* bank;
        std::vector<std::uint64_t> sprites;
        std::uint64_t sheet_at_1, sheet_at_16;
    } cases[] = {
        {"bricks.bnk", {4187776495280596157u}, 11925766914391755882u, 1175059831925967383u},
        {"gems.bnk",
         {8170277540151126062u, 1718681402766525815u, 10969639503585400967u},
         5030353002435961685u,
         4047006617769912827u},
        {"ship.bnk", {557742991878839503u, 779041275120200569u}, 17798228268925894897u, 11006805620121827812u},
        {"slimes.bnk",
         {17267019282552542566u, 9573669237363434141u, 2756501658166605081u, 1041407362247242576u,
          16973327825906897257u, 13252653914694246773u, 6775586203385515157u, 1838197792801579608u,
          16855808493282304001u, 17010783501000893341u},
         3047816729839004923u,
         3699920467524884511u},
    };
    for (auto& c : cases) {
        clear();
        copy_in(examples, c.bank);
        make_dir("x");
        const command_result extracted = run_bankinfo(dir, {"--extract", "x", c.bank});
        ASSERT_EQ(extracted.exit_status, 0) << c.bank << ": " << extracted.err;
        std::vector<std::uint64_t> got;
        for (const std::string& name : list_names(path("x"))) got.push_back(digest(read("x/" + name)));
        EXPECT_EQ(got, c.sprites) << c.bank;
        const command_result at_1 = run_bankinfo(dir, {"--png", "at1.png", "--scale", "1", c.bank});
        ASSERT_EQ(at_1.exit_status, 0) << c.bank << ": " << at_1.err;
        EXPECT_EQ(digest(read("at1.png")), c.sheet_at_1) << c.bank;
        const command_result at_16 = run_bankinfo(dir, {"--png", "at16.png", "--scale", "16", c.bank});
        ASSERT_EQ(at_16.exit_status, 0) << c.bank << ": " << at_16.err;
        EXPECT_EQ(digest(read("at16.png")), c.sheet_at_16) << c.bank << " (" << read("at16.png").size() << " bytes)";
    }
}

// A noisy bank's contact sheet at scale 16 is larger than one IDAT chunk.
TEST_F(Survivors, NoisySheetKeepsItsBytesAcrossIdatChunks) {
    std::vector<test_bank::sprite> sprites;
    for (int k = 0; k < 24; ++k) sprites.push_back({16, 16, 0});
    write("noise.bnk", make_bank(sprites, {1, 0, false, 7}).file);
    const command_result r = run_bankinfo(dir, {"--png", "n.png", "--scale", "16", "noise.bnk"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const file_bytes sheet = read("n.png");
    EXPECT_GT(sheet.size(), 8192u * 2);
    EXPECT_EQ(digest(sheet), 7886232568914374045u) << sheet.size() << " bytes";
}

// bankmake under every limit of address space, in steps, from one too small
// to start the program to one that makes the bank: each run that does not
// make it fails with one line, "Cannot allocate memory", blaming the bank
// where the bank's memory is what ran out and the input where the input's
// did (each name quoted, as the names hold a tab), and leaves the
// directory as it was.
TEST_F(Survivors, EveryMemoryLimitGivesTheBankOrOneMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#endif
#endif
    write("two\tblocks.png", two_block_png());
    const std::vector<std::string> args{"-o", "the\tbank.bnk", "--remap", "--cell", "16x16", "two\tblocks.png"};
    const std::string bank_line = "bankmake: 'the'$'\\t''bank.bnk': Cannot allocate memory\n",
                      input_line = "bankmake: 'two'$'\\t''blocks.png': Cannot allocate memory\n";
    std::set<std::string> said;
    bool started = false, made = false;
    for (rlim_t limit = rlim_t{2} << 20; limit <= rlim_t{256} << 20 && !made; limit += rlim_t{128} << 10) {
        const snapshot before = take_snapshot();
        const command_result r = run_bankmake(dir, args, [limit] {
            const rlimit as{limit, limit};
            setrlimit(RLIMIT_AS, &as);
        });
        // Below some limit the program cannot start: the loader cannot map
        // the libraries, or the C++ runtime its own first needs. From the
        // first run that gets as far as to speak on, every run counts.
        started = started || r.exit_status == 0 || r.err.rfind("bankmake: ", 0) == 0;
        if (!started) continue;
        ASSERT_EQ(r.signal, 0) << "under " << limit << " bytes: " << r.err;
        if (r.exit_status == 0) {
            made = true;
            EXPECT_TRUE(exists("the\tbank.bnk"));
            continue;
        }
        EXPECT_EQ(r.exit_status, 1) << "under " << limit << " bytes: " << r.err;
        EXPECT_TRUE(r.err == bank_line || r.err == input_line) << "under " << limit << " bytes: " << r.err;
        EXPECT_EQ(take_snapshot(), before) << "under " << limit << " bytes";
        said.insert(r.err);
    }
    EXPECT_TRUE(made) << "no limit up to 256 MiB made the bank";
    EXPECT_EQ(said, (std::set<std::string>{bank_line, input_line}));
}

// End-to-end runs in which strace fails a call of the run's own.
class SurvivorsTraced : public TracedCli {
protected:
    // The number, counted from 1 among the calls named `call` that a run of
    // `command` makes, of the last whose line matches `pattern`; 0 if none.
    int last_call(const std::vector<std::string>& command, const std::string& call, const std::regex& pattern) {
        traced({"-e", "trace=" + call}, command);
        std::ifstream in(trace_log);
        std::string line;
        int n = 0, found = 0;
        const std::regex any("^(\\d+\\s+)?" + call + "\\(");
        while (std::getline(in, line)) {
            if (!std::regex_search(line, any)) continue;
            ++n;
            if (std::regex_search(line, pattern)) found = n;
        }
        return found;
    }
    // The trace of the last run, for a message.
    std::string trace_text() const { return text(read_file(trace_log)); }
    // Runs `command` with the nth call named `call` failing with `error`.
    command_result failing(const std::vector<std::string>& command, const std::string& call, int nth,
                           const std::string& error) {
        return traced(
            {"-e", "trace=" + call, "-e", "inject=" + call + ":error=" + error + ":when=" + std::to_string(nth)},
            command);
    }
};

TEST_F(SurvivorsTraced, FailedCloseOfStandardOutputNamesWhatWasWritten) {
    write("ship.png", read_file(examples + "ship.png"));
    const std::string summary_end = "bankmake: write error on standard output: Input/output error";
    struct {
        std::vector<std::string> args;
        std::string note;
    } cases[] = {
        {{"-o", "o.bnk", "ship.png"}, " (o.bnk was written)"},
        {{"-o", "o.bnk", "--header", "o.h", "ship.png"}, " (o.bnk and o.h were written)"},
        {{"-o", "o.bnk", "--header", "o.h", "--json", "o.json", "ship.png"}, " (o.bnk, o.h and o.json were written)"},
        {{"ship.png"}, ""},  // a check writes nothing
    };
    for (const auto& c : cases) {
        std::vector<std::string> command{BANKMAKE_PATH};
        command.insert(command.end(), c.args.begin(), c.args.end());
        // Both runs start from the same directory: outputs that are there
        // already are put in place by other calls than new ones.
        clear();
        write("ship.png", read_file(examples + "ship.png"));
        const int nth = last_call(command, "close", std::regex("close\\(1\\)"));
        ASSERT_GT(nth, 0) << c.note << "\n" << trace_text();
        clear();
        write("ship.png", read_file(examples + "ship.png"));
        const command_result r = failing(command, "close", nth, "EIO");
        EXPECT_EQ(r.exit_status, 1) << c.note;
        EXPECT_EQ(r.err, summary_end + c.note + "\n");
    }
}

TEST_F(SurvivorsTraced, FailedCloseOfUnusedStandardOutputIsNotSaid) {
    // A refusal prints nothing on standard output: its close is not checked.
    for (const char* name : {"s0.png", "s1.png", "s2.png"}) write(name, read_file(three_blocks + name));
    const std::vector<std::string> command{BANKMAKE_PATH, "--max-cluts", "2", "s0.png", "s1.png", "s2.png"};
    const int nth = last_call(command, "close", std::regex("close\\(1\\)"));
    ASSERT_GT(nth, 0) << trace_text();
    const command_result r = failing(command, "close", nth, "EIO");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "bankmake: the sprites need 3 CLUT blocks; --max-cluts allows 2 (no two of s0.png, s1.png, s2.png fit "
              "one block)\n");
}

TEST_F(SurvivorsTraced, FailedWriteOfAnExtractionLineCountsTheFilesWritten) {
    // The files whose lines were printed before the failed one are counted.
    const std::vector<std::string> command{BANKINFO_PATH, "--extract", "d", "gems.bnk"};
    struct {
        const char* line;
        std::string note;
    } cases[] = {
        {"d/gems-000.png", ""},
        {"d/gems-001.png", " (1 file was written into d)"},
        {"d/gems-002.png", " (2 files were written into d)"},
    };
    for (const auto& c : cases) {
        clear();
        write("gems.bnk", read_file(examples + "gems.bnk"));
        make_dir("d");
        const int nth = last_call(command, "write", std::regex(std::string("write\\(1, \"  ") + c.line));
        ASSERT_GT(nth, 0) << c.line << "\n" << trace_text();
        clear();
        write("gems.bnk", read_file(examples + "gems.bnk"));
        make_dir("d");
        const command_result r = failing(command, "write", nth, "ENOSPC");
        EXPECT_EQ(r.exit_status, 1) << c.line;
        EXPECT_EQ(r.err, "bankinfo: write error on standard output: No space left on device" + c.note + "\n") << c.line;
    }
}

TEST_F(SurvivorsTraced, FailedRenameOfTheHeaderBlamesTheHeader) {
    write("ship.png", read_file(examples + "ship.png"));
    const std::vector<std::string> command{BANKMAKE_PATH, "-o", "o.bnk", "--header", "o.h", "ship.png"};
    // Outputs that replace files of the same names are renamed into place
    // (new ones are linked there from their unnamed files).
    const auto old_outputs = [this] {
        clear();
        write("ship.png", read_file(examples + "ship.png"));
        write("o.bnk", read_file(examples + "gems.bnk"));
        write("o.h", read_file(examples + "gems.bnk"));
    };
    old_outputs();
    const int nth = last_call(command, "rename", std::regex("\"o\\.h\"\\)"));
    ASSERT_GT(nth, 0) << trace_text();
    old_outputs();
    const command_result r = failing(command, "rename", nth, "EXDEV");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("bankmake: o.h: "), std::string::npos) << r.err;
}

}  // namespace bankjoin
