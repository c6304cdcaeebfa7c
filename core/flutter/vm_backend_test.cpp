/*
 * Drives the debugger's breakpoint, run-control, evaluation and disconnect calls through the Dart
 * VM backend and compares the JSON-RPC requests they queue. The fixture makes the isolate runnable
 * and installs its debugger as the session, so that toggling a breakpoint reaches this client. A
 * test then acts, reads the queue with sent() and feeds replies by id. The first free id after
 * set-up is 8, so the order of the calls decides the ids expected.
 */
#include <gtest/gtest.h>

#include "core/debug/actions.h"
#include "core/flutter/vm_test_support.h"

namespace {

using vm_test::Vm;
using V = std::vector<std::string>;

constexpr const char* main_dart = "/home/u/app/lib/main.dart";

// Running in the root package "app", registered as the debugger's session.
struct Backend : Vm {
    void SetUp() override {
        Vm::SetUp();
        runnable();
        debug::session = d;
    }
};

TEST_F(Backend, ToggleOnThenOffSendsOneAddAndOneRemoveWithTheVmsId) {
    // Lines are 0-based here and 1-based on the wire: 4 goes out as 5, and the 5 in the reply
    // means the same line.
    debug::toggle_breakpoint(main_dart, 4);
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":8,"method":"addBreakpointWithScriptUri","params":{"isolateId":"isolates/1","scriptUri":"package:app/main.dart","line":5}})"});
    reply(8, R"({"id":"breakpoints/3","resolved":true,"location":{"line":5}})");
    EXPECT_TRUE(debug::breakpoints_find(main_dart)->at(0).verified);
    // The unchanged file sends nothing again.
    flutter::_resync_file(c, main_dart);
    EXPECT_EQ(sent(), V{});
    // The second toggle removes by breakpoints/3, the id the reply gave, not by path and line.
    debug::toggle_breakpoint(main_dart, 4);
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":9,"method":"removeBreakpoint","params":{"isolateId":"isolates/1","breakpointId":"breakpoints/3"}})"});
    EXPECT_TRUE(c->vm_breakpoints.empty());
}

TEST_F(Backend, NonDartFilesNeverGetBreakpointsButTheirEntriesAreRemoved) {
    debug::toggle_breakpoint("/home/u/app/lib/a.c", 1);
    // This path ends in "dart" but has no ".dart" extension, so it must not count as a Dart file.
    debug::toggle_breakpoint("/home/u/dart", 1);
    EXPECT_EQ(sent(), V{});
    // Put in by hand, because toggling a C file asks the VM for nothing.
    c->vm_breakpoints.push_back({"breakpoints/8", "/home/u/app/lib/a.c", 7});
    flutter::_resync_file(c, "/home/u/app/lib/a.c");
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":8,"method":"removeBreakpoint","params":{"isolateId":"isolates/1","breakpointId":"breakpoints/8"}})"});
}

TEST_F(Backend, ResyncBeforeRunnableOrReadyWaits) {
    c->runnable = false;
    // While the isolate is not runnable the toggle is kept as breakpoints_pending instead of being
    // sent.
    debug::toggle_breakpoint(main_dart, 4);
    EXPECT_EQ(sent(), V{});
    EXPECT_TRUE(c->breakpoints_pending);
    c->state = flutter::Vm_State::Connecting;
    // Cleared first, to show that a resync before Ready does not even set the flag.
    c->breakpoints_pending = false;
    flutter::_resync_file(c, main_dart);
    EXPECT_FALSE(c->breakpoints_pending);
    EXPECT_EQ(sent(), V{});
}

