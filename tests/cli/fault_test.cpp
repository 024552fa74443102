// SPDX-License-Identifier: MIT
// Runs of the built bankjoin under faults: a full disk, a file-size limit, a
// directory it may not write, interrupts, failing close and rename. Each
// checks the message, the exit status, and that nothing of the user's was
// changed or left behind. A test whose mechanism is missing here (root, a
// mount namespace, strace) says so and is skipped.
#include <tests/support/cli_fixture.h>

#include <tests/support/png_fixture.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

namespace bankjoin {

using test_bank::built;
using test_bank::expected_merge;
using test_bank::make_bank;

namespace {

bool is_root() { return geteuid() == 0; }

void limit_file_size(rlim_t bytes) {
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

// One input whose pixel data are `sprites` rows of 254 x 100 pixels.
built big_bank(int sprites, std::uint8_t seed) {
    return make_bank(std::vector<test_bank::sprite>(static_cast<std::size_t>(sprites), {254, 100, 0}),
                     {1, 0, false, seed});
}

}  // namespace

class Fault : public Cli {
protected:
    // Runs "bankjoin out a fifo" with a small bank as a: the run makes its
    // scratch files, gathers a, and waits on the FIFO. `meanwhile` runs once
    // the run has opened the FIFO, with the run's pid. A run that does not
    // end (a signal that does nothing) is killed at the usual deadline and
    // reports timed_out.
    command_result run_until_fifo(const std::function<void(int pid)>& meanwhile,
                                  const std::function<void()>& in_child = {}) {
        write("a", make_bank({{4, 4, 0}}).file);
        if (!exists("fifo")) {
            EXPECT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
        }
        // The write end stays open until the run has ended (or feed_fifo
        // closes it), so the run waits in its read.
        const command_result r = run_bankjoin(dir, {"out", "a", "fifo"}, in_child, [&](int pid) {
            fifo_writer = open_fifo_when_read(path("fifo"), pid);
            ASSERT_GE(fifo_writer, 0) << "the run never opened the FIFO";
            meanwhile(pid);
        });
        close_fifo_writer();
        return r;
    }

