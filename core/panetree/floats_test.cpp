// Float panes: their default rectangles, their placed geometry across resizes, and opening them.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/editor/editor.h"
#include "core/panetree/ops.h"
#include "core/panetree/tree_test_support.h"

namespace {

using panetree::Cell_Rect;

std::string text(Cell_Rect r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
           std::to_string(r.h);
}

struct Default_Case {
    int32_t kind;
    Cell_Rect area;
    const char* want;
};

// Each rectangle worked out by hand from the kind's share of the area.
constexpr Default_Case default_cases[] = {
    // An 80 x 23 area at the origin.
    {0, {0, 0, 80, 23}, "0,14 80x9"},  // results: bottom 40 %
    {1, {0, 0, 80, 23}, "12,5 56x13"}, // card: centred 70 % x 60 %
    {2, {0, 0, 80, 23}, "48,0 32x23"}, // chat: right 40 %
    {3, {0, 0, 80, 23}, "0,15 80x8"},  // shell output: bottom 35 %
    {4, {0, 0, 80, 23}, "0,15 80x8"},  // run output
    {5, {0, 0, 80, 23}, "12,5 56x13"}, // device picker
    {6, {0, 0, 80, 23}, "48,0 32x23"}, // debugger pane
    {7, {0, 0, 80, 23}, "16,5 48x13"}, // value view: centred 60 % x 60 %
    {8, {0, 0, 80, 23}, "12,5 56x13"}, // memory view
    {9, {0, 0, 80, 23}, "0,0 80x23"},  // unknown kinds get the whole area
    {-1, {0, 0, 80, 23}, "0,0 80x23"}, //
    // The same area below a tab bar and shifted right: every rectangle moves with its origin.
    {0, {5, 1, 80, 23}, "5,15 80x9"},  //
    {2, {5, 1, 80, 23}, "53,1 32x23"}, //
    {7, {5, 1, 80, 23}, "21,6 48x13"}, //
    // Odd sizes truncate each product and centre with integer division.
    {7, {0, 0, 33, 11}, "7,2 19x6"},   //
    {0, {0, 0, 33, 11}, "0,7 33x4"},   //
    {2, {0, 0, 33, 11}, "20,0 13x11"}, //
};

TEST(FloatDefaultRect, EveryKindInItsPlace) {
    for (const Default_Case& c : default_cases) {
        Cell_Rect r = panetree::float_default_rect(c.kind, c.area.x, c.area.y, c.area.w, c.area.h);
        EXPECT_EQ(text(r), c.want) << "kind " << c.kind << " in " << text(c.area);
    }
}

struct Floats : panetree_test::Tree_Test {
    void SetUp() override {
        Tree_Test::SetUp();
        panetree::cell_width_units = panetree::cell_height_units = true;
    }
    void TearDown() override {
        panetree::cell_width_units = panetree::cell_height_units = false;
        Tree_Test::TearDown();
    }
    // The laid-out rectangle of a float's editor, as the frame would get it.
    std::string laid_out(editor::Editor* e, int32_t w, int32_t h) {
        std::array<panetree::Pane_Rect, 32> rects{};
        std::array<panetree::Divider, 32> dividers{};
        int64_t dc = 0;
        int64_t n = panetree::layout(0, w, h, 1, 1, rects, dividers, dc);
        for (int64_t i = t().first_float_rect; i < n; ++i)
            if (rects[size_t(i)].editor == e) {
                const auto& r = rects[size_t(i)];
                return text({r.x, r.y, r.w, r.h});
            }
        return "none";
    }
};

TEST_F(Floats, PlacedGeometryFollowsTheTerminalSize) {
    editor::Editor* e = panetree::open_float_pane(7, true);
    ASSERT_NE(e, nullptr);
    // Not yet placed: the default of whatever area the layout has.
    EXPECT_EQ(laid_out(e, 80, 24), "16,5 48x13");
    EXPECT_EQ(laid_out(e, 120, 41), "24,8 72x24");
    // Moved once on an 80 x 23 area it keeps its place as shares of the area.
    laid_out(e, 80, 24);
    panetree::move_focused('l'); // 4 columns right: x 20 of 80
    EXPECT_TRUE(t().floats[0].placed);
    EXPECT_EQ(laid_out(e, 80, 24), "20,5 48x13");
    EXPECT_EQ(laid_out(e, 160, 47), "40,10 96x26");
    // Back at the first size it is where it was put, not drifted by the round trip.
    EXPECT_EQ(laid_out(e, 80, 24), "20,5 48x13");
    // A terminal too narrow for its share keeps 20 columns, and the area when narrower still.
    EXPECT_EQ(laid_out(e, 30, 24), "8,5 20x13");
    EXPECT_EQ(laid_out(e, 15, 24), "0,5 15x13");
    EXPECT_EQ(laid_out(e, 80, 3), "20,0 48x2") << "rows too: at most the area";
}

TEST_F(Floats, ResizingBelowTheMinimumStopsAtTwentyColumnsAndFourRows) {
    ASSERT_NE(panetree::open_float_pane(0, true), nullptr);
    laid_out(nullptr, 80, 24);
    for (int i = 0; i < 30; ++i) panetree::resize_focused('h', -1);
    for (int i = 0; i < 30; ++i) panetree::resize_focused('v', -1);
    auto r = panetree::focused_float_rect();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(text(r.rect), "0,14 20x4");
}

TEST_F(Floats, UniqueKindsAreReusedAndRaisedChatAndShellAlwaysNew) {
    editor::Editor* results = panetree::open_float_pane(0, true);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->pane_family, editor::Pane_Family::Results);
    EXPECT_EQ(t().focused_float, 0);
    editor::Editor* shell1 = panetree::open_float_pane(3, true);
    editor::Editor* shell2 = panetree::open_float_pane(3, true);
    ASSERT_NE(shell1, nullptr);
    ASSERT_NE(shell2, nullptr);
    EXPECT_NE(shell1, shell2);
    EXPECT_EQ(shell1->pane_family, editor::Pane_Family::Proc);
    editor::Editor* chat1 = panetree::open_float_pane(2, true);
    editor::Editor* chat2 = panetree::open_float_pane(2, true);
    EXPECT_NE(chat1, chat2);
    EXPECT_EQ(chat1->pane_family, editor::Pane_Family::Chat);
    EXPECT_EQ(t().float_count, 5);

