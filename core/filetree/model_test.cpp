/*
 * Checks the tree model against real directories made under the fixture's base. The first tests
 * call the sorting, scanning, splicing and path functions directly, setting root and rows by hand
 * where needed. The Refresh tests open the pane first and then change the disk under it, so they
 * also cover how rows, pane text and cursor stay in step. The root override and the project hook
 * are global, so a test that sets them affects what later root lookups find.
 */
#include "core/filetree/model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/editor/editor.h"
#include "core/filetree/filetree.h"
#include "core/filetree/tree_test_support.h"

namespace {

using filetree::Node;
using Strings = std::vector<std::string>;

Node node(std::string name, bool is_dir) {
    Node n;
    // The path is copied before the next line moves name away; swapped, it would be empty.
    n.path = name;
    n.name = std::move(name);
    n.is_dir = is_dir;
    return n;
}

TEST(TreeOrder, DirectoriesFirstThenNamesWithCapitalsFolded) {
    struct Case {
        Node a, b;
        bool a_first;
    } cases[] = {
        {node("zz", true), node("aa", false), true}, // a directory before any file
        {node("aa", false), node("zz", true), false},
        {node("abc", false), node("abcd", false), true}, // a prefix first
        {node("abcd", false), node("abc", false), false},
        {node("B", false), node("a", false), false},       // "B" folds to "b"
        {node("_x", false), node("B", false), true},       // "_" (0x5F) sorts below "b", not "B"
        {node("z", false), node("\xC3\xA9", false), true}, // bytes compare unsigned
        {node("a\\b", false), node("a/b", false), false},  // no folding beyond A-Z
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filetree::_node_less(c.a, c.b), c.a_first) << c.a.name << " / " << c.b.name;
    }
    // Names equal after folding have no order between them, but neither sorts before itself.
    EXPECT_FALSE(filetree::_node_less(node("Readme", false), node("Readme", false)));
}

struct Model : filetree_test::Tree_Dir_Test {};

TEST_F(Model, ScanListsOneLevelSortedWithDotEntries) {
    // Created out of order so that the expected order below must come from the sort.
    for (const char* d : {".git", "Zeta", "src"}) mkdir(d);
    for (const char* f : {"b.txt", "A.md", "a.txt"}) file(f);
    file("src/inner.c");
    std::vector<Node> level = filetree::scan_dir(base, "", 0);
    Strings names;
    for (const Node& n : level) {
        names.push_back(n.name);
        EXPECT_EQ(n.depth, 0);
        EXPECT_FALSE(n.expanded);
        EXPECT_EQ(n.path, n.name);
    }
    // "src" precedes "Zeta" only through folding, as a raw "Z" (0x5A) is below "s" (0x73). "A.md"
    // and "a.txt" tie on "a." and are decided by "m" before "t".
    EXPECT_EQ(names, (Strings{".git", "src", "Zeta", "A.md", "a.txt", "b.txt"}));
    EXPECT_TRUE(level[0].is_dir && level[1].is_dir && level[2].is_dir);
    EXPECT_FALSE(level[3].is_dir);

    // The depth is taken as given, not worked out from the path: "src" is one level down, yet its
    // entry gets the 4 passed in.
    std::vector<Node> below = filetree::scan_dir(base, "src", 4);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].path, "src/inner.c");
    EXPECT_EQ(below[0].depth, 4);
}

TEST_F(Model, ALinkToADirectoryIsAFileRowAndAnUnreadableDirectoryIsEmpty) {
    mkdir("real");
    ASSERT_EQ(::symlink((base + "/real").c_str(), (base + "/link").c_str()), 0);
    std::vector<Node> level = filetree::scan_dir(base, "", 0);
    ASSERT_EQ(level.size(), 2u);
    // By name "link" would come before "real"; it comes second because only the real directory
    // counts as one.
    EXPECT_EQ(level[0].name, "real");
    EXPECT_TRUE(level[0].is_dir);
    EXPECT_EQ(level[1].name, "link");
    EXPECT_FALSE(level[1].is_dir);
    EXPECT_TRUE(filetree::scan_dir(base, "missing", 1).empty());
}

