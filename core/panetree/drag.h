#pragma once
#include <cstdint>

#include "core/panetree/panetree.h"

// Moving panes with the mouse: a pane picked up by its status row is dropped on a half of another
// pane (a split on that side) or on its centre (into its tab group). Works on the cached layout
// of the active tab. UI thread only.
namespace panetree {

enum class Drop_Zone : int32_t { None = 0, Left = 1, Right = 2, Top = 3, Bottom = 4, Centre = 5 };

struct Drag_State {
    bool active = false;
    Pane* dragged = nullptr;
    Pane* target = nullptr;
    Drop_Zone zone = Drop_Zone::None;
    int32_t pointer_x = 0, pointer_y = 0;
    int32_t highlight_x = 0, highlight_y = 0, highlight_w = 0, highlight_h = 0;
};

// Every structure or focus change clears it: the leaves it names are then never stale.
extern Drag_State drag;

// Grab zones of a float's border.
enum class Float_Grab : int32_t {
    None = 0,
    Move = 1,
    Left = 2,
    Right = 3,
    Top = 4,
    Top_Left = 6,
    Top_Right = 7,
    Bottom_Left = 8,
    Bottom_Right = 9,
};

// A float being moved or resized by its border.
struct Float_Drag {
    bool active = false;
    editor::Editor* editor = nullptr;
    Float_Grab zone = Float_Grab::None;
    int32_t start_x = 0, start_y = 0, start_w = 0, start_h = 0;
    int32_t press_x = 0, press_y = 0;
    bool moved = false;
};

extern Float_Drag float_drag;

// Starts a drag of the pane whose status row holds the pressed cell; false when nothing there
// can be moved.
bool drag_begin(int32_t x, int32_t y);
// The target, zone and highlight under a pointer cell.
void drag_update(int32_t x, int32_t y);
// Drops the dragged pane on the target and ends the drag.
void move_pane();
void drag_cancel();

} // namespace panetree
