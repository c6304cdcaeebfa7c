/*
 * Drives the command executor on small in-memory editors, one command or a short sequence at a
 * time, and checks text, cursors, mode, status, undo depth and the returned action. Nearly every
 * command passes through the exec helper, and a sequence works because each step leaves its state
 * in the same editor for the next. No host is present, so the tests read the arguments that an
 * action leaves in the editor and, for marks, do the host's part themselves. Marks, completion
 * triggers, window hooks and the pane tree live outside the editors, so a test that sets them has
 * to put them back.
 */
#include "core/editor/execute.h"

#include <gtest/gtest.h>

#include <string>

#include "core/editor/command_names.h"
#include "core/editor/editor_test_support.h"
#include "core/editor/fold_test_support.h"
#include "core/marks/marks.h"

using editor::Action;
using editor::Command;
using editor_test::Editor_Ptr;
using editor_test::text_of;

namespace {

std::string lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

// Runs one command inside a batch and brings its action back out through a captured variable. The
// rune matters only to commands that use the typed key, so the others can leave it at 0.
Action exec(editor::Editor* e, Command c, char32_t rune = 0) {
    Action a = Action::None;
    editor_test::batch(e, [&] { a = editor::_execute_command(e, c, rune); });
    return a;
}

// Leaves the editor in Command mode with the text waiting. The caller must still run
// CommandExecute or CommandCancel.
void type_command(editor::Editor* e, std::string_view text) {
    exec(e, Command::EnterCommand);
    // A plain char may be signed, and a byte above 0x7F would then turn into a huge rune; the cast
    // prevents that. Each byte still becomes one rune, so the helper is meant for ASCII text.
    for (char ch : text) exec(e, Command::CommandChar, static_cast<unsigned char>(ch));
}

} // namespace

TEST(Execute, TheEditSetHasTheFortyFourEditingCommands) {
    int n = 0;
    // Walks the whole name table and adds each answer as 0 or 1, so the sum is the size of the
    // edit set.
    for (size_t i = 0; i < editor::command_name_count; ++i)
        n += editor::_is_edit_command(editor::command_names[i].command);
    // A fixed number, so that a command added to the edit set or taken out of it has to be noticed
    // here too. Membership decides whether a read-only buffer refuses the command and whether the
    // text-changed hooks run.
    EXPECT_EQ(n, 44);
    EXPECT_TRUE(editor::_is_edit_command(Command::InsertChar));
    // Pasting from the clipboard only returns an action, and the text changes later through the
    // host. It still belongs to the set, since the refusal in a read-only buffer has to come
    // before the host is asked. YankLine only copies and so stays out.
    EXPECT_TRUE(editor::_is_edit_command(Command::PasteClipboard));
    EXPECT_FALSE(editor::_is_edit_command(Command::MoveLeft));
    EXPECT_FALSE(editor::_is_edit_command(Command::YankLine));
}

// Tries every command in the name table on a fresh read-only editor, so that a message or change
// left by one can't hide the result of the next.
TEST(Execute, ReadOnlyRefusesExactlyTheEditSet) {
    for (size_t i = 0; i < editor::command_name_count; ++i) {
        Command c = editor::command_names[i].command;
        Editor_Ptr e("abc\ndef\n");
        e->read_only = true;
        Action a = exec(e, c, U'x');
        // For an editing command the refusal must come before anything else: no action for the
        // host, no change in the text and no snapshot on the undo stack. Any other command may
        // leave whatever message it likes except this one.
        if (editor::_is_edit_command(c)) {
            EXPECT_EQ(a, Action::None) << editor::command_names[i].name;
            EXPECT_EQ(e->status.view(), "read-only buffer") << editor::command_names[i].name;
            EXPECT_EQ(text_of(e), "abc\ndef\n") << editor::command_names[i].name;
            EXPECT_TRUE(e->undo.empty()) << editor::command_names[i].name;
        } else {
            EXPECT_NE(e->status.view(), "read-only buffer") << editor::command_names[i].name;
        }
    }
    // With both flags set, the backup message takes the place of the plain read-only one, because
    // it tells the user which commands settle the matter.
    Editor_Ptr b("abc\n");
    b->read_only = true;
    b->backup_pending = true;
    exec(b, Command::DeleteLine);
    EXPECT_EQ(b->status.view(),
              "backup found \xE2\x80\x94 :swap-recover / :swap-discard / :swap-abort");
}

// A sample of commands whose whole work is done by the host. The executor only translates them,
// and two commands may share an action: CloseResults and CloseSpaceMenu both become CloseBuffer.
TEST(Execute, DirectActionsReachTheHost) {
    struct Case {
        Command command;
        Action action;
    } cases[] = {
        {Command::WinSplitV, Action::SplitV},
        {Command::WinSplitH, Action::SplitH},
        {Command::TabNew, Action::TabNew},
        {Command::TabClose, Action::TabClose},
        {Command::Hover, Action::HoverAt},
        {Command::LspFindReferences, Action::LspReferences},
        {Command::CloseResults, Action::CloseBuffer},
        {Command::CloseSpaceMenu, Action::CloseBuffer},
        {Command::PasteClipboard, Action::ClipboardPaste},
        {Command::FlutterReloadKey, Action::FlutterHotReload},
        {Command::TreeActivateRow, Action::TreeActivate},
        {Command::TreeFindPrev, Action::TreeFindPrev},
        {Command::DbgStepOut, Action::DbgStepOut},
        {Command::ShellStopKey, Action::ShellStop},
    };
    for (const Case& c : cases) {
        Editor_Ptr e("text\n");
        EXPECT_EQ(exec(e, c.command), c.action) << editor::command_name(c.command);
        // Even for PasteClipboard the buffer is still the same at this point, since the executor
        // has only passed on the request.
        EXPECT_EQ(text_of(e), "text\n");
    }
}

