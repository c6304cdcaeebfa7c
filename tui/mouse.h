#pragma once
#include <cstdint>

#include "core/panetree/drag.h"
#include "core/panetree/panetree.h"
#include "tui/input.h"

namespace editor {
struct Editor;
}

// Mouse routing: every decoded mouse event goes to what lies under the pointer in the layout the
// last frame recorded (list overlay, tab bar, float borders, buffer strips, dividers, panes).
// Clicks focus, move the cursor, select and open the right-click menus; motion continues drags;
// the wheel scrolls. UI thread only.
namespace tui {

struct Click_Tracking {
    int32_t last_x = -1;
    int32_t last_y = -1;
    int32_t last_button = -1;
    int32_t click_count = 0;
    int64_t last_click_ms = 0;
};

struct Select_Drag {
    bool armed = false;
    editor::Editor* editor = nullptr;
    int32_t anchor_col = 0;
    int32_t anchor_row = 0;
    bool started = false;
};

struct Divider_Drag {
    bool active = false;
    panetree::Divider divider;
};

struct Pane_Drag_Armed {
    bool armed = false;
    int32_t press_x = 0;
    int32_t press_y = 0;
};

using Float_Grab = panetree::Float_Grab;
using Float_Drag = panetree::Float_Drag;

extern Click_Tracking click_tracking;
extern Select_Drag select_drag;
extern Divider_Drag divider_drag;
extern Pane_Drag_Armed pane_drag_armed;
// The pane tree's: a pane drag never starts while a float is being dragged.
extern Float_Drag& float_drag;

// Forgets every drag and the click history (a new session, tests).
void mouse_reset();

// The editor of the topmost frame rectangle holding the cell; nullptr over none.
editor::Editor* editor_at(int32_t x, int32_t y);

struct Text_Cell {
    editor::Editor* editor = nullptr;
    int32_t column = 0;
    int32_t row = 0;
    bool ok = false;
};
// The text cell under the pointer: row relative to the pane (above its status row), column right
// of the gutter (at least 0).
Text_Cell text_cell_at(int32_t x, int32_t y);

const panetree::Divider* divider_at(int32_t x, int32_t y);

struct Strip_Hit {
    panetree::Pane* leaf = nullptr;
    int32_t index = 0;
    bool ok = false;
};
// A tab in the buffer strip above a pane that holds at least two editors.
Strip_Hit tab_strip_hit(int32_t x, int32_t y);

struct Row_Map {
    int64_t line = 0;
    int64_t segment_start = 0;
    int64_t virtual_offset = 0;
    // Negative for a text row; the index of the virtual row for a row of deleted lines.
    int64_t result = -1;
};
// n visual rows from (line, sub-row, virtual offset); past the end: the last line.
Row_Map walk_rows(editor::Editor* e, int64_t line, int64_t sub, int64_t virtual_offset, int64_t n);
// The pane row `row` of the editor's view.
Row_Map row_to_line(editor::Editor* e, int32_t row);

struct Position {
    int64_t line = 0;
    int64_t byte = 0;
};
// The character under a text cell (column right of the gutter, row of the pane).
Position cell_to_position(editor::Editor* e, int32_t column, int32_t row);
void set_cursor_at_cell(editor::Editor* e, int32_t display_column, int32_t row);
void click_move_cursor(editor::Editor* e, int32_t column, int32_t row);
// n > 0 down, n < 0 up; the cursor stays where it is.
void scroll_rows(editor::Editor* e, int64_t n);

// A click in the file-tree pane at a cell relative to it (row 0 its header).
void tree_click(editor::Editor* e, int32_t column, int32_t row, int32_t width, int32_t clicks);
// The pointer over a pane without a button: the tree's hover row follows it. True when the row
// shown as hovered changed.
bool tree_hover(editor::Editor* e, int32_t column, int32_t row, int32_t width, int32_t height);

// A left press on a float's border or status row: starts a move or resize drag.
bool float_border_press(int32_t x, int32_t y);
void float_drag_motion(int32_t x, int32_t y);

// Routes one mouse event; `now_ms` is a monotonic clock in milliseconds.
void mouse_event(const Event& ev, int64_t now_ms);
// The installed router: mouse_event at the monotonic clock's time.
void route_mouse(const Event& ev);

} // namespace tui
