#pragma once
// One editor pane of a window frame, recorded into the paint list: its body above and its status
// line along the bottom edge. The frame composition calls paint_pane once for every tiled and
// floating pane rectangle.
#include <array>
#include <cstdint>

#include "core/editor/theme.h"

namespace editor {
struct Editor;
}

namespace windows {

struct App;
struct Paint_Color;

// The colours a pane's body is painted with while it is painted: its family's theme. Nil, the
// live theme, at every other time.
extern const editor::Theme* paint_theme;

// A body's colours from the paint theme, each taken into the frame's colour slots once, when first
// drawn with, so that many pieces in one colour take one slot.
struct Pane_Colours {
    mutable std::array<const Paint_Color*, editor::theme_slot_count> colours{};
    mutable std::array<bool, editor::theme_slot_count> taken{};
    const Paint_Color* operator()(editor::Slot slot) const;
};

// What a text pane's body was laid out as in its last paint.
struct Pane_Geometry {
    float breakpoint_gutter = 0;
    int32_t number_cells = 0;
    float text_offset = 0;
    float text_start = 0, text_width = 0, text_end = 0;
    int64_t wrap_columns = 0;
    float scrolled_text_x = 0;
    int32_t visible_rows = 0;
    int64_t page_height = 0;
    int64_t debug_stop_line = -1;
    float caret_x = 0, caret_advance = 0;
    bool caret_right_to_left = false; // the character under the caret reads right to left
};
// The geometry paint_pane_body found last (tests).
extern Pane_Geometry last_pane_geometry;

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
