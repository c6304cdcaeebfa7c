// The debug adapter process and the debugger Actions through the program's own wiring: Actions
// go through the dispatcher, the adapter's output through the message window, with the scripted
// stand-in adapter.
#include "windows/debug_host_test_support.h"
#include "windows/workers/dbg_proc.h"
#include "windows/workers/payloads.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/debug/memview.h"
#include "core/debug/pane_rows.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/float/float.h"
#include "core/panetree/ops.h"
#include "core/panetree/tree_test_support.h"
#include "core/run_cfg/run_cfg.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/timers.h"
#include "tests/support/file_names.h"
#include "tests/support/ptrace.h"
#include "tests/support/temp_dir.h"
#include "tui/tui.h"
#include "windows/action_services.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/key_test_support.h"
#include "windows/message_pump_test_support.h"
#include "windows/message_window.h"
#include "windows/workers/stdin_writer.h"

using windows_test::pump_for;
using windows_test::pump_once;
using windows_test::pump_until;

namespace {

using editor::Action;

struct Dbg : panetree_test::Tree_Test {
    testsupport::Temp_Dir dir;
    windows::App& app = windows::app;
    std::string script, log, src;
    testsupport::Scoped_Env adapter{"LLDB_DAP", FAKE_DAP};
    std::unique_ptr<testsupport::Scoped_Env> script_env, log_env;

    void SetUp() override {
        Tree_Test::SetUp();
        ASSERT_TRUE(windows_test::debug_host_up());
        debug::launch_cmdline().clear();
        script = dir / "script";
        log = dir / "log";
        src = dir / "t.c";
        testsupport::write_text(src, "int main(void) {\n    int a = 3;\n    return a;\n}\n");
        script_env = std::make_unique<testsupport::Scoped_Env>("FAKE_DAP_SCRIPT", script.c_str());
        log_env = std::make_unique<testsupport::Scoped_Env>("FAKE_DAP_LOG", log.c_str());
    }
    void TearDown() override {
        windows::dbg_end_session(app);
        windows_test::debug_host_down();
        Tree_Test::TearDown();
        EXPECT_EQ(debug::pane_editor, nullptr) << "the debugger still names a destroyed pane";
    }
    void write_script(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        testsupport::write_text(script, text);
    }
    std::vector<std::string> requests() {
        std::ifstream in(log);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string status() { return std::string(focused()->status.view()); }
    void act(Action a, std::string_view text = "", int64_t line = 0, editor::Editor* e = nullptr) {
        if (!e) e = focused();
        e->action_text.set(text);
        e->action_line = line;
        windows::handle_action(app, e, a);
    }
    // t.c opened, a breakpoint on its line 2 and a start that stops there with the locals read;
    // false when it does not stop.
    bool run_to_the_stop() {
        windows::load_file_into_editor(focused(), src);
        act(Action::DbgToggleBreakpoint, src, 1);
        act(Action::DbgStart, "./t");
        return pump_until([&] { return status() == "dbg: paused at t.c:2"; }) &&
               pump_until([&] { return !debug::locals().empty(); });
    }
    // The script of a start that stops at line 2 of t.c with the local a.
    std::vector<std::string> start_and_stop() { return windows_test::stop_script(src); }
    // Stopped at line 2 of t.c with an adapter that reads memory, then `more` of its script.
    void stop_with_memory_reads(const std::vector<std::string>& more) {
        std::vector<std::string> s = start_and_stop();
        s[1] = "reply {\"supportsReadMemoryRequest\":true}";
        s.insert(s.end(), more.begin(), more.end());
        write_script(s);
        windows::load_file_into_editor(focused(), src);
        act(Action::DbgToggleBreakpoint, src, 1);
        act(Action::DbgStart, "./t");
        ASSERT_TRUE(pump_until([&] { return status() == "dbg: paused at t.c:2"; })) << status();
        ASSERT_TRUE(pump_until([&] { return !debug::locals().empty(); }));
    }
    static std::string memory_text() {
        editor::Editor* m = debug::mem_view.editor;
        return m ? std::string(editor::_rope_text(m->rope)) : std::string();
    }
};

// The real adapter, a program built from other/fixture.c, and a breakpoint set in an editor that
// has the file under another name: the breakpoint is sent for the file the system opens, it is
// hit, and the stop is shown in that editor. A fixture.c beside ln has the same text: a ".."
// folded without the link would name it, and the program would run to its end.
TEST_F(Dbg, ARealAdapterStopsAtABreakpointSetUnderAnotherNameOfTheFile) {
    std::string adapter_path = platform::process::find_executable("lldb-dap");
    if (adapter_path.empty()) adapter_path = platform::process::find_executable("lldb-dap-19");
    if (adapter_path.empty()) GTEST_SKIP() << "SKIPPED LOUDLY: no lldb-dap adapter here";
    if (!testsupport::ptrace_allowed())
        GTEST_SKIP() << "SKIPPED LOUDLY: this machine refuses ptrace, so no debugger can run";
    testsupport::Scoped_Env real_adapter("LLDB_DAP", adapter_path.c_str());
    testsupport::Named_Files files;
    ASSERT_TRUE(files.ok);
    const std::string text = "int square(int x) {\n    return x * x;\n}\n"
                             "int main(void) {\n    return square(3) == 9 ? 0 : 1;\n}\n";
    testsupport::write_text(files / "other/fixture.c", text);
    testsupport::write_text(files / "fixture.c", text);
    const std::string program = files / "other/prog";
    {
        std::vector<std::string> cc{"cc", "-g", "-O0", "-o", program, files / "other/fixture.c"};
        platform::process::Run_Options o;
        o.timeout_ms = 60000;
        platform::process::Run_Result r = platform::process::run(cc, o);
        ASSERT_TRUE(r.ok) << "building the fixture failed: " << r.output;
    }
    for (const char* name : {"ln/../fixture.c", "linked/fixture.c", "./other/fixture.c"}) {
        editor::Editor* e = focused();
        windows::edit_named_file(e, name);
        ASSERT_EQ(editor::editor_path(e), name);
        act(Action::DbgToggleBreakpoint, name, 1);
        act(Action::DbgStart, program);
        ASSERT_TRUE(pump_until([&] { return status() == "dbg: paused at fixture.c:2"; }, 60000))
            << name << ": " << status();
        EXPECT_EQ(focused(), e) << name;
        EXPECT_EQ(editor::editor_path(e), name) << name;
        EXPECT_EQ(e->cursor->line, 1) << name;
        act(Action::DbgStop);
        ASSERT_TRUE(pump_until([&] { return app.dbg == nullptr; }, 30000)) << name;
        debug::breakpoints_clear_all();
    }
}

TEST_F(Dbg, StartSendsInitializeAndLaunchWithTheTokenizedCommandLine) {
    write_script({"expect initialize", "reply", "expect launch", "reply"});
    act(Action::DbgStart, "./build/app --port 8080 two\\ words");
    EXPECT_EQ(status(), "dbg: booting");
    ASSERT_NE(app.dbg, nullptr);
    ASSERT_TRUE(pump_until([&] { return requests().size() >= 2; }));
    std::vector<std::string> r = requests();
    auto first = boost::json::parse(r[0]).as_object();
    EXPECT_EQ(first.at("seq").as_int64(), 1);
    EXPECT_EQ(first.at("command").as_string(), "initialize");
    auto launch = boost::json::parse(r[1]).as_object();
    EXPECT_EQ(launch.at("seq").as_int64(), 2);
    const auto& a = launch.at("arguments").as_object();
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(a.at("program").as_string(), std::string(cwd) + "/build/app");
    EXPECT_EQ(a.at("cwd").as_string(), cwd);
    const auto& args = a.at("args").as_array();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0].as_string(), "--port");
    EXPECT_EQ(args[1].as_string(), "8080");
    EXPECT_EQ(args[2].as_string(), "two words");
    const auto& init = a.at("initCommands").as_array();
    ASSERT_EQ(init.size(), 2u);
    EXPECT_EQ(init[0].as_string().size(), 498u);
    EXPECT_EQ(init[1].as_string(), "type summary add string -F __odin_str");
    EXPECT_EQ(std::string(debug::launch_cmdline()), "./build/app --port 8080 two\\ words");
}