    // Writes `content` into the FIFO the run is reading and closes it, so that
    // the run reads `content` as its second input.
    void feed_fifo(const bytes& content) {
        ASSERT_GE(fifo_writer, 0) << "the run never opened the FIFO";
        EXPECT_EQ(::write(fifo_writer, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close_fifo_writer();
    }

    void close_fifo_writer() {
        if (fifo_writer >= 0) close(fifo_writer);
        fifo_writer = -1;
    }

    int fifo_writer = -1;
};

TEST_F(Fault, FileSizeLimitWhileScratchFilesAreWritten) {
    const built a = big_bank(1, 1);  // 12,700 bytes of pixels, more than the limit
    write("a", a.file);
    write("out", {7, 7, 7});
    const snapshot before = take_snapshot();
    const command_result r = run_bankjoin(dir, {"out", "a"}, [] { limit_file_size(10000); });
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "bankjoin: imgdata: cannot write: File too large\n");
    EXPECT_EQ(take_snapshot(), before);
}

TEST_F(Fault, FileSizeLimitWhileTheMergedBankIsWritten) {
    // Scratch files stay under the limit; the merged bank (header, CLUT,
    // entry and pixels) goes over it.
    const built a = big_bank(1, 1);
    const rlim_t limit = a.pixels[0].size() + 20;
    struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {{"new target", {"out", "a"}}, {"merged name equal to the input's", {"a", "a"}}};
    for (const auto& c : cases) {
        write("a", a.file);
        write("out", {7, 7, 7});
        const snapshot before = take_snapshot();
        const command_result r = run_bankjoin(dir, c.args, [=] { limit_file_size(limit); });
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_EQ(r.err, "bankjoin: " + c.args[0] + ": cannot write: File too large\n") << c.name;
        EXPECT_EQ(take_snapshot(), before) << c.name;
        clear();
    }
}

TEST_F(Fault, FileSizeLimitWhileThePictureIsWritten) {
    write("a", make_bank({{4, 4, 0}}).file);
    write("sheet.png", {1, 2, 3});
    const snapshot before = take_snapshot();
    const command_result r = run_bankinfo(dir, {"--png", "sheet.png", "a"}, [] { limit_file_size(16); });
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bankinfo: sheet.png: cannot write: File too large\n");
    EXPECT_EQ(take_snapshot(), before) << "the old picture is kept, and no temporary file is left";
}

TEST_F(Fault, DeviceTargetsThatFail) {
    struct {
        const char* node;
        unsigned major, minor;
        const char* program;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"full", 1, 7, BANKJOIN_PATH, {"full", "a"}, "bankjoin: full: cannot write: No space left on device"},
        {"full", 1, 7, BANKINFO_PATH, {"--png", "full", "a"}, "bankinfo: full: cannot write: No space left on device"},
        // a node of no device at all
        {"none", 0, 0, BANKJOIN_PATH, {"none", "a"}, "bankjoin: none: cannot open: No such device or address"},
        {"none", 0, 0, BANKINFO_PATH, {"--png", "none", "a"}, "bankinfo: none: cannot open: No such device or address"},
    };
    for (const auto& c : cases) {
        if (const std::string why = make_char_device(c.node, c.major, c.minor); !why.empty()) GTEST_SKIP() << why;
        write("a", make_bank({{4, 4, 0}}).file);
        const command_result r = run_program(c.program, dir, c.args);
        EXPECT_EQ(r.exit_status, 1) << c.message;
        EXPECT_EQ(r.err, c.message + "\n");
        struct stat st;
        ASSERT_EQ(lstat(path(c.node).c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << c.message << ": the node is still a node";
        EXPECT_EQ(listing(), (names{"a", c.node})) << c.message;
        clear();
    }
}

TEST_F(Fault, EndlessInputIsRefused) {
    if (const std::string why = make_char_device("zero", 1, 5); !why.empty()) GTEST_SKIP() << why;
    write("out", {7, 7, 7});
    const snapshot before = take_snapshot();
    const command_result r = run_bankjoin(dir, {"out", "zero"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "bankjoin: zero: gives more than 1024 MiB without ending; not a sprite bank\n");
    EXPECT_EQ(take_snapshot(), before);

    // A palette given to bankmake, read no further than a palette may be.
    if (const std::string why = make_char_device("zero.hex", 1, 5); !why.empty()) GTEST_SKIP() << why;
    const snapshot with_palette = take_snapshot();
    const command_result palette = run_bankmake(dir, {"--clut", "zero.hex", "-o", "out", "missing.png"});
    EXPECT_EQ(palette.exit_status, 1);
    EXPECT_EQ(palette.err, "bankmake: zero.hex: gives more than 4 MiB without ending; not a palette file\n");
    EXPECT_EQ(take_snapshot(), with_palette);
}

TEST_F(Fault, InputLargerThanTheMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
#endif
    // A sparse file of 900 MiB (below the length refused outright), read
    // under a limit of 512 MiB of address space.
    const int fd = open(path("big").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{900} << 20), 0);
    close(fd);
    write("out", {7, 7, 7});
    const command_result r = run_bankjoin(dir, {"out", "big"}, [] {
        const rlimit limit{rlim_t{512} << 20, rlim_t{512} << 20};
        setrlimit(RLIMIT_AS, &limit);
    });
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "bankjoin: big: Cannot allocate memory\n");
    EXPECT_EQ(listing(), (names{"big", "out"}));
    EXPECT_EQ(read("out"), (bytes{7, 7, 7}));
}

TEST_F(Fault, DiskFullOnASmallFileSystemKeepsTheInput) {
    const std::string unshare = find_program("unshare");
    if (!is_root() || unshare.empty()) GTEST_SKIP() << "a private tmpfs needs root and unshare";
    // 128 KiB: the input (4 x 12,700 bytes) and its scratch copy fit, a
    // second copy for the merged bank does not.
    const built a = big_bank(4, 2);
    write("source", a.file);
    make_dir("small");
    const std::string script =
        "mount -t tmpfs -o size=128k none small || exit 99; cp source small/a; cd small; "
        "\"$1\" a a; echo \"status=$?\" >&2; cmp a ../source && echo same; ls -A";
    const command_result r =
        run_command(dir, {unshare, "-m", "--propagation", "private", "sh", "-c", script, "sh", BANKJOIN_PATH});
    if (r.exit_status == 99 || r.err.find("status=") == std::string::npos) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << r.err;
    }
    EXPECT_EQ(r.err, "bankjoin: a: cannot write: No space left on device\nstatus=1\n");
    EXPECT_EQ(r.out, "Adding file a...\nsame\na\n") << "the input survives, nothing else is left";
}

TEST_F(Fault, PermissionsAreHonouredForAnUnprivilegedUser) {
    std::string why;
    const std::vector<std::string> nobody = as_nobody(dir, why);
    if (nobody.empty()) GTEST_SKIP() << why;
    const auto unwritable_dir_with = [](const char* name) {
        return [=](Fault& t) {
            t.make_dir("ro");  // root's: others may not create files in it
            t.write(std::string("ro/") + name, {7, 7, 7});
            chmod(t.path(std::string("ro/") + name).c_str(), 0666);  // but anyone may write this one
        };
    };
    struct {
        const char* name;
        mode_t dir_mode;
        std::function<void(Fault&)> setup;
        std::vector<std::string> command;
        std::string message;
    } cases[] = {
        // root's directory: others may read it, not write it
        {"current directory cannot be written",
         0755,
         {},
         {BANKJOIN_PATH, "out", "a"},
         "bankjoin: clutdata: cannot create: Permission denied"},
        // a directory anyone may write, with root's file in it, which others may only read
        {"existing merged file cannot be written",
         0777,
         [](Fault& t) {
             t.write("out", {7, 7, 7});
         },
         {BANKJOIN_PATH, "out", "a"},
         "bankjoin: out: Permission denied"},
        {"merged file writable, its directory not",
         0777,
         unwritable_dir_with("out"),
         {BANKJOIN_PATH, "ro/out", "a"},
         "bankjoin: ro/out: cannot create a temporary file beside it: Permission denied"},
        {"picture writable, its directory not",
         0777,
         unwritable_dir_with("sheet.png"),
         {BANKINFO_PATH, "--png", "ro/sheet.png", "a"},
         "bankinfo: ro/sheet.png: cannot create a temporary file beside it: Permission denied"},
    };
    for (const auto& c : cases) {
        write("a", make_bank({{4, 4, 0}}).file);
        if (c.setup) c.setup(*this);
        chmod(dir.c_str(), c.dir_mode);
        const snapshot before = take_snapshot();
        std::vector<std::string> argv = nobody;
        argv.insert(argv.end(), c.command.begin(), c.command.end());
        const command_result r = run_command(dir, argv);
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_EQ(r.err, c.message + "\n") << c.name;
        EXPECT_EQ(take_snapshot(), before) << c.name;
        clear();
    }
}

TEST_F(Fault, UnprivilegedUserReplacesAnotherUsersWritableFile) {
    // Only root may give a file away: anyone else's replacement is theirs,
    // with the replaced file's permission bits.
    std::string why;
    const std::vector<std::string> nobody = as_nobody(dir, why);
    if (nobody.empty()) GTEST_SKIP() << why;
    const built a = make_bank({{4, 4, 0}});
    struct {
        const char* target;
        std::vector<std::string> command;
    } cases[] = {
        {"out", {BANKJOIN_PATH, "out", "a"}},
        {"sheet.png", {BANKINFO_PATH, "--png", "sheet.png", "a"}},
    };
    chmod(dir.c_str(), 0777);
    write("a", a.file);
    for (const auto& c : cases) {
        write(c.target, {7, 7, 7});
        chmod(path(c.target).c_str(), 0666);
        std::vector<std::string> argv = nobody;
        argv.insert(argv.end(), c.command.begin(), c.command.end());
        const command_result r = run_command(dir, argv);
        EXPECT_EQ(r.exit_status, 0) << c.target << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.target;
        EXPECT_NE(read(c.target), (bytes{7, 7, 7})) << c.target;
        struct stat st;
        ASSERT_EQ(stat(path(c.target).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody_id) << c.target;
        EXPECT_EQ(st.st_mode & 07777u, 0666u) << c.target;
    }
    EXPECT_EQ(read("out"), expected_merge({&a}));
    EXPECT_EQ(listing(), (names{"a", "out", "sheet.png"}));
}

TEST_F(Fault, InterruptedRunRemovesItsFilesAndEndsBySignal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const command_result r = run_until_fifo([&](int pid) { kill(pid, sig); });
        EXPECT_FALSE(r.timed_out) << strsignal(sig) << " did not end the run";
        EXPECT_EQ(r.signal, sig) << strsignal(sig);
        EXPECT_EQ(r.out, "Adding file a...\nAdding file fifo...\n") << strsignal(sig);
        EXPECT_EQ(listing(), (names{"a", "fifo"})) << strsignal(sig);
    }
}

TEST_F(Fault, InterruptRemovesOnlyTheFilesStillItsOwn) {
    write("mine", {1, 2, 3});
    const command_result r = run_until_fifo([&](int pid) {
        EXPECT_EQ(rename(path("mine").c_str(), path("clutdata").c_str()), 0);
        kill(pid, SIGTERM);
    });
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(listing(), (names{"a", "clutdata", "fifo"}));
    EXPECT_EQ(read("clutdata"), (bytes{1, 2, 3})) << "a file moved over a scratch file is the user's";
}

TEST_F(Fault, SignalIgnoredByTheParentStaysIgnored) {
    // An ignored signal is dropped when it is sent. One the run caught or
    // took the default for would be pending from then on, and would end the
    // run before its read of the FIFO returned: a run that goes on to finish
    // its merge after SIGHUP has kept it ignored. Another signal still ends
    // it, and removes its files.
    const auto ignore_hangup = [] { signal(SIGHUP, SIG_IGN); };
    const built second = make_bank({{8, 2, 0}}, {1, 0, false, 2});
    const command_result finished = run_until_fifo(
        [&](int pid) {
            kill(pid, SIGHUP);
            feed_fifo(second.file);
        },
        ignore_hangup);
    EXPECT_EQ(finished.signal, 0) << "SIGHUP ended the run: " << strsignal(finished.signal);
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    const built first = make_bank({{4, 4, 0}});
    EXPECT_EQ(read("out"), expected_merge({&first, &second}));
    EXPECT_EQ(listing(), (names{"a", "fifo", "out"}));

    unlink(path("out").c_str());
    const command_result ended = run_until_fifo(
        [&](int pid) {
            kill(pid, SIGHUP);
            kill(pid, SIGTERM);
        },
        ignore_hangup);
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.signal, SIGTERM);
    EXPECT_EQ(listing(), (names{"a", "fifo"}));
}

TEST_F(Fault, ClosedStandardDescriptorsAreHeldWhileScratchFilesAreOpen) {
    // Were a closed descriptor left free, the first scratch file would take
    // its number, and messages or progress would be written into it. It is
    // held on a pipe of its own, which no file can be.
    for (int fd : {0, 2}) {
        std::string held;
        const command_result r = run_until_fifo(
            [&](int pid) {
                char target[4096];
                const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
                const ssize_t length = readlink(link.c_str(), target, sizeof target);
                if (length > 0) held.assign(target, static_cast<std::size_t>(length));
                kill(pid, SIGTERM);
            },
            [fd] { close(fd); });
        EXPECT_EQ(held.rfind("pipe:", 0), 0u) << "descriptor " << fd << " is held on " << held;
        EXPECT_EQ(r.signal, SIGTERM) << "descriptor " << fd;
        EXPECT_EQ(listing(), (names{"a", "fifo"})) << "descriptor " << fd;
    }
    // A closed standard output is held too: the first progress line fails
    // there, and the run with it, rather than landing in a scratch file.
    write("a", make_bank({{4, 4, 0}}).file);
    const command_result out = run_bankjoin(dir, {"out", "a", "fifo"}, [] { close(1); });
    EXPECT_EQ(out.exit_status, 1);
    EXPECT_EQ(out.err, "bankjoin: write error on standard output: Bad file descriptor\n");
    EXPECT_EQ(listing(), (names{"a", "fifo"}));
}

TEST_F(Fault, ScratchFileChangedUnderTheRun) {
    // While the run waits for its second input, something else writes to a
    // scratch file or puts a link in its place; the run must notice, and
    // remove only what is still its own.
    const bytes second = make_bank({{8, 2, 0}}, {1, 0, false, 2}).file;
    struct {
        const char* name;
        std::function<void(Fault&)> change;
        std::string message;
        names left;
    } cases[] = {
        {"a byte added to clutdata",
         [](Fault& t) {
             const int fd = open(t.path("clutdata").c_str(), O_WRONLY | O_APPEND);
             EXPECT_EQ(::write(fd, "x", 1), 1);
             close(fd);
         },
         "bankjoin: clutdata: holds 65 bytes where this run wrote 64; something else changed it",
         {"a", "fifo", "out"}},
        {"pblkdata replaced by a link",
         [](Fault& t) {
             t.link("a", "new-link");
             EXPECT_EQ(rename(t.path("new-link").c_str(), t.path("pblkdata").c_str()), 0);
         },
         "bankjoin: pblkdata: cannot read back: Too many levels of symbolic links",
         {"a", "fifo", "out", "pblkdata"}},
    };
    for (const auto& c : cases) {
        write("out", {7, 7, 7});
        const command_result r = run_until_fifo([&](int) {
            c.change(*this);
            feed_fifo(second);
        });
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_EQ(r.err, c.message + "\n") << c.name;
        EXPECT_EQ(listing(), c.left) << c.name;
        EXPECT_EQ(read("out"), (bytes{7, 7, 7})) << c.name;
        EXPECT_EQ(read("a"), make_bank({{4, 4, 0}}).file) << c.name;
        clear();
    }
}

TEST_F(Fault, KillsAtRandomMomentsLeaveEachOutputWholeAndNothingALaterRunKeeps) {
    // bankmake with four outputs, killed outright (SIGKILL, which no
    // handler sees) at random moments of its run, in turn over files of
    // yours and where there were none.
    std::vector<test_png::rgba> pixels(32 * 16, {200, 40, 40, 255});
    for (std::size_t i = 0; i < pixels.size(); i += 3) pixels[i] = {0, 0, 0, 0};
    write("in.png", test_png::rgba_png(32, 16, pixels));
    const std::vector<std::string> args = {"-o",     "o.bnk",     "--header", "o.h",   "--json",
                                           "o.json", "--depfile", "o.d",      "in.png"};
    const std::vector<std::string> outputs = {"o.bnk", "o.h", "o.json", "o.d"};
    const command_result whole = run_bankmake(dir, args);
    ASSERT_EQ(whole.exit_status, 0) << whole.err;
    std::map<std::string, bytes> made;
    for (const std::string& name : outputs) made[name] = read(name);
    // How long a run takes, so that the kills fall all over it.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run_bankmake(dir, args).exit_status, 0);
    const auto run_time =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    const std::regex stamped(R"(\.bankmake-[0-9a-f]{16}\.tmp)");

    std::mt19937 random(12345);
    std::uniform_int_distribution<long> delay(0, std::max<long>(run_time * 3 / 2, 1000));
    int killed = 0, leaving = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 300 && std::chrono::steady_clock::now() < deadline; ++round) {
        const bool replacing = round % 2 == 0;
        for (const std::string& name : outputs) {
            if (replacing) {
                write(name, {7, 7, 7});
            } else {
                unlink(path(name).c_str());
            }
        }
        const long wait_us = delay(random);
        const command_result r = run_bankmake(dir, args, {}, [&](int pid) {
            usleep(static_cast<useconds_t>(wait_us));
            kill(pid, SIGKILL);
        });
        killed += r.signal == SIGKILL;
        names left_behind;
        for (const std::string& name : listing()) {
            if (name == "in.png") continue;
            if (std::find(outputs.begin(), outputs.end(), name) != outputs.end()) {
                const bytes now = read(name);
                EXPECT_TRUE(now == made[name] || (replacing && now == bytes{7, 7, 7}))
                    << name << " is neither whole nor as it was, after " << wait_us << " us";
                continue;
            }
            left_behind.insert(name);
            EXPECT_TRUE(std::regex_match(name, stamped)) << name << " left after " << wait_us << " us";
        }
        // Only a run that replaces files can leave names, those of the files
        // in the moment they are put in place...
        if (!replacing) {
            EXPECT_TRUE(left_behind.empty()) << "a run over no files left names, after " << wait_us << " us";
        }
        leaving += !left_behind.empty();
        // ...which the next run there removes.
        if (!left_behind.empty()) {
            ASSERT_EQ(run_bankmake(dir, args).exit_status, 0);
            EXPECT_EQ(listing(), (names{"in.png", "o.bnk", "o.d", "o.h", "o.json"})) << "after " << wait_us << " us";
        }
    }
    EXPECT_GT(killed, 0) << "no run was killed: the delays are too long";
    RecordProperty("killed", killed);
    RecordProperty("leaving_names", leaving);
}

