/*
 * Drives typed command lines for the debugger, language servers and run configuration, and checks
 * what each one asks the host to do. A line goes through run_line, which gives back an Action; its
 * details are then read from the editor's action_text, action_text2, action_word and action_line,
 * and a refusal is read from the status message. Most commands only request a change, so tests
 * that need a stored configuration call the setters themselves, in the host's place. Those
 * settings belong to the process and not to an editor, which is why the fixture empties them
 * around every test.
 */
#include "core/editor/cmd_debug.h"

#include <gtest/gtest.h>

#include <string>

#include "core/buffer/cursor.h"
#include "core/editor/editor_test_support.h"
#include "core/editor/exec_command.h"
#include "core/editor/exec_test_support.h"
#include "core/editor/key_test_support.h"
#include "core/editor/process_settings.h"
#include "core/flutter_cfg/flutter_cfg.h"
#include "core/run_cfg/run_cfg.h"

using editor::Action;
using editor_test::Editor_Ptr;
using editor_test::run_line;
using editor_test::status_of;

namespace {

// Clears on both sides of a test: before, so that settings left by an earlier test cannot decide a
// result, and after, so that tests outside this fixture do not inherit these.
struct Clean_Config : ::testing::Test {
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        // Two namespaces have a function of this name. The first holds the commands and the run
        // type, the second the device and the exception mode, so both calls are needed.
        run_cfg::run_cfg_clear();
        flutter_cfg::run_cfg_clear();
        editor::lsp_server_overrides().clear();
        editor::lsp_autostart = false;
    }
};

using DebugCommands = Clean_Config;

} // namespace

// Covers commands that need no argument and no file. The run type is the cleared default, native,
// so the rows also show that "run pick", "run reload" and "run devtools" return their Flutter
// actions without a Flutter run type.
TEST_F(DebugCommands, PlainRowsReturnTheirActions) {
    struct Case {
        const char* text;
        Action action;
    } cases[] = {
        {"lsp", Action::LspStatus},
        {"dbg", Action::DbgStatus},
        {"dbg stop", Action::DbgStop},
        {"dbg restart", Action::DbgRestart},
        {"dbg panes", Action::DbgTogglePanes},
        {"dbg output", Action::DbgShowOutput},
        {"dbg inline", Action::DbgToggleInlineValues},
        {"cont", Action::DbgContinue},
        {"continue", Action::DbgContinue},
        {"next", Action::DbgStepOver},
        {"step", Action::DbgStepIn},
        {"finish", Action::DbgStepOut},
        {"run pick", Action::FlutterPickDevice},
        {"run reload", Action::FlutterHotReload},
        {"run devtools", Action::FlutterDevTools},
        {"diag", Action::OpenDiagnostics},
        {"diagnostics", Action::OpenDiagnostics},
        {"breaks", Action::OpenBreakpoints},
        {"breakpoints", Action::OpenBreakpoints},
        {"refs", Action::LspReferences},
        {"references", Action::LspReferences},
        {"symbols", Action::LspDocumentSymbols},
        {"syms", Action::LspDocumentSymbols},
    };
    for (const Case& c : cases) {
        // A new editor for each row keeps a message from one command out of the next check;
        // success here means an empty status as well as the right Action.
        Editor_Ptr e("x\n");
        EXPECT_EQ(run_line(e, c.text), c.action) << c.text;
        EXPECT_EQ(status_of(e), "") << c.text;
    }
}