TEST_F(Dbg, ABreakpointStopEvaluationAndStopThroughTheMessageWindow) {
    std::vector<std::string> s = start_and_stop();
    for (const char* more :
         {"expect evaluate", "reply {\"result\":\"7\",\"type\":\"int\",\"variablesReference\":0}",
          "expect disconnect", "reply", "event terminated"})
        s.push_back(more);
    write_script(s);
    windows::load_file_into_editor(focused(), src);
    act(Action::DbgToggleBreakpoint, src, 1);
    EXPECT_EQ(status(), "dbg: breakpoint set at t.c:2");
    act(Action::DbgStart, "./t");
    ASSERT_TRUE(pump_until([&] { return status() == "dbg: paused at t.c:2"; })) << status();
    ASSERT_TRUE(pump_until([&] { return !debug::locals().empty(); }));
    EXPECT_EQ(editor::editor_path(focused()), src);
    EXPECT_EQ(focused()->cursor->line, 1);
    ASSERT_NE(debug::pane_editor, nullptr);
    EXPECT_NE(std::string(editor::_rope_text(debug::pane_editor->rope)).find("     a = 3 (int)"),
              std::string::npos);
    const debug::Breakpoint_List* bps = debug::breakpoints_find(src);
    ASSERT_NE(bps, nullptr);
    EXPECT_TRUE((*bps)[0].verified);

    act(Action::DbgStart, "./t");
    EXPECT_EQ(status(), "dbg: already running \xE2\x80\x94 :dbg stop first");

    act(Action::DbgEval, "a+b");
    ASSERT_TRUE(pump_until([&] { return status() == "= 7 (int)"; })) << status();

    windows::Dbg_Proc* rec = app.dbg;
    pid_t pid = rec->process.pid;
    act(Action::DbgStop);
    EXPECT_EQ(status(), "dbg: shutting down");
    ASSERT_TRUE(pump_until([&] { return app.dbg == nullptr; }));
    EXPECT_EQ(status(), "dbg: terminated");
    EXPECT_EQ(::kill(pid, 0), -1) << "the adapter is gone and reaped";
    EXPECT_EQ(debug::session, nullptr);
    act(Action::DbgStop);
    EXPECT_EQ(status(), "dbg: not running");
}

