// SPDX-License-Identifier: MIT
#include <tests/support/run_tool.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace bankjoin {

namespace {

// Forks and execs a command, gathers its output through two pipes until both close or a deadline
// passes, then reaps it. run_command opens the pipes, has start_command fork, and lets poll choose
// which pipe drain reads next, so a child that fills one pipe while the other is quiet is not held
// up. The deadline is fixed once, before the fork, and bounds both the reading and the wait for
// the exit. wait_while_running only looks at a child, so on_started can call it and run_command
// can still reap that child.
void drain(int fd, std::string& into, bool& open) {
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        open = false;
    }
}

// The -1 left behind makes a second call harmless, and pairs that pipe2 never filled are skipped.
void close_pair(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) close(fds[i]);
        fds[i] = -1;
    }
}

}  // namespace

pid_t start_command(const std::string& dir, const std::vector<std::string>& argv, child_stdio stdio,
                    const std::function<void()>& in_child) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // The parent leaves here with the pid, and so does a failed fork with -1; only the child sees
    // 0.
    if (pid != 0) return pid;
    // The child: no exceptions, no return, only _exit.
    setpgid(0, 0);
    // Set after the fork because a child does not inherit it; it stays in force across an ordinary
    // exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(125);  // the parent ended before the line above
    const int wanted[3] = {stdio.in, stdio.out, stdio.err};
    // A descriptor copied by dup2 loses close-on-exec, so it outlives exec while the O_CLOEXEC
    // originals go.
    for (int fd = 0; fd < 3; ++fd) {
        if (wanted[fd] >= 0 && dup2(wanted[fd], fd) < 0) _exit(126);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    // Exec resets caught signals but keeps ignored ones ignored, and keeps the mask, so both are
    // cleared by hand.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGCHLD}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (in_child) in_child();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

command_result run_command(const std::string& dir, const std::vector<std::string>& argv,
                           const std::function<void()>& in_child, const std::function<void(int)>& on_started,
                           std::chrono::milliseconds timeout) {
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        close_pair(in_pipe);
        close_pair(out_pipe);
        close_pair(err_pipe);
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const pid_t pid = start_command(dir, argv, {in_pipe[0], out_pipe[1], err_pipe[1]}, in_child);
    close_pair(in_pipe);  // the child reads an empty input
    // While the parent held a write end, the read end would never report end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    command_result result;
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return result;
    }
    if (on_started) on_started(pid);
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        using std::chrono::milliseconds;
        // The cast truncates: 0.9 ms left becomes 0 and counts as the deadline reached.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        // poll skips a negative descriptor, so a pipe already finished cannot wake the loop again.
        pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        const int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A bare hang-up counts too: the read then returns 0 and drain clears the flag.
        if (out_open && fds[0].revents) drain(out_pipe[0], result.out, out_open);
        if (err_open && fds[1].revents) drain(err_pipe[0], result.err, err_open);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    const auto kill_all = [pid] {
        // A negative pid addresses the whole group; the second kill reaches the child even if that
        // group does not exist yet.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    };
    if (result.timed_out) kill_all();
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
        if (ended == pid) break;
        if (ended < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Still running with both pipes closed: wait, up to the deadline.
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            kill_all();
        } else {
            usleep(1000);
        }
    }
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

bool wait_while_running(pid_t pid, const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        siginfo_t ended{};
        // WNOWAIT: seen, not reaped; the caller still waits for it.
        const int seen = waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT);
        // The condition is asked once more, since the child may have fulfilled it just before
        // ending. While it runs, si_pid stays 0.
        if ((seen == 0 && ended.si_pid == pid) || (seen < 0 && errno != EINTR)) return condition();
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(2000);
    }
}

}  // namespace bankjoin
