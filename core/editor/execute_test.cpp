#include "core/editor/execute.h"

#include <gtest/gtest.h>

#include <string>

#include "core/editor/command_names.h"
#include "core/editor/editor_test_support.h"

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

Action exec(editor::Editor* e, Command c, char32_t rune = 0) {
    Action a = Action::None;
    editor_test::batch(e, [&] { a = editor::_execute_command(e, c, rune); });
    return a;
}

void type_command(editor::Editor* e, std::string_view text) {
    exec(e, Command::EnterCommand);
    for (char ch : text) exec(e, Command::CommandChar, static_cast<unsigned char>(ch));
}

} // namespace

TEST(Execute, TheEditSetHasTheFortyFourEditingCommands) {
    int n = 0;
    for (size_t i = 0; i < editor::command_name_count; ++i)
        n += editor::_is_edit_command(editor::command_names[i].command);
    EXPECT_EQ(n, 44);
    EXPECT_TRUE(editor::_is_edit_command(Command::InsertChar));
    EXPECT_TRUE(editor::_is_edit_command(Command::PasteClipboard));
    EXPECT_FALSE(editor::_is_edit_command(Command::MoveLeft));
    EXPECT_FALSE(editor::_is_edit_command(Command::YankLine));
}

TEST(Execute, ReadOnlyRefusesExactlyTheEditSet) {
    for (size_t i = 0; i < editor::command_name_count; ++i) {
        Command c = editor::command_names[i].command;
        Editor_Ptr e("abc\ndef\n");
        e->read_only = true;
        Action a = exec(e, c, U'x');
        if (editor::_is_edit_command(c)) {
            EXPECT_EQ(a, Action::None) << editor::command_names[i].name;
            EXPECT_EQ(e->status.view(), "read-only buffer") << editor::command_names[i].name;
            EXPECT_EQ(text_of(e), "abc\ndef\n") << editor::command_names[i].name;
            EXPECT_TRUE(e->undo.empty()) << editor::command_names[i].name;
        } else {
            EXPECT_NE(e->status.view(), "read-only buffer") << editor::command_names[i].name;
        }
    }
    Editor_Ptr b("abc\n");
    b->read_only = true;
    b->backup_pending = true;
    exec(b, Command::DeleteLine);
    EXPECT_EQ(b->status.view(),
              "backup found \xE2\x80\x94 :swap-recover / :swap-discard / :swap-abort");
}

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
        EXPECT_EQ(text_of(e), "text\n");
    }
}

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
    EXPECT_EQ(e->history_count, 2);

    // History: an empty history returns at once; browsing brings lines back.
    Editor_Ptr fresh;
    exec(fresh, Command::EnterCommand);
    EXPECT_EQ(exec(fresh, Command::CommandHistoryUp), Action::None);
    exec(e, Command::EnterCommand);
    exec(e, Command::CommandHistoryUp);
    EXPECT_EQ(e->cmdline.view(), "foo");
    exec(e, Command::CommandHistoryUp);
    EXPECT_EQ(e->cmdline.view(), "12");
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
    exec(none, Command::SearchNext);
    EXPECT_EQ(none->status.view(), "E: no search pattern");
}

namespace {
int g_script_calls = 0, g_plugin_calls = 0, g_depth = 0, g_max_depth = 0;
} // namespace

TEST(Execute, TextChangedHooksRunOncePerEditingCommandAndNeverNested) {
    Editor_Ptr e("abc\n");
    g_script_calls = g_plugin_calls = g_depth = g_max_depth = 0;
    e->script_text_changed_hook = [](editor::Editor* ed) {
        ++g_script_calls;
        ++g_depth;
        g_max_depth = std::max(g_max_depth, g_depth);
        // A listener that edits must not fire the hooks again.
        editor::_execute_command(ed, Command::Undo, 0);
        --g_depth;
    };
    e->plugin_text_changed_hook = [](editor::Editor*) { ++g_plugin_calls; };
    exec(e, Command::Undo);
    EXPECT_EQ(g_script_calls, 1);
    EXPECT_EQ(g_plugin_calls, 1);
    EXPECT_EQ(g_max_depth, 1);
    exec(e, Command::SearchNext); // not an editing command
    EXPECT_EQ(g_script_calls, 1);
}