// The adapter's output handled one chunk at a time, and the same bytes queued as one run: the
// [debug] pane ends with the same text and rows, as a rebuild from scratch gives them, and the
// run rebuilt it once where the single chunks rebuilt it for each.
TEST_F(Dbg, QueuedOutputChunksRebuildThePaneOnceWithTheSameRows) {
    std::string bytes;
    for (int i = 0; i < 2500; ++i) { // more lines than the pane shows
        std::string text = "line " + std::to_string(i);
        if (i % 7 == 0) text += "\\t\\u001b[31mred\\u001b[0m";
        text += i % 11 == 0 ? " cut " : "\\n"; // a line continued by the next event
        std::string body =
            R"({"seq":0,"type":"event","event":"output","body":{"category":"stdout","output":")" +
            text + R"("}})";
        bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    struct Shown {
        std::string text;
        std::vector<std::tuple<int, int, int>> rows;
        int64_t rebuilds = 0;
    };
    auto run = [&](bool one_at_a_time) {
        // The adapter's last words open the pane; then it is silent.
        write_script({"expect initialize", "reply {}", "expect launch", "reply",
                      "event initialized", "expect configurationDone", "reply",
                      R"(event output {"category":"stdout","output":"ready\n"})"});
        act(Action::DbgStart, "./t");
        EXPECT_TRUE(pump_until(
            [&] { return app.dbg && debug::output_text(app.dbg->client).find("ready") == 0; }));
        Shown shown;
        EXPECT_NE(debug::pane_editor, nullptr);
        if (!app.dbg || !debug::pane_editor) return shown;
        int64_t before = debug::pane_editor->edit_count;
        for (size_t at = 0; at < bytes.size(); at += 997) {
            windows::dbg_post_chunk(app.dbg, bytes.substr(at, 997));
            if (one_at_a_time) {
                EXPECT_TRUE(pump_until([&] { return app.dbg->chunks_queued == 0; }));
            }
        }
        EXPECT_TRUE(pump_until([&] { return app.dbg->chunks_queued == 0; }));
        shown.rebuilds = debug::pane_editor->edit_count - before;
        shown.text = editor::_rope_text(debug::pane_editor->rope);
        for (const debug::Pane_Row& r : debug::pane_rows())
            shown.rows.emplace_back(int(r.kind), int(r.section), int(r.index));
        debug::refresh_panes();
        EXPECT_EQ(std::string(editor::_rope_text(debug::pane_editor->rope)), shown.text)
            << "the pane was left behind the output";
        windows::dbg_end_session(app);
        return shown;
    };
    Shown single = run(true);
    Shown queued = run(false);
    size_t chunks = bytes.size() / 997;
    EXPECT_GE(single.rebuilds, int64_t(chunks / 2));
    EXPECT_LE(queued.rebuilds, 2);
    EXPECT_NE(queued.text.find("line 2499"), std::string::npos);
    EXPECT_EQ(queued.text, single.text);
    EXPECT_EQ(queued.rows, single.rows);
}

// While paused, every key that leaves the cursor on another identifier asks for its value once;
// keys that leave it on the same identifier show the stored text again without asking; the answer
// goes to the editor the identifier is in, also when another pane has the focus by then.
// The reader frames and parses the adapter's output where it reads it: each message it completes
// is posted as one parsed record of the session, whatever chunks the bytes came in, and a message
// cut across chunks is posted once it is whole.
TEST(Dbg_Reader, PostsEachMessageParsedAndWhole) {
    static std::vector<windows::Dbg_Chunk*> posted;
    posted.clear();
    windows::Dbg_Proc rec;
    rec.generation = 7;
    rec.window.post = [](void*, uint32_t message, uintptr_t, intptr_t lparam) {
        EXPECT_EQ(message, windows::wm_dbg_chunk);
        posted.push_back(reinterpret_cast<windows::Dbg_Chunk*>(lparam));
        return true;
    };
    auto output = [](std::string_view text) {
        std::string body = R"({"seq":0,"type":"event","event":"output","body":{"output":")" +
                           std::string(text) + R"("}})";
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string cut = output("d");
    EXPECT_TRUE(
        windows::dbg_post_chunk(&rec, output("a") + output("b") + output("c") + cut.substr(0, 10)));
    EXPECT_EQ(posted.size(), 3u) << "one record for each whole message";
    EXPECT_TRUE(windows::dbg_post_chunk(&rec, cut.substr(10)));
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(rec.chunks_queued, 4);
    std::string seen;
    for (windows::Dbg_Chunk* c : posted) {
        EXPECT_EQ(c->generation, 7u);
        ASSERT_NE(c->message, nullptr);
        ASSERT_NE(c->message->arena, nullptr) << c->message->error;
        seen += c->message->arena->root.at("body").at("output").as_string().c_str();
        windows::free_app_payload(windows::wm_dbg_chunk, c);
    }
    EXPECT_EQ(seen, "abcd");
}