// The first key of a two-key command changes nothing and asks nothing of the host. It is stored as
// the command itself, so whatever handles the next key can see which prefix is waiting.
TEST(Execute, PendingPrefixesBecomeThePendingState) {
    for (Command c :
         {Command::PendingDelete, Command::PendingG, Command::PendingYank, Command::PendingZ,
          Command::PendingCtrlW, Command::PendingSetMark, Command::PendingJumpMarkExact,
          Command::PendingJumpMarkLine, Command::PendingRBracket, Command::PendingLBracket,
          Command::PendingFindForward, Command::PendingFindBackward, Command::PendingTillForward,
          Command::PendingTillBackward, Command::PendingChange, Command::PendingReplace}) {
        Editor_Ptr e;
        EXPECT_EQ(exec(e, c), Action::None);
        EXPECT_EQ(e->pending, c) << editor::command_name(c);
    }
}

TEST(Execute, TheCommandLineRunsThroughTheExecutor) {
    Editor_Ptr e(lines(30));
    type_command(e, "12");
    EXPECT_EQ(e->mode, editor::Mode::Command);
    EXPECT_EQ(exec(e, Command::CommandExecute), Action::None);
    EXPECT_EQ(e->mode, editor::Mode::Normal);
    EXPECT_EQ(e->cursor->line, 11);
    EXPECT_EQ(e->history_count, 1);

    type_command(e, "foo");
    exec(e, Command::CommandExecute);
    EXPECT_EQ(e->status.view(), "E: unknown command ':foo'");
    // A line that fails goes into the history as well: 12 and foo make 2. The user can then bring
    // back a mistyped command and correct it.
    EXPECT_EQ(e->history_count, 2);

    // History: an empty history returns at once; browsing brings lines back.
    Editor_Ptr fresh;
    exec(fresh, Command::EnterCommand);
    EXPECT_EQ(exec(fresh, Command::CommandHistoryUp), Action::None);
    exec(e, Command::EnterCommand);
    // Browsing starts at the newest entry, so the first step back shows foo and the second shows
    // 12.
    exec(e, Command::CommandHistoryUp);
    EXPECT_EQ(e->cmdline.view(), "foo");
    exec(e, Command::CommandHistoryUp);
    EXPECT_EQ(e->cmdline.view(), "12");
    // Cancelling while an old line is shown leaves the mode without running that line.
    exec(e, Command::CommandCancel);
    EXPECT_EQ(e->mode, editor::Mode::Normal);
}

TEST(Execute, SearchCommandsMoveToMatches) {
    Editor_Ptr e("alpha\nbeta\nalpha\n");
    exec(e, Command::EnterSearch);
    for (char ch : std::string("alp")) exec(e, Command::SearchChar, static_cast<unsigned char>(ch));
    exec(e, Command::SearchExecute);
    EXPECT_EQ(e->mode, editor::Mode::Normal);
    EXPECT_EQ(e->cursor->line, 2);
    exec(e, Command::SearchNext);
    EXPECT_EQ(e->cursor->line, 0);
    exec(e, Command::SearchPrev);
    EXPECT_EQ(e->cursor->line, 2);
    Editor_Ptr none("x\n");
    // The editor above has a pattern by now, yet this one reports that there is none: a pattern
    // isn't shared between editors.
    exec(none, Command::SearchNext);
    EXPECT_EQ(none->status.view(), "E: no search pattern");
}

namespace {
// The hooks below are lambdas without captures, so their counters have to live outside the test.
// The depth rises while the script hook runs and falls when it returns, and the maximum keeps the
// deepest nesting seen.
int g_script_calls = 0, g_plugin_calls = 0, g_depth = 0, g_max_depth = 0;
} // namespace

TEST(Execute, TextChangedHooksRunOncePerEditingCommandAndNeverNested) {
    Editor_Ptr e("abc\n");
    // The counters outlast a single run of the test, so they are set to zero before the hooks are
    // attached.
    g_script_calls = g_plugin_calls = g_depth = g_max_depth = 0;
    // The listener runs an editing command itself, straight through the executor. If that fired
    // the hooks again, each call would start another one without end. A working guard gives one
    // call and a greatest depth of 1.
    e->script_text_changed_hook = [](editor::Editor* ed) {
        ++g_script_calls;
        ++g_depth;
        g_max_depth = std::max(g_max_depth, g_depth);
        // A listener that edits must not fire the hooks again.
        editor::_execute_command(ed, Command::Undo, 0);
        --g_depth;
    };
    e->plugin_text_changed_hook = [](editor::Editor*) { ++g_plugin_calls; };
    // A new editor has nothing to undo, so the text stays the same, and yet both hooks run. What
    // counts is that the command belongs to the edit set, not that it changed something.
    exec(e, Command::Undo);
    EXPECT_EQ(g_script_calls, 1);
    EXPECT_EQ(g_plugin_calls, 1);
    EXPECT_EQ(g_max_depth, 1);
    exec(e, Command::SearchNext); // not an editing command
    EXPECT_EQ(g_script_calls, 1);
}

#include "core/editor/marked_text_test_support.h"
#include "core/editor/motions.h"

namespace {

// One command of a sequence with the key that goes with it. The rune stays 0 for commands that
// don't use a typed character.
struct Step {
    Command command;
    char32_t rune = 0;
};

// A sequence that starts from marked text, with its expected end. The undo number is the depth
// after the last step, not the number of snapshots taken: deleting a character and undoing it ends
// at 0.
struct Edit_Case {
    const char* name;
    const char* start; // marked text
    std::vector<Step> steps;
    const char* expect; // marked text
    editor::Mode mode;
    size_t undo_entries;
};

} // namespace

