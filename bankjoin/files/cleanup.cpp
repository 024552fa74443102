// SPDX-License-Identifier: MIT
#include <bankjoin/files/cleanup.h>

#include <bankjoin/base/system_failure.h>
#include <bankjoin/files/unnamed_file.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

namespace bankjoin {

namespace {

struct tracked_file {
    volatile sig_atomic_t active = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    char path[PATH_MAX] = {};
};

// Read by the signal handler.
tracked_file tracked[max_tracked_files];
constexpr int slot_count = static_cast<int>(max_tracked_files);

const char* command = "bankjoin";

// The stand-ins for standard descriptors that were closed at start.
struct stand_in {
    bool closed = false;
    dev_t dev = 0;
    ino_t ino = 0;
};
stand_in standard[3];

// Every signal whose default action ends the process and that a handler can
// catch. SIGKILL and SIGSTOP cannot be caught; the real-time signals are
// added where the handlers are installed, as their numbers are known only
// at run time.
const int fatal_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// What each signal did before the handler was installed, given back to it
// for the ending.
struct sigaction previous[NSIG];

template <class F>
void for_each_fatal_signal(F f) {
    for (int sig : fatal_signals) f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

sigset_t fatal_set() {
    sigset_t set;
    sigemptyset(&set);
    for_each_fatal_signal([&](int sig) { sigaddset(&set, sig); });
    return set;
}

}  // namespace

held_signals::held_signals() {
    const sigset_t set = fatal_set();
    sigprocmask(SIG_BLOCK, &set, &before);
}
held_signals::~held_signals() { sigprocmask(SIG_SETMASK, &before, nullptr); }

namespace {

// The directory the command made, removed on a signal if still empty. Set
// with signals held; read by the signal handler.
tracked_file made_directory;

// Async-signal-safe: lstat and unlink only. The errno of a failure, or 0:
// not a status, whose words would need memory the signal handler cannot ask
// for.
int remove_if_ours(const tracked_file& file) {
    struct stat st;
    if (lstat(file.path, &st) != 0) return errno == ENOENT ? 0 : errno;
    if (st.st_dev != file.dev || st.st_ino != file.ino) return 0;  // not ours any more
    return unlink(file.path) == 0 ? 0 : errno;
}

extern "C" void on_fatal_signal(int sig) {
    const int saved_errno = errno;
    for (int i = 0; i < slot_count; ++i) {
        if (tracked[i].active) remove_if_ours(tracked[i]);
    }
    // Then the directory they were in, if it was made by this run: rmdir
    // removes nothing but an empty directory.
    if (made_directory.active) {
        struct stat st;
        if (lstat(made_directory.path, &st) == 0 && st.st_dev == made_directory.dev &&
            st.st_ino == made_directory.ino) {
            rmdir(made_directory.path);
        }
    }
    // Back to what the signal did before (the default, or a sanitizer's
    // handler), and again: the signal stays blocked until this handler
    // returns, and then ends the process that way. A fault raised by an
    // instruction (SIGSEGV) also comes again when the instruction is retried.
    sigaction(sig, &previous[sig], nullptr);
    raise(sig);
    errno = saved_errno;
}

// Whether the handlers are in place: they are installed when the first
// file or directory that needs removing is made, so that a run that makes
// none (a listing, an output that is only ever an unnamed file until it is
// in place) spends nothing on them.
bool handlers_installed = false;

// Whether prepare_process made SIGXFSZ ignored: it stays so, and needs no
// handler.
bool file_size_signal_ignored = false;

// One call a signal: the handler goes in, and the action it replaced comes
// back out; a signal that was ignored gets that back at once. Signals are
// held meanwhile (by the caller, when `signals_held`), so none meets a
// handler whose previous action is not yet known, and one that is ignored
// again is dropped.
void install_handlers(bool signals_held) {
    std::optional<held_signals> hold;
    if (!signals_held) hold.emplace();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_fatal_signal;
    sigfillset(&action.sa_mask);
    for_each_fatal_signal([&](int sig) {
        if (sig == SIGXFSZ && file_size_signal_ignored) return;
        struct sigaction old_action;
        if (sigaction(sig, &action, &old_action) != 0) return;
        previous[sig] = old_action;
        if (old_action.sa_handler == SIG_IGN) sigaction(sig, &old_action, nullptr);
    });
    handlers_installed = true;
}

void install_handlers_once(bool signals_held) {
    if (!handlers_installed) install_handlers(signals_held);
}

int free_slot() {
    for (int i = 0; i < slot_count; ++i) {
        if (!tracked[i].active) return i;
    }
    return no_slot;
}

void track(int slot, const char* path, std::size_t length, const struct stat& st) {
    tracked_file& file = tracked[slot];
    std::memcpy(file.path, path, length + 1);
    file.dev = st.st_dev;
    file.ino = st.st_ino;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the handler sees the name whole once it is active
    file.active = 1;
}

}  // namespace

result<tracked_fd> create_tracked(const char* path, int flags, mode_t mode) {
    const std::size_t length = std::strlen(path);
    if (length >= PATH_MAX) return fail_errno(ENAMETOOLONG);
    const held_signals hold;
    const int slot = free_slot();
    if (slot == no_slot) return fail_errno(EMFILE);
    install_handlers_once(true);
    const int fd = open(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail_errno(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        unlink(path);  // created exclusively a moment ago: ours
        close(fd);
        return fail_errno(error);
    }
    track(slot, path, length, st);
    return tracked_fd{fd, slot, st.st_dev, st.st_ino, st.st_mode};
}

result<int> link_tracked(int fd, const char* path, dev_t dev, ino_t ino, bool signals_held) {
    const std::size_t length = std::strlen(path);
    if (length >= PATH_MAX) return fail_errno(ENAMETOOLONG);
    const int slot = free_slot();
    if (slot == no_slot) return fail_errno(EMFILE);
    if (!signals_held) install_handlers_once(false);
    // Tracked before it is linked, with no signal held back: the file is
    // known by its identity already, and a signal that comes before the
    // link finds no such file under the name, and removes nothing.
    struct stat st {};
    st.st_dev = dev;
    st.st_ino = ino;
    track(slot, path, length, st);
    if (const int error = link_unnamed_file(fd, path); error != 0) {
        tracked[slot].active = 0;
        return fail_errno(error);
    }
    return slot;
}

status remove_tracked(int slot, bool signals_held) {
    if (slot == no_slot || !tracked[slot].active) return done();
    std::optional<held_signals> hold;
    if (!signals_held) hold.emplace();
    const int error = remove_if_ours(tracked[slot]);
    tracked[slot].active = 0;
    if (error != 0) return fail_errno(error);
    return done();
}

status rename_tracked(int slot, const char* target) {
    // No signal held back: one that comes after the rename finds nothing
    // under the tracked name any more.
    if (rename(tracked[slot].path, target) != 0) return fail_errno(errno);
    tracked[slot].active = 0;
    return done();
}

void remove_all_tracked() {
    for (int i = 0; i < slot_count; ++i) remove_tracked(i);
}

status make_tracked_directory(const char* path) {
    const std::size_t length = std::strlen(path);
    if (length >= PATH_MAX) return fail_errno(ENAMETOOLONG);
    const held_signals hold;
    install_handlers_once(true);
    if (mkdir(path, 0777) != 0) return fail_errno(errno);
    struct stat st;
    if (lstat(path, &st) != 0) return done();  // made, but it cannot be told apart: left alone
    std::memcpy(made_directory.path, path, length + 1);
    made_directory.dev = st.st_dev;
    made_directory.ino = st.st_ino;
    made_directory.active = 1;
    return done();
}

void forget_tracked_directory() { made_directory.active = 0; }

bool cleanup_handlers_installed() { return handlers_installed; }

void install_cleanup_handlers() { install_handlers(false); }

status prepare_process(const char* name) {
    command = name;
    // First hold every closed number with /dev/null, so that the pipes made
    // next land above 2...
    bool closed[3] = {};
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) continue;
        closed[fd] = true;
        const int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (held != fd) return fail_errno(held < 0 ? errno : EBADF);
    }
    // ...then put in place the read end of a pipe whose write end is closed
    // at once: a file that is this descriptor's alone, so that an output
    // naming it (/dev/stdout) is told apart from a real /dev/null. Reads
    // give the end of the file; writes fail as they would on the closed
    // descriptor (EBADF), and never raise SIGPIPE.
    for (int fd = 0; fd <= 2; ++fd) {
        if (!closed[fd]) continue;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            dup2(ends[0], fd);
            close(ends[0]);
            close(ends[1]);
        }
        struct stat st;
        if (fstat(fd, &st) != 0) return fail_errno(errno);
        standard[fd] = {true, st.st_dev, st.st_ino};
    }
    signal(SIGXFSZ, SIG_IGN);
    file_size_signal_ignored = true;
    return done();
}

const char* command_name() { return command; }

std::optional<int> closed_standard_descriptor(const struct stat& st) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (standard[fd].closed && standard[fd].dev == st.st_dev && standard[fd].ino == st.st_ino) return fd;
    }
    return std::nullopt;
}

bool is_closed_at_start(int fd) { return fd >= 0 && fd <= 2 && standard[fd].closed; }

}  // namespace bankjoin
