/*
 * Runs typed ':' lines through the executor on a small in-memory editor and checks the returned
 * Action, the cursor and the status text. Other tests call the pieces beneath it directly: the
 * entry chain, the note about saved settings and the rule for settings made by hand. Editors are
 * built afresh inside the loops that type lines, so one case's cursor and status don't reach the
 * next. Tests that change process-wide state, such as cd_hook, put it back before they end.
 */
#include "core/editor/exec_command.h"

#include <gtest/gtest.h>

#include <string>

#include "core/editor/cmd_project.h"
#include "core/editor/editor_test_support.h"
#include "core/editor/exec_test_support.h"

using editor_test::Editor_Ptr;

namespace {

// Each line ends in a newline, so the text has one more, empty line after the n numbered ones:
// lines(100) has line indexes 0 to 100.
std::string lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

editor::Action run(editor::Editor* e, std::string_view text) {
    e->cmdline.set(text, 255);
    return editor::_exec_command(e);
}

} // namespace

TEST(ExecCommand, NumbersGoToTheirLine) {
    struct Case {
        const char* text;
        int64_t line;
    } cases[] = {
        {"12", 11}, {"1", 0}, {"0x10", 15}, {"1_0", 9}, {"+3", 2}, {"0b11", 2}, {"999", 100},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(lines(100));
        e->cursor->height = 10;
        buffer::cursor_set(e->cursor, e->rope, 50, 3, true);
        EXPECT_EQ(run(e, c.text), editor::Action::None) << c.text;
        EXPECT_EQ(e->cursor->line, c.line) << c.text;
        EXPECT_EQ(e->cursor->col, 0) << c.text;
        EXPECT_EQ(e->status.len, 0) << c.text;
    }
}

// Blanks are not trimmed, so "12 " and " 12" are no numbers, and "0" and "-3" name no line. "w "
// counts as unknown because that form needs an argument.
TEST(ExecCommand, WhatNamesNoCommandIsUnknown) {
    for (const char* text : {"foo", "0", "-3", "x", "w ", "1a", "12 ", " 12", "ghost "}) {
        Editor_Ptr e(lines(20));
        buffer::cursor_set(e->cursor, e->rope, 5, 0, true);
        EXPECT_EQ(run(e, text), editor::Action::None) << text;
        EXPECT_EQ(e->status.view(), std::string("E: unknown command ':") + text + "'") << text;
        EXPECT_EQ(e->cursor->line, 5) << text;
        EXPECT_EQ(e->cmdline.view(), text) << "the executor leaves the input as it was";
    }
}

TEST(ExecCommand, PersistNoteReportsTheWrite) {
    EXPECT_EQ(editor::_persist_note("theme dark", true), "theme dark (persisted)");
    EXPECT_EQ(editor::_persist_note("theme dark", false),
              "theme dark \xE2\x80\x94 not saved: ~/.editor could not be read or written");
}

// A mark is recorded only outside a replay and takes effect only inside one, so the test switches
// applying_config back and forth to see each half.
TEST(ExecCommand, HandSetFamiliesSurviveReplays) {
    using editor::Hand_Set;
    editor::applying_config = true;
    editor::_mark_set_by_hand(Hand_Set::Theme); // a replay never marks
    EXPECT_FALSE(editor::_replay_skips(Hand_Set::Theme));
    editor::applying_config = false;
    editor::_mark_set_by_hand(Hand_Set::Theme);
    EXPECT_FALSE(editor::_replay_skips(Hand_Set::Theme)) << "outside a replay nothing is skipped";
    editor::applying_config = true;
    EXPECT_TRUE(editor::_replay_skips(Hand_Set::Theme));
    EXPECT_FALSE(editor::_replay_skips(Hand_Set::Shader));
    editor::applying_config = false;
    // set_by_hand belongs to the process, and a mark left here would make later replays skip the
    // theme.
    editor::set_by_hand[static_cast<size_t>(Hand_Set::Theme)] = false;
}

TEST(ExecCommand, RefusingUnattendedWorkSetsTheStatus) {
    Editor_Ptr e;
    editor::refuse_unattended(e, ":accept");
    EXPECT_EQ(e->status.view(), "E: only a key press or click in the editor can do that");
    // Without an editor there is no status to set; the call just has to return.
    editor::refuse_unattended(nullptr, ":accept");
}

