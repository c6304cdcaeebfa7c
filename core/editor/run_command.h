#pragma once
#include <memory_resource>
#include <string>
#include <string_view>

#include "core/editor/commands.h"

namespace editor {

struct Editor;

// The longest command line the input holds, in bytes.
constexpr int64_t cmdline_max = 255;

// Runs one ':' command line given as text (without the colon) on the editor and returns its
// action without carrying it out. The editor's half-typed command line is kept and restored. A
// text longer than the command line holds is refused and runs nothing.
Action run_command(Editor* e, std::string_view text,
                   std::pmr::memory_resource* allocator = nullptr);
// The same, dropping the action: ~/.editor lines on a new editor, and commands that run others.
void _run_command_no_action(Editor* e, std::string_view text,
                            std::pmr::memory_resource* allocator = nullptr);

// Accepts the selected item of the command-line picker (Return, or Tab when `tab`).
Action cmdline_submit(Editor* e, bool tab);

// "<prefix>: still indexing <what> — try again in a moment".
std::string still_indexing_message(std::string_view prefix, std::string_view what);
// True, with the status saying which buffer holds unsaved changes, when a ":project" switch must
// not happen now.
bool _project_switch_refused(Editor* e, std::string_view subcommand, bool forced);

// The text in double quotes, with quotes, backslashes and control bytes escaped (the %q of the
// command messages).
std::string _quote_text(std::string_view text);

} // namespace editor
