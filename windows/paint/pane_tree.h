#pragma once
// The file tree's pane body in a window frame: its header and rows, recorded into the paint list.
#include <cstdint>

#include "core/filetree/rows.h"

namespace editor {
struct Editor;
}

namespace windows {

struct App;

// The tree's sizes in whole pixels for the window's font; the painter and the mouse hit test
// both place the rows, chevrons and header buttons by these.
struct Tree_Geometry {
    float row_height = 0; // the line height
    float pad = 0;
    float indent = 0; // per level
    float chevron = 0;
    float icon_box = 0;
    float icon_size = 0;
    float icon_gap = 0;
    float git_column = 0; // 0 without git status for the tree
    float button = 0;
    float button_gap = 0;
};
Tree_Geometry tree_geometry(const App& app, bool git_status);
// The same sizes as the hit test of the tree pane reads them.
filetree::Metrics tree_hit_metrics(const Tree_Geometry& g);

// Paints the file tree editor's body over (x, y, width, body_height): the visible rows under the
// tree's scroll position, then the header with the root's name and five buttons over the top row.
void paint_tree_pane(App& app, editor::Editor* e, int32_t focused, int32_t x, int32_t y,
                     int32_t width, int32_t body_height);

} // namespace windows
