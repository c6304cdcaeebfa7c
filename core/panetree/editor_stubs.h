#pragma once
#include <string_view>

// What the pane tree needs of the command line before the command-line runner is in the tree.
namespace editor {

struct Editor;

// Runs one ":" command line given as text on the editor and drops its action; the half-typed
// command line is kept.
void _run_command_no_action(Editor* e, std::string_view text);

} // namespace editor
