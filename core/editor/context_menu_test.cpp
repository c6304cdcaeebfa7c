/*
 * Tests the context menus at three levels. The ContextMenuTables tests pass hand-made Menu_Facts
 * to _ctx_rows and compare the labels, hints and payloads that come back, with no editor involved.
 * The Menu_Fixture tests open menus on a Marked_Editor and read the result from the shared
 * float_::state, then run rows by key or through accept_context_menu. Because that state is
 * shared, a test closes the float before it checks that nothing opened.
 */
#include "core/editor/context_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/cmd_test_support.h"
#include "core/editor/command_names.h"
#include "core/editor/register.h"
#include "core/float/float.h"

using editor::Action;
using editor::Menu;
using editor::Menu_Facts;
using editor::Mode;
using editor_test::feed_keys;
using editor_test::Marked_Editor;

namespace {

using Labels = std::vector<std::string>;

// Copies each label into its own string, so the result stays valid after the row vector, often a
// temporary, is gone.
Labels labels_of(const std::pmr::vector<float_::Item>& rows) {
    Labels out;
    for (const float_::Item& it : rows) out.emplace_back(it.label);
    return out;
}

// Reads the open float as the user sees it: visible holds indexes into items, so going through it
// gives the labels in display order and leaves out filtered rows.
Labels open_labels() {
    Labels out;
    for (int64_t i : float_::state.visible)
        out.emplace_back(float_::state.items[static_cast<size_t>(i)].label);
    return out;
}

// The facts and the word are separate inputs: the row tests look at f.has_word, while the label
// text comes from word. A case that sets one should set the other to match.
Labels rows(Menu menu, const Menu_Facts& f, std::string_view word = "") {
    return labels_of(editor::_ctx_rows(menu, f, word, app_memory::pool_resource()));
}

// Selects the first visible row whose label matches exactly, including a quoted word such as Grep
// for "foo". When none matches, the selection is left as it was and false comes back, so callers
// assert on the result before they send a key.
bool select_label(std::string_view label) {
    Labels labels = open_labels();
    for (size_t i = 0; i < labels.size(); ++i)
        if (labels[i] == label) {
            float_::select(static_cast<int32_t>(i));
            return true;
        }
    return false;
}

// The hooks are variables shared by the whole process. They are cleared here so that a lambda
// installed by one test does not answer for the next one, even when an assertion ended the test
// early.
struct Menu_Fixture : editor_test::Command_Fixture {
    void TearDown() override {
        editor::lsp_attached_hook = nullptr;
        editor::tags_available_hook = nullptr;
        editor_test::Command_Fixture::TearDown();
    }
};

// The same three bytes that end the prompting labels in the tree table, kept in one place so the
// expected labels match byte for byte.
const std::string kEllipsis = "\xE2\x80\xA6";

} // namespace

// Guards against a misspelled command name in a table, which would otherwise show up only when a
// user picks the row.
TEST(ContextMenuTables, EveryRowRunsSomething) {
    for (Menu m : {Menu::Text, Menu::Gutter, Menu::Tabs, Menu::Tree})
        for (const editor::Menu_Row& r : editor::context_menu_table(m)) {
            // Rows with ':' hold command-line text, not a command name, so the name lookup does
            // not apply to them.
            if (r.payload.starts_with(":")) continue;
            EXPECT_TRUE(editor::command_from_name(r.payload).has_value())
                << r.label << " runs " << r.payload;
        }
}