// One system call of a traced run, as strace logs it.
struct traced_call {
    std::string name;    // "close"
    std::string line;    // the whole line of the log
    std::string opened;  // for a call on a descriptor: the line of the openat that gave it
};

class Strace : public TracedCli {
protected:
    // The calls named `name` that a run of `command` makes, in order, each
    // with the openat that gave its descriptor.
    std::vector<traced_call> calls_of(const std::vector<std::string>& command, const std::string& name) const {
        traced({"-e", "trace=openat," + name}, command);
        std::vector<traced_call> calls;
        std::map<std::string, std::string> opened_by;
        const std::regex call(R"(^(?:\d+\s+)?(\w+)\((\d*)(.*)$)"), returned(R"( = (\d+)$)");
        std::ifstream in(trace_log);
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, call)) continue;
            const std::string fd = m[2];
            if (m[1] == name) calls.push_back({m[1], line, fd.empty() ? "" : opened_by[fd]});
            std::smatch r;
            if (m[1] == "openat" && std::regex_search(line, r, returned)) opened_by[r[1]] = line;
        }
        return calls;
    }

    // The number, counted from 1 among the calls named `name` that a run of
    // `command` makes, of the first that `pick` accepts; 0 when none does.
    // The run is a real one: it writes what it writes.
    int call_number(const std::vector<std::string>& command, const std::string& name,
                    const std::function<bool(const traced_call&)>& pick) const {
        const std::vector<traced_call> calls = calls_of(command, name);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (pick(calls[i])) return static_cast<int>(i) + 1;
        }
        ADD_FAILURE() << "no " << name << " call to fail in a run of " << command[0];
        return 0;
    }

    // Runs `command` with `count` calls named `name`, from number `first`
    // on, failing as `inject` says ("error=EIO", "retval=0").
    command_result injected(const std::vector<std::string>& command, const std::string& name, const std::string& inject,
                            int first, int count = 1) const {
        const std::string when = std::to_string(first) + (count > 1 ? ".." + std::to_string(first + count - 1) : "");
        return traced({"-e", "trace=" + name, "-e", "inject=" + name + ":" + inject + ":when=" + when}, command);
    }
};

