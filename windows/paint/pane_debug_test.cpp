// The [debug] pane's decorations and the debug arrow of the gutter, recorded through
// paint_pane_body on a headless window: with a real session of the stand-in adapter for what the
// session's state decides, and with row records of the test's own for the geometry.
#include "windows/paint/pane_debug.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/debug/pane_rows.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/editor/editor.h"
#include "core/panetree/ops.h"
#include "tests/support/temp_dir.h"
#include "tui/input.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/debug_host_test_support.h"
#include "windows/message_pump_test_support.h"
#include "windows/paint/paint_list.h"
#include "windows/paint/paint_record_test_support.h"
#include "windows/paint/pane_paint.h"
#include "windows/tui_main.h"
#include "windows/workers/dbg_proc.h"

namespace {

using namespace paint_test;
using editor::Action;
using windows::Paint_Point;
using windows_test::pump_until;

constexpr float pi = 3.14159265358979323846f;

// The polylines recorded in one colour, with their points.
struct Path {
    std::vector<Paint_Point> points;
    float width = 0;
};
// Walks the command list in order, so the result keeps the paint order that the toolbar test
// relies on. A command names its points by start and count in the list's shared point array; they
// are copied out here, so a result stays usable after the next paint.
std::vector<Path> paths(Slot s) {
    std::vector<Path> out;
    const windows::Paint_List& p = windows::paint_list;
    for (const windows::Paint_Command& c : p.commands) {
        if (c.kind() != Paint_Kind::Path || slot_of(c.color) != int(s)) continue;
        Path path;
        path.width = c.width;
        path.points.assign(p.points.begin() + c.start, p.points.begin() + c.start + c.count);
        out.push_back(path);
    }
    return out;
}
// Those whose points all lie in the row at row_y.
std::vector<Path> paths_in_row(Slot s, float row_y, float lh) {
    std::vector<Path> out;
    // Both edges count as inside, and one point outside drops the whole polyline. A polyline that
    // merely starts in the row is therefore not found.
    for (const Path& p : paths(s))
        if (std::all_of(p.points.begin(), p.points.end(),
                        [&](Paint_Point q) { return q.y >= row_y && q.y <= row_y + lh; }))
            out.push_back(p);
    return out;
}
// Those whose top lies in the row at row_y.
std::vector<Cmd> in_row(const std::vector<Cmd>& cmds, float row_y, float lh = 16) {
    std::vector<Cmd> out;
    // The range is half open, so a box starting exactly on a boundary belongs to the lower row
    // alone: with lh 16, y0 = 16 is in row 1 and not in row 0. The height of the box is not looked
    // at.
    for (const Cmd& c : cmds)
        if (c.rect.y0 >= row_y && c.rect.y0 < row_y + lh) out.push_back(c);
    return out;
}

// What a case expects on its row: Down is the open chevron, Right the closed one.
enum class Chevron { None, Down, Right };

// A window font: cw pixels a cell, lh a line.
struct Font {
    float cw, lh;
};

// The gutter's fold chevron at cell x, row y.
std::vector<Paint_Point> chevron_points(float x, float y, float cw, float lh, bool open) {
    // The long half-axis a follows the cell width and the short one b the line height, and the two
    // swap axes between the shapes. In an 8 x 16 cell a = 2.72 and b = 1.92, so an open chevron at
    // the origin is (1.28, 6.08), (4, 9.92), (6.72, 6.08).
    float cx = x + cw * 0.5f, cy = y + lh * 0.5f, a = 0.34f * cw, b = 0.12f * lh;
    if (open) return {{cx - a, cy - b}, {cx, cy + b}, {cx + a, cy - b}};
    return {{cx - b, cy - a}, {cx + b, cy}, {cx - b, cy + a}};
}

// The size check guards the indexing below. Its ASSERT leaves only this helper, so the calling
// test carries on after a mismatch. The tolerance absorbs float rounding, since the expected
// points are computed in a different order of operations.
void expect_points(const std::vector<Paint_Point>& got, const std::vector<Paint_Point>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-3f) << "point " << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-3f) << "point " << i;
    }
}

