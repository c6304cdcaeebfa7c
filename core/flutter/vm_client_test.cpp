/*
 * Checks the VM client without a socket: messages are fed in as text, and the queued requests and
 * the debugger's events are read back and compared. The fixture supplies a client c and a debugger
 * d; ready() brings them through the start-up exchange, which uses ids 1 to 6, so the first
 * request of a test that calls it has id 7. Calls to sent() and events() empty their queues, so
 * one placed without a comparison discards what came before. Covered are start-up, failures, reply
 * matching, request texts and disconnecting.
 */
#include "core/flutter/vm_client.h"

#include <gtest/gtest.h>

#include "core/flutter/vm_test_support.h"

namespace {

using vm_test::Vm;
using V = std::vector<std::string>;

TEST_F(Vm, ConnectQueuesGetVmWithIdOneAndEmptyParamsAndInstallsTheBackend) {
    flutter::vm_connect(c, d, "ws://127.0.0.1:8181/abc=/ws");
    EXPECT_EQ(c->state, flutter::Vm_State::Connecting);
    EXPECT_EQ(c->vm_uri, "ws://127.0.0.1:8181/abc=/ws");
    EXPECT_EQ(c->exception_mode, "unhandled");
    EXPECT_EQ(d->backend, debug::Backend_Kind::Dart_Vm);
    EXPECT_EQ(d->backend_data, c);
    EXPECT_EQ(d->state, debug::State::Running);
    // The resume and expand entries stand for the whole table, which is copied in one assignment.
    EXPECT_NE(d->procs.resume, nullptr);
    EXPECT_NE(d->procs.expand, nullptr);
    EXPECT_EQ(flutter::vm_queued_messages(c), 1u);
    EXPECT_EQ(sent(), V{R"({"jsonrpc":"2.0","id":1,"method":"getVM","params":{}})"});
    // The single request is already taken, so the queue is empty again.
    EXPECT_EQ(flutter::vm_pop_outbound_message(c), std::nullopt);
}

TEST_F(Vm, ConnectTakesTheProjectsExceptionMode) {
    // Set before connecting, because vm_connect reads the project's mode at that moment.
    flutter_cfg::run_exception_mode_set("all");
    flutter::vm_connect(c, d, "ws://h/ws");
    EXPECT_EQ(c->exception_mode, "all");
}

TEST_F(Vm, GetVmReplyChoosesTheFirstIsolateAndSubscribesInOrder) {
    flutter::vm_connect(c, d, "ws://h/ws");
    sent();
    // Two isolates are offered and the first is followed; isolates/8 appears in none of the
    // requests below.
    reply(1, R"({"isolates":[{"id":"isolates/7"},{"id":"isolates/8"}]})");
    EXPECT_EQ(c->state, flutter::Vm_State::Ready);
    EXPECT_EQ(c->isolate_id, "isolates/7");
    // The isolate is not known to be runnable yet, so breakpoints wait.
    EXPECT_TRUE(c->breakpoints_pending);
    EXPECT_EQ(
        sent(),
        (V{
            R"({"jsonrpc":"2.0","id":2,"method":"streamListen","params":{"streamId":"Debug"}})",
            R"({"jsonrpc":"2.0","id":3,"method":"streamListen","params":{"streamId":"Isolate"}})",
            R"({"jsonrpc":"2.0","id":4,"method":"setIsolatePauseMode","params":{"isolateId":"isolates/7","exceptionPauseMode":"Unhandled"}})",
            R"({"jsonrpc":"2.0","id":5,"method":"getIsolate","params":{"isolateId":"isolates/7"}})",
            R"({"jsonrpc":"2.0","id":6,"method":"streamListen","params":{"streamId":"ToolEvent"}})",
        }));
}

TEST_F(Vm, GetVmFailuresFailTheClientAndSendNothing) {
    struct Case {
        const char* reply;
        const char* text;
    } cases[] = {
        {R"({"result":{"isolates":[]}})", "getVM: no isolates"},
        {R"({"result":{}})", "getVM: no isolates"},
        {R"({"result":{"isolates":[3]}})", "getVM: bad isolate ref"},
        {R"({"result":{"isolates":[{"id":""}]}})", "getVM: isolate has no id"},
        {R"({"error":{"code":-32000,"message":"boom"}})", "getVM failed: boom"},
        {R"({"error":{"code":-32000}})", "getVM failed: vm service error"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reply);
        // From the second round on the client is in Error, so connecting disconnects first and
        // emits "terminated"; the events() call below discards it.
        flutter::vm_connect(c, d, "ws://h/ws");
        events();
        // getVM was the last request numbered, so its id is one less than next_id. It differs in
        // each round because ids run on across connections.
        int64_t id = c->next_id - 1;
        sent();
        std::string m(k.reply);
        // The opening brace of the case's text is cut off, so that its fields can follow the id in
        // one object.
        feed("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + "," + m.substr(1));
        EXPECT_EQ(c->state, flutter::Vm_State::Error);
        EXPECT_EQ(c->error_text, k.text);
        // After a failed getVM no stream may be subscribed and no isolate asked about.
        EXPECT_EQ(sent(), V{});
        EXPECT_EQ(events(), V{"output stderr:[dart vm] " + std::string(k.text) + "\n"});
    }
}

TEST_F(Vm, ExceptionModeMapsExactlyToThePauseMode) {
    struct Case {
        const char* mode;
        const char* sent;
    } cases[] = {{"off", "None"},      {"all", "All"},       {"unhandled", "Unhandled"},
                 {"OFF", "Unhandled"}, {"All", "Unhandled"}, {"", "Unhandled"}};
    ready();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        // The mode is stored exactly as given, even when it is unknown; only the value sent is
        // mapped.
        flutter::vm_set_exception_mode(c, k.mode);
        EXPECT_EQ(c->exception_mode, k.mode);
        V s = sent();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_NE(s[0].find(std::string("\"method\":\"setIsolatePauseMode\",\"params\":{"
                                        "\"isolateId\":\"isolates/1\",\"exceptionPauseMode\":\"") +
                            k.sent + "\"}}"),
                  std::string::npos)
            << s[0];
    }
}

TEST_F(Vm, ExceptionModeBeforeAnIsolateIsKeptAndAppliedByGetVm) {
    flutter::vm_connect(c, d, "ws://h/ws");
    sent();
    flutter::vm_set_exception_mode(c, "off");
    // No isolate is known yet, so the mode is stored and nothing goes out.
    EXPECT_EQ(sent(), V{});
    reply(1, R"({"isolates":[{"id":"i/1"}]})");
    V s = sent();
    ASSERT_GE(s.size(), 3u);
    // The two stream subscriptions come first, so the pause mode is the third request, with id 4
    // because getVM took 1.
    EXPECT_EQ(
        s[2],
        R"({"jsonrpc":"2.0","id":4,"method":"setIsolatePauseMode","params":{"isolateId":"i/1","exceptionPauseMode":"None"}})");
}

TEST_F(Vm, RepliesMatchByIdIncludingFloatIdsAndMessagesWithAMethod) {
    ready();
    debug::watches_clear_all();
    // evaluateInFrame as id 7: its reply carries both "method" and "id", the id written 7.0.
    flutter::_send_evaluateInFrame(c, 0, "x", -1);
    sent();
    feed(
        R"({"jsonrpc":"2.0","method":"whatever","id":7.0,"result":{"type":"@Instance","kind":"Int","valueAsString":"5","class":{"name":"int"}}})");
    EXPECT_EQ(events(), V{"eval ok 5 (int)"});
    // The entry is gone after its reply, so a repeated reply would find nothing.
    EXPECT_EQ(c->pending.count(7), 0u);
    // Negative, unknown, string and huge ids are dropped.
    flutter::_send_evaluateInFrame(c, 0, "y", -1);
    for (const char* m : {R"({"id":-8,"result":{"valueAsString":"1"}})",
                          R"({"id":99,"result":{"valueAsString":"1"}})",
                          R"({"id":"8","result":{"valueAsString":"1"}})",
                          R"({"id":1e300,"result":{"valueAsString":"1"}})",
                          R"({"id":-0.5e19,"result":{"valueAsString":"1"}})"})
        feed(m);
    EXPECT_EQ(events(), V{});
    // Request 8 still waits: neither -8 nor the string "8" was taken for it.
    EXPECT_EQ(c->pending.count(8), 1u);
}

TEST_F(Vm, MalformedJsonFailsTheClientWithTheParsersErrorAndLaterRepliesStillCount) {
    ready();
    // The text breaks off in the middle of an object, so the parser reports an error.
    feed("{\"id\":");
    EXPECT_EQ(c->state, flutter::Vm_State::Error);
    // Just the prefix is compared, because the rest is the parser's own wording.
    ASSERT_EQ(c->error_text.rfind("vm service: json parse error: ", 0), 0u) << c->error_text;
    V e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].rfind("output stderr:[dart vm] vm service: json parse error: ", 0), 0u);
    // Messages are still handled in Error; only Off stops them.
    flutter::_send_evaluateInFrame(c, 0, "x", -1);
    reply(7, R"({"kind":"Int","valueAsString":"3"})");
    // The reply has no class, so the type in parentheses is empty.
    EXPECT_EQ(events(), V{"eval ok 3 ()"});
}

