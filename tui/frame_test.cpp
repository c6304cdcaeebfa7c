#include "tui/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/buffer/fold.h"
#include "core/buffer/rope.h"
#include "core/buffer/rows.h"
#include "core/buffer/wrap.h"
#include "core/debug/pane_rows.h"
#include "core/editor/editor_test_support.h"
#include "core/editor/host_slots.h"
#include "core/editor/status.h"
#include "core/editor/undo.h"
#include "core/float/float.h"
#include "core/panetree/panetree.h"
#include "core/syntax/lang.h"
#include "core/syntax/lex.h"
#include "platform/clock.h"
#include "tui/paint.h"
#include "tui/screen_test_support.h"
#include "tui/tui.h"

namespace {

using editor::Mode;
using editor_test::Editor_Ptr;
using tui_test::fresh_screen;
using tui_test::row_text;

std::pmr::memory_resource* mem() {
    static std::pmr::monotonic_buffer_resource arena;
    return &arena;
}

std::string written;
int64_t capture(const char* bytes, size_t n) {
    written.append(bytes, n);
    return int64_t(n);
}

int64_t fake_now_s = 1000;
platform::clock::Wall_Time fake_clock() {
    return {fake_now_s, 0};
}

// A pane tree of tabs with one leaf each, for the frame's reads of it.
struct Tree_Fixture {
    panetree::Pane_Tree tree;
    std::vector<panetree::Pane> leaves;
    explicit Tree_Fixture(std::vector<editor::Editor*> tab_editors) {
        leaves.resize(tab_editors.size());
        for (size_t i = 0; i < tab_editors.size(); ++i) {
            leaves[i].editors[0] = tab_editors[i];
            leaves[i].count = tab_editors[i] ? 1 : 0;
            tree.tabs[i].root = tree.tabs[i].focus = &leaves[i];
        }
        tree.tab_count = int64_t(tab_editors.size());
        panetree::state = &tree;
    }
    ~Tree_Fixture() { panetree::state = nullptr; }
};

struct Frame_Fixture : ::testing::Test {
    void SetUp() override {
        fresh_screen(80, 12);
        tui::reset_title();
        written.clear();
        tui::screen.write = capture;
        editor::status_popups = {};
        platform::clock::set_wall_source(fake_clock);
        tui::running = true;
        tui::truecolor = true;
        tui::styled_underline = false;
        tui::has_focus = true;
    }
    void TearDown() override {
        tui::screen.write = nullptr;
        platform::clock::set_wall_source(nullptr);
        float_::close();
        editor::status_popups = {};
        tui::layout_override = nullptr;
        tui::running = false;
    }
    static void draw() {
        tui::dirty = true;
        tui::frame();
    }
};

TEST(FrameText, Fit) {
    struct Case {
        const char* text;
        int32_t cols;
        const char* want;
    } cases[] = {
        {"hello", 5, "hello"},
        {"hello", 4, "hel\xE2\x80\xA6"},
        {"hello", 1, ""},
        {"hello", 0, ""},
        {"\xE4\xB8\xAD\xE5\x9B\xBD", 3, "\xE4\xB8\xAD\xE2\x80\xA6"},
        {"\xE4\xB8\xAD\xE5\x9B\xBD", 2, "\xE2\x80\xA6"},
        {"", 3, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tui::_fit(c.text, c.cols, mem()), c.want) << c.text;
}

TEST(FrameText, WrapLines) {
    struct Case {
        const char* text;
        int32_t cols;
        std::vector<std::string> want;
    } cases[] = {
        {"", 10, {}},
        {"one\n", 10, {"one"}},
        {"a\n\nb\r\n", 10, {"a", "", "b"}},
        {"the quick brown fox", 10, {"the quick", "brown fox"}},
        {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
        {" abcdefgh", 4, {" abc", "defg", "h"}},
        {"\xE4\xB8\xAD\xE5\x9B\xBD\xE4\xBA\xBA",
         3,
         {"\xE4\xB8\xAD", "\xE5\x9B\xBD", "\xE4\xBA\xBA"}},
        {"\xE4\xB8\xAD", 1, {"\xE4\xB8\xAD"}},
    };
    for (const Case& c : cases) {
        std::pmr::vector<std::string_view> out;
        tui::_wrap_lines(c.text, c.cols, out);
        std::vector<std::string> got(out.begin(), out.end());
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST_F(Frame_Fixture, TabBarOnlyWithTwoTabs) {
    Editor_Ptr a("aaa", "/w/a.txt"), b("bbb", "");
    {
        Tree_Fixture t({a});
        draw();
        EXPECT_EQ(row_text(0).substr(0, 3), "aaa");
        EXPECT_EQ(tui::frame_rects[0].y, 0);
    }
    Tree_Fixture t({a, b});
    draw();
    std::string bar = row_text(0);
    EXPECT_EQ(bar, " a.txt" + std::string(33, ' ') + "\xE2\x94\x82 [No Name]" +
                       std::string(29, ' ') + "\xE2\x94\x82");
    EXPECT_EQ(row_text(1).substr(0, 3), "aaa");
    EXPECT_EQ(tui::frame_rects[0].y, 1);
    EXPECT_EQ(tui::back_cell(1, 0)->bg, tui::rgb_of(editor::theme[editor::Slot::Tab_Active_Bg]));
    EXPECT_EQ(tui::back_cell(41, 0)->bg, tui::rgb_of(editor::theme[editor::Slot::Tab_Inactive_Bg]));
}

TEST_F(Frame_Fixture, DrawsOnlyWhenRunningAndDirty) {
    Editor_Ptr a("x", "a");
    Tree_Fixture t({a});
    tui::running = false;
    tui::dirty = true;
    tui::frame();
    EXPECT_TRUE(tui::dirty);
    EXPECT_TRUE(written.empty());
    tui::running = true;
    tui::frame();
    EXPECT_FALSE(tui::dirty);
    EXPECT_NE(written.find("\x1b[?2026h"), std::string::npos);
    written.clear();
    tui::frame();
    EXPECT_TRUE(written.empty());
}

TEST_F(Frame_Fixture, TitleFollowsTheFocusedEditorAndDropsControls) {
    Editor_Ptr a("x", "C:\\work\\notes.txt");
    draw();
    EXPECT_EQ(written.substr(0, written.find('\a') + 1), "\x1b]2;editor\a"); // no pane tree
    written.clear();
    Tree_Fixture t({a});
    draw();
    EXPECT_EQ(written.substr(0, written.find('\a') + 1), "\x1b]2;notes.txt\a");
    written.clear();
    draw();
    EXPECT_EQ(written.find("\x1b]2;"), std::string::npos); // unchanged: not sent again
    tui::set_title("ev\x1b]0;il\xC2\x9B\x07\xFF.txt");
    EXPECT_NE(written.find("\x1b]2;ev]0;il\xEF\xBF\xBD.txt\a"), std::string::npos);
    written.clear();
    editor::editor_set_content(a, "x", "");
    draw();
    EXPECT_EQ(written.substr(0, written.find('\a') + 1), "\x1b]2;[No Name]\a");
}

TEST_F(Frame_Fixture, PopupShowsUntilItsDeadline) {
    Editor_Ptr a("x", "a");
    Tree_Fixture t({a});
    editor::status_popup_push("saved", 3000);
    draw();
    EXPECT_EQ(row_text(1).substr(71), "\xE2\x96\x8C saved  ");
    EXPECT_EQ(tui::redraw_deadline, 1000 * 1000000000LL + 3000 * 1000000LL);
    fake_now_s = 1003;
    draw();
    EXPECT_EQ(row_text(1).substr(71), "         ");
    EXPECT_EQ(tui::redraw_deadline, 0);
    EXPECT_EQ(editor::status_popups.count, 0);
    fake_now_s = 1000;
}

editor::Editor* layout_base = nullptr;
editor::Editor* layout_float = nullptr;
panetree::Pane_Rect float_rect;
int64_t float_layout(int32_t top, int32_t w, int32_t h, std::span<panetree::Pane_Rect> rects,
                     std::span<panetree::Divider>, int64_t& dividers, int64_t& first_float) {
    rects[0] = {layout_base, 0, top, w, h, 0, 0};
    rects[1] = float_rect;
    rects[1].editor = layout_float;
    dividers = 0;
    first_float = 1;
    return 2;
}

TEST_F(Frame_Fixture, FloatingPaneBorders) {
    Editor_Ptr base("base", "b.txt"), fl("float text", "f.txt");
    layout_base = base;
    layout_float = fl;
    struct Case {
        panetree::Pane_Rect rect;
        panetree::Pane_Rect inner;
        bool border;
    } cases[] = {
        {{nullptr, 2, 2, 4, 10, 1, 0}, {nullptr, 2, 2, 4, 10, 1, 0}, false},
        {{nullptr, 2, 2, 5, 4, 1, 0}, {nullptr, 3, 3, 3, 3, 1, 0}, true},
        {{nullptr, 70, 6, 10, 6, 1, 0}, {nullptr, 71, 7, 8, 5, 1, 0}, true},
    };
    tui::layout_override = float_layout;
    for (const Case& k : cases) {
        float_rect = k.rect;
        draw();
        const panetree::Pane_Rect& got = tui::frame_rects[1];
        EXPECT_EQ(got.x, k.inner.x);
        EXPECT_EQ(got.y, k.inner.y);
        EXPECT_EQ(got.w, k.inner.w);
        EXPECT_EQ(got.h, k.inner.h);
        const panetree::Pane_Rect& r = k.rect;
        std::string top = row_text(r.y, r.x, r.w);
        if (k.border) {
            std::string want = "\xE2\x94\x8C";
            for (int32_t i = 0; i < r.w - 2; ++i) want += "\xE2\x94\x80";
            want += "\xE2\x94\x90";
            EXPECT_EQ(top, want);
            EXPECT_EQ(row_text(r.y + r.h - 1, r.x, 1), "\xE2\x94\x82");
            EXPECT_EQ(tui::back_cell(r.x, r.y)->fg,
                      tui::rgb_of(editor::theme[editor::Slot::Ac_Border]));
        } else {
            EXPECT_EQ(top, "floa");
        }
    }
}

TEST_F(Frame_Fixture, EmptyCommandPaletteShowsItsHeader) {
    Editor_Ptr a("x", "a");
    Tree_Fixture t({a});
    ASSERT_TRUE(float_::open(float_::Kind::CommandPalette, a, 0, 0, 0, {}, 0, 0,
                             float_::Anchor::Center, float_::FilterKind::Fuzzy));
    draw();
    ASSERT_TRUE(tui::overlay.visible);
    EXPECT_EQ(tui::overlay.rows, 0);
    EXPECT_EQ(tui::overlay.h, 4);
    EXPECT_EQ(tui::overlay.w, 76);
    int32_t x = tui::overlay.x, y = tui::overlay.y;
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 1);
    EXPECT_EQ(row_text(y + 1, x + 2, 18), "\xE2\x80\xBA    (no matches) ");
    EXPECT_EQ(row_text(y + 2, x, 1), "\xE2\x94\x9C");
    EXPECT_EQ(row_text(y + 3, x, 1), "\xE2\x94\x94");
    EXPECT_EQ(tui::screen.cursor_x, x + 4);
    EXPECT_EQ(tui::screen.cursor_y, y + 1);
}

TEST_F(Frame_Fixture, ListWidthCapsAndOpeningAboveNearTheBottom) {
    std::string lines;
    for (int i = 0; i < 30; ++i) lines += "line\n";
    Editor_Ptr a(lines, "a.c");
    Tree_Fixture t({a});
    std::vector<float_::Item> items(3);
    items[0].label = std::pmr::string(200, 'w');
    items[1].label = "short";
    items[1].documentation = "doc line one\ndoc line two";
    items[2].label = "third";
    for (int32_t W : {80, 120}) {
        fresh_screen(W, 12);
        tui::screen.write = capture;
        ASSERT_TRUE(float_::open(float_::Kind::Autocomplete, a, 9, 2, 0, items, 0, 0,
                                 float_::Anchor::CursorCell, float_::FilterKind::Substring));
        float_::select(1);
        draw();
        ASSERT_TRUE(tui::overlay.visible);
        EXPECT_EQ(tui::overlay.w, W == 80 ? 60 : 90);
        // Anchor row 9 of 12: 5 rows do not fit below, so the box ends above the anchor row.
        EXPECT_EQ(tui::overlay.h, 5);
        EXPECT_EQ(tui::overlay.y + tui::overlay.h, 9);
        // The documentation panel is bottom-aligned with the box.
        // No room of 24 columns beside the 80-column list; at 120 the panel takes what is left.
        if (W == 80) {
            EXPECT_EQ(tui::doc_panel.w, 0);
        } else {
            EXPECT_EQ(tui::doc_panel.x, 92);
            EXPECT_EQ(tui::doc_panel.w, 28);
            EXPECT_EQ(tui::doc_panel.y + tui::doc_panel.h, tui::overlay.y + tui::overlay.h);
            EXPECT_EQ(row_text(tui::doc_panel.y + 1, 94, 12), "doc line one");
        }
        std::string label_row = row_text(tui::overlay.first_row, tui::overlay.x + 2, 3);
        EXPECT_EQ(label_row, "www");
        float_::close();
    }
}

TEST_F(Frame_Fixture, ListNearEachScreenEdgeStaysOnTheScreen) {
    Editor_Ptr a("x", "a");
    Tree_Fixture t({a});
    std::vector<float_::Item> items(3);
    items[0].label = "alpha";
    items[1].label = "beta";
    items[2].label = "gamma";
    // Three rows in a box of 20 columns (the least width) and 5 rows (rows + border).
    struct Case {
        const char* name;
        int32_t screen_h;
        int32_t col, row; // the anchor cell
        int32_t x, y;     // the box
    } cases[] = {
        {"top left: below the anchor", 12, 0, 0, 0, 1},
        {"top right: pulled left to end at the edge", 12, 79, 0, 60, 1},
        {"bottom left: above the anchor", 12, 0, 11, 0, 6},
        {"bottom right", 12, 75, 11, 60, 6},
        {"room neither below nor above: against the bottom", 8, 10, 3, 10, 3},
    };
    for (const Case& c : cases) {
        fresh_screen(80, c.screen_h);
        tui::screen.write = capture;
        ASSERT_TRUE(float_::open(float_::Kind::ContextMenu, a, c.row, c.col, 0, items, 0, 0,
                                 float_::Anchor::Window, float_::FilterKind::Substring))
            << c.name;
        draw();
        ASSERT_TRUE(tui::overlay.visible) << c.name;
        EXPECT_EQ(tui::overlay.x, c.x) << c.name;
        EXPECT_EQ(tui::overlay.y, c.y) << c.name;
        EXPECT_EQ(tui::overlay.w, 20) << c.name;
        EXPECT_EQ(tui::overlay.h, 5) << c.name;
        EXPECT_EQ(row_text(c.y, c.x, 1), "\xE2\x94\x8C") << c.name;
        EXPECT_EQ(row_text(c.y + 4, c.x + 19, 1), "\xE2\x94\x98") << c.name;
        EXPECT_EQ(row_text(c.y + 1, c.x + 2, 5), "alpha") << c.name;
        EXPECT_EQ(row_text(c.y + 3, c.x + 2, 5), "gamma") << c.name;
        float_::close();
    }
}

} // namespace

// The screen the last frame left on the terminal against a frame of the same state painted from
// nothing on new grids (which the painter's next frame then keeps rows from).
void expect_frame_from_nothing_alike() {
    std::vector<tui::Cell> shown(tui::screen.front.get(),
                                 tui::screen.front.get() + tui::screen.cells);
    int32_t w = tui::screen.width, h = tui::screen.height;
    tui::_row_memo_clear();
    fresh_screen(w, h);
    tui::dirty = true;
    tui::frame();
    // Straight from the grid: reading through back_cell counts as a touch of the row.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const tui::Cell& a = shown[size_t(y * w + x)];
            const tui::Cell& b = tui::screen.back[size_t(y * w + x)];
            ASSERT_TRUE(a == b) << "cell " << x << "," << y << ": " << row_text(y);
        }
}

int64_t line_start(editor::Editor* e, int64_t line) {
    return buffer::rope_line_start(e->rope, line);
}

// A change made to an editor between two frames.
using Step = std::function<void(editor::Editor*)>;

// Forty short lines of C, for the tests of the rows kept across an edit.
std::string forty_short_lines() {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "int g" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    return text;
}

void add_diagnostic(editor::Editor* e, int32_t line) {
    editor::Diagnostic_Row d;
    d.line = line;
    d.col = 1;
    d.end_col = 3;
    d.severity = 1;
    e->diagnostics.push_back(d);
}

// The rows the painter kept in the frame after `change`, above the edits and under them.
struct Kept_Counts {
    int64_t above = 0, above_unkeyed = 0, below = 0, below_unkeyed = 0;
    int64_t text_rows = 0; // the rows of the first frame that show text
};

// Paints the editor's tree (numbered lines, an 80x12 screen, no memo yet) twice after `before`,
// so that the memo holds its rows, then makes `change` and paints once more.
Kept_Counts frames_around(editor::Editor* e, const Step& before, const Step& change) {
    Kept_Counts k;
    e->line_numbers = 1;
    tui::_row_memo_clear();
    fresh_screen(80, 12);
    before(e);
    Frame_Fixture::draw();
    for (int32_t y = 0; y < tui::screen.height; ++y)
        k.text_rows += row_text(y).find("int g") != std::string::npos;
    Frame_Fixture::draw();
    change(e);
    k = {tui::_rows_kept_unwalked, tui::_rows_kept_unkeyed, tui::_rows_kept_below,
         tui::_rows_kept_below_unkeyed, k.text_rows};
    Frame_Fixture::draw();
    return {tui::_rows_kept_unwalked - k.above, tui::_rows_kept_unkeyed - k.above_unkeyed,
            tui::_rows_kept_below - k.below, tui::_rows_kept_below_unkeyed - k.below_unkeyed,
            k.text_rows};
}

// A row the painter kept from the last frame must be the row a frame painted from nothing shows.
TEST_F(Frame_Fixture, KeptRowsMatchAFrameFromNothing) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "int f" + std::to_string(i) + "(int a) { return a + " + std::to_string(i) +
                "; } // \"note\"\n";
    const Step none = [](editor::Editor*) {};
    struct Case {
        const char* name;
        Step before; // done before the frame that keeps the rows
        Step change;
    } cases[] = {
        {"nothing", none, none},
        {"character typed", none,
         [&](editor::Editor* e) { editor_test::insert(e, line_start(e, 3) + 4, "x"); }},
        {"cursor down", none, [](editor::Editor* e) { e->cursor->line = 5; }},
        {"relative numbers", [](editor::Editor* e) { e->line_numbers = 2; },
         [](editor::Editor* e) { e->cursor->line = 4; }},
        {"list", none, [](editor::Editor* e) { e->list = true; }},
        {"search", none, [](editor::Editor* e) { e->search_pattern.set("return"); }},
        {"selection", none,
         [](editor::Editor* e) {
             e->mode = Mode::Visual;
             e->visual_anchor_line = 1;
             e->visual_anchor_col = 2;
             e->cursor->line = 3;
             e->cursor->col = 6;
         }},
        {"diagnostic", none,
         [](editor::Editor* e) {
             editor::Diagnostic_Row d;
             d.line = 6;
             d.col = 4;
             d.end_col = 8;
             d.severity = 1;
             e->diagnostics.push_back(d);
         }},
        {"theme colour", none,
         [](editor::Editor*) {
             editor::theme_set_color("syn.keyword", {0.9f, 0.2f, 0.2f, 1});
         }},
        {"other palette", none,
         [](editor::Editor*) { editor::theme_apply(editor::builtin_palettes()[1].name); }},
        {"comment opened above", none,
         [&](editor::Editor* e) { editor_test::insert(e, line_start(e, 1), "/* "); }},
        {"fold closed", none,
         [](editor::Editor* e) {
             buffer::folds_close(&e->folds, 2, 5, buffer::Fold_Kind::Manual);
         }},
        {"scrolled", none,
         [](editor::Editor* e) {
             e->cursor->line = 9;
             buffer::cursor_scroll_rows(e->cursor, e->rope, 3);
         }},
        {"line deleted", none,
         [&](editor::Editor* e) {
             editor_test::erase(e, line_start(e, 2), line_start(e, 3) - line_start(e, 2));
         }},
        {"trailing blanks", none,
         [&](editor::Editor* e) { editor_test::insert(e, line_start(e, 7) - 1, "   "); }},
        {"popup gone", [](editor::Editor*) { editor::status_popup_push("saved", 3000); },
         [](editor::Editor*) { fake_now_s = 1003; }},
    };
    std::string saved_palette(editor::theme_name());
    bool saved_check = tui::check_row_reuse;
    tui::check_row_reuse = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor_Ptr e(text, "/w/kept.c");
        e->line_numbers = 1;
        Tree_Fixture t({e});
        tui::_row_memo_clear();
        fresh_screen(80, 12);
        draw();
        c.before(e);
        draw();
        draw();
        int kept = 0;
        for (uint8_t k : tui::screen.row_kept) kept += k;
        EXPECT_GT(kept, 5);
        c.change(e);
        draw();
        expect_frame_from_nothing_alike();
        editor::theme_apply(saved_palette);
        fake_now_s = 1000;
        editor::status_popups = {};
    }
    tui::check_row_reuse = saved_check;
}

