// Picking a pane up by its status row and dropping it on a half or the centre of another.
#include "core/panetree/drag.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/editor/editor.h"
#include "core/panetree/ops.h"
#include "core/panetree/tree_test_support.h"

namespace {

using panetree::Drop_Zone;
using panetree::Pane;
using panetree::Pane_Kind;

std::vector<editor::Editor*> g_closed;

// Tab 0 split side by side on a 21 x 10 screen: A in the left leaf (columns 0..9), the divider at
// column 10, B in the right leaf (columns 11..20); each pane's status row is row 9.
struct Drag : panetree_test::Tree_Test {
    editor::Editor* a = nullptr;
    editor::Editor* b = nullptr;
    Pane* left = nullptr;
    Pane* right = nullptr;

    void SetUp() override {
        g_closed.clear();
        panetree::editor_closing_hook = [](editor::Editor* e) { g_closed.push_back(e); };
        Tree_Test::SetUp();
        a = focused();
        b = panetree::split(Pane_Kind::VSplit, 0.5);
        ASSERT_NE(b, nullptr);
        left = tab().root->first;
        right = tab().root->second;
        lay();
    }
    void TearDown() override {
        panetree::drag_cancel();
        Tree_Test::TearDown();
        panetree::editor_closing_hook = nullptr;
    }
    void lay(int32_t w = 21, int32_t h = 10) {
        std::array<panetree::Pane_Rect, 32> rects{};
        std::array<panetree::Divider, 32> dividers{};
        int64_t n = 0;
        panetree::layout(0, w, h, 1, 1, rects, dividers, n);
    }
    // More editors in a leaf's group, the last one visible.
    std::vector<editor::Editor*> fill(Pane* leaf, int64_t n) {
        std::vector<editor::Editor*> out;
        while (leaf->count < n) {
            editor::Editor* e = editor::editor_create();
            leaf->editors[size_t(leaf->count++)] = e;
            out.push_back(e);
        }
        leaf->active = leaf->count - 1;
        return out;
    }
    // The drop zone and highlight as "zone x,y wxh", or "none".
    static std::string target() {
        const panetree::Drag_State& d = panetree::drag;
        if (!d.target) return "none";
        return std::to_string(int(d.zone)) + " " + std::to_string(d.highlight_x) + "," +
               std::to_string(d.highlight_y) + " " + std::to_string(d.highlight_w) + "x" +
               std::to_string(d.highlight_h);
    }
    void drop(int32_t from_x, int32_t from_y, int32_t to_x, int32_t to_y) {
        ASSERT_TRUE(panetree::drag_begin(from_x, from_y));
        panetree::drag_update(to_x, to_y);
        panetree::move_pane();
    }
};

// Over the 10-wide left pane: a third of 10 (3 columns) at each side is a half, the middle
// columns split by rows the same way (3 rows of 10 at the top and bottom).
TEST_F(Drag, BandsOfATenColumnPane) {
    struct Case {
        int32_t x, y;
        const char* want;
    } cases[] = {
        {0, 5, "1 0,0 5x10"},  {2, 5, "1 0,0 5x10"},  {2, 0, "1 0,0 5x10"},
        {7, 5, "2 5,0 5x10"},  {9, 9, "2 5,0 5x10"},  {3, 0, "3 0,0 10x5"},
        {6, 2, "3 0,0 10x5"},  {3, 7, "4 0,5 10x5"},  {6, 9, "4 0,5 10x5"},
        {3, 3, "5 0,0 10x10"}, {6, 6, "5 0,0 10x10"}, {10, 5, "none"}, // the divider
        {5, 10, "none"},                                               // below every pane
    };
    ASSERT_TRUE(panetree::drag_begin(15, 9));
    EXPECT_EQ(panetree::drag.dragged, right);
    for (const auto& c : cases) {
        panetree::drag_update(c.x, c.y);
        EXPECT_EQ(target(), c.want) << c.x << "," << c.y;
        if (panetree::drag.target) {
            EXPECT_EQ(panetree::drag.target, left);
        }
    }
    // Odd sizes: the right and bottom halves take the larger share.
    lay(22, 11); // left 10 x 11, right 11 x 11 at column 11
    panetree::drag_cancel();
    ASSERT_TRUE(panetree::drag_begin(2, 10));
    panetree::drag_update(21, 5);
    EXPECT_EQ(target(), "2 16,0 6x11");
    panetree::drag_update(15, 10);
    EXPECT_EQ(target(), "4 11,5 11x6");
}

TEST_F(Drag, ItsOwnPaneIsATargetOnlyToTearAnEditorOutOfItsGroup) {
    ASSERT_TRUE(panetree::drag_begin(15, 9));
    for (int32_t x : {11, 15, 20}) {
        panetree::drag_update(x, 5);
        EXPECT_EQ(target(), "none") << x;
    }
    panetree::drag_cancel();
    fill(right, 2); // now it has a strip row: its full rectangle is rows 0..9
    lay();
    ASSERT_TRUE(panetree::drag_begin(15, 9));
    panetree::drag_update(11, 5);
    EXPECT_EQ(target(), "1 11,0 5x10");
    panetree::drag_update(15, 5);
    EXPECT_EQ(target(), "none") << "its own centre";
}

TEST_F(Drag, BeginsOnlyOnAStatusRowOfAPaneThatCanMove) {
    EXPECT_FALSE(panetree::drag_begin(5, 8)) << "the text, not the status row";
    EXPECT_FALSE(panetree::drag_begin(10, 9)) << "the divider";
    EXPECT_TRUE(panetree::drag_begin(5, 9));
    EXPECT_EQ(panetree::drag.dragged, left);
    panetree::drag_cancel();

    // While a float is being dragged, and over a float, nothing starts.
    panetree::float_drag.active = true;
    EXPECT_FALSE(panetree::drag_begin(5, 9));
    panetree::float_drag = {};
    add_float(0); // the bottom 40 % of the 21 x 9 float area: rows 6..8
    lay();
    EXPECT_FALSE(panetree::drag_begin(5, 7));

    // A lone pane of one editor cannot go anywhere; with two editors it can tear one out.
    panetree::destroy_float(t().floats[0].editor);
    panetree::focus_editor(b);
    panetree::close_focused();
    lay();
    ASSERT_EQ(t().rect_count, 1);
    EXPECT_FALSE(panetree::drag_begin(5, 9));
    fill(tab().root, 2);
    lay();
    EXPECT_TRUE(panetree::drag_begin(5, 9));
}

TEST_F(Drag, TheSameArrangementIsLeftAlone) {
    double ratio = tab().root->ratio = 0.3;
    lay();
    drop(15, 9, 8, 5); // B onto the right half of A: B is already right of A
    EXPECT_EQ(tab().root->first, left);
    EXPECT_EQ(tab().root->second, right);
    EXPECT_EQ(tab().root->ratio, ratio) << "not rebuilt";
    EXPECT_FALSE(panetree::drag.active);
}

TEST_F(Drag, ASingleEditorPaneMovesToTheHalfItIsDroppedOn) {
    struct Case {
        int32_t x, y;
        Pane_Kind kind;
        bool moved_first;
    } cases[] = {
        {1, 5, Pane_Kind::VSplit, true},  // left half of A: B goes left
        {5, 0, Pane_Kind::HSplit, true},  // top half: B above A
        {5, 9, Pane_Kind::HSplit, false}, // bottom half: B below A
    };
    for (const auto& c : cases) {
        // Back to A | B.
        Pane* root = tab().root;
        root->kind = Pane_Kind::VSplit;
        root->first = left;
        root->second = right;
        lay();
        drop(15, 9, c.x, c.y);
        root = tab().root;
        ASSERT_EQ(root->kind, c.kind) << c.x << "," << c.y;
        EXPECT_EQ(root->first, c.moved_first ? right : left);
        EXPECT_EQ(root->second, c.moved_first ? left : right);
        EXPECT_EQ(root->parent, nullptr);
        EXPECT_EQ(left->parent, root);
        EXPECT_EQ(right->parent, root);
        EXPECT_EQ(root->ratio, 0.5);
        EXPECT_EQ(tab().focus, right);
        EXPECT_EQ(t().rect_count, 0) << "the layout is dropped";
    }
    EXPECT_TRUE(g_closed.empty()) << "no editor was closed";
}

TEST_F(Drag, AnEditorTornOutOfAThreeEditorGroupGoesBesideIt) {
    std::vector<editor::Editor*> more = fill(right, 3); // B, C, D with D visible
    editor::Editor* d = more.back();
    lay();
    drop(15, 9, 11, 5); // its own left half
    Pane* split = tab().root->second;
    ASSERT_EQ(split->kind, Pane_Kind::VSplit);
    EXPECT_EQ(split->parent, tab().root);
    Pane* torn = split->first;
    EXPECT_EQ(split->second, right);
    ASSERT_EQ(torn->kind, Pane_Kind::Leaf);
    EXPECT_EQ(torn->count, 1);
    EXPECT_EQ(torn->editors[0], d);
    EXPECT_EQ(right->count, 2);
    EXPECT_EQ(right->editors[0], b);
    EXPECT_EQ(right->editors[1], more[0]);
    EXPECT_EQ(tab().focus, torn);
    EXPECT_TRUE(panetree::editor_is_open(d));
    EXPECT_TRUE(g_closed.empty());
}

TEST_F(Drag, TheCentreJoinsTheTargetGroupAndClosesTheEmptiedPane) {
    drop(15, 9, 5, 5);
    Pane* root = tab().root;
    EXPECT_EQ(root, left) << "the emptied pane is gone, A's leaf is the root again";
    EXPECT_EQ(root->parent, nullptr);
    ASSERT_EQ(left->count, 2);
    EXPECT_EQ(left->editors[1], b);
    EXPECT_EQ(left->active, 1) << "the target shows the moved editor";
    EXPECT_EQ(tab().focus, left);
    EXPECT_EQ(focused(), b);
    EXPECT_TRUE(g_closed.empty());
    EXPECT_TRUE(panetree::editor_is_open(b));
}

TEST_F(Drag, AFullGroupRefusesTheCentre) {
    fill(left, 8);
    lay();
    drop(15, 9, 5, 5);
    EXPECT_EQ(left->count, 8);
    EXPECT_EQ(tab().root->second, right);
    EXPECT_EQ(right->count, 1);
    EXPECT_EQ(right->editors[0], b);
}

TEST_F(Drag, AnyChangeOfStructureCancelsTheDrag) {
    using Change = void (*)(Drag&);
    struct Case {
        const char* what;
        Change change;
    } cases[] = {
        // A focus change first, while the tab is A beside B.
        {"focus next", [](Drag&) { panetree::focus_next(); }},
        {"focus right", [](Drag&) { panetree::focus_direction('l'); }},
        {"focus sibling", [](Drag&) { panetree::focus_sibling(); }},
        {"split", [](Drag&) { panetree::split(Pane_Kind::HSplit, 0.5); }},
        {"new tab", [](Drag&) { panetree::tab_new(); }},
        {"float", [](Drag&) { panetree::open_float_pane(0, true); }},
        {"move", [](Drag&) { panetree::move_focused('k'); }},
        {"close", [](Drag&) { panetree::close_focused(); }},
    };
    for (const auto& c : cases) {
        panetree::focus_editor(a);
        lay();
        ASSERT_TRUE(panetree::drag_begin(15, 9)) << c.what;
        panetree::drag_update(5, 5);
        ASSERT_NE(panetree::drag.target, nullptr);
        c.change(*this);
        EXPECT_FALSE(panetree::drag.active) << c.what;
        EXPECT_EQ(panetree::drag.target, nullptr) << c.what;
        panetree::move_pane(); // the release that follows drops nothing
        EXPECT_FALSE(panetree::drag.active);
        // Back to one tab for the next case.
        while (t().tab_count > 1) panetree::_close_active_tab();
        while (t().float_count > 0) panetree::destroy_float(t().floats[0].editor);
    }
}

TEST_F(Drag, ANewLayoutMovesTheTargetUnderTheSamePointer) {
    ASSERT_TRUE(panetree::drag_begin(15, 9));
    panetree::drag_update(8, 5);
    EXPECT_EQ(target(), "2 5,0 5x10");
    tab().root->ratio = 0.8; // left pane 16 wide now
    lay();
    EXPECT_EQ(target(), "5 0,0 16x10");
}

} // namespace
