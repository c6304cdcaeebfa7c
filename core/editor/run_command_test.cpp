/*
 * Runs ':' commands through run_command and through the picker's accept keys, then checks the
 * returned Action and the editor's line, mode, history and status. The picker tests type part of a
 * command, open a float with one item over it and press Return or Tab, so the key handling in
 * front of cmdline_submit is exercised as well. Commands such as splits and shell lines come back
 * as an Action that the tests merely compare, so nothing is opened and no shell runs.
 */
#include "core/editor/run_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/editor/cmd_test_support.h"
#include "core/editor/cmdline_input.h"
#include "core/float/float.h"

using editor::Action;
using editor::Mode;
using editor_test::Command_Fixture;
using editor_test::Editor_Ptr;
using editor_test::feed_keys;

namespace {

using RunCommand = Command_Fixture;
using CmdlineSubmit = Command_Fixture;

// The history is a ring and history_count keeps growing, so the newest entry is at (count - 1)
// modulo the slots: with history_slots + 1 entries it is back in slot 0. Entries are read by their
// stored length.
std::string last_history(const editor::Editor* e) {
    if (e->history_count == 0) return "";
    size_t slot = static_cast<size_t>((e->history_count - 1) % editor::history_slots);
    return std::string(e->history[slot].data(), static_cast<size_t>(e->history_lens[slot]));
}

// The picker open with `payload` selected.
void open_picker(editor::Editor* e, const std::string& payload) {
    float_::Item item;
    item.label = payload;
    item.payload = payload;
    std::vector<float_::Item> items{item};
    ASSERT_TRUE(float_::open(float_::Kind::CmdlinePicker, e, 0, 0, 0, items, 10, 0,
                             float_::Anchor::CursorCell, float_::FilterKind::Substring));
    float_::select(0);
}

// Command mode with `typed` on the line and the picker open over it.
void pick(editor::Editor* e, std::string_view typed, const std::string& payload) {
    // The line is typed first, so the float opened next is the one that Return or Tab meets.
    ASSERT_TRUE(feed_keys(e, ":" + std::string(typed)));
    open_picker(e, payload);
}

} // namespace

TEST_F(RunCommand, KeepsTheHalfTypedCommandLine) {
    Editor_Ptr e("one\ntwo\n", "/tmp/p/a.txt");
    ASSERT_TRUE(feed_keys(e, ":sp fi<Left>"));
    EXPECT_EQ(editor::run_command(e, "tabe b.txt"), Action::TabNew);
    EXPECT_EQ(e->action_text.view(), "b.txt");
    EXPECT_EQ(e->cmdline.view(), "sp fi");
    // "sp fi" is 5 bytes long and <Left> moved the cursor from 5 to 4. The position has to come
    // back along with the text.
    EXPECT_EQ(e->cmdline_cursor, 4);
    EXPECT_EQ(e->mode, Mode::Command);
    EXPECT_EQ(e->history_count, 0) << "a command given as text is not history";
    ASSERT_TRUE(feed_keys(e, "<CR>"));
    EXPECT_EQ(e->action_text.view(), "fi") << "the user's own line still runs";
}

TEST_F(RunCommand, RefusesWhatTheCommandLineCannotHold) {
    Editor_Ptr e("one\n", "/tmp/p/a.txt");
    // Cut at 255 bytes this would run another command than the one given.
    std::string shell = "!rm -rf build/" + std::string(240, 'x') + " && echo done";
    // A marker that any executed command with an argument would overwrite.
    e->action_text.set("before");
    EXPECT_EQ(editor::run_command(e, shell), Action::None);
    EXPECT_EQ(e->status.view(),
              "E: command too long (" + std::to_string(shell.size()) + " bytes, max 255)");
    EXPECT_EQ(e->action_text.view(), "before") << "nothing ran";

    // Exactly 255 bytes, the longest that passes, as the refusal asks for more than the maximum.
    // The line was empty before and must be empty again.
    std::string longest = "!" + std::string(254, 'y');
    EXPECT_EQ(editor::run_command(e, longest), Action::ShellExec);
    EXPECT_EQ(e->action_text.view(), longest.substr(1));
    EXPECT_EQ(e->cmdline.len, 0);

    // Cleared so that the next message can only come from the second refusal.
    e->status.clear();
    editor::_run_command_no_action(e, std::string(300, 'w'));
    EXPECT_EQ(e->status.view(), "E: command too long (300 bytes, max 255)");
}

TEST_F(RunCommand, ReportsWhatTheCommandDoes) {
    Editor_Ptr e("one\n", "/tmp/p/a.txt");
    EXPECT_EQ(editor::run_command(e, "nope"), Action::None);
    EXPECT_EQ(e->status.view(), "E: unknown command ':nope'");
    // Dropping the action does not drop the effect: an option is set on the editor while the
    // command executes.
    editor::_run_command_no_action(e, "set nu");
    EXPECT_EQ(e->line_numbers, 1);
}

TEST_F(CmdlineSubmit, ADirectoryPickedWithReturnIsListedNotRun) {
    Editor_Ptr e("one\n", "/tmp/p/a.txt");
    pick(e, "e s", "e src/");
    // Starts as Quit, so the None below proves that the key press reported its result.
    Action a = Action::Quit;
    ASSERT_TRUE(feed_keys(e, "<CR>", &a));
    EXPECT_EQ(a, Action::None);
    EXPECT_EQ(e->mode, Mode::Command);
    EXPECT_EQ(e->cmdline.view(), "e src/");
    EXPECT_EQ(e->cmdline_cursor, 6);
    EXPECT_EQ(e->history_count, 0);
}

