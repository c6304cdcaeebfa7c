#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/terminal.h"
#include "windows/main.h"

int main(int argc, char** argv) {
    // Before any thread: a write to a closed pipe is an error return, and no descriptor this
    // process was handed beyond 0..2 leaks into the children it starts.
    platform::terminal::ignore_sigpipe();
    for (int fd = 3; fd < 1024; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    for (int i = 1; i < argc; ++i) windows::arguments.emplace_back(argv[i]);
    windows::main();
}
