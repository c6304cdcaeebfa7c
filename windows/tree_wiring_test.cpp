// The file tree in the started program: its keys and commands through the terminal decoder, the
// key path and the action dispatcher, its clicks through the mouse routing of the drawn frame,
// and the closing paths that destroy its editor.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/editor/register.h"
#include "core/editor/run_command.h"
#include "core/filetree/filetree.h"
#include "core/filetree/rows.h"
#include "core/float/float.h"
#include "core/grep/grep.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "platform/clipboard.h"
#include "tests/support/temp_dir.h"
#include "tui/frame.h"
#include "tui/input.h"
#include "tui/screen_test_support.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/main.h"
#include "windows/tui_main.h"

namespace {

std::string real(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

struct Tree_Program : ::testing::Test {
    testsupport::Scoped_Home home;
    testsupport::Temp_Dir dir;
    std::string base = real(dir.path);

    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(256));
        windows::tui_mode = true;
        windows::create_front_end();
        windows::install_terminal_slots();
        platform::clipboard::use_fake(true);
        grep::set_root_override(base);
        ::mkdir((base + "/src").c_str(), 0700);
        testsupport::write_text(base + "/src/main.c", "int main;\n");
        testsupport::write_text(base + "/notes.txt", "notes\n");
    }
    void TearDown() override {
        panetree::destroy();
        windows::frontend_ready = false;
        tui::host_hooks = {};
        tui::mouse_hook = nullptr;
        tui::running = false;
        grep::set_root_override("");
        platform::clipboard::use_fake(false);
        filetree::clear_rows();
        filetree::tree_editor = nullptr;
        filetree::target_editor = nullptr;
        filetree::find_pattern.clear();
        filetree::hover_row = -1;
    }

    // Bytes as the terminal sends them, through the decoder and the program's hooks.
    static void type(std::string_view bytes) {
        tui::running = true;
        tui::input_queue.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        tui::_drain(true, 1);
    }
    // A frame of an 80 × 24 terminal, so that the mouse finds the panes where they were drawn.
    static void draw() {
        tui_test::fresh_screen(80, 24);
        tui::frame();
    }
    static const panetree::Pane_Rect* rect_of(const editor::Editor* e) {
        for (int64_t i = 0; i < tui::frame_rect_count; ++i)
            if (tui::frame_rects[size_t(i)].editor == e) return &tui::frame_rects[size_t(i)];
        return nullptr;
    }
    // An SGR mouse report at a cell of the tree pane (0-based, relative to the pane).
    static std::string mouse(int code, int column, int row, char end = 'M') {
        const panetree::Pane_Rect* r = rect_of(filetree::tree_editor);
        EXPECT_NE(r, nullptr);
        if (!r) return {};
        return "\x1b[<" + std::to_string(code) + ";" + std::to_string(r->x + column + 1) + ";" +
               std::to_string(r->y + row + 1) + end;
    }
    static void click(int column, int row) {
        draw();
        type(mouse(0, column, row, 'M') + mouse(0, column, row, 'm'));
    }
    static editor::Editor* focused() { return windows::focused_editor(); }
    static std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const filetree::Node& n : filetree::rows) out.push_back(n.path);
        return out;
    }
    static int64_t cursor_line() { return filetree::tree_editor->cursor->line; }
    // The tree opened with src expanded (src, src/main.c, notes.txt) and the rename prompt opened
    // on notes.txt.
    static void prompt_rename_of_notes() {
        type("\\");
        type("l");
        type("jj");
        ASSERT_EQ(filetree::rows[size_t(cursor_line() - 1)].path, "notes.txt");
        type("r");
        ASSERT_EQ(filetree::tree_editor->cmdline.view(), "tree-rename notes.txt");
    }
    bool exists(const std::string& rel) const {
        struct stat st {};
        return ::lstat((base + "/" + rel).c_str(), &st) == 0;
    }
};

