// The VM-service client's messages through the program's own message window and the debugger
// Actions through the dispatcher, with a connection record the test builds itself and replies
// written as the VM service writes them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/debug/pane_rows.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/editor/editor.h"
#include "core/flutter/vm_client.h"
#include "core/flutter_cfg/flutter_cfg.h"
#include "core/panetree/ops.h"
#include "core/panetree/tree_test_support.h"
#include "platform/event_loop.h"
#include "platform/timers.h"
#include "tests/support/temp_dir.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/base/files.h"
#include "windows/base/post.h"
#include "windows/debug_host_test_support.h"
#include "windows/key_test_support.h"
#include "windows/message_pump_test_support.h"
#include "windows/message_window.h"
#include "windows/workers/dbg_proc.h"
#include "windows/workers/vm_connection.h"

namespace {

using windows_test::pump_for;
using windows_test::pump_until;

using editor::Action;
using V = std::vector<std::string>;

// Drives a VM-service debug session end to end by posting JSON texts to the program's message
// window and checking what comes back out. A test connects, then alternates replies and stream
// events with reads of the client's outbound queue, the focused editor's status and the debugger's
// pane. The window, the connection generation and the current session are shared program state, so
// the fixture publishes its connection on the app and withdraws it before destroying it. Request
// ids run in sequence from 1, which lets a reply name the request it answers.
struct VmDispatch : panetree_test::Tree_Test {
    testsupport::Temp_Dir dir;
    windows::App& app = windows::app;
    // Owned by the fixture. The app's vm pointer only borrows it, so one test can clear that
    // pointer while the record stays alive for close().
    windows::Vm_Connection* conn = nullptr;
    std::string src;