// Two read-only cases set can_undo and can_redo and still expect no Undo or Redo, because those
// rows also need writable. The cases without a word set lsp_ready or tags to show that a server
// alone does not bring up the definition row.
TEST(ContextMenuTables, TextAreaRowsFollowModeAndState) {
    struct Case {
        const char* name;
        Menu_Facts f;
        const char* word;
        Labels expected;
    };
    // Seven bools in a row are easy to swap: the order is visual, writable, word, lsp, tags, undo,
    // redo.
    auto facts = [](bool visual, bool writable, bool word, bool lsp, bool tags, bool undo,
                    bool redo) {
        Menu_Facts f;
        f.visual = visual;
        f.writable = writable;
        f.has_word = word;
        f.lsp_ready = lsp;
        f.tags = tags;
        f.can_undo = undo;
        f.can_redo = redo;
        return f;
    };
    const Case cases[] = {
        {"read-only, a word",
         facts(false, false, true, false, false, true, true),
         "foo",
         {"Copy Line", "Select All", "Search for \"foo\"", "Grep for \"foo\""}},
        {"read-only, no word",
         facts(false, false, false, true, true, false, false),
         "",
         {"Copy Line", "Select All"}},
        {"writable with a server and both stacks",
         facts(false, true, true, true, false, true, true),
         "x_1",
         {"Copy Line", "Cut Line", "Paste", "Select All", "Go to Definition", "Find References",
          "Search for \"x_1\"", "Grep for \"x_1\"", "Toggle Comment", "Undo", "Redo"}},
        {"tags only: definition without references",
         facts(false, true, true, false, true, false, true),
         "w",
         {"Copy Line", "Cut Line", "Paste", "Select All", "Go to Definition", "Search for \"w\"",
          "Grep for \"w\"", "Toggle Comment", "Redo"}},
        {"no word: no server rows",
         facts(false, true, false, true, true, true, false),
         "",
         {"Copy Line", "Cut Line", "Paste", "Select All", "Toggle Comment", "Undo"}},
        {"Visual, writable",
         facts(true, true, false, false, false, false, false),
         "",
         {"Copy", "Cut", "Paste", "Select All", "Toggle Comment"}},
        {"Visual, read-only",
         facts(true, false, false, false, false, true, true),
         "",
         {"Copy", "Select All"}},
    };
    // Whole lists are compared, so a row that is extra, absent or out of table order fails the
    // case, and c.name tells which one.
    for (const Case& c : cases) EXPECT_EQ(rows(Menu::Text, c.f, c.word), c.expected) << c.name;
}

// The first three cases leave the other facts false, so only the two line-number settings not in
// use remain. The last case turns everything on with numbers at 0 and expects all rows but "No
// Line Numbers".
TEST(ContextMenuTables, GutterRowsFollowTheLineAndTheView) {
    struct Case {
        const char* name;
        bool named, fold, diff;
        int64_t numbers;
        Labels expected;
    };
    const Case cases[] = {
        {"relative numbers", false, false, false, 2, {"Absolute Line Numbers", "No Line Numbers"}},
        {"absolute numbers", false, false, false, 1, {"Relative Line Numbers", "No Line Numbers"}},
        {"no numbers", false, false, false, 0, {"Absolute Line Numbers", "Relative Line Numbers"}},
        {"named, on a fold, diff view",
         true,
         true,
         true,
         0,
         {"Toggle Breakpoint", "Toggle Fold", "Toggle Hunk", "Next Hunk", "Previous Hunk",
          "Absolute Line Numbers", "Relative Line Numbers"}},
    };
    for (const Case& c : cases) {
        Menu_Facts f;
        f.has_name = c.named;
        f.fold_here = c.fold;
        f.diff_view = c.diff;
        f.line_numbers = c.numbers;
        EXPECT_EQ(rows(Menu::Gutter, f), c.expected) << c.name;
    }
}

// The counts are chosen to show that the irrelevant one is ignored: a strip with one buffer has 3
// tabs and still gets no tab rows, and the tab bar case with 2 tabs has 3 buffers and gets no
// buffer rows.
TEST(ContextMenuTables, TabBarAndBufferStripRows) {
    struct Case {
        const char* name;
        bool saveable, strip;
        int32_t tabs, buffers;
        Labels expected;
    };
    const Case cases[] = {
        {"one tab, tab bar",
         false,
         false,
         1,
         1,
         {"New Tab", "Split Horizontally", "Split Vertically"}},
        {"two tabs, modified file",
         true,
         false,
         2,
         3,
         {"Save", "New Tab", "Next Tab", "Previous Tab", "Split Horizontally", "Split Vertically",
          "Close Tab"}},
        {"strip with one buffer",
         false,
         true,
         3,
         1,
         {"Split Horizontally", "Split Vertically", "Close Buffer"}},
        {"strip with two buffers",
         false,
         true,
         1,
         2,
         {"Next Buffer", "Previous Buffer", "Split Horizontally", "Split Vertically",
          "Close Buffer"}},
    };
    for (const Case& c : cases) {
        Menu_Facts f;
        f.saveable = c.saveable;
        f.on_strip = c.strip;
        f.tab_count = c.tabs;
        f.buffer_count = c.buffers;
        EXPECT_EQ(rows(Menu::Tabs, f), c.expected) << c.name;
    }
}

