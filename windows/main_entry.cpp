#include <csignal>

#include "platform/process.h"
#include "platform/terminal.h"
#include "windows/main.h"

int main(int argc, char** argv) {
    // Before any thread: a write to a closed pipe is an error return, and no descriptor this
    // process was handed beyond 0..2 leaks into the children it starts.
    platform::terminal::ignore_sigpipe();
    platform::process::cloexec_from(3);
    for (int i = 1; i < argc; ++i) windows::arguments.emplace_back(argv[i]);
    windows::main();
}
