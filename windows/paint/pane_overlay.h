#pragma once
// What lies over the text of a pane's body once its rows are painted, each layer clipped to the
// text area: the partner of the bracket at the cursor, the inline suggestion with the rest of the
// cursor's row moved behind it and the cursors, in the focused pane only; then the wavy
// underlines of the diagnostics, in every pane.
#include <cstdint>
#include <memory_resource>
#include <span>

namespace editor {
struct Editor;
}

namespace windows {

struct App;
struct Pane_Colours;
struct Pane_Geometry;

// A row the body's walk painted, top to bottom from the body's top.
struct Shown_Row {
    int64_t line = 0;
    // The segment's bytes within the line as the walk fetched it (cut at the display cap when
    // the pane does not wrap).
    int64_t start = 0;
    int64_t end = 0;
    int64_t line_offset = 0; // of the line's first byte in the text
    bool last = false;       // the line's last segment
    bool cut = false;        // the line goes on past the display cap
    bool is_virtual = false; // a deleted line of the inline diff
};

// The body as its rows were painted.
struct Pane_Body_View {
    const App* app = nullptr;
    editor::Editor* e = nullptr;
    bool focused = false;
    float y = 0, h = 0; // the body's top and height
    const Pane_Geometry* g = nullptr;
    const Pane_Colours* colour = nullptr;
    std::span<const Shown_Row> rows;
};

void paint_pane_overlays(const Pane_Body_View& body, std::pmr::memory_resource* mem);

} // namespace windows