TEST(Execute, CommandsChangeTextCursorAndModeThroughTheExecutor) {
    // Some results need a second look. Typing x and y and then leaving Insert mode gives x|yabc,
    // because the cursor steps back from column 2 to 1, and the whole stay is one undo entry. Two
    // cursors on one line delete that line once, not twice. A repeated till with the dash right
    // after the cursor stays where it is, while a repeated find moves on to the next dash.
    const Edit_Case cases[] = {
        {"w stops after a multibyte word char",
         "|a\xC3\xA9 b\n",
         {{Command::MoveWordForward}},
         "a|\xC3\xA9 b\n",
         editor::Mode::Normal,
         0},
        {"dd with two cursors on one line deletes it once",
         "o|n^e\ntwo\n",
         {{Command::DeleteLine}},
         "t|wo\n",
         editor::Mode::Normal,
         1},
        {"insert stay is one step",
         "|abc\n",
         {{Command::EnterInsert},
          {Command::InsertChar, U'x'},
          {Command::InsertChar, U'y'},
          {Command::EnterNormal}},
         "x|yabc\n",
         editor::Mode::Normal,
         1},
        {"typing at two cursors",
         "ab|cd^ef\n",
         {{Command::EnterInsert}, {Command::InsertChar, U'X'}},
         "abX|cdX^ef\n",
         editor::Mode::Insert,
         1},
        {"f then ; keeps finding",
         "|a-b-c\n",
         {{Command::FindCharForward, U'-'}, {Command::RepeatFind}},
         "a-b|-c\n",
         editor::Mode::Normal,
         0},
        {"adjacent t does not move",
         "|a-b\n",
         {{Command::TillCharForward, U'-'}, {Command::RepeatFind}},
         "|a-b\n",
         editor::Mode::Normal,
         0},
        {"yank and put a line",
         "|one\ntwo\n",
         {{Command::YankLine}, {Command::PasteAfter}},
         "one\n|one\ntwo\n",
         editor::Mode::Normal,
         1},
        {"x then u",
         "a|bc\n",
         {{Command::DeleteCharForward}, {Command::Undo}},
         "a|bc\n",
         editor::Mode::Normal,
         0},
        {"o opens a line below in Insert mode",
         "|ab\ncd\n",
         {{Command::EnterInsertNewBelow}},
         "ab\n|\ncd\n",
         editor::Mode::Insert,
         1},
        {"A goes to the line end",
         "|abc\n",
         {{Command::EnterInsertLineEnd}},
         "abc|\n",
         editor::Mode::Insert,
         1},
        {"v then d deletes the selection",
         "a|bcd\n",
         {{Command::EnterVisualChar}, {Command::MoveRight}, {Command::DeleteVisual}},
         "a|d\n",
         editor::Mode::Normal,
         1},
        {"J joins", "|a\nb\n", {{Command::JoinLines}}, "|a b\n", editor::Mode::Normal, 1},
        {"r replaces", "|abc\n", {{Command::ReplaceChar, U'z'}}, "|zbc\n", editor::Mode::Normal, 1},
        {"cw deletes to where w lands",
         "|foo bar\n",
         {{Command::ChangeWordForward}},
         "|bar\n",
         editor::Mode::Insert,
         1},
        {"G and gg",
         "a\n|b\nc",
         {{Command::MoveFileEnd}, {Command::MoveFileStart}},
         "|a\nb\nc",
         editor::Mode::Normal,
         0},
    };
    // Each case gets its own editor, but its steps share it, so selections, the last find and the
    // undo stack carry over from step to step.
    for (const Edit_Case& c : cases) {
        editor_test::Marked_Editor e(c.start);
        for (const Step& s : c.steps) exec(e, s.command, s.rune);
        EXPECT_EQ(editor_test::render_marked(e), c.expect) << c.name;
        EXPECT_EQ(e->mode, c.mode) << c.name;
        EXPECT_EQ(e->undo.size(), c.undo_entries) << c.name;
    }
}

// Marks are shared by all editors, so the test clears them first and again at the end. The jumps
// depend on where the mark lies: in the same file the cursor moves at once, in another file the
// host is asked to open it.
TEST(Execute, MarksSetAndJump) {
    marks::clear_all();
    Editor_Ptr unnamed("a\nb\n");
    // A mark is stored under its file's path, so a buffer without a name can't hold one. The
    // refusal is a message and no action.
    EXPECT_EQ(exec(unnamed, Command::SetMark, U'a'), Action::None);
    EXPECT_EQ(unnamed->status.view(), "E: no filename \xE2\x80\x94 cannot set mark");

    Editor_Ptr e("zero\none\ntwo\n", "/tmp/execute_marks.txt");
    buffer::cursor_set(e->cursor, e->rope, 2, 1, true);
    // The executor doesn't store the mark. It leaves the path, the mark's letter and the line in
    // the action fields, and the host is expected to record it from there.
    EXPECT_EQ(exec(e, Command::SetMark, U'k'), Action::SetMarkAction);
    EXPECT_EQ(e->action_text.view(), "/tmp/execute_marks.txt");
    EXPECT_EQ(e->action_rune, U'k');
    EXPECT_EQ(e->action_line, 2);
    marks::set_mark(U'k', "/tmp/execute_marks.txt", 2, 1); // what the host does for the action
    // Moves the cursor away from the mark, since a jump from the marked place itself would pass
    // without doing anything.
    buffer::cursor_set(e->cursor, e->rope, 0, 0, true);
    EXPECT_EQ(exec(e, Command::JumpMarkExact, U'k'), Action::None);
    EXPECT_EQ(e->cursor->line, 2);
    EXPECT_EQ(e->cursor->col, 1);
    buffer::cursor_set(e->cursor, e->rope, 0, 0, true);
    exec(e, Command::JumpMarkLine, U'k');
    // The line form doesn't use the stored column 1 and goes to column 0 of the same line.
    EXPECT_EQ(e->cursor->col, 0);
    EXPECT_EQ(e->cursor->line, 2);

    marks::set_mark(U'o', "/elsewhere.txt", 7, 3);
    EXPECT_EQ(exec(e, Command::JumpMarkExact, U'o'), Action::GotoFile);
    EXPECT_EQ(e->action_text.view(), "/elsewhere.txt");
    EXPECT_EQ(e->action_line, 7);
    EXPECT_EQ(e->action_col, 3);
    EXPECT_EQ(exec(e, Command::JumpMarkLine, U'o'), Action::GotoFile);
    EXPECT_EQ(e->action_col, 0);
    EXPECT_EQ(exec(e, Command::JumpMarkExact, U'q'), Action::None);
    EXPECT_EQ(e->status.view(), "E: mark q not set");

    // A jump into another file would load it over unsaved changes: refused, the buffer kept. A
    // mark in the buffer's own file still moves the cursor.
    e->modified = true;
    // The earlier jump left its path in this field. It is emptied first, so that finding it still
    // empty after the refusal proves that no target was written.
    e->action_text.clear();
    for (Command c : {Command::JumpMarkExact, Command::JumpMarkLine}) {
        EXPECT_EQ(exec(e, c, U'o'), Action::None);
        EXPECT_EQ(e->status.view(), "E: unsaved changes in /tmp/execute_marks.txt \xE2\x80\x94 use "
                                    ":w first");
        EXPECT_EQ(e->action_text.view(), "");
    }
    // The unsaved changes are still there, but a jump within the file loads nothing, so it isn't
    // refused.
    buffer::cursor_set(e->cursor, e->rope, 0, 0, true);
    EXPECT_EQ(exec(e, Command::JumpMarkLine, U'k'), Action::None);
    EXPECT_EQ(e->cursor->line, 2);
    marks::clear_all();
}