// A row whose marks are more than its key holds is still kept while they stand, and painted
// again when one of them past the key's capacity changes.
TEST_F(Frame_Fixture, ARowWithManyMarksIsKeptUntilOneChanges) {
    Editor_Ptr e(forty_short_lines(), "/w/many.c");
    for (int32_t k = 0; k < 100; ++k) {
        editor::Diagnostic_Row d;
        d.line = 3;
        d.col = k % 9;
        d.end_col = d.col + 1;
        d.severity = 1 + k % 4;
        e->diagnostics.push_back(d);
    }
    std::stable_sort(e->diagnostics.begin(), e->diagnostics.end(), editor::diagnostic_before);
    e->line_numbers = 1;
    Tree_Fixture t({e});
    bool saved_check = tui::check_row_reuse;
    tui::check_row_reuse = false;
    tui::_row_memo_clear();
    fresh_screen(80, 12);
    draw();
    draw();
    EXPECT_TRUE(tui::screen.row_kept[3]);
    struct Case {
        const char* name;
        Step change;
    } cases[] = {
        {"severity of the last mark",
         [](editor::Editor* e) {
             e->diagnostics.back().severity = 1 + e->diagnostics.back().severity % 4;
         }},
        {"end of a mark past the key's capacity",
         [](editor::Editor* e) { e->diagnostics[90].end_col += 3; }},
        {"a mark fewer", [](editor::Editor* e) { e->diagnostics.pop_back(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        draw();
        c.change(e);
        draw();
        EXPECT_FALSE(tui::screen.row_kept[3]);
        expect_frame_from_nothing_alike();
    }
    tui::check_row_reuse = saved_check;
}

// The rows above the first edited line keep their text where it was: they are kept without
// walking the text again, as long as their own inputs are what they were, and the frame still
// shows what a frame painted from nothing shows.
TEST_F(Frame_Fixture, RowsAboveAnEditAreKeptWithoutWalkingTheText) {
    const std::string text = forty_short_lines();
    const Step none = [](editor::Editor*) {};
    struct Case {
        const char* name;
        Step before; // done before the frames that memorise the rows
        Step change;
        int64_t unwalked; // rows the changed frame keeps without walking
        int64_t unkeyed;  // those of them it keeps without working out their keys (the cursor
                          // stays on line 0 unless a case moves it)
    } cases[] = {
        {"character typed on line 6", none,
         [](editor::Editor* e) { editor_test::insert(e, line_start(e, 6) + 3, "x"); }, 6, 4},
        {"relative numbers, character typed on line 6",
         [](editor::Editor* e) { e->line_numbers = 2; },
         [](editor::Editor* e) { editor_test::insert(e, line_start(e, 6) + 3, "x"); }, 6, 0},
        {"two edits, the higher on line 4", none,
         [&](editor::Editor* e) {
             editor_test::insert(e, line_start(e, 7), "y");
             editor_test::insert(e, line_start(e, 4) + 1, "z");
         },
         4, 2},
        {"line joined on line 5", none,
         [&](editor::Editor* e) { editor_test::erase(e, line_start(e, 6) - 1, 1); }, 5, 3},
        {"cursor from line 8 to 9", [](editor::Editor* e) { e->cursor->line = 8; },
         [](editor::Editor* e) { e->cursor->line = 9; }, 8, 8},
        {"comment opened on line 3", none,
         [&](editor::Editor* e) { editor_test::insert(e, line_start(e, 3), "/* "); }, 3, 1},
        {"diagnostic on line 2, typed on line 6", none,
         [&](editor::Editor* e) {
             add_diagnostic(e, 2);
             editor_test::insert(e, line_start(e, 6), "x");
         },
         2, 0},
        {"line added above the view",
         [](editor::Editor* e) {
             e->cursor->top = 10;
             e->cursor->line = 15;
         },
         [&](editor::Editor* e) {
             ASSERT_EQ(e->cursor->top, 10);
             editor_test::insert(e, line_start(e, 2), "\n");
         },
         0, 0},
        {"text set afresh", none,
         [&](editor::Editor* e) {
             std::string other = text;
             other[other.size() - 2] = '7';
             editor::editor_set_content(e, other, "/w/above.c");
         },
         0, 0},
        {"undone", none,
         [&](editor::Editor* e) {
             editor_test::change(e, line_start(e, 8), "undo me ");
             editor::_undo(e);
         },
         0, 0},
        {"fold closed on line 6", none,
         [](editor::Editor* e) { buffer::folds_close(&e->folds, 6, 9, buffer::Fold_Kind::Manual); },
         0, 0},
        {"relative numbers, cursor moved", [](editor::Editor* e) { e->line_numbers = 2; },
         [](editor::Editor* e) { e->cursor->line = 3; }, 0, 0},
        {"wrapped", none, [](editor::Editor* e) { e->wrap = true; }, 0, 0},
    };
    bool saved_check = tui::check_row_reuse;
    tui::check_row_reuse = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor_Ptr e(text, "/w/above.c");
        Tree_Fixture t({e});
        Kept_Counts kept = frames_around(e, c.before, c.change);
        EXPECT_EQ(kept.above, c.unwalked);
        EXPECT_EQ(kept.above_unkeyed, c.unkeyed);
        expect_frame_from_nothing_alike();
    }
    tui::check_row_reuse = saved_check;
}

// Under the last edited line, when no edit added or removed a line, the rows show the text they
// showed, a few bytes further on: they are kept without walking the text either. The first of
// them has its key worked out (its lexer state and fold marker follow the edited line), and so
// has every row that is not plain or is on the cursor's line.
TEST_F(Frame_Fixture, RowsBelowAnEditAreKeptWithoutWalkingTheText) {
    const std::string text = forty_short_lines();
    const Step none = [](editor::Editor*) {};
    const int64_t all = -1; // every kept row was worked out
    struct Case {
        const char* name;
        Step before; // done before the frames that memorise the rows
        Step change;
        int64_t first;  // the first line kept under the edits, -1 for none
        int64_t walked; // rows from there down that were walked all the same
        int64_t keyed;  // kept rows whose keys were worked out (the cursor stays on line 0)
    } cases[] = {
        {"character typed on line 6", none,
         [](editor::Editor* e) { editor_test::insert(e, line_start(e, 6) + 3, "x"); }, 7, 0, 1},
        {"two edits, the lower on line 5", none,
         [](editor::Editor* e) {
             editor_test::insert(e, line_start(e, 2), "y");
             editor_test::insert(e, line_start(e, 5) + 1, "z");
         },
         6, 0, 1},
        {"character deleted on line 4", none,
         [](editor::Editor* e) { editor_test::erase(e, line_start(e, 4) + 1, 1); }, 5, 0, 1},
        {"comment opened on line 3", none,
         [](editor::Editor* e) { editor_test::insert(e, line_start(e, 3), "/* "); }, -1, 0, 0},
        {"comment opened and closed on line 3", none,
         [](editor::Editor* e) { editor_test::insert(e, line_start(e, 3), "/* c */ "); }, 4, 0, 1},
        {"line added on line 6", none,
         [](editor::Editor* e) { editor_test::insert(e, line_start(e, 6) + 2, "\n"); }, -1, 0, 0},
        {"line joined on line 5", none,
         [](editor::Editor* e) { editor_test::erase(e, line_start(e, 6) - 1, 1); }, -1, 0, 0},
        {"cursor on line 9, typed on line 6", [](editor::Editor* e) { e->cursor->line = 9; },
         [](editor::Editor* e) { editor_test::insert(e, line_start(e, 6), "x"); }, 7, 0, 2},
        {"diagnostic on line 9, typed on line 6", [](editor::Editor* e) { add_diagnostic(e, 9); },
         [](editor::Editor* e) { editor_test::insert(e, line_start(e, 6), "x"); }, 7, 0, all},
        {"diagnostic added on line 9 with a character on line 6", none,
         [](editor::Editor* e) {
             add_diagnostic(e, 9);
             editor_test::insert(e, line_start(e, 6), "x");
         },
         7, 1, all},
        {"relative numbers, typed on line 6", [](editor::Editor* e) { e->line_numbers = 2; },
         [](editor::Editor* e) { editor_test::insert(e, line_start(e, 6), "x"); }, 7, 0, all},
        {"cursor from line 8 to 9", [](editor::Editor* e) { e->cursor->line = 8; },
         [](editor::Editor* e) { e->cursor->line = 9; }, 10, 0, 1},
        {"undone", none,
         [](editor::Editor* e) {
             editor_test::change(e, line_start(e, 8), "undo me ");
             editor::_undo(e);
         },
         -1, 0, 0},
        {"text set afresh", none,
         [&](editor::Editor* e) {
             std::string other = text;
             other[other.size() - 2] = '7';
             editor::editor_set_content(e, other, "/w/below.c");
         },
         -1, 0, 0},
        {"wrapped", none, [](editor::Editor* e) { e->wrap = true; }, -1, 0, 0},
    };
    // With the check on, the rows that could be kept are walked and each is compared with its
    // memo instead: its key, its text and where it now lies.
    bool saved_check = tui::check_row_reuse;
    for (bool check : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (check ? ", checked" : ""));
            tui::check_row_reuse = check;
            Editor_Ptr e(text, "/w/below.c");
            Tree_Fixture t({e});
            Kept_Counts kept = frames_around(e, c.before, c.change);
            // The pane's text rows show lines 0 and on.
            ASSERT_GT(kept.text_rows, 8);
            int64_t want = c.first < 0 || check ? 0 : kept.text_rows - c.first - c.walked;
            int64_t keyed = c.keyed == all || check ? want : c.keyed;
            EXPECT_EQ(kept.below, want);
            EXPECT_EQ(kept.below_unkeyed, want - keyed);
            expect_frame_from_nothing_alike();
        }
    tui::check_row_reuse = saved_check;
}

// A quote's fold marker looks at the lines above and below its own: the row next to an edit is
// worked out again, and its marker follows the quote next to it.
TEST_F(Frame_Fixture, AQuoteMarkerNextToAnEditFollowsIt) {
    const struct {
        const char* name;
        int64_t erased_on; // the line whose "> " loses its '>'
        int32_t row;       // the row whose marker changes with it
    } cases[] = {
        {"the quote under the row is no longer one", 3, 2},
        {"the quote over the row is no longer one", 2, 3},
    };
    bool saved_check = tui::check_row_reuse;
    tui::check_row_reuse = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "intro\n\n> first\n> second\n> third\nrest\n";
        for (int i = 0; i < 20; ++i) text += "para " + std::to_string(i) + "\n";
        Editor_Ptr e(text, "/w/notes.md");
        e->line_numbers = 1;
        Tree_Fixture t({e});
        tui::_row_memo_clear();
        fresh_screen(80, 12);
        draw();
        std::string before = row_text(c.row);
        draw();
        editor_test::erase(e, line_start(e, c.erased_on), 1);
        draw();
        EXPECT_NE(row_text(c.row), before);
        expect_frame_from_nothing_alike();
    }
    tui::check_row_reuse = saved_check;
}