    void SetUp() override {
        Tree_Test::SetUp();
        ASSERT_TRUE(windows_test::debug_host_up());
        flutter_cfg::run_cfg_clear();
        // The app/lib layout is what ties the file to the URI package:app/main.dart used in the
        // replies: breakpoints go out under that URI, and stops reported under it come back to
        // this path.
        std::filesystem::create_directories(dir / "app/lib");
        src = dir / "app/lib/main.dart";
        testsupport::write_text(src, "void main() {\n  var xs = [1, 2, 3];\n  print(xs);\n}\n");
    }
    // The connection goes first, while the debug host is still up, and the base fixture last, the
    // reverse of the setup order.
    void TearDown() override {
        close();
        windows_test::debug_host_down();
        Tree_Test::TearDown();
    }
    // A connection as the transport publishes it: bound client and debug client, no socket.
    void connect() {
        conn = new windows::Vm_Connection;
        conn->client = flutter::vm_create();
        conn->debug = debug::create();
        // Binds the two clients and queues the opening requests, getVM with id 1 among them.
        // Without a reply the client stays in Connecting.
        flutter::vm_connect(conn->client, conn->debug, "ws://127.0.0.1:8181/abc=/ws");
        // The new number makes messages posted for an earlier connection stale. It is stored on
        // the record and in the global counter that the handler compares with.
        conn->generation = ++windows::vm_generation;
        app.vm = conn;
    }
    // Does nothing without a connection, so tests that didn't connect can still tear down. The
    // app's pointer is cleared and the generation raised before anything is destroyed: a message
    // still waiting in the queue then fails the generation check and is freed without touching the
    // deleted clients.
    void close() {
        if (!conn) return;
        app.vm = nullptr;
        ++windows::vm_generation;
        flutter::vm_destroy(conn->client);
        debug::destroy(conn->debug);
        delete conn;
        conn = nullptr;
    }
    // One text as the reader thread posts it.
    void post(std::string_view text, int64_t generation = -1) {
        // The handler takes over the record and its bytes and releases them through
        // free_app_payload, so the test must not touch either after posting.
        auto* m = static_cast<windows::Vm_Message_Msg*>(
            app_memory::c_malloc(sizeof(windows::Vm_Message_Msg)));
        // An empty text still gets a one-byte block. The bytes carry no terminator; the length
        // alone marks their end.
        m->bytes = static_cast<char*>(app_memory::c_malloc(text.size() ? text.size() : 1));
        std::memcpy(m->bytes, text.data(), text.size());
        m->length = int32_t(text.size());
        // A negative argument stands for the current generation; other values are used as given,
        // which is how a test builds a stale message.
        m->generation = generation < 0 ? windows::vm_generation : generation;
        ASSERT_TRUE(windows::post_message(windows::event_loop_target(), windows::wm_vm_message, 0,
                                          reinterpret_cast<intptr_t>(m)));
        // Runs the message loop so that the handler has processed the text before the caller
        // checks its effects.
        pump_for(5);
    }
    void reply(int64_t id, std::string_view result) {
        post("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
             ",\"result\":" + std::string(result) + "}");
    }
    void debug_event(std::string_view kind) {
        post(
            R"({"jsonrpc":"2.0","method":"streamNotify","params":{"streamId":"Debug","event":{"kind":")" +
            std::string(kind) + R"(","isolate":{"id":"isolates/1"}}}})");
    }
    // Empties the client's outbound queue, so a second call returns only what was queued since the
    // first. Tests also call it and drop the result to start from an empty queue.
    V sent() {
        V out;
        while (auto m = flutter::vm_pop_outbound_message(conn->client)) out.push_back(*m);
        return out;
    }
    // The id of the newest request, one below the next to be handed out. Use it before another
    // action queues a request, or the reply goes to the wrong one.
    int64_t last() const { return conn->client->next_id - 1; }
    std::string status() { return std::string(focused()->status.view()); }
    // An action reads its input from the editor it runs on, so text and line are stored there
    // before dispatch. Without an editor argument, the one focused at the moment of the call is
    // used.
    void act(Action a, std::string_view text = "", int64_t line = 0, editor::Editor* e = nullptr) {
        if (!e) e = focused();
        e->action_text.set(text);
        e->action_line = line;
        windows::handle_action(app, e, a);
    }
    std::string pane_text() {
        return debug::pane_editor ? std::string(editor::_rope_text(debug::pane_editor->rope)) : "";
    }
    // Up to the getIsolate reply: the isolate runnable in the package "app".
    void start() {
        // Answering getVM makes the client ask for the isolate, and that request has id 5. The
        // PauseStart event in the second reply means the isolate waits at its start, so
        // breakpoints can be set before it is resumed.
        connect();
        reply(1, R"({"type":"VM","isolates":[{"type":"@Isolate","id":"isolates/1"}]})");
        reply(
            5,
            R"({"runnable":true,"rootLib":{"uri":"package:app/main.dart"},"libraries":[{"uri":"package:app/main.dart"}],"pauseEvent":{"kind":"PauseStart"}})");
    }
};

// Two frames: main in the package's own file with one local, and a dart: library frame without
// locals. The list's kind and length give the pane row "xs = List(3)", and objects/1 is the id
// later used to fetch its members.
constexpr const char* stack =
    R"({"frames":[{"function":{"name":"main"},"location":{"script":{"uri":"package:app/main.dart"},"line":3},)"
    R"("vars":[{"name":"xs","value":{"kind":"List","length":3,"id":"objects/1","class":{"name":"_GrowableList"}}}]},)"
    R"({"function":{"name":"_startIsolate"},"location":{"script":{"uri":"dart:isolate-patch/isolate_patch.dart"},"line":300}}]})";

