/*
 * Drives apply_pane_action on a real pane tree and then reads the tree's fields to see what
 * changed. Where actions alone would not reach a state, the tests write fields such as active_tab,
 * focused_float or modified directly. Many steps build on the tree left by the step before, so
 * their order matters. Layout rectangles serve as a probe: a rect_count of zero after an action
 * means the layout was dropped.
 */
#include "core/host/pane_actions.h"

#include <gtest/gtest.h>

#include <array>

#include "core/editor/editor.h"
#include "core/panetree/ops.h"
#include "core/panetree/tree_test_support.h"

namespace {

using editor::Action;
using host::apply_pane_action;
using panetree::Pane;
using panetree::Pane_Kind;

// Fixes the size at 80 by 24 so that each test lays out the same area.
struct Pane_Actions : panetree_test::Tree_Test {
    void lay_out() { Tree_Test::lay_out(80, 24); }
};

// All cases run on one tree that keeps changing. The answer depends on the action alone:
// FloatReset gives None even with no float to reset.
TEST_F(Pane_Actions, WhatIsLeftForTheFrontEnd) {
    struct Case {
        Action action;
        Action left;
    } cases[] = {
        {Action::SplitH, Action::SplitH},
        {Action::SplitV, Action::SplitV},
        {Action::SplitHNew, Action::SplitHNew},
        {Action::SplitVNew, Action::SplitVNew},
        {Action::TabNew, Action::TabNew},
        {Action::TabNext, Action::None},
        {Action::TabPrev, Action::None},
        {Action::TabClose, Action::None},
        {Action::WinFocusNext, Action::None},
        {Action::WinFocusH, Action::None},
        {Action::WinResizeHShrink, Action::None},
        {Action::WinMoveJ, Action::None},
        {Action::WinSwap, Action::None},
        {Action::PaneBufNext, Action::None},
        {Action::PaneBufPrev, Action::None},
        {Action::FloatToggleMru, Action::None},
        {Action::FloatToggleResults, Action::None},
        {Action::FloatToggleProc, Action::None},
        {Action::FloatReset, Action::None},
        {Action::FloatToggleChat, Action::FloatToggleChat},
        {Action::SaveFile, Action::SaveFile},
        {Action::Quit, Action::Quit},
        {static_cast<Action>(200), static_cast<Action>(200)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(apply_pane_action(c.action), c.left) << static_cast<int>(c.action);
}

// destroy leaves the global tree pointer null, which every helper must survive without creating a
// new tree.
TEST_F(Pane_Actions, NothingHappensWithoutATree) {
    panetree::destroy();
    for (Action a : {Action::TabNext, Action::TabClose, Action::WinSwap, Action::PaneBufNext,
                     Action::FloatToggleMru, Action::WinFocusL})
        EXPECT_EQ(apply_pane_action(a), Action::None);
    // A split is handed back whether or not there was a tree to split.
    EXPECT_EQ(apply_pane_action(Action::SplitV), Action::SplitV);
    EXPECT_EQ(panetree::state, nullptr);
}

TEST_F(Pane_Actions, SplitsAndNewTabsChangeTheTree) {
    apply_pane_action(Action::SplitV);
    EXPECT_EQ(tab().root->kind, Pane_Kind::VSplit);
    apply_pane_action(Action::SplitHNew);
    // The first split put the new leaf second and focused it, so the second split nests there
    // instead of at the root.
    EXPECT_EQ(tab().root->second->kind, Pane_Kind::HSplit);
    apply_pane_action(Action::TabNew);
    EXPECT_EQ(t().tab_count, 2);
    EXPECT_EQ(t().active_tab, 1);
}

// The steps chain from the third tab: 2 to 0 over the end, back to 2 over the start, then 1, then
// 2.
TEST_F(Pane_Actions, TabSwitchesWrapBothWays) {
    apply_pane_action(Action::TabNew);
    apply_pane_action(Action::TabNew); // three tabs, the third active
    struct Step {
        Action action;
        int64_t active;
    } steps[] = {
        {Action::TabNext, 0}, {Action::TabPrev, 2}, {Action::TabPrev, 1}, {Action::TabNext, 2}};
    for (const Step& s : steps) {
        apply_pane_action(s.action);
        EXPECT_EQ(t().active_tab, s.active);
    }
}

// The index stays put when a tab follows the closed one and drops by one when the last tab closes.
TEST_F(Pane_Actions, TabCloseIndexRules) {
    struct Case {
        int64_t tabs;
        int64_t active;
        int64_t tabs_after;
        int64_t active_after;
    } cases[] = {
        {1, 0, 1, 0}, // one tab: nothing
        {3, 2, 2, 1}, // the last of three: the new last
        {3, 0, 2, 0}, // the first: index 0, the former second
        {3, 1, 2, 1}, // the middle: the one that followed
    };
    for (const Case& c : cases) {
        // Each case rebuilds the tree, since the one before has closed tabs in it.
        panetree::destroy();
        panetree::create();
        while (t().tab_count < c.tabs) apply_pane_action(Action::TabNew);
        // Taken before the close, because afterwards the following tab has a new index. The
        // pointer stays valid, as closing destroys only the closed tab's own editors. For three
        // tabs with index 1 active, it is the editor of tab 2, which must be focused at index 1
        // afterwards.
        editor::Editor* next =
            c.active + 1 < c.tabs
                ? panetree::leaf_active_editor(t().tabs[static_cast<size_t>(c.active + 1)].root)
                : nullptr;
        t().active_tab = c.active;
        apply_pane_action(Action::TabClose);
        EXPECT_EQ(t().tab_count, c.tabs_after) << c.tabs << "/" << c.active;
        EXPECT_EQ(t().active_tab, c.active_after) << c.tabs << "/" << c.active;
        if (next && c.tabs > 1) {
            EXPECT_EQ(focused(), next);
        }
    }
}

// A tab holding a modified editor (in any leaf or group slot) stays open with the message; a
// saved one closes.
TEST_F(Pane_Actions, TabCloseRefusesWhileAnEditorOfTheTabIsModified) {
    apply_pane_action(Action::TabNew);
    apply_pane_action(Action::SplitV); // the second tab has two leaves
    ASSERT_EQ(t().tab_count, 2);
    // The focus is in the second leaf, so the refusal proves that the whole tab is searched and
    // not just the focused editor.
    editor::Editor* first_leaf = panetree::leaf_active_editor(tab().root->first);
    editor::editor_set_content(first_leaf, "draft\n", "/tmp/draft.txt");
    first_leaf->modified = true;
    apply_pane_action(Action::TabClose);
    EXPECT_EQ(t().tab_count, 2);
    EXPECT_EQ(t().active_tab, 1);
    // The message appears on the focused editor but names the file of the modified one.
    EXPECT_EQ(focused()->status.view(),
              "E: unsaved changes in /tmp/draft.txt \xE2\x80\x94 use :w, then :tabclose");

    // A modified editor of another tab does not hold this one.
    t().active_tab = 0;
    // The flags are set by hand so that the only modified editor sits in the first tab when the
    // second is closed.
    panetree::leaf_active_editor(tab().root)->modified = false;
    first_leaf->modified = false;
    panetree::leaf_active_editor(t().tabs[0].root)->modified = true;
    t().active_tab = 1;
    apply_pane_action(Action::TabClose);
    EXPECT_EQ(t().tab_count, 1);
}

TEST_F(Pane_Actions, PaneBufNextAndPrevWrapInTheGroup) {
    EXPECT_EQ(apply_pane_action(Action::PaneBufNext), Action::None);
    EXPECT_EQ(tab().focus->active, 0) << "one editor: nothing";
    // Fills the group directly: with two more editors the slots are 0 to 2, enough to tell a wrap
    // from a plain step.
    Pane* leaf = tab().focus;
    for (int i = 1; i < 3; ++i)
        leaf->editors[static_cast<size_t>(leaf->count++)] = editor::editor_create();
    struct Step {
        int64_t from;
        Action action;
        int64_t to;
    } steps[] = {{2, Action::PaneBufNext, 0},
                 {0, Action::PaneBufPrev, 2},
                 {1, Action::PaneBufNext, 2},
                 {1, Action::PaneBufPrev, 0}};
    // Each step sets its own start, so these do not chain.
    for (const Step& s : steps) {
        leaf->active = s.from;
        // The layout is rebuilt before each action; otherwise a rect_count of zero would prove
        // nothing.
        lay_out();
        apply_pane_action(s.action);
        EXPECT_EQ(leaf->active, s.to);
        EXPECT_EQ(t().rect_count, 0) << "the visible editor changed";
    }
    // The group still has three editors and could step, so an unchanged index comes from the
    // focused float alone.
    t().focused_float = add_float(0);
    leaf->active = 0;
    apply_pane_action(Action::PaneBufNext);
    EXPECT_EQ(leaf->active, 0) << "a focused float: nothing";
}

TEST_F(Pane_Actions, WinSwapExchangesTheChildrenAndKeepsTheRatioAndLayout) {
    editor::Editor* a = focused();
    apply_pane_action(Action::SplitV);
    editor::Editor* b = focused();
    // Differs from the 0.5 of a new split and is not symmetric, so a ratio that was reset or
    // mirrored to 0.7 would show.
    tab().root->ratio = 0.3;
    lay_out();
    int64_t rects = t().rect_count;
    apply_pane_action(Action::WinSwap);
    EXPECT_EQ(panetree::leaf_active_editor(tab().root->first), b);
    EXPECT_EQ(panetree::leaf_active_editor(tab().root->second), a);
    EXPECT_DOUBLE_EQ(tab().root->ratio, 0.3);
    EXPECT_EQ(t().rect_count, rects);
    // The focus follows the leaf to its new side instead of staying with the position.
    EXPECT_EQ(focused(), b);
}

// One step is 0.05, so eight steps lead from 0.5 to 0.9 and the ninth is clamped. Shrinking then
// gives 0.85 at once, which shows that the clamped step was not stored up. The comparisons allow a
// tiny error because 0.05 has no exact binary form.
TEST_F(Pane_Actions, ResizeStopsAtTheClampAfterEightSteps) {
    apply_pane_action(Action::SplitV);
    panetree::focus_sibling(); // the first child: growing moves the divider right
    for (int i = 0; i < 8; ++i) apply_pane_action(Action::WinResizeWGrow);
    EXPECT_NEAR(tab().root->ratio, 0.9, 1e-9);
    apply_pane_action(Action::WinResizeWGrow);
    EXPECT_NEAR(tab().root->ratio, 0.9, 1e-9);
    apply_pane_action(Action::WinResizeWShrink);
    EXPECT_NEAR(tab().root->ratio, 0.85, 1e-9);
    apply_pane_action(Action::WinResizeHGrow); // no HSplit above: nothing
    EXPECT_NEAR(tab().root->ratio, 0.85, 1e-9);
}

TEST_F(Pane_Actions, FocusActionsMoveInTheirDirection) {
    editor::Editor* a = focused();
    apply_pane_action(Action::SplitV);
    editor::Editor* b = focused();
    lay_out();
    apply_pane_action(Action::WinFocusH);
    EXPECT_EQ(focused(), a);
    apply_pane_action(Action::WinFocusL);
    EXPECT_EQ(focused(), b);
    // Moving up turns the side-by-side split into a stacked one with the moved pane first.
    apply_pane_action(Action::WinMoveK);
    EXPECT_EQ(tab().root->kind, Pane_Kind::HSplit);
    EXPECT_EQ(panetree::leaf_active_editor(tab().root->first), b);
}

TEST_F(Pane_Actions, FloatToggleMruHidesAndShowsTheLastRaised) {
    apply_pane_action(Action::FloatToggleMru); // no floats: nothing
    int64_t a = add_float(0);
    int64_t b = add_float(3);
    // The float added last is also the last raised; giving it the focus lets the test see the
    // focus return to the tree.
    t().focused_float = b;
    apply_pane_action(Action::FloatToggleMru);
    EXPECT_TRUE(t().floats[static_cast<size_t>(b)].hidden);
    EXPECT_FALSE(t().floats[static_cast<size_t>(a)].hidden);
    EXPECT_EQ(t().focused_float, -1);
    apply_pane_action(Action::FloatToggleMru);
    EXPECT_FALSE(t().floats[static_cast<size_t>(b)].hidden);
    // The second toggle picks the same float, although the other one was visible all along, and
    // focuses it again.
    EXPECT_EQ(t().focused_float, b);
    // Showing it gave it the newest number, so it remains the one the next toggle acts on.
    EXPECT_EQ(t().floats[static_cast<size_t>(b)].raise_seq, t().raise_counter);
}

TEST_F(Pane_Actions, FloatResetForgetsThePlacement) {
    t().focused_float = add_float(0);
    // The float just added is the only one, so it has index 0.
    auto& f = t().floats[0];
    f.placed = true;
    f.fx = f.fy = 0.2;
    f.fw = f.fh = 0.5;
    apply_pane_action(Action::FloatReset);
    EXPECT_FALSE(f.placed);
    EXPECT_EQ(f.fx, 0);
    EXPECT_EQ(f.fw, 0);
}

// The float added with 0 answers to the results toggle and the one added with 4 to the process
// toggle; the check between them shows that one toggle leaves the other family alone.
TEST_F(Pane_Actions, FamilyTogglesReachTheirFamilies) {
    int64_t results = add_float(0);
    int64_t proc = add_float(4);
    apply_pane_action(Action::FloatToggleResults);
    EXPECT_TRUE(t().floats[static_cast<size_t>(results)].hidden);
    EXPECT_FALSE(t().floats[static_cast<size_t>(proc)].hidden);
    apply_pane_action(Action::FloatToggleProc);
    EXPECT_TRUE(t().floats[static_cast<size_t>(proc)].hidden);
}

} // namespace