// Random edits, moves and view changes, each frame after the first keeping what it can: every
// frame must show what a frame painted from nothing shows.
TEST_F(Frame_Fixture, KeptRowsFollowRandomChanges) {
    std::string text;
    for (int i = 0; i < 60; ++i)
        text +=
            i % 7 == 3 ? std::string("\n") : "x" + std::to_string(i) + " = f(\"s\", 'c'); // n\n";
    Editor_Ptr e(text, "/w/random.c");
    e->line_numbers = 1;
    Tree_Fixture t({e});
    bool saved_check = tui::check_row_reuse;
    tui::check_row_reuse = false;
    tui::_row_memo_clear();
    fresh_screen(60, 16);
    draw();
    std::mt19937 rng(27);
    int64_t kept = 0;
    auto pick = [&](int64_t n) { return n <= 0 ? int64_t(0) : int64_t(rng() % uint64_t(n)); };
    const std::string_view bytes[] = {"/*", "*/", "\"", "'", "x", "\n", "//", "{", "\t"};
    for (int step = 0; step < 200; ++step) {
        int64_t lines = buffer::rope_line_count(e->rope);
        int64_t len = buffer::rope_len(e->rope);
        switch (pick(10)) {
        case 0:
        case 1: editor_test::insert(e, pick(len + 1), bytes[pick(std::size(bytes))]); break;
        case 2:
            if (len > 1) editor_test::erase(e, pick(len - 1), 1 + pick(3) % (len - 1));
            break;
        case 3:
            e->cursor->line = pick(lines);
            e->cursor->col = pick(6);
            break;
        case 4: e->mode = e->mode == Mode::Insert ? Mode::Normal : Mode::Insert; break;
        case 5:
            e->mode = e->mode == Mode::Visual ? Mode::Normal : Mode::Visual;
            e->visual_anchor_line = pick(lines);
            e->visual_anchor_col = pick(4);
            break;
        case 6: buffer::cursor_scroll_rows(e->cursor, e->rope, pick(7) - 3); break;
        case 7: {
            int64_t a = pick(lines);
            if (!buffer::folds_open_at(&e->folds, a))
                buffer::folds_close(&e->folds, a, std::min(a + 1 + pick(4), lines - 1),
                                    buffer::Fold_Kind::Manual);
            break;
        }
        case 8:
            e->line_numbers = pick(3);
            e->list = pick(2) == 1;
            break;
        case 9:
            e->search_pattern.set(pick(2) ? "f(" : "");
            e->diagnostics.clear();
            if (pick(2)) {
                editor::Diagnostic_Row d;
                d.line = int32_t(pick(lines));
                d.col = 1;
                d.end_col = 3;
                d.severity = int32_t(1 + pick(4));
                e->diagnostics.push_back(d);
            }
            break;
        }
        int64_t last = buffer::rope_line_count(e->rope) - 1;
        e->cursor->line = std::min(e->cursor->line, last);
        e->visual_anchor_line = std::min(e->visual_anchor_line, last);
        draw();
        for (uint8_t k : tui::screen.row_kept) kept += k;
        SCOPED_TRACE("step " + std::to_string(step));
        expect_frame_from_nothing_alike();
        if (HasFatalFailure()) break;
    }
    EXPECT_GT(kept, 200 * 4); // most frames kept most rows
    tui::check_row_reuse = saved_check;
}

