/*
 * Checks row_at, hit_test and sync_view against tables of expected values, using real files in a
 * temporary directory. A typical test creates its files, opens the tree with toggle, expands
 * directories, and then refreshes the content so that text and decorations follow the rows. The
 * tests also write shared state such as root and the cursor directly; the base fixture clears the
 * rows, root and editor pointers afterwards. Expected positions in the hit tests depend on the
 * terminal metrics and on the exact order of the rows.
 */
#include "core/filetree/rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/editor/editor.h"
#include "core/filetree/filetree.h"
#include "core/filetree/tree_test_support.h"

namespace {

using filetree::Hit_Zone;
using filetree::Row_Kind;

// Adds one layout shared by the hit tests: a chain of nested directories, which gives a row at
// each depth from 0 to 4, and a file back at depth 0.
struct Rows : filetree_test::Tree_Dir_Test {
    // The tree open on: d1/ d1/d2/ d1/d2/d3/ d1/d2/d3/deep/ (all expanded), and a file.
    void open_deep_tree() {
        // Each call creates a single level, so parents are made before their children.
        mkdir("d1");
        mkdir("d1/d2");
        mkdir("d1/d2/d3");
        mkdir("d1/d2/d3/deep");
        file("d1/d2/d3/deep/leaf.txt");
        file("z.txt");
        filetree::toggle();
        ASSERT_NE(filetree::tree_editor, nullptr);
        for (const char* p : {"d1", "d1/d2", "d1/d2/d3", "d1/d2/d3/deep"}) expand(p);
        filetree::_refresh_content();
        filetree::sync_view(20, 1); // as a frame does before it draws
    }
};

// The cases cover a root ending in a slash, which is shown whole since nothing follows the slash,
// and one without any slash.
TEST_F(Rows, HeaderShowsTheLastComponentOfTheRoot) {
    struct Case {
        const char* root;
        const char* text;
    } cases[] = {
        {"C:/work/proj", "proj"}, {"C:/", "C:/"}, {"C:", "C:"}, {"/", "/"}, {"/home/u", "u"},
    };
    for (const Case& c : cases) {
        filetree::root = c.root;
        filetree::Row r = filetree::row_at(0);
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.kind, Row_Kind::Header);
        EXPECT_TRUE(r.pinned);
        EXPECT_EQ(r.text, c.text) << c.root;
    }
}

TEST_F(Rows, AnEmptyRootShowsTheHeaderAndTheEmptyRow) {
    filetree::toggle();
    ASSERT_NE(filetree::tree_editor, nullptr);
    editor::Editor* e = filetree::tree_editor;
    EXPECT_EQ(buffer::rope_newlines(e->rope), 1) << "two lines";
    // The cursor starts below the header, on the placeholder line, which is why that row reads as
    // selected further down.
    EXPECT_EQ(e->cursor->line, 1);
    filetree::Row r = filetree::row_at(1);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.kind, Row_Kind::Empty);
    EXPECT_EQ(r.text, "(empty)");
    EXPECT_TRUE(r.selected);
    // With no rows the valid lines are 0 and 1, so 2 and -1 are the nearest ones outside the range
    // on either side.
    EXPECT_FALSE(filetree::row_at(2).valid);
    EXPECT_FALSE(filetree::row_at(-1).valid);
}

// Cargo.LOCK and x.PNG check that the extension is compared without regard to case. Makefile has
// no dot and odd.zzz has an unlisted extension; both end at the default icon 0 and tint 7.
TEST_F(Rows, FileRowsGetIconsAndTintsByLanguageThenByExtension) {
    struct Case {
        const char* name;
        uint8_t icon;
        uint32_t tint;
    } cases[] = {
        {"main.c", 3, 1},    {"lib.rs", 3, 2},     {"app.py", 3, 5},    {"w.dart", 3, 8},
        {"README.md", 7, 3}, {"ci.yaml", 6, 3},    {"i.html", 4, 6},    {"s.css", 5, 6},
        {"pkg.json", 6, 5},  {"Cargo.LOCK", 6, 4}, {"notes.txt", 7, 0}, {"x.PNG", 8, 3},
        {"a.tar", 9, 9},     {"m.so", 10, 4},      {"Makefile", 0, 7},  {"odd.zzz", 0, 7},
    };
    for (const Case& c : cases) file(c.name);
    filetree::toggle();
    ASSERT_NE(filetree::tree_editor, nullptr);
    for (const Case& c : cases) {
        // The tree has its own row order, so each file is looked up by name; adding 1 turns the
        // row index into a display line.
        int64_t i = index_of(c.name);
        ASSERT_GE(i, 0);
        filetree::Row r = filetree::row_at(i + 1);
        EXPECT_EQ(r.kind, Row_Kind::File) << c.name;
        EXPECT_EQ(r.icon, c.icon) << c.name;
        EXPECT_EQ(r.tint, c.tint) << c.name;
        EXPECT_EQ(r.chevron, 0);
    }
}

