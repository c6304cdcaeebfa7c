// One file under the many names a user, a results row, a server or a mark may give it: the open
// editor is found by the file itself, through the host's own opening paths and the key path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/editor/editor.h"
#include "core/editor/swap.h"
#include "core/marks/marks.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/panetree/tree_test_support.h"
#include "tests/support/file_names.h"
#include "tests/support/temp_dir.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/key_test_support.h"

namespace {

struct Names : panetree_test::Tree_Test {
    testsupport::Named_Files files;

    void SetUp() override {
        Tree_Test::SetUp();
        windows::app = windows::App{};
        ASSERT_TRUE(files.ok);
    }
    void TearDown() override {
        marks::clear_all();
        Tree_Test::TearDown();
    }
    void type(std::string_view bytes) { windows_test::type_keys(bytes); }
    static std::string text(editor::Editor* e) { return std::string(editor::_rope_text(e->rope)); }
    // Back to one tab whose editor holds nothing unsaved.
    void reset() {
        while (t().tab_count > 1) panetree::_close_active_tab();
        editor::Editor* e = focused();
        editor::_swap_remove(e);
        e->modified = false;
        windows::load_bytes_into_editor(e, {}, nullptr);
    }
    // The first name opened in the focused editor, with an unsaved line typed on the key path.
    editor::Editor* open_with_unsaved_line(const testsupport::Name_Pair& p) {
        editor::Editor* e = focused();
        windows::edit_named_file(e, p.first);
        EXPECT_EQ(editor::editor_path(e), p.first) << p.way;
        type("Ounsaved\x1b");
        EXPECT_TRUE(e->modified) << p.way;
        return e;
    }
};

// A second open of the file under another name (a definition, a reference, an agent's openFile go
// this way) focuses the editor that has it, unsaved line and typed name kept; the file a lexical
// fold would name is another file.
TEST_F(Names, ASecondNameOfAnOpenFileFocusesItsEditor) {
    for (const testsupport::Name_Pair& p : testsupport::name_pairs(files)) {
        reset();
        editor::Editor* e = open_with_unsaved_line(p);
        EXPECT_EQ(panetree::find_editor_by_path(p.second), e) << p.way;
        EXPECT_EQ(panetree::find_editor_by_path(p.file), e) << p.way;
        if (p.exists) {
            EXPECT_EQ(windows::open_path(p.second), e) << p.way;
            EXPECT_EQ(t().tab_count, 1) << p.way;
            EXPECT_EQ(focused(), e) << p.way;
            EXPECT_EQ(text(e).rfind("unsaved\n", 0), 0u) << p.way;
            EXPECT_EQ(editor::editor_path(e), p.first) << "the name typed stays: " << p.way;
        }
        editor::Editor* lexical = windows::open_path(files / "x.c");
        ASSERT_NE(lexical, nullptr) << p.way;
        EXPECT_NE(lexical, e) << p.way;
        EXPECT_EQ(text(lexical), "int lexical;\n") << p.way;
    }
}

// A grep row names the file by its path under the project: Return on it focuses the editor that
// has the file under the name the user typed.
TEST_F(Names, AResultsRowOfAnotherNameJumpsIntoTheOpenEditor) {
    ASSERT_EQ(::mkdir((files / ".git").c_str(), 0755), 0);
    for (const testsupport::Name_Pair& p : testsupport::name_pairs(files)) {
        if (p.file != files / "other/x.c") continue;
        reset();
        editor::Editor* e = open_with_unsaved_line(p);
        type("j");
        ASSERT_EQ(e->cursor->line, 1) << p.way;
        type(":grep int opened\r");
        editor::Editor* list = focused();
        ASSERT_NE(list, e) << p.way << ": " << e->status.view();
        std::string rows = text(list);
        size_t at = rows.find("other/x.c:1:");
        ASSERT_NE(at, std::string::npos) << p.way << "\n" << rows;
        int64_t line = std::count(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(at), '\n');
        buffer::cursor_set(list->cursor, list->rope, line, 0, true);
        type("\r");
        EXPECT_EQ(focused(), e) << p.way;
        EXPECT_EQ(t().tab_count, 1) << p.way;
        EXPECT_EQ(text(e).rfind("unsaved\n", 0), 0u) << p.way;
        EXPECT_EQ(e->cursor->line, 0) << "the row's line: " << p.way;
    }
}

// A mark set under one name of a file is a mark of the editor that has it under another: it
// follows that editor's edits, and the jump moves the cursor there instead of refusing to load the
// file over the unsaved line.
TEST_F(Names, AMarkSetUnderOneNameIsInTheEditorOfAnother) {
    for (const testsupport::Name_Pair& p : testsupport::name_pairs(files)) {
        if (!p.exists) continue;
        reset();
        editor::Editor* e = focused();
        windows::edit_named_file(e, p.second);
        type("mx");
        windows::edit_named_file(e, p.first);
        type("Ounsaved\x1b");
        ASSERT_EQ(e->cursor->line, 0) << p.way;
        type("'x");
        EXPECT_EQ(e->cursor->line, 1) << p.way << ": " << e->status.view();
        EXPECT_EQ(editor::editor_path(e), p.first) << p.way;
        EXPECT_EQ(text(e).rfind("unsaved\n", 0), 0u) << p.way;
    }
}

} // namespace
