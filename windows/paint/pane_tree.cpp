/*
 * Paints the file tree pane: a fixed header row with five buttons, and the scrolled rows beneath
 * it. paint_tree_pane derives the sizes from the font cell, syncs the tree's view, takes the
 * colours once into a Palette, and lets a Painter draw each visible row and finally the header.
 * tree_hit_metrics passes the same sizes on for hit testing, so a size changed in tree_geometry
 * reaches both. Icons are short polylines in a unit square, built once at start-up and scaled when
 * painted.
 */
#include "windows/paint/pane_tree.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "core/buffer/cursor.h"
#include "core/editor/editor.h"
#include "core/editor/theme.h"
#include "core/filetree/filetree.h"
#include "core/filetree/git_status.h"
#include "core/filetree/model.h"
#include "windows/base/app.h"
#include "windows/paint/frame_compose.h"
#include "windows/paint/paint_list.h"

namespace windows {

namespace {

using editor::Slot;
using filetree::Git_Kind;
using filetree::Row;
using filetree::Row_Kind;

// Rounds halves up for the positive sizes used here: 10.8 gives 11. A negative value would be
// pulled towards zero instead, -1.2 giving 0.
float nearest(float v) {
    return std::trunc(v + 0.5f);
}

using Polyline = std::initializer_list<Paint_Point>;

// Keeps at most four lines of 17 points each and silently drops the rest, so a longer outline has
// to be split or simplified. Coordinates are fractions of the icon's square, with y growing
// downwards.
Vector_Icon make_icon(std::initializer_list<Polyline> lines) {
    Vector_Icon icon;
    for (const Polyline& line : lines) {
        if (icon.polylines == 4) break;
        uint8_t n = 0;
        for (Paint_Point p : line)
            if (n < 17) icon.points[icon.polylines][n++] = p;
        icon.counts[icon.polylines++] = n;
    }
    return icon;
}

const Vector_Icon chevron_collapsed = make_icon({{{0.40f, 0.26f}, {0.64f, 0.50f}, {0.40f, 0.74f}}});
// The collapsed chevron with x and y swapped, which turns it from pointing right to pointing down.
const Vector_Icon chevron_expanded = make_icon({{{0.26f, 0.40f}, {0.50f, 0.64f}, {0.74f, 0.40f}}});

// The outlines most icons start from: a sheet with a folded corner, a closed folder.
const Vector_Icon sheet = make_icon({{{0.22f, 0.08f},
                                      {0.60f, 0.08f},
                                      {0.80f, 0.28f},
                                      {0.80f, 0.92f},
                                      {0.22f, 0.92f},
                                      {0.22f, 0.08f}}});
// This and the sheet must stay above the icon tables: objects in one file are initialised from top
// to bottom, and on() copies the outlines while the tables are being built.
const Vector_Icon folder = make_icon({{{0.08f, 0.24f},
                                       {0.40f, 0.24f},
                                       {0.48f, 0.34f},
                                       {0.92f, 0.34f},
                                       {0.92f, 0.82f},
                                       {0.08f, 0.82f},
                                       {0.08f, 0.24f}}});

// The outline with the lines drawn on it.
Vector_Icon on(const Vector_Icon& outline, std::initializer_list<Polyline> lines) {
    // The outline takes the first places, so a sheet or folder leaves room for three more lines.
    // The document icon uses all three; a fourth would be lost.
    Vector_Icon icon = outline;
    Vector_Icon rest = make_icon(lines);
    for (uint8_t k = 0; k < rest.polylines && icon.polylines < 4; ++k) {
        // Copies the full row of points, used or not; the count copied next tells how many belong
        // to the line.
        std::copy_n(rest.points[k], 17, icon.points[icon.polylines]);
        icon.counts[icon.polylines++] = rest.counts[k];
    }
    return icon;
}

// By icon kind: file, folder, open folder, code, markup, style, settings, document, image,
// archive, binary.
const Vector_Icon file_icons[11] = {
    on(sheet, {{{0.60f, 0.08f}, {0.60f, 0.28f}, {0.80f, 0.28f}}}),
    folder,
    make_icon({{{0.08f, 0.82f},
                {0.08f, 0.24f},
                {0.40f, 0.24f},
                {0.48f, 0.34f},
                {0.84f, 0.34f},
                {0.84f, 0.46f}},
               {{0.08f, 0.82f}, {0.24f, 0.46f}, {0.96f, 0.46f}, {0.80f, 0.82f}, {0.08f, 0.82f}}}),
    make_icon({{{0.38f, 0.26f}, {0.14f, 0.50f}, {0.38f, 0.74f}},
               {{0.62f, 0.26f}, {0.86f, 0.50f}, {0.62f, 0.74f}}}),
    make_icon({{{0.34f, 0.30f}, {0.12f, 0.50f}, {0.34f, 0.70f}},
               {{0.66f, 0.30f}, {0.88f, 0.50f}, {0.66f, 0.70f}},
               {{0.56f, 0.22f}, {0.44f, 0.78f}}}),
    make_icon({{{0.66f, 0.20f},
                {0.44f, 0.20f},
                {0.40f, 0.30f},
                {0.40f, 0.44f},
                {0.30f, 0.50f},
                {0.40f, 0.56f},
                {0.40f, 0.70f},
                {0.44f, 0.80f},
                {0.66f, 0.80f}}}),
    make_icon({{{0.16f, 0.30f}, {0.84f, 0.30f}},
               {{0.16f, 0.50f}, {0.84f, 0.50f}},
               {{0.16f, 0.70f}, {0.84f, 0.70f}},
               {{0.36f, 0.22f}, {0.36f, 0.38f}}}),
    on(sheet, {{{0.34f, 0.42f}, {0.68f, 0.42f}},
               {{0.34f, 0.58f}, {0.68f, 0.58f}},
               {{0.34f, 0.74f}, {0.58f, 0.74f}}}),
    make_icon({{{0.12f, 0.18f}, {0.88f, 0.18f}, {0.88f, 0.82f}, {0.12f, 0.82f}, {0.12f, 0.18f}},
               {{0.12f, 0.74f}, {0.40f, 0.46f}, {0.58f, 0.64f}, {0.70f, 0.54f}, {0.88f, 0.72f}}}),
    on(sheet, {{{0.46f, 0.08f}, {0.46f, 0.50f}},
               {{0.40f, 0.50f}, {0.52f, 0.50f}, {0.52f, 0.62f}, {0.40f, 0.62f}, {0.40f, 0.50f}}}),
    make_icon({{{0.20f, 0.20f}, {0.80f, 0.20f}, {0.80f, 0.80f}, {0.20f, 0.80f}, {0.20f, 0.20f}},
               {{0.36f, 0.36f}, {0.64f, 0.36f}, {0.64f, 0.64f}, {0.36f, 0.64f}, {0.36f, 0.36f}}}),
};

// In the order of the header's hit zones: new file, new directory, refresh, collapse all, up.
const Vector_Icon header_buttons[5] = {
    on(sheet, {{{0.51f, 0.40f}, {0.51f, 0.76f}}, {{0.33f, 0.58f}, {0.69f, 0.58f}}}),
    on(folder, {{{0.50f, 0.44f}, {0.50f, 0.72f}}, {{0.36f, 0.58f}, {0.64f, 0.58f}}}),
    make_icon({{{0.78f, 0.36f},
                {0.70f, 0.24f},
                {0.58f, 0.16f},
                {0.44f, 0.16f},
                {0.30f, 0.22f},
                {0.20f, 0.34f},
                {0.16f, 0.50f},
                {0.20f, 0.66f},
                {0.30f, 0.78f},
                {0.44f, 0.84f},
                {0.58f, 0.84f},
                {0.70f, 0.76f},
                {0.80f, 0.62f}},
               {{0.80f, 0.16f}, {0.78f, 0.36f}, {0.58f, 0.34f}}}),
    make_icon({{{0.14f, 0.14f}, {0.86f, 0.14f}, {0.86f, 0.86f}, {0.14f, 0.86f}, {0.14f, 0.14f}},
               {{0.30f, 0.50f}, {0.70f, 0.50f}}}),
    make_icon({{{0.50f, 0.84f}, {0.50f, 0.18f}}, {{0.24f, 0.44f}, {0.50f, 0.18f}, {0.76f, 0.44f}}}),
};

// The colours of one painted tree, each taken once: a frame has only so many colour slots.
struct Palette {
    const Paint_Color* row_open = nullptr;
    const Paint_Color* row_hover = nullptr;
    const Paint_Color* row_selected = nullptr;
    const Paint_Color* accent = nullptr; // the directory colour at full opacity
    const Paint_Color* guide = nullptr;
    const Paint_Color* chevron = nullptr;
    const Paint_Color* chevron_solid = nullptr;
    const Paint_Color* comment = nullptr;
    const Paint_Color* dir_name = nullptr;
    const Paint_Color* file_name = nullptr;
    // Indexed by git kind and filled on first use; null means the colour has not been taken in
    // this paint.
    const Paint_Color* git[7] = {};
    // Indexed by theme slot and filled on first use, together with icon_fill, so a null here
    // stands for both.
    const Paint_Color* icon[editor::theme_slot_count] = {};
    const Paint_Color* icon_fill[editor::theme_slot_count] = {};
};

// A colour of the paint theme at full opacity.
const Paint_Color* solid(Slot slot) {
    const editor::Color& c = current_paint_theme()[slot];
    return paint_color(c.r, c.g, c.b, 1);
}

// The colour of a git state's name and mark, at full opacity.
Slot marker_slot(Git_Kind kind) {
    switch (kind) {
    case Git_Kind::Untracked: return Slot::Tree_Git_Untracked;
    case Git_Kind::Added: return Slot::Gitdiff_Added;
    case Git_Kind::Modified: return Slot::Gitdiff_Modified;
    case Git_Kind::Deleted: return Slot::Gitdiff_Deleted;
    case Git_Kind::Conflict: return Slot::Diag_Error;
    default: return Slot::Syn_Comment;
    }
}

// Relies on the enum's order. A kind inserted between these two would count as marked, and would
// get the comment colour and the letter U until the switches around here know it.
bool marked(Git_Kind kind) {
    return kind >= Git_Kind::Untracked && kind <= Git_Kind::Conflict;
}

const char* git_letter(Git_Kind kind) {
    switch (kind) {
    case Git_Kind::Untracked: return "?";
    case Git_Kind::Added: return "A";
    case Git_Kind::Modified: return "M";
    case Git_Kind::Deleted: return "D";
    default: return "U";
    }
}

// Draws single rows and the header at positions the caller gives. It only refers to the geometry
// and the palette, so both must outlive it; the palette fills up as rows ask for colours.
struct Painter {
    const App& app;
    const Tree_Geometry& g;
    Palette& pal;
    bool focused;
    float x, width;