TEST_F(Vm, NonObjectsAndMessagesWhileOffAreDropped) {
    // This would be a good getVM reply, but the client has not connected and must stay Off.
    feed(R"({"id":1,"result":{"isolates":[{"id":"i"}]}})");
    EXPECT_EQ(c->state, flutter::Vm_State::Off);
    ready();
    // All four are valid JSON, so unlike a parse error they must not change the state.
    for (const char* m : {"[1,2]", "3", "\"x\"", "null"}) feed(m);
    EXPECT_EQ(c->state, flutter::Vm_State::Ready);
    flutter::vm_disconnect(c);
    events();
    // A stop would normally ask for the stack; after the disconnect nothing may be queued.
    debug_event("PauseBreakpoint");
    EXPECT_EQ(sent(), V{});
}

TEST_F(Vm, JsonStringEscaping) {
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"\t\n\r", R"("\t\n\r")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {"/\x7f", "\"/\x7f\""},
        {"\xc3\xa9", "\"\xc3\xa9\""},
        {"", R"("")"},
    };
    for (const Case& k : cases) {
        std::string out;
        flutter::_vm_write_json_string(out, k.text);
        EXPECT_EQ(out, k.written);
    }
}

TEST_F(Vm, RequestStringsAreEscapedInTheQueuedText) {
    ready();
    flutter::_send_evaluateInFrame(c, 2, "s == \"a\\b\"\n", 9);
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":7,"method":"evaluateInFrame","params":{"isolateId":"isolates/1","frameIndex":2,"expression":"s == \"a\\b\"\n"}})"});
    // The token is absent from the text above and is found only in the pending entry.
    EXPECT_EQ(c->pending.at(7).token, 9);
}

