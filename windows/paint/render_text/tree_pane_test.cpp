// The file tree pane in a whole window frame with the real fonts: the sidebar opened as the user
// opens it, recorded by the window's own composition.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/app_memory/app_memory.h"
#include "core/editor/pane_style.h"
#include "core/editor/status.h"
#include "core/editor/theme.h"
#include "core/filetree/filetree.h"
#include "core/filetree/git_status.h"
#include "core/float/float.h"
#include "core/grep/grep.h"
#include "core/panetree/panetree.h"
#include "tests/support/temp_dir.h"
#include "windows/base/app.h"
#include "windows/main.h"
#include "windows/paint/frame_compose.h"
#include "windows/paint/paint_list.h"
#include "windows/paint/pane_tree.h"
#include "windows/paint/render_text/font_window_test_support.h"
#include "windows/paint/render_text/text_engine.h"

namespace {

using editor::Slot;
using windows::Paint_Command;
using windows::Paint_Kind;

// Builds a small directory on disk, opens the sidebar over it and composes one frame, then checks
// the recorded paint commands rather than pixels. A test calls compose() first: it fills the
// shared windows::paint_list that text() and text_of() read, and the pointers text() returns hold
// only until that list is recorded again. Expected positions come from the pane slot plus the
// tree's own geometry, so they follow the font's real sizes.
struct Tree_Window : render_test::Font_Window {
    std::string base = render_test::real_path(dir.path);
    // Read when the fixture is constructed, before a test can change the global flag, so TearDown
    // can put it back.
    bool saved_status = filetree::status_loaded;
    void SetUp() override {
        open_window(640, 400);
        // A failed ASSERT inside open_window returns only from that function, so setup has to stop
        // here itself.
        if (HasFatalFailure()) return;
        // The root and the files below must be in place before the toggle, which opens the tree on
        // them.
        grep::set_root_override(base);
        ASSERT_EQ(::mkdir((base + "/src").c_str(), 0700), 0);
        testsupport::write_text(base + "/src/main.c", "int main;\n");
        testsupport::write_text(base + "/a_file_name_far_too_long_for_the_sidebar_to_show.txt", "");
        testsupport::write_text(base + "/notes.txt", "notes\n");
        filetree::toggle();
        ASSERT_NE(filetree::tree_editor, nullptr);
    }
    void TearDown() override {
        filetree::status_loaded = saved_status;
        close_window();
        render_test::forget_tree();
    }
    // Composes the frame; the tree's pane slot.
    const windows::Pane_Slot* compose() {
        windows::paint_begin();
        windows::compose_window_frame(windows::app);
        // Slots are matched by editor pointer; null means the tree has no tiled pane in this
        // frame.
        for (int32_t i = 0; i < windows::app.pane_slot_count; i++)
            if (windows::app.pane_slots[i].editor == filetree::tree_editor)
                return &windows::app.pane_slots[i];
        return nullptr;
    }
    // Compares exactly, without tolerance. With `solid` the alpha must be 1 whatever the theme's
    // alpha is.
    static bool is(const windows::Paint_Color& c, Slot slot, bool solid = false) {
        const editor::Color& t = editor::theme[slot];
        return c.r == t.r && c.g == t.g && c.b == t.b && c.a == (solid ? 1.0f : t.a);
    }
    static std::u16string text_of(const Paint_Command& c) {
        return {windows::paint_list.text.data() + c.start, c.count};
    }
    // Matches a whole text command, not a part of one, so a shortened name is not found under its
    // full name. The first match wins.
    static const Paint_Command* text(std::u16string_view s) {
        for (const Paint_Command& c : windows::paint_list.commands)
            if (c.kind() == Paint_Kind::Text && text_of(c) == s) return &c;
        return nullptr;
    }
};

TEST_F(Tree_Window, TheSidebarShowsItsHeaderRowsAndGitMarksInTheFrame) {
    filetree::status_loaded = true;
    // The mark is written by hand, so no repository is needed. `deco` runs parallel to `rows`;
    // only the low byte is replaced, so 0x0305 becomes 0x0300 | Modified. This must come before
    // compose(), which draws from it.
    for (size_t i = 0; i < filetree::rows.size(); i++)
        if (filetree::rows[i].name == "notes.txt")
            filetree::deco[i] = filetree::Deco((filetree::deco[i] & 0xff00) |
                                               uint16_t(filetree::Git_Kind::Modified));
    const windows::Pane_Slot* s = compose();
    ASSERT_NE(s, nullptr) << "the tree is a tiled pane of the frame";
    windows::Tree_Geometry g = windows::tree_geometry(windows::app, true);
    float rh = windows::app.line_height;

    bool header = false;
    // Left, top and right edges must all match, so a fill narrower than the pane does not count as
    // the header.
    for (const Paint_Command& c : windows::paint_list.commands)
        header |= c.kind() == Paint_Kind::Fill_Rect && c.rect.x0 == float(s->x) &&
                  c.rect.y0 == float(s->y) && c.rect.x1 == float(s->x + s->w) &&
                  is(c.color, Slot::Statusbar_Dim_Bg);
    EXPECT_TRUE(header);
    // Directories first: src, then the files by name.
    const Paint_Command* src = text(u"src");
    ASSERT_NE(src, nullptr);
    // The header takes the first line, so src lies one line down: a pane at y 0 with 20-pixel
    // lines puts it at 20.
    EXPECT_EQ(src->point.y, float(s->y) + rh);
    EXPECT_EQ(src->point.x, float(s->x) + g.pad + g.chevron + g.icon_box + g.icon_gap);
    EXPECT_TRUE(is(src->color, Slot::Tree_Dir_Fg));
    const Paint_Command* notes = text(u"notes.txt");
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(is(notes->color, Slot::Gitdiff_Modified, true));
    const Paint_Command* m = text(u"M");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->point.y, notes->point.y);
    // With a pane ending at 200, a pad of 8 and a git column of 20, the mark starts at 200 - 8 -
    // 20 + 4 = 176.
    EXPECT_EQ(m->point.x, float(s->x + s->w) - g.pad - g.git_column + g.git_column * 0.2f);
    // The long name is cut with an ellipsis before the git column.
    EXPECT_EQ(text(u"a_file_name_far_too_long_for_the_sidebar_to_show.txt"), nullptr);
    const Paint_Command* dots = text(u"\u2026");
    ASSERT_NE(dots, nullptr);
    // The mark belongs to another row, but its x serves as the column's limit here.
    EXPECT_LE(dots->point.x + windows::app.cell_width, m->point.x);
}