// The first case sets dir to true with on_row false, which proves that a leftover directory flag
// does not bring up Expand or Collapse when no row was hit.
TEST(ContextMenuTables, FileTreeRows) {
    struct Case {
        const char* name;
        bool on_row, dir;
        Labels expected;
    };
    const std::string e = kEllipsis;
    const Case cases[] = {
        {"below the rows",
         false,
         true,
         {"New File" + e, "New Folder" + e, "Find" + e, "Parent Directory", "Collapse All",
          "Refresh"}},
        {"a directory row",
         true,
         true,
         {"Expand", "Collapse", "Set as Root", "New File" + e, "New Folder" + e, "Rename" + e,
          "Delete" + e, "Copy Path", "Find" + e, "Parent Directory", "Collapse All", "Refresh"}},
        {"a file row",
         true,
         false,
         {"Open", "New File" + e, "New Folder" + e, "Rename" + e, "Delete" + e, "Copy Path",
          "Find" + e, "Parent Directory", "Collapse All", "Refresh"}},
    };
    for (const Case& c : cases) {
        Menu_Facts f;
        f.on_row = c.on_row;
        f.is_dir = c.dir;
        EXPECT_EQ(rows(Menu::Tree, f), c.expected) << c.name;
    }
}

// Checks the other two fields an item carries: detail is the key hint and payload is what runs.
// Only Grep has the word in its payload; Search shows it in the label but keeps the plain command
// name.
TEST(ContextMenuTables, RowsCarryHintAndPayload) {
    Menu_Facts f;
    f.has_word = true;
    f.writable = true;
    std::pmr::vector<float_::Item> text =
        editor::_ctx_rows(Menu::Text, f, "name_2", app_memory::pool_resource());
    // Seven rows: Copy Line, Cut Line, Paste, Select All, Search, Grep and Toggle Comment. The
    // server, tags and undo facts keep their false defaults. The assert stops the test before the
    // fixed indexes below could read past the end.
    ASSERT_EQ(text.size(), 7u);
    auto row = [](const float_::Item& it) {
        return std::vector<std::string>{std::string(it.label), std::string(it.detail),
                                        std::string(it.payload)};
    };
    EXPECT_EQ(row(text[0]), (std::vector<std::string>{"Copy Line", "yy", "YankLine"}));
    EXPECT_EQ(row(text[2]), (std::vector<std::string>{"Paste", "", "PasteClipboard"}));
    EXPECT_EQ(row(text[4]),
              (std::vector<std::string>{"Search for \"name_2\"", "*", "FindUnderCursor"}));
    EXPECT_EQ(row(text[5]), (std::vector<std::string>{"Grep for \"name_2\"", "", ":grep name_2"}));
    Menu_Facts g;
    // Default facts have line_numbers 0, so Absolute comes first and Relative is at index 1.
    std::pmr::vector<float_::Item> gutter =
        editor::_ctx_rows(Menu::Gutter, g, "", app_memory::pool_resource());
    ASSERT_EQ(gutter.size(), 2u);
    EXPECT_EQ(row(gutter[1]), (std::vector<std::string>{"Relative Line Numbers", "", ":set rnu"}));
    for (const float_::Item& it : text)
        EXPECT_TRUE(it.documentation.empty() && it.match_text.empty() && it.sort_text.empty());
}

// Of 30 items the first 24 are kept, so the last label is "row 23". The '|' in the marked text is
// the cursor, not a character, which makes the anchor offset 1 in "ab".
TEST_F(Menu_Fixture, AtMostTwentyFourRowsAndNoneOpensNothing) {
    Marked_Editor e("a|b\n");
    std::vector<float_::Item> many(30);
    for (size_t i = 0; i < many.size(); ++i) many[i].label = "row " + std::to_string(i);
    ASSERT_TRUE(editor::open_float_at_cursor(e, 3, 4, many, float_::Anchor::Window));
    EXPECT_EQ(float_::state.kind, float_::Kind::ContextMenu);
    EXPECT_EQ(float_::state.items.size(), 24u);
    EXPECT_EQ(float_::state.items.back().label, "row 23");
    EXPECT_EQ(float_::state.max_rows, 24);
    EXPECT_EQ(float_::state.max_cols, 0);
    EXPECT_EQ(float_::state.row, 3);
    EXPECT_EQ(float_::state.col, 4);
    EXPECT_EQ(float_::state.anchor, float_::Anchor::Window);
    EXPECT_EQ(float_::state.anchor_offset, 1) << "the cursor's byte offset";
    EXPECT_EQ(float_::state.filter_kind, float_::FilterKind::Substring);
    float_::close();

    // An empty list returns false and opens nothing. The close above is what makes the check of
    // state.open meaningful.
    EXPECT_FALSE(editor::open_float_at_cursor(e, 0, 0, {}, float_::Anchor::Window));
    EXPECT_FALSE(float_::state.open);
}