TEST_F(VmDispatch, AStopThroughTheMessageWindowShowsTheSourceFramesAndLocals) {
    act(Action::DbgToggleBreakpoint, src, 2);
    start();
    EXPECT_EQ(debug::session, conn->debug);
    V s = sent();
    ASSERT_GE(s.size(), 8u);
    EXPECT_EQ(s[0], R"({"jsonrpc":"2.0","id":1,"method":"getVM","params":{}})");
    EXPECT_EQ(
        s[6],
        R"({"jsonrpc":"2.0","id":7,"method":"addBreakpointWithScriptUri","params":{"isolateId":"isolates/1","scriptUri":"package:app/main.dart","line":3}})");
    EXPECT_EQ(s[7],
              R"({"jsonrpc":"2.0","id":8,"method":"resume","params":{"isolateId":"isolates/1"}})");
    reply(
        7,
        R"({"id":"breakpoints/1","resolved":true,"location":{"script":{"uri":"package:app/main.dart"},"line":3}})");
    EXPECT_TRUE(debug::breakpoints_find(src)->at(0).verified);

    debug_event("PauseBreakpoint");
    // The pause event makes the client request the stack, so the newest id belongs to that
    // request. The stop is shown from this reply.
    reply(last(), stack);
    EXPECT_EQ(status(), "dbg: paused at main.dart:3");
    EXPECT_EQ(editor::editor_path(focused()), src) << conn->debug->stop_file;
    EXPECT_EQ(focused()->cursor->line, 2);
    std::string pane = pane_text();
    EXPECT_NE(pane.find("main"), std::string::npos) << pane;
    EXPECT_NE(pane.find("_startIsolate"), std::string::npos) << pane;
    EXPECT_NE(pane.find("xs = List(3)"), std::string::npos) << pane;

    // Tab on the locals row in the [debug] pane asks the VM for the list's members.
    ASSERT_NE(debug::pane_editor, nullptr);
    size_t at = pane.find("xs = List(3)");
    // The number of newlines before the match is its zero-based row, the form the cursor takes.
    int64_t row = int64_t(std::count(pane.begin(), pane.begin() + ptrdiff_t(at), '\n'));
    // Typed keys go to the focused editor, so the pane needs the focus before Tab is sent.
    panetree::focus_editor_any_tab(debug::pane_editor);
    buffer::cursor_set(debug::pane_editor->cursor, debug::pane_editor->rope, row, 0, true);
    windows_test::type_keys("\t");
    s = sent();
    auto get_object = std::find_if(s.begin(), s.end(), [](const std::string& m) {
        return m.find("\"method\":\"getObject\"") != std::string::npos;
    });
    ASSERT_NE(get_object, s.end());
    // Compared from the method onwards because the id depends on how many requests went before. It
    // is parsed below, where 5 is the length of "id": with its quotes and colon, and number
    // parsing stops at the comma.
    EXPECT_EQ(
        get_object->substr(get_object->find(",\"method\"")),
        R"(,"method":"getObject","params":{"isolateId":"isolates/1","objectId":"objects/1"}})");
    int64_t id = std::stoll(get_object->substr(get_object->find("\"id\":") + 5));
    reply(
        id,
        R"({"kind":"List","elements":[{"kind":"Int","valueAsString":"1"},{"kind":"Int","valueAsString":"2"},{"kind":"Int","valueAsString":"3"}]})");
    pane = pane_text();
    // Members are labelled from 0, so [2] is the third element, whose value is 3.
    size_t child = pane.find("[2]");
    ASSERT_NE(child, std::string::npos) << pane;
    std::string line = pane.substr(child, pane.find('\n', child) - child);
    EXPECT_NE(line.find("= 3"), std::string::npos) << line;
}

TEST_F(VmDispatch, EvalContinueAndTheIsolatesReplacement) {
    start();
    debug_event("PauseBreakpoint");
    reply(last(), stack);
    // Drops the startup and stack requests so that the evaluation is the only message counted
    // next.
    sent();
    act(Action::DbgEval, "xs.length");
    V s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NE(
        s[0].find(
            R"("method":"evaluateInFrame","params":{"isolateId":"isolates/1","frameIndex":0,"expression":"xs.length"})"),
        std::string::npos)
        << s[0];
    reply(last(),
          R"({"type":"@Instance","kind":"Int","valueAsString":"3","class":{"name":"_Smi"}})");
    EXPECT_EQ(status(), "= 3 (_Smi)");

    act(Action::DbgContinue);
    // The state changes as soon as the resume is queued; no reply to it has been posted.
    EXPECT_EQ(conn->debug->state, debug::State::Running);
    EXPECT_EQ(sent(), V{"{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(last()) +
                        R"(,"method":"resume","params":{"isolateId":"isolates/1"}})"});
    EXPECT_EQ(status(), "dbg: running");

    post(
        R"({"jsonrpc":"2.0","method":"streamNotify","params":{"streamId":"Isolate","event":{"kind":"IsolateExit","isolate":{"id":"isolates/1"}}}})");
    // The isolate's exit leaves the session waiting for the one that replaces it.
    EXPECT_EQ(conn->client->state, flutter::Vm_State::Ready);
    EXPECT_EQ(conn->debug->state, debug::State::Running);
    EXPECT_EQ(sent(), V{});
    post(
        R"({"jsonrpc":"2.0","method":"streamNotify","params":{"streamId":"Isolate","event":{"kind":"IsolateStart","isolate":{"id":"isolates/2"}}}})");
    EXPECT_EQ(sent(), V{"{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(last()) +
                        R"(,"method":"getIsolate","params":{"isolateId":"isolates/2"}})"});
}

