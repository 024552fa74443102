/*
 * Forks a child whose standard output and error are pipes, execs the command in it, and reads both
 * pipes in one poll loop until each has ended. The child is reaped after that loop, so a full pipe
 * cannot block it while the parent waits. drain() appends each chunk to the result and clears the
 * flag that keeps its stream in the loop.
 */
#include "support/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

void drain(int fd, std::string& into, bool& open) {
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        open = false;
    }
}

}  // namespace

run_result run_command(const std::string& dir, const std::vector<std::string>& argv,
                       const std::function<void()>& in_child, const std::function<void(int)>& on_started) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        // An ignored signal stays ignored across exec, so the defaults are put back before the
        // command starts.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
        if (in_child) in_child();
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent must drop its write ends: while one is open, read never reports end of file and
    // the loop would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (on_started) on_started(pid);
    run_result result;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        // poll skips a negative descriptor, so a finished stream stops waking the loop.
        pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (out_open && fds[0].revents) drain(out_pipe[0], result.out, out_open);
        if (err_open && fds[1].revents) drain(err_pipe[0], result.err, err_open);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}