TEST_F(Dbg, TheIdentifierUnderTheCursorIsEvaluatedOnceAndItsValueShownWhereItIs) {
    std::vector<std::string> s = start_and_stop();
    for (const char* more :
         {"auto evaluate {\"result\":\"3\",\"type\":\"int\",\"variablesReference\":0}",
          "expect disconnect", "reply", "event terminated"})
        s.push_back(more);
    write_script(s);
    ASSERT_TRUE(run_to_the_stop()) << status();
    editor::Editor* source = focused();
    ASSERT_EQ(editor::editor_path(source), src);
    auto evaluated = [&](std::string_view expression) {
        int n = 0;
        for (const std::string& r : requests()) {
            boost::json::object o = boost::json::parse(r).as_object();
            if (o.at("command").as_string() == "evaluate" &&
                o.at("arguments").at("expression").as_string() == expression)
                ++n;
        }
        return n;
    };
    // Onto `a` of "    int a = 3;", then away to another pane before the answer is read.
    windows_test::type_keys("0fa\x17w");
    ASSERT_NE(focused(), source);
    ASSERT_TRUE(pump_until([&] { return source->status.view() == "a = 3 (int)"; }))
        << source->status.view();
    EXPECT_NE(focused()->status.view(), "a = 3 (int)") << "not the pane that has the focus";
    EXPECT_EQ(evaluated("a"), 1);
    // Back, and keys that keep the cursor on `a`: no new request, the value shown again.
    windows_test::type_keys("\x17w");
    ASSERT_EQ(focused(), source);
    for (const char* keys : {";", "zz"}) {
        source->status.clear();
        windows_test::type_keys(keys);
        pump_for(100);
        EXPECT_EQ(source->status.view(), "a = 3 (int)") << keys;
    }
    EXPECT_EQ(evaluated("a"), 1) << "one request for the identifier";
    // Another identifier is asked for, once.
    windows_test::type_keys("0w");
    ASSERT_TRUE(pump_until([&] { return source->status.view() == "int = 3 (int)"; }))
        << source->status.view();
    EXPECT_EQ(evaluated("int"), 1);
    EXPECT_EQ(evaluated("a"), 1);
}

// The value tip's keys: it opens on K with its root expanded; on a member `h` selects the parent,
// on an expanded row it collapses it, at the collapsed root it does nothing; `l` expands again.
TEST_F(Dbg, TheValueTipsKeysCollapseGoToTheParentAndStopAtTheRoot) {
    std::vector<std::string> s = start_and_stop();
    s.insert(s.begin(), "auto evaluate {\"result\":\"{...}\",\"type\":\"point\","
                        "\"variablesReference\":9}");
    for (const char* more :
         {"auto variables {\"variables\":[{\"name\":\"x\",\"value\":\"1\",\"type\":"
          "\"int\",\"variablesReference\":0},{\"name\":\"y\",\"value\":\"2\",\"type\":"
          "\"int\",\"variablesReference\":0}]}",
          "expect disconnect", "reply", "event terminated"})
        s.push_back(more);
    write_script(s);
    ASSERT_TRUE(run_to_the_stop()) << status();
    // The shape of the tip: its rows (name, depth, expanded) and the selected row.
    struct Tip {
        std::vector<std::string> rows;
        int32_t selected;
        bool operator==(const Tip&) const = default;
    };
    auto tip = [] {
        Tip t{{}, float_::state.selected};
        for (const debug::Var_Row& r : debug::tip_rows())
            t.rows.push_back(std::string(size_t(r.depth) * 2, ' ') + std::string(r.name) +
                             (r.expanded ? " -" : ""));
        return t;
    };
    auto open = [] { return float_::state.open && float_::state.kind == float_::Kind::DebugTip; };
    windows_test::type_keys("0faK");
    ASSERT_TRUE(pump_until([&] { return open() && debug::tip_rows().size() == 3; }));
    const Tip expanded{{"a -", "  x", "  y"}, 0};
    EXPECT_EQ(tip(), expanded);
    struct Step {
        const char* keys;
        Tip after;
    } steps[] = {
        {"jj", {{"a -", "  x", "  y"}, 2}},
        {"h", {{"a -", "  x", "  y"}, 0}}, // a member: its parent
        {"h", {{"a"}, 0}},                 // expanded: collapsed
        {"h", {{"a"}, 0}},                 // the collapsed root: nothing further
    };
    for (const Step& st : steps) {
        windows_test::type_keys(st.keys);
        pump_for(50);
        EXPECT_TRUE(open()) << st.keys;
        EXPECT_EQ(tip(), st.after) << st.keys;
    }
    windows_test::type_keys("l");
    ASSERT_TRUE(pump_until([&] { return debug::tip_rows().size() == 3; }));
    EXPECT_EQ(tip(), expanded);
    windows_test::type_keys("q");
    EXPECT_FALSE(float_::state.open);
}

TEST_F(Dbg, TheEndOfTheAdaptersOutputEndsTheSession) {
    write_script({"expect initialize", "exit 0"});
    act(Action::DbgStart, "./t");
    ASSERT_NE(app.dbg, nullptr);
    ASSERT_TRUE(pump_until([&] { return app.dbg == nullptr; }));
    EXPECT_EQ(status(), "dbg: terminated");
    act(Action::DbgStatus);
    EXPECT_EQ(status(), "dbg: idle");
}

// The [debug] pane's text, for the rows it shows.
std::string pane_text() {
    return debug::pane_editor ? std::string(editor::_rope_text(debug::pane_editor->rope))
                              : std::string();
}