// Serves two kinds of test. Those about session state call run_to_the_stop, which drives a
// scripted adapter until the pane exists; those about geometry call fake_pane, which puts the
// test's own text and records in its place. Both then call paint and read the recorded commands,
// with pixel positions derived from the font set by metrics.
struct Debug_Pane : Headless_Window {
    testsupport::Temp_Dir dir;
    testsupport::Scoped_Env adapter{"LLDB_DAP", FAKE_DAP};
    // Held by pointer because the script's path is known only once SetUp has built it from dir.
    std::unique_ptr<testsupport::Scoped_Env> script_env;
    std::string script, src;
    editor::Editor* e = nullptr;
    bool faked = false; // the test's editor stands in for the pane

    void SetUp() override {
        Headless_Window::SetUp();
        ASSERT_TRUE(windows_test::debug_host_up());
        metrics(8, 16);
        windows::install_terminal_slots();
        // launch_cmdline hands out shared state, so a command line left by an earlier test would
        // otherwise reach this one.
        debug::launch_cmdline().clear();
        script = dir / "script";
        src = dir / "t.c";
        testsupport::write_text(src, "int main(void) {\n    int a = 3;\n    return a;\n}\n");
        script_env = std::make_unique<testsupport::Scoped_Env>("FAKE_DAP_SCRIPT", script.c_str());
        e = first_editor();
        ASSERT_NE(e, nullptr);
    }
    void TearDown() override {
        // The session ends first, while the window, its hooks and the debug host it works with are
        // still up.
        windows::dbg_end_session(w);
        // In a faked run pane_editor points at the test's own editor, so the pointer and the
        // records have to go before the next test. A pane made by a real session is not touched
        // here.
        if (faked) {
            debug::pane_editor = nullptr;
            debug::pane_rows().clear();
        }
        // These hooks are global and outlive the fixture, so they are emptied before the base
        // class takes the window down.
        tui::host_hooks = {};
        tui::mouse_hook = nullptr;
        windows_test::debug_host_down();
        Headless_Window::TearDown();
    }
    // The window's font: cw pixels a cell, lh a line, every byte one cell.
    void metrics(float cw, float lh) {
        w.client_width = 800;
        w.client_height = 600;
        w.cell_width = cw;
        w.line_height = lh;
        // One advance for every ASCII character makes a column's x simply column * cw, which the
        // expected positions in the tests rest on.
        std::fill(std::begin(w.ascii_advance), std::end(w.ascii_advance), cw);
        w.tab_advance = 4 * cw;
    }
    void paint(editor::Editor* pane) {
        // Starts a new recording, so a test that paints twice counts only the second frame's
        // commands.
        windows::paint_begin();
        windows::paint_pane_body(w, pane, 1, 0, 0, 800, 580);
    }
    // Reads the geometry left by the last pane painted, so it means something only after paint and
    // changes with the next one.
    float sx() const { return windows::last_pane_geometry.scrolled_text_x; }
    // The test's editor as the [debug] pane, with these lines and records.
    void fake_pane(const std::string& text, const std::vector<debug::Pane_Row>& rows) {
        editor::editor_set_content(e, text, "");
        e->line_numbers = 0;
        // Painting compares the editor with pane_editor to decide on decorations, and record i
        // belongs to line i of the text.
        debug::pane_editor = e;
        faked = true;
        debug::pane_rows().assign(rows.begin(), rows.end());
    }
    void act(Action a, std::string_view text = "", int64_t line = 0) {
        editor::Editor* f = panetree::focused_editor();
        f->action_text.set(text);
        f->action_line = line;
        windows::handle_action(w, f, a);
    }
    // t.c with breakpoints on lines 2 and 3, a session stopped at line 2 with the local a.
    bool run_to_the_stop(const std::vector<std::string>& more = {}) {
        // The order matters: the script file is complete before DbgStart launches the adapter, and
        // both breakpoints are set before the start so that the scripted reply with two verified
        // entries matches them. Lines in `more` follow the stop and script what the test does
        // next.
        std::vector<std::string> s = windows_test::stop_script(
            src, "{}",
            "[{\"id\":1,\"verified\":true,\"line\":2},{\"id\":2,\"verified\":true,\"line\":3}]");
        s.insert(s.end(), more.begin(), more.end());
        std::string text;
        for (const std::string& l : s) text += l + "\n";
        testsupport::write_text(script, text);
        windows::load_file_into_editor(panetree::focused_editor(), src);
        act(Action::DbgToggleBreakpoint, src, 1);
        act(Action::DbgToggleBreakpoint, src, 2);
        act(Action::DbgStart, "./t");
        // Two waits are needed because the locals may still be on their way when the state turns
        // to Paused. The result is false when either wait fails or no pane editor exists, and
        // callers assert on it.
        return pump_until([&] {
                   return debug::session && debug::session->state == debug::State::Paused;
               }) &&
               pump_until([&] { return !debug::locals().empty(); }) && debug::pane_editor;
    }
    // The line of the pane's first record of this kind; -1 when none.
    static int64_t line_of(debug::Pane_Row_Kind kind) {
        const auto& rows = debug::pane_rows();
        // The index found is also the pane's line, so index * line height is the row's y as long
        // as the pane is neither scrolled nor wrapped. The tests assert that the top is 0 before
        // using it so.
        for (size_t i = 0; i < rows.size(); i++)
            if (rows[i].kind == kind) return int64_t(i);
        return -1;
    }
};