namespace {

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Whether a traced linkat is the commands' one question of whether an
// unnamed file may be linked by its descriptor (a link into the file
// itself, which names nothing), not a link that names a file.
bool is_naming_question(const traced_call& c) {
    static const std::regex question(R"re(linkat\((\d+), "", \1, "x", AT_EMPTY_PATH\))re");
    return std::regex_search(c.line, question);
}

bool names_a_file(const traced_call& c) { return !is_naming_question(c); }

}  // namespace

TEST_F(Strace, FailuresWhileTheOutputIsPutInPlace) {
    // A call on the temporary file, or the openat that creates it: an
    // unnamed file first, and, where that fails, a named one.
    const auto on_temp = [](const traced_call& c) {
        return has(c.opened, "O_TMPFILE") || has(c.opened, ".bankjoin-") || has(c.opened, ".bankinfo-");
    };
    const auto creating_temp = [](const traced_call& c) { return has(c.line, "O_TMPFILE"); };
    const auto any = [](const traced_call&) { return true; };
    struct {
        const char* call;
        const char* inject;
        std::function<bool(const traced_call&)> pick;
        int count;
        std::string merge_reason, picture_reason;
    } cases[] = {
        {"close", "error=EIO", on_temp, 1, "cannot write: Input/output error", "cannot write: Input/output error"},
        {"rename", "error=EXDEV", any, 1, "cannot put the merged bank in place: Invalid cross-device link",
         "cannot put the picture in place: Invalid cross-device link"},
        // the unnamed file's temporary name, and the second name of the file it replaces
        {"linkat", "error=EIO", names_a_file, 1, "cannot create a temporary file beside it: Input/output error",
         "cannot create a temporary file beside it: Input/output error"},
        {"fchown", "error=EIO", on_temp, 1, "cannot keep its owner: Input/output error",
         "cannot keep its owner: Input/output error"},
        {"fchmod", "error=EIO", on_temp, 1, "cannot keep its permission bits: Input/output error",
         "cannot keep its permission bits: Input/output error"},
        // the unnamed file, then the named one
        {"openat", "error=EROFS", creating_temp, 2, "cannot create a temporary file beside it: Read-only file system",
         "cannot create a temporary file beside it: Read-only file system"},
        // no unnamed file, and every name it tries is taken
        {"openat", "error=EEXIST", creating_temp, 101, "cannot create a temporary file beside it: no free name",
         "cannot create a temporary file beside it: no free name"},
    };
    write("a", make_bank({{4, 4, 0}}).file);
    for (const auto& c : cases) {
        for (const bool picture : {false, true}) {
            const std::vector<std::string> command = picture
                                                         ? std::vector<std::string>{BANKINFO_PATH, "--png", "out", "a"}
                                                         : std::vector<std::string>{BANKJOIN_PATH, "out", "a"};
            const std::string message =
                (picture ? "bankinfo: out: " + c.picture_reason : "bankjoin: out: " + c.merge_reason) + "\n";
            // Replaced, so that fchmod is called (0666: bits the fixture's
            // umask takes from the temporary), and fchown for a file of
            // another owner's, which only root can have replaced and keep
            // its owner.
            const bool other_owner = std::string(c.call) == "fchown";
            if (other_owner && geteuid() != 0) continue;
            const auto replaced = [&] {
                write("out", {7, 7, 7});
                chmod(path("out").c_str(), 0666);
                if (other_owner) {
                    ASSERT_EQ(chown(path("out").c_str(), 1, 1), 0);
                }
            };
            replaced();
            const int first = call_number(command, c.call, c.pick);
            replaced();
            const snapshot before = take_snapshot();
            const command_result r = injected(command, c.call, c.inject, first, c.count);
            EXPECT_EQ(r.exit_status, 1) << message;
            EXPECT_EQ(r.err, message);
            EXPECT_EQ(take_snapshot(), before) << message;
        }
    }
}

