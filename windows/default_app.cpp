#include "windows/default_app.h"

#include <thread>

#include "platform/process.h"

namespace windows {

bool launch_default_app(std::span<const std::string> argv) {
    if (argv.empty()) return false;
    platform::process::Spawn_Options options;
    options.argv = argv;
    options.stdin_mode = platform::process::Stream::Null;
    options.stdout_mode = platform::process::Stream::Null;
    options.stderr_mode = platform::process::Stream::Null;
    platform::process::Child child;
    if (!platform::process::spawn(options, child).ok) return false;
    // The opener hands the target to an application and exits; nobody waits for it on the UI
    // thread, but it must not stay behind as a zombie.
    std::thread([child]() mutable {
        while (!platform::process::wait_exit(child, 60000)) {
        }
    }).detach();
    return true;
}

} // namespace windows