// Unlike the run settings, the autostart flag and the server overrides are changed by the command
// itself, so the test reads them straight after each line.
TEST_F(DebugCommands, LspOnOffAndServerOverrides) {
    Editor_Ptr e("x");
    // The fixture left this false; it starts as true so that "lsp off" has something to change.
    editor::lsp_autostart = true;
    EXPECT_EQ(run_line(e, "lsp off"), Action::LspStop);
    EXPECT_FALSE(editor::lsp_autostart);
    EXPECT_EQ(run_line(e, "lsp on"), Action::LspStart);
    EXPECT_TRUE(editor::lsp_autostart);

    // The bare command lists the overrides, while the same words followed only by blanks count as
    // a missing argument and give the usage message.
    EXPECT_EQ(run_line(e, "lsp server"), Action::None);
    EXPECT_EQ(status_of(e), "lsp server: no overrides (built-in map; see :help)");
    run_line(e, "lsp server   ");
    EXPECT_EQ(status_of(e), "E: usage: :lsp server <lang> <cmd> [args\xE2\x80\xA6] | default");

    // The text splits into language, program and arguments. The double space before -j=2 must not
    // yield an empty argument, so two are stored, and the message names the program alone.
    EXPECT_EQ(run_line(e, "lsp server cpp /opt/llvm/bin/clangd --background-index  -j=2"),
              Action::None);
    EXPECT_EQ(status_of(e), "lsp server cpp: /opt/llvm/bin/clangd (takes effect on next spawn)");
    ASSERT_EQ(editor::lsp_server_overrides().size(), 1u);
    EXPECT_EQ(editor::lsp_server_overrides()[0].args.size(), 2u);
    run_line(e, "lsp server python pylsp");
    run_line(e, "lsp server");
    // The list shortens /opt/llvm/bin/clangd to its last path part, while asking for one language
    // shows the full path. The literal is split because the c of clangd is a hex digit and would
    // otherwise be read as part of the \x92 escape.
    EXPECT_EQ(status_of(e), "lsp server: cpp\xE2\x86\x92"
                            "clangd python\xE2\x86\x92pylsp");

    run_line(e, "lsp server cpp");
    EXPECT_EQ(status_of(e), "lsp server cpp: /opt/llvm/bin/clangd");
    run_line(e, "lsp server rust");
    EXPECT_EQ(status_of(e), "lsp server rust: built-in default");

    // The word default in the program's place removes the entry instead of storing a program of
    // that name. A second removal finds nothing and says so, and the python entry stays.
    run_line(e, "lsp server cpp default");
    EXPECT_EQ(status_of(e), "lsp server cpp: built-in default (takes effect on next spawn)");
    run_line(e, "lsp server cpp default");
    EXPECT_EQ(status_of(e), "lsp server cpp: no override set");
    ASSERT_EQ(editor::lsp_server_overrides().size(), 1u);
    EXPECT_EQ(editor::lsp_server_overrides()[0].language, "python");
}

// A breakpoint is described by file path, line and optional condition, carried in action_text,
// action_line and action_text2. Without a path there is nothing to attach it to, so an unnamed
// buffer is refused.
TEST_F(DebugCommands, BreakpointsNeedAFile) {
    struct Case {
        const char* text;
        Action action;
        const char* second;
    } cases[] = {
        {"break", Action::DbgToggleBreakpoint, ""},
        {"b", Action::DbgToggleBreakpoint, ""},
        {"break toggle", Action::DbgToggleBreakpointEnabled, ""},
        {"b toggle", Action::DbgToggleBreakpointEnabled, ""},
        {"runto", Action::DbgRunToCursor, ""},
        {"break if  i > 3 ", Action::DbgSetConditionalBreakpoint, "i > 3"},
        {"b if n==0", Action::DbgSetConditionalBreakpoint, "n==0"},
    };
    for (const Case& c : cases) {
        Editor_Ptr e("a\nb\nc\n", "/tmp/dbg_cmd_src.c");
        // Lines count from zero: this is the third line, and action_line must carry the same 2
        // with nothing added.
        buffer::cursor_set(e->cursor, e->rope, 2, 0, true);
        EXPECT_EQ(run_line(e, c.text), c.action) << c.text;
        EXPECT_EQ(e->action_text.view(), "/tmp/dbg_cmd_src.c") << c.text;
        EXPECT_EQ(e->action_line, 2) << c.text;
        // Blanks around a condition are dropped and those inside it kept, so "  i > 3 " arrives as
        // "i > 3". Rows without a condition expect an empty text.
        EXPECT_EQ(e->action_text2.view(), c.second) << c.text;

        Editor_Ptr unnamed("a\n");
        EXPECT_EQ(run_line(unnamed, c.text), Action::None) << c.text;
        EXPECT_EQ(status_of(unnamed), "E: no filename \xE2\x80\x94 save the buffer first")
            << c.text;
    }
    // This buffer has a name, so the refusal can only come from the missing expression.
    Editor_Ptr e("a\n", "/tmp/dbg_cmd_src.c");
    EXPECT_EQ(run_line(e, "break if   "), Action::None);
    EXPECT_EQ(status_of(e), "E: usage: :break if <expr>");
}