// The window's header buttons land where the tree's hit test looks for them at these font sizes.
TEST_F(Tree_Window, TheHeaderButtonsAreWhereTheHitTestFindsThem) {
    const windows::Pane_Slot* s = compose();
    ASSERT_NE(s, nullptr);
    windows::Tree_Geometry g = windows::tree_geometry(windows::app, filetree::status_loaded);
    filetree::Metrics hit = windows::tree_hit_metrics(g);
    int found = 0;
    float header_bottom = float(s->y) + windows::app.line_height;
    for (const Paint_Command& c : windows::paint_list.commands) {
        // The colour alone is not enough, as chevrons in the rows may share it; the bounds below
        // keep only what starts in the header line.
        if (c.kind() != Paint_Kind::Path || !is(c.color, Slot::Tree_Chevron, true)) continue;
        windows::Paint_Point p = windows::paint_list.points[c.start];
        if (p.y >= header_bottom || p.x < float(s->x) || p.x >= float(s->x + s->w)) continue;
        // The hit test takes coordinates relative to the pane, so its origin is subtracted.
        filetree::Hit h =
            filetree::hit_test(hit, p.x - float(s->x), p.y - float(s->y), float(s->w), 1);
        // Relies on the enum's order: zones declared before Btn_New_File fail.
        EXPECT_GE(h.zone, filetree::Hit_Zone::Btn_New_File) << p.x;
        EXPECT_EQ(h.line, 0);
        found++;
    }
    // Counts paths, not buttons, and keeps the loop from passing with nothing checked.
    EXPECT_GE(found, 5);
}

// A text colour set by `:pane` for the tree's family colours everything the tree draws in the text
// colour: a plain file's name and its icon alike.
TEST_F(Tree_Window, AFamilyTextColourColoursAPlainFilesIconAsItsName) {
    auto saved_styles = editor::pane_styles;
    filetree::tree_editor->pane_family = editor::Pane_Family::Results;
    const editor::Color family{0.9f, 0.2f, 0.1f, 1};
    editor::pane_style_set_color(editor::Pane_Family::Results, editor::Pane_Prop::Fg, family, true);
    const windows::Pane_Slot* s = compose();
    // Restored before the first ASSERT, which could leave the test early; the recorded commands
    // already carry their colours.
    editor::pane_styles = saved_styles;
    ASSERT_NE(s, nullptr);
    const Paint_Command* notes = text(u"notes.txt");
    ASSERT_NE(notes, nullptr);
    auto same_rgb = [](const windows::Paint_Color& c, const editor::Color& t) {
        return c.r == t.r && c.g == t.g && c.b == t.b;
    };
    auto in_family = [&](const windows::Paint_Color& c) { return same_rgb(c, family); };
    EXPECT_TRUE(in_family(notes->color));
    // The icon's lines and the square under it, on the name's row left of the name.
    int lines = 0, squares = 0, live = 0;
    float y0 = notes->point.y, y1 = y0 + windows::app.line_height;
    for (const Paint_Command& c : windows::paint_list.commands) {
        bool path = c.kind() == Paint_Kind::Path, fill = c.kind() == Paint_Kind::Fill_Rect;
        if (!path && !fill) continue;
        windows::Paint_Point p =
            path ? windows::paint_list.points[c.start] : windows::Paint_Point{c.rect.x0, c.rect.y0};
        // Keeps what starts within the name's line and left of the name. The 2-pixel margin leaves
        // out fills that start at the pane's left edge, such as a full-width row background.
        if (p.y < y0 || p.y >= y1 || p.x >= notes->point.x || p.x <= float(s->x) + 2) continue;
        if (in_family(c.color)) (path ? lines : squares)++;
        // Counted apart from the family colour, so a single leftover piece fails the test even
        // when the others are right.
        live += same_rgb(c.color, editor::theme[Slot::Syn_Text]);
    }
    EXPECT_GE(lines, 1);
    EXPECT_EQ(squares, 1);
    EXPECT_EQ(live, 0) << "nothing of the row keeps the live text colour";
}

} // namespace
