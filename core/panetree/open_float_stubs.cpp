// The least the results lists and the shell panes need of opening a float pane, until the float
// panes' own opener replaces it.
#include "core/panetree/open_float_stubs.h"

#include "core/editor/editor.h"
#include "core/panetree/ops.h"

namespace panetree {

editor::Editor* open_float_pane(int32_t kind, bool focus) {
    if (!state) return nullptr;
    // Chat (2) and shell output (3) always get a pane of their own.
    if (kind != 2 && kind != 3) {
        for (int64_t i = 0; i < state->float_count && i < max_floats; ++i) {
            Float_Pane& f = state->floats[static_cast<size_t>(i)];
            if (f.kind != kind) continue;
            int64_t before = state->focused_float;
            _raise_float(i);
            if (!focus) state->focused_float = before;
            return f.editor;
        }
    }
    if (state->float_count >= max_floats) return nullptr;
    editor::Editor* e = editor::editor_create();
    if (!e) return nullptr;
    e->pane_family = static_cast<editor::Pane_Family>(float_family(kind) + 1);
    init_editor(e);
    int64_t slot = state->float_count++;
    Float_Pane& f = state->floats[static_cast<size_t>(slot)];
    f = Float_Pane{};
    f.editor = e;
    f.kind = kind;
    int64_t before = state->focused_float;
    _raise_float(slot);
    if (!focus) state->focused_float = before;
    return e;
}

} // namespace panetree
