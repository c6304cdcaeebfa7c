// The functions of the editor table, run as a script runs them, on a pane of a small tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/queue.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/commands.h"
#include "core/editor/editor.h"
#include "core/editor/ghost.h"
#include "core/editor/handle_key.h"
#include "core/editor/register.h"
#include "core/editor/theme.h"
#include "core/editor/undo.h"
#include "core/script/script_test_support.h"
#include "core/tags/tags.h"

namespace {

using script_test::run;

// Runs short Lua scripts against one pane and compares what they return, or what they leave behind
// in the pane, with the expected result. The fixture makes a fresh four-line text in one tab for
// each test. run() gives the script's return values as text: strings in quotes, several values
// joined by commas. Tests press keys through key() and keys(), which wrap each key in an edit
// batch, and read the buffer back with text(). The theme, font size, register and tag stack are
// not part of the pane, so tests that change them restore them or set them up first.
struct Functions : ::testing::Test {
    script_test::Script_Panes fx;
    editor::Editor* e = nullptr;
    void SetUp() override {
        // Many expected numbers rest on this text. Its lines start at offsets 0, 3, 4 and 7, the
        // second line is empty, and the total is 13 bytes with no line break at the end.
        e = fx.make("ab\n\ncd\nefghij", "/tmp/script_functions.txt");
        fx.panes.tab(e);
    }
    std::string text() {
        return std::string(editor::editor_buffer_text(e, app_memory::pool_resource()));
    }
    void key(editor::Key k, char32_t rune = 0) {
        // The edit has to be closed after the key so that what follows from a change happens, such
        // as the call of a text listener that a later test counts.
        buffer::Rope_Tag before = editor::editor_begin_edit(e);
        editor::handle_key(e, k, rune);
        editor::editor_end_edit(e, before);
    }
    void keys(std::string_view typed) {
        // One batch for each character, so typing "A!" is two edits. The cast takes a char as it
        // is, so this is meant for ASCII.
        for (char c : typed) key(editor::Key::Char, static_cast<char32_t>(c));
    }
};

// Reading the text: rows are 1-based, offsets 0-based; only lines and bytes that exist come back.
TEST_F(Functions, ReadTheTextByRowAndByOffset) {
    // The substring cases cover both ends of the range. (-2, 4) covers offsets -2 to 1, so only
    // "ab" is in the text. (math.mininteger, math.maxinteger) ends at -1 and gives nothing, and
    // (0, math.maxinteger) would overflow if the end were simply added to a later start. 10^15 is
    // a float in Lua and is accepted because it has an exact integer value.
    struct Case {
        const char* code;
        const char* want;
    } cases[] = {
        {"return editor.get_line(1), editor.buffer.get_line(4)", R"("ab", "efghij")"},
        {"return editor.get_line(2)", R"("")"}, // an empty line is a line
        {"return editor.get_line(0), editor.get_line(5), editor.get_line(-1)", "nil, nil, nil"},
        {"return editor.buffer.line_count(), editor.buffer.length()", "4, 13"},
        {"return editor.buffer.offset_for_line(1), editor.buffer.offset_for_line(-3)", "0, 0"},
        {"return editor.buffer.offset_for_line(3), editor.buffer.offset_for_line(99)", "4, 13"},
        {"return editor.buffer.get_substring(4, 2)", R"("cd")"},
        {"return editor.buffer.get_substring(11, 10^15)", R"("ij")"},
        {"return editor.buffer.get_substring(-2, 4)", R"("ab")"},
        {"return editor.buffer.get_substring(-10, 3), editor.buffer.get_substring(20, 3)",
         R"("", "")"},
        {"return editor.buffer.get_substring(math.mininteger, math.maxinteger)", R"("")"},
        {"return editor.buffer.get_substring(0, math.maxinteger)", "\"ab\n\ncd\nefghij\""},
        {"return editor.buffer.get_substring(3, 0), editor.buffer.get_substring(3, -4)",
         R"("", "")"},
        {"return editor.get_content() == editor.file.get_content()", "true"},
        {"return editor.get_filename(), editor.get_display_name()",
         R"("/tmp/script_functions.txt", "script_functions.txt")"},
        {"return editor.is_dirty(), editor.get_search_pattern()", "false, nil"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(e, c.code), c.want) << c.code;
}

TEST_F(Functions, CursorMovesClampToTheText) {
    // Row 4 starts at offset 7, so column 5 is offset 11. Column 99 comes back as 6 and not 7,
    // because in Normal mode the cursor rests on the last character of "efghij".
    struct Case {
        const char* code;
        const char* want;
    } cases[] = {
        {"editor.goto_position(4, 3) return editor.current_row(), editor.cursor.col()", "4, 3"},
        {"editor.goto_line(0) return editor.cursor.row(), editor.current_col()", "1, 1"},
        {"editor.goto_line(-5) return editor.cursor.row()", "1"},
        {"editor.goto_line(99) return editor.cursor.row()", "4"},
        {"editor.goto_position(4, 5) return editor.cursor.byte_offset()", "11"},
        {"editor.goto_position(-1, -1) return editor.cursor.byte_offset()", "0"},
        {"editor.cursor.goto_position(4, 99) return editor.cursor.col()", "6"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(e, c.code), c.want) << c.code;
}

// Inserts and deletes go straight to the rope, clamped to the text, with no undo snapshot of
// their own.
TEST_F(Functions, InsertAndDeleteClampAndTakeNoSnapshot) {
    // -10 is clamped to offset 0 and 10^9 to the end, so the marks show where the text was taken
    // to begin and end. The empty insert must leave no trace.
    run(e, "editor.buffer.insert(-10, '<')");
    run(e, "editor.buffer.insert(10^9, '>')");
    run(e, "editor.buffer.insert(3, '')");
    EXPECT_EQ(text(), "<ab\n\ncd\nefghij>");
    EXPECT_TRUE(e->modified);
    run(e, "editor.buffer.delete(0, 0) editor.buffer.delete(5, -3)");
    EXPECT_EQ(text(), "<ab\n\ncd\nefghij>");
    // The text is now 15 bytes long, and offset 12 is the "i". The range is cut at the end, so
    // "ij>" goes.
    run(e, "editor.buffer.delete(12, 100)");
    EXPECT_EQ(text(), "<ab\n\ncd\nefgh");
    run(e, "editor.buffer.delete(-5, 6)"); // [-5, 1): only the first byte is in the text
    EXPECT_EQ(text(), "ab\n\ncd\nefgh");

    // A typed change, then a script's insert: undo goes back to before the typed change.
    editor::editor_set_content(e, "one\n", "");
    keys("A!");
    key(editor::Key::Esc);
    // The snapshot that undo uses was taken for the typed "!". The script's insert adds none, so a
    // single undo below removes both changes; with a snapshot of its own, the first undo would
    // give "one!\n".
    run(e, "editor.buffer.insert(0, 'script ')");
    EXPECT_EQ(text(), "script one!\n");
    keys("u");
    EXPECT_EQ(text(), "one\n");
}

TEST_F(Functions, DeletingUnderTheCursorLeavesItOnTheText) {
    // The cursor is put on the last character of the last line, and the delete then takes that
    // line away. What is left is "ab\n", whose second line is empty, so the cursor can only go to
    // row 2, column 1.
    run(e, "editor.goto_position(4, 6)");
    run(e, "editor.buffer.delete(3, 100)");
    EXPECT_EQ(text(), "ab\n");
    EXPECT_EQ(run(e, "return editor.cursor.row(), editor.cursor.col()"), "2, 1");
}

// Commands and keys run on the pane and hand back their action; nothing is carried out.
TEST_F(Functions, RunCommandAndHandleKeyReturnTheirAction) {
    testsupport::Temp_Dir dir;
    const std::string path = dir / "kept.txt";
    editor::editor_set_content(e, "text\n", path);
    e->modified = true;
    // The number is compared with the enum value, so the test holds if the actions are renumbered.
    EXPECT_EQ(run(e, "return editor.run_command('w')"),
              std::to_string(static_cast<int>(editor::Action::SaveFile)));
    EXPECT_TRUE(testsupport::read_text(path).empty()) << "the save is not carried out";
    EXPECT_EQ(run(e, "return editor.file.run_command('2')"), "0");
    EXPECT_EQ(run(e, "editor.goto_line(1) return editor.handle_key(8, string.byte('x'))"), "0");
    EXPECT_EQ(text(), "ext\n");
    // Shows that the batches around the command and the key were closed; a depth left above 0
    // would hold back the derived data of later edits.
    EXPECT_EQ(e->edit_depth, 0);
    // Lua evaluates the two results from left to right, so the mode is read after the key has been
    // handled.
    EXPECT_EQ(run(e, "return editor.handle_key(8, string.byte('i')), editor.get_mode()"),
              R"(0, "insert")");
    // Numbers that name no key, or not in 32 bits, are keys the handler does not know.
    EXPECT_EQ(run(e, "editor.handle_key(1, 0) return editor.handle_key(1000, -5), "
                     "editor.handle_key(2^40 + 8, 2^33 + 65)"),
              "0, 0");
    // cut32 reduces the last pair above to 8 and 65, the code of "A". Had the pane still been in
    // Insert mode, that would have put a letter into the text.
    EXPECT_EQ(text(), "ext\n");
}

TEST_F(Functions, ModeNames) {
    // Align has no name of its own and shows the fallback to "normal".
    struct Case {
        editor::Mode mode;
        const char* want;
    } cases[] = {
        {editor::Mode::Normal, R"("normal")"},
        {editor::Mode::Insert, R"("insert")"},
        {editor::Mode::Command, R"("command")"},
        {editor::Mode::Visual, R"("visual_char")"},
        {editor::Mode::Visual_Line, R"("visual_line")"},
        {editor::Mode::Visual_Block, R"("visual_block")"},
        {editor::Mode::Results, R"("results")"},
        {editor::Mode::Search, R"("search")"},
        {editor::Mode::Align, R"("normal")"},
    };
    for (const Case& c : cases) {
        e->mode = c.mode;
        EXPECT_EQ(run(e, "return editor.mode.get()"), c.want);
    }
    e->mode = editor::Mode::Normal;
    run(e, "editor.goto_position(1, 2) editor.mode.enter_visual_char()");
    EXPECT_EQ(e->mode, editor::Mode::Visual);
    // Column 2 in Lua is column 1 in the engine, and the anchor is kept in engine terms.
    EXPECT_EQ(e->visual_anchor_col, 1);
    run(e, "editor.mode.enter_visual_char()"); // only from Normal
    run(e, "editor.mode.exit_visual()");
    EXPECT_EQ(e->mode, editor::Mode::Normal);
    // The flag is set first so that the check below proves that entering Results clears it.
    e->cmdline_from_results = true;
    run(e, "editor.mode.enter_results()");
    EXPECT_EQ(e->mode, editor::Mode::Results);
    EXPECT_FALSE(e->cmdline_from_results);
    // Results is not a visual mode, so leaving visual must not change it.
    run(e, "editor.mode.exit_visual()");
    EXPECT_EQ(e->mode, editor::Mode::Results);
}

TEST_F(Functions, ThemeColoursByName) {
    std::string theme(editor::theme_name());
    // The theme is shared by the whole process, so it is copied here and put back at the end. The
    // checks are EXPECT and not ASSERT, so a failed one still lets the test reach the line that
    // restores it.
    editor::Theme saved = editor::theme;
    EXPECT_EQ(
        run(e, "return #editor.theme.get_color('bg'), editor.theme.get_color('bg'):sub(1, 1)"),
        R"(9, "#")");
    EXPECT_EQ(run(e, "return editor.theme.get_color('nope')"), "nil");
    // The two refusals are tested apart: here the slot exists and the colour is too short, and in
    // the next check the colour is good but the slot does not exist.
    EXPECT_EQ(run(e, "return editor.theme.set_color('bg', '#ab')"), "false");
    EXPECT_EQ(run(e, "return editor.theme.set_color('nope', '#fff')"), "false");
    // Six digits go in and eight come out, since the missing alpha counts as ff. The 80 also
    // checks that a channel survives the way to a float and back.
    EXPECT_EQ(
        run(e, "return editor.theme.set_color('bg', '#ff8000'), editor.theme.get_color('bg')"),
        R"(true, "#ff8000ff")");
    // A theme that is not found must leave the current one in use, which the name in the next
    // check confirms.
    EXPECT_EQ(run(e, "return editor.theme.set_theme('no-such-theme')"), "false");
    EXPECT_EQ(run(e, "return editor.theme.get_theme()"), "\"" + theme + "\"");
    editor::theme = saved;
}

TEST_F(Functions, GhostTextAndStatus) {
    // Row 3 starts at offset 4, so column 2 puts the anchor at 5.
    run(e, "editor.goto_position(3, 2) editor.set_ghost_text('suggested')");
    EXPECT_EQ(e->ghost.view(), "suggested");
    EXPECT_EQ(e->ghost_kind, editor::Ghost_Script);
    EXPECT_EQ(e->ghost_anchor, 5);
    EXPECT_EQ(run(e, "return editor.get_ghost_text()"), R"("suggested")");
    run(e, "editor.set_ghost_text('')");
    // Unlike the file name, an absent ghost text is read as an empty string and not as nil.
    EXPECT_EQ(run(e, "return editor.get_ghost_text()"), R"("")");
    run(e, "editor.set_ghost_text('again') editor.clear_ghost()");
    EXPECT_EQ(e->ghost.len, 0);
    // The status line has a fixed size, so 600 bytes are cut to 511 without an error.
    run(e, "editor.status(string.rep('s', 600))");
    EXPECT_EQ(e->status.len, 511);
}

TEST_F(Functions, RegisterReadPasteAndChangedFlag) {
    // The register outlives a single test, so it is emptied first. The changed flag is cleared
    // separately below, so that the paste is the only thing that can set it.
    editor::_reg_set("", false);
    EXPECT_EQ(run(e, "return editor.register.get()"), "nil, false");
    editor::the_register().changed = false;
    // The doubled backslash leaves the escape for Lua to read. The paste is linewise, so the new
    // line goes below row 1 whatever the column is.
    run(e, "editor.goto_line(1) editor.register.paste('line\\n', true)");
    EXPECT_EQ(text(), "ab\nline\n\ncd\nefghij");
    // Pasting text from outside also puts it into the register, together with its linewise flag.
    EXPECT_EQ(run(e, "return editor.register.get()"), "\"line\n\", true");
    EXPECT_EQ(run(e, "return editor.register.yank_dirty(), editor.register.yank_dirty()"),
              "true, false");
    // The register functions go through the editor's own paste, so a read-only pane refuses the
    // text.
    e->read_only = true;
    run(e, "editor.register.paste('no', false)");
    EXPECT_EQ(text(), "ab\nline\n\ncd\nefghij");
    EXPECT_FALSE(e->status.view().empty()) << "the refusal is on the status line";
}

TEST_F(Functions, DiagnosticsTagsFontAndContent) {
    editor::Diagnostic_Row d;
    d.line = 2;
    d.col = 0;
    d.end_col = 3;
    d.severity = 2;
    std::snprintf(d.message.data(), d.message.size(), "%s", "unused");
    e->diagnostics.push_back(d);
    // With one diagnostic only index 1 is valid; 0 and 2 sit just outside either end.
    EXPECT_EQ(run(e, "return editor.diag.count(), editor.diag.get(0), editor.diag.get(2)"),
              "1, nil, nil");
    EXPECT_EQ(run(e, "return editor.diag.get(1)"),
              R"({col_end=4, col_start=1, line=3, message="unused", severity=2})");

    // Position 0, 0 is raised to the first row and column, so it comes back as 1, 1. The next pair
    // is in range and comes back as given.
    EXPECT_EQ(run(e, "editor.tags.push('f', 0, 0) return editor.tags.pop()"), R"("f", 1, 1)");
    EXPECT_EQ(run(e, "editor.tags.push('g', 7, 3) return editor.tags.pop()"), R"("g", 7, 3)");
    // The two pushes above have been popped again, so this finds an empty stack and gets three
    // nils, one for each value that a hit would return.
    EXPECT_EQ(run(e, "return editor.tags.pop()"), "nil, nil, nil");
    EXPECT_EQ(run(e, "return editor.tags.lookup('/nonexistent/dir/a.c', 'main')"), "nil, nil");
    EXPECT_EQ(run(e, "return type(editor.font.get_family()), type(editor.font.get_size())"),
              R"("string", "number")");

    run(e, "editor.file.set_content('new\\ntext', 'named.txt')");
    EXPECT_EQ(text(), "new\ntext");
    EXPECT_EQ(run(e, "return editor.get_filename(), editor.is_dirty()"), R"("named.txt", false)");
    // The number is not taken as a name, so the pane loses the one it had. The file name then
    // reads nil, while the display name has a text for that case.
    run(e, "editor.file.set_content('nameless', 5)");
    EXPECT_EQ(run(e, "return editor.get_filename(), editor.get_display_name()"),
              R"(nil, "[No Name]")");
}

// The size a script reads is the font size setting as :fontsize leaves it.
TEST_F(Functions, TheFontSizeIsTheTypedSetting) {
    int64_t saved = editor::font_size;
    // Typed as a user would type it, so the test covers the path from the command line to the
    // variable that the script reads.
    keys(":fontsize 14");
    key(editor::Key::Return);
    EXPECT_EQ(run(e, "return editor.font.get_size()"), "14");
    keys(":fontsize!");
    key(editor::Key::Return);
    EXPECT_EQ(run(e, "return editor.font.get_size()"), "0");
    editor::font_size = saved;
}

// A key bound from Lua to a built-in command; the two chat-sending commands only while the
// start-up file runs.
TEST_F(Functions, MapBindsBuiltInCommandsAndNames) {
    EXPECT_EQ(run(e, "return editor.map('n', 'Q', 'MoveLineEnd')"), "true");
    keys("Q");
    EXPECT_EQ(e->cursor->col, 1);
    // Each call has one bad argument: the mode, then the key notation, then the command. All three
    // give false and raise no error.
    EXPECT_EQ(run(e, "return editor.map('nope', 'Q', 'MoveLineEnd'), editor.map('n', '<Bad>', "
                     "'MoveLineEnd'), editor.map('n', 'Q', 'NoSuchCommand')"),
              "false, false, false");
    EXPECT_EQ(run(e, "return editor.map('n', 'S', 'ChatSendKey')"), "false");
    EXPECT_EQ(e->status.view(), "E: only a key press or click in the editor can do that");
    // Nothing called 'name' is registered, yet the binding is accepted. The refusals are for the
    // mode 'x' and for a chord of five keys.
    EXPECT_EQ(run(e, "return editor.map_cmd('n', 'gq', 'name'), editor.map_cmd('x', 'q', 'n'), "
                     "editor.map_cmd('i', 'abcde', 'n')"),
              "true, false, false");
}

TEST_F(Functions, PaneTreeFromScripts) {
    EXPECT_EQ(run(e, "return editor.pane.tab_count(), editor.pane.active_tab()"), "1, 0");
    run(e, "editor.pane.tab_close()");
    // Gives tick a handler that does nothing while it works through the queue. The hook is global,
    // so it is cleared at the end of the test.
    api::handle_action_hook = [](editor::Editor*, editor::Action) {};
    // tab_close only queued its request, so the count proves something only after the queue has
    // been run.
    api::tick();
    EXPECT_EQ(fx.panes.tree.tab_count, 1) << "the last tab stays";
    editor::Editor* b = fx.panes.make("b\n", "/tmp/b.txt");
    fx.panes.tab(b);
    // Sets a known start, so the step to tab 1 does not depend on which tab was active after
    // adding one.
    fx.panes.tree.active_tab = 0;
    run(e, "editor.pane.tab_next()");
    EXPECT_EQ(fx.panes.tree.active_tab, 1);
    // From tab 1 the first step gives 0 and the second wraps round to 1.
    run(e, "editor.pane.tab_prev() editor.pane.tab_prev()");
    EXPECT_EQ(fx.panes.tree.active_tab, 1);
    api::handle_action_hook = nullptr;
}

// Arguments are checked before anything else happens: each function raises Lua's argument error
// for a wrong value at each of its positions, and the pane is left as it was.
TEST_F(Functions, EveryCheckedArgumentRaisesCleanly) {
    // Each entry is split into its single arguments, and one at a time is replaced by a wrong
    // value. A new function with checked arguments needs just a line here.
    struct Case {
        const char* function;
        const char* good; // valid arguments, comma separated
    } cases[] = {
        {"editor.map", "'n', 'Q', 'MoveLineEnd'"},
        {"editor.map_cmd", "'n', 'Q', 'x'"},
        {"editor.register_command", "'x', function() end"},
        {"editor.status", "'s'"},
        {"editor.get_line", "1"},
        {"editor.run_command", "'2'"},
        {"editor.handle_key", "8, 120"},
        {"editor.goto_line", "1"},
        {"editor.goto_position", "1, 1"},
        {"editor.set_ghost_text", "'g'"},
        {"editor.buffer.get_substring", "0, 1"},
        {"editor.buffer.offset_for_line", "1"},
        {"editor.buffer.insert", "0, 'x'"},
        {"editor.buffer.delete", "0, 1"},
        {"editor.cursor.center_on_line", "1"},
        {"editor.theme.set_theme", "'x'"},
        {"editor.theme.get_color", "'bg'"},
        {"editor.theme.set_color", "'bg', '#fff'"},
        {"editor.file.set_content", "'x'"},
        {"editor.register.paste", "'x'"},
        {"editor.diag.get", "1"},
        {"editor.tags.lookup", "'f', 'w'"},
        {"editor.tags.push", "'f', 1, 1"},
        {"editor.log.write", "'info', 'lua', 'm'"},
        {"editor.float.open", "{}"},
        {"editor.float.item", "1"},
        {"editor.float.select", "1"},
        {"editor.float.set_filter", "'f'"},
    };
    std::string before = text();
    for (const Case& c : cases) {
        std::vector<std::string> good;
        std::string list = c.good;
        for (size_t at = 0; at <= list.size();) {
            // Split at top-level commas (the good values hold no commas of their own but the
            // function literal's).
            size_t comma = list.find(", ", at);
            // The function literal is the last argument where it appears, so the rest of the list
            // is taken whole.
            if (list.compare(at, 8, "function") == 0) comma = std::string::npos;
            good.push_back(
                list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos) break;
            at = comma + 2;
        }
        for (size_t bad = 0; bad < good.size(); ++bad) {
            if (std::string(c.function) == "editor.log.write" && bad == 0) continue; // any level
            for (std::string wrong : {"true", "nil", "{}", "setmetatable({}, {__index = error})"}) {
                // For a function that takes a table, a table is not a wrong value, so the two
                // table forms are skipped.
                if (good[bad][0] == '{' && wrong.find('{') != std::string::npos) continue;
                std::string args;
                for (size_t k = 0; k < good.size(); ++k) {
                    // A nil in the last place is tested by leaving the argument out, so a missing
                    // argument is covered as well as an explicit nil.
                    if (k == bad && wrong == "nil" && k + 1 == good.size()) break;
                    args += (k ? ", " : "") + (k == bad ? wrong : good[k]);
                }
                // pcall returns false and the message; select(2, ...) drops the false, so run()
                // gives the message alone.
                std::string code = std::string("return select(2, pcall(") + c.function +
                                   (args.empty() ? "" : ", ") + args + "))";
                std::string got = run(e, code);
                // The number in the message must match the position that was replaced, which shows
                // that the arguments before it were accepted.
                EXPECT_NE(got.find("bad argument #" + std::to_string(bad + 1)), std::string::npos)
                    << code << " gave " << got;
            }
        }
    }
    // Missing arguments altogether.
    EXPECT_NE(run(e, "return select(2, pcall(editor.buffer.insert))").find("bad argument #1"),
              std::string::npos);
    // Checked once after all the calls: a function that acted before checking its arguments, or
    // left a batch open, would show here.
    EXPECT_EQ(text(), before);
    EXPECT_EQ(e->edit_depth, 0);
}

// Lua's conversions apply: numbers for strings, integral floats and numeric strings for integers.
TEST_F(Functions, ArgumentsConvertAsLuaConverts) {
    EXPECT_EQ(run(e, "return editor.get_line(1.0), editor.get_line('4')"), R"("ab", "efghij")");
    // 1.5 has no exact integer value, so it is refused and not rounded.
    EXPECT_NE(run(e, "return select(2, pcall(editor.get_line, 1.5))").find("bad argument #1"),
              std::string::npos);
    run(e, "editor.buffer.insert(0, 42)");
    EXPECT_EQ(text().substr(0, 4), "42ab");
}

TEST_F(Functions, ListenerSetAndRemoved) {
    EXPECT_NE(
        run(e, "return select(2, pcall(editor.register_command, 'n', 5))").find("bad argument #2"),
        std::string::npos);
    // `calls` is a global of the pane's Lua state, which lasts from one run() to the next, so
    // later scripts can read what the listener counted.
    run(e, "calls = 0 editor.on_text_changed(function() calls = calls + 1 end)");
    keys("x");
    EXPECT_EQ(run(e, "return calls"), "1");
    run(e, "editor.on_text_changed(5)");
    keys("x");
    EXPECT_EQ(run(e, "return calls"), "1") << "a non-function removes the listener";
}

// 9 is passed on as a number, and the strings go to the level parser. A table, nil and 2.5 fall
// back to Info. log.write returns nothing, so a successful pcall gives just true.
TEST_F(Functions, LogWriteTakesAnyLevel) {
    // Every form of level is accepted without an error.
    for (const char* level : {"9", "'warn'", "'WARNING'", "'nonsense'", "{}", "nil", "2.5"})
        EXPECT_EQ(run(e, std::string("return pcall(editor.log.write, ") + level + ", 'x', 'y')"),
                  "true")
            << level;
}

} // namespace
