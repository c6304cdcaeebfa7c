// The [debug] pane's decorations. The toolbar's buttons are drawn as polylines in a square icon
// box centred on each two-cell button slot, so they scale with the font.
#include "windows/paint/pane_debug.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include "core/debug/client.h"
#include "core/debug/session.h"
#include "windows/base/app.h"

namespace windows {

namespace {

constexpr float pi = 3.14159265358979323846f;
constexpr int button_count = 6;

// Builds a Vector_Icon one polyline per call. Both methods return the builder, so an icon is one
// chained expression on a temporary, and the finished icon is copied out at its end.
struct Icon_Builder {
    Vector_Icon icon;

    Icon_Builder& line(std::initializer_list<Paint_Point> points) {
        uint8_t k = icon.polylines++;
        for (Paint_Point p : points) icon.points[k][icon.counts[k]++] = p;
        return *this;
    }
    // 17 points of the circle of radius r around (cx, cy), from angle a0 in steps of da.
    Icon_Builder& arc(float cx, float cy, float r, float a0, float da) {
        uint8_t k = icon.polylines++;
        // Seventeen points make sixteen segments, so the sweep is 16 * da. As y grows downwards,
        // a0 = pi with da = pi / 16 runs from the left over the top to the right.
        for (int j = 0; j < 17; j++) {
            float a = a0 + da * float(j);
            icon.points[k][icon.counts[k]++] = {cx + r * std::cos(a), cy + r * std::sin(a)};
        }
        return *this;
    }
};

// Continue, step over, step in, step out and restart; stop is a filled square.
const std::array<Vector_Icon, button_count - 1> button_icons = [] {
    std::array<Vector_Icon, button_count - 1> icons;
    icons[0] =
        Icon_Builder{}.line({{0.28f, 0.16f}, {0.80f, 0.50f}, {0.28f, 0.84f}, {0.28f, 0.16f}}).icon;
    // The half circle ends at (0.46 + 0.32, 0.66) = (0.78, 0.66), the middle point of the
    // arrowhead.
    icons[1] = Icon_Builder{}
                   .arc(0.46f, 0.66f, 0.32f, pi, pi / 16)
                   .line({{0.65f, 0.53f}, {0.78f, 0.66f}, {0.91f, 0.53f}})
                   .icon;
    icons[2] = Icon_Builder{}
                   .line({{0.50f, 0.14f}, {0.50f, 0.78f}})
                   .line({{0.28f, 0.56f}, {0.50f, 0.82f}, {0.72f, 0.56f}})
                   .icon;
    icons[3] = Icon_Builder{}
                   .line({{0.50f, 0.86f}, {0.50f, 0.22f}})
                   .line({{0.28f, 0.44f}, {0.50f, 0.18f}, {0.72f, 0.44f}})
                   .icon;
    // The sweep is 16 * 5 / 16 = 5 radians, from -0.287611 to 4.712389, which is 3 pi / 2, so the
    // arc ends at the arrowhead's tip (0.50, 0.18).
    icons[4] = Icon_Builder{}
                   .arc(0.50f, 0.50f, 0.32f, -0.287611f, 5.0f / 16)
                   .line({{0.37f, 0.05f}, {0.50f, 0.18f}, {0.37f, 0.31f}})
                   .icon;
    return icons;
}();

void paint_toolbar(const App& app, const Paint_Color* colour, float text_x, float row_y) {
    float cw = app.cell_width, lh = app.line_height;
    // The smaller side wins, so the box fits both row and slot: 8 x 16 cells give min(12.48, 16) =
    // 12.48, 10 x 30 cells give min(23.4, 20) = 20.
    float s = std::min(lh * 0.78f, 2 * cw);
    for (int k = 0; k < button_count; k++) {
        // Slots are two cells wide with one cell before each: button 0 starts at cell 1, button 5
        // at cell 16.
        float slot_x = text_x + float(3 * k + 1) * cw;
        if (k < button_count - 1) {
            paint_vector_icon(button_icons[size_t(k)], slot_x, row_y, 2 * cw, lh, s, colour);
            continue;
        }
        float left = slot_x + (2 * cw - s) / 2, top = row_y + (lh - s) / 2, g = s * 0.22f;
        paint_fill_rect(colour, left + g, top + g, s - 2 * g, s - 2 * g);
    }
}

} // namespace

bool debug_toolbar_lit() {
    return debug::session && debug::session->state == debug::State::Paused;
}

void paint_debug_pane_row(const App& app, const Debug_Pane_Colours& c,
                          const debug::Pane_Row_Deco& deco, float body_x, float body_w,
                          float text_x, float row_y, bool first) {
    float cw = app.cell_width, lh = app.line_height;
    bool current = deco.flags & debug::row_selected_frame;
    if (current) paint_fill_rect(c.row_active, body_x, row_y, body_w, lh);
    for (int i = 0; i < deco.guide_count; i++)
        paint_fill_rect(c.line_num, text_x + cw * float(deco.guide_col) + 2 * cw * float(i), row_y,
                        1, lh);
    // The band and guides above repeat on every wrap segment; the marks below stand once per line.
    if (!first) return;
    if (deco.flags & debug::row_watch_failed) {
        float cx = body_x + cw / 2, cy = row_y + lh / 2, r = std::min(cw * 0.34f, lh * 0.2f);
        paint_fill_ellipse(c.error, {cx - r, cy - r, cx + r, cy + r});
    }
    if (deco.kind == debug::Pane_Row_Kind::Toolbar) {
        // Both colours are required although only c.toolbar is drawn with, so a frame that ran out
        // of colours has no toolbar.
        if (c.line_num && c.chevron) paint_toolbar(app, c.toolbar, text_x, row_y);
        // Returning here keeps a toolbar record's expander_col from drawing a chevron.
        return;
    }
    if (deco.expander_col < 0) return;
    bool open = deco.expander == debug::expander_expanded;
    // The current row gets a closed chevron even without an expander; a leaf elsewhere gets none.
    if (open || deco.expander == debug::expander_collapsed || current)
        paint_fold_chevron(app, text_x + cw * float(deco.expander_col), row_y, open, c.chevron);
}

} // namespace windows
