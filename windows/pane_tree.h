#pragma once
// The file tree's pane body in a window frame: its header and rows, recorded into the paint list.
#include <cstdint>

namespace editor {
struct Editor;
}

namespace windows {

struct App;

// Paints the file tree editor's body over (x, y, width, body_height).
void paint_tree_pane(App& app, editor::Editor* e, int32_t focused, int32_t x, int32_t y,
                     int32_t width, int32_t body_height);

} // namespace windows
