// SPDX-License-Identifier: MIT
// Runs of the built commands as a hostile user and a hostile environment
// would make them: outputs that are inputs or standard descriptors, names
// that lead to the tool's own files, names with control characters, signals,
// memory limits, parallel runs, deep directories, files of /proc. Each case
// is the smallest run that shows the fault. A case whose mechanism is
// missing here (root, device nodes, strace) says so and is skipped.
#include <tests/support/cli_fixture.h>

#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/pixels.h>
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/info/bank_info.h>
#include <tests/support/png_fixture.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace bankjoin {

using test_bank::built;
using test_bank::expected_merge;
using test_bank::make_bank;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The second test is
// nested because a preprocessor without __has_feature could not parse its call, even behind a
// defined() on the same line. The constant lets SheetOfTheLargestBankIsDrawnUnderAMemoryLimit skip
// itself: the sanitizer reserves far more address space than that limit leaves.
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Built from the iterator range, so zero bytes inside a bank are kept; a C string would end at the
// first one. The result can be compared with captured output and joined to literals.
std::string text(const bytes& b) { return std::string(b.begin(), b.end()); }

// Points standard output at `path` in the child.
std::function<void()> stdout_to(const std::string& path) {
    // The path is captured by value, because the returned function runs later, when the caller's
    // temporary string is gone. If the open fails, descriptor 1 stays as it was, and the checks on
    // the file then fail.
    return [path] {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 1);
    };
}

// Opens `path` with `flags` as descriptor `fd` in the child, as a shell's
// `fd>>path` or `fd<path` would.
std::function<void()> descriptor_on(int fd, const std::string& path, int flags) {
    return [=] {
        const int opened = open(path.c_str(), flags, 0644);
        // open returns the lowest free number, which may be fd itself. Then the file is already
        // where it belongs, and closing opened would close the very descriptor the case needs.
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    };
}

}  // namespace

// Adds nothing to Cli but a suite name of its own. The case tables below hold functions that take
// a Hostile&, so that a setup step without captures can still use the fixture's path, link and
// make_char_device.
class Hostile : public Cli {};

// 1. An output that is the same file as an input.

TEST_F(Hostile, OutputThatIsTheInputIsRefusedBeforeAnythingIsWritten) {
    // Comparing the two names as text would catch only the first case. The others reach the same
    // file by a different spelling, a second directory entry and a symbolic link. The message must
    // repeat the output as it was typed, not as it resolves.
    struct {
        const char* name;
        std::function<void(Hostile&)> setup;
        std::string output;
    } cases[] = {
        {"the same name", {}, "same.bnk"},
        {"another spelling", {}, "./same.bnk"},
        {"a hard link", [](Hostile& t) { ::link(t.path("same.bnk").c_str(), t.path("hard.png").c_str()); }, "hard.png"},
        {"a symbolic link", [](Hostile& t) { t.link("same.bnk", "soft.png"); }, "soft.png"},
    };
    for (const auto& c : cases) {
        write("same.bnk", make_bank({{4, 4, 0}}).file);
        if (c.setup) c.setup(*this);
        const snapshot before = take_snapshot();
        const command_result r = run_bankinfo(dir, {"--png", c.output, "same.bnk"});
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_EQ(r.err, "bankinfo: " + c.output + ": is the same file as the input same.bnk\n") << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(take_snapshot(), before) << c.name;
        clear();
    }
    // Found before the bank is read: a damaged bank is not what is wrong.
    write("bad.bnk", {1, 2, 3});
    const command_result damaged = run_bankinfo(dir, {"--png", "bad.bnk", "bad.bnk"});
    EXPECT_EQ(damaged.exit_status, 1);
    EXPECT_EQ(damaged.err, "bankinfo: bad.bnk: is the same file as the input bad.bnk\n");
}

// 2. An output that is standard output takes standard output for itself.

TEST_F(Hostile, TextGoesToStandardErrorWhenTheOutputIsStandardOutput) {
    // The sprites are 4 x 4 and 8 x 2, so a merge that took the inputs in the other order would
    // have different table entries and would not equal the expected bytes.
    const built a = make_bank({{4, 4, 0}}, {1, 0, false, 1});
    const built b = make_bank({{8, 2, 0}}, {1, 0, false, 2});
    write("a", a.file);
    write("b", b.file);
    const std::string merged = text(expected_merge({&a, &b}));
    const std::string progress = "Adding file a...\nAdding file b...\n";

    const command_result piped = run_bankjoin(dir, {"/dev/stdout", "a", "b"});
    EXPECT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(piped.out, merged);
    EXPECT_EQ(piped.err, progress);

    // Standard output is the file itself, by another name.
    const command_result same_file = run_bankjoin(dir, {"f", "a", "b"}, stdout_to(path("f")));
    EXPECT_EQ(same_file.exit_status, 0) << same_file.err;
    EXPECT_EQ(same_file.err, progress);
    // Here f is both the named output and descriptor 1. A progress line still sent to standard
    // output would land in f, so an exact comparison shows that the file holds the bank and
    // nothing else.
    EXPECT_EQ(text(read("f")), merged);

    const command_result sheet = run_bankinfo(dir, {"--png", "/dev/stdout", "a"});
    EXPECT_EQ(sheet.exit_status, 0) << sheet.err;
    // These are the eight bytes that start a PNG file. Finding them at offset 0 shows that no text
    // went out before the picture.
    EXPECT_EQ(sheet.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(sheet.out.find("drawn from"), std::string::npos) << "nothing after the picture";
    EXPECT_EQ(sheet.err, "/dev/stdout: 4 x 4 pixels, 1 sprite drawn from a\n  sprite 0 at 0, 0\n");

    // Another file of the same file system is not standard output.
    write("g.png", {1, 2, 3});
    // The counterpart of the runs above: standard output is o, the picture is g.png, and both lie
    // in one directory. A check that compared devices but not inodes would take them for the same
    // file and move the listing to standard error.
    const command_result beside = run_bankinfo(dir, {"--png", "g.png", "a"}, stdout_to(path("o")));
    EXPECT_EQ(beside.exit_status, 0) << beside.err;
    EXPECT_EQ(beside.err, "");
    EXPECT_EQ(text(read("o")), "g.png: 4 x 4 pixels, 1 sprite drawn from a\n  sprite 0 at 0, 0\n");
    EXPECT_EQ(listing(), (names{"a", "b", "f", "g.png", "o"}));
}

// A name that leads to one of the run's own descriptors is written through
// it, as `cat > /dev/stdout` writes: where the descriptor stands, keeping
// what the file held; never a new file renamed over the one behind it.
TEST_F(Hostile, OutputNamedAsADescriptorIsWrittenThroughItInPlace) {
    const built a = make_bank({{4, 4, 0}, {8, 2, 0}});
    write("a", a.file);
    ASSERT_EQ(run_bankinfo(dir, {"--png", "sheet.png", "a"}).exit_status, 0);
    const std::string merged = text(expected_merge({&a})), sheet = text(read("sheet.png"));
    link("/dev/stderr", "to-stderr");
    // chain0 -> chain1 -> ... -> chain9 -> /dev/stderr
    names made = {"a", "log", "sheet.png", "to-stderr"};
    for (int i = 0; i < 10; ++i) {
        const std::string name = "chain" + std::to_string(i);
        const std::string to = i == 9 ? "/dev/stderr" : "chain" + std::to_string(i + 1);
        ASSERT_EQ(symlink(to.c_str(), path(name.c_str()).c_str()), 0);
        made.insert(name);
    }
    struct {
        const char* name;
        std::vector<std::string> argv;
        int fd;
        std::string output;
    } cases[] = {
        {"/dev/stdout", {BANKJOIN_PATH, "/dev/stdout", "a"}, 1, merged},
        {"/dev/fd/3", {BANKJOIN_PATH, "/dev/fd/3", "a"}, 3, merged},
        {"/proc/self/fd/4", {BANKJOIN_PATH, "/proc/self/fd/4", "a"}, 4, merged},
        {"/proc/<pid>/fd/1", {"/bin/sh", "-c", "exec \"$0\" /proc/$$/fd/1 a", BANKJOIN_PATH}, 1, merged},
        {"a link to /dev/stderr", {BANKJOIN_PATH, "to-stderr", "a"}, 2, merged},
        {"a chain of ten links to /dev/stderr", {BANKJOIN_PATH, "chain0", "a"}, 2, merged},
        {"bankinfo --png /dev/stdout", {BANKINFO_PATH, "--png", "/dev/stdout", "a"}, 1, sheet},
        {"bankinfo --png /dev/fd/3", {BANKINFO_PATH, "--png", "/dev/fd/3", "a"}, 3, sheet},
    };
    for (const auto& c : cases) {
        write("log", {'m', 'y', ' ', 'l', 'o', 'g', '\n'});
        const command_result r = run_command(dir, c.argv, descriptor_on(c.fd, path("log"), O_WRONLY | O_APPEND));
        EXPECT_EQ(r.exit_status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(text(read("log")), "my log\n" + c.output) << c.name;
        EXPECT_EQ(listing(), made) << c.name;
    }

    // Written where the descriptor stands, which moves on: what the shell
    // writes after the run follows the bank.
    const int out = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(out, "HEADER\n", 7), 7);
    const command_result between = run_bankjoin(dir, {"/dev/stdout", "a"}, [out] { dup2(out, 1); });
    EXPECT_EQ(between.exit_status, 0) << between.err;
    EXPECT_EQ(::write(out, "TRAILER\n", 8), 8);
    close(out);
    EXPECT_EQ(text(read("out")), "HEADER\n" + merged + "TRAILER\n");

    // The directory of the file does not matter: nothing is made beside it.
    std::string why;
    const std::vector<std::string> nobody = as_nobody(dir, why);
    if (nobody.empty()) GTEST_SKIP() << why;
    chmod(dir.c_str(), 0777);
    make_dir("ro");
    write("ro/log", {'m', 'y', ' ', 'l', 'o', 'g', '\n'});
    chmod(path("ro").c_str(), 0555);
    std::vector<std::string> argv = nobody;
    argv.insert(argv.end(), {BANKJOIN_PATH, "/dev/stdout", "a"});
    const command_result ro = run_command(dir, argv, descriptor_on(1, path("ro/log"), O_WRONLY | O_APPEND));
    EXPECT_EQ(ro.exit_status, 0) << ro.err;
    EXPECT_EQ(text(read("ro/log")), "my log\n" + merged);
}

TEST_F(Hostile, DescriptorThatCannotTakeTheOutputIsRefused) {
    write("a", make_bank({{4, 4, 0}}).file);
    write("f", {'k', 'e', 'e', 'p', '\n'});
    // The first three descriptors are open for reading only, so nothing could be written through
    // them. The last two can be written but lead to the input itself, which leaves that as the one
    // reason to refuse. Messages call descriptor 1 standard output and name others by number.
    struct {
        std::vector<std::string> argv;
        int fd;
        const char* file;
        int flags;
        std::string err;
    } cases[] = {
        {{BANKJOIN_PATH, "/dev/stdout", "a"},
         1,
         "f",
         O_RDONLY,
         "bankjoin: /dev/stdout: is standard output, which is not open for writing\n"},
        {{BANKJOIN_PATH, "/dev/fd/3", "a"},
         3,
         "f",
         O_RDONLY,
         "bankjoin: /dev/fd/3: is descriptor 3, which is not open for writing\n"},
        {{BANKINFO_PATH, "--png", "/dev/stdout", "a"},
         1,
         "f",
         O_RDONLY,
         "bankinfo: /dev/stdout: is standard output, which is not open for writing\n"},
        {{BANKINFO_PATH, "--png", "/dev/stdout", "a"},
         1,
         "a",
         O_WRONLY | O_APPEND,
         "bankinfo: /dev/stdout: is the same file as the input a\n"},
        {{BANKINFO_PATH, "--png", "/proc/self/fd/3", "a"},
         3,
         "a",
         O_RDWR,
         "bankinfo: /proc/self/fd/3: is the same file as the input a\n"},
    };
    // One snapshot serves all the cases, because a refused run may change nothing. A case that did
    // change something would show up in the following ones too.
    const snapshot before = take_snapshot();
    for (const auto& c : cases) {
        const command_result r = run_command(dir, c.argv, descriptor_on(c.fd, path(c.file), c.flags));
        EXPECT_EQ(r.exit_status, 1) << c.argv[1];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(take_snapshot(), before) << c.err;
    }
}

// 3. Standard output that fails, or was closed at start.

TEST_F(Hostile, BankinfoChecksStandardOutputAtExit) {
    write("m.bnk", make_bank({{4, 4, 0}}).file);
    // The descriptor is closed in the child before the program starts, so writing the listing
    // fails with EBADF. A run that did not check its output would end with status 0 although
    // nobody received the listing.
    const command_result closed = run_bankinfo(dir, {"m.bnk"}, [] { close(1); });
    EXPECT_EQ(closed.exit_status, 1);
    EXPECT_EQ(closed.err, "bankinfo: write error on standard output: Bad file descriptor\n");

    const command_result nothing_written =
        run_bankinfo(dir, {"--png", "m.png", "--scale=2", "missing"}, [] { close(1); });
    EXPECT_EQ(nothing_written.err, "bankinfo: missing: No such file or directory\n") << "no write error to report";

    if (const std::string why = make_char_device("full", 1, 7); !why.empty()) GTEST_SKIP() << why;
    // Writes to this node fail for lack of space. Short text may sit in a buffer until it is
    // flushed, so a program can meet the error only at its very end. That is why the brief outputs
    // of --help and --version are tried as well as a listing.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"m.bnk"}, {"--help"}, {"--version"}}) {
        const command_result full = run_bankinfo(dir, args, stdout_to(path("full")));
        EXPECT_EQ(full.exit_status, 1) << args[0];
        EXPECT_EQ(full.err, "bankinfo: write error on standard output: No space left on device\n") << args[0];
    }
}

