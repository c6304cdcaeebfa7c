#include "core/script/script.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/api/queue.h"
#include "core/editor/bindings.h"
#include "core/editor/cmd_project.h"
#include "core/editor/editor.h"
#include "core/editor/handle_key.h"
#include "core/editor/run_command.h"
#include "core/editor/status.h"
#include "core/editor/undo.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/script/script_test_support.h"
#include "tests/support/hostile_files.h"

namespace {

using editor::Key;
using script_test::run;

struct Script : ::testing::Test {
    script_test::Script_Panes fx;
    void key(editor::Editor* e, Key k, char32_t rune = 0) {
        buffer::Rope_Tag before = editor::editor_begin_edit(e);
        editor::handle_key(e, k, rune);
        editor::editor_end_edit(e, before);
    }
    void keys(editor::Editor* e, std::string_view typed) {
        for (char c : typed) key(e, Key::Char, static_cast<char32_t>(c));
    }
    std::string text(editor::Editor* e) {
        return std::string(editor::editor_buffer_text(e, app_memory::pool_resource()));
    }
    // Runs each command line in turn and compares the status it leaves.
    struct Status_Case {
        const char* line;
        const char* status;
    };
    void expect_statuses(editor::Editor* e, std::initializer_list<Status_Case> cases) {
        for (const Status_Case& c : cases) {
            e->status.clear();
            editor::run_command(e, c.line);
            EXPECT_EQ(e->status.view(), c.status) << c.line;
        }
    }
};

TEST_F(Script, GlobalsBelongToOnePane) {
    editor::Editor* a = fx.make("a\n");
    editor::Editor* b = fx.make("b\n");
    fx.panes.tab(a);
    editor::run_command(a, "lua x = 1");
    EXPECT_EQ(run(a, "return x"), "1");
    EXPECT_EQ(run(b, "return x"), "nil");
}

TEST_F(Script, TheLuaCommand) {
    editor::Editor* e = fx.make("text\n");
    fx.panes.tab(e);
    expect_statuses(e, {
                           {"lua", "E: usage: :lua <expression>"},
                           {"lua    y = 2   ", ""},
                           {"lua error({})", ""},
                           {"lua error('plain', 0)", "plain"},
                           {"lua return 5", ""},
                           {"lua print('p', 1, nil)", "p\t1\tnil"},
                           {"lua error(42)", "42"},
                           {"lua error(1.5)", "1.5"},
                           {"lua error('where')", "(cmdline):1: where"},
                       });
    EXPECT_EQ(run(e, "return y"), "2");
    editor::run_command(e, "lua 1 +");
    EXPECT_EQ(e->status.view().substr(0, 13), "(cmdline):1: ") << e->status.view();
    editor::Editor* bare = fx.panes.make("x\n", "");
    editor::run_command(bare, "lua x = 1");
    EXPECT_EQ(bare->status.view(), "E: scripting not initialized");
}

// The standard streams never reach the terminal: what a script writes is shown as print shows
// it, line by line, and a read finds nothing at once instead of waiting for the user's keys.
TEST_F(Script, StandardStreamsStayOffTheTerminal) {
    editor::Editor* e = fx.make("text\n");
    fx.panes.tab(e);
    expect_statuses(e, {
                           {"lua io.write('a', 1, 'b')", "a1b"},
                           {"lua io.write('one\\ntwo\\n')", "two"},
                           {"lua io.write('done\\npart')", "part"},
                           {"lua io.write(' more')", "part more"},
                           {"lua io.write('\\n')", "part more"},
                           {"lua io.stdout:write('x'):write('y\\n')", "xy"},
                           {"lua io.output():write('out\\n')", "out"},
                           {"lua io.stderr:write('err\\n')", "err"},
                           {"lua print(io.read())", "nil"},
                           {"lua print(io.read('n'), io.stdin:read('a'))", "nil\t"},
                           {"lua local n = 0 for _ in io.lines() do n = n + 1 end print(n)", "0"},
                           {"lua print(io.stdout:close())", "nil\tcannot close standard file"},
                       });
    // A line without a break is kept to what the status line shows; the rest is dropped.
    editor::run_command(e, "lua io.write(string.rep('z', 100000))");
    EXPECT_EQ(e->status.view(), std::string(511, 'z'));
    editor::run_command(e, "lua io.write('\\nnext\\n')");
    EXPECT_EQ(e->status.view(), "next");
}

// os.exit quits as :q does, once the script has returned: the engine's refusal while a buffer
// holds unsaved changes stands, and the process itself is not ended from inside Lua.
TEST_F(Script, OsExitAsksForTheEditorsQuit) {
    editor::Editor* e = fx.make("text\n");
    fx.panes.tab(e);
    static std::vector<editor::Action> actions;
    actions.clear();
    api::handle_action_hook = [](editor::Editor*, editor::Action a) { actions.push_back(a); };
    editor::run_command(e, "lua os.exit(3) print('after')");
    EXPECT_EQ(e->status.view(), "after") << "the script runs to its end";
    EXPECT_TRUE(actions.empty());
    api::tick();
    EXPECT_EQ(actions, std::vector<editor::Action>{editor::Action::Quit});

    actions.clear();
    e->modified = true;
    editor::run_command(e, "lua os.exit()");
    api::tick();
    EXPECT_TRUE(actions.empty()) << "unsaved changes keep the editor open";
    EXPECT_NE(e->status.view().find(":q! to force quit"), std::string_view::npos)
        << e->status.view();
    api::handle_action_hook = nullptr;
}

TEST_F(Script, KeysRunRegisteredCommands) {
    editor::Editor* e = fx.make("text\n");
    fx.panes.tab(e);
    run(e, "editor.register_command('stamp', function() editor.buffer.insert(0, '>') end)"
           " editor.map_cmd('n', 'Q', 'stamp') editor.map_cmd('n', '<leader>b', 'broken')"
           " editor.register_command('broken', function() error('bad', 0) end)"
           " editor.map_cmd('n', 'Z', 'unknown')");
    key(e, Key::Char, U'Q');
    EXPECT_EQ(text(e), ">text\n");
    keys(e, "\\b");
    EXPECT_EQ(e->status.view(), "Lua error: bad");
    e->status.clear();
    key(e, Key::Char, U'Z');
    EXPECT_EQ(e->status.view(), "") << "an unregistered name says nothing";
    // Registering again replaces the function.
    run(e, "editor.register_command('stamp', function() editor.buffer.insert(0, '#') end)");
    key(e, Key::Char, U'Q');
    EXPECT_EQ(text(e), "#>text\n");
    // A native command of the same name wins.
    editor::RegisterCommand(
        e, "stamp", [](editor::Editor* ed, void*) { editor::editor_set_status(ed, "native"); },
        nullptr);
    key(e, Key::Char, U'Q');
    EXPECT_EQ(text(e), "#>text\n");
    EXPECT_EQ(e->status.view(), "native");
}

TEST_F(Script, TheListenerGetsTheCursorAndIsNotReentered) {
    editor::Editor* e = fx.make("ab\ncd\nefghij");
    fx.panes.tab(e);
    run(e, "calls = 0 editor.on_text_changed(function(c) calls = calls + 1 context = c end)");
    run(e, "editor.goto_position(3, 5)");
    keys(e, "rZ");
    EXPECT_EQ(run(e, "return calls, context"), "1, {byte_offset=10, col=5, row=3}");
    run(e, "editor.buffer.insert(0, 'no listener ')");
    EXPECT_EQ(run(e, "return calls"), "1");
    run(e, "editor.on_text_changed(function() calls = calls + 1 editor.handle_key(8, 120) end)");
    keys(e, "x");
    EXPECT_EQ(run(e, "return calls"), "2") << "the listener's own edit does not call it again";
    // A key given by a script outside the listener does call it.
    run(e, "editor.handle_key(8, 120)");
    EXPECT_EQ(run(e, "return calls"), "3");
}

TEST_F(Script, AFailingListenerReportsAfterEveryEditUntilRemoved) {
    editor::Editor* e = fx.make("abcdef\n");
    fx.panes.tab(e);
    run(e, "editor.on_text_changed(function() error('listener broke', 0) end)");
    for (int i = 0; i < 2; ++i) {
        e->status.clear();
        keys(e, "x");
        EXPECT_EQ(e->status.view(), "Lua error: listener broke");
    }
    run(e, "editor.on_text_changed(nil)");
    e->status.clear();
    keys(e, "x");
    EXPECT_EQ(e->status.view(), "");
}

// Lua allocations that fail inside the hooks (the listener's context, a callback's outcome) are
// Lua errors caught where the hook called in, not jumps through the editor's frames.
struct Failing_Allocator {
    lua_Alloc real = nullptr;
    void* real_data = nullptr;
    bool failing = false;
    static void* alloc(void* ud, void* ptr, size_t old_size, size_t new_size) {
        auto* self = static_cast<Failing_Allocator*>(ud);
        if (self->failing && new_size > 0 && (!ptr || new_size > old_size)) return nullptr;
        return self->real(self->real_data, ptr, old_size, new_size);
    }
};

TEST_F(Script, RunningOutOfMemoryInsideAHookIsReportedAsAnError) {
    editor::Editor* e = fx.make("abcdef\n");
    fx.panes.tab(e);
    lua_State* L = e->script->L;
    run(e, "editor.on_text_changed(function(c) seen = c end)");
    api::handle_action_hook = [](editor::Editor*, editor::Action) {};
    run(e, "editor.api.command.run({command = '1'}, function(r) got = r end)");
    Failing_Allocator fa;
    fa.real = lua_getallocf(L, &fa.real_data);
    lua_gc(L, LUA_GCSTOP);
    lua_setallocf(L, Failing_Allocator::alloc, &fa);
    fa.failing = true;
    keys(e, "x");
    EXPECT_EQ(e->status.view(), "Lua error: not enough memory");
    e->status.clear();
    api::tick();
    EXPECT_EQ(e->status.view(), "Lua error: not enough memory");
    fa.failing = false;
    lua_setallocf(L, fa.real, fa.real_data);
    lua_gc(L, LUA_GCRESTART);
    api::handle_action_hook = nullptr;
    EXPECT_EQ(text(e), "bcdef\n");
    EXPECT_EQ(run(e, "return seen, got"), "nil, nil");
    keys(e, "x");
    EXPECT_EQ(run(e, "return seen.col"), "1") << "the state works on afterwards";
}

// A command the script runs may replace every pane, its own among them: the script learns that
// its pane has gone, and nothing touches the freed pane.
TEST_F(Script, APaneClosedUnderItsOwnScript) {
    editor::Editor* e = fx.make("text\n");
    fx.panes.tab(e);
    static script_test::Script_Panes* panes = nullptr;
    static editor::Editor* victim = nullptr;
    panes = &fx;
    victim = e;
    auto saved = editor::project_close_hook;
    editor::project_close_hook = [] {
        script::CloseEditor(victim);
        panes->panes.close(victim);
        return editor::Project_Result{"", true};
    };
    editor::Editor* other = fx.make("other\n");
    fx.panes.add(fx.panes.leaves[0], other);
    editor::run_command(e, "lua editor.run_command('project close!') editor.status('after')");
    editor::project_close_hook = saved;
    EXPECT_EQ(run(other, "return 1"), "1") << "the other pane's state is untouched";
}

TEST_F(Script, AQueuedCallbackOfAClosedPaneIsNeverCalled) {
    editor::Editor* e = fx.make("one\n");
    editor::Editor* b = fx.make("two\n");
    fx.panes.tab(e);
    fx.panes.add(fx.panes.leaves[0], b);
    api::handle_action_hook = [](editor::Editor*, editor::Action) {};
    run(b, "editor.api.command.run({command = '1', pane = " + std::to_string(e->id) +
               "}, function() editor.status('late') end)");
    script::CloseEditor(b);
    fx.panes.close(b);
    api::tick();
    EXPECT_EQ(e->status.view(), "");
    api::handle_action_hook = nullptr;
}

// ~/.editor.lua: run once for each pane the tree makes, but not in the panes it makes itself.
struct Config : Script {
    void SetUp() override {
        panetree::editor_created_hook = script::InitEditor;
        panetree::editor_closing_hook = script::CloseEditor;
    }
    void TearDown() override {
        panetree::destroy();
        panetree::editor_created_hook = nullptr;
        panetree::editor_closing_hook = nullptr;
    }
    // The tree of the program; the fixture's own tree stays unused.
    void create() {
        panetree::state = nullptr;
        panetree::create();
    }
};

int64_t leaves_of_active_tab() {
    std::array<panetree::Pane*, panetree::max_leaves> leaves{};
    return panetree::collect_leaves(
        panetree::state->tabs[static_cast<size_t>(panetree::state->active_tab)].root, leaves);
}

TEST_F(Config, RunsInEveryNewPaneButNotInThoseItMakes) {
    fx.write_config("runs = (runs or 0) + 1\neditor.pane.split_h()\n");
    create();
    EXPECT_EQ(leaves_of_active_tab(), 2) << "exactly one extra pane at start";
    editor::Editor* first = panetree::state->tabs[0].root->first->editors[0];
    editor::Editor* made = panetree::focused_editor();
    ASSERT_NE(made, first);
    EXPECT_EQ(run(first, "return runs"), "1");
    EXPECT_EQ(run(made, "return runs, type(editor.get_line)"), R"(nil, "function")");
    editor::run_command(made, "lua made_here = true");
    EXPECT_EQ(run(made, "return made_here"), "true");
    // A pane the user makes runs it, and its split is one more pane that does not.
    editor::Editor* later = panetree::split(panetree::Pane_Kind::VSplit, 0.5);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(run(later, "return runs"), "1");
    EXPECT_EQ(leaves_of_active_tab(), 4);
    std::array<editor::Editor*, 8> all{};
    int64_t n = panetree::collect_editors(all);
    int ran = 0;
    for (int64_t i = 0; i < n; ++i) ran += run(all[static_cast<size_t>(i)], "return runs") == "1";
    EXPECT_EQ(ran, 2) << "of " << n << " panes";
}

TEST_F(Config, ErrorsAreShownAndTheTableStaysUsable) {
    struct Case {
        const char* config;
        const char* status_start;
        const char* global;
    } cases[] = {
        {"x = 1\nthis is not lua\n", "Lua: ", "nil"},
        {"x = 1\nerror('stopped', 0)\n", "Lua: stopped", "1"},
        {"x = 1\nerror({})\n", "", "1"},
        {"x = 1\n", "", "1"},
    };
    for (const Case& c : cases) {
        fx.write_config(c.config);
        create();
        editor::Editor* e = panetree::focused_editor();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->status.view().substr(0, std::string_view(c.status_start).size()),
                  c.status_start)
            << c.config;
        if (std::string_view(c.status_start).empty()) {
            EXPECT_EQ(e->status.view(), "") << c.config;
        }
        EXPECT_EQ(run(e, "return x"), c.global) << c.config;
        EXPECT_EQ(run(e, "return editor.get_line(1)"), R"("")");
        panetree::destroy();
    }
    fx.write_config("syntax error here\n");
    create();
    std::string status(panetree::focused_editor()->status.view());
    EXPECT_NE(status.find(".editor.lua:1:"), std::string::npos) << status;
}