TEST(Execute, TypedCharactersAskForSignatureHelpAndCompletion) {
    // The path matters because it tells the editor what counts as a comment or a string. The same
    // ( asks for signature help in code but not behind // or inside an open quote.
    struct Case {
        const char* name;
        const char* text;
        const char* path;
        char32_t rune;
        Action action;
    } cases[] = {
        {"( in code", "f|\n", "a.c", U'(', Action::SignatureHelpAt},
        {", in code", "f(a|\n", "a.c", U',', Action::SignatureHelpAt},
        {"( in a comment", "// f|\n", "a.c", U'(', Action::None},
        {"( in a string", "\"f|\n", "a.c", U'(', Action::None},
        {"a trigger after an identifier", "obj|\n", "a.c", U'.', Action::CompletionAt},
        {"a plain letter", "ob|\n", "a.c", U'j', Action::None},
        {"a control character", "a|\n", "a.c", U'\x01', Action::None},
    };
    // The trigger characters are global, so they are set to the dot alone for these cases and
    // emptied right after the loop, before other tests can see them.
    editor::completion_trigger_chars = {};
    editor::completion_trigger_chars.bytes[0] = '.';
    editor::completion_trigger_chars.count = 1;
    for (const Case& c : cases) {
        editor_test::Marked_Editor e(c.text, editor::Mode::Insert);
        // Loads the text again under the case's path. The cursor and the Insert mode are then set
        // once more, so that the typed character goes where the marker was.
        editor::editor_set_content(e, editor_test::parse_marked(c.text).text, c.path);
        editor_test::place(e, e->cursor, editor_test::parse_marked(c.text).cursor);
        e->mode = editor::Mode::Insert;
        EXPECT_EQ(exec(e, Command::InsertChar, c.rune), c.action) << c.name;
        if (c.action == Action::CompletionAt) {
            // The anchor is the offset where the completed word begins, just behind the trigger.
            // The text obj takes offsets 0 to 2 and the dot 3, so the anchor is 4.
            EXPECT_EQ(e->completion_anchor, 4) << c.name;
            EXPECT_FALSE(e->completion_inline) << c.name;
        }
    }
    editor::completion_trigger_chars = {};

    editor_test::Marked_Editor closer("{\n    |\n", editor::Mode::Insert);
    editor::editor_set_content(closer, "{\n    \n", "a.c");
    buffer::cursor_set(closer->cursor, closer->rope, 1, 4, false);
    closer->mode = editor::Mode::Insert;
    exec(closer, Command::InsertChar, U'}');
    EXPECT_EQ(text_of(closer), "{\n}\n") << "a closing brace after blanks dedents";
}

#include "core/editor/exec_command.h"
#include "core/editor/host_slots.h"
#include "core/editor/process_settings.h"
#include "core/panetree/panetree.h"

// Closing checks the buffer itself first. When the last window is about to go, it also looks for
// unsaved changes in other editors, and it learns both facts through hooks that the host sets.
TEST(Execute, CloseRefusesUnsavedChanges) {
    Editor_Ptr e("x\n", "/tmp/unsaved.txt");
    EXPECT_EQ(exec(e, Command::WinClose), Action::CloseBuffer);
    e->modified = true;
    EXPECT_EQ(exec(e, Command::WinClose), Action::None);
    EXPECT_EQ(e->status.view(),
              "E: unsaved changes in /tmp/unsaved.txt \xE2\x80\x94 use :bd! to force");

    // Closing the last window also looks at every other modified editor.
    static Editor_Ptr* other_modified = nullptr;
    Editor_Ptr other("y\n");
    other->modified = true;
    other_modified = &other;
    Editor_Ptr last("z\n", "/tmp/last.txt");
    panetree::Pane_Tree tree;
    panetree::Pane leaf;
    leaf.editors[0] = last;
    leaf.count = 1;
    tree.tabs[0] = {&leaf, &leaf};
    // The global state now points at a tree that is local to this test, so it has to be set back
    // to null before the test returns.
    panetree::state = &tree;
    // With no hooks set, nobody can say that this is the last window or name a modified editor.
    // The close goes ahead although the other buffer has changes.
    EXPECT_EQ(exec(last, Command::WinClose), Action::CloseBuffer) << "without the slots";
    editor::last_window_hook = [] { return true; };
    editor::find_modified_hook = [] { return other_modified->e; };
    // The buffer being closed has no changes of its own; the other one blocks it. That editor has
    // no path, so the message calls it [No Name].
    EXPECT_EQ(exec(last, Command::WinClose), Action::None);
    EXPECT_EQ(last->status.view(),
              "E: unsaved changes in [No Name] \xE2\x80\x94 use :bd! to force");
    // The hook still answers that this is the last window, but a second tab means that closing it
    // doesn't end the session. The other editor's changes are then no reason to refuse.
    tree.tab_count = 2; // not the last window any more
    EXPECT_EQ(exec(last, Command::WinClose), Action::CloseBuffer);
    // Both hooks are global and one reaches an editor that is about to go away, so they are taken
    // out before the test ends.
    editor::last_window_hook = nullptr;
    editor::find_modified_hook = nullptr;
    panetree::state = nullptr;
}

