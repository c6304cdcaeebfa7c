/*
 * Checks how the sidebar enters and leaves the pane tree: where its pane is placed, which editor
 * becomes the target, where the focus goes on closing, and when opening or closing is refused.
 * Both tests drive filetree::toggle and compare the pane structure or the newest popup, since a
 * refusal is reported there and not in the tree's status.
 */
#include "core/filetree/filetree.h"

#include <gtest/gtest.h>

#include <string>

#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/filetree/tree_test_support.h"
#include "core/panetree/ops.h"

namespace {

struct Sidebar : filetree_test::Tree_Dir_Test {
    // The newest popup is the last of the first count entries; with none the result is an empty
    // string. Its text is read by length, not up to a terminator.
    static std::string last_popup() {
        const editor::Status_Popups& p = editor::status_popups;
        if (p.count == 0) return {};
        const editor::Status_Popup& last = p.entries[size_t(p.count - 1)];
        return std::string(last.text, size_t(last.len));
    }
};

TEST_F(Sidebar, OpensLeftOfTheWholeTabAndClosesBackToTheFocusedPane) {
    file("a.txt");
    editor::Editor* first = focused();
    // The split makes the root an HSplit with the new pane focused, so the test can tell wrapping
    // the whole tab from splitting just the focused pane.
    ASSERT_NE(panetree::split(panetree::Pane_Kind::HSplit, 0.5), nullptr);
    editor::Editor* second = focused();
    filetree::toggle();
    ASSERT_NE(filetree::tree_editor, nullptr);
    EXPECT_EQ(filetree::target_editor, second);
    panetree::Pane* root = tab().root;
    ASSERT_EQ(root->kind, panetree::Pane_Kind::VSplit);
    EXPECT_DOUBLE_EQ(root->ratio, 0.22);
    EXPECT_EQ(panetree::leaf_active_editor(root->first), filetree::tree_editor);
    EXPECT_EQ(root->second->kind, panetree::Pane_Kind::HSplit) << "the old splits stay whole";
    editor::Editor* tree = filetree::tree_editor;
    EXPECT_EQ(tree->mode, editor::Mode::Results);
    EXPECT_EQ(tree->picker, editor::PickerKind::FileTree);
    EXPECT_EQ(editor::editor_path(tree), "[tree]");

    // Closing from another pane gives that pane the focus back.
    panetree::focus_editor(first);
    filetree::toggle();
    EXPECT_EQ(filetree::tree_editor, nullptr);
    EXPECT_FALSE(panetree::editor_is_open(tree));
    EXPECT_EQ(focused(), first);
    EXPECT_TRUE(filetree::rows.empty());

    // Closing from the tree itself: the focus goes to whatever the pane tree picks.
    filetree::toggle();
    ASSERT_NE(filetree::tree_editor, nullptr);
    filetree::toggle();
    EXPECT_EQ(filetree::tree_editor, nullptr);
    EXPECT_NE(focused(), nullptr);
}

TEST_F(Sidebar, RefusesWithAFloatFocusedAndKeepsTheLastPane) {
    int64_t slot = add_float(1);
    // Any focused float refuses the opening, with the same message as a full tab. It is unfocused
    // and destroyed below so that the next toggle can succeed.
    t().focused_float = slot;
    filetree::toggle();
    EXPECT_EQ(filetree::tree_editor, nullptr);
    EXPECT_EQ(last_popup(), "tree: cannot open pane (pane limit)");
    t().focused_float = -1;
    panetree::destroy_float(t().floats[size_t(slot)].editor);

    // The tree as the only pane left: closing it would close the program.
    filetree::toggle();
    ASSERT_NE(filetree::tree_editor, nullptr);
    editor::Editor* other = filetree::target_editor;
    // Closing the only other pane leaves the tree as the last one. The refused close must then
    // keep tree_editor set, or the next toggle would open a second sidebar.
    panetree::focus_editor(other);
    panetree::close_focused();
    ASSERT_TRUE(panetree::editor_is_open(filetree::tree_editor));
    filetree::toggle();
    EXPECT_EQ(last_popup(), "tree: cannot close last pane");
    EXPECT_NE(filetree::tree_editor, nullptr);
    EXPECT_EQ(focused(), filetree::tree_editor);
}

} // namespace