TEST_F(Hostile, BankjoinNeverWritesTheMergeToAClosedStandardDescriptor) {
    const built a = make_bank({{4, 4, 0}});
    write("a", a.file);
    // Three spellings of descriptor 1. A closed standard descriptor is held on a pipe, as
    // fault_test.cpp expects, so the number is in use during the run. The message must say that it
    // was closed at the start, and the merge must not vanish into that pipe.
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        const command_result r = run_bankjoin(dir, {name, "a"}, [] { close(1); });
        EXPECT_EQ(r.exit_status, 1) << name;
        EXPECT_EQ(r.err,
                  std::string("bankjoin: ") + name + ": is standard output, which was closed when bankjoin started\n");
    }
    const command_result in = run_bankjoin(dir, {"/dev/stdin", "a"}, [] { close(0); });
    EXPECT_EQ(in.err, "bankjoin: /dev/stdin: is standard input, which was closed when bankjoin started\n");
    // Its message is lost with the closed standard error; the status is not.
    const command_result err = run_bankjoin(dir, {"/dev/stderr", "a"}, [] { close(2); });
    EXPECT_EQ(err.exit_status, 1) << "merge written to a closed standard error";
    EXPECT_EQ(listing(), names{"a"});
}

// Every command writes what it says on standard output before it puts its
// outputs in place: a standard output that fails leaves them as they were,
// and a pipe whose reader has gone ends the run by SIGPIPE, after clean-up.
TEST_F(Hostile, StandardOutputThatFailsLeavesEveryOutputAsItWas) {
    write("a.png", test_png::rgba_png(2, 1, {{9, 9, 9, 255}, {9, 9, 9, 255}}));
    write("a.bnk", make_bank({{4, 4, 0}, {2, 2, 0}}).file);
    // The old outputs have known contents, so both a replaced file and a removed one differ from
    // the snapshot. The directory d for --extract is not made here: a run that fails must not
    // leave it behind either.
    for (const char* old : {"o.bnk", "o.h", "o.png", "out"}) write(old, {'o', 'l', 'd'});
    // The node has to exist before the snapshot is taken, or it would itself count as a change.
    // When it cannot be made, the test still runs the pipe cases and reports the skip at its end.
    const bool full = make_char_device("full", 1, 7).empty();
    struct {
        std::string command;
        std::vector<std::string> argv;
    } commands[] = {
        {"bankmake", {BANKMAKE_PATH, "-o", "o.bnk", "--header", "o.h", "a.png"}},
        {"bankinfo", {BANKINFO_PATH, "--png", "o.png", "a.bnk"}},
        {"bankinfo", {BANKINFO_PATH, "--extract", "d", "a.bnk"}},
        {"bankjoin", {BANKJOIN_PATH, "out", "a.bnk"}},
    };
    // Standard output on a pipe whose read end is closed.
    const auto broken_pipe = [](bool ignored) {
        return [ignored] {
            // Whether SIGPIPE is ignored is inherited through exec, so it is set explicitly and
            // does not depend on how the tests were started. With the default action the first
            // write kills the run; when the signal is ignored, that write fails with EPIPE and the
            // run must report it.
            signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
            int ends[2];
            if (pipe(ends) != 0) _exit(125);
            // The pipe was created in this child, so closing its read end here leaves no reader
            // anywhere. The first write is then sure to fail, with no race against a reader that
            // is about to leave.
            close(ends[0]);
            dup2(ends[1], 1);
            close(ends[1]);
        };
    };
    const snapshot before = take_snapshot();
    for (const auto& c : commands) {
        const std::string what = c.argv[1] + " " + c.argv[2];
        const command_result killed = run_command(dir, c.argv, broken_pipe(false));
        EXPECT_EQ(killed.signal, SIGPIPE) << what << ": " << killed.err;
        EXPECT_EQ(take_snapshot(), before) << what;

        const command_result ignored = run_command(dir, c.argv, broken_pipe(true));
        EXPECT_EQ(ignored.exit_status, 1) << what;
        EXPECT_EQ(ignored.err, c.command + ": write error on standard output: Broken pipe\n") << what;
        EXPECT_EQ(take_snapshot(), before) << what;

        if (!full) continue;
        const command_result no_space = run_command(dir, c.argv, stdout_to(path("full")));
        EXPECT_EQ(no_space.exit_status, 1) << what;
        EXPECT_EQ(no_space.err, c.command + ": write error on standard output: No space left on device\n") << what;
        EXPECT_EQ(take_snapshot(), before) << what;
    }
    if (!full) GTEST_SKIP() << "no device node for a full disk here";
}

// 4 and 5. Memory and the size of a PNG file.

