#pragma once
#include <array>
#include <cstdint>

#include "core/editor/editor.h"
#include "core/editor/theme.h"

// Per-family overrides of a utility pane's text size, background and plain-text colour; unset
// colours follow the theme. Process-wide, UI thread only.
namespace editor {

struct Pane_Style {
    int64_t fontsize = 0; // 0: the global size
    Color bg;
    Color fg;
    bool bg_set = false;
    bool fg_set = false;
};

// Indexed by Pane_Family.
extern std::array<Pane_Style, 5> pane_styles;
// Grows by one whenever a value in the table changes.
extern uint64_t pane_style_gen;

} // namespace editor