// Watches are numbered from 1 for the user but from 0 in action_line: "unwatch 1" carries 0, and
// "unwatch  0x10 " is 16 and carries 15. A bare "unwatch" carries -1. Frames already count from 0,
// so 0 is valid for "frame" and refused for "unwatch".
TEST_F(DebugCommands, WatchEvalUnwatchFrame) {
    struct Case {
        const char* text;
        Action action;
        const char* arg;      // the action text, or the message on refusal
        int64_t integer = 99; // 99: not looked at
    } cases[] = {
        {"watch  buf.len ", Action::DbgWatchAdd, "buf.len"},
        {"watch  ", Action::None, "E: usage :watch <expr>"},
        {"eval a[i] * 2", Action::DbgEval, "a[i] * 2"},
        {"eval  ", Action::None, "E: usage :eval <expr>"},
        {"unwatch", Action::DbgWatchRemove, "", -1},
        {"unwatch 1", Action::DbgWatchRemove, "", 0},
        {"unwatch  0x10 ", Action::DbgWatchRemove, "", 15},
        {"unwatch 0", Action::None, "E: invalid watch index: 0"},
        {"unwatch -2", Action::None, "E: invalid watch index: -2"},
        {"unwatch two", Action::None, "E: invalid watch index: two"},
        {"frame 0", Action::DbgSelectFrame, "", 0},
        {"frame 12", Action::DbgSelectFrame, "", 12},
        {"frame -1", Action::None, "E: invalid frame index: -1"},
        {"frame top", Action::None, "E: invalid frame index: top"},
    };
    for (const Case& c : cases) {
        Editor_Ptr e("x");
        EXPECT_EQ(run_line(e, c.text), c.action) << c.text;
        if (c.action == Action::None) {
            EXPECT_EQ(status_of(e), c.arg) << c.text;
        } else if (*c.arg) {
            EXPECT_EQ(e->action_text.view(), c.arg) << c.text;
        }
        // The marker for rows without a number is 99 because -1 is a real result here, that of the
        // bare "unwatch".
        if (c.integer != 99) {
            EXPECT_EQ(e->action_line, c.integer) << c.text;
        }
    }
}

// A last word that is a number becomes the count if the text before it can stand as an expression:
// "buf 64" gives buf and 64. In "p + 8" and "f(a, 8" the rest would end in an operator or a comma,
// so the whole text stays the expression. A count of 0 means none was given, which is why a typed
// 0 is refused. For "mem hex" and "mem bin", action_line holds the mode, 0 or 1.
TEST_F(DebugCommands, MemoryViewCounts) {
    struct Case {
        const char* text;
        Action action;
        const char* expr; // or the message on refusal
        int64_t count;
    } cases[] = {
        {"mem", Action::DbgMemView, "", 0},
        {"mem hex", Action::DbgMemSetMode, "", 0},
        {"mem bin", Action::DbgMemSetMode, "", 1},
        {"mem buf 64", Action::DbgMemView, "buf", 64},
        {"mem  &items[2]   0x20 ", Action::DbgMemView, "&items[2]", 32},
        {"mem p + 8", Action::DbgMemView, "p + 8", 0},
        {"mem f(a, 8", Action::DbgMemView, "f(a, 8", 0},
        {"mem ptr", Action::DbgMemView, "ptr", 0},
        {"mem buf len", Action::DbgMemView, "buf len", 0},
        {"mem buf 0", Action::None, "E: :mem count must be positive", 0},
        {"mem buf -4", Action::None, "E: :mem count must be positive", 0},
        {"mem   ", Action::None, "E: usage :mem <expr> [<count>]", 0},
    };
    for (const Case& c : cases) {
        Editor_Ptr e("x");
        // Old values are planted so that a command which forgets to write a field fails: plain
        // "mem" must replace them with an empty text and 0.
        e->action_text.set("stale");
        e->action_line = 5;
        EXPECT_EQ(run_line(e, c.text), c.action) << c.text;
        if (c.action == Action::None) {
            EXPECT_EQ(status_of(e), c.expr) << c.text;
            continue;
        }
        if (c.action == Action::DbgMemView) {
            EXPECT_EQ(e->action_text.view(), c.expr) << c.text;
        }
        EXPECT_EQ(e->action_line, c.count) << c.text;
    }
}