TEST_F(Strace, BankmakesOutputsArePutInPlaceAllOrNone) {
    // Four outputs, three of them replacing files of yours, o.json new: the
    // Nth of the calls that put one under its name (a rename, or the link
    // of the new one) fails, and every earlier one is taken back.
    std::vector<test_png::rgba> pixels(8 * 4, {200, 40, 40, 255});
    write("in.png", test_png::rgba_png(8, 4, pixels));
    const std::vector<std::string> command = {BANKMAKE_PATH, "-o",     "o.bnk",     "--header", "o.h",
                                              "--json",      "o.json", "--depfile", "o.d",      "in.png"};
    const char* const outputs[] = {"o.bnk", "o.h", "o.json", "o.d"};
    const auto placing = [](const traced_call& c) {
        return c.line.find(".tmp\", \"o.") != std::string::npos ||
               c.line.find("AT_FDCWD, \"o.json\"") != std::string::npos;
    };
    for (int nth = 1; nth <= 4; ++nth) {
        const bool on_link = nth == 3;
        for (const char* name : outputs) write(name, {7, 7, 7});
        unlink(path("o.json").c_str());
        // The calls of this kind that come before the one that fails.
        const std::vector<traced_call> calls = calls_of(command, on_link ? "linkat" : "rename");
        int first = 0, seen = 0;
        const int wanted = on_link ? 1 : nth - (nth > 3);
        for (std::size_t i = 0; i < calls.size() && first == 0; ++i) {
            if (placing(calls[i]) && ++seen == wanted) first = static_cast<int>(i) + 1;
        }
        ASSERT_GT(first, 0) << nth;
        for (const char* name : outputs) write(name, {7, 7, 7});
        unlink(path("o.json").c_str());
        const snapshot before = take_snapshot();
        const command_result r = injected(command, on_link ? "linkat" : "rename", "error=EIO", first);
        EXPECT_EQ(r.exit_status, 1) << nth;
        EXPECT_EQ(r.err,
                  "bankmake: " + std::string(outputs[nth - 1]) + ": cannot put it in place: Input/output error\n");
        EXPECT_EQ(take_snapshot(), before) << "the " << nth << "th failed: nothing of yours changed, nothing left";
    }
}

TEST_F(Strace, OutputsAreNamedUnderTheDirectorysLockSharedAndNoLockWaits) {
    // A run names its outputs holding its directory's lock, shared, so that
    // no other run sweeps them away meanwhile, and has it at once: the merge
    // has let its own lock on the current directory go by then.
    write("a", make_bank({{4, 4, 0}}).file);
    write("in.png", test_png::rgba_png(2, 1, {{9, 9, 9, 255}, {9, 9, 9, 255}}));
    const std::vector<std::string> commands[] = {{BANKJOIN_PATH, "out", "a"},
                                                 {BANKINFO_PATH, "--png", "out", "a"},
                                                 {BANKMAKE_PATH, "-o", "out", "--header", "out.h", "in.png"}};
    for (const std::vector<std::string>& command : commands) {
        write("out", {7, 7, 7});
        const command_result r = traced({"-e", "trace=flock,linkat,rename"}, command);
        ASSERT_EQ(r.exit_status, 0) << command[0] << ": " << r.err;
        bool shared = false, named = false;
        std::ifstream in(trace_log);
        for (std::string line; std::getline(in, line);) {
            if (has(line, "flock(")) {
                EXPECT_TRUE(has(line, " = 0")) << command[0] << ": " << line;
                shared = shared || (has(line, "LOCK_SH") && !named);
            }
            if (has(line, "linkat(") && has(line, " = 0") && !named) {
                named = true;
                EXPECT_TRUE(shared) << command[0] << ": named before the directory's lock was held: " << line;
            }
        }
        EXPECT_TRUE(named) << command[0];
    }
}

TEST_F(Strace, ASignalWhileTheOutputsArePutInPlaceWaitsUntilAllAre) {
    // SIGTERM comes as the second of four renames is made: it is handled
    // once all four are done, and the run ends by it with every output new
    // and nothing else left.
    std::vector<test_png::rgba> pixels(8 * 4, {200, 40, 40, 255});
    write("in.png", test_png::rgba_png(8, 4, pixels));
    const std::vector<std::string> command = {BANKMAKE_PATH, "-o",     "o.bnk",     "--header", "o.h",
                                              "--json",      "o.json", "--depfile", "o.d",      "in.png"};
    const char* const outputs[] = {"o.bnk", "o.h", "o.json", "o.d"};
    for (const char* name : outputs) write(name, {7, 7, 7});
    ASSERT_EQ(traced({"-e", "trace=rename"}, command).exit_status, 0);
    std::map<std::string, bytes> made;
    for (const char* name : outputs) made[name] = read(name);
    for (const char* name : outputs) write(name, {7, 7, 7});
    const command_result r = traced({"-e", "trace=rename", "-e", "inject=rename:signal=SIGTERM:when=2"}, command);
    EXPECT_EQ(r.signal, SIGTERM) << "strace ends as its child did: " << r.err;
    for (const char* name : outputs) EXPECT_EQ(read(name), made[name]) << name;
    EXPECT_EQ(listing(), (names{"in.png", "o.bnk", "o.d", "o.h", "o.json"}));
}

