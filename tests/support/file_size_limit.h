#pragma once
// Runs a step in a child process whose files cannot grow beyond a few bytes: a full disk for that
// step alone. The answer is the step's own (true or false), or nullopt when the child failed.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace testsupport {

inline std::optional<bool> run_with_full_disk(const std::function<bool()>& step,
                                              rlim_t limit = 4096) {
    pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the child
        struct rlimit lim {
            limit, limit
        };
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::_exit(step() ? 1 : 0);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return std::nullopt;
    return WEXITSTATUS(status) == 1;
}

} // namespace testsupport
