#pragma once

namespace editor {

struct Editor;

// The command palette: a centred list of editor commands owned by the editor.
void _open_command_palette(Editor* e);
// The file palette: every file under the project root of the editor's file.
void _open_file_palette(Editor* e);

} // namespace editor