TEST_F(VmDispatch, StaleMessagesAreDroppedUnparsed) {
    connect();
    sent();
    // The generation is one behind, so the handler frees the message before feeding the client or
    // registering a session: the client stays in Connecting and no session appears.
    post(R"({"jsonrpc":"2.0","id":1,"result":{"isolates":[{"id":"isolates/1"}]}})",
         windows::vm_generation - 1);
    EXPECT_EQ(conn->client->state, flutter::Vm_State::Connecting);
    EXPECT_EQ(debug::session, nullptr);
    EXPECT_EQ(sent(), V{});
    // Without a connection a message is freed and nothing is shown.
    windows::Vm_Connection* keep = conn;
    app.vm = nullptr;
    // This one carries the current generation, so it passes the stale check and reaches the branch
    // for an app without a connection.
    post(R"({"jsonrpc":"2.0","id":1,"result":{"isolates":[{"id":"isolates/1"}]}})");
    EXPECT_EQ(keep->client->state, flutter::Vm_State::Connecting);
    app.vm = keep;
}

TEST_F(VmDispatch, ExceptionModeAndHotReloadReachTheLiveClient) {
    EXPECT_FALSE(windows::fp_vm_reload_sources(app));
    connect();
    // A connection alone is not enough: until the getVM reply names an isolate, there is nothing
    // to reload.
    EXPECT_FALSE(windows::fp_vm_reload_sources(app));
    reply(1, R"({"isolates":[{"id":"isolates/1"}]})");
    sent();
    act(Action::FlutterSetExceptions, "all");
    // Six requests have been numbered by the time getVM is answered, so this one gets id 7 and the
    // reload below id 8. The action's lowercase "all" is sent as "All".
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":7,"method":"setIsolatePauseMode","params":{"isolateId":"isolates/1","exceptionPauseMode":"All"}})"});
    EXPECT_TRUE(windows::fp_vm_reload_sources(app));
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":8,"method":"reloadSources","params":{"isolateId":"isolates/1"}})"});
    reply(8, R"({"success":true})");
    EXPECT_NE(std::string(debug::output_text(conn->debug)).find("[dart] reload ok"),
              std::string::npos);
}

TEST_F(VmDispatch, ANavigateRequestOpensTheFileAtItsLineAndColumn) {
    start();
    post(
        R"({"jsonrpc":"2.0","method":"streamNotify","params":{"streamId":"ToolEvent","event":{"kind":"Extension","extensionKind":"navigate","extensionData":{"fileUri":"file://)" +
        src + R"(","line":3,"column":5}}}})");
    EXPECT_EQ(editor::editor_path(focused()), src);
    EXPECT_EQ(focused()->cursor->line, 2);
    EXPECT_EQ(focused()->cursor->col, 4);
    EXPECT_EQ(status(), "inspector: " + src + ":3");
}

TEST_F(VmDispatch, StopEndsTheVmSession) {
    start();
    act(Action::DbgStop);
    EXPECT_EQ(conn->client->state, flutter::Vm_State::Off);
    EXPECT_EQ(conn->debug->state, debug::State::Stopped);
    // Stopping also puts the debug client's backend back to Dap, so it no longer counts as a VM
    // session.
    EXPECT_EQ(conn->debug->backend, debug::Backend_Kind::Dap);
    EXPECT_EQ(status(), "dbg: stopped");
}

} // namespace