TEST_F(Hostile, SheetOfTheLargestBankIsDrawnUnderAMemoryLimit) {
    if (sanitized) GTEST_SKIP() << "an address-space limit cannot apply to a sanitized build";
    // 255 sprites of 255 x 255: 8.3 MB, a sheet of 2039 x 8191 pixels, 67 MB
    // as a whole picture.
    write("big.bnk", make_bank(std::vector<test_bank::sprite>(255, {255, 255, 0})).file);
    const auto limit_memory = [] {
        // 60000 KiB are 61,440,000 bytes. The whole sheet at four bytes a pixel would take 2039 x
        // 8191 x 4 = 66,805,796 bytes, so a run that held it in memory at once could not succeed
        // under this limit.
        const rlimit limit{60000 * 1024, 60000 * 1024};
        setrlimit(RLIMIT_AS, &limit);
    };
    const command_result r = run_bankinfo(dir, {"--png", "sheet.png", "big.bnk"}, limit_memory);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("sheet.png: 2039 x 8191 pixels, 255 sprites drawn from big.bnk\n", 0), 0u);
    const bytes png = read("sheet.png");
    ASSERT_GE(png.size(), 24u);
    // After the 8-byte signature come the 4-byte length and the 4-byte type of IHDR, so width and
    // height stand at bytes 16 to 23, high byte first. 0x07F7 is 7 x 256 + 247 = 2039 and 0x1FFF
    // is 8191. The size check before this keeps the iterators inside the file.
    EXPECT_EQ(bytes(png.begin() + 16, png.begin() + 24), (bytes{0, 0, 0x07, 0xF7, 0, 0, 0x1F, 0xFF}))
        << "IHDR: 2039 x 8191";

    // A bank larger than the limit is a message, not an abort.
    const int fd = open(path("huge.bnk").c_str(), O_WRONLY | O_CREAT, 0644);
    // The sparse file is 209,715,200 bytes long: more than the address space allowed, yet below
    // the 1024 MiB at which a file is refused for its length. So it is the allocation that must
    // fail and be reported.
    ASSERT_EQ(ftruncate(fd, 200 << 20), 0);
    close(fd);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"huge.bnk"}, {"--png", "h.png", "huge.bnk"}}) {
        const command_result huge = run_bankinfo(dir, args, limit_memory);
        EXPECT_EQ(huge.exit_status, 1) << args[0];
        EXPECT_EQ(huge.err, "bankinfo: huge.bnk: Cannot allocate memory\n") << args[0];
    }
    EXPECT_EQ(listing(), (names{"big.bnk", "huge.bnk", "sheet.png"}));
}

// A sheet whose decoded picture is larger than a memory limit is made into
// a bank under it, a band of rows at a time, whether sliced with --cell or
// by a JSON description; the two give the same bank. 8 x 16 cells of
// 254 x 255: an RGBA picture of 2032 x 4080, 33 MB of rows (and 8 MB of ids,
// one byte a pixel, held whole), the bank 4 MB.
TEST_F(Hostile, SheetLargerThanTheMemoryLimitIsMadeABandAtATime) {
    if (sanitized) GTEST_SKIP() << "an address-space limit cannot apply to a sanitized build";
    constexpr std::uint32_t cell_w = 254, cell_h = 255, across = 8, down = 16;
    constexpr std::uint32_t width = cell_w * across, height = cell_h * down;
    std::vector<test_png::rgba> pixels(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t cell = y / cell_h * across + x / cell_w, u = x % cell_w, v = y % cell_h;
            const auto k = static_cast<std::uint8_t>(1 + (u / 20 + v / 30 + cell) % 15);
            pixels[std::size_t{y} * width + x] =
                u < 4 ? test_png::rgba{0, 0, 0, 0} : test_png::rgba{static_cast<std::uint8_t>(k * 16), 40, 200, 255};
        }
    }
    write("sheet.png", test_png::rgba_png(width, height, pixels));
    std::string json = "{\"frames\": [";
    for (std::uint32_t cell = 0; cell < across * down; ++cell) {
        const std::string x = std::to_string(cell % across * cell_w), y = std::to_string(cell / across * cell_h);
        json += std::string(cell ? ",\n" : "\n") + "{\"filename\": \"c" + std::to_string(cell) +
                "\", \"frame\": {\"x\": " + x + ", \"y\": " + y +
                ", \"w\": 254, \"h\": 255}, \"rotated\": false, \"trimmed\": false, \"spriteSourceSize\": "
                "{\"x\": 0, \"y\": 0, \"w\": 254, \"h\": 255}, \"sourceSize\": {\"w\": 254, \"h\": 255}}";
    }
    json += "],\n\"meta\": {\"image\": \"sheet.png\"}}\n";
    write("sheet.json", bytes(json.begin(), json.end()));
    const auto limit_memory = [] {
        const rlimit limit{20 << 20, 20 << 20};
        setrlimit(RLIMIT_AS, &limit);
    };
    const command_result cells = run_bankmake(dir, {"--cell", "254x255", "-o", "cells.bnk", "sheet.png"}, limit_memory);
    EXPECT_EQ(cells.exit_status, 0) << cells.err;
    const command_result frames = run_bankmake(dir, {"-o", "frames.bnk", "sheet.json"}, limit_memory);
    EXPECT_EQ(frames.exit_status, 0) << frames.err;
    const bytes bank = read("cells.bnk");
    EXPECT_EQ(bank.size(), header_size + clut_block_size + across * down * (pblk_entry_size + 127 * 255));
    EXPECT_EQ(read("frames.bnk"), bank);
}

// A picture whose rows alone could be held, but not with its image data
// beside them: 16 x 16 cells of 254 x 255 in noise, an 8-bit indexed PNG of
// 4064 x 4080, 16.6 MB of rows and about 9 MB of image data, the bank 8.3 MB.
// It is made under a limit that holding both would outgrow.
TEST_F(Hostile, NoisySheetWhoseRowsAndDataTogetherOutgrowTheLimitIsReadABandAtATime) {
    if (sanitized) GTEST_SKIP() << "an address-space limit cannot apply to a sanitized build";
    constexpr std::uint32_t width = 254 * 16, height = 255 * 16;
    std::vector<test_png::rgba> palette{{0, 0, 0, 0}};
    for (std::uint8_t k = 1; k < 16; ++k) palette.push_back({static_cast<std::uint8_t>(k * 16), 90, 30, 255});
    std::vector<std::uint8_t> indices(std::size_t{width} * height);
    std::uint32_t noise = 2027;
    for (std::uint8_t& i : indices) {
        noise = noise * 1664525u + 1013904223u;
        i = static_cast<std::uint8_t>(1 + (noise >> 24) % 15);
    }
    const bytes png = test_png::indexed_png(width, height, palette, indices);
    ASSERT_GT(png.size(), std::size_t{6} << 20) << "noise: image data that the rows and the limit leave no room for";
    write("noise.png", png);
    const command_result r = run_bankmake(dir, {"--cell", "254x255", "-o", "noise.bnk", "noise.png"}, [] {
        const rlimit limit{28 << 20, 28 << 20};
        setrlimit(RLIMIT_AS, &limit);
    });
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read("noise.bnk").size(), header_size + clut_block_size + 256 * (pblk_entry_size + 127 * 255));
}

TEST_F(Hostile, SheetTooLargeForAPngIsRefusedBeforeAnyWork) {
    // 65,535 sprites of 254 x 7, eight to a row of the sheet: 65,536 rows,
    // 1,048,576 at scale 16. The pixel data are a hole in the file.
    const std::size_t count = 65535, width = 254, height = 7;
    const std::size_t table_at = header_size + clut_block_size;
    const std::size_t pixel_size = height * (width / 2);
    bytes head(table_at + count * pblk_entry_size, 0);
    write_header({static_cast<std::uint16_t>(count), 1, header_size, static_cast<std::uint32_t>(table_at)},
                 head.data());
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = table_at + k * pblk_entry_size;
        const auto offset = static_cast<std::uint32_t>(head.size() - at + k * pixel_size);
        write_pblk_entry({static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height), 0, offset}, &head[at]);
    }
    write("tall.bnk", head);
    ASSERT_EQ(truncate(path("tall.bnk").c_str(), static_cast<off_t>(head.size() + count * pixel_size)), 0);

    const bytes whole = read("tall.bnk");
    const result<bank_parts> parts = check_bank(whole);
    ASSERT_TRUE(parts) << parts.error.reason;
    const sheet_layout layout = lay_out_sheet(whole, *parts);
    const std::string size = std::to_string(layout.width * 16) + " x " + std::to_string(layout.height * 16);
    ASSERT_GT(layout.height * 16, 1000000u);

    write("tall.png", {1, 2, 3});
    const snapshot before = take_snapshot();
    const auto started = std::chrono::steady_clock::now();
    const command_result r = run_bankinfo(dir, {"--png", "tall.png", "--scale", "16", "tall.bnk"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "bankinfo: tall.png: the sheet would be " + size +
                         " pixels, more than the 1000000 a PNG file may have on a side\n");
    EXPECT_EQ(take_snapshot(), before);
    // Drawing 34 billion pixels would take many minutes; reading the bank
    // takes a second on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "refused before drawing";
}