    const Paint_Color* git_colour(Git_Kind kind) {
        // Keeps the index inside the seven entries; larger kinds share entry 0.
        int k = int(kind) < 7 ? int(kind) : 0;
        if (!pal.git[k]) pal.git[k] = solid(marker_slot(kind));
        return pal.git[k];
    }

    void icon_colours(const Row& r, const Paint_Color** line, const Paint_Color** fill) {
        // A directory takes the directory colour whatever its tint. A tint outside the theme's
        // slots falls back to the text colour, which also keeps the palette index in range.
        int slot = r.kind == Row_Kind::Dir ? int(Slot::Tree_Dir_Fg) : int(r.tint);
        if (slot < 0 || slot >= editor::theme_slot_count) slot = int(Slot::Syn_Text);
        if (!pal.icon[slot]) {
            const editor::Color& c = current_paint_theme()[Slot(slot)];
            pal.icon[slot] = paint_color(c.r, c.g, c.b, 1);
            pal.icon_fill[slot] = paint_color(c.r, c.g, c.b, 0.16f);
        }
        *line = pal.icon[slot];
        *fill = pal.icon_fill[slot];
    }

    // Draws from back to front: background, accent bar, guides, chevron, icon, name, git mark. The
    // horizontal positions build on each other from left to right, while the git column is
    // measured back from the right edge.
    void row(const Row& r, float ry) {
        float rh = g.row_height;
        // Selection replaces the open and hover backgrounds, whereas those two can lie over each
        // other.
        if (!r.selected) {
            if (r.open) paint_fill_rect(pal.row_open, x, ry, width, rh);
            if (r.hovered) paint_fill_rect(pal.row_hover, x, ry, width, rh);
        } else {
            paint_fill_rect(pal.row_selected, x, ry, width, rh);
            // A second coat makes a translucent selection colour stronger in the focused pane.
            if (focused) paint_fill_rect(pal.row_selected, x, ry, width, rh);
        }
        if (r.selected || r.focused_open) paint_fill_rect(pal.accent, x, ry, 2, rh);
        if (r.kind == Row_Kind::Empty) {
            paint_text_clipped_utf8(app, r.text, x + g.pad, ry, width - g.pad, pal.comment);
            return;
        }
        // Bounds both the indentation and the number of guides painted for one row.
        int32_t depth = std::clamp(r.depth, 0, 32);
        float base = x + g.pad;
        for (int32_t i = 0; i < depth; ++i) {
            // One guide per level, through the middle of that level's chevron column. With x 0,
            // pad 5, indent 11 and chevron 8, depth 2 puts them at 9 and 20.
            float gx = base + float(i) * g.indent + g.chevron / 2;
            // For a last child the innermost guide stops at mid-row, closing the branch; the outer
            // ones run through.
            float h = i + 1 == depth && r.last_child ? rh / 2 : rh;
            paint_fill_rect(pal.guide, gx, ry, 1, h);
        }
        float cx = base + float(depth) * g.indent;
        if (r.kind == Row_Kind::Dir && r.chevron != 0)
            paint_vector_icon(r.chevron == 2 ? chevron_expanded : chevron_collapsed, cx, ry,
                              g.chevron, rh, 0.62f * std::min(g.chevron, rh), pal.chevron);
        // The chevron's width is skipped even when none is drawn, so files and directories of the
        // same depth line up.
        float ix = cx + g.chevron;
        const Paint_Color *line = nullptr, *fill = nullptr;
        icon_colours(r, &line, &fill);
        if (r.kind == Row_Kind::File)
            paint_fill_rect(fill, ix + (g.icon_box - g.icon_size) / 2, ry + (rh - g.icon_size) / 2,
                            g.icon_size, g.icon_size);
        // The table has 11 icons; a larger number leaves the box without a drawing.
        if (r.icon < 11)
            paint_vector_icon(file_icons[r.icon], ix, ry, g.icon_box, rh, g.icon_size, line);

        float name_x = ix + g.icon_box + g.icon_gap;
        // The name ends where the git column starts: for x 0, width 200, pad 5 and column 9 that
        // is 186. Without git status the column is 0 and the name gains its space.
        float limit = x + width - g.pad - g.git_column;
        const Paint_Color* name = nullptr;
        // The dimmed colour wins over the git colour, so a modified dotfile has a dim name but
        // still gets its mark below.
        if (r.git == Git_Kind::Ignored || r.dotfile)
            name = pal.comment;
        else if (marked(r.git))
            name = git_colour(r.git);
        else
            name = r.kind == Row_Kind::Dir ? pal.dir_name : pal.file_name;
        paint_text_clipped_utf8(app, r.text, name_x, ry, limit - name_x, name);

        if (g.git_column <= 0 || !marked(r.git)) return;
        // Directories get a dot centred in the column, files a letter. The letter's room reaches
        // to the pane's edge, across the right pad.
        if (r.kind == Row_Kind::Dir) {
            float radius = std::min(g.git_column * 0.28f, rh * 0.16f);
            float mx = limit + g.git_column / 2, my = ry + rh / 2;
            paint_fill_ellipse(git_colour(r.git),
                               {mx - radius, my - radius, mx + radius, my + radius});
        } else {
            float lx = limit + g.git_column * 0.2f;
            paint_text_clipped_utf8(app, git_letter(r.git), lx, ry, x + width - lx,
                                    git_colour(r.git));
        }
    }