TEST_F(Backend, RunControlAndStepsThroughTheDebugger) {
    struct Case {
        debug::Request_Kind kind;
        const char* params;
    } cases[] = {
        {debug::Request_Kind::Continue, R"({"isolateId":"isolates/1"})"},
        {debug::Request_Kind::Next, R"({"isolateId":"isolates/1","step":"Over"})"},
        {debug::Request_Kind::StepIn, R"({"isolateId":"isolates/1","step":"Into"})"},
        {debug::Request_Kind::StepOut, R"({"isolateId":"isolates/1","step":"Out"})"},
    };
    for (const Case& k : cases) {
        // Each round needs a fresh stop: the getStack reply makes the debugger Paused, and resume
        // sets it Running again.
        debug_event("PauseStep");
        reply(last(), R"({"frames":[{"function":{"name":"f"}}]})");
        sent();
        ASSERT_EQ(d->state, debug::State::Paused);
        debug::resume(d, "ignored", k.kind);
        EXPECT_EQ(d->state, debug::State::Running);
        EXPECT_EQ(sent(), V{"{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(last()) +
                            ",\"method\":\"resume\",\"params\":" + k.params + "}"});
    }
}

TEST_F(Backend, EvaluateUsesTheSelectedFrame) {
    debug_event("PauseBreakpoint");
    reply(last(), R"({"frames":[{"function":{"name":"a"}},{"function":{"name":"b"}}]})");
    sent();
    // A null expression goes out as an empty string, in frame 0 after a new stop.
    d->procs.evaluate(c, nullptr);
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":9,"method":"evaluateInFrame","params":{"isolateId":"isolates/1","frameIndex":0,"expression":""}})"});
    debug::add_watch(d, "w");
    // Ids 10 to 12: one request from adding the watch, then getStack for frame 1's locals, then
    // the watch again in frame 1.
    ASSERT_TRUE(debug::select_frame(d, 1));
    V s = sent();
    ASSERT_EQ(s.size(), 3u) << s[0];
    EXPECT_NE(s[1].find("\"method\":\"getStack\""), std::string::npos);
    EXPECT_EQ(c->pending.at(11).frame_index, 1);
    EXPECT_NE(s[2].find("\"frameIndex\":1,\"expression\":\"w\""), std::string::npos) << s[2];
    EXPECT_EQ(c->pending.at(12).token, int64_t(debug::watches()[0].id));
    c->debug = nullptr;
    d->procs.evaluate(c, "x");
    d->procs.evaluate_watch(c, 3, "x");
    EXPECT_EQ(sent(), V{});
    c->debug = d;
}

TEST_F(Backend, ValueChangesAndMemoryAreRefused) {
    debug_event("PauseBreakpoint");
    reply(
        last(),
        R"({"frames":[{"function":{"name":"a"},"vars":[{"name":"n","value":{"kind":"Int","valueAsString":"1"}}]}]})");
    sent();
    // The stop has a local "n", so the refusal does not come from a missing variable.
    EXPECT_FALSE(debug::set_variable(d, 1, "n", "2", debug::Row_Ref_Kind::Local, 1));
    EXPECT_FALSE(debug::set_expression(d, "n", "2", 1));
    EXPECT_EQ(sent(), V{});
}

TEST_F(Backend, DisconnectEndsTheSessionAndLaterMessagesAreIgnored) {
    // Drains earlier events, so that "terminated" is the single one left to compare.
    events();
    d->procs.disconnect(c);
    EXPECT_EQ(c->state, flutter::Vm_State::Off);
    EXPECT_EQ(d->backend, debug::Backend_Kind::Dap);
    EXPECT_EQ(events(), V{"terminated"});
    // In Off the feed drops events and replies alike.
    debug_event("PauseBreakpoint");
    reply(7, "{}");
    EXPECT_EQ(sent(), V{});
    EXPECT_EQ(events(), V{});
}

TEST_F(Backend, ExpandWithoutAnIsolateIsCancelled) {
    c->isolate_id.clear();
    debug::Var_Row row;
    row.var_ref = 1;
    // With no isolate no reply can arrive, so the flag must be cleared or the row would wait
    // forever.
    row.pending_expand = true;
    row.token = 4;
    debug::locals().push_back(row);
    d->procs.expand(c, 1, 4, debug::Request_Kind::ExpandLocal);
    EXPECT_FALSE(debug::locals()[0].pending_expand);
    EXPECT_EQ(sent(), V{});
}

} // namespace