TEST_F(Hostile, FileLargerThanAnyBankIsRefusedBeforeItIsRead) {
    // Holes: nothing is on the disk, and nothing may be allocated.
    const auto sparse = [&](const char* name, off_t size) {
        const int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    };
    const off_t gib = off_t{1} << 30;
    // One byte past 1024 MiB is the smallest length that is refused. The other file, of 100 GiB,
    // has a length that does not fit in 32 bits, so a size cut to that width would show in the
    // message.
    sparse("over", gib + 1);
    sparse("huge", 100 * gib);
    const std::string over = "over: is 1073741825 bytes, more than 1024 MiB; not a sprite bank\n";
    const std::string huge = "huge: is 107374182400 bytes, more than 1024 MiB; not a sprite bank\n";
    struct {
        std::vector<std::string> argv;
        std::string err;
    } cases[] = {
        {{BANKINFO_PATH, "over"}, "bankinfo: " + over},
        {{BANKINFO_PATH, "--png", "o.png", "huge"}, "bankinfo: " + huge},
        {{BANKINFO_PATH, "--extract", "d", "over"}, "bankinfo: " + over},
        {{BANKJOIN_PATH, "o", "huge"}, "bankjoin: " + huge},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const command_result r = run_command(dir, c.argv);
        EXPECT_EQ(r.exit_status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        // Reading 100 GiB, even of holes, takes far longer.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.err << ": nothing read";
        EXPECT_EQ(listing(), (names{"huge", "over"})) << c.err;
    }
}

// 6. Signals, and a run killed outright.

TEST_F(Hostile, EverySignalThatEndsARunRemovesItsFiles) {
    write("a", make_bank({{4, 4, 0}}).file);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);  // opening it holds the run
    const int signals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM, SIGPROF,
                           SIGXCPU, SIGABRT, SIGPWR,  SIGRTMIN, SIGPIPE};
    for (int sig : signals) {
        int writer = -1;  // held open until the run has ended, so that it waits in its read
        const command_result r = run_bankjoin(
            dir, {"out", "a", "fifo"},
            [sig] {
                // SIGQUIT, SIGABRT and SIGXCPU dump core by default. A core file written to the
                // current directory would appear in the listing and look like a file the run had
                // left behind.
                const rlimit no_core{0, 0};
                setrlimit(RLIMIT_CORE, &no_core);
                // Ignored signals and the mask of blocked ones are both inherited through exec.
                // Either would keep the signal from ending the run, so the action is set back to
                // the default and the mask is emptied, whatever the test process was started with.
                signal(sig, SIG_DFL);
                sigset_t none;
                sigemptyset(&none);
                sigprocmask(SIG_SETMASK, &none, nullptr);
            },
            [&](int pid) {
                writer = open_fifo_when_read(path("fifo"), pid);
                // EXPECT and not ASSERT: ASSERT would return from this function before the kill,
                // and the run would go on waiting until its deadline.
                EXPECT_GE(writer, 0) << strsignal(sig) << ": the run never opened the FIFO";
                kill(pid, sig);
            });
        if (writer >= 0) close(writer);
        // The run has to die by the signal itself after its clean-up. An ordinary exit with some
        // status would hide from the parent process that the run was interrupted.
        EXPECT_EQ(r.signal, sig) << strsignal(sig);
        EXPECT_EQ(listing(), (names{"a", "fifo"})) << strsignal(sig);
    }
}

