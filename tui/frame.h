#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>

#include "core/panetree/panetree.h"

#include "tui/paint.h"
#include "tui/screen.h"

namespace editor {
struct Editor;
}

// One terminal frame of the whole window model: the tab bar, every pane, dividers, floating panes
// with their borders, the list overlay with its documentation panel, the timed popups and the
// title, then the flush. It leaves the geometry it drew for the hit tests of the next input.
namespace tui {

constexpr int32_t max_frame_rects = 32;
constexpr int32_t max_frame_dividers = 32;

struct Overlay {
    bool visible = false;
    int32_t x = 0, y = 0, w = 0, h = 0;
    int32_t first_row = 0;
    int32_t scroll = 0;
    int32_t rows = 0;
    bool cut = false; // a hover whose text did not all fit in the box
};

struct Doc_Panel {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// What the last frame drew: leaves first, then the visible floating panes (their inner
// rectangles), the dividers, the list overlay and the documentation panel.
extern std::array<panetree::Pane_Rect, max_frame_rects> frame_rects;
extern int64_t frame_rect_count;
// The id of each rectangle's editor when it was drawn: an editor closed since, or a new one made
// in its memory, no longer matches.
extern std::array<int64_t, max_frame_rects> frame_rect_ids;
extern int64_t frame_first_float_rect;
extern std::array<panetree::Divider, max_frame_dividers> frame_dividers;
extern int64_t frame_divider_count;
extern Overlay overlay;
extern Doc_Panel doc_panel;

// In place of panetree::layout (tests): fills rects and dividers and returns the rect count,
// setting the divider count and the index of the first floating pane.
using Layout_Proc = int64_t (*)(int32_t top, int32_t width, int32_t height,
                                std::span<panetree::Pane_Rect> rects,
                                std::span<panetree::Divider> dividers, int64_t& divider_count,
                                int64_t& first_float_rect);
extern Layout_Proc layout_override;

// Draws one frame when tui::running and tui::dirty are set; clears tui::dirty and sets
// tui::redraw_deadline to the next popup expiry.
void frame();

using Label_Proc = std::string_view (*)(int32_t index, void* user, std::pmr::memory_resource* mem);
void draw_tab_strip(int32_t x, int32_t y, int32_t width, int32_t count, int32_t active,
                    Label_Proc label, void* user, std::pmr::memory_resource* mem);
std::string_view _tab_label(int32_t index, void* user, std::pmr::memory_resource* mem);
std::string_view _pane_title(int32_t index, void* leaf, std::pmr::memory_resource* mem);
void draw_box(int32_t x, int32_t y, int32_t w, int32_t h, Rgb color);

void draw_float_overlay(const Paint_Context& ctx, std::pmr::memory_resource* mem);
// The drop target of a pane drag: a translucent tint with a box around it.
void draw_drop_target();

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
