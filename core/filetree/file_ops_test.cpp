/*
 * Exercises the file tree's add, mkdir, rename, delete, yank and change-directory operations on
 * real files under base, checking the disk as well as the status text. Each File_Ops test starts
 * with the sidebar open on a small tree, and the tests place the tree cursor first where the
 * outcome depends on the selected row. run() sends a line through the editor's command parser,
 * then calls the operation that the returned action names. The last test installs fake_cd, so
 * requested directories are recorded and nothing changes directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/editor/cmd_project.h"
#include "core/editor/commands.h"
#include "core/editor/editor.h"
#include "core/editor/register.h"
#include "core/editor/run_command.h"
#include "core/filetree/filetree.h"
#include "core/filetree/tree_test_support.h"

namespace {

using Strings = std::vector<std::string>;

struct File_Ops : filetree_test::Tree_Dir_Test {
    void SetUp() override {
        Tree_Dir_Test::SetUp();
        mkdir("src");
        file("src/main.c", "int main;\n");
        mkdir("src/sub");
        file("src/sub/deep.c");
        file("top.txt", "top\n");
        // The sidebar scans the directory as it opens, so the files above must exist by now to
        // become rows.
        filetree::toggle();
        ASSERT_NE(filetree::tree_editor, nullptr);
    }
    editor::Editor* tree() { return filetree::tree_editor; }
    std::string status() { return std::string(tree()->status.view()); }
    std::string cmdline() { return std::string(tree()->cmdline.view()); }
    // The refresh comes first because it rewrites the tree's text and puts it back in Results
    // mode. A path without a row fails the assertion, but that leaves only this helper: the
    // calling test goes on.
    void select(const std::string& path) {
        filetree::_refresh_content();
        int64_t i = index_of(path);
        ASSERT_GE(i, 0) << path;
        filetree::_move_cursor_to_row(i);
    }
    void select_header() { buffer::cursor_set(tree()->cursor, tree()->rope, 0, 0, true); }
    // Runs the command line in the tree editor as the user would and carries its action out.
    void run(const std::string& line) {
        // Without this, a test expecting an empty status would see the message of the command
        // before.
        tree()->status.clear();
        // run_command does not carry out tree commands: it returns the action and leaves the path
        // in action_text for the do_ function to take. A refused line gives Action::None and ends
        // in the failure below.
        editor::Action a = editor::run_command(tree(), line);
        switch (a) {
        case editor::Action::TreeAdd: filetree::do_add(tree()); break;
        case editor::Action::TreeMkdir: filetree::do_mkdir(tree()); break;
        case editor::Action::TreeRename: filetree::do_rename(tree()); break;
        case editor::Action::TreeDelete: filetree::do_delete(tree()); break;
        default: FAIL() << line << " gave action " << static_cast<int>(a);
        }
    }
};

// The prefilled path is the selected directory itself or the one holding the selected file:
// src/main.c and src both give src/. For a top-level file and for the header the prefix is empty.
TEST_F(File_Ops, AddPromptsNameTheDirectoryOfTheSelection) {
    expand("src");
    struct Case {
        std::string select; // empty: the header
        std::string add, mkdir;
    } cases[] = {
        {"src/main.c", "tree-add src/", "tree-mkdir src/"},
        {"src", "tree-add src/", "tree-mkdir src/"},
        {"src/sub", "tree-add src/sub/", "tree-mkdir src/sub/"},
        {"top.txt", "tree-add ", "tree-mkdir "},
        {"", "tree-add ", "tree-mkdir "},
    };
    for (const Case& c : cases) {
        if (c.select.empty())
            select_header();
        else
            select(c.select);
        filetree::prompt_add();
        EXPECT_EQ(tree()->mode, editor::Mode::Command);
        EXPECT_EQ(cmdline(), c.add) << c.select;
        EXPECT_EQ(tree()->cmdline_cursor, static_cast<int64_t>(c.add.size()));
        filetree::_refresh_content(); // back to Results, as when the line closes
        filetree::prompt_add_dir();
        EXPECT_EQ(cmdline(), c.mkdir) << c.select;
        filetree::_refresh_content();
    }
}

TEST_F(File_Ops, RenameAndDeletePromptsNeedARow) {
    select("top.txt");
    filetree::prompt_rename();
    EXPECT_EQ(cmdline(), "tree-rename top.txt");
    filetree::_refresh_content();
    filetree::prompt_delete();
    EXPECT_EQ(cmdline(), "tree-delete top.txt");
    filetree::_refresh_content();
    // The refresh above left the tree in Results mode, so finding it there still shows that the
    // refused prompt opened no command line.
    select_header();
    filetree::prompt_rename();
    EXPECT_EQ(tree()->mode, editor::Mode::Results);
    EXPECT_EQ(status(), "tree: no row selected");
}

TEST_F(File_Ops, AddCreatesMissingParentsAndNeverOverwrites) {
    // A trailing slash asks tree-add for a directory; the status names it without the slash.
    run("tree-add docs/new/");
    EXPECT_EQ(status(), "tree: created docs/new");
    struct stat st {};
    EXPECT_EQ(::stat((base + "/docs/new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    run("tree-add a/b/c.txt");
    EXPECT_EQ(status(), "tree: created a/b/c.txt");
    EXPECT_EQ(testsupport::read_text(base + "/a/b/c.txt"), "");
    testsupport::write_text(base + "/a/b/c.txt", "mine");
    run("tree-add a/b/c.txt");
    EXPECT_EQ(status(), "create " + base + "/a/b/c.txt: already exists");
    EXPECT_EQ(testsupport::read_text(base + "/a/b/c.txt"), "mine");

    // A new top-level file is selected; one inside a collapsed directory leaves the cursor.
    run("tree-add new.txt");
    EXPECT_EQ(tree()->cursor->line, index_of("new.txt") + 1);
    // A file where a parent directory should be: it exists, so only the creation fails.
    run("tree-add top.txt/x");
    EXPECT_EQ(status(), "create " + base + "/top.txt/x failed");
    EXPECT_EQ(testsupport::read_text(base + "/top.txt"), "top\n");
    // The command is taken once: its text is gone after the first run.
    EXPECT_EQ(tree()->action_text.len, 0);
}

// Unlike tree-add, tree-mkdir needs no trailing slash, and its status ends in one either way: x
// gives x/ and y/z/ stays y/z/.
TEST_F(File_Ops, MkdirAlwaysMakesADirectory) {
    run("tree-mkdir x");
    EXPECT_EQ(status(), "tree: created x/");
    struct stat st {};
    ASSERT_EQ(::stat((base + "/x").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(tree()->cursor->line, index_of("x") + 1);
    run("tree-mkdir y/z/");
    EXPECT_EQ(status(), "tree: created y/z/");
    run("tree-mkdir top.txt/in");
    EXPECT_EQ(status(), "mkdir " + base + "/top.txt/in failed");
}

TEST_F(File_Ops, RenameNeverOverwritesAndMayMoveIntoNewDirectories) {
    select("top.txt");
    run("tree-rename top.txt");
    EXPECT_EQ(status(), "") << "the same path: nothing, silently";

    file("taken.txt", "taken\n");
    select("top.txt");
    run("tree-rename taken.txt");
    EXPECT_EQ(status(), "rename: " + base + "/taken.txt already exists");
    EXPECT_EQ(testsupport::read_text(base + "/taken.txt"), "taken\n");
    EXPECT_EQ(testsupport::read_text(base + "/top.txt"), "top\n");

    // Refused before the new parent would be made.
    select("top.txt");
    run("tree-rename src");
    EXPECT_TRUE(exists("top.txt"));

    // A dangling link is something at the destination too.
    ASSERT_EQ(::symlink("nowhere", (base + "/dangling").c_str()), 0);
    select("top.txt");
    // stat() follows the link and fails, since nowhere does not exist, so an existence check built
    // on it would let the rename replace the link.
    run("tree-rename dangling");
    EXPECT_EQ(status(), "rename: " + base + "/dangling already exists");

    select("top.txt");
    run("tree-rename moved/into/t.txt");
    EXPECT_EQ(status(), "tree: renamed to moved/into/t.txt");
    EXPECT_FALSE(exists("top.txt"));
    EXPECT_EQ(testsupport::read_text(base + "/moved/into/t.txt"), "top\n");

    select_header();
    run("tree-rename whatever");
    EXPECT_EQ(status(), "tree: no row selected");
}

TEST_F(File_Ops, DeleteNeedsTheExactRowPathAndBangForAFullDirectory) {
    select("top.txt");
    // One character short, then one too many: a prefix comparison in either direction would let
    // one of these delete the file.
    run("tree-delete top.tx");
    EXPECT_EQ(status(), "tree: path doesn't match selected row");
    select("top.txt");
    run("tree-delete top.txt2");
    EXPECT_EQ(status(), "tree: path doesn't match selected row");
    EXPECT_TRUE(exists("top.txt"));
    select("top.txt");
    run("tree-delete top.txt/"); // a trailing "/" is ignored
    EXPECT_EQ(status(), "tree: deleted top.txt");
    EXPECT_FALSE(exists("top.txt"));

    select("src");
    // src still holds main.c and sub, so the plain command refuses and the bang form is needed to
    // remove it with its contents.
    run("tree-delete src");
    EXPECT_EQ(status(), "directory not empty — use :tree-delete!");
    EXPECT_TRUE(exists("src/main.c"));
    select("src");
    run("tree-delete! src");
    EXPECT_EQ(status(), "tree: deleted src");
    EXPECT_FALSE(exists("src"));
    EXPECT_EQ(paths(), Strings{});
    // action_line carries the bang from the parser to do_delete; left set, it could force a later
    // plain delete.
    EXPECT_EQ(tree()->action_line, 0) << "the force flag is consumed";

    mkdir("empty");
    filetree::refresh();
    select("empty");
    run("tree-delete empty");
    EXPECT_EQ(status(), "tree: deleted empty");
    EXPECT_FALSE(exists("empty"));
}

// Both links lead to a directory outside the tree, one as the selected row and one nested in a
// deleted directory. A recursive delete that followed either would remove keep.txt.
TEST_F(File_Ops, DeleteWithBangRemovesALinkWithoutFollowingIt) {
    testsupport::Temp_Dir outside;
    testsupport::write_text(outside / "keep.txt", "keep");
    ASSERT_EQ(::symlink(outside.path.c_str(), (base + "/link").c_str()), 0);
    mkdir("d");
    ASSERT_EQ(::symlink(outside.path.c_str(), (base + "/d/inner").c_str()), 0);
    filetree::refresh();
    select("link");
    run("tree-delete! link");
    EXPECT_EQ(status(), "tree: deleted link");
    select("d");
    run("tree-delete! d");
    EXPECT_EQ(status(), "tree: deleted d");
    EXPECT_FALSE(exists("link"));
    EXPECT_FALSE(exists("d"));
    EXPECT_EQ(testsupport::read_text(outside / "keep.txt"), "keep");
}

// The refusal goes in the status of the editor that was given the command, and no action comes
// back. The message leaves the bang out of the command name.
TEST_F(File_Ops, CommandsOutsideTheTreeAreRefusedByTheCommandLine) {
    editor::Editor* other = filetree::target_editor;
    ASSERT_NE(other, nullptr);
    struct Case {
        const char* line;
        const char* refusal;
    } cases[] = {
        {"tree-add x", "E: :tree-add only works in the file tree pane"},
        {"tree-mkdir x", "E: :tree-mkdir only works in the file tree pane"},
        {"tree-rename x", "E: :tree-rename only works in the file tree pane"},
        {"tree-delete top.txt", "E: :tree-delete only works in the file tree pane"},
        {"tree-delete! src", "E: :tree-delete only works in the file tree pane"},
        {"tree-find x", "E: :tree-find only works in the file tree pane"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(editor::run_command(other, c.line), editor::Action::None);
        EXPECT_EQ(other->status.view(), c.refusal);
    }
    // An operation handed another editor does nothing at all.
    other->action_text.set("top.txt");
    // Selected row and text agree here, so only the wrong editor stands in the way of the delete.
    // The length of 7 afterwards shows that the text was not taken either.
    select("top.txt");
    filetree::do_delete(other);
    EXPECT_TRUE(exists("top.txt"));
    EXPECT_EQ(other->action_text.len, 7);
}

// A row yields the root and the row's path joined by a slash; the header yields the root alone.
TEST_F(File_Ops, YankPutsTheAbsolutePathInTheRegister) {
    select("src");
    filetree::yank_path();
    EXPECT_EQ(editor::the_register().text, std::string_view(base + "/src"));
    EXPECT_FALSE(editor::the_register().linewise);
    EXPECT_EQ(status(), "tree: yanked " + base + "/src");
    select_header();
    filetree::yank_path();
    EXPECT_EQ(editor::the_register().text, std::string_view(base));
}

std::vector<std::string> cd_asked;
// Notes the request and changes nothing, so root keeps its value between calls. The message is
// built with the caller's allocator, and an empty one goes with success.
editor::Cd_Result fake_cd(std::string_view dir, std::pmr::memory_resource* allocator) {
    cd_asked.emplace_back(dir);
    if (dir == "/refuse")
        return {false, std::pmr::string("cd: not a directory: /refuse", allocator)};
    return {true, std::pmr::string(allocator)};
}

// A file row asks for the directory holding it and a directory row for itself, so src/main.c and
// src both ask for src, and top.txt for the root. cd_up asks for the root's parent.
TEST_F(File_Ops, UpAndRootAtAskTheCdOperation) {
    cd_asked.clear();
    // With no hook installed cd_up must do nothing, not call through null.
    editor::cd_hook = nullptr;
    filetree::cd_up();
    EXPECT_TRUE(cd_asked.empty());
    editor::cd_hook = fake_cd;
    expand("src");
    select("src/main.c");
    filetree::set_root_to_cursor();
    select("src");
    filetree::set_root_to_cursor();
    select("top.txt");
    filetree::set_root_to_cursor();
    filetree::cd_up();
    std::string parent = base.substr(0, base.rfind('/'));
    EXPECT_EQ(cd_asked, (Strings{base + "/src", base + "/src", base, parent}));
    struct Case {
        const char* root;
        const char* asked;
    } ups[] = {{"C:/work", "C:"}, {"work", "/"}, {"/top", "/"}};
    // Cutting at the last slash gives C: for C:/work. With no slash, or one only at the start, no
    // parent would remain, so / is asked for.
    for (const Case& c : ups) {
        cd_asked.clear();
        filetree::root = c.root;
        filetree::cd_up();
        EXPECT_EQ(cd_asked, Strings{c.asked});
    }
    // The hook is global and would outlive this test.
    editor::cd_hook = nullptr;
}

} // namespace