TEST_F(Tree_Program, BackslashOpensTheSidebarAndTreeClosesIt) {
    editor::Editor* first = focused();
    type("\\");
    ASSERT_NE(filetree::tree_editor, nullptr);
    EXPECT_EQ(focused(), filetree::tree_editor);
    EXPECT_EQ(filetree::target_editor, first);
    panetree::Tab& tab = panetree::state->tabs[size_t(panetree::state->active_tab)];
    ASSERT_EQ(tab.root->kind, panetree::Pane_Kind::VSplit);
    EXPECT_DOUBLE_EQ(tab.root->ratio, 0.22);
    EXPECT_EQ(panetree::leaf_active_editor(tab.root->first), filetree::tree_editor);
    EXPECT_EQ(paths(), (std::vector<std::string>{"src", "notes.txt"}));
    EXPECT_EQ(filetree::tree_editor->line_numbers, 0);

    // :tree in the other pane closes it; the focus stays where it was.
    panetree::focus_editor(first);
    type(":tree\r");
    EXPECT_EQ(filetree::tree_editor, nullptr);
    EXPECT_EQ(focused(), first);
    EXPECT_TRUE(filetree::rows.empty());
    EXPECT_EQ(panetree::state->tabs[size_t(panetree::state->active_tab)].root->kind,
              panetree::Pane_Kind::Leaf);
}

TEST_F(Tree_Program, KeysMoveExpandOpenAndCollapse) {
    editor::Editor* first = focused();
    type("\\");
    type("l"); // src
    EXPECT_EQ(paths(), (std::vector<std::string>{"src", "src/main.c", "notes.txt"}));
    type("j\r"); // open src/main.c in the pane that had the focus
    EXPECT_EQ(editor::editor_path(first), base + "/src/main.c");
    EXPECT_EQ(buffer::rope_get_line(first->rope, 0, app_memory::pool_resource()), "int main;");
    EXPECT_EQ(focused(), first);
    panetree::focus_editor(filetree::tree_editor);
    draw(); // the open file's row is marked at the next frame
    EXPECT_TRUE(filetree::row_at(2).open);
    type("h"); // a file: to its directory's row
    EXPECT_EQ(cursor_line(), 1);
    type("h"); // collapses src
    EXPECT_EQ(paths(), (std::vector<std::string>{"src", "notes.txt"}));
    type("j\r"); // notes.txt replaces main.c, which had no unsaved changes
    EXPECT_EQ(editor::editor_path(first), base + "/notes.txt");
}