// The bare "set" forms show the stored command, but with blanks after them they set an empty one,
// which clears it. Run types match by exact case, and a quote inside a rejected word is escaped in
// the message.
TEST_F(DebugCommands, RunConfigurationShownAndSet) {
    Editor_Ptr e("x");
    // A null action_text means the field is not checked; an empty string means it must be empty,
    // which the planted "stale" text makes a real test.
    struct Case {
        const char* text;
        Action action;
        const char* message;
        const char* action_text;
    } cases[] = {
        {"run set", Action::None, "run command: (not set)", nullptr},
        {"run debug set", Action::None,
         "debug command: (not set \xE2\x80\x94 falls back to the run command)", nullptr},
        {"run build set", Action::None, "build command: (not set)", nullptr},
        {"run set  make run ", Action::RunCmdSet, "run command set to: make run", "make run"},
        {"run set  ", Action::RunCmdSet, "run command cleared", ""},
        {"run debug set ./a.out -v", Action::RunDbgCmdSet, "debug command set to: ./a.out -v",
         "./a.out -v"},
        {"run debug set  ", Action::RunDbgCmdSet, "debug command cleared", ""},
        {"run build set make", Action::RunBuildCmdSet, "build command set to: make", "make"},
        {"run build set \t", Action::RunBuildCmdSet, "build command cleared", ""},
        {"run build", Action::None, "E: no build command set \xE2\x80\x94 :run build set <cmd>",
         nullptr},
        {"run type", Action::None, "run type: native", nullptr},
        {"run type  dart ", Action::RunTypeSet, "run type set to: dart", "dart"},
        {"run type Dart", Action::None, "E: run type must be native|flutter|dart (got \"Dart\")",
         nullptr},
        {"run type a\"b", Action::None, "E: run type must be native|flutter|dart (got \"a\\\"b\")",
         nullptr},
        {"run exceptions", Action::None, "exceptions: unhandled", nullptr},
        {"run exceptions all", Action::FlutterSetExceptions, "", "all"},
        {"run exceptions some", Action::None,
         "E: exceptions must be off|unhandled|all (got \"some\")", nullptr},
        {"run flavor  staging ", Action::FlutterSetFlavor, "", "staging"},
        {"run flavor", Action::FlutterSetFlavor, "", ""},
    };
    for (const Case& c : cases) {
        e->action_text.set("stale");
        EXPECT_EQ(run_line(e, c.text), c.action) << c.text;
        // One editor serves all rows, so an empty expected message also shows that the previous
        // row's message is gone.
        EXPECT_EQ(status_of(e), c.message) << c.text;
        if (c.action_text) {
            EXPECT_EQ(e->action_text.view(), c.action_text) << c.text;
        }
    }
    // The host stores what the Actions carry; the commands then show it.
    run_cfg::run_cmd_set("make run");
    run_cfg::dbg_cmd_set("./a.out");
    run_cfg::build_cmd_set("make all");
    flutter_cfg::run_exception_mode_set("off");
    run_cfg::set_run_type(run_cfg::Run_Type::Flutter);
    run_line(e, "run set");
    EXPECT_EQ(status_of(e), "run command: make run");
    run_line(e, "run debug set");
    EXPECT_EQ(status_of(e), "debug command: ./a.out");
    run_line(e, "run build set");
    EXPECT_EQ(status_of(e), "build command: make all");
    run_line(e, "run type");
    EXPECT_EQ(status_of(e), "run type: flutter");
    run_line(e, "run exceptions");
    EXPECT_EQ(status_of(e), "exceptions: off");
    EXPECT_EQ(run_line(e, "run build"), Action::ShellExec);
    EXPECT_EQ(e->action_text.view(), "make all");
    // Nothing here changes the configuration itself.
    EXPECT_EQ(run_line(e, "run set other"), Action::RunCmdSet);
    EXPECT_EQ(run_cfg::run_cmd(), "make run");
}

