#pragma once
#include "core/editor/commands.h"

namespace editor {

struct Editor;

// The edit set: the commands that change (or may change) the text.
bool _is_edit_command(Command command);

// Carries out one command with the rune of its key on one editor and returns what the host must
// do beyond the buffer (its arguments left in the editor's action fields).
Action _execute_command(Editor* e, Command command, char32_t rune);

} // namespace editor