// The buttons in unit coordinates: continue, step over, step in, step out, restart.
std::vector<std::vector<Paint_Point>> unit_icons(int k) {
    // The shapes are written out again instead of being shared with the painter, so a changed
    // point there shows up as a failure here. The loop includes j = 16 and yields the same 17
    // points as the painter's arc.
    auto arc = [](float cx, float cy, float a0, float da) {
        std::vector<Paint_Point> out;
        for (int j = 0; j <= 16; j++)
            out.push_back({cx + 0.32f * std::cos(a0 + da * float(j)),
                           cy + 0.32f * std::sin(a0 + da * float(j))});
        return out;
    };
    // Button 5, the stop square, is no polyline; the caller handles it before asking for an icon,
    // so the default stands for restart.
    switch (k) {
    case 0: return {{{0.28f, 0.16f}, {0.80f, 0.50f}, {0.28f, 0.84f}, {0.28f, 0.16f}}};
    case 1:
        return {arc(0.46f, 0.66f, pi, pi / 16), {{0.65f, 0.53f}, {0.78f, 0.66f}, {0.91f, 0.53f}}};
    case 2:
        return {{{0.50f, 0.14f}, {0.50f, 0.78f}}, {{0.28f, 0.56f}, {0.50f, 0.82f}, {0.72f, 0.56f}}};
    case 3:
        return {{{0.50f, 0.86f}, {0.50f, 0.22f}}, {{0.28f, 0.44f}, {0.50f, 0.18f}, {0.72f, 0.44f}}};
    default:
        return {arc(0.50f, 0.50f, -0.287611f, 5.0f / 16),
                {{0.37f, 0.05f}, {0.50f, 0.18f}, {0.37f, 0.31f}}};
    }
}

