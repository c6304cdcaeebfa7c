#include "core/lsp/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/editor/editor.h"
#include "core/panetree/panetree.h"

namespace {

std::string absolute(std::string_view p) {
    return std::string(lsp::_absolute_path(p, std::pmr::get_default_resource()));
}

// A name is sent to a server as the file's identity: the server's own normalised form of it.
TEST(LspPaths, AbsolutePathIsTheFilesIdentity) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(absolute(""), "");
    EXPECT_EQ(absolute("/nowhere-here/../b"), "/b");
    EXPECT_EQ(absolute("C:/x"), std::string(cwd) + "/C:/x");
    EXPECT_EQ(absolute("x/./y.c"), std::string(cwd) + "/x/y.c");
    EXPECT_EQ(absolute("./y.c"), std::string(cwd) + "/y.c");
    EXPECT_EQ(absolute("\\x"), std::string(cwd) + "/\\x");
}

// Two files whose names differ only in case are two editors; a server's message for one of
// them must never reach the other.
TEST(LspPaths, EditorForPathComparesBytes) {
    panetree::Pane_Tree tree;
    panetree::Pane leaf;
    tree.tabs[0].root = &leaf;
    panetree::state = &tree;
    editor::Editor* upper = editor::editor_create();
    editor::Editor* lower = editor::editor_create();
    editor::Editor* relative = editor::editor_create();
    editor::editor_set_content(upper, "a", "/tmp/p/Foo.c");
    editor::editor_set_content(lower, "b", "/tmp/p/foo.c");
    editor::editor_set_content(relative, "c", "rel/x.c");
    leaf.editors[0] = upper;
    leaf.editors[1] = lower;
    leaf.editors[2] = relative;
    leaf.count = 3;

    EXPECT_EQ(lsp::_editor_for_path("/tmp/p/foo.c"), lower);
    EXPECT_EQ(lsp::_editor_for_path("/tmp/p/Foo.c"), upper);
    EXPECT_EQ(lsp::_editor_for_path("/tmp/p/FOO.C"), nullptr);
    EXPECT_EQ(lsp::_editor_for_path("\\tmp\\p\\foo.c"), nullptr);
    EXPECT_EQ(lsp::_editor_for_path(absolute("rel/x.c")), relative);
    EXPECT_EQ(lsp::_editor_for_path("rel/x.c"), relative);
    EXPECT_EQ(lsp::_editor_for_path(""), nullptr);

    panetree::state = nullptr;
    editor::editor_destroy(upper);
    editor::editor_destroy(lower);
    editor::editor_destroy(relative);
}

} // namespace