class HostileStrace : public TracedCli {
protected:
    // Whether the file system of the test directory has unnamed files
    // (O_TMPFILE), which the commands use for their outputs where it does.
    // An overlayfs before Linux 6.6 has none: there the commands take a
    // temporary name at once.
    bool unnamed_files_here() const {
        const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        close(fd);
        return true;
    }
    std::vector<std::string> log_lines() const {
        std::ifstream in(trace_log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Which call of `syscall` (counted from 1) is the first to match `what`.
    int nth_call(const std::string& syscall, const std::regex& what) const {
        int n = 0;
        for (const std::string& line : log_lines()) {
            if (line.find(" " + syscall + "(") == std::string::npos) continue;
            ++n;
            if (std::regex_search(line, what)) return n;
        }
        return 0;
    }
    // The descriptor of the output file while it is written: an unnamed
    // file, or a temporary name.
    std::string output_fd() const {
        const std::regex opened(R"(openat\(.*(?:O_TMPFILE|\.bank(?:join|info)-[0-9a-f]+\.tmp).* = (\d+))");
        for (const std::string& line : log_lines()) {
            std::smatch m;
            if (std::regex_search(line, m, opened)) return m[1];
        }
        return {};
    }
};

TEST_F(HostileStrace, RunKilledWhileWritingLeavesNoTemporaryFile) {
    // Nothing can remove a named temporary file of a run killed outright.
    if (!unnamed_files_here()) GTEST_SKIP() << "no unnamed files (O_TMPFILE) on the file system of " << dir;
    write("a", make_bank({{4, 4, 0}}).file);
    struct {
        const char* name;
        std::vector<std::string> command;
        names left;  // a merge killed outright leaves its scratch files, which the next run reports
    } cases[] = {
        {"bankinfo", {BANKINFO_PATH, "--png", "sheet.png", "a"}, {"a"}},
        {"bankjoin", {BANKJOIN_PATH, "out", "a"}, {"a", "clutdata", "imgdata", "pblkdata"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(traced({"-e", "trace=openat,write"}, c.command).exit_status, 0) << c.name;
        const std::string fd = output_fd();
        ASSERT_FALSE(fd.empty()) << c.name << ": the output was not found";
        const int nth = nth_call("write", std::regex("write\\(" + fd + ","));
        ASSERT_GT(nth, 0) << c.name;
        // The tracing run was a real one and left its output. It is removed so that the next run
        // starts from the same state and its write calls keep their numbers.
        for (const char* name : {"sheet.png", "out"}) unlink(path(name).c_str());
        // SIGKILL cannot be caught, so the run has no chance to clean up. What remains is decided
        // by the file system: an unnamed file disappears with its last descriptor, while the
        // scratch files of bankjoin have names and stay.
        const command_result r =
            traced({"-e", "trace=write", "-e", "inject=write:signal=SIGKILL:when=" + std::to_string(nth)}, c.command);
        EXPECT_NE(r.exit_status, 0) << c.name;
        EXPECT_EQ(listing(), c.left) << c.name;
        clear();
        write("a", make_bank({{4, 4, 0}}).file);
    }
}

TEST_F(HostileStrace, ExtractInterruptedRemovesAnEmptyDirectoryItMadeAndKeepsItsListing) {
    const std::vector<std::string> extract = {BANKINFO_PATH, "--extract", "out", "a"};
    write("a", make_bank({{4, 4, 0}, {2, 2, 0}}).file);
    ASSERT_EQ(traced({"-e", "trace=openat"}, extract).exit_status, 0);
    // The numbers are kept for when=. Two sprites give two unnamed files, so the first number is a
    // point before any picture exists, and the second a point where the first picture is already
    // in place.
    std::vector<int> unnamed;  // which openat calls, counted from 1, make the sprites' files
    int n = 0;
    for (const std::string& line : log_lines()) {
        if (line.find(" openat(") == std::string::npos) continue;
        ++n;
        if (line.find("O_TMPFILE") != std::string::npos) unnamed.push_back(n);
    }
    ASSERT_EQ(unnamed.size(), 2u);
    const std::string header = "a: extracting 2 of 2 sprites into out\n";
    // An empty directory goes if the run made it, and stays if it was there before. After the
    // first picture the directory is no longer empty and stays too, along with that picture and
    // its line in the listing.
    struct {
        const char* name;
        const char* signal;
        int when;
        bool dir_is_yours;
        names left;
        std::string out;
    } cases[] = {
        {"before the first file, in a directory it made", "SIGINT", unnamed[0], false, {"a"}, header},
        {"before the first file, in a directory of yours", "SIGTERM", unnamed[0], true, {"a", "out"}, header},
        {"after the first file",
         "SIGTERM",
         unnamed[1],
         false,
         {"a", "out", "out/a-000.png"},
         header + "  out/a-000.png: sprite 0, 4 x 4, CLUT 0\n"},
    };
    for (const auto& c : cases) {
        clear();
        write("a", make_bank({{4, 4, 0}, {2, 2, 0}}).file);
        if (c.dir_is_yours) make_dir("out");
        const command_result r =
            traced({"-e", "trace=openat", "-e",
                    "inject=openat:signal=" + std::string(c.signal) + ":when=" + std::to_string(c.when)},
                   extract);
        EXPECT_NE(r.exit_status, 0) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name << ": every line of a file in place is out";
        names left;
        // The snapshot also names files in subdirectories, such as out/a-000.png, which the
        // expected sets here contain. Only the names matter, not the contents.
        for (const auto& [name, what] : take_snapshot()) left.insert(name);
        EXPECT_EQ(left, c.left) << c.name;
    }
}

TEST_F(HostileStrace, OutputToAStandardErrorClosedAtStartIsRefusedInItsOwnWords) {
    // The message itself goes to the closed standard error: the trace of
    // its write is where it can be read.
    write("a", make_bank({{4, 4, 0}}).file);
    struct {
        const char* command;
        std::vector<std::string> argv;
    } cases[] = {
        {"bankjoin", {BANKJOIN_PATH, "/dev/stderr", "a"}},
        {"bankinfo", {BANKINFO_PATH, "--png", "/dev/stderr", "a"}},
    };
    for (const auto& c : cases) {
        // The shell closes descriptor 2 and then becomes the command, all of it under strace.
        // Closing it before strace starts would take away strace's own standard error as well. The
        // command's path arrives as $0 and its arguments as $@.
        std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&-"};
        command.insert(command.end(), c.argv.begin(), c.argv.end());
        // By default strace cuts strings at 32 characters, which is shorter than the message, so
        // the limit is raised to 200.
        const command_result r = traced({"-e", "trace=write", "-s", "200"}, command);
        EXPECT_EQ(r.exit_status, 1) << c.command;
        // The log shows a newline as a backslash and an n, hence the doubled backslash here. The
        // closing quote makes sure that the message ends there.
        const std::string said = "write(2, \"" + std::string(c.command) +
                                 ": /dev/stderr: is standard error, which was closed when " + c.command +
                                 " started\\n\"";
        bool found = false;
        for (const std::string& line : log_lines()) found = found || line.find(said) != std::string::npos;
        EXPECT_TRUE(found) << c.command;
        EXPECT_EQ(listing(), names{"a"}) << c.command;
    }
}

TEST_F(HostileStrace, ExtractWithoutUnnamedFilesLeavesNothingWhenAWriteFails) {
    const std::vector<std::string> extract = {BANKINFO_PATH, "--extract", "out", "a"};
    const auto fresh = [&] {
        clear();
        write("a", make_bank({{4, 4, 0}}).file);
    };
    // Three runs, each from a fresh directory. The first finds the openat of the unnamed file. The
    // second makes that call fail and finds the first write to the named file used instead. The
    // third makes both calls fail.
    fresh();
    ASSERT_EQ(traced({"-e", "trace=openat"}, extract).exit_status, 0);
    const int nth = nth_call("openat", std::regex("O_TMPFILE"));
    ASSERT_GT(nth, 0) << "no unnamed file was made";
    // EOPNOTSUPP is the error a file system without O_TMPFILE gives, so the run takes the same way
    // as it would there.
    const std::string no_unnamed = "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(nth);
    fresh();
    ASSERT_EQ(traced({"-e", "trace=openat,write", "-e", no_unnamed}, extract).exit_status, 0);
    const std::string fd = output_fd();
    ASSERT_FALSE(fd.empty()) << "the temporary file was not found";
    const int nth_write = nth_call("write", std::regex("write\\(" + fd + ","));
    ASSERT_GT(nth_write, 0);
    fresh();
    const command_result r = traced({"-e", "trace=openat,write", "-e", no_unnamed, "-e",
                                     "inject=write:error=EIO:when=" + std::to_string(nth_write)},
                                    extract);
    EXPECT_EQ(r.exit_status, 1);
    names left;
    for (const auto& [name, what] : take_snapshot()) left.insert(name);
    // The directory out has to be gone as well as the temporary file, since the run made it and
    // put no picture into it.
    EXPECT_EQ(left, names{"a"});
}

TEST_F(HostileStrace, WithoutUnnamedFilesATemporaryNameAfterTheCommandIsUsed) {
    const built a = make_bank({{4, 4, 0}});
    struct {
        const char* command;
        std::vector<std::string> argv;
        const char* output;
    } cases[] = {
        {"bankjoin", {BANKJOIN_PATH, "out", "a"}, "out"},
        {"bankinfo", {BANKINFO_PATH, "--png", "out", "a"}, "out"},
    };
    for (const auto& c : cases) {
        write("a", a.file);
        const std::regex named("\"\\." + std::string(c.command) + "-[0-9a-f]{8}\\.tmp\"");
        const std::regex stamped("\"\\." + std::string(c.command) + "-[0-9a-f]{16}\\.tmp\"");
        const std::regex as_target("linkat\\(.*\"" + std::string(c.output) +
                                   "\", AT_(SYMLINK_FOLLOW|EMPTY_PATH)\\) = 0");
        // A new output's unnamed file is linked under its name, and has no
        // other; one that replaces a file is named (16 digits) and renamed.
        for (const bool replacing : {false, true}) {
            if (replacing) write(c.output, {7, 7, 7});
            ASSERT_EQ(traced({"-e", "trace=openat,linkat"}, c.argv).exit_status, 0) << c.command;
            if (!unnamed_files_here()) continue;
            int linked = 0;
            for (const std::string& line : log_lines()) {
                linked += line.find("linkat(") != std::string::npos && line.find(" = 0") != std::string::npos &&
                          (line.find("/proc/self/fd/") != std::string::npos ||
                           line.find("AT_EMPTY_PATH") != std::string::npos);
            }
            EXPECT_EQ(linked, 1) << c.command << ": the unnamed file is named once, when complete";
            EXPECT_EQ(nth_call("linkat", stamped) > 0, replacing) << c.command;
            EXPECT_EQ(nth_call("linkat", as_target) > 0, !replacing) << c.command;
        }
        const bytes written = read(c.output);

        unlink(path(c.output).c_str());
        const int nth = nth_call("openat", std::regex("O_TMPFILE"));
        ASSERT_GT(nth, 0) << c.command << ": no unnamed file was made";
        const command_result r = traced(
            {"-e", "trace=openat,write", "-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(nth)}, c.argv);
        EXPECT_EQ(r.exit_status, 0) << c.command << ": " << r.err;
        EXPECT_GT(nth_call("openat", named), 0) << c.command << ": the temporary name is the command's";
        EXPECT_EQ(read(c.output), written) << c.command;
        EXPECT_EQ(listing(), (names{"a", c.output})) << c.command;

        // A write to the temporary name that fails leaves neither it nor a
        // changed output.
        const std::string fd = output_fd();
        ASSERT_FALSE(fd.empty()) << c.command << ": the temporary file was not found";
        const int nth_write = nth_call("write", std::regex("write\\(" + fd + ","));
        ASSERT_GT(nth_write, 0) << c.command;
        const snapshot before = take_snapshot();
        const command_result failed =
            traced({"-e", "trace=openat,write", "-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(nth),
                    "-e", "inject=write:error=EIO:when=" + std::to_string(nth_write)},
                   c.argv);
        EXPECT_EQ(failed.exit_status, 1) << c.command;
        EXPECT_NE(failed.err.find(std::string(c.command) + ": "), std::string::npos) << failed.err;
        EXPECT_EQ(take_snapshot(), before) << c.command;
        clear();
    }
}

// 7. A merge running in the same directory.

TEST_F(Hostile, LiveMergeInTheSameDirectoryIsToldApartFromALeftover) {
    const built a = make_bank({{4, 4, 0}}, {1, 0, false, 1});
    const built b = make_bank({{8, 2, 0}}, {1, 0, false, 2});
    write("a", a.file);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    // A run that cannot read the directory cannot lock it; the lock every
    // run takes on its scratch file clutdata tells it that another is live.
    std::string why;
    const std::vector<std::string> nobody = as_nobody(dir, why);
    struct {
        const char* name;
        bool as_nobody;
        mode_t first_mode, second_mode;  // of the directory, for the first run and for the second
    } cases[] = {
        {"a directory that can be read", false, 0700, 0700},
        {"a directory that cannot be read", true, 0333, 0333},
        {"a run that cannot read it, then one that can", true, 0333, 0777},
        {"a run that can read it, then one that cannot", true, 0777, 0333},
    };
    for (const auto& c : cases) {
        if (c.as_nobody && nobody.empty()) GTEST_SKIP() << why;
        const auto as = [&](std::vector<std::string> args) {
            args.insert(args.begin(), BANKJOIN_PATH);
            if (c.as_nobody) args.insert(args.begin(), nobody.begin(), nobody.end());
            return args;
        };
        chmod(dir.c_str(), c.first_mode);
        command_result second;
        const command_result first = run_command(dir, as({"out", "a", "fifo"}), {}, [&](int pid) {
            // At the FIFO the first run holds its locks and every scratch file.
            const int fd = open_fifo_when_read(path("fifo"), pid);
            ASSERT_GE(fd, 0) << c.name << ": the first run never opened the FIFO";
            chmod(dir.c_str(), c.second_mode);
            second = run_command(dir, as({"out2", "a"}));
            // Let the first run go on: it reads b through the FIFO.
            EXPECT_EQ(::write(fd, b.file.data(), b.file.size()), static_cast<ssize_t>(b.file.size()));
            close(fd);
        });
        EXPECT_EQ(second.exit_status, 1) << c.name;
        EXPECT_EQ(second.out, "") << c.name;
        EXPECT_EQ(second.err, "bankjoin: another bankjoin is merging in this directory; wait for it to finish\n")
            << c.name;
        EXPECT_EQ(first.exit_status, 0) << c.name << ": " << first.err;
        EXPECT_EQ(read("out"), expected_merge({&a, &b})) << c.name;
        EXPECT_EQ(listing(), (names{"a", "fifo", "out"})) << c.name;

        // Once it is over, what is found at a scratch name was left behind.
        write("clutdata", {1});
        const command_result left = run_command(dir, as({"out2", "a"}));
        EXPECT_EQ(left.err,
                  "bankjoin: clutdata: already exists; bankjoin needs this name in the current directory "
                  "for a scratch file, so move it out of the way first\n")
            << c.name;
        EXPECT_EQ(listing(), (names{"a", "clutdata", "fifo", "out"})) << c.name;
        unlink(path("clutdata").c_str());
        unlink(path("out").c_str());
    }
}

// The scratch files hold copies of the inputs, and the merge reads and
// rewrites them: they are the user's alone, and usable, whatever the umask.
TEST_F(Hostile, ScratchFilesArePrivateAndUsableWhateverTheUmask) {
    const built a = make_bank({{4, 4, 0}}, {1, 0, false, 1});
    const built b = make_bank({{8, 2, 0}}, {1, 0, false, 2});
    write("a", a.file);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    for (const unsigned mask : {000u, 022u, 0277u}) {
        std::map<std::string, unsigned> modes;
        const command_result r = run_bankjoin(
            dir, {"out", "a", "fifo"}, [mask] { umask(static_cast<mode_t>(mask)); },
            [&](int pid) {
                // Each scratch file is created under the umask, then
                // given its mode: by the FIFO all three have theirs.
                const int fd = open_fifo_when_read(path("fifo"), pid);
                ASSERT_GE(fd, 0) << "the run never opened the FIFO";
                for (const char* name : {"clutdata", "pblkdata", "imgdata"}) {
                    modes[name] = mode_of(name);
                }
                EXPECT_EQ(::write(fd, b.file.data(), b.file.size()), static_cast<ssize_t>(b.file.size()));
                close(fd);
            });
        EXPECT_EQ(r.exit_status, 0) << "umask " << std::oct << mask << ": " << r.err;
        EXPECT_EQ(modes, (std::map<std::string, unsigned>{{"clutdata", 0600}, {"pblkdata", 0600}, {"imgdata", 0600}}))
            << "umask " << std::oct << mask;
        unlink(path("out").c_str());
    }

    // Without root's leave to write any file, whatever its mode.
    std::string why;
    const std::vector<std::string> nobody = as_nobody(dir, why);
    if (nobody.empty()) GTEST_SKIP() << why;
    chmod(dir.c_str(), 0777);
    std::vector<std::string> argv = nobody;
    argv.insert(argv.end(), {BANKJOIN_PATH, "out", "a"});
    for (const unsigned mask : {0222u, 0277u, 0777u}) {
        const command_result r = run_command(dir, argv, [mask] { umask(static_cast<mode_t>(mask)); });
        EXPECT_EQ(r.exit_status, 0) << "umask " << std::oct << mask << ": " << r.err;
        EXPECT_EQ(read("out"), expected_merge({&a})) << "umask " << std::oct << mask;
        EXPECT_EQ(listing(), (names{"a", "fifo", "out"})) << "umask " << std::oct << mask;
        unlink(path("out").c_str());
    }
}

// 8. Names that lead to the merge's own scratch files.

TEST_F(Hostile, InputThatIsAScratchFileOfTheRunIsRefused) {
    write("a", make_bank({{4, 4, 0}}).file);
    for (const std::string spelling : {"/dev/fd/", "/proc/self/fd/"}) {
        int refused = 0;
        // Such a name is resolved by the process that opens it, so /dev/fd/3 means descriptor 3 of
        // bankjoin itself. Numbers 0 to 2 are the standard ones; the loop tries the next seven
        // without assuming which three belong to scratch files. The other names fail too, but with
        // another message.
        for (int n = 3; n < 10; ++n) {
            const std::string name = spelling + std::to_string(n);
            const command_result r = run_bankjoin(dir, {"out", "a", name});
            EXPECT_EQ(r.exit_status, 1) << name;
            refused += r.err == "bankjoin: " + name + ": is the name of one of bankjoin's scratch files\n";
            EXPECT_EQ(listing(), names{"a"}) << name;
        }
        EXPECT_EQ(refused, 3) << spelling << ": one for each scratch file";
    }
}

// 9. Names with control characters in messages.

TEST_F(Hostile, NamesWithControlCharactersAreQuotedInMessagesOnly) {
    write("a", make_bank({{4, 4, 0}}).file);
    struct {
        std::string name, shown;
    } cases[] = {
        {"x\nbankjoin: forged", "'x'$'\\n''bankjoin: forged'"},
        {"\x1b[31mred", "$'\\033''[31mred'"},
        {"tab\there", "'tab'$'\\t''here'"},
        {"it's\r", "'it'\\''s'$'\\r'"},
        {"\x1b]0;title\a\x1b[2J", "$'\\033'']0;title'$'\\a\\033''[2J'"},  // sets the title, clears the screen
        {"my bank.bnk", "my bank.bnk"},                                   // printable: as it is
    };
    for (const auto& c : cases) {
        const command_result join = run_bankjoin(dir, {"out", "a", c.name});
        EXPECT_EQ(join.err, "bankjoin: " + c.shown + ": No such file or directory\n");
        EXPECT_EQ(join.out, "Adding file a...\nAdding file " + c.shown + "...\n") << "progress quotes as messages do";
        const command_result info = run_bankinfo(dir, {"--", c.name});
        EXPECT_EQ(info.err, "bankinfo: " + c.shown + ": No such file or directory\n");
        // A fault found deep in the making, about a pixel or a bank's sprite,
        // names the file quoted once.
        write(c.name, test_png::rgba_png(2, 1, {{9, 9, 9, 128}, {9, 9, 9, 255}}));
        const command_result pixel = run_bankmake(dir, {"--", c.name});
        EXPECT_EQ(pixel.err,
                  "bankmake: " + c.shown + ": pixel 0,0: alpha 128; a pixel is either opaque or transparent\n");
        std::remove(path(c.name).c_str());
    }
    const command_result option = run_bankinfo(dir, {"--png", "o.png", "--scale", "1\n", "a"});
    EXPECT_EQ(option.err.substr(0, option.err.find('\n') + 1),
              "bankinfo: --scale takes a whole number from 1 to 16, not '1'$'\\n'\n");
    // So is a value of bankmake's that is not a number or a size.
    for (const auto& [args, said] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--cell", "16x16\n", "a"}, "bankmake: --cell takes WIDTHxHEIGHT, such as 16x16, not '16x16'$'\\n'\n"},
             {{"--planar", "\x1b]0;t\a", "a"},
              "bankmake: --planar takes WIDTHxHEIGHT, such as 16x16, not $'\\033'']0;t'$'\\a'\n"},
             {{"--max-cluts", "1\x1b[31m", "a"},
              "bankmake: --max-cluts takes a number of CLUT blocks from 1 to 65535, not '1'$'\\033''[31m'\n"},
         }) {
        const command_result r = run_bankmake(dir, args);
        EXPECT_EQ(r.exit_status, 2) << said;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), said);
    }
    // An unknown option is named the same way by every command that has options.
    const command_result info_unknown = run_bankinfo(dir, {"--frob\n", "a"});
    const command_result make_unknown = run_bankmake(dir, {"--frob\n", "a"});
    EXPECT_EQ(info_unknown.exit_status, 2);
    EXPECT_EQ(make_unknown.exit_status, 2);
    EXPECT_EQ(info_unknown.err.substr(0, info_unknown.err.find('\n') + 1), "bankinfo: unknown option '--frob'$'\\n'\n");
    EXPECT_EQ(make_unknown.err.substr(0, make_unknown.err.find('\n') + 1), "bankmake: unknown option '--frob'$'\\n'\n");
    EXPECT_EQ(listing(), names{"a"});
}

TEST_F(Hostile, ListingsQuoteNamesWithControlCharactersAsMessagesDo) {
    const std::string bank = "x\nforged.bnk", shown = "'x'$'\\n''forged.bnk'";
    write(bank, make_bank({{4, 4, 0}}).file);
    const command_result listed = run_bankinfo(dir, {bank});
    EXPECT_EQ(listed.out.substr(0, listed.out.find('\n') + 1), shown + "\n");

    const command_result sheet = run_bankinfo(dir, {"--png", "p\n.png", bank});
    EXPECT_EQ(sheet.exit_status, 0) << sheet.err;
    EXPECT_EQ(sheet.out, "'p'$'\\n''.png': 4 x 4 pixels, 1 sprite drawn from " + shown + "\n  sprite 0 at 0, 0\n");

    const command_result extracted = run_bankinfo(dir, {"--extract", "d\tx", bank});
    EXPECT_EQ(extracted.exit_status, 0) << extracted.err;
    EXPECT_EQ(extracted.out, shown +
                                 ": extracting 1 of 1 sprites into 'd'$'\\t''x'\n"
                                 "  'd'$'\\t''x/x'$'\\n''forged-000.png': sprite 0, 4 x 4, CLUT 0\n");
    EXPECT_TRUE(exists("d\tx/x\nforged-000.png")) << "the file has the name as it is";

    const command_result join = run_bankjoin(dir, {"out", bank});
    EXPECT_EQ(join.out, "Adding file " + shown + "...\n") << "the progress line quotes the name";
}

// 10. A target deeper than PATH_MAX.

TEST_F(Hostile, ExistingTargetInADirectoryDeeperThanPathMax) {
    const std::string level(200, 'd');
    const int depth = 25;  // 5,000 bytes of path below the test directory
    // The path is longer than PATH_MAX, so no single call can take it. The directories are made
    // and entered one level at a time through a descriptor, and fd ends up on the deepest one,
    // through which put and get then work.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
        const int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    const built a = make_bank({{4, 4, 0}});
    const auto put = [&](const char* name, const bytes& content) {
        const int file = openat(fd, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(file);
    };
    const auto get = [&](const char* name) {
        // A single read into 64 KiB is enough for the small files of this test. A failed read
        // gives an empty result, which does not equal any expected contents.
        bytes content(1 << 16);
        const int file = openat(fd, name, O_RDONLY);
        const ssize_t n = ::read(file, content.data(), content.size());
        close(file);
        content.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return content;
    };
    put("a", a.file);
    put("out", {7, 7, 7});
    put("sheet.png", {7, 7, 7});
    // The child walks down step by step for the same reason, then the commands get short relative
    // names. A command that built an absolute path for its output or temporary file would fail
    // here with a name too long.
    const auto go_deep = [&] {
        for (int i = 0; i < depth; ++i) {
            if (chdir(level.c_str()) != 0) _exit(125);
        }
    };
    const command_result join = run_bankjoin(dir, {"out", "a"}, go_deep);
    EXPECT_EQ(join.exit_status, 0) << join.err;
    EXPECT_EQ(get("out"), expected_merge({&a}));
    const command_result info = run_bankinfo(dir, {"--png", "sheet.png", "a"}, go_deep);
    EXPECT_EQ(info.exit_status, 0) << info.err;
    EXPECT_EQ(get("sheet.png").size() > 8 && get("sheet.png")[1] == 'P', true);
    close(fd);
}

// 11. A file that shows a length of 0 and has content.

TEST_F(Hostile, FileOfLengthZeroWithContentIsReadToItsEnd) {
    // The kernel reports a size of 0 for files in /proc, so a reader that trusted the size would
    // take this one for empty. Two characters of X=, ten digits and the closing zero byte make the
    // 13 bytes expected. They are no bank, hence status 1, but the length is still listed.
    const command_result r = run_bankinfo(dir, {"/proc/self/environ"}, [] {
        clearenv();
        setenv("X", "0123456789", 1);  // the environment is "X=0123456789\0"
    });
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.out.find("  length       13 bytes\n"), std::string::npos) << r.out;
}

// 12. A target that cannot be written, found out before any work.

TEST_F(Hostile, UnwritableTargetIsFoundBeforeAnyInputIsRead) {
    write("a", make_bank({{4, 4, 0}}).file);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = path("sock");
    // The comparison is strict so that the copied path is followed by a zero byte from the zeroed
    // structure. A test directory with too long a name stops the test here instead of writing past
    // the field.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // bind has created the socket file, and it stays after the descriptor is closed. Opening such
    // a file fails with ENXIO, which is the message expected below.
    close(listener);
    const snapshot before = take_snapshot();
    const command_result join = run_bankjoin(dir, {"sock", "a"});
    EXPECT_EQ(join.exit_status, 1);
    // bankjoin prints Adding file for each input it turns to, so an empty standard output shows
    // that it had not started on any.
    EXPECT_EQ(join.out, "") << "no input is read";
    EXPECT_EQ(join.err, "bankjoin: sock: No such device or address\n");
    const command_result info = run_bankinfo(dir, {"--png", "sock", "a"});
    EXPECT_EQ(info.err, "bankinfo: sock: No such device or address\n");
    EXPECT_EQ(take_snapshot(), before);
}

TEST_F(Hostile, TargetInADirectoryThatCannotBeWrittenIsFoundBeforeAnyInputIsRead) {
    std::string why;
    const std::vector<std::string> nobody = as_nobody(dir, why);
    if (nobody.empty()) GTEST_SKIP() << why;
    chmod(dir.c_str(), 0777);
    write("a", make_bank({{4, 4, 0}}).file);
    make_dir("ro");
    write("ro/old", {7});
    ASSERT_EQ(chown(path("ro/old").c_str(), 65534, 65534), 0);
    chmod(path("ro").c_str(), 0555);
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{BANKJOIN_PATH, "ro/new", "a"}, "bankjoin: ro/new: Permission denied"},
        {{BANKJOIN_PATH, "ro/old", "a"},
         "bankjoin: ro/old: cannot create a temporary file beside it: Permission denied"},
        {{BANKINFO_PATH, "--png", "ro/new", "a"}, "bankinfo: ro/new: Permission denied"},
    };
    const snapshot before = take_snapshot();
    for (const auto& c : cases) {
        std::vector<std::string> argv = nobody;
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const command_result r = run_command(dir, argv);
        EXPECT_EQ(r.exit_status, 1) << c.message;
        EXPECT_EQ(r.out, "") << c.message << ": no input is read";
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_EQ(take_snapshot(), before) << c.message;
    }
}

// 13 and 14. What the listings say (the manual's own checks are in tests/doc/).

TEST_F(Hostile, CountsAgreeInNumberAndScaleIsDigitsOnly) {
    // Two CLUT blocks counted, room for one.
    write("one.bnk", test_bank::bank_of({{}}, {}, 2));
    const command_result listed = run_bankinfo(dir, {"one.bnk"});
    EXPECT_NE(listed.out.find("  warning: clut_count is 2, but only 1 CLUT block fits in the file\n"),
              std::string::npos)
        << listed.out;

    // These are forms that common number parsers let through: leading blanks, a sign, text after
    // the digits, another base. 016 is refused for its leading zero although its value would be in
    // range. The twenty nines exceed 64 bits and must not wrap round to a small number.
    for (const std::string scale : {" 4", "+4", "4 ", "-4", "0x4", "4.0", "016", "99999999999999999999"}) {
        const command_result r = run_bankinfo(dir, {"--png", "o.png", "--scale", scale, "one.bnk"});
        EXPECT_EQ(r.exit_status, 2) << scale;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
                  "bankinfo: --scale takes a whole number from 1 to 16, not '" + scale + "'");
    }
    // The upper end of the range is itself allowed, and this run also shows that the refusals
    // above were due to the value and not to the bank.
    EXPECT_EQ(run_bankinfo(dir, {"--png", "o.png", "--scale", "16", "one.bnk"}).exit_status, 0);
    EXPECT_EQ(listing(), (names{"o.png", "one.bnk"}));
}