// Follows one session through paused, running, stopping and over. The toolbar row stays where it
// is, and after each step one colour holds the whole toolbar while the other holds nothing of it
// in that row.
TEST_F(Debug_Pane, TheToolbarIsLitOnlyWhileTheSessionIsPaused) {
    // The extra lines let the script answer the continue and the disconnect that the test sends
    // later, then end the session.
    ASSERT_TRUE(run_to_the_stop(
        {"expect continue", "reply", "expect disconnect", "reply", "event terminated"}));
    editor::Editor* pane = debug::pane_editor;
    int64_t bar = line_of(debug::Pane_Row_Kind::Toolbar);
    ASSERT_GE(bar, 0);
    ASSERT_EQ(pane->cursor->top, 0);
    float row_y = float(bar) * 16;
    // Counts the polylines and the filled boxes in the toolbar's row, so guides or chevrons on
    // other rows don't disturb the comparison.
    auto toolbar = [&](Slot s) {
        return std::make_pair(paths_in_row(s, row_y, 16).size(), in_row(fills(s), row_y).size());
    };
    // Five icons of nine polylines and the stop square.
    const std::pair<size_t, size_t> drawn{9, 1}, none{0, 0};

    paint(pane);
    EXPECT_EQ(toolbar(Slot::Dbg_Chevron), drawn);
    EXPECT_EQ(toolbar(Slot::Line_Num), none);

    act(Action::DbgContinue);
    // No messages are pumped between the action and this check: the state has to be Running as
    // soon as the action returns.
    ASSERT_EQ(debug::session->state, debug::State::Running);
    paint(pane);
    EXPECT_EQ(toolbar(Slot::Line_Num), drawn);
    EXPECT_EQ(toolbar(Slot::Dbg_Chevron), none);

    act(Action::DbgStop);
    // Only Paused is ruled out, as the session may be at any later stage of its shutdown here.
    ASSERT_NE(debug::session->state, debug::State::Paused);
    paint(pane);
    EXPECT_EQ(toolbar(Slot::Line_Num), drawn);
    EXPECT_EQ(toolbar(Slot::Dbg_Chevron), none);

    // The window lets go of its session object once the shutdown is through. The pane must still
    // have its toolbar on the same line, or the row_y used below would be stale.
    ASSERT_TRUE(pump_until([&] { return w.dbg == nullptr; }));
    ASSERT_EQ(line_of(debug::Pane_Row_Kind::Toolbar), bar);
    paint(pane);
    EXPECT_EQ(toolbar(Slot::Line_Num), drawn) << "the session is over";
}

// The frame's record has no expander, so its chevron comes solely from the row being current. A
// closed one is expected in the record's expander column.
TEST_F(Debug_Pane, TheSelectedFrameIsBandedWithARightChevronWithoutAnExpander) {
    ASSERT_TRUE(run_to_the_stop());
    editor::Editor* pane = debug::pane_editor;
    int64_t frame = line_of(debug::Pane_Row_Kind::Frame);
    ASSERT_GE(frame, 0);
    // A copy of the record, so the checks after painting don't depend on the shared row list.
    const debug::Pane_Row r = debug::pane_rows()[size_t(frame)];
    ASSERT_TRUE(r.flags & debug::row_selected_frame);
    ASSERT_EQ(r.expander, debug::expander_none);
    ASSERT_GE(r.expander_col, 0);
    ASSERT_EQ(pane->cursor->top, 0);
    paint(pane);
    float row_y = float(frame) * 16;
    std::vector<Cmd> bands = fills(Slot::Dbg_Row_Active);
    ASSERT_EQ(bands.size(), 1u) << "only the selected frame's row";
    EXPECT_BOX(bands[0], 0, row_y, 800, 16);
    std::vector<Path> chevrons = paths_in_row(Slot::Dbg_Chevron, row_y, 16);
    ASSERT_EQ(chevrons.size(), 1u);
    expect_points(chevrons[0].points,
                  chevron_points(sx() + 8 * float(r.expander_col), row_y, 8, 16, false));
    // The band lies under the frame's text.
    std::optional<Cmd> text = text_cmd("main");
    // The frame's name may be part of a longer run of text, so without a direct hit the last text
    // command containing it is taken.
    if (!text) {
        for (const Cmd& c : recorded())
            if (c.kind == Paint_Kind::Text && c.text.find("main") != std::string::npos) text = c;
    }
    ASSERT_TRUE(text);
    // The index is the command's place in the paint list, which is drawn in order, so a smaller
    // one lies beneath.
    EXPECT_LT(bands[0].index, text->index);
}