TEST_F(Rows, DecorationsMarkDotFilesLastChildrenAndOpenFiles) {
    mkdir("a");
    file("a/x.c");
    file("a/y.c");
    mkdir("b");
    file(".hidden");
    // The open file is in the other pane, which has the focus afterwards.
    editor::Editor* other = focused();
    // The path is built on base, the resolved directory that is also the tree's root, so it can
    // equal the path the tree forms for the row.
    editor::editor_set_content(other, "", base + "/a/y.c");
    // Opening the tree takes the focus, so the other editor had to be fetched before this call.
    filetree::toggle();
    ASSERT_NE(filetree::tree_editor, nullptr);
    expand("a");
    expand("b"); // empty: an expanded directory without children
    filetree::_refresh_content();
    // The order is asserted first because the table below is matched to rows by index. Directories
    // come before files, which puts .hidden last.
    ASSERT_EQ(paths(), (std::vector<std::string>{"a", "a/x.c", "a/y.c", "b", ".hidden"}));
    struct Want {
        bool last, dot, open;
    } want[] = {
        {false, false, false},                      // a: followed by its own children
        {false, false, false}, {true, false, true}, // a/y.c: the next row is shallower
        {false, false, false},                      // b: next row is at its own depth
        {true, true, false},
    };
    // The last row has no row after it, and that too makes it a last child.
    for (size_t i = 0; i < 5; ++i) {
        filetree::Row r = filetree::row_at(static_cast<int64_t>(i) + 1);
        EXPECT_EQ(r.last_child, want[i].last) << i;
        EXPECT_EQ(r.dotfile, want[i].dot) << i;
        EXPECT_EQ(r.open, want[i].open) << i;
        EXPECT_FALSE(r.focused_open) << "the tree has the focus";
    }
    EXPECT_EQ(filetree::row_at(1).chevron, 2);
    EXPECT_EQ(filetree::row_at(1).icon, 2);
    EXPECT_EQ(filetree::row_at(1).kind, Row_Kind::Dir);
    EXPECT_EQ(filetree::row_at(2).depth, 1);

    // The focus moves to the pane showing a/y.c: the next view sync marks it focused too.
    panetree::focus_editor(other);
    filetree::sync_view(20, 1);
    EXPECT_TRUE(filetree::row_at(3).focused_open);
    EXPECT_TRUE(filetree::row_at(3).open);
}