    // The results list again: same editor, shown again and on top, focused.
    t().floats[0].hidden = true;
    uint64_t top = t().raise_counter;
    laid_out(nullptr, 80, 24);
    ASSERT_GT(t().rect_count, 0);
    EXPECT_EQ(panetree::open_float_pane(0, true), results);
    EXPECT_EQ(t().float_count, 5);
    EXPECT_FALSE(t().floats[0].hidden);
    EXPECT_GT(t().floats[0].raise_seq, top);
    EXPECT_EQ(t().focused_float, 0);
    EXPECT_EQ(t().rect_count, 0) << "the cached layout is dropped";

    // Opened without focus (the debugger pane), the focus stays where it was.
    editor::Editor* dbg = panetree::open_float_pane(6, false);
    ASSERT_NE(dbg, nullptr);
    EXPECT_EQ(dbg->pane_family, editor::Pane_Family::Debug);
    EXPECT_EQ(t().focused_float, 0);
    EXPECT_EQ(panetree::open_float_pane(6, false), dbg);
    EXPECT_EQ(t().focused_float, 0);
    EXPECT_EQ(panetree::open_float_pane(6, true), dbg);
    EXPECT_EQ(t().focused_float, 5);
    EXPECT_TRUE(panetree::editor_is_open(dbg));
}

TEST_F(Floats, SixteenFloatsAtMost) {
    for (int i = 0; i < 16; ++i) ASSERT_NE(panetree::open_float_pane(3, false), nullptr) << i;
    EXPECT_EQ(panetree::open_float_pane(3, true), nullptr);
    EXPECT_EQ(panetree::open_float_pane(7, true), nullptr) << "a unique kind not open yet";
    EXPECT_EQ(t().float_count, 16);
    EXPECT_EQ(t().focused_float, -1);
}

TEST_F(Floats, TheNewEditorRanTheConfigLines) {
    testsupport::write_text(home.path + "/.editor", "set rnu\n");
    editor::Editor* e = panetree::open_float_pane(1, true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->line_numbers, 2);
}

} // namespace