TEST_F(Debug_Pane, TheArrowMarksTheStopLineInPlaceOfItsBreakpoint) {
    ASSERT_TRUE(run_to_the_stop());
    editor::Editor* source = panetree::focused_editor();
    ASSERT_EQ(editor::editor_path(source), src);
    paint(source);
    const windows::Pane_Geometry& g = windows::last_pane_geometry;
    ASSERT_EQ(g.debug_stop_line, 1);
    ASSERT_FLOAT_EQ(g.breakpoint_gutter, 16);
    int arrows = 0;
    for (const Cmd& c : recorded()) {
        if (c.kind != Paint_Kind::Text || c.text != "\xE2\x96\xB6") continue;
        arrows++;
        EXPECT_EQ(c.slot, int(Slot::Dbg_Chevron));
        // The arrow starts 0.3 cells in, at x = 2.4, and its box is 16 px wide and one row high.
        EXPECT_RECT(c.rect, 8 * 0.3f, 16, 8 * 0.3f + 16, 32);
        EXPECT_FLOAT_EQ(c.at.x, 8 * 0.3f);
        EXPECT_FLOAT_EQ(c.at.y, 16);
        // Masking before comparing lets the command carry other text flags too, while requiring
        // every bit of paint_text_boxed.
        EXPECT_EQ(windows::paint_list.commands[c.index].text_flags() & windows::paint_text_boxed,
                  windows::paint_text_boxed);
    }
    EXPECT_EQ(arrows, 1);
    // Line 3's breakpoint keeps its disc; line 2's gives way to the arrow.
    std::vector<Cmd> discs = of(Paint_Kind::Fill_Ellipse, int(Slot::Dbg_Breakpoint));
    ASSERT_EQ(discs.size(), 1u);
    EXPECT_RECT(discs[0].rect, 4, 32 + 4, 12, 32 + 12);
    // Filled and outlined ellipses are both searched in any colour, so a breakpoint mark of either
    // form on the stop line fails the test.
    for (Paint_Kind k : {Paint_Kind::Fill_Ellipse, Paint_Kind::Stroke_Ellipse})
        for (const Cmd& c : recorded())
            if (c.kind == k) {
                EXPECT_FALSE(c.rect.y0 >= 16 && c.rect.y0 < 32) << "on the stop line";
            }
}

