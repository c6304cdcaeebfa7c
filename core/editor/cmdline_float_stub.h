#pragma once
// Stand-in for the command-line float of the pickers until they are built.

namespace editor {

struct Editor;

// Lists what fits the typed command line in the command-line float. Stand-in: lists nothing.
void _update_cmdline_float(Editor* e);

} // namespace editor