// The tags hook is asked once per editor and its answer is kept: a second menu on the same editor
// gives the same four rows although tags_file has turned true, and asked stays at 1.
TEST_F(Menu_Fixture, TextMenuOfAReadOnlyBufferAndTheTagsAnswerIsKept) {
    // A lambda without captures can reach only static variables here. They are reset at the start
    // because statics keep their values when the test is repeated in one process.
    static int asked = 0;
    static bool tags_file = false;
    asked = 0;
    tags_file = false;
    editor::tags_available_hook = [](editor::Editor*) {
        ++asked;
        return tags_file;
    };
    Marked_Editor e("fo|o bar\n");
    e->read_only = true;
    editor::_ctx_items_text(e, 0, 2);
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(open_labels(),
              (Labels{"Copy Line", "Select All", "Search for \"foo\"", "Grep for \"foo\""}));
    EXPECT_EQ(float_::state.max_rows, 4);
    EXPECT_EQ(float_::state.anchor, float_::Anchor::CursorCell);
    EXPECT_EQ(float_::state.anchor_offset, 2);
    EXPECT_EQ(e->arena.offset, 0u) << "the rows' scratch is given back";
    float_::close();

    tags_file = true;
    editor::_ctx_items_text(e, 0, 2);
    EXPECT_EQ(open_labels().size(), 4u) << "a tags file found later does not change the answer";
    EXPECT_EQ(asked, 1);
    float_::close();

    // A new editor has no kept answer, so the hook is asked again and now says true. With the
    // server hook saying false, the definition row appears through tags alone and the references
    // row does not.
    Marked_Editor fresh("fo|o\n");
    editor::lsp_attached_hook = [](editor::Editor*) { return false; };
    editor::_ctx_items_text(fresh, 0, 2);
    Labels got = open_labels();
    EXPECT_NE(std::find(got.begin(), got.end(), "Go to Definition"), got.end());
    EXPECT_EQ(std::find(got.begin(), got.end(), "Find References"), got.end());
}

// Checks how each opener places its float: the gutter menu at column 0 of the given row, relative
// to the cursor cell, the tab and tree menus relative to the window.
TEST_F(Menu_Fixture, GutterTabAndTreeMenusFromTheEditor) {
    Marked_Editor e("|a\nb\n");
    e->line_numbers = 2;
    editor::_ctx_items_gutter(e, 1);
    EXPECT_EQ(open_labels(), (Labels{"Absolute Line Numbers", "No Line Numbers"}));
    EXPECT_EQ(float_::state.row, 1);
    EXPECT_EQ(float_::state.col, 0);
    EXPECT_EQ(float_::state.anchor, float_::Anchor::CursorCell);

    // Opened while the gutter menu is still up; the new rows and position replace the old ones.
    // The column comes before the row in the arguments, so 7, 0 gives col 7 and row 0.
    editor::_ctx_items_tabs(e, 7, 0, 1, 1, false);
    EXPECT_EQ(open_labels(), (Labels{"New Tab", "Split Horizontally", "Split Vertically"}));
    EXPECT_EQ(float_::state.row, 0);
    EXPECT_EQ(float_::state.col, 7);
    EXPECT_EQ(float_::state.anchor, float_::Anchor::Window);

    // The last two arguments are is_dir and then on_row: "Open" comes first only for a row that is
    // not a directory.
    editor::_ctx_items_tree(e, 2, 5, false, true);
    EXPECT_EQ(open_labels().front(), "Open");
    EXPECT_EQ(float_::state.row, 5);
    EXPECT_EQ(float_::state.anchor, float_::Anchor::Window);
    float_::close();

    // Once the text is released the openers must return without opening anything, which is why the
    // float was closed just before.
    editor::_editor_release_text(e);
    editor::_ctx_items_tree(e, 2, 5, false, true);
    editor::_ctx_items_gutter(e, 0);
    EXPECT_FALSE(float_::state.open) << "an editor without a buffer gets no menu";
}

