/*
 * These tests drive the action dispatch in two ways: by calling handle_action with arguments
 * placed in an editor's action fields, and by feeding terminal bytes through the real key, paste
 * and mouse hooks. A shared fixture supplies a fresh pane tree, a temporary folder, a fake
 * clipboard and a counter in place of quitting. The checks then read the files, buffers, pane
 * counts and status lines left behind. Pane actions need two calls in order: apply_pane_action
 * changes the tree, and handle_action finishes the work with the editor that held the argument.
 */
#include "windows/actions.h"

#include <gtest/gtest.h>

#include <string>

#include "core/app_memory/app_memory.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/editor/register.h"
#include "core/panetree/ops.h"
#include "core/panetree/tree_test_support.h"
#include "platform/clipboard.h"
#include "tests/support/temp_dir.h"
#include "tui/frame.h"
#include "tui/input.h"
#include "tui/mouse.h"
#include "tui/screen_test_support.h"
#include "tui/tui.h"
#include "windows/action_services.h"
#include "windows/base/files.h"

namespace {

using editor::Action;
using testsupport::read_text;
using testsupport::write_text;

// Counts calls of the quit hook, so a test can see that the program would have ended and still
// carry on.
int g_quits = 0;

// Gives each test its own pane tree and folder, while app refers to the one global application
// state. Tests that change other globals have to restore them on their own.
struct Dispatcher : panetree_test::Tree_Test {
    testsupport::Temp_Dir dir;
    windows::App& app = windows::app;

