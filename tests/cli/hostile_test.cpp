// Runs of the built commands as a hostile user and a hostile environment
// would make them: outputs that are inputs or standard descriptors, names
// that lead to the tool's own files, names with control characters, signals,
// memory limits, parallel runs, deep directories, files of /proc. Each case
// is the smallest run that shows the fault. A case whose mechanism is
// missing here (root, device nodes, strace) says so and is skipped.
#include "cli_fixture.h"

#include "bank/clut_entry.h"
#include "bank/pixels.h"
#include "bank/sprite_bank.h"
#include "info/bank_info.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using test_bank::built;
using test_bank::expected_merge;
using test_bank::make_bank;

namespace {

bool wait_for(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

class Hostile : public Cli {};

// 6. Signals, and a run killed outright.

TEST_F(Hostile, EverySignalThatEndsARunRemovesItsFiles) {
    write("a", make_bank({{4, 4, 0}}).file);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);  // opening it holds the run
    const int signals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT, SIGPWR, SIGRTMIN};
    for (int sig : signals) {
        const run_result r = run_bankjoin(
            dir, {"out", "a", "fifo"},
            [sig] {
                const rlimit no_core{0, 0};
                setrlimit(RLIMIT_CORE, &no_core);
                signal(sig, SIG_DFL);
                sigset_t none;
                sigemptyset(&none);
                sigprocmask(SIG_SETMASK, &none, nullptr);
            },
            [&](int pid) {
                EXPECT_TRUE(wait_for([&] { return exists("imgdata"); })) << strsignal(sig);
                kill(pid, sig);
            });
        EXPECT_EQ(r.signal, sig) << strsignal(sig);
        EXPECT_EQ(listing(), (names{"a", "fifo"})) << strsignal(sig);
    }
}
