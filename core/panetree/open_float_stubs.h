#pragma once
#include <cstdint>

namespace editor {
struct Editor;
}

namespace panetree {

// The float pane of the kind: the existing one of a single-pane kind (shown and raised), else a
// new one; nullptr at 16 floats or when no editor can be made. `focus` gives it the focus.
editor::Editor* open_float_pane(int32_t kind, bool focus);

} // namespace panetree