    void header(const Row& r, float y) {
        float rh = g.row_height;
        paint_fill_rect(paint_theme_color(Slot::Statusbar_Dim_Bg), x, y, width, rh);
        paint_fill_rect(paint_theme_color(Slot::Sep), x, y + rh - 1, width, 1);
        // Where the buttons start, counted back from the right edge. With width 200, pad 5,
        // buttons of 12 and gaps of 2 they take 68 and start at 127, leaving the title 117 after a
        // pad on either side.
        float offset = width - g.pad - (5 * g.button + 4 * g.button_gap);
        float by = y + (rh - g.button) / 2;
        for (int i = 0; i < 5; ++i)
            paint_vector_icon(header_buttons[i], x + offset + float(i) * (g.button + g.button_gap),
                              by, g.button, g.button, nearest(g.button * 0.8f), pal.chevron_solid);
        paint_text_clipped_utf8(app, r.text, x + g.pad, y, offset - 2 * g.pad,
                                paint_theme_color(Slot::Line_Num_Active));
    }
};

} // namespace

// Derives the horizontal sizes from the cell width and rounds them to whole units; the row height
// stays as given. A cell 8 wide and 20 high gives pad 5, indent 11, chevron 8, icon box 12 and git
// column 9.
Tree_Geometry tree_geometry(const App& app, bool git_status) {
    float cw = app.cell_width, rh = app.line_height;
    Tree_Geometry g;
    g.row_height = rh;
    g.pad = nearest(cw * 0.6f);
    g.indent = nearest(cw * 1.35f);
    g.chevron = nearest(cw * 1.05f);
    g.icon_box = nearest(cw * 1.45f);
    // Limited by the box as well as the row: at 8 by 20 the height would allow 16, but the box
    // holds it to 12.
    g.icon_size = std::min(g.icon_box, nearest(rh * 0.78f));
    g.icon_gap = nearest(cw * 0.35f);
    g.git_column = git_status ? nearest(cw * 1.1f) : 0;
    g.button = std::min(nearest(rh * 0.72f), nearest(cw * 1.55f));
    g.button_gap = std::max(nearest(cw * 0.28f), 2.0f);
    return g;
}

// Must be given the geometry that was painted with, or the mouse would hit something other than
// what is shown.
filetree::Metrics tree_hit_metrics(const Tree_Geometry& g) {
    filetree::Metrics m;
    m.row_height = g.row_height;
    m.pad_x = g.pad;
    m.indent = g.indent;
    m.chevron_w = g.chevron;
    m.status_w = g.git_column;
    m.button = g.button;
    m.gap = g.button_gap;
    return m;
}

void paint_tree_pane(App& app, editor::Editor* e, int32_t focused, int32_t x, int32_t y,
                     int32_t width, int32_t body_height) {
    // The size checks also protect the division by the row height further down.
    if (!e || app.line_height <= 0 || app.cell_width <= 0 || width <= 0 || body_height <= 0) return;
    Tree_Geometry g = tree_geometry(app, filetree::status_loaded);
    float rh = g.row_height;
    // Called before the top line and the rows are read, so this frame draws from the state it
    // leaves behind.
    filetree::sync_view(float(body_height), rh);
    float fx = float(x), fy = float(y), fw = float(width);
    // Cuts off a partly visible last row. No return may come between this and the pop at the end.
    paint_push_clip_rect({fx, fy, fx + fw, fy + float(body_height)});

    Palette pal;
    pal.row_open = paint_theme_color(Slot::Tree_Row_Open);
    pal.row_hover = paint_theme_color(Slot::Tree_Row_Hover);
    pal.row_selected = paint_theme_color(Slot::Tree_Row_Selected);
    pal.accent = solid(Slot::Tree_Dir_Fg);
    pal.guide = paint_theme_color(Slot::Tree_Indent_Guide);
    pal.chevron = paint_theme_color(Slot::Tree_Chevron);
    pal.chevron_solid = solid(Slot::Tree_Chevron);
    pal.comment = paint_theme_color(Slot::Syn_Comment);
    pal.dir_name = paint_theme_color(Slot::Tree_Dir_Fg);
    pal.file_name = paint_theme_color(Slot::Syn_Text);
    Painter p{app, g, pal, focused != 0, fx, fw};

    int64_t top = e->cursor && e->rope ? e->cursor->top : 1;
    int64_t end = filetree::rows.empty() ? 2 : int64_t(filetree::rows.size()) + 1;
    // Slot 0 belongs to the header, so the last slot starts at or just above the lower edge. A
    // height of 110 with rows of 20 gives five slots, the fifth at 100 and half visible.
    int64_t slots = int64_t(std::trunc(float(body_height) / rh));
    for (int64_t s = 1; s <= slots; ++s) {
        int64_t line = top + s - 1;
        if (line < 0 || line >= end) break;
        Row r = filetree::row_at(line);
        if (!r.valid) break;
        if (r.kind == Row_Kind::Header) continue;
        p.row(r, fy + float(s) * rh);
    }
    Row header = filetree::row_at(0);
    if (header.valid) p.header(header, fy);
    paint_pop_clip();
}

} // namespace windows
