// Running a piece of code that ends the process, in a child process whose
// standard output is captured (death tests see only standard error).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sie::test {

struct ChildResult {
    std::string stdout_bytes;  // everything the child wrote to standard output
    bool exited = false;       // ended through exit (not by a signal)
    int exit_status = -1;      // its status when it did
};

// Forks, runs body() in the child with standard output sent into a pipe,
// and waits for it. A body that returns ends the child with status 99.
template <class Body>
ChildResult run_in_child(Body body) {
    ChildResult result;
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return result;
    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        body();
        std::fflush(stdout);
        _exit(99);
    }
    close(fds[1]);
    char buffer[256];
    for (;;) {
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        result.stdout_bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exited = true;
        result.exit_status = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace sie::test