// The limit is tested from both sides: 4095 bytes pass unchanged and 4096 are refused.
TEST_F(DebugCommands, ACommandTooLongToCarryWholeIsRefusedNotCut) {
    Editor_Ptr e("x\n");
    std::string longest(4095, 'x'), over(4096, 'x');
    run_cfg::build_cmd_set(longest);
    EXPECT_EQ(run_line(e, "run build"), Action::ShellExec);
    EXPECT_EQ(e->action_text.view(), longest);
    // Emptied so that the check after the refusal can tell that no shortened command was left
    // behind.
    e->action_text.clear();
    run_cfg::build_cmd_set(over);
    EXPECT_EQ(run_line(e, "run build"), Action::None);
    EXPECT_EQ(status_of(e), "E: command too long to run (at most 4095 bytes)");
    EXPECT_EQ(e->action_text.view(), "");
    run_cfg::set_run_type(run_cfg::Run_Type::Native);
    run_cfg::run_cmd_set(over);
    // With the build command empty, the run command is the only one over the limit.
    run_cfg::build_cmd_set("");
    EXPECT_EQ(run_line(e, "run"), Action::None);
    EXPECT_EQ(status_of(e), "E: command too long to run (at most 4095 bytes)");
    // Now the lengths are swapped. Debugging a native program with a build command set carries
    // both commands, so a short run command does not save a build command that is too long.
    run_cfg::build_cmd_set(over);
    run_cfg::run_cmd_set("./app");
    EXPECT_EQ(run_line(e, "run debug"), Action::None);
    EXPECT_EQ(status_of(e), "E: command too long to run (at most 4095 bytes)");
}

