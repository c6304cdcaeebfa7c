// The host's answers to "would closing this pane end the program" and "which editor has unsaved
// changes", over trees of every shape that matters.
#include "windows/host_hooks.h"

#include <gtest/gtest.h>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/panetree/ops.h"
#include "tests/support/temp_dir.h"

namespace {

using panetree::Pane_Kind;

// Gives each case a one-pane tree of its own. The home member is built before the constructor's
// body and torn down after the destructor's, so it is in place whenever the tree is created or
// destroyed.
struct Tree {
    testsupport::Scoped_Home home;
    Tree() {
        app_memory::initialize(256);
        panetree::create();
    }
    ~Tree() { panetree::destroy(); }
    panetree::Pane_Tree& t() { return *panetree::state; }
    // Looked up afresh on each call, since a split or a new tab can move the focus. It follows the
    // active tab alone and takes no account of focused_float.
    panetree::Pane* focus() { return t().tabs[size_t(t().active_tab)].focus; }
    // A second editor in the focused leaf's group.
    editor::Editor* grow_group() {
        panetree::Pane* leaf = focus();
        editor::Editor* e = editor::editor_create();
        // The editor lands in the slot after the last one, and count then covers it. Nothing else
        // in the leaf is touched.
        leaf->editors[size_t(leaf->count++)] = e;
        return e;
    }
};

struct Last_Case {
    const char* shape;
    void (*make)(Tree&);
    bool last;
};

// Each make starts from the lone pane that Tree builds, so the first row has nothing to do. The
// stale index row sets focused_float to 3 with no float open, and such an index must not pass for
// a focused float.
const Last_Case last_cases[] = {
    {"one editor in one pane", [](Tree&) {}, true},
    {"an empty root leaf",
     [](Tree& t) { editor::editor_destroy(panetree::_leaf_remove_at(t.focus(), 0)); }, true},
    {"two editors in the pane", [](Tree& t) { t.grow_group(); }, false},
    {"a split", [](Tree&) { panetree::split(Pane_Kind::VSplit, 0.5); }, false},
    {"a second tab", [](Tree&) { panetree::tab_new(); }, false},
    {"a focused float", [](Tree&) { panetree::open_float_pane(0, true); }, false},
    {"a float without the focus", [](Tree&) { panetree::open_float_pane(6, false); }, true},
    {"a stale float index", [](Tree& t) { t.t().focused_float = 3; }, true},
    {"a split pane closed again",
     [](Tree&) {
         panetree::split(Pane_Kind::HSplit, 0.5);
         panetree::close_focused();
     },
     true},
};

TEST(IsLastWindow, OnlyTheLonePaneOfTheOnlyTab) {
    for (const Last_Case& c : last_cases) {
        // Built anew inside the loop, so one row's splits and tabs do not reach the next.
        Tree t;
        c.make(t);
        EXPECT_EQ(windows::is_last_window(), c.last) << c.shape;
    }
    // The last row's tree went with its loop scope, so the question is asked here with no tree at
    // all.
    EXPECT_FALSE(windows::is_last_window()) << "no tree";
}

struct Modified_Case {
    const char* shape;
    // Builds the tree; returns the editor expected (nullptr for none).
    editor::Editor* (*make)(Tree&);
};

const Modified_Case modified_cases[] = {
    {"nothing modified", [](Tree&) -> editor::Editor* { return nullptr; }},
    {"the first editor",
     [](Tree&) {
         editor::Editor* e = panetree::focused_editor();
         e->modified = true;
         return e;
     }},
    {"only a float",
     [](Tree&) -> editor::Editor* {
         panetree::open_float_pane(0, true)->modified = true;
         return nullptr;
     }},
    {"the hidden editor of a group",
     [](Tree& t) {
         editor::Editor* e = t.grow_group();
         e->modified = true;
         return e;
     }},
    {"leaves in tree order before slots",
     [](Tree& t) {
         // Left leaf: A, A2 (modified); right leaf: B (modified). Tree order finds A2 first.
         editor::Editor* a2 = t.grow_group();
         a2->modified = true;
         panetree::split(Pane_Kind::VSplit, 0.5)->modified = true;
         return a2;
     }},
    {"the second leaf of a split",
     [](Tree&) {
         editor::Editor* b = panetree::split(Pane_Kind::HSplit, 0.5);
         b->modified = true;
         return b;
     }},
    {"tabs in tab order",
     [](Tree&) {
         editor::Editor* second = panetree::tab_new();
         editor::Editor* third = panetree::tab_new();
         third->modified = true;
         second->modified = true;
         // Puts the third tab in front. The second tab's editor is still the one expected, so
         // neither the active tab nor the order of marking decides.
         panetree::state->active_tab = 2;
         return second;
     }},
};

TEST(FirstModifiedEditor, TabByTabLeafByLeafFloatsLeftOut) {
    for (const Modified_Case& c : modified_cases) {
        Tree t;
        // The expected pointer belongs to this row's tree, so the comparison has to come before t
        // goes out of scope.
        editor::Editor* want = c.make(t);
        EXPECT_EQ(windows::first_modified_editor(), want) << c.shape;
    }
    EXPECT_EQ(windows::first_modified_editor(), nullptr) << "no tree";
}

} // namespace
