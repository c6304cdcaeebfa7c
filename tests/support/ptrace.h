#pragma once
// Whether this machine lets a process be traced at all (containers often refuse): the tests that
// debug a real program skip, visibly, where it does not.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

inline bool ptrace_allowed() {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(1);
        raise(SIGSTOP);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    bool stopped = WIFSTOPPED(status);
    if (stopped) {
        kill(pid, SIGKILL);
        ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        waitpid(pid, &status, 0);
    }
    return stopped;
}

} // namespace testsupport