TEST_F(Strace, ASignalWhileALoneOutputReplacesAFileEndsTheRunWithNothingBeside) {
    // A lone output that replaces a file gets a name of its own beside it,
    // linked and renamed over the target. A signal that comes with either
    // call ends the run with the target whole (the old bytes, or the new)
    // and no other name left: whether the run removes that name in a
    // handler (bankjoin, which has them for its scratch files) or holds
    // signals back from the link to the rename (bankmake and bankinfo
    // --png, which then install no handler at all).
    const built a = make_bank({{4, 4, 0}});
    write("a", a.file);
    write("in.png", test_png::rgba_png(2, 1, {{9, 9, 9, 255}, {9, 9, 9, 255}}));
    const struct {
        std::vector<std::string> command;
        bool handlers;  // whether the run installs the clean-up handlers
    } cases[] = {{{BANKJOIN_PATH, "out", "a"}, true},
                 {{BANKINFO_PATH, "--png", "out", "a"}, false},
                 {{BANKMAKE_PATH, "-q", "-o", "out", "in.png"}, false}};
    const bytes old = {7, 7, 7};
    for (const auto& c : cases) {
        write("out", old);
        ASSERT_EQ(traced({"-e", "trace=rename"}, c.command).exit_status, 0) << c.command[0];
        const bytes made = read("out");
        const std::vector<traced_call> actions = calls_of(c.command, "rt_sigaction");
        EXPECT_EQ(std::any_of(actions.begin(), actions.end(),
                              [](const traced_call& t) { return has(t.line, "(SIGTERM, {sa_handler=0x"); }),
                  c.handlers)
            << c.command[0];
        for (const char* call : {"linkat", "rename"}) {
            write("out", old);
            const int nth = call_number(c.command, call, names_a_file);
            write("out", old);
            const command_result r =
                traced({"-e", std::string("trace=") + call, "-e",
                        std::string("inject=") + call + ":signal=SIGTERM:when=" + std::to_string(nth)},
                       c.command);
            EXPECT_EQ(r.signal, SIGTERM) << c.command[0] << ", " << call << ": " << r.err;
            const bytes now = read("out");
            EXPECT_TRUE(now == old || now == made) << c.command[0] << ", " << call;
            if (std::string(call) == "rename") {
                EXPECT_EQ(now, made) << c.command[0] << ": the rename was made";
            }
            EXPECT_EQ(listing(), (names{"a", "in.png", "out"})) << c.command[0] << ", " << call;
        }
    }
}

TEST_F(Strace, ANewOutputWhoseNameIsTakenMeanwhileReplacesWhatTookIt) {
    // The link of a new merged bank under its name finds the name taken
    // (EEXIST, as when another program made the file since): the bank is
    // put in place by a rename over it, as any replaced file.
    const built a = make_bank({{4, 4, 0}});
    write("a", a.file);
    const std::vector<std::string> command = {BANKJOIN_PATH, "out", "a"};
    const int nth = call_number(command, "linkat", names_a_file);
    unlink(path("out").c_str());
    const command_result r = injected(command, "linkat", "error=EEXIST", nth);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read("out"), a.file);
    EXPECT_EQ(listing(), (names{"a", "out"}));
}

TEST_F(Strace, WhereADescriptorCannotBeLinkedTheOutputIsNamedAnotherWay) {
    // Where the system lets no descriptor be linked (ENOENT: a system before
    // Linux 6.10, to anyone without CAP_DAC_READ_SEARCH; EINVAL: one that
    // knows no AT_EMPTY_PATH), the unnamed file is named through
    // /proc/self/fd; where that cannot be looked at either, the output is
    // made under a temporary name of the command's from the start. Either way
    // it is whole and nothing else is left, whether it is new or replaces a
    // file.
    write("in.png", test_png::rgba_png(2, 1, {{9, 9, 9, 255}, {9, 9, 9, 255}}));
    ASSERT_EQ(run_bankmake(dir, {"-q", "-o", "made", "in.png"}).exit_status, 0);
    const bytes made = read("made");
    unlink(path("made").c_str());
    const std::vector<std::string> command = {BANKMAKE_PATH, "-q", "-o", "out", "in.png"};
    const std::regex through_proc(
        R"(linkat\(AT_FDCWD, "/proc/self/fd/\d+", AT_FDCWD, "[^"]+", AT_SYMLINK_FOLLOW\) = 0)");
    const std::regex named_from_the_start(R"(openat\(AT_FDCWD, "\.bankmake-[0-9a-f]{8}\.tmp", [^)]*O_EXCL.* = \d+$)");
    const struct {
        const char* refusal;  // the answer to the question whether the descriptor may be linked
        bool proc;            // whether /proc/self/fd can be looked at
        const std::regex& named_by;
    } cases[] = {
        {"ENOENT", true, through_proc}, {"EINVAL", true, through_proc}, {"ENOENT", false, named_from_the_start}};
    for (const auto& c : cases) {
        for (const bool replacing : {false, true}) {
            const std::string what =
                std::string(c.refusal) + (c.proc ? "" : ", no /proc") + (replacing ? ", replacing" : "");
            const auto lay_out = [&] {
                unlink(path("out").c_str());
                if (replacing) write("out", {7, 7, 7});
            };
            lay_out();
            const int question = call_number(command, "linkat", is_naming_question);
            // The look at /proc comes after every other access of the run.
            lay_out();
            const std::size_t accesses = calls_of(command, "access").size();
            lay_out();
            std::vector<std::string> options = {
                "-e", "trace=linkat,openat,access", "-e",
                "inject=linkat:error=" + std::string(c.refusal) + ":when=" + std::to_string(question)};
            if (!c.proc) {
                options.insert(options.end(),
                               {"-e", "inject=access:error=ENOENT:when=" + std::to_string(accesses + 1)});
            }
            const command_result r = traced(options, command);
            EXPECT_EQ(r.exit_status, 0) << what << ": " << r.err;
            EXPECT_EQ(read("out"), made) << what;
            EXPECT_EQ(listing(), (names{"in.png", "out"})) << what;
            bool asked_of_proc = false, named = false;
            std::ifstream in(trace_log);
            for (std::string line; std::getline(in, line);) {
                asked_of_proc = asked_of_proc || has(line, "access(\"/proc/self/fd\", X_OK)");
                named = named || std::regex_search(line, c.named_by);
            }
            EXPECT_TRUE(asked_of_proc) << what;
            EXPECT_TRUE(named) << what;
        }
    }
}