// An adapter that dies while its program is paused takes its session's rows with it: the pane
// shows none of the dead session's variables or frames.
TEST_F(Dbg, TheAdaptersDeathLeavesNoRowsOfItsSessionInThePane) {
    std::vector<std::string> s = start_and_stop();
    s.push_back("exit 1");
    write_script(s);
    windows::load_file_into_editor(focused(), src);
    act(Action::DbgToggleBreakpoint, src, 1);
    act(Action::DbgStart, "./t");
    ASSERT_TRUE(pump_until([&] { return app.dbg == nullptr; })) << status();
    EXPECT_EQ(status(), "dbg: terminated");
    ASSERT_NE(debug::pane_editor, nullptr);
    const std::string text = pane_text();
    EXPECT_EQ(text.find("a = 3"), std::string::npos) << text;
    EXPECT_EQ(text.find("main"), std::string::npos) << text;
    EXPECT_NE(text.find("session ended"), std::string::npos) << text;
}

// The watches outlive the session that died, their values do not: the pane keeps the
// expressions and shows none of the values the dead session gave them.
TEST_F(Dbg, TheAdaptersDeathLeavesTheWatchesWithoutItsValues) {
    std::vector<std::string> s = start_and_stop();
    for (const char* more :
         {"expect evaluate", "reply {\"result\":\"41\",\"type\":\"long\",\"variablesReference\":0}",
          "expect continue", "exit 1"})
        s.push_back(more);
    write_script(s);
    windows::load_file_into_editor(focused(), src);
    act(Action::DbgToggleBreakpoint, src, 1);
    act(Action::DbgStart, "./t");
    ASSERT_TRUE(pump_until([&] { return !debug::locals().empty(); })) << status();
    act(Action::DbgWatchAdd, "a+38");
    ASSERT_TRUE(pump_until([&] { return pane_text().find("41") != std::string::npos; }))
        << pane_text();
    act(Action::DbgContinue);
    ASSERT_TRUE(pump_until([&] { return app.dbg == nullptr; })) << status();
    ASSERT_EQ(debug::watches().size(), 1u);
    EXPECT_EQ(debug::watches()[0].expression, "a+38");
    const std::string text = pane_text();
    EXPECT_NE(text.find("a+38"), std::string::npos) << text;
    EXPECT_EQ(text.find("41"), std::string::npos) << text;
    EXPECT_EQ(text.find("long"), std::string::npos) << text;
}

// `:dbg stop` shows its state in the pane's toolbar at once, before the adapter answers.
TEST_F(Dbg, StopShowsTheNewStateInTheToolbarAtOnce) {
    write_script(start_and_stop());
    windows::load_file_into_editor(focused(), src);
    act(Action::DbgToggleBreakpoint, src, 1);
    act(Action::DbgStart, "./t");
    ASSERT_TRUE(pump_until([&] { return pane_text().find("a = 3") != std::string::npos; }));
    ASSERT_NE(pane_text().find("paused"), std::string::npos) << pane_text();
    act(Action::DbgStop);
    const std::string text = pane_text();
    EXPECT_EQ(text.substr(0, text.find('\n')).find("paused"), std::string::npos) << text;
    EXPECT_NE(text.substr(0, text.find('\n')).find("stopping"), std::string::npos) << text;
}

// An adapter that does not end after `:dbg stop` (it never answers, or it is stopped) is killed
// once the bound has passed, the status line says so, and a new session starts again.
TEST_F(Dbg, StopKillsAnAdapterThatDoesNotEndAndANewSessionStarts) {
    const int64_t saved = windows::dbg_stop_grace_ms;
    windows::dbg_stop_grace_ms = 300;
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "a stopped adapter" : "an adapter that never answers");
        write_script(start_and_stop()); // past the script it reads and answers nothing
        windows::load_file_into_editor(focused(), src);
        debug::breakpoints_clear_all();
        act(Action::DbgToggleBreakpoint, src, 1);
        act(Action::DbgStart, "./t");
        ASSERT_TRUE(pump_until([&] { return !debug::locals().empty(); })) << status();
        pid_t pid = app.dbg->process.pid;
        if (stopped) {
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        }
        act(Action::DbgStop);
        EXPECT_EQ(status(), "dbg: shutting down");
        ASSERT_TRUE(pump_until([&] {
            windows::fire_timers();
            return app.dbg == nullptr;
        })) << status();
        EXPECT_EQ(status(), "dbg: the adapter did not end after :dbg stop \xE2\x80\x94 killed");
        EXPECT_EQ(::kill(pid, 0), -1) << "the adapter is gone and reaped";
        EXPECT_EQ(debug::session, nullptr);

        write_script({"expect initialize", "reply", "expect launch", "reply"});
        act(Action::DbgStart, "./t");
        EXPECT_EQ(status(), "dbg: booting");
        ASSERT_NE(app.dbg, nullptr);
        windows::dbg_end_session(app);
    }
    windows::dbg_stop_grace_ms = saved;
}

