// The pane as far as the window frame needs it now: the body is left unpainted, the status line
// is drawn.
#include <cmath>

#include "windows/app.h"
#include "core/filetree/filetree.h"
#include "windows/pane_paint.h"
#include "windows/pane_tree.h"

namespace windows {

void paint_pane(App& app, editor::Editor* e, int32_t focused, int32_t x, int32_t y, int32_t width,
                int32_t height) {
    if (!e || width <= 0 || height <= 0) return;
    int32_t status = status_line_height(app);
    int32_t body = height - status;
    if (body <= 0) return;
    paint_pane_body(app, e, focused, x, y, width, body);
    paint_status_line(app, e, focused, x, y + height - status, width);
}

void paint_pane_body(App& app, editor::Editor* e, int32_t focused, int32_t x, int32_t y,
                     int32_t width, int32_t body_height) {
    if (e == filetree::tree_editor) paint_tree_pane(app, e, focused, x, y, width, body_height);
}

} // namespace windows