// Lines longer than a row's own slot, wrapped over several rows: their rows share one copy of
// the line, and an edit anywhere in such a line must repaint every row it covers.
TEST_F(Frame_Fixture, KeptRowsOfLongWrappedLinesFollowRandomChanges) {
    std::string text;
    for (int i = 0; i < 12; ++i) {
        std::string line = "v" + std::to_string(i) + " = \"";
        while (line.size() < size_t(150 + 90 * (i % 5))) line += "ab, /* " + std::to_string(i);
        text += line + "\";\n";
    }
    Editor_Ptr e(text, "/w/long.c");
    e->wrap = true;
    Tree_Fixture t({e});
    bool saved_check = tui::check_row_reuse;
    tui::check_row_reuse = false;
    tui::_row_memo_clear();
    fresh_screen(50, 18);
    draw();
    std::mt19937 rng(41);
    int64_t kept = 0;
    auto pick = [&](int64_t n) { return n <= 0 ? int64_t(0) : int64_t(rng() % uint64_t(n)); };
    const std::string_view bytes[] = {"*/", "\"", "x", "\n", "/*", " "};
    for (int step = 0; step < 200; ++step) {
        int64_t lines = buffer::rope_line_count(e->rope);
        int64_t len = buffer::rope_len(e->rope);
        switch (pick(6)) {
        case 0: editor_test::insert(e, pick(len + 1), bytes[pick(std::size(bytes))]); break;
        case 1: {
            // One byte for another: the line keeps its length and its rows their ranges.
            int64_t at = pick(len);
            std::string now = editor_test::text_of(e).substr(size_t(at), 1);
            if (len > 0 && now != "\n") editor_test::change(e, at, now == "\"" ? "x" : "\"", 1);
            break;
        }
        case 2:
            if (len > 1) editor_test::erase(e, pick(len - 1), 1 + pick(3) % (len - 1));
            break;
        case 3:
            e->cursor->line = pick(lines);
            e->cursor->col = pick(300);
            break;
        case 4: buffer::cursor_scroll_rows(e->cursor, e->rope, pick(9) - 4); break;
        case 5: e->search_pattern.set(pick(2) ? "ab" : ""); break;
        }
        int64_t last = buffer::rope_line_count(e->rope) - 1;
        e->cursor->line = std::min(e->cursor->line, last);
        draw();
        for (uint8_t k : tui::screen.row_kept) kept += k;
        SCOPED_TRACE("step " + std::to_string(step));
        expect_frame_from_nothing_alike();
        if (HasFatalFailure()) break;
    }
    EXPECT_GT(kept, 200 * 4);
    tui::check_row_reuse = saved_check;
}

