#pragma once
#include <cstdint>
#include <string_view>

#include "core/script/script.h"

// The shell commands a script runs (os.execute, io.popen): `/bin/sh -c command` in a session of
// its own, as every child the editor starts. Each child is on a list until it is reaped, so that
// none outlives the editor, however the editor ends.
namespace windows {

script::Shell_Child start_script_shell(std::string_view command, script::Shell_Use use);
// Waits for the child to end; Ctrl+C (script::interrupt_requested) ends its group instead.
int wait_script_shell(int64_t pid);
// Nobody waits for the child any more: it is reaped once it has ended.
void release_script_shell(int64_t pid);

// Ends every child still on the list (SIGTERM to its group, then SIGKILL after a short grace) and
// reaps it.
void script_shells_shutdown();
// From the exit bound's thread, the UI thread being stuck: SIGKILL to every group on the list.
void script_shells_kill_all();

} // namespace windows