// A start-up file that is a FIFO, a device, a folder, a link to one or larger than any script is
// not run: the first pane says why, and nothing waits on it.
TEST_F(Config, AStartUpFileThatIsNoSmallRegularFileIsRefusedWithAMessage) {
    const testsupport::Hostile_Set hostile_set((int64_t{16} << 20) + 1);
    const std::vector<testsupport::Hostile_File>& hostile = hostile_set.files;
    ASSERT_FALSE(hostile.empty());
    const std::string config = fx.home.dir / ".editor.lua";
    for (const testsupport::Hostile_File& h : hostile) {
        ::unlink(config.c_str());
        ASSERT_EQ(::symlink(h.path.c_str(), config.c_str()), 0) << h.label;
        create();
        editor::Editor* e = panetree::focused_editor();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->status.view(),
                  "Lua: cannot read " + config + ": " +
                      (h.label == "oversized" ? "too large" : "not a regular file"))
            << h.label;
        EXPECT_EQ(run(e, "return type(editor.get_line)"), R"("function")") << h.label;
        panetree::destroy();
    }
    EXPECT_FALSE(hostile_set.watch.opened) << "a FIFO was opened for reading";
    // Read by the editor rather than by Lua's loader, the file still runs as that loader ran it:
    // a byte-order mark and a first line of "#" are passed over, and errors keep their lines.
    fx.write_config("\xEF\xBB\xBF#!/usr/bin/env lua\nx = 1\nsyntax error here\n");
    create();
    EXPECT_EQ(panetree::focused_editor()->status.view().substr(0, 5), "Lua: ");
    std::string status(panetree::focused_editor()->status.view());
    EXPECT_NE(status.find(".editor.lua:3:"), std::string::npos) << status;
    panetree::destroy();
    fx.write_config("#!/usr/bin/env lua\nx = 1\n");
    create();
    EXPECT_EQ(panetree::focused_editor()->status.view(), "");
    EXPECT_EQ(run(panetree::focused_editor(), "return x"), "1");
}

// The chat-sending keys may be bound while the start-up file runs, and not from a line later.
TEST_F(Config, StartUpMayBindTheChatKeys) {
    fx.write_config("bound = editor.map('n', 'S', 'ChatSendKey')\n");
    create();
    editor::Editor* e = panetree::focused_editor();
    EXPECT_EQ(run(e, "return bound"), "true");
    editor::run_command(e, "lua late = editor.map('n', 'T', 'ChatPlanToggle')");
    EXPECT_EQ(run(e, "return late"), "false");
}

} // namespace