// A long lexed line: pieces of `piece` to past the painter's whole-line memo, then `tail`; the
// next line continues what the tail left open.
std::string long_lexed_text(std::string_view piece, std::string_view tail, std::string_view next) {
    std::string line;
    for (int i = 0; line.size() < (size_t(96) << 10); ++i) {
        line += piece;
        line += std::to_string(i % 10);
    }
    return line + std::string(tail) + "\n" + std::string(next) + "\nint after = 1;\n";
}

// Edited at its start, middle and end, a long lexed line and the line under it (which starts
// from its exit state) paint as a lex of the whole line paints them.
TEST_F(Frame_Fixture, ALongLexedLineEditedAnywherePaintsAsAWholeLineLex) {
    struct Case {
        const char* path;
        std::string_view piece, tail, next;
    };
    const Case cases[] = {
        {"/w/long.js", "a = `t ${b}` + 'q' /* c */ f(1) ", " /* open", "still */ x = `y"},
        {"/w/long.js", "s = \"q\\\"\" + g(2) ", " `tmpl", "end` + z /* w */"},
        {"/w/long.js", "s = \"q\" + g(2) // ", " `tmpl", "end` + z /* w */"},
        {"/w/long.c", "int f(x) { return \"s\"; } /* k */ ", " /* open", "done */ int y;"},
        {"/w/long.rs", "r#\"raw\"# /* a /* b */ */ 'a ", " /* a /* b", "*/ */ fn x() {}"},
        {"/w/long.py", "x = '''d''' + f(1) + \"q\"\t", " '''open", "close''' + y"},
    };
    const std::string_view edits[] = {"\"", "/*", "*/", "`", "x", "'''"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + std::string(" ") + std::string(c.piece));
        Editor_Ptr e(long_lexed_text(c.piece, c.tail, c.next), c.path);
        e->wrap = true;
        Tree_Fixture t({e});
        tui::_row_memo_clear();
        tui::_lex_cache_clear();
        fresh_screen(60, 14);
        draw();
        for (int where = 0; where < 3; ++where) {
            for (std::string_view ins : edits) {
                int64_t len = line_start(e, 1) - 1;
                int64_t at = where == 0 ? 1 : where == 1 ? len / 2 : len;
                for (int undo = 0; undo < 2; ++undo) {
                    SCOPED_TRACE("at " + std::to_string(at) + " " + std::string(ins) +
                                 (undo ? " taken back" : ""));
                    if (undo)
                        editor_test::erase(e, at, int64_t(ins.size()));
                    else
                        editor_test::insert(e, at, ins);
                    e->cursor->line = 0;
                    e->cursor->col = at;
                    buffer::cursor_follow(e->cursor, e->rope);
                    // At the line's end, down to the last rows: the lines under it too.
                    if (where == 2) {
                        buffer::cursor_scroll_rows(e->cursor, e->rope, 1000);
                        buffer::cursor_scroll_rows(e->cursor, e->rope, -8);
                    }
                    draw();
                    if (where == 2) {
                        // The rows at the end of the line show the line under it too.
                        bool next_shown = false;
                        for (int32_t y = 0; y < tui::screen.height; ++y)
                            next_shown |= row_text(y).find("int after") != std::string::npos;
                        EXPECT_TRUE(next_shown);
                    }
                    // From nothing, and from a lex of the whole line; the next step's edit is
                    // then lexed from what this one left.
                    tui::_lex_cache_clear();
                    expect_frame_from_nothing_alike();
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

// Twenty keys typed at the end of line 0 of e (wrapped, in a 60 x 14 frame): the most bytes one
// frame lexed and copied out of the rope.
struct Typing_Costs {
    int64_t len = 0; // of the line before the keys
    int64_t lexed_most = 0;
    int64_t copied_most = 0;
};
Typing_Costs type_at_the_end(editor::Editor* e) {
    e->wrap = true;
    Tree_Fixture t({e});
    tui::_row_memo_clear();
    tui::_lex_cache_clear();
    fresh_screen(60, 14);
    e->mode = Mode::Insert;
    Typing_Costs c;
    c.len = line_start(e, 1) - 1;
    e->cursor->col = c.len;
    buffer::cursor_follow(e->cursor, e->rope);
    tui::dirty = true;
    tui::frame();
    for (int k = 0; k < 20; ++k) {
        editor_test::insert(e, c.len + k, k % 3 ? "x" : "\"");
        e->cursor->col = c.len + k + 1;
        buffer::cursor_follow(e->cursor, e->rope);
        int64_t copied = buffer::_rope_bytes_copied, lexed = tui::_lex_bytes;
        tui::dirty = true;
        tui::frame();
        c.copied_most = std::max(c.copied_most, buffer::_rope_bytes_copied - copied);
        c.lexed_most = std::max(c.lexed_most, tui::_lex_bytes - lexed);
    }
    return c;
}

// A key typed at the end of a long lexed line lexes the bytes from a point shortly before it,
// not the whole line.
TEST_F(Frame_Fixture, TypingAtTheEndOfALongLexedLineLexesOnlyItsEnd) {
    Editor_Ptr e(long_lexed_text("a = `t ${b}` + 'q' /* c */ f(1) ", " /* open", "still */ x"),
                 "/w/long.js");
    Typing_Costs c = type_at_the_end(e);
    EXPECT_GT(c.lexed_most, 0);
    EXPECT_LT(c.lexed_most, int64_t(16) << 10) << "of a line of " << c.len << " bytes";
}

// A lexed line of `bytes` bytes or a little more, of `piece` and a count, then `tail`; the next
// line continues what the tail left open.
std::string long_lexed_line(size_t bytes, std::string_view piece, std::string_view tail,
                            std::string_view next) {
    std::string line;
    line.reserve(bytes + 64);
    for (int i = 0; line.size() < bytes; ++i) {
        line += piece;
        line += char('0' + i % 10);
    }
    return line + std::string(tail) + "\n" + std::string(next) + "\nint after = 1;\n";
}

// Every text cell of the frame in the colour that a lex of its whole line gives its byte (with
// the painter's room of 65,536 spans, each line entered in the state the one above left), the
// rows walked over whole lines.
void expect_rows_coloured_as_whole_lines(editor::Editor* e) {
    const syntax::Lang lang = syntax::lang_for_name(editor::editor_path(e));
    const std::string text = editor_test::text_of(e);
    std::vector<std::vector<syntax::Span_Kind>> kinds;
    std::vector<syntax::Span> spans(65536);
    uint8_t state = 0;
    for (size_t at = 0; at <= text.size();) {
        size_t nl = std::min(text.find('\n', at), text.size());
        std::string_view line(text.data() + at, nl - at);
        int32_t n = syntax::lex_line(line, lang, spans, &state);
        std::vector<syntax::Span_Kind>& k = kinds.emplace_back(line.size());
        for (int32_t i = 0; i < n; ++i)
            std::fill(k.begin() + spans[size_t(i)].start, k.begin() + spans[size_t(i)].end,
                      spans[size_t(i)].kind);
        at = nl + 1;
    }
    const buffer::Cursor* cur = e->cursor;
    ASSERT_GT(cur->wrap_width, 0);
    buffer::Row_Plan plan;
    buffer::rows_begin(&plan, e->rope, &e->folds, cur->vrows, cur->wrap_width, 4, cur->top,
                       cur->top_sub, cur->top_vrows);
    buffer::Visual_Row row;
    int64_t cells = 0;
    for (int32_t y = 0; y < cur->height && buffer::rows_next(&plan, &row); ++y) {
        ASSERT_EQ(row.text_from, 0);
        for (int64_t b = row.start; b < row.end; ++b) {
            syntax::Span_Kind k = kinds[size_t(row.line)][size_t(b)];
            const editor::Color& c = int32_t(k) > 0 && int32_t(k) < 10
                                         ? editor::theme.colors[size_t(k)]
                                         : editor::theme[editor::Slot::Syn_Text];
            const tui::Cell& cell =
                tui::screen.front[size_t(y * tui::screen.width + int32_t(b - row.start))];
            ASSERT_TRUE(cell.fg == tui::rgb_of(c)) << "line " << row.line << " byte " << b
                                                   << " kind " << int(k) << ": " << row_text(y);
            ++cells;
        }
    }
    buffer::rows_end(&plan);
    EXPECT_GT(cells, 0);
}

// The cursor at byte `col` of line 0 and the view on it; at the line's end the view goes on to
// the lines under it.
void view_at(editor::Editor* e, int64_t col, bool to_the_end) {
    e->cursor->line = 0;
    e->cursor->col = col;
    buffer::cursor_follow(e->cursor, e->rope);
    if (to_the_end) {
        buffer::cursor_scroll_rows(e->cursor, e->rope, 1000);
        buffer::cursor_scroll_rows(e->cursor, e->rope, -8);
    }
}

// A long wrapped lexed line shows the rows from the first to the last shown only (its text and
// its spans, from the long-line memo), edited at its start, middle and end, with a comment or a
// string opened before the rows shown and closed in them, and past the room for spans: every
// cell in the colour of a lex of the whole line, the lines under it from its exit state.
TEST_F(Frame_Fixture, AWrappedLongLexedLineShowsTheColoursOfAWholeLineLex) {
    struct Case {
        const char* path;
        size_t bytes;
        std::string_view piece, tail, next;
    };
    const Case cases[] = {
        {"/w/long.js", 200000, "a = `t ${b}` + 'q' /* c */ f(1) ", " /* open", "still */ x = `y"},
        {"/w/long.c", 200000, "int f(x) { return \"s\"; } /* k */ ", " \"open", "x = 1; /* c */"},
        // More spans than the room: the end of the line is not coloured, but its exit state
        // holds for the next line.
        {"/w/cap.js", 1200000, "a+1;", " /* open", "still */ x = 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Editor_Ptr e(long_lexed_line(c.bytes, c.piece, c.tail, c.next), c.path);
        e->wrap = true;
        e->line_numbers = 0;
        Tree_Fixture t({e});
        tui::_row_memo_clear();
        tui::_lex_cache_clear();
        fresh_screen(60, 14);
        auto len = [&] { return line_start(e, 1) - 1; };
        auto check = [&](const std::string& what) {
            SCOPED_TRACE(what);
            draw();
            expect_rows_coloured_as_whole_lines(e);
        };
        view_at(e, len(), true);
        check("at the end");
        view_at(e, 0, false);
        check("at the start");
        // A backtick or a quote at the start turns every string after it inside out.
        editor_test::insert(e, 1, "`\"");
        view_at(e, len(), true);
        check("edited at the start, shown at the end");
        editor_test::insert(e, len() / 2, "/*");
        view_at(e, len() / 2, false);
        check("edited in the middle");
        view_at(e, len(), true);
        check("edited in the middle, shown at the end");
        e->mode = Mode::Insert;
        for (std::string_view typed : {"x", "\"", "/", "*", "`", "y"}) {
            editor_test::insert(e, len(), typed);
            view_at(e, len(), true);
            check("typed " + std::string(typed) + " at the end");
        }
        e->mode = Mode::Normal;
        // Opened 3,000 bytes before the end, closed 400 before it: in the rows shown.
        for (std::string_view opener : {"/*", "\"", "`"}) {
            std::string_view closer = opener == "/*" ? "*/" : opener;
            std::string held(2600 - opener.size() - closer.size(), ' ');
            for (size_t i = 0; i < held.size(); i += 7) held[i] = 'w';
            editor_test::change(e, len() - 3000, std::string(opener) + held + std::string(closer),
                                2600);
            view_at(e, len(), true);
            check("opened before the rows shown by " + std::string(opener));
        }
    }
}

// A key typed at the end of a long wrapped lexed line copies out of the rope and lexes about
// what the rows show, not the line.
TEST_F(Frame_Fixture, TypingAtTheEndOfALongWrappedLexedLineReadsWhatItsRowsShow) {
    Editor_Ptr e(
        long_lexed_line(1000000, "a = `t ${b}` + 'q' /* c */ f(1) ", " /* open", "still */ x"),
        "/w/long.js");
    Typing_Costs c = type_at_the_end(e);
    EXPECT_GT(c.lexed_most, 0);
    EXPECT_LT(c.lexed_most, int64_t(16) << 10) << "of a line of " << c.len << " bytes";
    EXPECT_LT(c.copied_most, 16 * buffer::wrap_index_stride)
        << "of a line of " << c.len << " bytes";
    expect_rows_coloured_as_whole_lines(e);
}

namespace {

const editor::Editor* coloured_editor = nullptr;
int64_t coloured_line = 2;
syntax::Span_Kind coloured_kind = syntax::Span_Kind::Keyword;

bool colour_one_row(const editor::Editor* e, int64_t line, std::string_view text, syntax::Span* out,
                    int32_t capacity, int32_t* count) {
    *count = 0;
    if (e != coloured_editor || line != coloured_line || capacity < 1) return false;
    out[0] = syntax::Span{0, int32_t(text.size()), coloured_kind};
    *count = 1;
    return true;
}

} // namespace

// The debugger's row-spans slot is filled in the program: the rows it does not colour are kept
// as before, and a row it colours is painted each frame, so a change of its spans shows at once.
// The slot colours the rows of the [debug] pane, so the editor here stands for that pane.
TEST_F(Frame_Fixture, RowsAreKeptBesideTheRowsTheDebuggerColours) {
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "int v" + std::to_string(i) + " = f(" + std::to_string(i) + ");\n";
    Editor_Ptr e(text, "/w/coloured.c");
    e->line_numbers = 1;
    Tree_Fixture t({e});
    auto saved_hook = editor::debug_row_spans_hook;
    editor::debug_row_spans_hook = colour_one_row;
    coloured_editor = e;
    debug::pane_editor = e;
    coloured_kind = syntax::Span_Kind::Keyword;
    bool saved_check = tui::check_row_reuse;
    tui::check_row_reuse = false;
    tui::_row_memo_clear();
    fresh_screen(80, 12);
    draw();
    draw();
    int kept = 0;
    for (uint8_t k : tui::screen.row_kept) kept += k;
    EXPECT_GT(kept, 5) << "rows are kept with the slot filled";
    coloured_kind = syntax::Span_Kind::Comment;
    draw();
    expect_frame_from_nothing_alike();
    coloured_line = 4; // the slot moves on to another row; the old one gets its lexer colours back
    draw();
    expect_frame_from_nothing_alike();
    editor::debug_row_spans_hook = saved_hook;
    coloured_editor = nullptr;
    debug::pane_editor = nullptr;
    coloured_line = 2;
    tui::check_row_reuse = saved_check;
}
