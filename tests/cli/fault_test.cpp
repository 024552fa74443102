// Runs of the built bankjoin under faults: a full disk, a file-size limit, a
// directory it may not write, interrupts, failing close and rename. Each
// checks the message, the exit status, and that nothing of the user's was
// changed or left behind. A test whose mechanism is missing here (root, a
// mount namespace, strace) says so and is skipped.
#include "cli_fixture.h"

#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using test_bank::built;
using test_bank::expected_merge;
using test_bank::make_bank;

namespace {

bool is_root() { return geteuid() == 0; }

std::string find_program(const char* name) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/", "/usr/local/bin/"}) {
        const std::string path = std::string(dir) + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

void limit_file_size(rlim_t bytes) {
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

// One input whose pixel data are `sprites` rows of 254 x 100 pixels.
built big_bank(int sprites, std::uint8_t seed) {
    return make_bank(std::vector<test_bank::sprite>(static_cast<std::size_t>(sprites), {254, 100, 0}),
                     {1, 0, false, seed});
}

bool wait_for(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

class Fault : public Cli {};

TEST_F(Fault, FileSizeLimitWhileScratchFilesAreWritten) {
    const built a = big_bank(1, 1);  // 12,700 bytes of pixels, more than the limit
    write("a", a.file);
    write("out", {7, 7, 7});
    const snapshot before = take_snapshot();
    const run_result r = run_bankjoin(dir, {"out", "a"}, [] { limit_file_size(10000); });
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
        const run_result r = run_bankjoin(dir, c.args, [=] { limit_file_size(limit); });
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_EQ(r.err, "bankjoin: " + c.args[0] + ": cannot write: File too large\n") << c.name;
        EXPECT_EQ(take_snapshot(), before) << c.name;
        clear();
    }
}

TEST_F(Fault, FullDeviceAsTarget) {
    if (!is_root()) GTEST_SKIP() << "making a device node needs root";
    if (mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    write("a", make_bank({{4, 4, 0}}).file);
    const run_result r = run_bankjoin(dir, {"full", "a"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "bankjoin: full: cannot write: No space left on device\n");
    struct stat st;
    ASSERT_EQ(lstat(path("full").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the node is still a node";
    EXPECT_EQ(listing(), (names{"a", "full"}));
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
    const run_result r = run_command(
        dir, {unshare, "-m", "--propagation", "private", "sh", "-c", script, "sh", BANKJOIN_PATH});
    if (r.exit_status == 99 || r.err.find("status=") == std::string::npos) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << r.err;
    }
    EXPECT_EQ(r.err, "bankjoin: a: cannot write: No space left on device\nstatus=1\n");
    EXPECT_EQ(r.out, "Adding file a...\nsame\na\n") << "the input survives, nothing else is left";
}

TEST_F(Fault, PermissionsAreHonouredForAnUnprivilegedUser) {
    const std::string setpriv = find_program("setpriv");
    if (!is_root() || setpriv.empty()) GTEST_SKIP() << "dropping privileges needs root and setpriv";
    const std::vector<std::string> as_nobody = {setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    std::vector<std::string> probe = as_nobody;
    probe.push_back("true");
    if (const run_result r = run_command(dir, probe); r.exit_status != 0) {
        GTEST_SKIP() << "cannot drop privileges here: " << r.err;
    }
    struct {
        const char* name;
        mode_t dir_mode;
        bool old_output;
        std::string message;
    } cases[] = {
        // root's directory: others may read it, not write it
        {"current directory cannot be written", 0755, false, "bankjoin: clutdata: cannot create: Permission denied"},
        // a directory anyone may write, with root's file in it, which others may only read
        {"existing merged file cannot be written", 0777, true, "bankjoin: out: Permission denied"},
    };
    for (const auto& c : cases) {
        write("a", make_bank({{4, 4, 0}}).file);
        if (c.old_output) write("out", {7, 7, 7});
        chmod(dir.c_str(), c.dir_mode);
        const snapshot before = take_snapshot();
        std::vector<std::string> argv = as_nobody;
        argv.insert(argv.end(), {BANKJOIN_PATH, "out", "a"});
        const run_result r = run_command(dir, argv);
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_EQ(r.err, c.message + "\n") << c.name;
        EXPECT_EQ(take_snapshot(), before) << c.name;
        clear();
    }
}

TEST_F(Fault, InterruptedRunRemovesItsFilesAndEndsBySignal) {
    write("a", make_bank({{4, 4, 0}}).file);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);  // opening it blocks the run
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const run_result r = run_bankjoin(dir, {"out", "a", "fifo"}, {}, [&](int pid) {
            EXPECT_TRUE(wait_for([&] { return exists("imgdata"); }));
            kill(pid, sig);
        });
        EXPECT_EQ(r.signal, sig) << strsignal(sig);
        EXPECT_EQ(r.out, "Adding file a...\nAdding file fifo...\n") << strsignal(sig);
        EXPECT_EQ(listing(), (names{"a", "fifo"})) << strsignal(sig);
    }
}

TEST_F(Fault, SignalIgnoredByTheParentStaysIgnored) {
    write("a", make_bank({{4, 4, 0}}).file);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    const run_result r = run_bankjoin(dir, {"out", "a", "fifo"}, [] { signal(SIGHUP, SIG_IGN); }, [&](int pid) {
        EXPECT_TRUE(wait_for([&] { return exists("imgdata"); }));
        kill(pid, SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(exists("imgdata")) << "still running after SIGHUP";
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(listing(), (names{"a", "fifo"}));
}

class Strace : public Cli {
protected:
    void SetUp() override {
        Cli::SetUp();
        strace = find_program("strace");
        if (strace.empty()) GTEST_SKIP() << "no strace here";
        const run_result probe = run_command(dir, {strace, "-o", "/dev/null", "true"});
        if (probe.exit_status != 0) GTEST_SKIP() << "strace cannot trace here: " << probe.err;
    }
    // Runs a command under strace. A sanitized build's leak checker cannot
    // work under ptrace, so it is turned off for these runs.
    run_result traced(const std::vector<std::string>& argv) const {
        return run_command(dir, argv, [] {
            const char* old = getenv("ASAN_OPTIONS");
            const std::string options = std::string(old ? old : "") + (old ? ":" : "") + "detect_leaks=0";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
        });
    }
    std::string strace;
};

TEST_F(Strace, FailingCloseOfTheMergedFile) {
    write("a", make_bank({{4, 4, 0}}).file);
    write("out", {7, 7, 7});
    // Find which close() of the run is the merged file's, then fail just that one.
    const std::string log = dir + ".log";
    traced({strace, "-f", "-qq", "-e", "trace=openat,close", "-o", log, BANKJOIN_PATH, "out", "a"});
    std::ifstream in(log);
    std::string line, temp_fd;
    int closes = 0, nth = 0;
    const std::regex open_temp(R"(openat\(.*(?:\.bankjoin-[0-9a-f]+\.tmp|O_TMPFILE).* = (\d+))");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, open_temp)) temp_fd = m[1];
        if (line.find(" close(") != std::string::npos || line.rfind("close(", 0) == 0) {
            ++closes;
            if (!temp_fd.empty() && nth == 0 && line.find("close(" + temp_fd + ")") != std::string::npos) nth = closes;
        }
    }
    unlink(log.c_str());
    ASSERT_GT(nth, 0) << "the merged file's close was not found";
    write("out", {7, 7, 7});
    const snapshot before = take_snapshot();
    const run_result r = traced({strace, "-f", "-o", "/dev/null", "-e", "trace=close", "-e",
                                 "inject=close:error=EIO:when=" + std::to_string(nth), BANKJOIN_PATH, "out", "a"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "bankjoin: out: cannot write: Input/output error\n");
    EXPECT_EQ(take_snapshot(), before);
}

TEST_F(Strace, FailingRenameOfTheMergedFile) {
    write("a", make_bank({{4, 4, 0}}).file);
    write("out", {7, 7, 7});
    const snapshot before = take_snapshot();
    const run_result r = traced({strace, "-f", "-o", "/dev/null", "-e", "trace=rename", "-e",
                                 "inject=rename:error=EXDEV", BANKJOIN_PATH, "out", "a"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "bankjoin: out: cannot put the merged bank in place: Invalid cross-device link\n");
    EXPECT_EQ(take_snapshot(), before);
}
