#pragma once

namespace editor {
struct Editor;
}

// The [value] pane: one variable or watch shown in full and kept live. UI thread only.
namespace debug {

// The [value] pane's editor, or none.
extern editor::Editor* value_editor;

} // namespace debug