namespace {
// The chain's handlers capture nothing, so they leave what ran in this global.
std::string g_ran;
// The brackets keep a handler run on an empty argument, "font[]", apart from no handler at all,
// which leaves the string empty.
editor::Action record(std::string_view name, std::string_view argument) {
    g_ran = std::string(name) + "[" + std::string(argument) + "]";
    return editor::Action::None;
}
} // namespace

TEST(ExecCommand, ExactWordsBeforePrefixFormsAndBarePrefixesOnlyWhereAllowed) {
    using K = editor::Exec_Entry::Kind;
    // The third field says whether a prefix form accepts its bare prefix: "font " runs on an empty
    // argument, "w " is turned away. An entry without a handler takes nothing, even when its word
    // matches.
    static const editor::Exec_Entry chain[] = {
        {K::Exact, "lsp server", false,
         [](editor::Editor*, std::string_view a) { return record("exact", a); }},
        {K::Prefix, "lsp server ", true,
         [](editor::Editor*, std::string_view a) { return record("prefix", a); }},
        {K::Prefix, "w ", false,
         [](editor::Editor*, std::string_view a) { return record("write", a); }},
        {K::Prefix, "font ", true,
         [](editor::Editor*, std::string_view a) { return record("font", a); }},
        {K::Exact, "unbuilt", false, nullptr},
    };
    struct Case {
        const char* text;
        const char* ran; // empty: nothing took it
    } cases[] = {
        {"lsp server", "exact[]"},
        {"lsp server ", "prefix[]"},
        {"lsp server clangd", "prefix[clangd]"},
        {"w ", ""},
        {"w a.txt", "write[a.txt]"},
        {"font ", "font[]"},
        {"font Iosevka", "font[Iosevka]"},
        {"unbuilt", ""},
        {"Lsp server", ""},
    };
    Editor_Ptr e;
    for (const Case& c : cases) {
        g_ran.clear();
        // The handlers return Action::None, so a taken line shows by the optional having a value,
        // not by the action in it.
        bool taken = editor::_exec_chain(e, c.text, chain).has_value();
        EXPECT_EQ(taken, *c.ran != '\0') << c.text;
        EXPECT_EQ(g_ran, c.ran) << c.text;
    }
}

namespace {
std::string cd_target;
} // namespace

// Forms that take the bare prefix work on an empty argument: one blank after the word reaches the
// command, never the unknown-command message.
TEST(ExecCommand, BarePrefixFormsWithOneBlankRunOnAnEmptyArgument) {
    struct Case {
        const char* text;
        editor::Action action;
        const char* status;
    } cases[] = {
        {"lsp server ", editor::Action::None,
         "E: usage: :lsp server <lang> <cmd> [args\xE2\x80\xA6] | default"},
        {"break if ", editor::Action::None, "E: usage: :break if <expr>"},
        {"b if ", editor::Action::None, "E: usage: :break if <expr>"},
        {"run set ", editor::Action::RunCmdSet, "run command cleared"},
        {"run debug set ", editor::Action::RunDbgCmdSet, "debug command cleared"},
        {"run build set ", editor::Action::RunBuildCmdSet, "build command cleared"},
        {"run type ", editor::Action::None, "E: run type must be native|flutter|dart (got \"\")"},
        {"run exceptions ", editor::Action::None,
         "E: exceptions must be off|unhandled|all (got \"\")"},
        {"lua ", editor::Action::None, "E: scripting not initialized"},
        {"cd ", editor::Action::None, "E: cd: unavailable"},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(lines(3));
        EXPECT_EQ(editor_test::run_line(e, c.text), c.action) << c.text;
        EXPECT_EQ(editor_test::status_of(e), c.status) << c.text;
    }
}

TEST(ExecCommand, BareCdGoesHome) {
    // The table of bare prefixes above expects "cd: unavailable", so the hook must not outlast
    // this test.
    auto* saved_cd = editor::cd_hook;
    editor::cd_hook = [](std::string_view dir, std::pmr::memory_resource* mr) {
        cd_target = dir;
        return editor::Cd_Result{true, std::pmr::string(mr)};
    };
    Editor_Ptr e(lines(3));
    cd_target.clear();
    editor_test::run_line(e, "cd ");
    // The hook is handed the tilde itself, not an expanded path.
    EXPECT_EQ(cd_target, "~");
    EXPECT_EQ(editor_test::status_of(e), "cwd: ~");
    editor::cd_hook = saved_cd;
}