// The same words lead to different actions by run type. Native debugging prefers the debug command
// and falls back to the run command. Dart has a default, "dart run", which a set run command
// replaces. Flutter lists devices when none is chosen, and with one chosen "run debug" launches on
// it.
TEST_F(DebugCommands, RunByRunType) {
    using run_cfg::Run_Type;
    struct Case {
        Run_Type type;
        const char *run, *dbg, *build, *device;
        const char* text;
        Action action;
        const char* action_text; // or the message for None
        const char* word = "";
    } cases[] = {
        {Run_Type::Native, "", "", "", "", "run", Action::None,
         "E: no run command set \xE2\x80\x94 :run set <cmd>"},
        {Run_Type::Native, "./app", "", "", "", "run", Action::ShellExec, "./app"},
        {Run_Type::Native, "", "", "", "", "run debug", Action::None,
         "E: no debug command set \xE2\x80\x94 :run debug set <program>"},
        {Run_Type::Native, "./app", "", "", "", "run debug", Action::DbgStart, "./app"},
        {Run_Type::Native, "./app", "./dbg-app", "", "", "run debug", Action::DbgStart,
         "./dbg-app"},
        {Run_Type::Native, "./app", "", "make", "", "run debug", Action::RunBuildDebug, "make",
         "./app"},
        {Run_Type::Native, "", "", "", "", "run stop", Action::DbgStop, ""},
        {Run_Type::Native, "", "", "", "", "run restart", Action::DbgRestart, ""},
        {Run_Type::Dart, "", "", "", "", "run", Action::ShellExec, "dart run"},
        {Run_Type::Dart, "dart run bin/x.dart", "", "", "", "run", Action::ShellExec,
         "dart run bin/x.dart"},
        {Run_Type::Dart, "", "--flag", "", "", "run debug", Action::DartLaunch, "--flag"},
        {Run_Type::Dart, "", "", "", "", "run stop", Action::FlutterStop, ""},
        {Run_Type::Dart, "", "", "", "", "run restart", Action::FlutterHotRestart, ""},
        {Run_Type::Flutter, "", "", "", "", "run", Action::FlutterEnumerate, ""},
        {Run_Type::Flutter, "", "", "", "emulator-5554", "run debug", Action::FlutterLaunch,
         "emulator-5554"},
        {Run_Type::Flutter, "", "", "", "", "run stop", Action::FlutterStop, ""},
    };
    for (const Case& c : cases) {
        run_cfg::run_cfg_clear();
        flutter_cfg::run_cfg_clear();
        run_cfg::set_run_type(c.type);
        // Each row writes all the values, empty ones included, because the stores are shared by
        // the rows.
        run_cfg::run_cmd_set(c.run);
        run_cfg::dbg_cmd_set(c.dbg);
        run_cfg::build_cmd_set(c.build);
        flutter_cfg::run_device_set(c.device);
        Editor_Ptr e("x");
        EXPECT_EQ(run_line(e, c.text), c.action) << c.text << " " << c.run;
        if (c.action == Action::None) {
            EXPECT_EQ(status_of(e), c.action_text) << c.text;
        } else if (*c.action_text) {
            EXPECT_EQ(e->action_text.view(), c.action_text) << c.text << " " << c.run;
        }
        // This action needs two texts: the build command is in action_text and the program to
        // debug in action_word, so "make" and "./app" travel together.
        if (c.action == Action::RunBuildDebug) {
            EXPECT_EQ(e->action_word.view(), c.word);
        }
    }
}

TEST_F(DebugCommands, PanePromptsAndSymbols) {
    Editor_Ptr pane("");
    // The picker kind is what marks an editor as the debug pane; the ordinary editor below is
    // refused the same command.
    pane->picker = editor::PickerKind::Debug;
    EXPECT_EQ(run_line(pane, "dbg-set  42 "), Action::DbgSetValue);
    EXPECT_EQ(pane->action_text.view(), "42");
    Editor_Ptr e("x");
    EXPECT_EQ(run_line(e, "dbg-set 42"), Action::None);
    EXPECT_EQ(status_of(e), "E: :dbg-set only works in the debug pane");

    for (const char* text : {"sym", "wsym"}) {
        // A bare "sym" or "wsym" must overwrite this with an empty query, or the search would
        // reuse an old word.
        e->action_text.set("stale");
        EXPECT_EQ(run_line(e, text), Action::LspWorkspaceSymbols);
        EXPECT_EQ(e->action_text.len, 0);
    }
    EXPECT_EQ(run_line(e, "sym  Parser "), Action::LspWorkspaceSymbols);
    EXPECT_EQ(e->action_text.view(), "Parser");
    EXPECT_EQ(run_line(e, "wsym main"), Action::LspWorkspaceSymbols);
    EXPECT_EQ(e->action_text.view(), "main");
}

// Sends the commands as keystrokes, colon and Enter included, to show that typing gives the same
// Action and fields as run_line.
TEST_F(DebugCommands, ThroughTheKeys) {
    Editor_Ptr e("int a;\n", "/tmp/dbg_keys.c");
    Action last = Action::None;
    ASSERT_TRUE(editor_test::feed_keys(e, ":mem buf 16<CR>", &last));
    EXPECT_EQ(last, Action::DbgMemView);
    EXPECT_EQ(e->action_line, 16);
    // The one-letter form typed at the keyboard must still pick up the buffer's path.
    ASSERT_TRUE(editor_test::feed_keys(e, ":b<CR>", &last));
    EXPECT_EQ(last, Action::DbgToggleBreakpoint);
    EXPECT_EQ(e->action_text.view(), "/tmp/dbg_keys.c");
}
