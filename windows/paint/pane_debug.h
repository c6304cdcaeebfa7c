#pragma once
// What the [debug] pane draws over its rows beside their text: the current row's band, the
// indent guides of the variable tree, error dots, expander chevrons and the toolbar's six
// run-control buttons.
#include "core/debug/pane_rows.h"
#include "windows/paint/paint_list.h"

namespace windows {

struct App;

// The frame's colours of the pane, taken once before its rows; a nil one leaves out what it
// draws. The toolbar is line_num or chevron, as the session is paused or not.
struct Debug_Pane_Colours {
    const Paint_Color* row_active = nullptr;
    const Paint_Color* line_num = nullptr;
    const Paint_Color* chevron = nullptr;
    const Paint_Color* error = nullptr;
    const Paint_Color* toolbar = nullptr;
};
// True while the shown session is paused, which lights the toolbar.
bool debug_toolbar_lit();

// One visual row of the pane's line with the record `deco`: the body spans body_x to
// body_x + body_w, text_x is the x of the line's byte 0 and `first` says the row is the line's
// first wrap segment.
void paint_debug_pane_row(const App& app, const Debug_Pane_Colours& c,
                          const debug::Pane_Row_Deco& deco, float body_x, float body_w,
                          float text_x, float row_y, bool first);

} // namespace windows