TEST_F(Strace, TemporaryOfAReplacedFileIsTheUsersAloneFromItsCreation) {
    // Until it gets the replaced file's bits, a named temporary file (made
    // where there is no unnamed one) is 0600, not readable by others. The
    // unnamed one, which no name leads to until it has them, is made with
    // the replaced file's bits (0640, which it ends with), so that none
    // need be given back.
    write("a", make_bank({{4, 4, 0}}).file);
    const std::regex unnamed(R"(O_TMPFILE.*, (0\d+)\) = \d+)");
    const std::regex named(R"(\.bank(?:join|info)-[0-9a-f]{8}\.tmp", [^,]*O_EXCL[^,]*, (0\d+)\) = \d+)");
    const auto mode_in_trace = [&](const std::regex& created) {
        std::ifstream in(trace_log);
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, created)) return m[1].str();
        }
        return std::string("none");
    };
    for (const std::vector<std::string>& command : {std::vector<std::string>{BANKJOIN_PATH, "out", "a"},
                                                    std::vector<std::string>{BANKINFO_PATH, "--png", "out", "a"}}) {
        write("out", {7, 7, 7});
        chmod(path("out").c_str(), 0640);
        const int first = call_number(command, "openat", [](const traced_call& c) { return has(c.line, "O_TMPFILE"); });
        if (first > 0 && mode_in_trace(unnamed) != "none") {
            EXPECT_EQ(mode_in_trace(unnamed), "0640") << command[0];
        }
        EXPECT_EQ(mode_of("out"), 0640u) << command[0];
        write("out", {7, 7, 7});
        chmod(path("out").c_str(), 0640);
        const command_result r = injected(command, "openat", "error=EOPNOTSUPP", first);
        EXPECT_EQ(r.exit_status, 0) << command[0] << ": " << r.err;
        EXPECT_EQ(mode_in_trace(named), "0600") << command[0];
        EXPECT_EQ(mode_of("out"), 0640u) << command[0];
    }
}

TEST_F(Strace, FailuresOfScratchFilesAndInputs) {
    const auto on = [](const char* name, const char* flag) {
        return [=](const traced_call& c) { return has(c.opened, name) && has(c.opened, flag); };
    };
    const std::vector<std::string> merge = {BANKJOIN_PATH, "out", "a"};
    const bytes two_blocks = make_bank({{4, 4, 0}, {4, 4, 1}}, {.clut_blocks = 2}).file;
    struct {
        std::vector<std::string> command;
        const char* call;
        const char* inject;
        std::function<bool(const traced_call&)> pick;
        std::string message;
        std::string left = {};  // a scratch file that could not be removed, or nothing
        bytes input = {};       // the bank "a", when not one of one sprite on one block
    } cases[] = {
        // the close that ends the writing of a scratch file
        {merge, "close", "error=EIO", on("\"clutdata\"", "O_APPEND"),
         "bankjoin: clutdata: cannot write: Input/output error"},
        // the mode of a scratch file, made private where the umask took some of it
        {{"/bin/sh", "-c", "umask 0277 && exec " BANKJOIN_PATH " out a"},
         "fchmod",
         "error=EIO",
         on("\"pblkdata\"", "O_APPEND"),
         "bankjoin: pblkdata: cannot create: Input/output error"},
        // the close of the sprite table once it is saved again, re-based
        {merge, "close", "error=EIO", on("\"pblkdata\"", "O_TRUNC"),
         "bankjoin: pblkdata: cannot write: Input/output error"},
        // the input gives fewer bytes than its size said
        {merge, "read", "retval=0", on("\"a\"", "O_RDONLY"),
         "bankjoin: a: file shrank from 60 to 0 bytes while it was read"},
        {{BANKINFO_PATH, "a"},
         "read",
         "retval=0",
         on("\"a\"", "O_RDONLY"),
         "bankinfo: a: file shrank from 60 to 0 bytes while it was read"},
        {merge, "unlink", "error=EIO", [](const traced_call& c) { return has(c.line, "\"clutdata\""); },
         "bankjoin: clutdata: cannot remove: Input/output error", "clutdata"},
        // the CLUT blocks put in their merged order: read back, and saved again
        {merge,
         "read",
         "error=EIO",
         on("\"clutdata\"", "O_RDONLY"),
         "bankjoin: clutdata: cannot read back: Input/output error",
         {},
         two_blocks},
        {merge,
         "close",
         "error=EIO",
         on("\"clutdata\"", "O_TRUNC"),
         "bankjoin: clutdata: cannot write: Input/output error",
         {},
         two_blocks},
    };
    for (const auto& c : cases) {
        write("a", c.input.empty() ? make_bank({{4, 4, 0}}).file : c.input);
        const int first = call_number(c.command, c.call, c.pick);
        write("out", {7, 7, 7});
        snapshot expected = take_snapshot();
        const command_result r = injected(c.command, c.call, c.inject, first);
        EXPECT_EQ(r.exit_status, 1) << c.message;
        EXPECT_EQ(r.err, c.message + "\n");
        if (!c.left.empty()) {
            EXPECT_TRUE(exists(c.left)) << c.message;
            expected[c.left] = take_snapshot()[c.left];
        }
        EXPECT_EQ(take_snapshot(), expected) << c.message;
        clear();
    }
}

}  // namespace bankjoin

namespace bankjoin {

// What each extracted file costs in system calls, counted as the difference
// between a bank of many sprites and one of a few (so that start-up and the
// bank's reading cancel out; memory calls are left out, as an allocator
// makes them when it will): a new file is made, written, listed and linked
// in 8; one that replaces a file in 9 (a name of its own beside the target,
// the rename; its bits are the umask's). And a run that makes no file to be
// removed on a signal installs no signal handler.
TEST_F(Strace, EachExtractedFileTakesAFewSystemCalls) {
    const auto calls_in = [&](const std::vector<std::string>& command) {
        const command_result r = traced({"-e", "trace=!%memory"}, command);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        std::ifstream in(trace_log);
        long lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    };
    constexpr long few = 2, many = 202;
    write("few.bnk", make_bank(std::vector<test_bank::sprite>(few, {4, 2, 0})).file);
    write("many.bnk", make_bank(std::vector<test_bank::sprite>(many, {4, 2, 0})).file);
    const auto per_file = [&](const char* into) {
        const long a = calls_in({BANKINFO_PATH, "--extract", std::string(into) + "-few", "few.bnk"});
        const long b = calls_in({BANKINFO_PATH, "--extract", std::string(into) + "-many", "many.bnk"});
        return static_cast<double>(b - a) / static_cast<double>(many - few);
    };
    EXPECT_LE(per_file("new"), 8.0) << "into a new directory";
    EXPECT_LE(per_file("new"), 9.0) << "replacing the files of the run before";
    // Whether a run gives SIGTERM a handler (a sanitizer installs its own
    // for the faults; none for SIGTERM).
    const auto handles_sigterm = [&](const std::vector<std::string>& command) {
        const std::vector<traced_call> calls = calls_of(command, "rt_sigaction");
        return std::any_of(calls.begin(), calls.end(), [](const traced_call& c) {
            return c.line.find("(SIGTERM, {sa_handler=0x") != std::string::npos;
        });
    };
    EXPECT_FALSE(handles_sigterm({BANKINFO_PATH, "few.bnk"})) << "a listing makes no file to remove";
    EXPECT_TRUE(handles_sigterm({BANKINFO_PATH, "--extract", "made", "few.bnk"}))
        << "a directory made, which a signal removes again";
}

}  // namespace bankjoin