// Indent and Dedent shift the cursor line by four spaces and back. With the vindent flag set, the
// command is refused with a message and the text stays.
TEST(Execute, IndentRowsAreRefusedWhileTheEngineOwnsIndentation) {
    Editor_Ptr e("a\nb\n", "/tmp/x.c");
    exec(e, Command::Indent);
    EXPECT_EQ(text_of(e), "    a\nb\n");
    EXPECT_EQ(e->undo.size(), 1u);
    exec(e, Command::Dedent);
    EXPECT_EQ(text_of(e), "a\nb\n");
    e->vindent = true;
    exec(e, Command::Indent);
    EXPECT_EQ(e->status.view(), "indent is engine-managed (:set novindent to disable)");
    EXPECT_EQ(text_of(e), "a\nb\n");
    e->vindent = false;
    exec(e, Command::EnterVisualLine);
    exec(e, Command::MoveDown);
    exec(e, Command::MoveSelRight);
    EXPECT_EQ(text_of(e), "    a\n    b\n");
}

// Many actions are useless without their arguments, which travel in the editor's action fields.
// The test reads those fields right after each command, before the next one can write to them.
TEST(Execute, ActionsThatCarryArguments) {
    Editor_Ptr e("  x + y  \nz\n", "/tmp/args.c");
    buffer::cursor_set(e->cursor, e->rope, 1, 0, true);
    EXPECT_EQ(exec(e, Command::ToggleBreakpoint), Action::DbgToggleBreakpoint);
    EXPECT_EQ(e->action_text.view(), "/tmp/args.c");
    // The line is counted from 0, as the cursor is, so the second line of the text is reported as
    // 1.
    EXPECT_EQ(e->action_line, 1);
    Editor_Ptr unnamed("x\n");
    // A breakpoint needs a file to belong to. Without a path the command only reports that and the
    // host hears nothing.
    EXPECT_EQ(exec(unnamed, Command::ToggleBreakpoint), Action::None);
    EXPECT_EQ(unnamed->status.view(), "E: no filename \xE2\x80\x94 save the buffer first");

    buffer::cursor_set(e->cursor, e->rope, 0, 0, true);
    exec(e, Command::EnterVisualLine);
    EXPECT_EQ(exec(e, Command::EvalSelection), Action::DbgEval);
    // The selected line has two blanks at each end, and they are cut off before the text goes out.
    // The command also ends the selection, so the editor is back in Normal mode.
    EXPECT_EQ(e->action_text.view(), "x + y");
    EXPECT_EQ(e->mode, editor::Mode::Normal);
    exec(e, Command::EnterVisualBlock);
    // A block selection can cut through several lines and doesn't give one expression, so it is
    // refused with a message.
    EXPECT_EQ(exec(e, Command::EvalSelection), Action::None);
    EXPECT_EQ(e->status.view(), "E: :eval doesn't support visual-block");

    // The line field means different things. For DbgAddWatchRow it is the row under the cursor,
    // but DbgMemPagePrev sends -1 with the cursor on row 1, so there it isn't a row. Where no
    // action is expected the number is only a filler.
    struct Picker_Case {
        editor::PickerKind picker;
        Command command;
        Action action;
        int64_t line;
    } rows[] = {
        {editor::PickerKind::Debug, Command::DbgAddWatchRow, Action::DbgAddWatch, 1},
        {editor::PickerKind::None, Command::DbgAddWatchRow, Action::None, 0},
        {editor::PickerKind::DbgMemory, Command::DbgMemPageNext, Action::DbgMemPage, 1},
        {editor::PickerKind::DbgMemory, Command::DbgMemPagePrev, Action::DbgMemPage, -1},
        {editor::PickerKind::DbgMemory, Command::DbgMemToggleMode, Action::DbgMemSetMode, -1},
        {editor::PickerKind::Debug, Command::NavigateResult, Action::DbgActivateRow, 1},
        {editor::PickerKind::DbgValue, Command::NavigateResult, Action::None, 0},
    };
    for (const Picker_Case& r : rows) {
        Editor_Ptr p("a\nb\n");
        p->picker = r.picker;
        // The cursor goes to row 1 and not 0, so that a row number can be told from a field that
        // was never written.
        buffer::cursor_set(p->cursor, p->rope, 1, 0, true);
        EXPECT_EQ(exec(p, r.command), r.action) << editor::command_name(r.command);
        // A refused command promises nothing about the action fields, so they are looked at only
        // when an action came back.
        if (r.action != Action::None) {
            EXPECT_EQ(p->action_line, r.line) << editor::command_name(r.command);
        }
    }
}

// The chat keys are tried in a chat buffer and in a source file. Sending and the plan toggle do
// nothing in the source file, but the scroll toggle works from any buffer, because it changes a
// global setting.
TEST(Execute, ChatKeysOnlyInChatBuffers) {
    Editor_Ptr chat("hello\n", "[chat]"), code("x\n", "/tmp/a.c");
    EXPECT_EQ(exec(chat, Command::ChatSendKey), Action::ChatSend);
    EXPECT_EQ(exec(code, Command::ChatSendKey), Action::None);
    EXPECT_EQ(exec(chat, Command::ChatPlanToggle), Action::ChatCommand);
    // The action says only that a chat command was given; which one it is travels separately in
    // this field.
    EXPECT_EQ(chat->chat_command.view(), "plan");
    EXPECT_EQ(exec(code, Command::ChatPlanToggle), Action::None);
    // The setting is global and may be on or off when the test starts, so the expected message is
    // worked out from the value read here.
    bool before = editor::chat_autoscroll;
    exec(code, Command::ChatScrollToggle);
    EXPECT_EQ(editor::chat_autoscroll, !before);
    EXPECT_EQ(code->status.view(), before ? "chat autoscroll off" : "chat autoscroll on");
    exec(code, Command::ChatScrollToggle);
    // The second toggle has put the setting back. This also clears its entry among the settings
    // changed by hand, so that no trace stays for other tests.
    editor::set_by_hand[static_cast<size_t>(editor::Hand_Set::Chat_Autoscroll)] = false;
}

