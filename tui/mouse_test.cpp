#include "tui/mouse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/buffer/fold.h"
#include "core/debug/breakpoints.h"
#include "core/debug/pane_rows.h"
#include "core/editor/editor.h"
#include "core/float/float.h"
#include "core/panetree/drag.h"
#include "core/panetree/ops.h"
#include "core/panetree/tree_test_support.h"
#include "tui/frame.h"
#include "tui/screen_test_support.h"
#include "tui/tui.h"

namespace {

using editor::Mode;

int64_t discard(const char*, size_t n) {
    return int64_t(n);
}

int clipboard_calls = 0;

// An 80 × 12 screen over a real pane tree, drawn once so that the hit tests see the frame's
// layout. Tab 0 is split side by side: the left leaf holds A, the right leaf holds B and C (so it
// has a buffer strip).
struct Mouse_Test : panetree_test::Tree_Test {
    editor::Editor* a = nullptr;
    editor::Editor* b = nullptr;
    editor::Editor* c = nullptr;
    int64_t now = 100000;

    void SetUp() override {
        Tree_Test::SetUp();
        tui_test::fresh_screen(80, 12);
        tui::screen.write = discard;
        tui::running = true;
        tui::has_focus = true;
        tui::mouse_reset();
        tui::host_hooks = {};
        // Sizes in cells, as the terminal host sets them.
        panetree::cell_width_units = panetree::cell_height_units = true;
        panetree::cell_grab_units = panetree::cell_drag_units = true;
        clipboard_calls = 0;
        tui::host_hooks.clipboard_set = [] { ++clipboard_calls; };
        a = focused();
        b = panetree::split(panetree::Pane_Kind::VSplit, 0.5);
        ASSERT_NE(b, nullptr);
        c = editor::editor_create();
        panetree::Pane* right = tab().focus;
        right->editors[1] = c;
        right->count = 2;
        right->active = 0;
        for (editor::Editor* e : {a, b, c}) {
            editor::editor_set_content(e, "alpha beta\n\tx\n\xC3\xA9z\nline3\nline4\nline5", "");
            e->line_numbers = 1;
        }
        panetree::focus_editor(a);
        draw();
    }
    void TearDown() override {
        float_::close();
        tui::mouse_reset();
        tui::host_hooks = {};
        tui::running = false;
        tui::screen.write = nullptr;
        panetree::cell_width_units = panetree::cell_height_units = false;
        panetree::cell_grab_units = panetree::cell_drag_units = false;
        Tree_Test::TearDown();
    }
    static void draw() {
        tui::dirty = true;
        tui::frame();
    }
    void send(uint8_t action, uint8_t button, int32_t x, int32_t y, uint32_t mods = 0,
              int32_t dy = 0, int32_t dx = 0) {
        tui::Event ev;
        ev.kind = tui::Event_Kind::Mouse;
        ev.action = action;
        ev.button = button;
        ev.x = x;
        ev.y = y;
        ev.mods = mods;
        ev.wheel_dy = dy;
        ev.wheel_dx = dx;
        ev.left_drag = action == 2 && button == 0;
        tui::mouse_event(ev, now);
    }
    void click(int32_t x, int32_t y, uint8_t button = 0, uint32_t mods = 0) {
        send(0, button, x, y, mods);
        send(1, button, x, y, mods);
    }
};

// The layout: no tab bar with one tab; A at x 0..38 (rows 0..11, status row 11), the divider at
// x 39, the strip of B and C at row 0 of x 40..79, B below it (rows 1..11). A gutter of 4 columns.
TEST_F(Mouse_Test, HitTestsOfTheLastFrame) {
    struct Case {
        int32_t x, y;
        const char* expect; // "A 3 2": text cell of A at column 3, row 2
    };
    const Case cases[] = {
        {0, 0, "A 0 0"},      {4, 0, "A 0 0"},    {7, 2, "A 3 2"},    {38, 10, "A 34 10"},
        {20, 11, "status A"}, {39, 5, "divider"}, {40, 0, "strip 0"}, {59, 0, "strip 0"},
        {60, 0, "strip 1"},   {79, 0, "strip 1"}, {44, 1, "B 0 0"},   {79, 11, "status B"},
    };
    for (const Case& k : cases) {
        std::string got;
        tui::Strip_Hit s = tui::tab_strip_hit(k.x, k.y);
        tui::Text_Cell t = tui::text_cell_at(k.x, k.y);
        if (tui::divider_at(k.x, k.y)) {
            got = "divider";
        } else if (s.ok) {
            got = "strip " + std::to_string(s.index);
        } else if (t.editor) {
            std::string name = t.editor == a ? "A" : t.editor == b ? "B" : "?";
            got = t.ok ? name + " " + std::to_string(t.column) + " " + std::to_string(t.row)
                       : "status " + name;
        }
        EXPECT_EQ(got, k.expect) << "cell " << k.x << "," << k.y;
    }
}

TEST_F(Mouse_Test, TabBarPicksTabByShareOfTheWidthNotByTheDrawnLabels) {
    ASSERT_NE(panetree::tab_new(), nullptr);
    ASSERT_NE(panetree::tab_new(), nullptr);
    struct Case {
        int32_t x;
        int64_t tab;
    } cases[] = {{0, 0}, {26, 0}, {27, 1}, {53, 1}, {54, 2}, {79, 2}};
    for (const Case& k : cases) {
        t().active_tab = 0;
        draw();
        click(k.x, 0);
        EXPECT_EQ(t().active_tab, k.tab) << "column " << k.x;
    }
}

TEST_F(Mouse_Test, OneTabMakesRowZeroAPaneClick) {
    click(4 + 6, 0);
    EXPECT_EQ(t().active_tab, 0);
    EXPECT_EQ(a->cursor->line, 0);
    EXPECT_EQ(a->cursor->col, 6);
}

TEST_F(Mouse_Test, ClickMovesTheCursorToTheCharacterUnderTheCell) {
    // Row 1 holds "\tx" (the tab fills columns 0..3), row 2 "éz" (é two bytes, one column).
    struct Case {
        int32_t column, row;
        int64_t line, col;
    } cases[] = {
        {0, 0, 0, 0}, {6, 0, 0, 6}, {30, 0, 0, 9}, // past the end: the last character
        {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 1},
        {1, 2, 2, 2}, {0, 9, 5, 0}, // past the last line: the last line
    };
    for (const Case& k : cases) {
        click(4 + k.column, k.row);
        now += 1000;
        EXPECT_EQ(a->cursor->line, k.line) << k.column << "," << k.row;
        EXPECT_EQ(a->cursor->col, k.col) << k.column << "," << k.row;
        EXPECT_EQ(a->mode, Mode::Normal);
    }
}

TEST_F(Mouse_Test, RowsSkipClosedFoldsAndFollowWrapSegments) {
    ASSERT_TRUE(buffer::folds_close(&a->folds, 1, 3, buffer::Fold_Kind::Manual));
    draw();
    tui::Row_Map m = tui::row_to_line(a, 2);
    EXPECT_EQ(m.line, 4);
    EXPECT_LT(m.result, 0);

    std::string long_line(60, 'q');
    editor::editor_set_content(a, long_line + "\nend\n", "");
    a->wrap = true;
    draw();
    // 35 text columns right of the 4-column gutter: row 1 is the second segment of line 0.
    tui::Position p = tui::cell_to_position(a, 2, 1);
    EXPECT_EQ(p.line, 0);
    EXPECT_EQ(p.byte, 37);
    EXPECT_EQ(tui::row_to_line(a, 2).line, 1);
}

TEST_F(Mouse_Test, HorizontalScrollShiftsTheClickedColumn) {
    editor::editor_set_content(a, std::string(100, 'w') + "\n", "");
    draw();
    send(3, 3, 10, 3, 0, 0, 1);
    send(3, 3, 10, 3, 0, 0, 1);
    EXPECT_EQ(a->hscroll, 8);
    draw();
    click(4 + 2, 0);
    EXPECT_EQ(a->cursor->col, 10);
}

TEST_F(Mouse_Test, ClickCountsSelectWordThenLineThenStartOver) {
    int32_t x = 4 + 7, y = 0; // inside "beta"
    click(x, y);
    EXPECT_EQ(a->mode, Mode::Normal);
    now += 100;
    click(x, y);
    EXPECT_EQ(a->mode, Mode::Visual);
    EXPECT_EQ(a->visual_anchor_col, 6);
    EXPECT_EQ(a->cursor->col, 9);
    now += 100;
    click(x, y);
    EXPECT_EQ(a->mode, Mode::Visual_Line);
    now += 100;
    click(x, y);
    EXPECT_EQ(tui::click_tracking.click_count, 1);
    EXPECT_EQ(a->mode, Mode::Normal);
    // Too slow, or another cell: a single click again.
    now += 600;
    click(x, y);
    EXPECT_EQ(tui::click_tracking.click_count, 1);
    now += 100;
    click(x + 1, y);
    EXPECT_EQ(tui::click_tracking.click_count, 1);
}

editor::Action last_action = editor::Action::None;

TEST_F(Mouse_Test, CtrlClickLooksUpTheDefinitionAndAltClickAddsACursor) {
    tui::host_hooks.on_action = [](editor::Editor*, editor::Action act) { last_action = act; };
    last_action = editor::Action::None;
    click(4 + 7, 0, 0, tui::mod_ctrl);
    EXPECT_EQ(a->cursor->col, 7);
    EXPECT_EQ(last_action, editor::Action::LookupDefinition);
    EXPECT_EQ(a->action_word.view(), "beta");

    now += 1000;
    click(4 + 2, 3, 0, tui::mod_alt);
    EXPECT_EQ(a->cursor->line, 0); // the view cursor stays
    ASSERT_EQ(a->cursors.size(), 1u);
    EXPECT_EQ(a->cursors[0].line, 3);
    EXPECT_EQ(a->cursors[0].col, 2);
    // A plain click clears the secondary cursors.
    now += 1000;
    click(4 + 1, 1);
    EXPECT_TRUE(a->cursors.empty());
}

TEST_F(Mouse_Test, StatusRowPressFocusesThePaneAndArmsAPaneDrag) {
    ASSERT_EQ(focused(), a);
    send(0, 0, 50, 11);
    EXPECT_EQ(focused(), b);
    EXPECT_TRUE(tui::pane_drag_armed.armed);
    EXPECT_FALSE(tui::select_drag.armed);
    send(1, 0, 50, 11);
    EXPECT_FALSE(tui::pane_drag_armed.armed);
    EXPECT_EQ(b->mode, Mode::Normal);
}

TEST_F(Mouse_Test, StatusRowPressAndReleaseWithoutMotionOnlyFocuses) {
    panetree::Pane* root = tab().root;
    panetree::Pane* left = root->first;
    panetree::Pane* right = root->second;
    send(0, 0, 50, 11);
    send(2, 0, 50, 11); // a motion report of the pressed cell itself
    EXPECT_FALSE(panetree::drag.active);
    send(1, 0, 50, 11);
    EXPECT_EQ(focused(), b);
    EXPECT_EQ(tab().root, root);
    EXPECT_EQ(root->first, left);
    EXPECT_EQ(root->second, right);
    EXPECT_EQ(right->count, 2);
    EXPECT_FALSE(panetree::drag.active);
    EXPECT_FALSE(tui::pane_drag_armed.armed);
}

TEST_F(Mouse_Test, AStatusRowDragMovesThePaneOntoTheHalfUnderTheRelease) {
    panetree::Pane* left = tab().root->first;
    panetree::Pane* right = tab().root->second;
    send(0, 0, 20, 11); // A's status row
    send(2, 0, 21, 11); // one cell: the drag starts with A, over itself: no target
    ASSERT_TRUE(panetree::drag.active);
    EXPECT_EQ(panetree::drag.dragged, left);
    EXPECT_EQ(panetree::drag.target, nullptr);
    // The right pane's full rectangle is 40 x 12 at (40, 0); its right 12 columns are its right
    // half.
    send(2, 0, 75, 6);
    EXPECT_EQ(panetree::drag.target, right);
    EXPECT_EQ(panetree::drag.zone, panetree::Drop_Zone::Right);
    draw();
    // The drop target: a box around the right half of the pane, its inside tinted.
    std::string top = "┌";
    for (int i = 0; i < 18; ++i) top += "─";
    EXPECT_EQ(tui_test::row_text(0, 60, 20), top + "┐");
    EXPECT_EQ(tui_test::row_text(11, 60, 1), "└");
    EXPECT_EQ(tui_test::row_text(5, 79, 1), "│");
    const tui::Cell* inside = tui::back_cell(70, 6);
    const tui::Cell* outside = tui::back_cell(50, 6);
    ASSERT_TRUE(inside && outside);
    EXPECT_NE(inside->bg, outside->bg) << "tinted";

    send(1, 0, 75, 6);
    EXPECT_FALSE(panetree::drag.active);
    panetree::Pane* root = tab().root;
    ASSERT_EQ(root->kind, panetree::Pane_Kind::VSplit);
    EXPECT_EQ(root->first, right);
    EXPECT_EQ(root->second, left);
    EXPECT_EQ(focused(), a);
    draw();
    EXPECT_EQ(tui_test::row_text(0, 0, 80).find("┌"), std::string::npos) << "no target left";
}

TEST_F(Mouse_Test, AStructureChangeDuringAPaneDragDropsNothing) {
    send(0, 0, 20, 11);
    send(2, 0, 60, 6);
    ASSERT_TRUE(panetree::drag.active);
    ASSERT_NE(panetree::drag.target, nullptr);
    panetree::tab_new(); // a key while the button is held
    EXPECT_FALSE(panetree::drag.active);
    send(2, 0, 61, 6);
    send(1, 0, 61, 6);
    EXPECT_EQ(t().tab_count, 2);
    EXPECT_FALSE(panetree::drag.active);
}

TEST_F(Mouse_Test, NoEditorHeldByADragOutlivesItsPane) {
    // A text selection drag in B; B's pane is closed under it (a key while the button is held).
    panetree::focus_editor(b);
    draw();
    send(0, 0, 44 + 1, 1);
    ASSERT_EQ(tui::select_drag.editor, b);
    panetree::close_focused();
    ASSERT_FALSE(panetree::editor_is_open(b));
    draw();
    send(2, 0, 44 + 3, 3);
    send(1, 0, 44 + 3, 3);
    EXPECT_EQ(clipboard_calls, 0);
    EXPECT_FALSE(tui::select_drag.armed);

    // A float dragged by its border is closed under the drag.
    int64_t slot = add_float(1);
    editor::Editor* fe = t().floats[size_t(slot)].editor;
    draw();
    now += 1000;
    send(0, 0, 12, 2); // its top-left corner
    ASSERT_TRUE(tui::float_drag.active);
    panetree::destroy_float(fe);
    EXPECT_FALSE(tui::float_drag.active);
    EXPECT_EQ(tui::float_drag.editor, nullptr);
    send(2, 0, 7, 2);
    send(1, 0, 7, 2);
    EXPECT_EQ(t().float_count, 0);
}

TEST_F(Mouse_Test, AltClickOnABreakpointSignSwitchesItOnAndOff) {
    editor::editor_set_content(a, "one\ntwo\nthree\nfour\n", "/w/a.c");
    ASSERT_TRUE(debug::toggle_breakpoint("/w/a.c", 2));
    draw(); // the gutter: 2 sign columns, then the numbers
    const debug::Breakpoint_List* list = debug::breakpoints_find("/w/a.c");
    ASSERT_TRUE(list && list->size() == 1);
    panetree::focus_editor(b);
    click(1, 2, 0, tui::mod_alt);
    EXPECT_FALSE((*list)[0].enabled);
    EXPECT_EQ(focused(), a);
    EXPECT_EQ(a->mode, Mode::Normal);
    now += 1000;
    click(0, 2, 0, tui::mod_alt);
    EXPECT_TRUE((*list)[0].enabled);
    EXPECT_EQ(list->size(), 1u) << "switched, never removed";
    // A line without a breakpoint says so; the cursor stays.
    int64_t line = a->cursor->line;
    now += 1000;
    click(0, 1, 0, tui::mod_alt);
    EXPECT_EQ(a->status.view(), "dbg: no breakpoint on this line");
    EXPECT_EQ(a->cursor->line, line);
    // Without Alt the sign column is a text click.
    now += 1000;
    click(0, 3);
    EXPECT_EQ(a->cursor->line, 3);
    EXPECT_TRUE((*list)[0].enabled);
    // An open [debug] pane is drawn again at once.
    editor::editor_set_content(b, "stale\n", "[debug]");
    debug::pane_editor = b;
    now += 1000;
    click(0, 2, 0, tui::mod_alt);
    EXPECT_FALSE((*list)[0].enabled);
    EXPECT_EQ(editor::_rope_text(b->rope).find("stale"), std::string::npos)
        << editor::_rope_text(b->rope);
    debug::pane_editor = nullptr;
    debug::pane_rows().clear();
    debug::breakpoints_clear_all();
}

TEST_F(Mouse_Test, DragSelectsFromThePressedCellAndReleaseCopies) {
    send(0, 0, 4 + 1, 0);
    send(2, 0, 4 + 1, 0); // the anchor cell: nothing yet
    EXPECT_EQ(a->mode, Mode::Normal);
    EXPECT_FALSE(tui::select_drag.started);
    send(2, 0, 4 + 3, 3);
    EXPECT_EQ(a->mode, Mode::Visual);
    EXPECT_EQ(a->visual_anchor_line, 0);
    EXPECT_EQ(a->visual_anchor_col, 1);
    EXPECT_EQ(a->cursor->line, 3);
    EXPECT_EQ(a->cursor->col, 3);
    send(1, 0, 4 + 3, 3);
    EXPECT_EQ(clipboard_calls, 1);
    EXPECT_FALSE(tui::select_drag.armed);
    // A click without a drag copies nothing.
    now += 1000;
    click(4 + 2, 2);
    EXPECT_EQ(clipboard_calls, 1);
}

TEST_F(Mouse_Test, WheelScrollsThePaneUnderThePointerNotTheFocusedOne) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "l" + std::to_string(i) + "\n";
    editor::editor_set_content(b, text, "");
    draw();
    send(3, 3, 50, 5, 0, 1);
    EXPECT_EQ(b->cursor->top, 3);
    EXPECT_EQ(a->cursor->top, 0);
    EXPECT_EQ(focused(), a);
    send(3, 3, 50, 5, 0, -1);
    send(3, 3, 50, 5, 0, -1);
    EXPECT_EQ(b->cursor->top, 0);
}

