#pragma once
#include "core/editor/commands.h"
#include "core/editor/keys.h"

namespace editor {

struct Editor;

// One key press: chords, a pending prefix and the binding tables resolve it to one command,
// which runs; answers the action for the host (None when everything happened in the editor).
// The caller wraps the call in an edit batch.
Action handle_key(Editor* e, Key key, char32_t rune);

// Refreshes the command-line picker after a key.
void _update_cmdline_float(Editor* e);

} // namespace editor