// A file opened under another name (through a linked folder, a ".." after a link, a hard link)
// is the file of its row: the row is marked open, and Return on it focuses the editor with its
// unsaved line instead of opening the file again from disk.
TEST_F(Tree_Program, TheRowOfAFileOpenUnderAnotherNameFocusesItsEditor) {
    ASSERT_EQ(::mkdir((base + "/src/deep").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("src", (base + "/lsrc").c_str()), 0);
    ASSERT_EQ(::symlink("src/deep", (base + "/ln").c_str()), 0);
    ASSERT_EQ(::link((base + "/src/main.c").c_str(), (base + "/hard.c").c_str()), 0);
    editor::Editor* first = focused();
    for (const std::string& name :
         {base + "/lsrc/main.c", base + "/ln/../main.c", base + "/hard.c"}) {
        panetree::focus_editor(first);
        first->modified = false;
        windows::edit_named_file(first, name);
        ASSERT_EQ(editor::editor_path(first), name);
        type("Ounsaved\x1b");
        ASSERT_TRUE(first->modified) << name;
        type("\\");
        ASSERT_NE(filetree::tree_editor, nullptr) << name;
        type("l"); // src
        const std::vector<std::string> listed = paths();
        const size_t row = static_cast<size_t>(
            std::find(listed.begin(), listed.end(), "src/main.c") - listed.begin());
        ASSERT_LT(row, listed.size()) << name;
        draw();
        EXPECT_TRUE(filetree::row_at(int64_t(row) + 1).open || name == base + "/hard.c") << name;
        type(std::string(row, 'j') + "\r");
        EXPECT_EQ(focused(), first) << name;
        EXPECT_EQ(editor::editor_path(first), name) << name;
        EXPECT_EQ(buffer::rope_get_line(first->rope, 0, app_memory::pool_resource()), "unsaved")
            << name;
        EXPECT_EQ(panetree::state->tab_count, 1) << name;
        type(":tree\r"); // from the editor it focused
        ASSERT_EQ(filetree::tree_editor, nullptr) << name;
        EXPECT_EQ(panetree::state->tabs[size_t(panetree::state->active_tab)].root->kind,
                  panetree::Pane_Kind::Leaf)
            << "no pane was opened for it: " << name;
    }
}

TEST_F(Tree_Program, AModifiedBufferIsNeverReplaced) {
    editor::Editor* first = focused();
    editor::editor_set_content(first, "mine\n", base + "/other.txt");
    first->modified = true;
    type("\\");
    type("j\r"); // notes.txt: the only other pane holds unsaved changes
    EXPECT_EQ(editor::editor_path(first), base + "/other.txt");
    EXPECT_TRUE(first->modified);
    editor::Editor* opened = focused();
    ASSERT_NE(opened, first);
    ASSERT_NE(opened, filetree::tree_editor);
    EXPECT_EQ(editor::editor_path(opened), base + "/notes.txt");
    // The new pane was split off the tree's own pane.
    panetree::Tab& tab = panetree::state->tabs[size_t(panetree::state->active_tab)];
    panetree::Pane* tree_side = tab.root->first;
    ASSERT_EQ(tree_side->kind, panetree::Pane_Kind::VSplit);
    EXPECT_DOUBLE_EQ(tree_side->ratio, 0.22);
    EXPECT_EQ(panetree::leaf_active_editor(tree_side->first), filetree::tree_editor);
    EXPECT_EQ(panetree::leaf_active_editor(tree_side->second), opened);
    // Opening it again only focuses the pane that shows it.
    panetree::focus_editor(filetree::tree_editor);
    type("\r");
    EXPECT_EQ(focused(), opened);
}

TEST_F(Tree_Program, PromptsRunTheirCommandsFromTheCommandLine) {
    type("\\");
    type("l"); // src expanded, cursor on it
    type("a");
    EXPECT_EQ(filetree::tree_editor->mode, editor::Mode::Command);
    EXPECT_EQ(filetree::tree_editor->cmdline.view(), "tree-add src/");
    type("new.c\r");
    EXPECT_TRUE(exists("src/new.c"));
    EXPECT_EQ(filetree::tree_editor->mode, editor::Mode::Results);
    EXPECT_EQ(filetree::tree_editor->status.view(), "tree: created src/new.c");
    EXPECT_EQ(filetree::rows[size_t(cursor_line() - 1)].path, "src/new.c");

    type("r");
    EXPECT_EQ(filetree::tree_editor->cmdline.view(), "tree-rename src/new.c");
    type("\x7f\x7f\x7f\x7f\x7f"
         "old.c\r"); // five backspaces
    EXPECT_TRUE(exists("src/old.c"));
    EXPECT_FALSE(exists("src/new.c"));

    type("d\r");
    EXPECT_FALSE(exists("src/old.c"));
    EXPECT_EQ(filetree::tree_editor->status.view(), "tree: deleted src/old.c");

    // Finding by name: / n N, wrapping.
    type("/MAIN\r");
    EXPECT_EQ(filetree::rows[size_t(cursor_line() - 1)].path, "src/main.c");
    type("n");
    EXPECT_EQ(filetree::rows[size_t(cursor_line() - 1)].path, "src/main.c") << "only match";
    type("/zzz\r");
    EXPECT_EQ(filetree::tree_editor->status.view(), "tree: no match for zzz");

    // y copies the selected row's absolute path to the register and the clipboard.
    type("y");
    EXPECT_EQ(std::string(editor::the_register().text), base + "/src/main.c");
    EXPECT_EQ(platform::clipboard::fake_text(), base + "/src/main.c");
}

// The rename prompt names its source: a row clicked while the prompt is open does not take its
// place, and the file the prompt named is the one renamed.
TEST_F(Tree_Program, RenameTakesItsSourceFromThePrompt) {
    ASSERT_NO_FATAL_FAILURE(prompt_rename_of_notes());
    click(6, 2); // the row of src/main.c: the file opens in the target pane, which is focused
    ASSERT_EQ(filetree::rows[size_t(cursor_line() - 1)].path, "src/main.c");
    type("\x17w"); // back to the tree, whose prompt is still open
    ASSERT_EQ(focused(), filetree::tree_editor);
    ASSERT_EQ(filetree::tree_editor->mode, editor::Mode::Command);
    ASSERT_EQ(filetree::tree_editor->cmdline.view(), "tree-rename notes.txt");
    type("\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f"
         "memo.txt\r"); // nine backspaces
    EXPECT_TRUE(exists("memo.txt"));
    EXPECT_FALSE(exists("notes.txt"));
    EXPECT_TRUE(exists("src/main.c"));
    EXPECT_EQ(filetree::tree_editor->status.view(), "tree: renamed to memo.txt");
}

// A rename prompt closed with Esc names no source any more: a rename typed later on the tree's
// command line (here over the find prompt's text) renames the row selected then, and the row of
// the closed prompt stays where it is.
TEST_F(Tree_Program, ATypedRenameAfterACancelledPromptRenamesTheSelectedRow) {
    ASSERT_NO_FATAL_FAILURE(prompt_rename_of_notes());
    type("\x1b");
    ASSERT_EQ(filetree::tree_editor->mode, editor::Mode::Results);
    ASSERT_EQ(focused(), filetree::tree_editor);
    type("k");
    ASSERT_EQ(filetree::rows[size_t(cursor_line() - 1)].path, "src/main.c");
    type("/");
    ASSERT_EQ(filetree::tree_editor->cmdline.view(), "tree-find ");
    type(std::string(10, '\x7f') + "tree-rename src/entry.c\r");
    EXPECT_TRUE(exists("src/entry.c"));
    EXPECT_FALSE(exists("src/main.c"));
    EXPECT_TRUE(exists("notes.txt"));
    EXPECT_EQ(filetree::tree_editor->status.view(), "tree: renamed to src/entry.c");
    EXPECT_EQ(filetree::rows[size_t(cursor_line() - 1)].path, "src/entry.c");
}

TEST_F(Tree_Program, UpAndRootAtChangeTheWorkingDirectory) {
    testsupport::In_Dir in(base);
    ASSERT_TRUE(in.ok);
    type("\\");
    type("c"); // the selected directory src becomes the root
    EXPECT_EQ(filetree::root, base + "/src");
    EXPECT_EQ(paths(), (std::vector<std::string>{"main.c"}));
    type("-");
    EXPECT_EQ(filetree::root, base);
    EXPECT_EQ(paths(), (std::vector<std::string>{"src", "notes.txt"}));
}

TEST_F(Tree_Program, ClicksOnRowsChevronsAndButtons) {
    ::mkdir((base + "/src/inner").c_str(), 0700);
    editor::Editor* first = focused();
    type("\\");
    click(1, 1); // the chevron of src
    EXPECT_EQ(paths(), (std::vector<std::string>{"src", "src/inner", "src/main.c", "notes.txt"}));
    click(8, 1); // the name of src: a directory toggles wherever it is clicked
    EXPECT_EQ(paths(), (std::vector<std::string>{"src", "notes.txt"}));
    click(5, 2); // notes.txt opens in the target pane
    EXPECT_EQ(editor::editor_path(first), base + "/notes.txt");
    EXPECT_EQ(focused(), first);

    // The header's new-file button focuses the tree and prompts.
    draw();
    const panetree::Pane_Rect* r = rect_of(filetree::tree_editor);
    ASSERT_NE(r, nullptr);
    click(r->w - 11, 0);
    EXPECT_EQ(focused(), filetree::tree_editor);
    EXPECT_EQ(filetree::tree_editor->mode, editor::Mode::Command);
    EXPECT_EQ(filetree::tree_editor->cmdline.view(), "tree-add ");
}

TEST_F(Tree_Program, ARightClickOpensTheTreeMenuForTheRowUnderThePointer) {
    type("\\");
    auto labels = [] {
        std::vector<std::string> out;
        for (const float_::Item& item : float_::state.items) out.emplace_back(item.label);
        return out;
    };
    auto has = [&](const char* label) {
        std::vector<std::string> l = labels();
        return std::find(l.begin(), l.end(), label) != l.end();
    };
    draw();
    type(mouse(2, 6, 2)); // notes.txt
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(float_::state.kind, float_::Kind::ContextMenu);
    EXPECT_EQ(cursor_line(), 2) << "the row under the pointer is selected";
    EXPECT_TRUE(has("Open"));
    EXPECT_FALSE(has("Expand"));
    float_::close();
    draw();
    type(mouse(2, 6, 1)); // src
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(cursor_line(), 1);
    EXPECT_TRUE(has("Expand"));
    EXPECT_TRUE(has("Set as Root"));
    EXPECT_FALSE(has("Open"));
    float_::close();
    draw();
    type(mouse(2, 6, 8)); // below the rows: only what needs no row
    ASSERT_TRUE(float_::state.open);
    EXPECT_FALSE(has("Rename\xE2\x80\xA6"));
    EXPECT_TRUE(has("New File\xE2\x80\xA6"));
    float_::close();
}

TEST_F(Tree_Program, HoverFollowsThePointerAndLeavesWithIt) {
    type("\\");
    draw();
    type(mouse(35, 4, 2));
    EXPECT_EQ(filetree::hover_row, 2);
    EXPECT_TRUE(filetree::row_at(2).hovered);
    type(mouse(35, 4, 5)); // below the last row
    EXPECT_EQ(filetree::hover_row, -1);
    type(mouse(35, 4, 1));
    EXPECT_EQ(filetree::hover_row, 1);
    const panetree::Pane_Rect* other = rect_of(filetree::target_editor);
    ASSERT_NE(other, nullptr);
    type("\x1b[<35;" + std::to_string(other->x + 5) + ";" + std::to_string(other->y + 2) + "M");
    EXPECT_EQ(filetree::hover_row, -1) << "over another pane";
}

TEST_F(Tree_Program, ClosingThePaneAnyWayLeavesNoReference) {
    // q in the tree closes it like any buffer.
    type("\\");
    ASSERT_NE(filetree::tree_editor, nullptr);
    type("q");
    EXPECT_EQ(filetree::tree_editor, nullptr);

    // ":bd" run in the tree pane, as a script or an agent runs a command there.
    type("\\");
    ASSERT_NE(filetree::tree_editor, nullptr);
    editor::Editor* tree = filetree::tree_editor;
    windows::handle_action(windows::app, tree, editor::run_command(tree, "bd"));
    EXPECT_EQ(filetree::tree_editor, nullptr);
    EXPECT_FALSE(panetree::editor_is_open(tree));

    // Closing the tab that holds it.
    type(":tabnew\r");
    type("\\");
    ASSERT_NE(filetree::tree_editor, nullptr);
    editor::Editor* target = filetree::target_editor;
    ASSERT_NE(target, nullptr);
    panetree::focus_editor(target);
    type(":tabc\r");
    ASSERT_EQ(panetree::state->tab_count, 1);
    EXPECT_EQ(filetree::tree_editor, nullptr);
    EXPECT_EQ(filetree::target_editor, nullptr);
    // Whatever runs next finds no tree: nothing is touched, nothing opens.
    filetree::refresh();
    filetree::find_step(1);
    filetree::_open_into_target();
    filetree::activate_zone(1, filetree::Hit_Zone::Activate);
    draw();

    // Shutdown destroys every editor with the tree still open.
    type("\\");
    ASSERT_NE(filetree::tree_editor, nullptr);
    panetree::destroy();
    EXPECT_EQ(filetree::tree_editor, nullptr);
    EXPECT_EQ(filetree::hover_row, -1);
    panetree::create(); // for the fixture's own end
}

} // namespace
