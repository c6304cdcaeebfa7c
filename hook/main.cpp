#include <csignal>
#include <string>
#include <unistd.h>

#include "hook/hookling.h"

// Every path prints exactly one verdict line and exits 0: a failure is a deny, never an error
// status or a word on standard error.
int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const std::string line = hookling::verdict_line(hookling::run(hookling::system_io()));
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, left);
        if (n <= 0) break;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}