// 15. Targets and inputs that are not what they must be.

TEST_F(Hostile, ExtractionIntoANameThatIsNoRegularFileIsRefusedBeforeAnyFile) {
    // A FIFO would hold the run up for ever, waiting for a reader.
    write("x.bnk", make_bank({{4, 4, 0}, {2, 2, 0}}).file);
    // In each case the obstacle is the name of the second sprite, d/x-001.png, while d/x-000.png
    // is free. A run that checked each target only when it came to it would already have written
    // the first picture.
    struct {
        const char* name;
        std::function<std::string(Hostile&)> make;  // why it cannot be made here, or ""
        std::string reason;
    } cases[] = {
        {"a FIFO", [](Hostile& t) { return mkfifo(t.path("d/x-001.png").c_str(), 0644) == 0 ? "" : "mkfifo"; },
         "is a FIFO, not a regular file"},
        {"a link to standard output",
         [](Hostile& t) {
             t.link("/dev/stdout", "d/x-001.png");
             return "";
         },
         "is standard output, not a regular file"},
        {"a device", [](Hostile& t) { return t.make_char_device("d/x-001.png", 1, 3); },
         "is a character device, not a regular file"},
    };
    for (const auto& c : cases) {
        make_dir("d");
        if (const std::string why = c.make(*this); !why.empty()) {
            // A case that cannot be set up is reported and passed over, so that the remaining ones
            // still run; GTEST_SKIP would end the whole test.
            std::cout << c.name << " skipped: " << why << "\n";
            remove_tree(path("d"), false);
            continue;
        }
        const snapshot before = take_snapshot();
        const command_result r = run_bankinfo(dir, {"--extract", "d", "x.bnk"});
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_EQ(r.err, "bankinfo: d/x-001.png: " + c.reason + "\n") << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(take_snapshot(), before) << c.name << ": d/x-000.png is not written";
        remove_tree(path("d"), false);
    }
}

