/*
 * Drives the pane operations through the one global tree and checks the resulting links, focus and
 * counts. The fixture records closing editors through a hook, while helpers give access to the
 * active tab and the tree. Most tests name editors by pointer and compare those pointers after
 * each operation, since nodes are replaced as splits collapse. Several set fields such as the
 * active tab, the focused float or a ratio by hand to reach a starting state. Direction tests must
 * lay out first, because those moves read the cached rectangles.
 */
#include "core/panetree/ops.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/editor/editor.h"
#include "core/panetree/tree_test_support.h"

namespace {

using panetree::Pane;
using panetree::Pane_Kind;

// Kept at namespace scope because the hook is a plain function pointer and its lambda can capture
// nothing. The recorded editors are destroyed right after the hook returns, so these pointers may
// be compared but not dereferenced.
std::vector<editor::Editor*> g_closed;

struct Ops_Fixture : panetree_test::Tree_Test {
    void SetUp() override {
        g_closed.clear();
        panetree::editor_closing_hook = [](editor::Editor* e) { g_closed.push_back(e); };
        Tree_Test::SetUp();
    }
    void TearDown() override {
        // The recording hook stays installed while the base tears down. It is reset afterwards
        // because it is a global that outlives the fixture.
        Tree_Test::TearDown();
        panetree::editor_closing_hook = nullptr;
    }
    // Adds editors to the focused leaf's group.
    std::vector<editor::Editor*> group_of(int n) {
        // Index i of the result matches slot i only when the leaf started with a single editor.
        // The added editors bypass init_editor, so neither the configuration lines nor the created
        // hook run for them.
        std::vector<editor::Editor*> out{focused()};
        Pane* leaf = tab().focus;
        // n must not exceed max_group (8): the slot is written without a bounds check.
        while (leaf->count < n) {
            editor::Editor* e = editor::editor_create();
            leaf->editors[static_cast<size_t>(leaf->count++)] = e;
            out.push_back(e);
        }
        return out;
    }
};

TEST_F(Ops_Fixture, SplitPutsANewEditorSecondAndFocusesIt) {
    editor::Editor* a = focused();
    editor::Editor* b = panetree::split(Pane_Kind::VSplit, 0.5);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    Pane* root = tab().root;
    ASSERT_EQ(root->kind, Pane_Kind::VSplit);
    EXPECT_EQ(panetree::leaf_active_editor(root->first), a);
    EXPECT_EQ(panetree::leaf_active_editor(root->second), b);
    EXPECT_EQ(root->first->parent, root);
    EXPECT_EQ(root->second->parent, root);
    EXPECT_EQ(focused(), b);

    // Splitting the second child keeps it in place as the first child of the new split.
    editor::Editor* c = panetree::split(Pane_Kind::HSplit, 0.5);
    ASSERT_NE(c, nullptr);
    // Read again from the root, because the second link now names the new split node instead of
    // b's leaf.
    Pane* inner = root->second;
    ASSERT_EQ(inner->kind, Pane_Kind::HSplit);
    EXPECT_EQ(inner->parent, root);
    EXPECT_EQ(panetree::leaf_active_editor(inner->first), b);
    EXPECT_EQ(panetree::leaf_active_editor(inner->second), c);
}

TEST_F(Ops_Fixture, SplitStopsAt32LeavesAndWhileAFloatIsFocused) {
    // i is the number of leaves before each split, so 31 successful splits take the tab from 1
    // leaf to max_leaves.
    for (int i = 1; i < 32; ++i) ASSERT_NE(panetree::split(Pane_Kind::VSplit, 0.5), nullptr) << i;
    EXPECT_EQ(panetree::leaf_count(), 32);
    EXPECT_EQ(panetree::split(Pane_Kind::HSplit, 0.5), nullptr);
    EXPECT_EQ(panetree::leaf_count(), 32);

    // Back to 31 leaves, so the refusal below can only come from the focused float and not from
    // the leaf limit.
    panetree::close_focused();
    t().focused_float = add_float(0);
    EXPECT_EQ(panetree::split(Pane_Kind::HSplit, 0.5), nullptr);
}

TEST_F(Ops_Fixture, ChangesOfStructureDropTheCachedLayout) {
    panetree::split(Pane_Kind::VSplit, 0.5);
    lay_out();
    EXPECT_EQ(t().rect_count, 2);
    panetree::focus_next(); // a focus move between leaves keeps it
    EXPECT_EQ(t().rect_count, 2);
    // Resizing changes only a ratio and leaves the node pointers in the cache valid, so the counts
    // stay. The split below adds nodes, and there both counts must fall to zero.
    panetree::resize_focused('h', 1);
    EXPECT_EQ(t().rect_count, 2);
    panetree::split(Pane_Kind::HSplit, 0.5);
    EXPECT_EQ(t().rect_count, 0);
    EXPECT_EQ(t().split_count, 0);
}

TEST_F(Ops_Fixture, TabNewOpensAfterTheActiveTabUpTo16) {
    editor::Editor* first = focused();
    editor::Editor* second = panetree::tab_new();
    // With tab 0 active the next tab goes to index 1 and pushes the second one to index 2. Left at
    // 1, the new tab would have landed at the end and the insertion would go untested.
    t().active_tab = 0;
    editor::Editor* between = panetree::tab_new();
    ASSERT_EQ(t().tab_count, 3);
    EXPECT_EQ(t().active_tab, 1);
    EXPECT_EQ(panetree::leaf_active_editor(t().tabs[0].root), first);
    EXPECT_EQ(panetree::leaf_active_editor(t().tabs[1].root), between);
    EXPECT_EQ(panetree::leaf_active_editor(t().tabs[2].root), second);
    while (t().tab_count < 16) ASSERT_NE(panetree::tab_new(), nullptr);
    EXPECT_EQ(panetree::tab_new(), nullptr);
    EXPECT_EQ(t().tab_count, 16);
}

TEST_F(Ops_Fixture, ClosingTheVisibleEditorOfAGroupShowsTheOneThatFollowed) {
    auto g = group_of(3);
    // Removing slot 1 of {g0, g1, g2} shifts g2 into slot 1, so an unchanged active index already
    // shows the follower. Removing slot 1 again leaves one editor, and the index is clamped from 1
    // to 0, which shows g0.
    tab().focus->active = 1;
    editor::Editor* closed = nullptr;
    EXPECT_FALSE(panetree::close_focused(&closed));
    EXPECT_EQ(closed, g[1]);
    ASSERT_EQ(g_closed.size(), 1u);
    EXPECT_EQ(g_closed[0], g[1]);
    EXPECT_EQ(focused(), g[2]);
    // Closing the last of the group shows the new last one.
    panetree::close_focused(&closed);
    EXPECT_EQ(closed, g[2]);
    EXPECT_EQ(focused(), g[0]);
    // Passing the destroyed editor is allowed because editor_is_open compares addresses and does
    // not read the record.
    EXPECT_FALSE(panetree::editor_is_open(g[1]));
}

TEST_F(Ops_Fixture, ClosingASplitPaneFocusesTheFirstLeafOfItsSibling) {
    editor::Editor* a = focused();
    panetree::split(Pane_Kind::VSplit, 0.5); // a | b
    editor::Editor* b = focused();
    panetree::focus_sibling();
    EXPECT_EQ(focused(), a);
    panetree::split(Pane_Kind::HSplit, 0.5); // (a / c) | b
    editor::Editor* c = focused();
    // Leaves are visited first child before second, here a, c, b, so the step from c leads to b.
    panetree::focus_next();
    EXPECT_EQ(focused(), b);
    editor::Editor* closed = nullptr;
    EXPECT_FALSE(panetree::close_focused(&closed));
    EXPECT_EQ(closed, b);
    EXPECT_EQ(focused(), a) << "the sibling split's first leaf";
    // The surviving split has taken the place of the old root, so its parent link must be cleared
    // as well.
    EXPECT_EQ(tab().root->kind, Pane_Kind::HSplit);
    EXPECT_EQ(tab().root->parent, nullptr);
    panetree::close_focused();
    EXPECT_EQ(focused(), c);
    EXPECT_EQ(tab().root->kind, Pane_Kind::Leaf);
    // The last pane of the last tab is not closed: the caller quits.
    EXPECT_TRUE(panetree::close_focused(&closed));
    EXPECT_EQ(closed, nullptr);
    EXPECT_EQ(focused(), c);
}

TEST_F(Ops_Fixture, ClosingTabsSelectsTheTabThatFollowedOrTheNewLast) {
    struct Case {
        int64_t close_index;
        int64_t active_after;
    } cases[] = {{2, 1}, {0, 0}, {1, 1}};
    for (const Case& c : cases) {
        // Every case closes a tab, so the tree is rebuilt to start each one with exactly three.
        panetree::destroy();
        panetree::create();
        panetree::tab_new();
        panetree::tab_new();
        std::array<editor::Editor*, 3> eds{};
        for (size_t i = 0; i < 3; ++i) eds[i] = panetree::leaf_active_editor(t().tabs[i].root);
        t().active_tab = c.close_index;
        EXPECT_FALSE(panetree::close_focused());
        EXPECT_EQ(t().tab_count, 2);
        EXPECT_EQ(t().active_tab, c.active_after) << c.close_index;
        EXPECT_FALSE(panetree::editor_is_open(eds[static_cast<size_t>(c.close_index)]));
        // The vacated slot has to be empty, not just beyond tab_count: destroy() walks all tab
        // slots and would destroy a leftover root a second time.
        EXPECT_EQ(t().tabs[2].root, nullptr);
    }
}

TEST_F(Ops_Fixture, FocusNextCyclesLeavesThenVisibleFloats) {
    editor::Editor* a = focused();
    editor::Editor* b = panetree::split(Pane_Kind::VSplit, 0.5);
    add_float(0, true); // hidden: skipped
    int64_t shown = add_float(3);
    panetree::focus_next(); // b -> float
    EXPECT_EQ(t().focused_float, shown);
    // Reaching a float by focus also raises it: its sequence number equals the newest value of the
    // counter.
    EXPECT_EQ(t().floats[static_cast<size_t>(shown)].raise_seq, t().raise_counter);
    panetree::focus_next(); // float -> a (wrap)
    EXPECT_EQ(t().focused_float, -1);
    EXPECT_EQ(focused(), a);
    panetree::focus_next();
    EXPECT_EQ(focused(), b);
}

TEST_F(Ops_Fixture, FocusDirectionPicksTheNearestCandidateOfTheLastLayout) {
    // a | (b / c), 81 x 25: a is 40 wide at x 0; b and c are 40 wide at x 41, 12 rows each.
    editor::Editor* a = focused();
    // One column goes to the divider: 40 + 1 + 40 = 81.
    editor::Editor* b = panetree::split(Pane_Kind::VSplit, 0.5);
    editor::Editor* c = panetree::split(Pane_Kind::HSplit, 0.5);
    struct Case {
        editor::Editor* from;
        char direction;
        editor::Editor* to; // nullptr: the focus stays
    } cases[] = {
        {a, 'l', b}, // b and c are at equal distance from a's centre: b is laid out first
        {a, 'h', nullptr}, {a, 'k', nullptr}, {a, 'j', nullptr}, {c, 'k', b},
        {b, 'j', c},       {c, 'h', a},       {b, 'l', nullptr}, {b, 'x', nullptr},
    };
    for (const Case& k : cases) {
        // focus_direction works on cached rectangles, so every case gets a fresh layout before the
        // focus is placed. Placing the focus on another leaf must not discard it.
        lay_out(81, 25);
        panetree::focus_editor(k.from);
        panetree::focus_direction(k.direction);
        EXPECT_EQ(focused(), k.to ? k.to : k.from) << k.direction;
    }
    // Without a cached layout nothing moves.
    panetree::focus_editor(a);
    // Dropping the layout sets rect_count to 0, which leaves no candidate although b still exists
    // to the right.
    panetree::_drop_layout();
    panetree::focus_direction('l');
    EXPECT_EQ(focused(), a);
}

TEST_F(Ops_Fixture, FocusDirectionMovesBetweenFloatsAndLeaves) {
    editor::Editor* a = focused();
    panetree::split(Pane_Kind::VSplit, 0.5); // b at x 41..80, centre (60, 12)
    // The quick-reference card: 56 x 13 at (12, 5), centre (40, 11), nearer than a's (20, 12).
    int64_t card = add_float(1);
    // The float must exist before the layout runs, otherwise it has no rectangle and cannot be a
    // candidate. Horizontally its centre is 20 columns from b's, while a's is 40 away.
    lay_out();
    panetree::focus_direction('h');
    EXPECT_EQ(t().focused_float, card);
    // From a chat float (32 wide at x 49) only a's centre lies left of it.
    panetree::destroy_float(t().floats[static_cast<size_t>(card)].editor);
    t().focused_float = add_float(2);
    lay_out();
    panetree::focus_direction('h');
    EXPECT_EQ(t().focused_float, -1);
    EXPECT_EQ(focused(), a);
}

TEST_F(Ops_Fixture, FocusEditorAnyTabSwitchesTabsAndFocusEditorDoesNot) {
    editor::Editor* first = focused();
    editor::Editor* second = panetree::tab_new();
    panetree::focus_editor(first);
    EXPECT_EQ(t().active_tab, 1) << "no tab switch";
    EXPECT_TRUE(panetree::focus_editor_any_tab(first));
    EXPECT_EQ(t().active_tab, 0);
    EXPECT_EQ(focused(), first);
    EXPECT_TRUE(panetree::focus_editor_any_tab(second));
    EXPECT_EQ(t().active_tab, 1);
    // Created outside the tree and held by no pane, so the lookup must fail and the test has to
    // destroy it itself.
    editor::Editor* stray = editor::editor_create();
    EXPECT_FALSE(panetree::focus_editor_any_tab(stray));
    editor::editor_destroy(stray);

    auto g = group_of(2);
    panetree::focus_editor(g[0]);
    EXPECT_EQ(tab().focus->active, 0);
}

TEST_F(Ops_Fixture, MoveFocusedMakesANewRootSplit) {
    panetree::move_focused('h');
    EXPECT_EQ(tab().root->kind, Pane_Kind::Leaf) << "a lone pane does not move";
    editor::Editor* a = focused();
    editor::Editor* b = panetree::split(Pane_Kind::VSplit, 0.5);
    panetree::split(Pane_Kind::VSplit, 0.5); // a | (b | c)
    panetree::focus_editor(b);
    struct Case {
        char direction;
        Pane_Kind kind;
        bool leaf_first;
    } cases[] = {{'k', Pane_Kind::HSplit, true},
                 {'j', Pane_Kind::HSplit, false},
                 {'h', Pane_Kind::VSplit, true},
                 {'l', Pane_Kind::VSplit, false}};
    // The cases build on each other: each move starts from the tree the previous one left. After
    // 'k', for instance, b is the root's first child and the other two panes share the second.
    for (const Case& c : cases) {
        panetree::move_focused(c.direction);
        Pane* root = tab().root;
        ASSERT_EQ(root->kind, c.kind) << c.direction;
        Pane* leaf = c.leaf_first ? root->first : root->second;
        EXPECT_EQ(panetree::leaf_active_editor(leaf), b) << c.direction;
        EXPECT_EQ(leaf->parent, root);
        EXPECT_DOUBLE_EQ(root->ratio, 0.5);
        EXPECT_EQ(focused(), b);
    }
    // Taking a leaf out and putting it back must neither lose nor duplicate a pane.
    EXPECT_EQ(panetree::leaf_count(), 3);
    EXPECT_NE(panetree::_find_leaf_of(tab().root, a), nullptr);
}

TEST_F(Ops_Fixture, ResizeMovesTheNearestMatchingDividerAndClamps) {
    panetree::split(Pane_Kind::VSplit, 0.5); // a | b, b focused (second child)
    Pane* outer = tab().root;
    panetree::split(Pane_Kind::HSplit, 0.5); // a | (b / c), c focused
    Pane* inner = outer->second;
    // The width of a pane inside an HSplit inside a VSplit is the outer VSplit's ratio; growing the
    // second child moves the divider towards the first.
    panetree::resize_focused('h', 1);
    // c is the second child on both levels, so one growing step of 0.05 lowers the ratio from 0.5
    // to 0.45. Only the split whose orientation matches the axis changes.
    EXPECT_DOUBLE_EQ(outer->ratio, 0.45);
    EXPECT_DOUBLE_EQ(inner->ratio, 0.5);
    panetree::resize_focused('v', 1);
    EXPECT_DOUBLE_EQ(inner->ratio, 0.45);

    panetree::focus_sibling(); // b, the first child of the HSplit
    outer->ratio = 0.5;
    inner->ratio = 0.5;
    // Eight steps of 0.05 go from 0.5 to the upper bound 0.9, and the ninth must change nothing.
    // The comparison has a tolerance because repeated additions gather rounding error.
    for (int i = 0; i < 8; ++i) panetree::resize_focused('v', 1);
    EXPECT_NEAR(inner->ratio, 0.9, 1e-9);
    panetree::resize_focused('v', 1);
    EXPECT_NEAR(inner->ratio, 0.9, 1e-9);
    // Sixteen steps cover the way from 0.9 to 0.1; the other four press against the lower bound.
    for (int i = 0; i < 20; ++i) panetree::resize_focused('v', -1);
    EXPECT_NEAR(inner->ratio, 0.1, 1e-9);
    // No matching ancestor: nothing.
    panetree::close_focused();
    // Two closes reduce three panes to one. Both split nodes are gone by then, so outer and inner
    // must not be read from here on.
    panetree::close_focused();
    panetree::resize_focused('h', 1);
    EXPECT_EQ(tab().root->kind, Pane_Kind::Leaf);
}

TEST_F(Ops_Fixture, DestroyingAFloatKeepsTheSameOneFocused) {
    for (int i = 0; i < 4; ++i) add_float(3);
    editor::Editor* third = t().floats[3].editor;
    t().focused_float = 3;
    editor::Editor* victim = t().floats[1].editor;
    // Removing index 1 moves the floats at 2 and 3 down by one. The focused index must follow from
    // 3 to 2 to keep naming the same editor, and slot 3 must be emptied because destroy() scans
    // all float slots.
    panetree::destroy_float(victim);
    EXPECT_EQ(t().float_count, 3);
    EXPECT_EQ(t().focused_float, 2);
    EXPECT_EQ(t().floats[2].editor, third);
    EXPECT_EQ(t().floats[3].editor, nullptr);
    EXPECT_EQ(g_closed.back(), victim);
    // Closing the focused float destroys it.
    editor::Editor* closed = nullptr;
    EXPECT_FALSE(panetree::close_focused(&closed));
    EXPECT_EQ(closed, third);
    EXPECT_EQ(t().focused_float, -1);
}

TEST_F(Ops_Fixture, TogglingAFamilyHidesItWholeAndBringsBackTheLastRaised) {
    // With no float of that family there is nothing to toggle, and the call reports false.
    EXPECT_FALSE(panetree::toggle_float_family(3));
    int64_t pane = add_float(6);
    int64_t value = add_float(7);
    add_float(0);
    // Focus is on the older of the two floats when they are hidden, yet the newer one gets it when
    // they return. The float of kind 0 belongs to another family and stays visible throughout.
    t().focused_float = pane;
    EXPECT_TRUE(panetree::toggle_float_family(3));
    EXPECT_TRUE(t().floats[static_cast<size_t>(pane)].hidden);
    EXPECT_TRUE(t().floats[static_cast<size_t>(value)].hidden);
    EXPECT_FALSE(t().floats[2].hidden);
    EXPECT_EQ(t().focused_float, -1);
    EXPECT_TRUE(panetree::toggle_float_family(3));
    EXPECT_FALSE(t().floats[static_cast<size_t>(pane)].hidden);
    EXPECT_FALSE(t().floats[static_cast<size_t>(value)].hidden);
    EXPECT_EQ(t().focused_float, value);
}

TEST_F(Ops_Fixture, FloatNudgeAndResizeStayInsideTheArea) {
    panetree::cell_width_units = panetree::cell_height_units = true;
    // Set by hand because no layout runs in this test, and the float geometry is computed against
    // this area.
    t().float_area = {0, 0, 80, 23};
    t().focused_float = add_float(7); // value view: 48 x 13 at (16, 5)
    panetree::move_focused('l');      // one step: 4 columns
    auto r = panetree::focused_float_rect();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.rect.x, 20);
    EXPECT_EQ(r.rect.w, 48);
    // The largest x is 80 - 48 = 32, reached from 20 in three steps of 4; the remaining steps have
    // no effect.
    for (int i = 0; i < 10; ++i) panetree::move_focused('l');
    EXPECT_EQ(panetree::focused_float_rect().rect.x, 32) << "stops at the right edge";
    for (int i = 0; i < 10; ++i) panetree::resize_focused('h', -1);
    EXPECT_EQ(panetree::focused_float_rect().rect.w, 20);
    // The area is now narrower than the 20-cell minimum width, and the area wins.
    t().float_area = {0, 0, 15, 23};
    EXPECT_EQ(panetree::focused_float_rect().rect.w, 15);
    for (int i = 0; i < 10; ++i) panetree::resize_focused('v', 1);
    EXPECT_EQ(panetree::focused_float_rect().rect.h, 23);
    panetree::cell_width_units = panetree::cell_height_units = false;
}

} // namespace
