#pragma once
#include "core/editor/commands.h"

namespace editor {
struct Editor;
}
namespace panetree {
struct Pane;
}

// What the core needs of the application around the editors that works without a window system.
namespace host {

// Carries out a pane or tab action on the pane tree. Answers None when nothing is left to do, the
// same action when the front end must finish it (a split or a new tab opens the named file or an
// empty buffer in the new pane), and any other action unchanged.
editor::Action apply_pane_action(editor::Action action);

// The first editor with unsaved changes in the leaves under `node`, in tree order.
editor::Editor* first_modified_below(panetree::Pane* node);

} // namespace host
