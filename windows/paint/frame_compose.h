#pragma once
// The window frame, recorded into the paint list in drawing order: the tab bar, the active tab's
// panes with their tab strips and split dividers, the floating panes, the open float list with
// its documentation panel, the timed toasts and the drop target of a pane drag. What it drew is
// left in the window record for hit tests.
#include <string_view>

#include "core/editor/theme.h"
#include "windows/paint/paint_list.h"

namespace editor {
struct Editor;
}

namespace windows {

struct App;

// Also prunes the toasts whose time ran out, and arms TIMER_NEXT_FRAME for the next expiry while
// toasts show (kills it when none do). Never fails.
void compose_window_frame(App& window);

// The base name of the editor's path; "[No Name]" when the path is empty.
std::string_view editor_display_name(const editor::Editor* e);
// Two cells when the editor's file has breakpoints or holds the debugger's stop, else 0.
float breakpoint_gutter_width(const App& window, const editor::Editor* e);

// The theme a body is painted with: the paint theme, or the live theme when none is set.
const editor::Theme& current_paint_theme();
// The paint theme's colour (the live theme's when none is set) in a colour slot of this frame.
const Paint_Color* paint_theme_color(editor::Slot slot);

} // namespace windows