TEST_F(CmdlineSubmit, ADirectoryForCdRunsAtOnce) {
    Editor_Ptr e("one\n", "/tmp/p/a.txt");
    // With "cd" as the first word the trailing slash does not hold the command back, unlike "e
    // src/" above.
    pick(e, "cd s", "cd src/");
    ASSERT_TRUE(feed_keys(e, "<CR>"));
    EXPECT_EQ(e->mode, Mode::Normal);
    EXPECT_EQ(last_history(e), "cd src/");
    EXPECT_FALSE(float_::state.open);
}

TEST_F(CmdlineSubmit, TabAndATrailingBlankOnlyFillTheLine) {
    for (const char* payload : {"e src/", "cd src/", "tabe ", "set loglevel "}) {
        Editor_Ptr e("one\n", "/tmp/p/a.txt");
        // Paths are sent with Tab, because Return would run "cd src/" at once. The payloads ending
        // in a blank are sent with Return, which must still wait for their argument.
        bool tab = std::string_view(payload).back() == '/';
        pick(e, "x", payload);
        ASSERT_TRUE(feed_keys(e, tab ? "<Tab>" : "<CR>"));
        EXPECT_EQ(e->mode, Mode::Command) << payload;
        EXPECT_EQ(e->cmdline.view(), payload);
        EXPECT_EQ(e->history_count, 0) << payload;
    }
}

TEST_F(CmdlineSubmit, ACommandRunsAndLeavesCommandMode) {
    Editor_Ptr e("one\n", "/tmp/p/a.txt");
    // The payload ends in neither a slash nor a blank, so Tab runs it just as Return would.
    pick(e, "vs", "vsplit");
    Action a = Action::None;
    ASSERT_TRUE(feed_keys(e, "<Tab>", &a));
    EXPECT_EQ(a, Action::SplitV);
    EXPECT_EQ(e->mode, Mode::Normal);
    EXPECT_EQ(last_history(e), "vsplit");

    // The mode is set by hand before the command line opens, since leaving it depends on where it
    // was entered from.
    e->mode = Mode::Results;
    editor::enter_cmdline_with(e, "set n");
    open_picker(e, "set nu");
    ASSERT_TRUE(feed_keys(e, "<CR>"));
    EXPECT_EQ(e->line_numbers, 1);
    EXPECT_EQ(e->mode, Mode::Results) << "back where Command mode was entered from";
}

TEST_F(CmdlineSubmit, ATooLongItemIsRefused) {
    Editor_Ptr e("one\n", "/tmp/p/a.txt");
    // 2 + 300 = 302 bytes. The picker is closed and Command mode left even though nothing runs,
    // and the refused text does not enter the history.
    std::string payload = "e " + std::string(300, 'f');
    pick(e, "e", payload);
    Action a = Action::Quit;
    ASSERT_TRUE(feed_keys(e, "<CR>", &a));
    EXPECT_EQ(a, Action::None);
    EXPECT_EQ(e->status.view(), "E: command too long (302 bytes, max 255)");
    EXPECT_EQ(e->mode, Mode::Normal);
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(e->history_count, 0);
}

TEST_F(CmdlineSubmit, OnlyThePickerFloatIsSubmitted) {
    Editor_Ptr e("one\n", "/tmp/p/a.txt");
    // No float is open yet, so there is nothing to accept.
    EXPECT_EQ(editor::cmdline_submit(e, false), Action::None);
    std::vector<float_::Item> items(1);
    // A valid payload in another kind of float must not be run as a command, and that float must
    // stay open.
    items[0].payload = "q";
    ASSERT_TRUE(float_::open(float_::Kind::ContextMenu, e, 0, 0, 0, items, 10, 0,
                             float_::Anchor::CursorCell, float_::FilterKind::Substring));
    EXPECT_EQ(editor::cmdline_submit(e, false), Action::None);
    EXPECT_TRUE(float_::state.open);
}

TEST(MessageBuilders, StillIndexingAndQuoting) {
    EXPECT_EQ(editor::still_indexing_message("files", "/src"),
              "files: still indexing /src \xE2\x80\x94 try again in a moment");
    // Each quote and backslash gains a backslash, the line feed turns into \n and byte 1 into \x01
    // with two digits. The literal doubles these backslashes once more for the compiler.
    EXPECT_EQ(editor::_quote_text("a \"b\"\\\n\x01"), "\"a \\\"b\\\"\\\\\\n\\x01\"");
}

TEST_F(RunCommand, ProjectSwitchesWaitForUnsavedChanges) {
    Editor_Ptr e("one\n", "/tmp/p/a.txt"), other("two\n", "");
    // Both editors are registered as open, because the check looks beyond the editor that asks.
    editor_test::open_editors() = {e, other};
    EXPECT_FALSE(editor::_project_switch_refused(e, "load", false));
    // Only the other editor has changes, yet the switch asked for by e is refused. It was created
    // without a path, which is why the message calls it [No Name].
    other->modified = true;
    EXPECT_TRUE(editor::_project_switch_refused(e, "load", false));
    EXPECT_EQ(e->status.view(),
              "E: unsaved changes in [No Name] \xE2\x80\x94 use :project load! to discard");
    EXPECT_FALSE(editor::_project_switch_refused(e, "load", true));
}