TEST_F(Model, ExpandAndCollapseSpliceOneLevel) {
    mkdir("a");
    mkdir("a/b");
    file("a/b/deep.txt");
    file("a/f.txt");
    mkdir("empty");
    file("top.txt");
    filetree::root = base;
    filetree::rows = filetree::scan_dir(base, "", 0);
    ASSERT_EQ(paths(), (Strings{"a", "empty", "top.txt"}));

    EXPECT_FALSE(filetree::expand_at(-1));
    // 3 equals the row count, the first index past the end.
    EXPECT_FALSE(filetree::expand_at(3));
    EXPECT_FALSE(filetree::expand_at(2)) << "a file";
    EXPECT_FALSE(filetree::collapse_at(0)) << "not expanded";

    EXPECT_TRUE(filetree::expand_at(0));
    EXPECT_FALSE(filetree::expand_at(0)) << "already expanded";
    // The children land right behind "a", with the directory "a/b" ahead of the file "a/f.txt",
    // and "empty" moves from index 1 to 3.
    EXPECT_EQ(paths(), (Strings{"a", "a/b", "a/f.txt", "empty", "top.txt"}));
    EXPECT_EQ(filetree::rows[1].depth, 1);
    // Expanding a row that was itself inserted must give depth 2, its parent's depth plus one.
    EXPECT_TRUE(filetree::expand_at(1));
    EXPECT_EQ(paths(), (Strings{"a", "a/b", "a/b/deep.txt", "a/f.txt", "empty", "top.txt"}));
    EXPECT_EQ(filetree::rows[2].depth, 2);

    // An empty directory is marked expanded with nothing below it, and collapses again.
    EXPECT_TRUE(filetree::expand_at(4));
    EXPECT_TRUE(filetree::rows[4].expanded);
    EXPECT_EQ(filetree::rows.size(), 6u);
    EXPECT_TRUE(filetree::collapse_at(4));

    // Collapsing the outer directory takes its whole subtree, nested levels too.
    EXPECT_TRUE(filetree::collapse_at(0));
    EXPECT_EQ(paths(), (Strings{"a", "empty", "top.txt"}));
    EXPECT_FALSE(filetree::rows[0].expanded);
    EXPECT_FALSE(filetree::collapse_at(0));
}

TEST_F(Model, ParentDirSplitsOnlyAtSlashes) {
    struct Case {
        const char* path;
        const char* parent;
    } cases[] = {
        {"dir/sub/file.txt", "dir/sub"},
        {"file.txt", ""},
        {"/file.txt", ""},
        {"a\\b/c", "a\\b"},
        {"a/b\\c", "a"}, // a backslash is a character of the name "b\c"
        {"a\\b", ""},
        {"/r/x", "/r"},
    };
    for (const Case& c : cases) EXPECT_EQ(filetree::_parent_dir(c.path), c.parent) << c.path;
}

TEST_F(Model, JoinAndMkdirAll) {
    filetree::root = base;
    EXPECT_EQ(filetree::_join(""), base);
    EXPECT_EQ(filetree::_join("x/y"), base + "/x/y");
    filetree::Mkdir_Result made = filetree::_mkdir_all(base + "/p/q/r");
    EXPECT_TRUE(made.ok);
    EXPECT_TRUE(made.message.empty());
    EXPECT_TRUE(exists("p/q/r"));
    EXPECT_TRUE(filetree::_mkdir_all(base + "/p/q").ok) << "an existing directory";
    file("plain");
    // "plain" is a file, so no directory can be made below it and the message must carry the full
    // path asked for.
    made = filetree::_mkdir_all(base + "/plain/sub");
    EXPECT_FALSE(made.ok);
    EXPECT_EQ(made.message, "mkdir " + base + "/plain/sub failed");
}

// The hook is a plain function pointer and cannot capture, so the test passes its answer through
// this variable.
std::string hook_root;
std::string project_root() {
    return hook_root;
}

TEST_F(Model, TheRootComesFromCdThenTheProjectThenTheFile) {
    // The ":cd" directory wins; trailing slashes go unless only slashes are left.
    struct Case {
        std::string override_dir;
        std::string project;
        std::string root;
    } cases[] = {
        {base + "/", "/proj", base}, {"", "/proj/", "/proj"}, {"", "/", "/"}, {"", "//", "//"},
        {"", "C:/work/", "C:/work"},
    };
    filetree::project_root_hook = project_root;
    for (const Case& c : cases) {
        grep::set_root_override(c.override_dir);
        hook_root = c.project;
        // No editor is needed here, since each case has an override or a project that settles the
        // root before a file path is looked at.
        EXPECT_EQ(filetree::_resolve_root(nullptr), static_cast<int64_t>(c.root.size()));
        EXPECT_EQ(filetree::root, c.root) << c.project;
    }
    // Without either, the project of the editor's file (here: a directory with a marker).
    grep::set_root_override("");
    // Both earlier sources must be empty, or the editor's path would not decide.
    hook_root.clear();
    mkdir("proj");
    mkdir("proj/.git");
    mkdir("proj/src");
    editor::Editor* e = focused();
    editor::editor_set_content(e, "x", base + "/proj/src/main.c");
    filetree::_resolve_root(e);
    EXPECT_EQ(filetree::root, base + "/proj");
    // The hook outlives the test, so it is taken out again for those that follow.
    filetree::project_root_hook = nullptr;
}