TEST_F(Dbg, RestartEndsTheSessionAndStartsTheSameCommandLineAgain) {
    act(Action::DbgRestart);
    EXPECT_EQ(status(), "dbg: no previous :dbg to restart");
    write_script({"expect initialize", "reply", "expect launch", "reply"});
    act(Action::DbgStart, "./t -v");
    ASSERT_NE(app.dbg, nullptr);
    uint64_t first = app.dbg->generation;
    ASSERT_TRUE(pump_until([&] { return requests().size() >= 2; }));
    act(Action::DbgRestart);
    ASSERT_NE(app.dbg, nullptr);
    EXPECT_NE(app.dbg->generation, first);
    EXPECT_EQ(status(), "dbg: booting");
    // Nothing the first adapter still had queued reaches or ends the new session.
    pump_for(200);
    EXPECT_NE(app.dbg, nullptr);
    ASSERT_TRUE(pump_until([&] { return requests().size() >= 4; }));
    auto launch = boost::json::parse(requests()[3]).as_object();
    EXPECT_EQ(launch.at("arguments").at("args").as_array().size(), 1u);
}

// A failed write to the adapter says the session is dead, in a popup and on the status line;
// a writer tag that names no subsystem shows nothing.
TEST_F(Dbg, AFailedWriteToTheAdapterIsReportedAndUnknownTagsAreIgnored) {
    struct Case {
        uintptr_t tag;
        std::vector<std::string> popups;
        std::string status;
    } cases[] = {
        {windows::Writer_Debug_Adapter,
         {"dbg: write to adapter failed \xE2\x80\x94 session dead (:dbg restarts)",
          "dbg: adapter stdin write failed"},
         "dbg: adapter stdin write failed"},
        {0, {}, ""},
        {5, {}, ""},
    };
    for (const Case& k : cases) {
        editor::status_popups = {};
        focused()->status.clear();
        windows::window_proc(windows::wm_writer_failed, k.tag, 0);
        std::vector<std::string> shown;
        for (int64_t i = 0; i < editor::status_popups.count; ++i) {
            shown.emplace_back(editor::status_popups.entries[i].text,
                               size_t(editor::status_popups.entries[i].len));
            EXPECT_EQ(editor::status_popups.entries[i].duration, 3000);
        }
        EXPECT_EQ(shown, k.popups) << k.tag;
        EXPECT_EQ(focused()->status.view(), k.status) << k.tag;
    }
}

TEST_F(Dbg, RefusalsAndFailuresSayWhy) {
    struct Case {
        const char* name;
        const char* adapter;
        const char* launch;
        const char* want;
    } cases[] = {
        {"blanks only", FAKE_DAP, " \t ",
         "dbg: no run command \xE2\x80\x94 :run set <cmd>, then :run debug"},
        {"adapter missing", "/nonexistent/lldb-dap", "./t",
         "dbg: `/nonexistent/lldb-dap` not found \xE2\x80\x94 set $LLDB_DAP?"},
    };
    for (const Case& k : cases) {
        testsupport::Scoped_Env env("LLDB_DAP", k.adapter);
        windows::dbg_proc_start(app, k.launch);
        EXPECT_EQ(status(), k.want) << k.name;
        EXPECT_EQ(app.dbg, nullptr) << k.name;
    }
    act(Action::DbgRunToCursor, src, 3);
    EXPECT_EQ(status(), "dbg: not running");
    act(Action::DbgEval, "a");
    EXPECT_EQ(status(), "dbg: not running");
    act(Action::DbgWatchAdd, "a");
    EXPECT_EQ(status(), "dbg: watch add failed");
}

TEST_F(Dbg, ASecondStartIsRefusedWhileAnotherBackendsSessionIsRegistered) {
    debug::Client* vm = debug::create();
    vm->backend = debug::Backend_Kind::Dart_Vm;
    debug::session_register(vm);
    write_script({"expect initialize", "reply"});
    act(Action::DbgStart, "./t");
    EXPECT_EQ(status(), "dbg: already running \xE2\x80\x94 :dbg stop first");
    EXPECT_EQ(app.dbg, nullptr);
    editor::Editor* e = focused();
    e->action_word.set("pkg.test_x");
    act(Action::DbgTestStart, src);
    EXPECT_EQ(status(), "dbg-test: dbg already running \xE2\x80\x94 :dbg stop first");
    debug::session_register(nullptr);
    debug::destroy(vm);
}