TEST_F(Rows, HitTestTableOfAThirtyCellPane) {
    open_deep_tree();
    const filetree::Metrics m = filetree::terminal_metrics();
    ASSERT_EQ(filetree::row_at(4).depth, 3);
    ASSERT_EQ(filetree::row_at(4).kind, Row_Kind::Dir);
    // Header cells: the buttons fill 19 to 28, two cells each, and cell 29 is the right padding.
    // The view is not scrolled, so below the header y equals the line number.
    struct Case {
        float x, y;
        int64_t clicks;
        Hit_Zone zone;
        int64_t line;
    } cases[] = {
        {0, 0, 1, Hit_Zone::Select, 0},
        {18, 0, 1, Hit_Zone::Select, 0},
        {19, 0, 1, Hit_Zone::Btn_New_File, 0},
        {20, 0, 1, Hit_Zone::Btn_New_File, 0},
        {21, 0, 1, Hit_Zone::Btn_New_Dir, 0},
        {22, 0, 1, Hit_Zone::Btn_New_Dir, 0},
        {23, 0, 1, Hit_Zone::Btn_Refresh, 0},
        {24, 0, 1, Hit_Zone::Btn_Refresh, 0},
        {25, 0, 1, Hit_Zone::Btn_Collapse_All, 0},
        {26, 0, 1, Hit_Zone::Btn_Collapse_All, 0},
        {27, 0, 1, Hit_Zone::Btn_Up, 0},
        {28, 0, 1, Hit_Zone::Btn_Up, 0},
        {29, 0, 1, Hit_Zone::Select, 0},
        {19, 0, 2, Hit_Zone::None, 0}, // a multi-click on the header
        {6, 4, 1, Hit_Zone::Activate, 4},
        {7, 4, 1, Hit_Zone::Expander, 4}, // depth 3: chevron at 3 × 2 + 1
        {8, 4, 1, Hit_Zone::Expander, 4},
        {9, 4, 1, Hit_Zone::Activate, 4},
        {7, 4, 2, Hit_Zone::None, 4},
        {7, 4, 3, Hit_Zone::None, 4},
        {1, 1, 1, Hit_Zone::Expander, 1},
        {1, 5, 1, Hit_Zone::Activate, 5}, // a file row has no chevron
        {1, 7, 1, Hit_Zone::Select, -1},  // below the last row
        {1, 7, 2, Hit_Zone::Select, -1},
        {1, -1, 1, Hit_Zone::None, -1},
    };
    ASSERT_EQ(filetree::rows.size(), 6u);
    for (const Case& c : cases) {
        filetree::Hit h = filetree::hit_test(m, c.x, c.y, 30, c.clicks);
        EXPECT_EQ(h.zone, c.zone) << c.x << "," << c.y << " x" << c.clicks;
        EXPECT_EQ(h.line, c.line) << c.x << "," << c.y << " x" << c.clicks;
    }
}

TEST_F(Rows, HitTestFollowsTheScrolledView) {
    open_deep_tree();
    // hit_test reads the top from the cursor at each call, so no view sync is needed in between.
    filetree::tree_editor->cursor->top = 3;
    filetree::Hit h = filetree::hit_test(filetree::terminal_metrics(), 7, 2, 30, 1);
    EXPECT_EQ(h.line, 4);
    EXPECT_EQ(h.zone, Hit_Zone::Expander);
    // The first screen row still hits the header although the view is scrolled.
    EXPECT_EQ(filetree::hit_test(filetree::terminal_metrics(), 0, 0, 30, 1).line, 0);
}

TEST_F(Rows, SyncViewClampsCursorAndScroll) {
    for (int i = 0; i < 30; ++i) file("f" + std::to_string(100 + i));
    filetree::toggle();
    ASSERT_NE(filetree::tree_editor, nullptr);
    buffer::Cursor* c = filetree::tree_editor->cursor;
    struct Case {
        int64_t line, top;
        float height;
        int64_t want_line, want_top, visible;
    } cases[] = {
        {0, 0, 11, 1, 1, 10},     // the header line is not a place for the cursor
        {25, 1, 11, 25, 16, 10},  // a new height brings the cursor into view
        {30, 28, 11, 30, 21, 10}, // the top never leaves rows unused at the end
        {5, 9, 6, 5, 5, 5},       {5, 3, 1, 5, 5, 1}, // at least one row
    };
    for (const Case& k : cases) {
        // Zero never equals a computed count, which is at least one, so each call sees a change.
        filetree::visible_rows = 0; // a new height for each case
        c->line = k.line;
        c->top = k.top;
        filetree::sync_view(k.height, 1);
        EXPECT_EQ(c->line, k.want_line) << k.line << " " << k.height;
        EXPECT_EQ(c->top, k.want_top) << k.line << " " << k.height;
        EXPECT_EQ(filetree::visible_rows, k.visible);
        EXPECT_EQ(c->height, k.visible);
        EXPECT_EQ(c->top_sub, 0);
    }
    // With the height unchanged the top stays where the user scrolled it.
    c->line = 3;
    c->top = 8;
    filetree::sync_view(1 + 1, 1);
    EXPECT_EQ(c->top, 8);
}

} // namespace