// For cell sizes that take each side of min(lh * 0.78, 2 * cw): each button's icon drawn in its
// slot, with every point of the unit square where the box maps it.
TEST_F(Debug_Pane, ToolbarButtonsMapTheirUnitSquareIntoTheirSlots) {
    // The 8 x 16 font gives s = min(12.48, 16) = 12.48, limited by the line height; the 10 x 30
    // font gives min(23.4, 20) = 20, limited by the slot.
    for (Font f : {Font{8, 16}, Font{10, 30}}) {
        SCOPED_TRACE(testing::Message() << f.cw << " x " << f.lh);
        metrics(f.cw, f.lh);
        debug::Pane_Row bar;
        bar.kind = debug::Pane_Row_Kind::Toolbar;
        bar.expander_col = 1; // never a chevron on the toolbar
        fake_pane("  >   ~   v   ^   @   #", {bar});
        paint(e);
        float s = std::min(f.lh * 0.78f, 2 * f.cw);
        std::vector<Path> got = paths(Slot::Line_Num);
        // Runs on across the buttons, because paths returns the polylines of all icons as one list
        // in paint order.
        size_t next = 0;
        for (int k = 0; k < 6; k++) {
            float slot_x = sx() + float(3 * k + 1) * f.cw;
            float left = slot_x + (2 * f.cw - s) / 2, top = (f.lh - s) / 2;
            if (k == 5) {
                std::vector<Cmd> square = fills(Slot::Line_Num);
                ASSERT_EQ(square.size(), 1u);
                float g = s * 0.22f;
                // The inset leaves 1 - 2 * 0.22 = 0.56 of the side: with s = 20 the square
                // measures 11.2 px.
                EXPECT_BOX(square[0], left + g, top + g, s - 2 * g, s - 2 * g);
                continue;
            }
            for (const std::vector<Paint_Point>& unit : unit_icons(k)) {
                SCOPED_TRACE(testing::Message() << "button " << k << ", polyline " << next);
                ASSERT_LT(next, got.size());
                std::vector<Paint_Point> want;
                for (Paint_Point p : unit) want.push_back({left + s * p.x, top + s * p.y});
                expect_points(got[next].points, want);
                // The stroke width is the same for both fonts; only the points scale.
                EXPECT_FLOAT_EQ(got[next].width, 1.3f);
                next++;
            }
        }
        // Catches surplus polylines, which the loop itself would not notice.
        EXPECT_EQ(next, got.size());
        EXPECT_TRUE(paths(Slot::Dbg_Chevron).empty());
    }
}

// Records of variable rows: the band, guides, the error dot and the expander of each.
TEST_F(Debug_Pane, VariableRowsDrawTheirGuidesDotsAndExpanders) {
    // One record and the chevron it should lead to. The cases separate the three inputs: the
    // expander kind, the current-row flag, which adds a closed chevron where there is no expander,
    // and the column, where -1 suppresses the chevron even on a current row.
    struct Case {
        const char* name;
        uint8_t expander, flags;
        int16_t expander_col;
        Chevron chevron;
    } cases[] = {
        {"expanded", debug::expander_expanded, 0, 2, Chevron::Down},
        {"collapsed", debug::expander_collapsed, 0, 2, Chevron::Right},
        {"expanded current row", debug::expander_expanded, debug::row_selected_frame, 4,
         Chevron::Down},
        {"current row without expander", debug::expander_none, debug::row_selected_frame, 0,
         Chevron::Right},
        {"no expander column", debug::expander_collapsed, debug::row_selected_frame, -1,
         Chevron::None},
        {"leaf", debug::expander_leaf, 0, 2, Chevron::None},
        {"no expander", debug::expander_none, 0, 2, Chevron::None},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        debug::Pane_Row r;
        r.kind = debug::Pane_Row_Kind::Local;
        r.expander = k.expander;
        r.flags = k.flags;
        r.expander_col = k.expander_col;
        fake_pane("header\n    x = 1", {debug::Pane_Row{}, r});
        paint(e);
        std::vector<Path> chevrons = paths(Slot::Dbg_Chevron);
        std::vector<Cmd> bands = fills(Slot::Dbg_Row_Active);
        bool current = k.flags & debug::row_selected_frame;
        // The band depends on the current-row flag alone, so it is checked before the cases
        // without a chevron leave the loop.
        ASSERT_EQ(bands.size(), current ? 1u : 0u);
        if (current) EXPECT_BOX(bands[0], 0, 16, 800, 16);
        if (k.chevron == Chevron::None) {
            EXPECT_TRUE(chevrons.empty());
            continue;
        }
        ASSERT_EQ(chevrons.size(), 1u);
        expect_points(chevrons[0].points, chevron_points(sx() + 8 * float(k.expander_col), 16, 8,
                                                         16, k.chevron == Chevron::Down));
        EXPECT_FLOAT_EQ(chevrons[0].width, 1.3f);
    }
}

