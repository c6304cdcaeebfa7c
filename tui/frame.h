#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <string_view>

#include "tui/paint.h"
#include "tui/screen.h"

namespace editor {
struct Editor;
}
namespace panetree {
struct Pane;
}

// One terminal frame of the whole window model: the tab bar, every pane, dividers, floating panes
// with their borders, the list overlay with its documentation panel, the timed popups and the
// title, then the flush. It leaves the geometry it drew for the hit tests of the next input.
namespace tui {

constexpr int32_t max_frame_rects = 32;
constexpr int32_t max_frame_dividers = 32;

struct Frame_Rect {
    editor::Editor* editor = nullptr;
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool focused = false;
    int32_t tab_strip_rows = 0;
    panetree::Pane* leaf = nullptr; // the leaf of a tiled pane
};

struct Frame_Divider {
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool vertical = false;
};

// A layout of the panes: leaves first, then the visible floating panes in raise order.
struct Frame_Layout {
    std::array<Frame_Rect, max_frame_rects> rects{};
    int32_t rect_count = 0;
    int32_t first_float_rect = 0;
    std::array<Frame_Divider, max_frame_dividers> dividers{};
    int32_t divider_count = 0;
};

// Lays the panes out in (0, top, width, height).
using Layout_Proc = void (*)(int32_t top, int32_t width, int32_t height, Frame_Layout* out);

struct Frame_Context {
    bool running = false;
    // A frame must be drawn; the frame clears it.
    bool dirty = false;
    // Set by the frame: when the next popup runs out (nanoseconds since the epoch), 0 for none.
    int64_t redraw_deadline = 0;
    Output_Mode output;
    Paint_Context paint;
    // No procedure: the focused pane (or `single_editor` without a pane tree) fills the screen.
    Layout_Proc layout = nullptr;
    editor::Editor* single_editor = nullptr;
};

struct Overlay {
    bool visible = false;
    int32_t x = 0, y = 0, w = 0, h = 0;
    int32_t first_row = 0;
    int32_t scroll = 0;
    int32_t rows = 0;
};

struct Doc_Panel {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// What the last frame drew.
extern Frame_Layout frame_layout;
extern Overlay overlay;
extern Doc_Panel doc_panel;

void frame(Frame_Context& ctx);

using Label_Proc = std::string_view (*)(int32_t index, void* user, std::pmr::memory_resource* mem);
void draw_tab_strip(int32_t x, int32_t y, int32_t width, int32_t count, int32_t active,
                    Label_Proc label, void* user, std::pmr::memory_resource* mem);
std::string_view _tab_label(int32_t index, void* user, std::pmr::memory_resource* mem);
std::string_view _pane_title(int32_t index, void* leaf, std::pmr::memory_resource* mem);
void draw_box(int32_t x, int32_t y, int32_t w, int32_t h, Rgb color);

void draw_float_overlay(const Frame_Context& ctx, std::pmr::memory_resource* mem);

// The text when it fits in `columns`; empty for columns ≤ 1; else its longest prefix of at most
// columns − 1 followed by "…".
std::string_view _fit(std::string_view text, int32_t columns, std::pmr::memory_resource* mem);
// Appends the lines of `text` wrapped to `columns` at blanks where it can.
void _wrap_lines(std::string_view text, int32_t columns, std::pmr::vector<std::string_view>& out);

// The title the console shows: the focused editor's base name; "editor" with no focused editor.
std::string_view focused_title(std::pmr::memory_resource* mem);
// Writes OSC 2 with the title when it differs from the last one sent.
void refresh_title(std::pmr::memory_resource* mem);
void set_title(std::string_view title);
// Forgets the title sent last (a new terminal session).
void reset_title();

} // namespace tui