TEST_F(Mouse_Test, DividerDragSetsTheRatioWithinItsLimits) {
    struct Case {
        int32_t x;
        double ratio;
    } cases[] = {{0, 0.1}, {79, 0.9}, {20, 20.0 / 79.0}};
    for (const Case& k : cases) {
        draw();
        send(0, 0, 39, 4);
        ASSERT_TRUE(tui::divider_drag.active);
        send(2, 0, k.x, 4);
        send(1, 0, k.x, 4);
        EXPECT_FALSE(tui::divider_drag.active);
        EXPECT_DOUBLE_EQ(tab().root->ratio, k.ratio) << k.x;
        tab().root->ratio = 0.5;
        now += 1000;
    }
}

TEST_F(Mouse_Test, StripClickShowsThatEditorInItsLeaf) {
    click(70, 0);
    EXPECT_EQ(focused(), c);
    draw();
    click(45, 0);
    EXPECT_EQ(focused(), b);
}

TEST_F(Mouse_Test, FloatBorderDragsMoveAndResizeTheFloat) {
    // Kind 1 sits centred in the 80 x 11 float area: 56 x 6 at (12, 2).
    int64_t slot = add_float(1);
    panetree::Float_Pane& f = t().floats[size_t(slot)];
    editor::editor_set_content(f.editor, "floating\n", "");
    struct Case {
        int32_t press_x, press_y, to_x, to_y;
        panetree::Cell_Rect expect;
    } cases[] = {
        {12, 2, 7, 2, {7, 2, 61, 6}},   // top-left corner, 5 columns left: 5 wider
        {12, 2, 0, 2, {0, 2, 68, 6}},   // as far as the area allows
        {67, 7, 70, 7, {12, 2, 59, 6}}, // bottom-right corner
        {30, 7, 33, 8, {15, 3, 56, 6}}, // the bottom (status) row moves it
        {67, 4, 20, 4, {12, 2, 20, 6}}, // the right edge stops at the minimum width
        {30, 2, 30, 6, {12, 4, 56, 4}}, // the top edge stops at the minimum height
    };
    for (const Case& k : cases) {
        f.placed = false;
        draw();
        send(0, 0, k.press_x, k.press_y);
        ASSERT_TRUE(tui::float_drag.active) << k.press_x << "," << k.press_y;
        send(2, 0, k.to_x, k.to_y);
        send(1, 0, k.to_x, k.to_y);
        EXPECT_FALSE(tui::float_drag.active);
        panetree::Cell_Rect r = panetree::_float_cell_rect(f, t().float_area);
        EXPECT_EQ(r.x, k.expect.x) << k.press_x << "," << k.press_y;
        EXPECT_EQ(r.y, k.expect.y) << k.press_x << "," << k.press_y;
        EXPECT_EQ(r.w, k.expect.w) << k.press_x << "," << k.press_y;
        EXPECT_EQ(r.h, k.expect.h) << k.press_x << "," << k.press_y;
        now += 1000;
    }
    // Inside the float, off its border: a text click in the float's editor.
    f.placed = false;
    draw();
    send(0, 0, 30, 4);
    EXPECT_FALSE(tui::float_drag.active);
    EXPECT_EQ(focused(), f.editor);
}