namespace {

// "line 0\n" .. "line n-1\n" with the cursor at the start of line `at`.
std::string lines_with_cursor(int n, int at) {
    std::string s;
    // The marker goes in front of the whole line, which is column 0. If the wanted line is outside
    // 0 to n-1, the text comes out without a cursor.
    for (int i = 0; i < n; ++i) s += (i == at ? "|line " : "line ") + std::to_string(i) + "\n";
    return s;
}

// Like the earlier case type, but with a path and a start mode. The path selects the comment
// syntax, so the same command writes // in a.c and -- in a.lua, and the mode lets a case begin
// with a selection already made.
struct Line_Edit_Case {
    const char* name;
    const char* path;
    const char* start; // marked text
    editor::Mode start_mode;
    std::vector<Step> steps;
    const char* expect; // marked text
    editor::Mode mode;
    size_t undo_entries;
};

// Runs each case on its own editor and compares text, mode and undo depth after the last step. For
// read-only runs it also wants the refusal message and an unmodified buffer, so the last step of
// such a case must be a refused one.
void run_line_edit_cases(const std::vector<Line_Edit_Case>& cases, bool read_only = false) {
    for (const Line_Edit_Case& c : cases) {
        editor_test::Marked_Editor e(c.start, c.start_mode);
        editor_test::Marked m = editor_test::parse_marked(c.start);
        // The text is loaded again to give the buffer its path, and the cursor and mode are set
        // after that. The anchor isn't placed again; it comes from the editor built out of the
        // marked text.
        editor::editor_set_content(e, m.text, c.path);
        editor_test::place(e, e->cursor, m.cursor);
        e->mode = c.start_mode;
        // Set only after the content is in place, so that the flag applies to the steps and has no
        // part in the preparation.
        e->read_only = read_only;
        for (const Step& s : c.steps) exec(e, s.command, s.rune);
        EXPECT_EQ(editor_test::render_marked(e), c.expect) << c.name;
        EXPECT_EQ(e->mode, c.mode) << c.name;
        EXPECT_EQ(e->undo.size(), c.undo_entries) << c.name;
        if (read_only) {
            EXPECT_EQ(e->status.view(), "read-only buffer") << c.name;
            EXPECT_FALSE(e->modified) << c.name;
        }
    }
}

} // namespace

TEST(Execute, FoldCommands) {
    using editor::Mode;
    using F = buffer::Fold;
    // Folds are given as first and last line, counted from 0 and both included, and are closed
    // before the commands run. The expected state is written the same way with the kind of region,
    // and an empty string means that no fold is closed at the end.
    struct Case {
        const char* name;
        const char* path;
        std::string start;
        Mode mode;
        std::vector<F> folds;
        std::vector<Command> commands;
        std::string expected;
        const char* after;
        const char* status = "";
    } cases[] = {
        {"za on a closed head opens it",
         "a.c",
         "|void f() {\n  a;\n}\n",
         Mode::Normal,
         {{0, 2}},
         {Command::FoldToggle},
         "|void f() {\n  a;\n}\n",
         ""},
        {"za elsewhere closes the region around",
         "a.c",
         "void f() {\n  |a;\n}\n",
         Mode::Normal,
         {},
         {Command::FoldToggle},
         "vo|id f() {\n  a;\n}\n",
         "0-2 bracket"},
        {"za twice",
         "a.c",
         "|void f() {\n  a;\n}\n",
         Mode::Normal,
         {},
         {Command::FoldToggle, Command::FoldToggle},
         "|void f() {\n  a;\n}\n",
         ""},
        {"zc inside closes the enclosing block, the cursors go to its head",
         "a.c",
         "void f() {\n  ^a;\n  b(|x);\n}\n^z\n",
         Mode::Normal,
         {},
         {Command::FoldClose},
         "vo^id| f() {\n  a;\n  b(x);\n}\n^z\n",
         "0-3 bracket"},
        {"zc closes the innermost block",
         "a.c",
         "f() {\n  if (x) {\n    |a;\n  }\n}\n",
         Mode::Normal,
         {},
         {Command::FoldClose},
         "f() {\n  if| (x) {\n    a;\n  }\n}\n",
         "1-3 bracket"},
        {"zc in a quote",
         "n.md",
         "> a\n> |b\n> c\n",
         Mode::Normal,
         {},
         {Command::FoldClose},
         "> |a\n> b\n> c\n",
         "0-2 manual"},
        {"zc in a block comment",
         "a.c",
         "/* a\n |b\n*/\n",
         Mode::Normal,
         {},
         {Command::FoldClose},
         "/|* a\n b\n*/\n",
         "0-2 comment"},
        {"zc with nothing to close",
         "a.c",
         "|x\ny\n",
         Mode::Normal,
         {},
         {Command::FoldClose},
         "|x\ny\n",
         "",
         "no fold region here"},
        {"za with nothing to close",
         "a.c",
         "|x\ny\n",
         Mode::Normal,
         {},
         {Command::FoldToggle},
         "|x\ny\n",
         "",
         "no fold region here"},
        {"zo with nothing to open",
         "a.c",
         "|x\ny\n",
         Mode::Normal,
         {},
         {Command::FoldOpen},
         "|x\ny\n",
         "",
         "no fold under cursor"},
        {"zo on the head of nested folds opens the outer one",
         "a.txt",
         lines_with_cursor(25, 2),
         Mode::Normal,
         {{2, 20}, {5, 9}},
         {Command::FoldOpen},
         lines_with_cursor(25, 2),
         "5-9 bracket"},
        {"zo opens the innermost fold at the line",
         "a.txt",
         lines_with_cursor(25, 2),
         Mode::Normal,
         {{2, 20}, {2, 10}},
         {Command::FoldOpen},
         lines_with_cursor(25, 2),
         "2-20 bracket"},
        {"zM closes every block; the cursor goes to the outermost head",
         "a.c",
         "int f() {\n  if (x) {\n    |a;\n  }\n}\n",
         Mode::Normal,
         {},
         {Command::FoldCloseAll},
         "int |f() {\n  if (x) {\n    a;\n  }\n}\n",
         "0-4 bracket, 1-3 bracket"},
        {"zR opens everything",
         "a.txt",
         lines_with_cursor(12, 0),
         Mode::Normal,
         {{0, 2}, {5, 9}},
         {Command::FoldOpenAll},
         lines_with_cursor(12, 0),
         ""},
        {"zf in Visual Line mode folds the lines and leaves Visual mode",
         "a.txt",
         "a\n@b\nc\n|d\n",
         Mode::Visual_Line,
         {},
         {Command::FoldCreate},
         "a\n|b\nc\nd\n",
         "1-3 manual"},
        {"zf with the cursor above the anchor",
         "a.txt",
         "a\n|b\nc\n@d\n",
         Mode::Visual,
         {},
         {Command::FoldCreate},
         "a\n|b\nc\nd\n",
         "1-3 manual"},
        {"zf clamps the cursor on the head",
         "a.txt",
         "ab\n@x\nyz|w\n",
         Mode::Visual_Block,
         {},
         {Command::FoldCreate},
         "ab\n|x\nyzw\n",
         "1-2 manual"},
        {"zf on one line only leaves Visual mode",
         "a.txt",
         "a\n@b|c\n",
         Mode::Visual,
         {},
         {Command::FoldCreate},
         "a\nb|c\n",
         ""},
        {"zf in Normal mode does nothing",
         "a.txt",
         "a\n|b\n",
         Mode::Normal,
         {},
         {Command::FoldCreate},
         "a\n|b\n",
         ""},
    };
    // When a fold closes over a cursor, the cursor goes to the head line and keeps its column if
    // the line is long enough. From column 2 inside the function it lands at vo|id. In the case
    // with yz|w it also comes from column 2, but the head is just x, so it stops at column 0.
    for (const Case& c : cases) {
        editor_test::Fold_Editor e(c.start, c.path, c.mode, c.folds);
        for (Command cmd : c.commands) exec(e, cmd);
        EXPECT_EQ(editor_test::render_marked(e), c.expected) << c.name;
        EXPECT_EQ(editor_test::render_folds(e), c.after) << c.name;
        EXPECT_EQ(e->status.view(), c.status) << c.name;
        // This holds for each case, whatever mode it starts in: creating a fold ends the
        // selection, even when a single line is selected and no fold is made.
        EXPECT_EQ(e->mode, Mode::Normal) << c.name;
    }
}