TEST_F(Debug_Pane, GuidesStandEveryTwoCellsFromTheirStartColumn) {
    debug::Pane_Row r;
    r.kind = debug::Pane_Row_Kind::Watch_Child;
    // The depth sets the number of guides and guide_col the first column: 3 from column 2 gives
    // columns 2, 4 and 6, or 16, 32 and 48 px from the text's start.
    r.depth = 3;
    r.guide_col = 2;
    fake_pane("watch\n        y = 2", {debug::Pane_Row{}, r});
    paint(e);
    std::vector<Cmd> guides = fills(Slot::Line_Num);
    ASSERT_EQ(guides.size(), 3u);
    for (size_t i = 0; i < 3; i++) EXPECT_BOX(guides[i], sx() + 8 * float(2 + 2 * i), 16, 1, 16);
}

TEST_F(Debug_Pane, TheErrorDotSitsInTheFirstCellAndShrinksWithTheFont) {
    for (Font f : {Font{8, 16}, Font{20, 10}}) {
        SCOPED_TRACE(testing::Message() << f.cw << " x " << f.lh);
        metrics(f.cw, f.lh);
        debug::Pane_Row r;
        r.kind = debug::Pane_Row_Kind::Watch;
        r.flags = debug::row_watch_failed;
        fake_pane("watch\n  nope = <error>", {debug::Pane_Row{}, r});
        paint(e);
        std::vector<Cmd> dots = of(Paint_Kind::Fill_Ellipse, int(Slot::Diag_Error));
        ASSERT_EQ(dots.size(), 1u);
        // The smaller factor keeps the dot inside its cell: 8 x 16 gives min(2.72, 3.2) = 2.72,
        // bound by the width, and 20 x 10 gives min(6.8, 2) = 2, bound by the height.
        float cx = f.cw / 2, cy = f.lh + f.lh / 2, rad = std::min(f.cw * 0.34f, f.lh * 0.2f);
        EXPECT_RECT(dots[0].rect, cx - rad, cy - rad, cx + rad, cy + rad);
    }
}

// A variable row with every mark: the band, `depth` guides from column 0, the error dot and a
// collapsed expander at `expander_col`.
debug::Pane_Row marked_row(int16_t expander_col, uint8_t depth) {
    debug::Pane_Row r;
    r.kind = debug::Pane_Row_Kind::Local;
    r.expander = debug::expander_collapsed;
    r.expander_col = expander_col;
    // Both flags on one record show that the marks are drawn independently of each other.
    r.flags = debug::row_watch_failed | debug::row_selected_frame;
    r.depth = depth;
    r.guide_col = 0;
    return r;
}

// A wrapped row repeats its guides on every segment; its band covers every segment too; the dot
// and the chevron stand only on the first.
TEST_F(Debug_Pane, AWrappedRowRepeatsOnlyItsGuidesAndBand) {
    fake_pane("top\n" + std::string(230, 'x'), {debug::Pane_Row{}, marked_row(2, 2)});
    e->wrap = true;
    paint(e);
    // The width of 800 px holds 100 cells of 8 px, so 230 characters fill segments of 100, 100 and
    // 30. The row numbers below depend on it.
    ASSERT_EQ(windows::last_pane_geometry.wrap_columns, 100);
    // Row 0 is the first line; the second line wraps over rows 1 to 3.
    for (int row = 1; row <= 3; row++) {
        SCOPED_TRACE(row);
        float y = float(row) * 16;
        std::vector<Cmd> guides = in_row(fills(Slot::Line_Num), y);
        ASSERT_EQ(guides.size(), 2u);
        EXPECT_BOX(guides[0], sx(), y, 1, 16);
        EXPECT_BOX(guides[1], sx() + 16, y, 1, 16);
        EXPECT_EQ(in_row(fills(Slot::Dbg_Row_Active), y).size(), 1u);
    }
    // Two guides on each of three segments; a seventh would be one on the first line, which has
    // none.
    EXPECT_EQ(fills(Slot::Line_Num).size(), 6u);
    std::vector<Cmd> dots = of(Paint_Kind::Fill_Ellipse, int(Slot::Diag_Error));
    ASSERT_EQ(dots.size(), 1u);
    // The edges sum to twice the centre, so this places the dot at y = 24, the middle of row 1,
    // whatever its radius.
    EXPECT_FLOAT_EQ(dots[0].rect.y0 + dots[0].rect.y1, 2 * (16 + 8));
    std::vector<Path> chevrons = paths(Slot::Dbg_Chevron);
    ASSERT_EQ(chevrons.size(), 1u);
    expect_points(chevrons[0].points, chevron_points(sx() + 16, 16, 8, 16, false));
}