std::vector<std::string> menu_labels() {
    std::vector<std::string> out;
    for (int64_t i : float_::state.visible) out.emplace_back(float_::state.items[size_t(i)].label);
    return out;
}

TEST_F(Mouse_Test, RightClickOpensTheMenuOfTheAreaUnderThePointer) {
    // Text outside the selection: the cursor moves there first.
    send(0, 2, 4 + 7, 3);
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(float_::state.kind, float_::Kind::ContextMenu);
    EXPECT_EQ(float_::state.owner, a);
    EXPECT_EQ(a->cursor->line, 3);
    EXPECT_EQ(a->cursor->col, 4);
    std::vector<std::string> text_rows = {
        "Copy Line",          "Cut Line",      "Paste", "Select All", "Search for \"line3\"",
        "Grep for \"line3\"", "Toggle Comment"};
    EXPECT_EQ(menu_labels(), text_rows);
    // A right click with a menu up only closes it.
    send(0, 2, 4 + 1, 0);
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(a->cursor->line, 3);

    // Inside the selection the cursor stays and the selection is kept.
    a->mode = Mode::Visual;
    a->visual_anchor_line = 0;
    a->visual_anchor_col = 0;
    buffer::cursor_set(a->cursor, a->rope, 3, 2, true);
    now += 1000;
    send(0, 2, 4 + 1, 1);
    EXPECT_EQ(a->mode, Mode::Visual);
    EXPECT_EQ(a->cursor->line, 3);
    EXPECT_EQ(a->cursor->col, 2);
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(menu_labels().front(), "Copy");
    float_::close();

    // The gutter: the gutter menu, the cursor at the start of the line.
    now += 1000;
    a->mode = Mode::Normal;
    send(0, 2, 1, 2);
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(menu_labels(),
              (std::vector<std::string>{"Relative Line Numbers", "No Line Numbers"}));
    EXPECT_EQ(a->cursor->line, 2);
    EXPECT_EQ(a->cursor->col, 0);
    float_::close();

    // The buffer strip: that editor shown, the strip's rows.
    now += 1000;
    send(0, 2, 70, 0);
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(focused(), c);
    EXPECT_EQ(menu_labels(),
              (std::vector<std::string>{"Next Buffer", "Previous Buffer", "Split Horizontally",
                                        "Split Vertically", "Close Buffer"}));
    float_::close();

    // The status row and a debugger pane open nothing.
    now += 1000;
    send(0, 2, 10, 11);
    EXPECT_FALSE(float_::state.open);
    a->picker = editor::PickerKind::Debug;
    send(0, 2, 10, 2);
    EXPECT_FALSE(float_::state.open);
}