// Each case runs one kind of payload through the key path: a named command, a ':' line, a ':' line
// with the word added, and a command whose work is left to the host. In the last two the text
// stays unchanged and only the returned action tells what to do.
TEST_F(Menu_Fixture, RunningARowByKey) {
    struct Case {
        const char* name;
        const char* row;
        Action action;
        const char* text;
    };
    const Case cases[] = {
        {"a command by name", "Cut Line", Action::None, "bar\n"},
        {"a ':' command", "Relative Line Numbers", Action::None, "foo\nbar\n"},
        {"a ':' command with the word", "Grep for \"foo\"", Action::OpenGrep, "foo\nbar\n"},
        {"a command handing the host an action", "Paste", Action::ClipboardPaste, "foo\nbar\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Marked_Editor e("f|oo\nbar\n");
        // This row exists only in the gutter table; the other rows come from the text menu.
        if (std::string_view(c.row) == "Relative Line Numbers")
            editor::_ctx_items_gutter(e, 0);
        else
            editor::_ctx_items_text(e, 0, 1);
        ASSERT_TRUE(select_label(c.row));
        // Starts at a value no case expects, so an expected Action::None passes only if feed_keys
        // really wrote it.
        Action a = Action::SaveFile;
        ASSERT_TRUE(feed_keys(e, "<Tab>", &a));
        EXPECT_FALSE(float_::state.open);
        EXPECT_EQ(a, c.action);
        EXPECT_EQ(editor_test::text_of(e), c.text);
        if (c.action == Action::OpenGrep) {
            EXPECT_EQ(e->action_word.view(), "foo");
        }
        if (std::string_view(c.row) == "Relative Line Numbers") {
            EXPECT_EQ(e->line_numbers, 2);
        }
    }
}

// Covers three ways in which no row command runs: a payload that names no command reports an error
// in the status, an empty payload does nothing silently, and a key that does not accept just
// closes the menu.
TEST_F(Menu_Fixture, UnknownPayloadsAndOtherKeys) {
    Marked_Editor e("f|oo\n");
    std::vector<float_::Item> items(2);
    items[0].label = "bogus";
    items[0].payload = "NoSuchCommand";
    items[1].label = "empty";
    ASSERT_TRUE(editor::open_float_at_cursor(e, 0, 0, items, float_::Anchor::CursorCell));
    Action a = Action::SaveFile;
    ASSERT_TRUE(feed_keys(e, "<CR>", &a));
    EXPECT_EQ(a, Action::None);
    EXPECT_EQ(e->status.view(), "E: unknown menu command");
    EXPECT_FALSE(float_::state.open);

    // The earlier error is cleared first; otherwise the empty-status check below would see the old
    // message.
    e->status.clear();
    ASSERT_TRUE(editor::open_float_at_cursor(e, 0, 0, items, float_::Anchor::CursorCell));
    float_::select(1);
    ASSERT_TRUE(feed_keys(e, "<CR>", &a));
    EXPECT_EQ(a, Action::None);
    EXPECT_TRUE(e->status.view().empty()) << "an empty payload runs nothing";

    editor::_ctx_items_text(e, 0, 1);
    ASSERT_TRUE(select_label("Cut Line"));
    // The key is used up by closing the menu: the text is still "foo", so neither Cut Line ran nor
    // did x delete a character.
    ASSERT_TRUE(feed_keys(e, "x"));
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(editor_test::text_of(e), "foo\n") << "another key closes without running the row";
}

// Accepting by click must leave the same traces as a normal command: one undo entry, an advanced
// edit count, the cut line in the register and the arena back at 0.
TEST_F(Menu_Fixture, AClickRunsTheRowAsOneEdit) {
    Marked_Editor e("f|oo\nbar\n");
    EXPECT_EQ(editor::accept_context_menu(e), Action::None) << "no menu open";
    editor::_ctx_items_text(e, 0, 1);
    ASSERT_TRUE(select_label("Cut Line"));
    // The open menu belongs to the editor it was opened for. Accepting it through another editor
    // returns None and leaves it open, so the right editor can still run it afterwards.
    Marked_Editor other("x\n");
    EXPECT_EQ(editor::accept_context_menu(other), Action::None);
    EXPECT_TRUE(float_::state.open) << "a click for another editor does not run this one's row";

    // Taken just before the accept, so the differences below count that one edit only.
    size_t undo_before = e->undo.size();
    int64_t edits_before = e->edit_count;
    EXPECT_EQ(editor::accept_context_menu(e), Action::None);
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(editor_test::text_of(e), "bar\n");
    EXPECT_EQ(e->undo.size(), undo_before + 1);
    EXPECT_GT(e->edit_count, edits_before) << "the batch's end updated the derived data";
    EXPECT_EQ(editor::the_register().text, "foo\n");
    EXPECT_EQ(e->arena.offset, 0u);
}