TEST_F(Debug_Pane, LinesPastTheRecordsArePlainText) {
    fake_pane("x\nafter one\nafter two", {marked_row(0, 1)});
    paint(e);
    // Line 0 has its record; lines 1 and 2 none.
    for (Slot s : {Slot::Dbg_Row_Active, Slot::Line_Num}) {
        EXPECT_EQ(in_row(fills(s), 0).size(), 1u);
        EXPECT_TRUE(in_row(fills(s), 16).empty());
        EXPECT_TRUE(in_row(fills(s), 32).empty());
    }
    EXPECT_EQ(of(Paint_Kind::Fill_Ellipse, int(Slot::Diag_Error)).size(), 1u);
    EXPECT_EQ(paths(Slot::Dbg_Chevron).size(), 1u);
    EXPECT_TRUE(text_cmd("after one"));
    EXPECT_TRUE(text_cmd("after two"));

    // Another editor is never decorated, whatever the records say.
    debug::pane_editor = nullptr;
    paint(e);
    EXPECT_TRUE(fills(Slot::Dbg_Row_Active).empty());
    EXPECT_TRUE(paths(Slot::Dbg_Chevron).empty());
}

// With the frame's colour slots running out before the expander colour is taken, the toolbar
// is left out even though its own colour (line_num, no session being paused) is there.
TEST_F(Debug_Pane, TheToolbarNeedsBothItsColours) {
    debug::Pane_Row bar, var;
    bar.kind = debug::Pane_Row_Kind::Toolbar;
    var.kind = debug::Pane_Row_Kind::Local;
    var.depth = 1;
    var.guide_col = 0;
    var.expander = debug::expander_collapsed;
    var.expander_col = 2;
    fake_pane("  >\n  x", {bar, var});
    bool seen = false;
    // Counts down from no free slot to all free, taking `used` slots before the pane asks for its
    // own. It stops at the first frame that got line_num but not the chevron's colour, so the test
    // need not know how many colours the pane takes before them.
    for (int used = windows::paint_color_slot_count; used >= 0 && !seen; used--) {
        windows::paint_begin();
        for (int i = 0; i < used; i++) windows::paint_color(0, 0, 0, 1);
        windows::paint_pane_body(w, e, 1, 0, 0, 800, 580);
        // The variable row tells which colours the frame got: its guide needs line_num and its
        // expander needs dbg_chevron.
        bool guide = !in_row(fills(Slot::Line_Num), 16).empty();
        bool chevron = !paths(Slot::Dbg_Chevron).empty();
        if (!guide || chevron) continue;
        seen = true;
        // Neither the icons' polylines nor the stop square of row 0 may appear, even though
        // line_num was there to draw them.
        EXPECT_TRUE(paths(Slot::Line_Num).empty());
        EXPECT_TRUE(in_row(fills(Slot::Line_Num), 0).empty());
    }
    // Without this check the test would pass without having tested anything if the wanted frame
    // never came up.
    EXPECT_TRUE(seen) << "no frame had line_num without dbg_chevron";
    // With every colour there, the toolbar is drawn.
    paint(e);
    EXPECT_EQ(paths(Slot::Line_Num).size(), 9u);
}

} // namespace
