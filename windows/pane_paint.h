#pragma once
// One editor pane of a window frame, recorded into the paint list: its body above and its status
// line along the bottom edge. The frame composition calls paint_pane once for every tiled and
// floating pane rectangle.
#include <cstdint>

namespace editor {
struct Editor;
}

namespace windows {

struct App;

// Nothing is painted without an editor, for an empty rectangle, or when no body row is left
// above the status line.
void paint_pane(App& app, editor::Editor* e, int32_t focused, int32_t x, int32_t y, int32_t width,
                int32_t height);
void paint_pane_body(App& app, editor::Editor* e, int32_t focused, int32_t x, int32_t y,
                     int32_t width, int32_t body_height);

// ceil(line height) + 4.
int32_t status_line_height(const App& app);
// The pane's status line at status_y: the mode, name and state on the left, the position on the
// right with the git branch before it; a narrow pane drops the branch first, then shows the base
// name instead of the path, then no name at all.
void paint_status_line(App& app, editor::Editor* e, int32_t focused, int32_t x, int32_t status_y,
                       int32_t width);

} // namespace windows
