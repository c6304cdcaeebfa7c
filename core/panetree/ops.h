#pragma once
#include <cstdint>

#include "core/panetree/panetree.h"

// The changes a user asks of the pane tree: splits, tabs, closing, focus moves, moving the focused
// pane to an edge and resizing; and the float panes' own family toggles, nudges and resizes.
namespace panetree {

// The focused float's editor, else the visible editor of the active tab's focused leaf.
editor::Editor* focused_editor();

// A new editor in a new leaf beside the focused one, which it takes the focus from; nullptr when a
// float has the focus, at 32 leaves, or when no editor can be made.
editor::Editor* split(Pane_Kind kind, double ratio);
// A new tab after the active one; nullptr at 16 tabs or when its editor could not be made (the
// tab then opens empty).
editor::Editor* tab_new();
// Closes the focused float, the visible editor of the focused group, or the focused pane. True,
// with nothing closed, for the last pane of the last tab: the caller quits.
bool close_focused(editor::Editor** closed = nullptr);
// With two or more tabs: destroys the active tab with its editors; the tab that followed (or the
// new last one) becomes active.
void _close_active_tab();

void focus_next();
// "h", "j", "k" or "l": the nearest pane of the last layout in that direction.
void focus_direction(char direction);
void focus_sibling();
// Focuses the editor when it is a float's or in the active tab (no tab switch).
void focus_editor(editor::Editor* e);
// Focuses the editor in whichever tab holds it; false when no pane holds it.
bool focus_editor_any_tab(editor::Editor* e);
// "h", "j", "k" or "l": the focused pane to that edge of the tab; a focused float is nudged.
void move_focused(char direction);
// Axis "h" is the width, any other the height; step +1 grows, −1 shrinks.
void resize_focused(char axis, int step);

// The ratio step of one resize, and its limits.
constexpr double resize_step = 0.05;
constexpr double ratio_min = 0.1;
constexpr double ratio_max = 0.9;

// Float panes.
int32_t float_family(int32_t kind);
// The float of the kind: for a unique kind the existing one is shown and raised (and focused when
// asked), else a new float with a new editor at the kind's default rectangle; nullptr at 16
// floats or when no editor can be made.
editor::Editor* open_float_pane(int32_t kind, bool focus);
// Hides every float of the family when one is shown, else shows them all and focuses the most
// recently raised; false when the family has no float.
bool toggle_float_family(int32_t family);
void destroy_float(editor::Editor* e);
// The slot of the focused float and its cell rectangle (placing it at its default rectangle first).
struct Float_Rect {
    int64_t slot = -1;
    Cell_Rect rect;
    bool ok = false;
};
Float_Rect focused_float_rect();
void _float_nudge(char direction);
void _float_resize(char axis, int step);
// Un-hides, raises and focuses a float slot.
void _raise_float(int64_t slot);

} // namespace panetree