TEST_F(Vm, BuildersThatNeedAnIsolateSendNothingWithoutOne) {
    flutter::vm_connect(c, d, "ws://h/ws");
    sent();
    // The count is compared as well, because an entry without a queued request would wait for a
    // reply that cannot come.
    size_t before = c->pending.size();
    flutter::_send_setExceptionMode(c, "All");
    flutter::_send_getIsolate(c);
    flutter::_send_addBreakpoint_retry(c, "/p/lib/a.dart", 1, 1, 0);
    flutter::_send_removeBreakpoint(c, "b");
    // This builder takes its isolate as an argument, so the empty name is what stops it.
    flutter::_send_resume_isolate(c, "", "");
    flutter::_send_evaluateInFrame(c, 0, "x", -1);
    flutter::_send_invoke_toString(c, "o");
    flutter::_request_stack(c);
    EXPECT_EQ(sent(), V{});
    EXPECT_EQ(c->pending.size(), before);
    EXPECT_FALSE(flutter::vm_reload_sources(c));
}

TEST_F(Vm, RequestTextsOfEveryBuilder) {
    ready();
    flutter::_send_removeBreakpoint(c, "breakpoints/3");
    flutter::_send_resume_isolate(c, "isolates/1", "");
    // Goes to isolates/2 although isolates/1 is followed: the argument decides.
    flutter::_send_resume_isolate(c, "isolates/2", "Over");
    flutter::_request_stack(c);
    flutter::_send_invoke_toString(c, "objects/9");
    EXPECT_TRUE(flutter::vm_reload_sources(c));
    EXPECT_EQ(
        sent(),
        (V{
            R"({"jsonrpc":"2.0","id":7,"method":"removeBreakpoint","params":{"isolateId":"isolates/1","breakpointId":"breakpoints/3"}})",
            R"({"jsonrpc":"2.0","id":8,"method":"resume","params":{"isolateId":"isolates/1"}})",
            R"({"jsonrpc":"2.0","id":9,"method":"resume","params":{"isolateId":"isolates/2","step":"Over"}})",
            R"({"jsonrpc":"2.0","id":10,"method":"getStack","params":{"isolateId":"isolates/1","limit":32}})",
            R"({"jsonrpc":"2.0","id":11,"method":"invoke","params":{"isolateId":"isolates/1","targetId":"objects/9","selector":"toString","argumentIds":[]}})",
            R"({"jsonrpc":"2.0","id":12,"method":"reloadSources","params":{"isolateId":"isolates/1"}})",
        }));
    // A request for a whole stack is marked with -1; the number is not part of the text sent.
    EXPECT_EQ(c->pending.at(10).frame_index, -1);
    EXPECT_EQ(c->pending.at(12).kind, flutter::Vm_Request_Kind::ReloadSources);
}

