#pragma once
// The host's side of starting one Odin test under the debugger (windows::dbg_test_build, declared
// with the other action services).

namespace windows {

// How the build's watcher thread hands the finished build to the UI thread: post_to_ui, or a
// test's own queue.
extern bool (*dbg_test_post_hook)(void (*proc)(void*), void* arg);

} // namespace windows