TEST_F(Mouse_Test, RightClickOnTheTabBarSwitchesTabAndOpensTheTabMenu) {
    ASSERT_NE(panetree::tab_new(), nullptr);
    t().active_tab = 0;
    draw();
    send(0, 2, 60, 0);
    EXPECT_EQ(t().active_tab, 1);
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(menu_labels(),
              (std::vector<std::string>{"New Tab", "Next Tab", "Previous Tab", "Split Horizontally",
                                        "Split Vertically", "Close Tab"}));
}

TEST_F(Mouse_Test, ClickOnAMenuRowRunsItAndClosesTheMenu) {
    send(0, 2, 4 + 7, 3);
    ASSERT_TRUE(float_::state.open);
    draw();
    ASSERT_TRUE(tui::overlay.visible);
    std::vector<std::string> labels = menu_labels();
    int32_t select_all = -1;
    for (size_t i = 0; i < labels.size(); ++i)
        if (labels[i] == "Select All") select_all = int32_t(i);
    ASSERT_GE(select_all, 0);
    now += 1000;
    int32_t y = tui::overlay.first_row + select_all - tui::overlay.scroll;
    click(tui::overlay.x + 2, y);
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(a->mode, Mode::Visual);
    EXPECT_EQ(a->visual_anchor_line, 0);
    EXPECT_EQ(a->visual_anchor_col, 0);
    EXPECT_EQ(clipboard_calls, 1);
}

TEST_F(Mouse_Test, PressOutsideTheOverlayClosesItAndClicksThrough) {
    send(0, 2, 4 + 7, 3);
    draw();
    ASSERT_TRUE(tui::overlay.visible);
    now += 1000;
    click(4 + 1, 0);
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(a->cursor->line, 0);
    EXPECT_EQ(a->cursor->col, 1);
}

} // namespace