TEST(Execute, FoldAllCommandsCountChanges) {
    editor_test::Fold_Editor e("f() {\n  g() {\n  }\n}\n/* a\n b */\n|x\n", "a.c");
    // Building the editor may already have moved the counter, so the test compares with this value
    // and not with fixed numbers.
    uint32_t before = e->folds.changes;
    exec(e, Command::FoldCloseAll);
    EXPECT_EQ(editor_test::render_folds(e), "0-3 bracket, 1-2 bracket, 4-5 comment");
    // The counter goes up once for each region closed: the outer block, the inner block and the
    // comment make 3.
    EXPECT_EQ(e->folds.changes, before + 3);
    exec(e, Command::FoldCloseAll);
    EXPECT_EQ(e->folds.changes, before + 3) << "every region is closed already";
    exec(e, Command::FoldOpenAll);
    EXPECT_TRUE(e->folds.folds.empty());
    // Opening everything counts as one change, although three folds went away. If nothing is
    // closed the counter stands still, so a changed value always means that the folds differ.
    EXPECT_EQ(e->folds.changes, before + 4);
    exec(e, Command::FoldOpenAll);
    EXPECT_EQ(e->folds.changes, before + 4) << "nothing to open";
}

TEST(Execute, MatchingBracketSkipsStringsAndZigComments) {
    // The search for a partner skips brackets inside strings in each language, but comments are
    // treated by file type. In a.c the } inside the comment is taken as the partner, while in
    // a.zig the one behind // is skipped and the } on the next line is found.
    struct Case {
        const char* name;
        const char* path;
        const char* start;
        const char* expected;
    } cases[] = {
        {"a parenthesis in a string", "a.c", "f|(a, \")\", b);\n", "f(a, \")\", b|);\n"},
        {"a C comment still counts", "a.c", "|{ /* } */ }\n", "{ /* |} */ }\n"},
        {"a Zig comment does not", "a.zig", "|{ // }\n}\n", "{ // }\n|}\n"},
        {"no partner: the cursor stays", "a.c", "|( \"abc )\n", "|( \"abc )\n"},
    };
    for (const Case& c : cases) {
        editor_test::Fold_Editor e(c.start, c.path);
        exec(e, Command::MoveMatchingBracket);
        EXPECT_EQ(editor_test::render_marked(e), c.expected) << c.name;
    }
}

TEST(Execute, ToggleCommentOnTheCursorLineOrTheSelection) {
    using editor::Mode;
    // The lines are treated as one group. If even one that isn't blank lacks the comment sign,
    // each such line gets one, so -- a becomes -- -- a next to the new -- b, and the blank line
    // stays blank. Only when all of them have it, as in the block case, is it removed. One toggle
    // is one undo entry, even in a.md, where there is no sign to add.
    run_line_edit_cases({
        {"gc on the cursor line",
         "a.c",
         "a\n  |b\nc\n",
         Mode::Normal,
         {{Command::ToggleComment}},
         "a\n  // |b\nc\n",
         Mode::Normal,
         1},
        {"gc then u is one step",
         "a.c",
         "a\n  |b\n",
         Mode::Normal,
         {{Command::ToggleComment}, {Command::Undo}},
         "a\n  |b\n",
         Mode::Normal,
         0},
        {"gc twice is two steps",
         "a.py",
         "|x\n",
         Mode::Normal,
         {{Command::ToggleComment}, {Command::ToggleComment}},
         "|x\n",
         Mode::Normal,
         2},
        {"gc over a Visual selection of mixed lines, then Normal mode",
         "a.lua",
         "x\n@-- a\n\n|b\ny\n",
         Mode::Visual,
         {{Command::ToggleComment}},
         "x\n-- -- a\n\n-- |b\ny\n",
         Mode::Normal,
         1},
        {"gc over a Visual block uses its lines",
         "a.c",
         "// |a\n// b@\n",
         Mode::Visual_Block,
         {{Command::ToggleComment}},
         "|a\nb\n",
         Mode::Normal,
         1},
        {"gc without comment syntax still takes the snapshot",
         "a.md",
         "@a\n|b\n",
         Mode::Visual_Line,
         {{Command::ToggleComment}},
         "a\n|b\n",
         Mode::Normal,
         1},
    });
}