TEST_F(Hostile, InputThatCannotBeWhatItMustBeIsReadNoFurther) {
    // A FIFO that gives the start and is then held open: a run that read on
    // would wait for ever.
    ASSERT_EQ(mkfifo(path("input").c_str(), 0644), 0);
    write("d.dat", bytes(128, 0));
    // Eight bytes, as many as a PNG signature has, so the start alone is enough to tell that this
    // is no PNG. The other case sends 33 bytes, one more than a 12-bit palette may have: the first
    // byte too many decides it.
    const bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0};
    struct {
        std::vector<std::string> args;
        bytes start;
        std::string err;
    } cases[] = {
        {{"-o", "o.bnk", "input"}, gif, "bankmake: input: not a PNG file, and a stream is not read as a sprite bank\n"},
        {{"--planar", "16x16", "--palette12", "input", "-o", "o.bnk", "d.dat"},
         bytes(33, 1),
         "bankmake: input: more than 32 bytes; a 12-bit palette is 32 bytes (16 colour words)\n"},
    };
    for (const auto& c : cases) {
        int writer = -1;
        const command_result r = run_bankmake(dir, c.args, {}, [&](int pid) {
            // The writer stays open after the write, so the run never sees an end of file. If it
            // waited for one before judging, it would be stopped at the deadline and timed_out
            // would be set.
            writer = open_fifo_when_read(path("input"), pid);
            ASSERT_GE(writer, 0) << "the run never opened the FIFO";
            EXPECT_EQ(::write(writer, c.start.data(), c.start.size()), static_cast<ssize_t>(c.start.size()));
        });
        if (writer >= 0) close(writer);
        EXPECT_FALSE(r.timed_out) << c.err;
        EXPECT_EQ(r.exit_status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(listing(), (names{"d.dat", "input"})) << c.err;
    }
    // A device that never ends, refused as fast.
    unlink(path("input").c_str());
    if (const std::string why = make_char_device("input", 1, 5); !why.empty()) GTEST_SKIP() << why;
    // The same two cases apply unchanged, because the messages do not depend on the bytes sent:
    // eight zeros are no PNG signature either, and a 33rd byte is still one too many for the
    // palette.
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const command_result r = run_bankmake(dir, c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.err << ": read no further";
    }
}