TEST_F(Vm, ScriptUriOfABreakpointPath) {
    ready();
    // The same relative path would also fit the root package "app"; the recorded library has to
    // win.
    c->package_uris["src/w.dart"] = "package:widgets/src/w.dart";
    struct Case {
        const char* root;
        const char* path;
        const char* uri;
    } cases[] = {
        {"app", "/home/u/app/lib/src/w.dart", "package:widgets/src/w.dart"},
        {"app", "/home/u/app/lib/main.dart", "package:app/main.dart"},
        {"app", "/home/u/lib/app/lib/x/y.dart", "package:app/x/y.dart"},
        {"", "/home/u/app/lib/main.dart", "file:///home/u/app/lib/main.dart"},
        {"app", "/home/u/app/bin/main.dart", "file:///home/u/app/bin/main.dart"},
    };
    for (const Case& k : cases) {
        c->root_package = k.root;
        EXPECT_EQ(flutter::_resolve_script_uri(c, k.path), k.uri) << k.path;
    }
}

TEST_F(Vm, DisconnectUninstallsTheBackendEndsTheSessionAndKeepsTheQueue) {
    ready();
    // Left in the queue on purpose, to see that the disconnect does not discard it.
    flutter::_send_removeBreakpoint(c, "b");
    c->uri_to_path["package:app/a.dart"] = "/p/lib/a.dart";
    flutter::_alloc_ref(c, "objects/1");
    events();
    flutter::vm_disconnect(c);
    EXPECT_EQ(c->state, flutter::Vm_State::Off);
    EXPECT_EQ(d->backend, debug::Backend_Kind::Dap);
    EXPECT_EQ(d->backend_data, nullptr);
    EXPECT_EQ(d->procs.resume, nullptr);
    // vm_disconnect does not set this state itself; it comes with the "terminated" event.
    EXPECT_EQ(d->state, debug::State::Stopped);
    EXPECT_EQ(events(), V{"terminated"});
    EXPECT_TRUE(c->pending.empty());
    EXPECT_TRUE(c->uri_to_path.empty());
    EXPECT_TRUE(c->refs.empty());
    EXPECT_EQ(c->next_ref, 1);
    EXPECT_TRUE(c->isolate_id.empty());
    // ready() used ids 1 to 6 and the removal 7. The counter is not reset, so old replies cannot
    // match new requests.
    EXPECT_EQ(c->next_id, 8);
    EXPECT_EQ(flutter::vm_queued_messages(c), 1u);
    // A second disconnect does nothing more.
    flutter::vm_disconnect(c);
    EXPECT_EQ(events(), V{});
}

TEST_F(Vm, ReconnectDisconnectsFirstAndNumbersOn) {
    ready();
    events();
    flutter::vm_connect(c, d, "ws://h2/ws");
    // Connecting while Ready ends the old session first, for the same debugger that is then
    // attached again.
    EXPECT_EQ(events(), V{"terminated"});
    EXPECT_EQ(d->backend, debug::Backend_Kind::Dart_Vm);
    EXPECT_EQ(sent(), V{R"({"jsonrpc":"2.0","id":7,"method":"getVM","params":{}})"});
}

TEST_F(Vm, ConnectWithoutADebugClient) {
    flutter::vm_connect(c, nullptr, "ws://h/ws");
    sent();
    reply(1, R"({"isolates":[{"id":"i/1"}]})");
    EXPECT_EQ(c->state, flutter::Vm_State::Ready);
    // The start-up requests are the same five as with a debugger.
    EXPECT_EQ(sent().size(), 5u);
    // The stop asks for the stack as id 7, and its reply must be handled although there is no
    // debugger to show it.
    debug_event("PauseBreakpoint");
    reply(7, R"({"frames":[]})");
    flutter::vm_disconnect(c);
    EXPECT_EQ(c->state, flutter::Vm_State::Off);
}

TEST_F(Vm, NilClientCallsDoNothing) {
    flutter::vm_connect(nullptr, d, "ws://h/ws");
    flutter::vm_disconnect(nullptr);
    flutter::vm_destroy(nullptr);
    flutter::vm_feed(nullptr, "{}");
    flutter::vm_set_exception_mode(nullptr, "all");
    EXPECT_FALSE(flutter::vm_reload_sources(nullptr));
    EXPECT_EQ(flutter::vm_pop_outbound_message(nullptr), std::nullopt);
    // The call with a null client must leave the debugger's own backend in place.
    EXPECT_EQ(d->backend, debug::Backend_Kind::Dap);
}

TEST_F(Vm, ArenasArePooledAcrossMessagesUpToEight) {
    ready();
    // An arena is borrowed for one message and returned before the next, so twenty messages in a
    // row share a single one.
    for (int i = 0; i < 20; ++i) feed(R"({"jsonrpc":"2.0","method":"streamNotify","params":{}})");
    EXPECT_EQ(c->arena_pool.size(), 1u);
}

} // namespace
