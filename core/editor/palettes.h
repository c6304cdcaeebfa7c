#pragma once
#include <string_view>

#include "core/editor/commands.h"

namespace editor {

struct Editor;

// The command palette: a centred list of editor commands owned by the editor.
void _open_command_palette(Editor* e);
// The file palette: every file under the project root of the editor's file.
void _open_file_palette(Editor* e);
// The `:files` picker on the command line; a non-empty query presets the filter.
void _open_project_files_float(Editor* e, std::string_view query);

// Accepts the selected palette row: a command that wants more input is typed into the command
// line, any other runs.
Action _accept_command_float_item(Editor* e);

} // namespace editor
