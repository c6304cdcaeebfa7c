#include "windows/workers/script_shell.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace windows {

namespace {

using platform::process::Child;

// The children not reaped yet. A child leaves the list in the same step that reaps it, so that
// the exit bound's thread never signals a number the system may have given to another process.
struct Script_Child {
    Child child;
    bool released = false;
};
std::mutex children_lock;
std::vector<Script_Child> children;

// Reaps the child at `i` when it has ended, or at once after SIGKILL to its group when `kill` is
// set; true (with its wait status) once reaped and off the list.
bool reap_at(size_t i, bool kill, int& status) {
    Child& child = children[i].child;
    if (kill)
        platform::process::kill_and_reap(child);
    else if (!platform::process::wait_exit(child, 0))
        return false;
    status = child.wait_status;
    children[i] = children.back();
    children.pop_back();
    return true;
}

// Reaps the released children that have ended.
void reap_released() {
    std::lock_guard<std::mutex> hold(children_lock);
    int status = 0;
    for (size_t i = children.size(); i-- > 0;)
        if (children[i].released) reap_at(i, false, status);
}

size_t index_of(int64_t pid) {
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i].child.pid == pid) return i;
    return children.size();
}

} // namespace

script::Shell_Child start_script_shell(std::string_view command, script::Shell_Use use) {
    using platform::process::Stream;
    reap_released();
    std::array<std::string, 3> argv{"/bin/sh", "-c", std::string(command)};
    platform::process::Spawn_Options options;
    options.argv = argv;
    switch (use) {
    case script::Shell_Use::Run:
        options.stdin_mode = Stream::Null;
        options.stdout_mode = Stream::Pipe;
        options.stderr_mode = Stream::Stdout;
        break;
    case script::Shell_Use::Read:
        options.stdin_mode = Stream::Null;
        options.stdout_mode = Stream::Pipe;
        options.stderr_mode = Stream::Null;
        break;
    case script::Shell_Use::Write:
        options.stdin_mode = Stream::Pipe;
        options.stdout_mode = Stream::Null;
        options.stderr_mode = Stream::Null;
        break;
    }
    Child child;
    if (!platform::process::spawn(options, child).ok) return {};
    int fd = use == script::Shell_Use::Write ? child.stdin_fd : child.stdout_fd;
    {
        std::lock_guard<std::mutex> hold(children_lock);
        children.push_back({child, false});
    }
    return {fd, int64_t(child.pid)};
}

int wait_script_shell(int64_t pid) {
    if (pid <= 0) return -1;
    reap_released();
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(children_lock);
            size_t i = index_of(pid);
            if (i == children.size()) return -1;
            int status = 0;
            if (reap_at(i, script::interrupt_requested.load(), status)) return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void release_script_shell(int64_t pid) {
    {
        std::lock_guard<std::mutex> hold(children_lock);
        size_t i = index_of(pid);
        if (i < children.size()) children[i].released = true;
    }
    reap_released();
}

void script_shells_shutdown() {
    constexpr auto grace = std::chrono::milliseconds(500);
    std::lock_guard<std::mutex> hold(children_lock);
    for (const Script_Child& c : children) platform::process::kill_group(c.child, SIGTERM);
    auto due = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (!children.empty()) {
        bool late = std::chrono::steady_clock::now() >= due;
        for (size_t i = children.size(); i-- > 0;) reap_at(i, late, status);
        if (!children.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void script_shells_kill_all() {
    // The UI thread holds the lock only for a look or a reap: a lock it never lets go is skipped.
    std::unique_lock<std::mutex> hold(children_lock, std::defer_lock);
    for (int i = 0; i < 50 && !hold.try_lock(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!hold.owns_lock()) return;
    for (const Script_Child& c : children) platform::process::kill_group(c.child, SIGKILL);
}

} // namespace windows