namespace bankjoin {

// What bankmake spends in system calls to make the bank of a one-cell
// sheet over the bank of the run before: the fixed cost that the
// benchmarks' small sheets show. Counted from its first call of its own
// (the process readied: SIGXFSZ ignored) to its exit, memory calls left out
// (an allocator makes them when it will): the options' outputs looked at,
// the sheet looked at and read, the bank written into an unnamed file, the
// summary said, the directory's lock and look for names left by a killed
// run, the link and rename under signals held back. Before it, the loader:
// a static build's commands carry the C++ runtime, and load no library of it.
TEST_F(Strace, BankmakeOverItsOldBankTakesFewSystemCalls) {
    write("one.png",
          test_png::indexed_png(16, 16, {{0, 0, 0, 0}, {200, 40, 40, 255}}, std::vector<std::uint8_t>(16 * 16, 1), 4));
    const std::vector<std::string> command = {BANKMAKE_PATH, "-o", "out.bnk", "one.png"};
    ASSERT_EQ(run_bankmake(dir, {"-o", "out.bnk", "one.png"}).exit_status, 0);
    const command_result r = traced({"-e", "trace=!%memory"}, command);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::regex library(R"re(openat\(AT_FDCWD, "[^"]*/(lib[^"/]*\.so[^"/]*)")re");
    long own = 0;  // from the first call of its own on
    std::vector<std::string> libraries;
    std::ifstream in(trace_log);
    for (std::string line; std::getline(in, line);) {
        if (own > 0 || has(line, "rt_sigaction(SIGXFSZ")) {
            ++own;
            continue;
        }
        std::smatch m;
        if (std::regex_search(line, m, library)) libraries.push_back(m[1]);
    }
    EXPECT_LE(own, 50) << "the system calls of the run itself";
    EXPECT_FALSE(libraries.empty()) << "no library was seen loaded: the trace is not what this test reads";
#ifdef BANKJOIN_COMMANDS_CARRY_RUNTIME
    for (const std::string& name : libraries) {
        EXPECT_FALSE(name.starts_with("libstdc++") || name.starts_with("libgcc_s")) << name << " was loaded";
    }
#endif
}

// A directory the sprites cannot be made in, found once for all of them
// (the system's check of the directory failed here), is said of the first
// sprite's file before anything is written: for a new file the system's
// reason, for one to be replaced that no temporary file can be made beside.
TEST_F(Strace, AnExtractionDirectoryThatCannotBeWrittenIsSaidOfTheFirstFile) {
    write("a", make_bank({{4, 2, 0}, {4, 2, 0}}).file);
    make_dir("out");
    const auto on_directory = [](const traced_call& c) { return has(c.line, "access(\"out\", W_OK|X_OK)"); };
    for (const bool replacing : {false, true}) {
        if (replacing) write("out/a-000.png", {7});
        const std::vector<std::string> command = {BANKINFO_PATH, "--extract", "out", "a"};
        const int first = call_number(command, "access", on_directory);
        remove_tree(path("out"), false);
        make_dir("out");
        if (replacing) write("out/a-000.png", {7});
        const snapshot before = take_snapshot();
        const command_result r = injected(command, "access", "error=EACCES", first);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, std::string("bankinfo: out/a-000.png: ") +
                             (replacing ? "cannot create a temporary file beside it: " : "") + "Permission denied\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(take_snapshot(), before) << "nothing written";
    }
}

TEST_F(Strace, ASweptDirectoryIsKeptOpenByTheDescriptorOfItsLockAndTheLockLetGo) {
    // bankmake over an old bank takes its directory's lock (exclusive for
    // the sweep, then shared), lets it go once the bank is in place, and
    // keeps that descriptor open for the rest of the run, so that no other
    // directory takes the inode the run knows the swept one by: no second
    // descriptor is opened for that, and the one is not closed.
    write("in.png", test_png::rgba_png(2, 1, {{9, 9, 9, 255}, {9, 9, 9, 255}}));
    write("out", {7, 7, 7});
    const command_result r = traced({"-e", "trace=openat,flock,close"}, {BANKMAKE_PATH, "-q", "-o", "out", "in.png"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::regex opened(R"re(openat\(AT_FDCWD, "\.", O_RDONLY\|O_CLOEXEC\|O_DIRECTORY\) = (\d+))re");
    std::string fd;
    int directories = 0;
    std::vector<std::string> after;  // the calls on that descriptor, once it is open
    std::ifstream in(trace_log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, opened)) {
            ++directories;
            fd = m[1];
            continue;
        }
        if (!fd.empty() && (has(line, ("flock(" + fd + ",").c_str()) || has(line, ("close(" + fd + ")").c_str()))) {
            const std::string call = line.substr(line.find(has(line, "flock(") ? "flock(" : "close("));
            after.push_back(std::regex_replace(call, std::regex(R"(\s+= )"), " = "));  // strace pads the result
        }
    }
    EXPECT_EQ(directories, 1) << "one descriptor of the directory";
    ASSERT_EQ(after.size(), 3u) << "its lock taken, shared and let go, and nothing more";
    EXPECT_EQ(after[0], "flock(" + fd + ", LOCK_EX|LOCK_NB) = 0");
    EXPECT_EQ(after[1], "flock(" + fd + ", LOCK_SH|LOCK_NB) = 0");
    EXPECT_EQ(after[2], "flock(" + fd + ", LOCK_UN) = 0");
}

}  // namespace bankjoin