TEST(Execute, AlignTakesTheSelectedLinesAndOneCharacter) {
    using editor::Mode;
    // Each character lines up one column past the longest text before it. With a and bbb that text
    // is 3 long, so both equals signs go to column 4 and a gets three blanks. Control characters
    // are ignored and the mode keeps waiting, so a later = still aligns the lines that were
    // selected when Align mode began.
    run_line_edit_cases({
        {"ga then = aligns and returns to Normal mode",
         "",
         "@a = 1\n|bbb = 2\n",
         Mode::Visual_Line,
         {{Command::EnterAlign}, {Command::AlignChar, U'='}},
         "a   = 1\n|bbb = 2\n",
         Mode::Normal,
         1},
        {"ga from a Visual block",
         "",
         "x|:1\nyy:@2\n",
         Mode::Visual_Block,
         {{Command::EnterAlign}, {Command::AlignChar, U':'}},
         "x|  :1\nyy :2\n",
         Mode::Normal,
         1},
        {"a control character leaves Align mode waiting",
         "",
         "@a=1\n|bb=2\n",
         Mode::Visual,
         {{Command::EnterAlign}, {Command::AlignChar, U'\x1b'}, {Command::AlignChar, U'\t'}},
         "a=1\n|bb=2\n",
         Mode::Align,
         0},
        {"then the character comes",
         "",
         "@a=1\n|bb=2\n",
         Mode::Visual,
         {{Command::EnterAlign}, {Command::AlignChar, U'\x01'}, {Command::AlignChar, U'='}},
         "a  =1\n|bb =2\n",
         Mode::Normal,
         1},
        {"ga then Esc changes nothing",
         "",
         "@a=1\n|bb=2\n",
         Mode::Visual_Line,
         {{Command::EnterAlign}, {Command::AlignCancel}},
         "a=1\n|bb=2\n",
         Mode::Normal,
         0},
        {"ga in Normal mode does nothing",
         "",
         "a=1\n|bb=2\n",
         Mode::Normal,
         {{Command::EnterAlign}},
         "a=1\n|bb=2\n",
         Mode::Normal,
         0},
        {"align then u restores the lines",
         "",
         "@a=1\n|bb=2\n",
         Mode::Visual_Line,
         {{Command::EnterAlign}, {Command::AlignChar, U'='}, {Command::Undo}},
         "a=1\n|bb=2\n",
         Mode::Normal,
         0},
    });
}

TEST(Execute, ReadOnlyBuffersRefuseCommentsAndAlignment) {
    using editor::Mode;
    // A refused command doesn't run at all, so it can't change the mode either: the selection
    // stays after gc. Entering Align mode isn't an edit and is allowed, but its character is, so
    // the editor is still in Align mode afterwards.
    run_line_edit_cases(
        {
            {"gc",
             "a.c",
             "|a\n",
             Mode::Normal,
             {{Command::ToggleComment}},
             "|a\n",
             Mode::Normal,
             0},
            {"gc in Visual mode keeps the selection",
             "a.c",
             "@a\n|b\n",
             Mode::Visual_Line,
             {{Command::ToggleComment}},
             "@a\n|b\n",
             Mode::Visual_Line,
             0},
            {"ga is allowed, its character is refused",
             "",
             "@a=1\n|bb=2\n",
             Mode::Visual_Line,
             {{Command::EnterAlign}, {Command::AlignChar, U'='}},
             "a=1\n|bb=2\n",
             Mode::Align,
             0},
        },
        true);
}

#include "core/editor/diff_view.h"

TEST(Execute, HunkRowsJumpAndToggleThroughTheExecutor) {
    // Hunks: Deleted before line 0 (anchor 0), Modified at 1, Added at 4, Deleted before 6
    // (anchor 5).
    const char* base = "a\nb\nc\nd\ne\nf\ng\nh\n";
    const char* text = "b\nC\nd\ne\nNEW\nf\nh\n";
    struct Case {
        Command command;
        int64_t from;
        int64_t to;
        const char* message;
    } cases[] = {
        {Command::HunkNext, 2, 4, "diff: hunk 3/4"},
        {Command::HunkNext, 6, 0, "diff: hunk 1/4"},
        {Command::HunkPrev, 4, 1, "diff: hunk 2/4"},
        {Command::HunkPrev, 0, 5, "diff: hunk 4/4"},
        {Command::HunkToggle, 3, 3, "diff: no hunk here"},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(text);
        // The old text is handed over directly as the version to compare with, so the test needs
        // no repository.
        gitdiff::set_head(e->gitdiff, base);
        buffer::cursor_set(e->cursor, e->rope, c.from, 0, true);
        EXPECT_EQ(exec(e, c.command), Action::None) << editor::command_name(c.command);
        EXPECT_EQ(e->cursor->line, c.to) << editor::command_name(c.command) << " from " << c.from;
        EXPECT_EQ(e->status.view(), c.message) << editor::command_name(c.command);
    }

    Editor_Ptr e(text);
    gitdiff::set_head(e->gitdiff, base);
    buffer::cursor_set(e->cursor, e->rope, 1, 0, true);
    EXPECT_EQ(exec(e, Command::HunkToggle), Action::None);
    EXPECT_TRUE(e->diff_on) << "a toggle with the view off turns it on for that hunk";
    // The toggle only changes what is wanted. The extra rows on the screen are built by this call,
    // so it has to come before the rows are read, and again after the second toggle.
    editor::editor_sync_diff_rows(e);
    // An assertion that stops the test, because the next check reads the first entry, which
    // wouldn't exist in an empty list.
    ASSERT_EQ(e->vrows.rows.entries.size(), 1u);
    EXPECT_EQ(e->vrows.rows.entries[0].line, 1);
    exec(e, Command::HunkToggle);
    editor::editor_sync_diff_rows(e);
    EXPECT_TRUE(e->vrows.rows.entries.empty());

    // No old text was set for this editor, so there is nothing to compare with. Both directions
    // then report that there are no hunks.
    Editor_Ptr no_repo("x\n");
    exec(no_repo, Command::HunkNext);
    EXPECT_EQ(no_repo->status.view(), "diff: no hunks");
    exec(no_repo, Command::HunkPrev);
    EXPECT_EQ(no_repo->status.view(), "diff: no hunks");
}