struct Refresh : filetree_test::Tree_Dir_Test {
    void SetUp() override {
        // The base fixture must run first, as it provides the directory that the entries below are
        // created in. They exist before toggle opens the tree, so its first listing shows them.
        Tree_Dir_Test::SetUp();
        mkdir("src");
        mkdir("src/a");
        file("src/a/x.c");
        file("src/b.c");
        mkdir("docs");
        file("docs/readme.md");
        file("top.txt");
        filetree::toggle();
        ASSERT_NE(filetree::tree_editor, nullptr);
    }
    editor::Editor* tree() { return filetree::tree_editor; }
    int64_t cursor_line() { return tree()->cursor->line; }
    // As the keys do: the pane's text follows the rows, then the cursor goes to the row.
    void select(const std::string& path) {
        filetree::_refresh_content();
        int64_t i = index_of(path);
        // A failed assertion leaves only this helper, which is enough to keep index -1 from
        // reaching the cursor call.
        ASSERT_GE(i, 0) << path;
        filetree::_move_cursor_to_row(i);
    }
};

TEST_F(Refresh, KeepsNestedExpandedDirectoriesAndTheSelection) {
    expand("src");
    expand("src/a");
    select("src/b.c");
    file("new.txt"); // sorts before top.txt: the selected row moves down
    file("docs/other.md");
    filetree::refresh();
    // "docs" was never expanded, so its new file must not show, while "src/a" has to reopen inside
    // the reopened "src".
    EXPECT_EQ(paths(),
              (Strings{"docs", "src", "src/a", "src/a/x.c", "src/b.c", "new.txt", "top.txt"}));
    EXPECT_EQ(cursor_line(), index_of("src/b.c") + 1);

    // A new entry above the selection: the selection follows its row.
    mkdir("aaa");
    filetree::refresh();
    EXPECT_EQ(paths().front(), "aaa");
    EXPECT_EQ(cursor_line(), index_of("src/b.c") + 1);
}

TEST_F(Refresh, ADeletedDirectoryDisappearsQuietly) {
    expand("src");
    expand("src/a");
    select("src/a/x.c");
    ASSERT_EQ(::unlink((base + "/src/a/x.c").c_str()), 0);
    ASSERT_EQ(::rmdir((base + "/src/a").c_str()), 0);
    int64_t line = cursor_line();
    filetree::refresh();
    EXPECT_EQ(paths(), (Strings{"docs", "src", "src/b.c", "top.txt"}));
    // "src/a" was among the expanded paths too, but without a row to match it must not stop "src"
    // from reopening.
    EXPECT_TRUE(filetree::rows[1].expanded);
    // The remembered row is gone: the cursor keeps its line.
    EXPECT_EQ(cursor_line(), line);
    EXPECT_TRUE(tree()->status.view().empty());
}

TEST_F(Refresh, FromTheHeaderRemembersNothing) {
    expand("docs");
    // The header line belongs to no row, so there is no path to look for afterwards, while the
    // expanded directories are still kept.
    buffer::cursor_set(tree()->cursor, tree()->rope, 0, 0, true);
    filetree::refresh();
    EXPECT_EQ(cursor_line(), 0);
    EXPECT_EQ(paths(), (Strings{"docs", "docs/readme.md", "src", "top.txt"}));
}

TEST_F(Refresh, RerootStartsOverAtTheNewRoot) {
    expand("src");
    select("src/b.c");
    grep::set_root_override(base + "/src");
    filetree::reroot();
    EXPECT_EQ(filetree::root, base + "/src");
    EXPECT_EQ(paths(), (Strings{"a", "b.c"}));
    EXPECT_FALSE(filetree::rows[0].expanded);
    EXPECT_EQ(cursor_line(), 1);
    // With the tree closed a re-root does nothing.
    filetree::toggle();
    ASSERT_EQ(filetree::tree_editor, nullptr);
    grep::set_root_override(base);
    filetree::reroot();
    // The override now names base, so an unchanged root shows that reroot returned before
    // resolving it.
    EXPECT_EQ(filetree::root, base + "/src");
}

} // namespace
