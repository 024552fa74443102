// SPDX-License-Identifier: MIT
// A test body run in a child process of its own (fork), for what is
// process-wide: the inputs files/ has recorded, signal handlers, the
// standard descriptors, a lock another process holds, standard output that
// a command closes at its end. The child starts from the parent's state and
// what it changes dies with it. Its gtest failures are printed by the child
// itself and make it exit with status 1. Header only, for gtest tests.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace bankjoin {

// Runs `body` in a child and waits for it: the child's wait status, or -1
// when no child could be made. A body that returns exits 0, or 1 after a
// failed assertion; one that ends the process some other way (a signal,
// _exit) ends it that way.
template <class Body>
int in_child(Body body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int wait_status = 0;
    if (pid < 0 || waitpid(pid, &wait_status, 0) != pid) return -1;
    return wait_status;
}

// Whether a child ended by returning from its body with no failure.
inline bool passed(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

// Whether a child ended by the signal `sig`, as its default action does.
inline bool ended_by(int wait_status, int sig) { return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == sig; }

}  // namespace bankjoin