TEST_F(Hostile, RunHeldUpByAFifoHeaderHasNamedNoTemporaryFile) {
    // The bank is complete, but the header waits for its FIFO's reader: a
    // run killed outright there must leave nothing.
    const int probe = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "no unnamed files (O_TMPFILE) on the file system of " << dir;
    close(probe);
    // 1200 sprites: a header of some 80 KB, more than the FIFO holds (a
    // page, or 64 KiB where its size cannot be set).
    write("tall.png", test_png::rgba_png(2, 1200, std::vector<test_png::rgba>(2400, {9, 9, 9, 255})));
    ASSERT_EQ(mkfifo(path("h.h").c_str(), 0644), 0);
    // O_NONBLOCK lets the open return although nobody writes yet. With a reader present the run
    // can open the FIFO for writing, and as this test never reads from it, the run stops as soon
    // as the FIFO is full.
    const int reader = open(path("h.h").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096);
    // The request for a smaller size may be refused, so the real capacity is asked for, and the
    // wait below compares against that. The header is larger than either size.
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    names while_held;
    const command_result r =
        run_bankmake(dir, {"--cell", "2x1", "-o", "o.bnk", "--header", "h.h", "tall.png"}, {}, [&](int pid) {
            // FIONREAD gives the number of bytes waiting in the FIFO. Once that reaches the
            // capacity, the run is stuck in the middle of its header, which is the moment the
            // listing has to be taken.
            const bool full = wait_while_running(pid, [&] {
                int queued = 0;
                return ioctl(reader, FIONREAD, &queued) == 0 && queued >= capacity;
            });
            EXPECT_TRUE(full) << "the header never filled the FIFO";
            while_held = listing();
            // The listing is taken first, while the run is alive, and again after the kill.
            // SIGKILL leaves no room for clean-up, so any name made for the bank by then would
            // still be there.
            kill(pid, SIGKILL);
        });
    close(reader);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(while_held, (names{"h.h", "tall.png"})) << "the bank has no name while the header is written";
    EXPECT_EQ(listing(), (names{"h.h", "tall.png"}));
}

TEST_F(Hostile, InputChangedBetweenTheLooksIsRefusedByName) {
    // The run looks at every input before it reads one for its pixels; a
    // FIFO after the input holds it between the two, while the input is
    // re-exported. What the first look judged no longer holds, and the
    // input is refused, never read past what it holds now.
    const auto png = [](std::uint32_t w, std::uint32_t h, test_png::rgba colour = {9, 9, 9, 255}) {
        return test_png::rgba_png(w, h, std::vector<test_png::rgba>(std::size_t{w} * h, colour));
    };
    const std::string sheet_json =
        R"({"frames":{"a":{"frame":{"x":0,"y":48,"w":16,"h":16}}},"meta":{"image":"sheet.png"}})";
    const struct {
        std::string name;
        std::vector<std::string> args;
        std::string changed;
        bytes before, after;
    } cases[] = {
        {"a sheet cut short", {"-o", "o.bnk", "s.json", "fifo.png"}, "sheet.png", png(64, 64), png(64, 1)},
        {"a sheet of other colours",
         {"-o", "o.bnk", "s.json", "fifo.png"},
         "sheet.png",
         png(64, 64),
         png(64, 64, {200, 9, 9, 255})},
        {"a taller image", {"-o", "o.bnk", "a.png", "fifo.png"}, "a.png", png(16, 16), png(16, 32)},
        {"an image of the same size",
         {"-o", "o.bnk", "a.png", "fifo.png"},
         "a.png",
         png(16, 16),
         png(16, 16, {200, 9, 9, 255})},
        {"a sheet of cells cut short",
         {"--cell", "16x16", "-o", "o.bnk", "a.png", "fifo.png"},
         "a.png",
         png(64, 64),
         png(64, 16)},
    };
    for (const auto& c : cases) {
        write("s.json", bytes(sheet_json.begin(), sheet_json.end()));
        write(c.changed, c.before);
        ASSERT_EQ(mkfifo(path("fifo.png").c_str(), 0644), 0);
        int writer = -1;
        const command_result r = run_bankmake(dir, c.args, {}, [&](int pid) {
            writer = open_fifo_when_read(path("fifo.png"), pid);
            ASSERT_GE(writer, 0) << "the run never opened the FIFO";
            // Replaced as an exporter replaces it: a new file renamed over.
            write("new.png", c.after);
            ASSERT_EQ(rename(path("new.png").c_str(), path(c.changed).c_str()), 0);
            const bytes last = png(16, 16);
            EXPECT_EQ(::write(writer, last.data(), last.size()), static_cast<ssize_t>(last.size()));
            close(writer);
        });
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_EQ(r.err, "bankmake: " + c.changed + ": changed while bankmake was reading it\n") << c.name;
        EXPECT_EQ(listing().count("o.bnk"), 0u) << c.name << ": no bank";
        unlink(path("fifo.png").c_str());
    }
    // Written over in place, the same length, the same header: still refused.
    write("a.png", png(16, 16));
    ASSERT_EQ(mkfifo(path("fifo.png").c_str(), 0644), 0);
    const command_result r = run_bankmake(dir, {"-o", "o.bnk", "a.png", "fifo.png"}, {}, [&](int pid) {
        const int writer = open_fifo_when_read(path("fifo.png"), pid);
        ASSERT_GE(writer, 0);
        const bytes other = png(16, 16, {0, 200, 0, 255});
        // Past the clock's tick: a change shows in the file's times.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int fd = open(path("a.png").c_str(), O_WRONLY | O_TRUNC);
        EXPECT_EQ(::write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
        close(fd);
        const bytes last = png(16, 16);
        EXPECT_EQ(::write(writer, last.data(), last.size()), static_cast<ssize_t>(last.size()));
        close(writer);
    });
    EXPECT_EQ(r.err, "bankmake: a.png: changed while bankmake was reading it\n");
    // Left alone, the same run makes its bank.
    write("a.png", png(16, 16));
    const command_result kept = run_bankmake(dir, {"-o", "o.bnk", "a.png", "fifo.png"}, {}, [&](int pid) {
        const int writer = open_fifo_when_read(path("fifo.png"), pid);
        ASSERT_GE(writer, 0);
        const bytes last = png(16, 16);
        EXPECT_EQ(::write(writer, last.data(), last.size()), static_cast<ssize_t>(last.size()));
        close(writer);
    });
    EXPECT_EQ(kept.exit_status, 0) << kept.err;
}

TEST_F(Hostile, SheetJsonThatIsAStreamIsJudgedAtOnceAndReadOnce) {
    write("sheet.png", test_png::rgba_png(2, 2, std::vector<test_png::rgba>(4, {9, 9, 9, 255})));
    ASSERT_EQ(mkfifo(path("s.json").c_str(), 0644), 0);
    // A start no sheet has, the FIFO then held open: refused at once.
    for (const std::string& start : {std::string(1, '\0'), std::string("x")}) {
        int writer = -1;
        const command_result r = run_bankmake(dir, {"-o", "o.bnk", "s.json"}, {}, [&](int pid) {
            writer = open_fifo_when_read(path("s.json"), pid);
            ASSERT_GE(writer, 0) << "the run never opened the FIFO";
            EXPECT_EQ(::write(writer, start.data(), start.size()), static_cast<ssize_t>(start.size()));
        });
        if (writer >= 0) close(writer);
        EXPECT_FALSE(r.timed_out) << "read no further than its first byte";
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, start == "x" ? "bankmake: s.json: 1:1: invalid literal\n"
                                      : "bankmake: s.json: 1:1: a NUL byte, which JSON text never holds\n");
    }
    // A whole sheet through it: read once, and named twice, taken twice.
    const std::string sheet = R"({"frames":{"a":{"frame":{"x":0,"y":0,"w":2,"h":2}}},"meta":{"image":"sheet.png"}})";
    const command_result r = run_bankmake(dir, {"-o", "o.bnk", "s.json", "s.json"}, {}, [&](int pid) {
        const int writer = open_fifo_when_read(path("s.json"), pid);
        ASSERT_GE(writer, 0);
        EXPECT_EQ(::write(writer, sheet.data(), sheet.size()), static_cast<ssize_t>(sheet.size()));
        close(writer);
    });
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("o.bnk: 2 sprites"), std::string::npos) << r.out;
    // A device that never ends, refused as fast, in the words of a sheet.
    unlink(path("s.json").c_str());
    if (const std::string why = make_char_device("s.json", 1, 5); !why.empty()) GTEST_SKIP() << why;
    const auto started = std::chrono::steady_clock::now();
    const command_result zero = run_bankmake(dir, {"-o", "o.bnk", "s.json"});
    EXPECT_EQ(zero.err, "bankmake: s.json: 1:1: a NUL byte, which JSON text never holds\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace bankjoin
