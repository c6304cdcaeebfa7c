/*
 * Exercises the pane tree from end to end: building it with a config file, taking editors and
 * leaves out, searching it by path and tearing it down. The fixture installs hooks that write to
 * file-level variables, so the order of closings can be compared after the editors are gone. Tests
 * grow the tree by writing its fields directly, so counts, child slots and parent links must be
 * kept in step by hand. What a test takes out it destroys itself; what is still inside goes with
 * destroy().
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/panetree/panetree.h"
#include "tests/support/temp_dir.h"

namespace {

using panetree::Pane;

// Editors in the order the closing hook reported them; the pointers are compared as addresses and
// never followed.
std::vector<editor::Editor*> closed;
std::vector<std::string> created_status;
// Begins true, so a false reading means the created hook ran while the config flag was down.
bool config_flag_during_hook = true;

// A home folder of the test's own with the given ~/.editor.
struct Tree_Fixture : ::testing::Test {
    testsupport::Scoped_Home home;

    void SetUp() override {
        // If this fails, gtest skips the test body but still calls TearDown, so destroy() has to
        // cope with a tree that was never made.
        ASSERT_TRUE(app_memory::initialize(256));
        closed.clear();
        created_status.clear();
        panetree::editor_closing_hook = [](editor::Editor* e) { closed.push_back(e); };
        panetree::editor_created_hook = [](editor::Editor* e) {
            created_status.emplace_back(e->status.view());
            config_flag_during_hook = editor::applying_config;
        };
    }
    void TearDown() override {
        // Runs while the closing hook is still set. A test that has already destroyed its tree
        // comes through here again, so destroy() must accept a null state.
        panetree::destroy();
        panetree::editor_closing_hook = nullptr;
        panetree::editor_created_hook = nullptr;
    }
};

TEST_F(Tree_Fixture, CreateMakesOneTabWithOneEditorAndRunsTheConfigLines) {
    // Neither command exists, so finding the second name in the status shows that the run passed
    // the comment, the failed first command and the blank line.
    testsupport::write_text(home.dir / ".editor",
                            "# a comment\nnot-a-command-one\n\nnot-a-command-two\n");
    panetree::create();
    ASSERT_NE(panetree::state, nullptr);
    const auto& t = *panetree::state;
    EXPECT_EQ(t.tab_count, 1);
    EXPECT_EQ(t.active_tab, 0);
    EXPECT_EQ(t.focused_float, -1);
    ASSERT_NE(t.tabs[0].root, nullptr);
    EXPECT_EQ(t.tabs[0].focus, t.tabs[0].root);
    editor::Editor* e = panetree::leaf_active_editor(t.tabs[0].root);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(panetree::editor_is_open(e));
    // Both lines ran, in file order, before the created hook; the flag was back down by then.
    ASSERT_EQ(created_status.size(), 1u);
    EXPECT_NE(created_status[0].find("not-a-command-two"), std::string::npos) << created_status[0];
    EXPECT_FALSE(config_flag_during_hook);
    EXPECT_EQ(e->arena.offset, 0u) << "the scratch arena is reset afterwards";
    EXPECT_EQ(e->cmdline.len, 0) << "the command line is left as it was";

    panetree::destroy();
    EXPECT_EQ(panetree::state, nullptr);
    EXPECT_EQ(closed, std::vector<editor::Editor*>{e});
    EXPECT_FALSE(panetree::editor_is_open(e));
    panetree::destroy(); // twice is harmless
}

// Four editors in three places give an order to check: the float, then slots 0 and 1 of the first
// tab's leaf, then the second tab.
TEST_F(Tree_Fixture, DestroyClosesFloatsFirstThenTabsInOrder) {
    panetree::create();
    auto& t = *panetree::state;
    editor::Editor* tiled = panetree::leaf_active_editor(t.tabs[0].root);
    editor::Editor* second = editor::editor_create();
    editor::Editor* floating = editor::editor_create();
    editor::Editor* other_tab = editor::editor_create();
    t.tabs[0].root->editors[1] = second;
    t.tabs[0].root->count = 2;
    t.floats[0].editor = floating;
    t.float_count = 1;
    Pane* leaf = panetree::_pane_new_leaf_holding(other_tab);
    t.tabs[1] = {leaf, leaf};
    t.tab_count = 2;
    panetree::destroy();
    EXPECT_EQ(closed, (std::vector<editor::Editor*>{floating, tiled, second, other_tab}));
}

// Removing index 0 from [a, b, c] with b active must leave [b, c] with b still showing, so active
// drops from 1 to 0. Removing the active last entry c from [b, c] leaves no right neighbour to
// show, so b takes over.
TEST_F(Tree_Fixture, LeafRemoveAtKeepsTheVisibleEditor) {
    panetree::create();
    Pane* leaf = panetree::state->tabs[0].root;
    editor::Editor* a = leaf->editors[0];
    editor::Editor* b = editor::editor_create();
    editor::Editor* c = editor::editor_create();
    leaf->editors[1] = b;
    leaf->editors[2] = c;
    leaf->count = 3;

    leaf->active = 1;
    EXPECT_EQ(panetree::_leaf_remove_at(leaf, 0), a) << "removing before the active one";
    EXPECT_EQ(panetree::leaf_active_editor(leaf), b);
    EXPECT_EQ(leaf->editors[2], nullptr);

    leaf->active = 1;
    EXPECT_EQ(panetree::_leaf_remove_at(leaf, 1), c) << "the active last one";
    EXPECT_EQ(panetree::leaf_active_editor(leaf), b);
    EXPECT_EQ(leaf->count, 1);
    // One editor is left, so index 1 is past the end; a bad index yields null.
    EXPECT_EQ(panetree::_leaf_remove_at(leaf, 1), nullptr);
    EXPECT_EQ(panetree::_leaf_remove_at(leaf, -1), nullptr);
    // a and c are out of the tree and belong to the test now; b is still in the leaf and goes with
    // the tree.
    editor::editor_destroy(a);
    editor::editor_destroy(c);
}

// The tree is outer(a, inner(b, c)). Detaching c leaves inner with one child, so b moves up to
// give outer(a, b); detaching a then leaves b as the root.
TEST_F(Tree_Fixture, DetachLeafPutsTheSiblingInTheSplitsPlace) {
    panetree::create();
    auto& tab = panetree::state->tabs[0];
    Pane* a = tab.root;
    Pane* b = panetree::_pane_new_leaf_holding(editor::editor_create());
    Pane* c = panetree::_pane_new_leaf_holding(editor::editor_create());
    Pane* inner = panetree::_pane_new_split(panetree::Pane_Kind::HSplit, 0.5);
    inner->first = b;
    inner->second = c;
    b->parent = c->parent = inner;
    Pane* outer = panetree::_pane_new_split(panetree::Pane_Kind::VSplit, 0.5);
    outer->first = a;
    outer->second = inner;
    a->parent = inner->parent = outer;
    tab.root = outer;

    auto d = panetree::_detach_leaf(tab, c);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.sibling, b);
    EXPECT_EQ(outer->second, b);
    EXPECT_EQ(b->parent, outer);
    EXPECT_EQ(c->parent, nullptr);

    d = panetree::_detach_leaf(tab, a);
    EXPECT_EQ(tab.root, b);
    EXPECT_EQ(b->parent, nullptr);
    EXPECT_FALSE(panetree::_detach_leaf(tab, b).ok) << "the root has no parent";
    // Focus was on a when create() made the tree, and a is destroyed below, so it moves to b
    // before that.
    tab.focus = b;
    EXPECT_EQ(panetree::_find_leaf_of(tab.root, panetree::leaf_active_editor(b)), b);
    panetree::_pane_destroy(a);
    panetree::_pane_destroy(c);
}

TEST_F(Tree_Fixture, CollectEditorsAndFindByPath) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    panetree::create();
    auto& t = *panetree::state;
    editor::Editor* first = panetree::leaf_active_editor(t.tabs[0].root);
    editor::editor_set_content(first, "", "notes.txt");
    editor::Editor* results = editor::editor_create();
    editor::editor_set_content(results, "", std::string(cwd) + "/list.txt");
    // Without this mode the path above would make the editor a match for the list.txt lookup
    // below.
    results->mode = editor::Mode::Results;
    t.tabs[0].root->editors[1] = results;
    t.tabs[0].root->count = 2;
    editor::Editor* later = editor::editor_create();
    editor::editor_set_content(later, "", std::string(cwd) + "/notes.txt");
    Pane* leaf = panetree::_pane_new_leaf_holding(later);
    t.tabs[1] = {leaf, leaf};
    t.tab_count = 2;

    std::array<editor::Editor*, 2> two{};
    EXPECT_EQ(panetree::collect_editors(two), 2) << "a short slice is filled and no more";
    std::array<editor::Editor*, 8> all{};
    EXPECT_EQ(panetree::collect_editors(all), 3);
    EXPECT_EQ(all[2], later);

    // The relative and the absolute spelling meet; the active tab wins over a later one.
    EXPECT_EQ(panetree::find_editor_by_path(std::string(cwd) + "/notes.txt"), first);
    t.active_tab = 1;
    EXPECT_EQ(panetree::find_editor_by_path("notes.txt"), later);
    // Names differ in case on this system; results panes are never returned.
    EXPECT_EQ(panetree::find_editor_by_path("NOTES.txt"), nullptr);
    EXPECT_EQ(panetree::find_editor_by_path("list.txt"), nullptr);
    EXPECT_EQ(panetree::find_editor_by_path(""), nullptr);
    // Every spelling of the name comes to the file's identity.
    EXPECT_EQ(std::string(panetree::_cmp_path("./notes.txt", app_memory::pool_resource())),
              std::string(cwd) + "/notes.txt");
    EXPECT_EQ(panetree::find_editor_by_path("./x/../notes.txt"), later);
}

TEST(TreeWithoutState, EverythingIsEmpty) {
    panetree::state = nullptr;
    std::array<editor::Editor*, 4> out{};
    EXPECT_EQ(panetree::collect_editors(out), 0);
    EXPECT_EQ(panetree::leaf_count(), 0);
    EXPECT_FALSE(panetree::editor_is_open(nullptr));
    EXPECT_EQ(panetree::find_editor_by_path("/x"), nullptr);
}

} // namespace