    // The base fixture goes first because the tests rely on its pane tree. The counter is cleared
    // before the hook is installed, so a test starts at zero.
    void SetUp() override {
        Tree_Test::SetUp();
        g_quits = 0;
        windows::quit_hook = [] { ++g_quits; };
        platform::clipboard::use_fake(true);
    }
    // The hook and the fake clipboard are process-wide, so both are undone here to keep them from
    // reaching other tests.
    void TearDown() override {
        Tree_Test::TearDown();
        windows::quit_hook = nullptr;
        platform::clipboard::use_fake(false);
    }
    std::string text_of(editor::Editor* e) { return std::string(editor::_rope_text(e->rope)); }
    // Keys as the terminal delivers them: decoded and dispatched through the real hooks.
    void type(std::string_view bytes) {
        // The hooks are in place only during this call and are cleared at its end. A direct
        // handle_action call in a test therefore runs without them.
        tui::host_hooks.on_key = windows::_tui_on_key;
        tui::host_hooks.on_paste = windows::_tui_paste;
        tui::host_hooks.native_clipboard =
            true; // the fake clipboard: no OSC 52 on the test's output
        tui::running = true;
        // The bytes of one call count as one terminal read. That matters for Esc: it must end the
        // string to be a key of its own, which is why tests split their typing over several calls.
        tui::input_queue.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        tui::_drain(true, 1);
        tui::host_hooks = {};
    }
};

// Each guarded action runs twice, first as a script would call it and then as if a key were held.
// Only the first run may give the refusal message.
TEST_F(Dispatcher, ChatActionsNeedARealKeyPress) {
    const Action guarded[] = {Action::ChatSend,         Action::ChatAllow,       Action::ChatDeny,
                              Action::ChatAllowSession, Action::ChatAllowPrompt, Action::ChatRevoke,
                              Action::ChatAnswer,       Action::ChatCommand};
    editor::Editor* e = focused();
    for (Action a : guarded) {
        // The status is emptied before each run, so a message left by the previous action cannot
        // decide the check.
        e->status.clear();
        windows::handle_action(app, e, a);
        EXPECT_EQ(e->status.view(), "E: only a key press or click in the editor can do that")
            << static_cast<int>(a);
        e->status.clear();
        // Raising the depth by hand stands for a key press in progress. It is lowered again right
        // after the call, or the next action in the loop would pass the guard unearned.
        editor::key_press_depth() += 1;
        windows::handle_action(app, e, a);
        editor::key_press_depth() -= 1;
        // Past the guard each action gives its own answer (here: no chat to act on).
        EXPECT_NE(e->status.view(), "E: only a key press or click in the editor can do that")
            << static_cast<int>(a);
    }
    // Stopping a chat needs no key press.
    e->status.clear();
    windows::handle_action(app, e, Action::ChatStop);
    EXPECT_EQ(e->status.view(), "");
}

TEST_F(Dispatcher, NothingHappensForNoneUnknownValuesOrNoEditor) {
    editor::Editor* e = focused();
    // The casts make values that are expected to match no row, a negative one included, so the
    // lookup has to cope with numbers outside its table.
    for (int v : {0, 63, 94, 143, 144, 146, 500, -1})
        windows::handle_action(app, e, static_cast<Action>(v));
    // Quit is a valid action that would raise the counter, so a count of zero shows that the
    // missing editor stopped it.
    windows::handle_action(app, nullptr, Action::Quit);
    EXPECT_EQ(g_quits, 0);
    EXPECT_EQ(panetree::state->tab_count, 1);
}

TEST_F(Dispatcher, SavingClearsTheModifiedFlagOnlyWhenTheFileWasWritten) {
    editor::Editor* e = focused();
    std::string path = dir / "f.txt";
    // Setting content with a path names the buffer without writing the file, so the text read back
    // below must come from the save.
    editor::editor_set_content(e, "text\n", path);
    e->modified = true;
    windows::handle_action(app, e, Action::SaveFile);
    EXPECT_EQ(read_text(path), "text\n");
    EXPECT_FALSE(e->modified);

    // Save as: the path follows a successful write only.
    e->modified = true;
    // The argument goes into the editor's action_text, the same field a typed command fills before
    // its action is dispatched.
    e->action_text.set(dir / "other.txt");
    windows::handle_action(app, e, Action::SaveFileAs);
    EXPECT_EQ(read_text(dir / "other.txt"), "text\n");
    EXPECT_EQ(editor::editor_path(e), dir / "other.txt");
    EXPECT_FALSE(e->modified);
    EXPECT_EQ(e->action_text.len, 0) << "the argument is consumed";

    e->modified = true;
    // The parent folder does not exist, so the write fails. save_file_as then returns before it
    // touches the path, and the buffer keeps its earlier name.
    e->action_text.set(dir / "no/such/folder/x");
    windows::handle_action(app, e, Action::SaveFileAs);
    EXPECT_TRUE(e->modified);
    EXPECT_EQ(editor::editor_path(e), dir / "other.txt");

    // An unnamed buffer is not saved.
    editor::editor_set_content(e, "x", "");
    // With an empty path save_to returns at its first test, before the flag is cleared.
    e->modified = true;
    windows::handle_action(app, e, Action::SaveFile);
    EXPECT_TRUE(e->modified);
}

TEST_F(Dispatcher, SaveAndQuitStaysOpenWhenTheSaveFails) {
    editor::Editor* e = focused();
    // Two folder levels are missing, so the file can be edited as a new buffer but cannot be
    // written.
    std::string path = dir / "missing/dir/f";
    type(":e " + path + "\r");
    type("ityped\x1b"); // a key after Esc in the same read would make it Alt+key
    type(":wq\r");
    EXPECT_EQ(g_quits, 0) << "the typed text is still only in the editor";
    EXPECT_TRUE(e->modified);
    EXPECT_EQ(e->status.view(), "E: cannot write " + path);
    EXPECT_EQ(text_of(e), "typed");
    // The hook only counts, so the same editor stays usable after this quit and the later steps
    // add to the total.
    type(":q!\r");
    EXPECT_EQ(g_quits, 1);

    // Once the file can be written, :wq saves and quits.
    editor::editor_set_content(e, "", dir / "f");
    type("isaved\x1b");
    type(":wq\r");
    EXPECT_EQ(read_text(dir / "f"), "saved");
    EXPECT_EQ(g_quits, 2);
    EXPECT_FALSE(e->modified);

    // From a script, with no path to save to: a modified buffer is not thrown away.
    editor::editor_set_content(e, "", "");
    // With no path the decision rests on the modified flag alone: set, it blocks the quit with a
    // message and the count stays at 2; cleared, there is nothing to lose and the count reaches 3.
    e->modified = true;
    windows::handle_action(app, e, Action::SaveAndQuit);
    EXPECT_EQ(g_quits, 2);
    EXPECT_EQ(e->status.view(), "E: no filename");
    e->modified = false;
    windows::handle_action(app, e, Action::SaveAndQuit);
    EXPECT_EQ(g_quits, 3);
}

TEST_F(Dispatcher, EditingAFileAgainAfterTheHelpSavesExactlyItsText) {
    editor::Editor* e = focused();
    std::string path = dir / "f.txt";
    write_text(path, "world\n");
    type(":e " + path + "\r");
    ASSERT_EQ(text_of(e), "world\n");
    // Several undo steps, each a snapshot that outlives the help text.
    for (const char* keys : {"ihello \x1b", "A!\x1b", "o second line\x1b", "yyp:w\r"}) type(keys);
    // The keys put "hello " before "world", append "!", open a line holding " second line" and
    // copy it with yyp, which makes three lines. The space after o belongs to the text.
    std::string saved = "hello world!\n second line\n second line\n";
    ASSERT_EQ(read_text(path), saved);
    type(":help\r");
    // The help replaces the text in the same editor, so reopening the file has to discard the help
    // and load the saved text anew.
    ASSERT_TRUE(text_of(e).starts_with("# Editor Help"));
    type(":e " + path + "\r");
    ASSERT_EQ(text_of(e), saved);
    type("ggA more\x1b");
    type("jdd:w\r");
    // "ggA more" extends the first line, then jdd removes the second, so one of the two equal
    // lines is left.
    EXPECT_EQ(read_text(path), "hello world! more\n second line\n");
    EXPECT_FALSE(e->modified);
    // The snapshots taken before the help are gone with the reload; the new ones undo cleanly.
    type("uu");
    // The first u brings back the deleted line and the second takes " more" away, which lands
    // exactly on the text as reloaded.
    EXPECT_EQ(text_of(e), saved);
}

TEST_F(Dispatcher, CloseBufferQuitsOnTheLastPaneAndClosesAnyOther) {
    // Starts with two panes, so the first close has another pane to fall back on.
    panetree::split(panetree::Pane_Kind::VSplit, 0.5);
    windows::handle_action(app, focused(), Action::CloseBuffer);
    EXPECT_EQ(g_quits, 0);
    EXPECT_EQ(panetree::leaf_count(), 1);
    windows::handle_action(app, focused(), Action::CloseBuffer);
    EXPECT_EQ(g_quits, 1);
    // The last pane is not removed: the close only asks to quit, so the tree still holds one leaf.
    EXPECT_EQ(panetree::leaf_count(), 1);
}

TEST_F(Dispatcher, SplitsAndTabsOpenTheNamedFileOrAnEmptyBuffer) {
    write_text(dir / "named", "named file\n");
    // An empty text means no argument is set. For SplitV that covers a split without a file name,
    // where open_named_file returns early and leaves the new pane empty.
    struct Case {
        Action action;
        const char* text;
        bool expect_file;
    } cases[] = {
        {Action::SplitH, "named", true}, {Action::SplitV, "named", true},
        {Action::TabNew, "named", true}, {Action::SplitV, "", false},
        {Action::SplitHNew, "", false},  {Action::SplitVNew, "", false},
    };
    for (const Case& c : cases) {
        editor::Editor* e = focused();
        editor::editor_set_content(e, "source", dir / "source");
        if (*c.text) e->action_text.set(dir / c.text);
        // The tree changes first and the focus moves to the new pane. What remains of the action
        // is dispatched with the old editor e, because the file name is stored there.
        Action left = windows::apply_pane_action(c.action);
        windows::handle_action(app, e, left);
        editor::Editor* now = focused();
        ASSERT_NE(now, e);
        EXPECT_EQ(text_of(now), c.expect_file ? "named file\n" : "") << static_cast<int>(c.action);
        EXPECT_EQ(editor::editor_path(now), c.expect_file ? dir / "named" : "");
        // The name must be gone from the source editor, or its next action would pick it up as its
        // own argument.
        EXPECT_EQ(e->action_text.len, 0);
    }
    editor::Editor* e = focused();
    editor::editor_set_content(e, "will be emptied", dir / "x");
    // Enew differs from the cases above: it empties the focused editor in place and opens no pane.
    windows::handle_action(app, e, Action::Enew);
    EXPECT_EQ(text_of(e), "");
    EXPECT_EQ(editor::editor_path(e), "");
}

TEST_F(Dispatcher, ASplitOrTabThatCannotOpenKeepsTheFocusedBuffer) {
    write_text(dir / "named", "named file\n");
    while (panetree::state->tab_count < 16) panetree::tab_new();
    while (panetree::leaf_count() < 32) panetree::split(panetree::Pane_Kind::VSplit, 0.5);
    // Both limits are reached by now, 16 tabs and 32 panes, so each pane action below leaves the
    // focus on this editor.
    editor::Editor* e = focused();
    editor::editor_set_content(e, "unsaved", dir / "mine");
    e->modified = true;
    struct Case {
        Action action;
        const char* text;
    } cases[] = {{Action::TabNew, "named"}, {Action::SplitV, "named"}, {Action::SplitVNew, ""}};
    for (const Case& c : cases) {
        e->status.clear();
        if (*c.text) e->action_text.set(dir / c.text);
        // Here the focused editor is still e. open_named_file then asks refuse_replacing_unsaved
        // before loading, while empty_new_pane sees the same editor and does nothing at all.
        windows::handle_action(app, e, windows::apply_pane_action(c.action));
        EXPECT_EQ(focused(), e) << static_cast<int>(c.action);
        EXPECT_EQ(text_of(e), "unsaved") << static_cast<int>(c.action);
        EXPECT_TRUE(e->modified);
        bool refused = e->status.view().find("E: unsaved changes in") != std::string_view::npos;
        // A refusal is expected only where a file was named. SplitVNew has no file to put
        // anywhere, so it keeps the text without a message.
        EXPECT_EQ(refused, *c.text != '\0') << static_cast<int>(c.action);
    }
    // A buffer without changes takes the file as :e would.
    e->modified = false;
    e->action_text.set(dir / "named");
    // The tab still cannot open, but with no unsaved changes the refusal does not apply and the
    // file is loaded into e itself.
    windows::handle_action(app, e, windows::apply_pane_action(Action::TabNew));
    EXPECT_EQ(text_of(e), "named file\n");
}

TEST_F(Dispatcher, GotoFileFromAResultsPaneSwitchesToTheTabShowingTheFile) {
    write_text(dir / "target.c", "l0\nl1\nl2\nl3\n");
    editor::Editor* shown = windows::open_path(dir / "target.c");
    ASSERT_NE(shown, nullptr);
    // Opening the file made a second tab and moved there. Going back to tab 0 makes its editor the
    // focused one, which then plays the results list.
    panetree::state->active_tab = 0;
    editor::Editor* results = focused();
    results->mode = editor::Mode::Results;
    results->action_text.set(dir / "target.c");
    results->action_pattern.set("l2");
    results->action_line = 2;
    results->action_col = 1;
    windows::handle_action(app, results, Action::GotoFile);
    // jump_target_from_results finds the file already shown and returns before it tries a new tab,
    // so the count stays at 2.
    EXPECT_EQ(panetree::state->tab_count, 2) << "no second copy";
    EXPECT_EQ(panetree::state->active_tab, 1);
    EXPECT_EQ(focused(), shown);
    EXPECT_EQ(shown->cursor->line, 2);
    EXPECT_EQ(shown->cursor->col, 1);
    EXPECT_EQ(shown->search_pattern.view(), "l2");
    // goto_file clears the line and the text in the results editor, so a later jump cannot reuse
    // this position.
    EXPECT_EQ(results->action_line, 0);
    EXPECT_EQ(results->action_text.len, 0);
}

TEST_F(Dispatcher, GotoFileFromAnEditorLoadsIntoItWithoutANewTab) {
    write_text(dir / "t", "a\nb\nc\n");
    editor::Editor* e = focused();
    e->action_text.set(dir / "t");
    e->action_line = 1;
    // The editor is not in Results mode, so goto_file loads the file into it directly.
    windows::handle_action(app, e, Action::GotoFile);
    EXPECT_EQ(panetree::state->tab_count, 1);
    EXPECT_EQ(text_of(e), "a\nb\nc\n");
    // Lines count from zero: action_line 1 is the second line, "b".
    EXPECT_EQ(e->cursor->line, 1);
}

TEST_F(Dispatcher, GotoFileFromResultsWithSixteenTabsKeepsUnsavedChanges) {
    write_text(dir / "t", "t\n");
    editor::Editor* edited = focused();
    editor::editor_set_content(edited, "mine", dir / "mine");
    edited->modified = true;
    // The results list sits beside the edited buffer in one tab, so that buffer is the pane a jump
    // falls back to when no tab can be made.
    panetree::split(panetree::Pane_Kind::VSplit, 0.5);
    editor::Editor* results = focused();
    results->mode = editor::Mode::Results;
    while (panetree::state->tab_count < 16) panetree::tab_new();
    // Filling up the tabs moved the focus away, and goto_file works from the focused editor, so it
    // has to return to the list first.
    panetree::focus_editor_any_tab(results);
    results->action_text.set(dir / "t");
    windows::handle_action(app, results, Action::GotoFile);
    EXPECT_EQ(text_of(edited), "mine");
    EXPECT_TRUE(edited->modified);
    // The refusal is shown in the edited pane, the one that would have lost its text, and not in
    // the results list.
    EXPECT_NE(edited->status.view().find("E: unsaved changes in"), std::string_view::npos);
}

// The file picker of the command line lists "~/" as the home folder; what it offers must open.
TEST_F(Dispatcher, ATypedHomePathOpensSplitsAndSavesInTheHomeFolder) {
    // USERPROFILE is unset and HOME points at the test folder, so "~" resolves there and the
    // user's real home folder is left alone.
    testsupport::Scoped_Env profile("USERPROFILE", nullptr);
    testsupport::Scoped_Env home("HOME", dir.path.c_str());
    write_text(dir / "notes.txt", "in home\n");
    struct Case {
        const char* keys;
        const char* opened; // the file the focused pane shows afterwards, under the home folder
    } cases[] = {
        {":e ~/notes.txt\r", "notes.txt"},
        {":vsp ~/notes.txt\r", "notes.txt"},
        {":tabe ~/notes.txt\r", "notes.txt"},
        {":e! ~/notes.txt\r", "notes.txt"},
    };
    for (const Case& c : cases) {
        // Each round starts from an empty unnamed buffer, so a file left from the round before
        // cannot satisfy the checks.
        editor::editor_set_content(focused(), "", "");
        type(c.keys);
        EXPECT_EQ(editor::editor_path(focused()), dir / c.opened) << c.keys;
        EXPECT_EQ(text_of(focused()), "in home\n") << c.keys;
    }
    // A "~" that does not start a home path is a name like any other.
    editor::editor_set_content(focused(), "", "");
    // Only "~" alone or "~/" at the start is expanded, so this path stays exactly as typed.
    type(":e ~notes.txt\r");
    EXPECT_EQ(editor::editor_path(focused()), "~notes.txt");

    editor::editor_set_content(focused(), "kept", "");
    // Writing under a name goes through save_file_as, which expands the path before the write. The
    // buffer then takes the expanded path as its name.
    type(":w ~/saved.txt\r");
    EXPECT_EQ(read_text(dir / "saved.txt"), "kept");
    EXPECT_EQ(editor::editor_path(focused()), dir / "saved.txt");
    EXPECT_FALSE(focused()->modified);
}

TEST_F(Dispatcher, InlineValuesToggleTwiceComesBack) {
    // The flag is global and may start either way, so the expected messages are derived from its
    // first value. The second toggle also puts it back for other tests.
    bool before = debug::inline_values_enabled;
    windows::handle_action(app, focused(), Action::DbgToggleInlineValues);
    EXPECT_EQ(focused()->status.view(),
              before ? "dbg: inline values off" : "dbg: inline values on");
    windows::handle_action(app, focused(), Action::DbgToggleInlineValues);
    EXPECT_EQ(debug::inline_values_enabled, before);
    EXPECT_EQ(focused()->status.view(),
              before ? "dbg: inline values on" : "dbg: inline values off");
}

TEST_F(Dispatcher, SetMarkTakesTheRuneAndTheText) {
    editor::Editor* e = focused();
    // action_set_mark takes the rune before it looks at the text. With no text it stops there, so
    // the letter is used up but no mark is set and no message appears.
    e->action_rune = U'a';
    windows::handle_action(app, e, Action::SetMarkAction);
    EXPECT_EQ(e->action_rune, 0u);
    EXPECT_EQ(e->status.view(), "") << "no text: nothing more";
    e->action_rune = U'b';
    e->action_text.set("/some/file");
    windows::handle_action(app, e, Action::SetMarkAction);
    EXPECT_EQ(e->status.view(), "mark b set");
    EXPECT_EQ(e->action_text.len, 0);
}

TEST_F(Dispatcher, ClipboardPasteGoesToTheCommandLineOrTheBuffer) {
    platform::clipboard::fake_text() = "clip";
    editor::Editor* e = focused();
    editor::editor_set_content(e, "", "");
    windows::handle_action(app, e, Action::ClipboardPaste);
    EXPECT_EQ(text_of(e), "clip");
    // The mode is set directly, without typing ":", so the paste handler's choice between command
    // line and buffer is tested by itself.
    e->mode = editor::Mode::Command;
    e->cmdline.clear();
    e->cmdline_cursor = 0;
    windows::handle_action(app, e, Action::ClipboardPaste);
    EXPECT_EQ(e->cmdline.view(), "clip");
    // The buffer still holds the first paste only, so the second went to the command line and
    // nowhere else.
    EXPECT_EQ(text_of(e), "clip");
}

// Pasted text is kept whole, NUL bytes and what follows them included.
TEST_F(Dispatcher, AClipboardPasteKeepsTextAfterANul) {
    // The length is given explicitly, since a string built from the literal alone would end at the
    // NUL and hold just "a".
    platform::clipboard::fake_text() = std::string("a\0b\n", 4);
    editor::Editor* e = focused();
    editor::editor_set_content(e, "", "");
    windows::handle_action(app, e, Action::ClipboardPaste);
    EXPECT_EQ(text_of(e), std::string("a\0b\n", 4));
    EXPECT_EQ(windows::read_clipboard_text(app_memory::pool_resource()).text.size(), 4u);
}

// A well-formed U+FFFD is a character like any other; bytes that do not decode are dropped.
TEST_F(Dispatcher, TypedReplacementCharacterIsInsertedAndMalformedBytesAreNot) {
    // Each case enters insert mode, types its bytes and leaves with Esc. The literal before "b" is
    // split in two because b is a hex digit and would otherwise join the escape.
    struct Case {
        std::string keys, text;
    } cases[] = {
        {"i\xEF\xBF\xBD\x1b", "\xEF\xBF\xBD"},
        {"ia\xEF\xBF\xBD"
         "b\x1b",
         "a\xEF\xBF\xBD"
         "b"},
        {"i\xED\xA0\x80x\x1b", "x"},     // a surrogate half
        {"i\xC0\xAFy\x1b", "y"},         // an overlong form
        {"i\xF4\x90\x80\x80z\x1b", "z"}, // above U+10FFFF
    };
    editor::Editor* e = focused();
    for (const Case& c : cases) {
        editor::editor_set_content(e, "", "");
        type(c.keys);
        EXPECT_EQ(text_of(e), c.text) << c.keys;
    }
}

TEST_F(Dispatcher, TypedKeysEditTheFocusedBufferThroughTheKeyPath) {
    editor::Editor* e = focused();
    editor::editor_set_content(e, "", "");
    // In terminal mode a handled key asks for a frame.
    const bool was_tui = windows::tui_mode;
    // A frame is requested only in terminal mode, so the mode is switched on for this one call.
    // Clearing dirty first shows that the typing itself set it.
    windows::tui_mode = true;
    tui::dirty = false;
    type("ihello\x1b");
    windows::tui_mode = was_tui;
    EXPECT_EQ(text_of(e), "hello");
    EXPECT_EQ(e->mode, editor::Mode::Normal);
    EXPECT_TRUE(tui::dirty);
    // Ctrl+W then l: the pane keys reach the pane tree.
    type("\x17v");
    // The v after Ctrl+W splits the only pane in two.
    EXPECT_EQ(panetree::leaf_count(), 2);
}

TEST_F(Dispatcher, ABracketedPasteIsOneUndoStep) {
    editor::Editor* e = focused();
    editor::editor_set_content(e, "start\n", "");
    type("\x1b[200~one\r\ntwo\r\nthree\x1b[201~"); // put after the cursor's character
    // The cursor is on the "s" of "start", so the three lines go in between "s" and "tart", and
    // each CR LF pair becomes one line end.
    EXPECT_EQ(text_of(e), "sone\ntwo\nthreetart\n");
    // A single undo must remove all three pasted lines together.
    type("u");
    EXPECT_EQ(text_of(e), "start\n");
}

TEST_F(Dispatcher, AYankReachesTheClipboard) {
    editor::Editor* e = focused();
    editor::editor_set_content(e, "yank me\n", "");
    // Emptied first, so text from an earlier copy cannot pass for the yank.
    platform::clipboard::fake_text().clear();
    tui::running = true;
    type("yy");
    tui::running = false;
    EXPECT_EQ(platform::clipboard::fake_text(), "yank me\n");
    // The editor keeps its own copy as well, beside the one sent to the system clipboard.
    EXPECT_EQ(tui::fallback_clipboard, "yank me\n");
}

TEST_F(Dispatcher, AClickOrWheelReadWithAPaneCloseReachesNoClosedEditor) {
    std::string path = dir / "long.txt";
    std::string text;
    // Sixty lines are far more than a screen of 12 rows can show, so a wheel event that reached
    // the wrong view would really scroll it.
    for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i) + "\n";
    write_text(path, text);
    tui_test::fresh_screen(80, 12);
    // The output is discarded, and reporting all n bytes as written lets the frame count as fully
    // sent.
    tui::screen.write = [](const char*, size_t n) { return int64_t(n); };
    tui::running = true;
    tui::mouse_hook = tui::route_mouse; // as the terminal loop installs it
    struct Case {
        const char* name;
        // The coordinates lie in the right half of an 80-column screen. The wheel case is a single
        // event; the click is a press ending in M and a release ending in m.
        std::string event; // at column 61, row 4: the right pane of the last frame
    } cases[] = {
        {"wheel", "\x1b[<65;61;4M"},
        {"click", "\x1b[<0;61;4M\x1b[<0;61;4m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        type(":e " + path + "\r");
        editor::Editor* left = focused();
        type(":vsp\r");
        ASSERT_EQ(panetree::leaf_count(), 2);
        ASSERT_NE(focused(), left);
        tui::dirty = true;
        // A frame has to be drawn while both panes are open, because the mouse event is aimed at
        // the layout of the last frame.
        tui::frame();
        // One read: the right pane closes, a new tab opens the file (its editor may well take the
        // closed one's memory), and the mouse event meant for the closed pane follows.
        type("\x17q:tabe " + path + "\r" + c.event);
        editor::Editor* fresh = focused();
        ASSERT_NE(fresh, left);
        EXPECT_EQ(t().active_tab, 1);
        EXPECT_EQ(fresh->cursor->top, 0) << "the new tab's view is not scrolled";
        EXPECT_EQ(fresh->cursor->line, 0) << "nor its cursor moved";
        // The left pane shows the same file and stays open, so it must not receive the stray event
        // either.
        EXPECT_EQ(left->cursor->top, 0);
        // Closing the tab returns to the first one with its single pane, the state the next case
        // starts from.
        type(":tabc\r");
    }
    // The loop flag, mouse hook, screen writer and screen are globals that the fixture does not
    // reset, so they are cleared here.
    tui::running = false;
    tui::mouse_hook = nullptr;
    tui::screen.write = nullptr;
    tui::screen_destroy();
}

// The size typed with :fontsize is the one the persist action writes; the default drops the line.
TEST_F(Dispatcher, PersistFontSizeWritesTheFontSizeSetting) {
    testsupport::Scoped_Env profile("USERPROFILE", nullptr);
    testsupport::Scoped_Env home("HOME", dir.path.c_str());
    // The font size is global and outlives the test, so it is kept here and put back at the end.
    int64_t saved = editor::font_size;
    write_text(dir / ".editor", "set nu\nfontsize 9\n");
    type(":fontsize 14\r");
    EXPECT_EQ(windows::font_size(), 14);
    EXPECT_EQ(read_text(dir / ".editor"), "set nu\nfontsize 9\n") << "not persisted by itself";
    // Only the fontsize line is rewritten; the unrelated "set nu" line has to survive.
    windows::handle_action(app, focused(), Action::PersistFontSize);
    EXPECT_EQ(read_text(dir / ".editor"), "set nu\nfontsize 14\n");
    // A size of 0 stands for the default. persist_font_size then passes an empty value, and the
    // whole line disappears instead of reading "fontsize 0".
    editor::font_size = 0;
    windows::handle_action(app, focused(), Action::PersistFontSize);
    EXPECT_EQ(read_text(dir / ".editor"), "set nu\n");
    editor::font_size = saved;
}

} // namespace