// The [memory] view as keys reach it: `:mem` resolves and reads, `]` pages, `b` shows bits, a
// step re-reads the page shown, and the end of the session takes the pane away.
// (Results panes have no command line, so the step comes as its Action.)
TEST_F(Dbg, TheMemoryViewReadsPagesAndFollowsAStep) {
    const std::string frame_at_3 =
        "reply {\"stackFrames\":[{\"id\":1,\"name\":\"main\",\"line\":3,\"source\":{"
        "\"path\":\"" +
        src + "\"}}]}";
    const std::string pointer = "reply {\"result\":\"0x00007ffc00001000\",\"type\":\"int *\"}";
    ASSERT_NO_FATAL_FAILURE(stop_with_memory_reads({
        "expect evaluate",
        pointer,
        "expect readMemory",
        "reply {\"address\":\"0x7ffc00001000\",\"data\":\"aGVsbG8gb2Rpbg==\","
        "\"unreadableBytes\":10}",
        // Every read resolves the expression again: the page is an offset from it.
        "expect evaluate",
        pointer,
        "expect readMemory",
        "reply {\"address\":\"0x7ffc00001014\",\"data\":\"QUJD\"}",
        "expect next",
        "reply",
        "event stopped {\"reason\":\"step\",\"threadId\":1}",
        "expect stackTrace",
        frame_at_3,
        "expect scopes",
        "reply {\"scopes\":[{\"name\":\"Locals\",\"variablesReference\":5}]}",
        "expect evaluate",
        pointer,
        "expect variables",
        "reply {\"variables\":[]}",
        "expect readMemory",
        "reply {\"address\":\"0x7ffc00001014\",\"data\":\"WFla\"}",
        "expect disconnect",
        "reply",
        "event terminated",
    }));
    auto text = memory_text;
    windows_test::type_keys(":mem &a 20\r");
    ASSERT_NE(debug::mem_view.editor, nullptr);
    EXPECT_EQ(focused(), debug::mem_view.editor);
    ASSERT_TRUE(pump_until([&] { return text().find("20 bytes") != std::string::npos; })) << text();
    EXPECT_EQ(text(), "&a  @ 0x7ffc00001000  20 bytes  hex\n\n"
                      "0x00007ffc00001000  68 65 6c 6c 6f 20 6f 64  69 6e ?? ?? ?? ?? ?? ??  "
                      "|hello od in??????|\n"
                      "0x00007ffc00001010  ?? ?? ?? ??" +
                          std::string(37, ' ') + "  |????|");
    windows_test::type_keys("]");
    ASSERT_TRUE(pump_until([&] { return text().find("|ABC|") != std::string::npos; }))
        << text() << testing::PrintToString(requests());
    EXPECT_EQ(text().substr(0, 40), "&a  @ 0x7ffc00001014  3 bytes  hex\n\n0x00");
    windows_test::type_keys("b");
    EXPECT_NE(text().find("0x00007ffc00001014  01000001 01000010 01000011"), std::string::npos)
        << text();
    act(Action::DbgStepOver);
    ASSERT_TRUE(pump_until([&] { return text().find("|XYZ|") != std::string::npos; })) << text();
    EXPECT_NE(text().find("01011000"), std::string::npos) << "still in binary: " << text();
    // The step's re-read asked for the page that was showing.
    std::vector<std::string> r = requests();
    std::vector<std::string> reads;
    for (const std::string& body : r) {
        auto o = boost::json::parse(body).as_object();
        if (o.at("command").as_string() == "readMemory")
            reads.push_back(std::string(o.at("arguments").at("memoryReference").as_string()) + "+" +
                            std::to_string(o.at("arguments").at("count").as_int64()));
    }
    EXPECT_EQ(reads, (std::vector<std::string>{"0x7ffc00001000+20", "0x7ffc00001014+20",
                                               "0x7ffc00001014+20"}));
    act(Action::DbgStop);
    ASSERT_TRUE(pump_until([&] { return app.dbg == nullptr; }));
    EXPECT_EQ(debug::mem_view.editor, nullptr);
    EXPECT_EQ(std::string(debug::mem_view.expression), "&a");
    act(Action::DbgMemView);
    EXPECT_EQ(status(), "dbg: not running");
}

// An adapter that answers with more than was asked for, bytes or a count of unreadable ones of
// 2^62: the view shows the count asked for.
TEST_F(Dbg, TheMemoryViewShowsNoMoreThanTheCountAskedFor) {
    debug::mem_view.format = 0; // hex: the format outlives sessions, and earlier tests'
    ASSERT_NO_FATAL_FAILURE(stop_with_memory_reads({
        "expect readMemory",
        "reply {\"address\":\"0x7ffc00001000\",\"data\":\"aGVsbG8=\","
        "\"unreadableBytes\":4611686018427387904}",
        "expect readMemory",
        "reply {\"address\":\"0x7ffc00001000\",\"data\":"
        "\"aGVsbG8gb2RpbiwgdGhpcyBpcyB0aGlydHkhISEh\",\"unreadableBytes\":9}",
        "expect disconnect",
        "reply",
        "event terminated",
    }));
    auto text = memory_text;
    editor::Editor* source = focused();
    windows_test::type_keys(":mem 0x7ffc00001000 20\r");
    ASSERT_TRUE(pump_until([&] { return text().find("20 bytes") != std::string::npos; })) << text();
    EXPECT_EQ(text(), "0x7ffc00001000  @ 0x7ffc00001000  20 bytes  hex\n\n"
                      "0x00007ffc00001000  68 65 6c 6c 6f ?? ?? ??  ?? ?? ?? ?? ?? ?? ?? ??  "
                      "|hello??? ????????|\n"
                      "0x00007ffc00001010  ?? ?? ?? ??" +
                          std::string(37, ' ') + "  |????|");
    panetree::focus_editor_any_tab(source);
    windows_test::type_keys(":mem 0x7ffc00001000 20\r");
    ASSERT_TRUE(pump_until([&] { return text().find("|hello od in, this|") != std::string::npos; }))
        << text();
    EXPECT_NE(text().find("20 bytes"), std::string::npos) << text();
    EXPECT_NE(text().find("| is |"), std::string::npos) << text();
    act(Action::DbgStop);
    ASSERT_TRUE(pump_until([&] { return app.dbg == nullptr; }));
}

