#pragma once
// The host's side of starting one Odin test under the debugger (windows::dbg_test_build, declared
// with the other action services).

#include <string>
#include <string_view>

namespace windows {

// "<private folder>/editor-dbg-test-<pid><suffix>": the private folder is made once per editor
// process (0700, under $TMPDIR or /tmp). Empty when it cannot be made.
std::string dbg_test_temp_path(std::string_view suffix);

// How the build's watcher thread hands the finished build to the UI thread: post_to_ui, or a
// test's own queue.
extern bool (*dbg_test_post_hook)(void (*proc)(void*), void* arg);

struct App;

void dbg_test_build(App& app, std::string_view text, std::string_view word);

} // namespace windows