// `m` on a local's row of the [debug] pane opens the memory view at that variable.
TEST_F(Dbg, MOnALocalsRowOpensTheMemoryViewAtIt) {
    ASSERT_NO_FATAL_FAILURE(stop_with_memory_reads({
        "expect evaluate",
        "reply {\"result\":\"0x00007ffc00002000\",\"type\":\"int *\"}",
        "expect readMemory",
        "reply {\"address\":\"0x7ffc00002000\",\"data\":\"QUJD\"}",
        "expect disconnect",
        "reply",
        "event terminated",
    }));
    ASSERT_NE(debug::pane_editor, nullptr);
    int64_t row = -1;
    const auto& rows = debug::pane_rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == debug::Pane_Row_Kind::Local) row = int64_t(i);
    ASSERT_GE(row, 0);
    panetree::focus_editor_any_tab(debug::pane_editor);
    // The toolbar row names no value: nothing opens, nothing is asked.
    debug::pane_editor->cursor->line = 0;
    debug::pane_editor->cursor->col = 0;
    ASSERT_NE(rows[0].kind, debug::Pane_Row_Kind::Local);
    windows_test::type_keys("m");
    EXPECT_EQ(debug::mem_view.editor, nullptr);
    debug::pane_editor->cursor->line = row;
    windows_test::type_keys("m");
    ASSERT_NE(debug::mem_view.editor, nullptr) << status();
    EXPECT_EQ(std::string(debug::mem_view.expression), "a");
    auto text = [] { return std::string(editor::_rope_text(debug::mem_view.editor->rope)); };
    ASSERT_TRUE(pump_until([&] { return text().find("|ABC|") != std::string::npos; })) << text();
    EXPECT_EQ(text().rfind("a  @ 0x7ffc00002000  ", 0), 0u) << text();
    act(Action::DbgStop);
    ASSERT_TRUE(pump_until([&] { return app.dbg == nullptr; }));
}

// `:run debug` with a build command: the build runs in a shell pane, and the debugger starts
// only once it has ended with exit code 0.
TEST_F(Dbg, RunDebugBuildsInAShellPaneFirstAndDebugsOnlyAfterSuccess) {
    write_script({"expect initialize", "reply", "expect launch", "reply"});
    const std::string marker = dir / "built";
    run_cfg::run_cmd_set("./t");
    run_cfg::build_cmd_set("sleep 0.3; touch '" + marker + "'");
    editor::Editor* source = focused();
    windows_test::type_keys(":run debug\r");
    EXPECT_EQ(app.dbg, nullptr) << "nothing is debugged while the build runs";
    EXPECT_EQ(editor::editor_path(focused()).substr(0, 9), "[! sleep ");
    ASSERT_TRUE(pump_until([&] { return app.dbg != nullptr; }));
    EXPECT_TRUE(platform::fs::exists(marker)) << "the build had finished";
    ASSERT_TRUE(pump_until([&] { return requests().size() >= 2; }));
    auto launch = boost::json::parse(requests()[1]).as_object();
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(launch.at("arguments").at("program").as_string(), std::string(cwd) + "/t");
    windows::dbg_end_session(app);

    // A failed build starts nothing.
    ::unlink(log.c_str());
    run_cfg::build_cmd_set("exit 4");
    panetree::focus_editor(source);
    windows_test::type_keys(":run debug\r");
    ASSERT_TRUE(pump_until([&] {
        return status() == "build failed (exit 4) \xE2\x80\x94 debugger not started";
    })) << status();
    pump_for(100);
    EXPECT_EQ(app.dbg, nullptr);
    EXPECT_TRUE(requests().empty());
    run_cfg::run_cfg_clear();
}

TEST_F(Dbg, TheAdapterIsFoundAsTheEnvironmentAndThePathSay) {
    testsupport::Temp_Dir bin;
    std::string fake = bin / "lldb-dap";
    testsupport::write_text(fake, "#!/bin/sh\n");
    ::chmod(fake.c_str(), 0755);
    {
        testsupport::Scoped_Env env("LLDB_DAP", "/opt/my dap");
        EXPECT_EQ(windows::dbg_find_adapter(), "/opt/my dap");
    }
    testsupport::Scoped_Env empty("LLDB_DAP", "");
    {
        testsupport::Scoped_Env path("PATH", bin.path.c_str());
        EXPECT_EQ(windows::dbg_find_adapter(), fake) << "empty counts as unset";
    }
    testsupport::Scoped_Env path("PATH", dir.path.c_str());
    EXPECT_EQ(windows::dbg_find_adapter(), "lldb-dap-19");
}

// Where a debugger Action changes what the project file keeps, the project is saved after it.
TEST(DbgRows, TheProjectIsSavedAfterExactlyTheActionsThatChangeItsLines) {
    const Action saved[] = {Action::DbgToggleBreakpoint,
                            Action::DbgWatchAdd,
                            Action::DbgWatchRemove,
                            Action::RunCmdSet,
                            Action::DbgSetConditionalBreakpoint,
                            Action::RunDbgCmdSet,
                            Action::RunBuildCmdSet,
                            Action::DbgAddWatch,
                            Action::DbgToggleBreakpointEnabled};
    for (const windows::Action_Row& r : windows::debug_rows()) {
        bool want = std::find(std::begin(saved), std::end(saved), r.action) != std::end(saved);
        EXPECT_EQ(bool(r.flags & windows::Then_Save), want) << int(r.action);
    }
}

} // namespace
