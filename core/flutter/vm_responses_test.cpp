/*
 * Drives the VM client with hand-written service messages and checks the requests it sends, the
 * events it raises and the debugger state it leaves. Tests bring the client to a known point with
 * ready() or runnable(), then answer requests by id or push stream events. Ids are handed out in
 * sequence, so a changed number or order of requests shifts the numbers expected later in the same
 * test. Calls to sent() and events() whose result is dropped empty the record, so that the next
 * check sees just what followed. Lines are zero-based in the editor and one-based in the messages.
 */
#include <gtest/gtest.h>

#include "core/flutter/vm_test_support.h"

namespace {

using vm_test::Vm;
using V = std::vector<std::string>;

// Skips the ten characters of the marker and reads up to the next quote; a text without a method
// gives an empty string.
std::string method_of(const std::string& text) {
    size_t at = text.find("\"method\":\"");
    if (at == std::string::npos) return "";
    at += 10;
    return text.substr(at, text.find('"', at) - at);
}

// For checks where the order of the calls matters but not their parameters.
V methods(const V& texts) {
    V out;
    for (const std::string& t : texts) out.push_back(method_of(t));
    return out;
}

constexpr const char* main_dart = "/home/u/app/lib/main.dart";

TEST_F(Vm, RunnableIsolateSendsEveryDartBreakpointThenResumesOnce) {
    debug::toggle_breakpoint(main_dart, 4);
    debug::toggle_breakpoint(main_dart, 9);
    debug::toggle_breakpoint("/home/u/app/native.c", 2);
    V s = runnable();
    EXPECT_EQ(
        s,
        (V{
            R"({"jsonrpc":"2.0","id":7,"method":"addBreakpointWithScriptUri","params":{"isolateId":"isolates/1","scriptUri":"package:app/main.dart","line":5}})",
            R"({"jsonrpc":"2.0","id":8,"method":"addBreakpointWithScriptUri","params":{"isolateId":"isolates/1","scriptUri":"package:app/main.dart","line":10}})",
            R"({"jsonrpc":"2.0","id":9,"method":"resume","params":{"isolateId":"isolates/1"}})",
        }));
    EXPECT_TRUE(c->runnable);
    EXPECT_FALSE(c->breakpoints_pending);
    EXPECT_TRUE(c->start_resumed);
    EXPECT_EQ(c->root_package, "app");
    EXPECT_EQ(c->package_uris.at("main.dart"), "package:app/main.dart");
    // Another getIsolate reply sends neither again.
    flutter::_send_getIsolate(c);
    // Drops the getIsolate request itself, which took id 10.
    sent();
    // The reply still reports a start pause, but no breakpoints are waiting and the resume has
    // been spent.
    reply(10, R"({"runnable":true,"pauseEvent":{"kind":"PauseStart"}})");
    EXPECT_EQ(sent(), V{});
}

TEST_F(Vm, NotRunnableIsolateWaitsForTheNextGetIsolate) {
    debug::toggle_breakpoint(main_dart, 4);
    // Stops short of the getIsolate reply, so that request 5 can be answered by hand with an
    // isolate that is not runnable.
    ready();
    reply(5, R"({"runnable":false,"pauseEvent":{"kind":"PauseStart"}})");
    EXPECT_EQ(sent(), V{});
    EXPECT_TRUE(c->breakpoints_pending);
    EXPECT_FALSE(c->runnable);
    // The start pause arrives while not runnable: remembered only.
    debug_event("PauseStart");
    EXPECT_EQ(sent(), V{});
    EXPECT_TRUE(c->resume_pending);
    // Becoming runnable sends the pause mode as 7 and getIsolate as 8; the answer to 8 is what
    // releases the breakpoint and the resume.
    notify("Isolate", R"({"kind":"IsolateRunnable","isolate":{"id":"isolates/1"}})");
    EXPECT_EQ(methods(sent()), (V{"setIsolatePauseMode", "getIsolate"}));
    // The "runnable" field is left out on purpose: a reply without it counts as runnable.
    reply(8, R"({"pauseEvent":{"kind":"PauseStart"}})");
    EXPECT_EQ(methods(sent()), (V{"addBreakpointWithScriptUri", "resume"}));
    EXPECT_FALSE(c->resume_pending);
}

TEST_F(Vm, PauseStartFlags) {
    // With no breakpoints set, the start resume is request 7.
    runnable();
    // Already resumed once: a further start pause stays paused.
    debug_event("PauseStart");
    EXPECT_EQ(sent(), V{});
    // Until IsolateRunnable clears the flag.
    notify("Isolate", R"({"kind":"IsolateRunnable","isolate":{"id":"isolates/1"}})");
    // Drops requests 8 and 9, the pause mode and getIsolate, which is why the next resume has id
    // 10. Neither is answered, so the resume can come just from the event.
    sent();
    debug_event("PauseStart");
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":10,"method":"resume","params":{"isolateId":"isolates/1"}})"});
    // Another isolate is always resumed; an event without an isolate id counts as ours.
    notify("Debug", R"({"kind":"PauseStart","isolate":{"id":"isolates/2"}})");
    notify("Debug", R"({"kind":"PauseExit","isolate":{"id":"isolates/3"}})");
    notify("Debug", R"({"kind":"PausePostRequest"})");
    EXPECT_EQ(
        sent(),
        (V{
            R"({"jsonrpc":"2.0","id":11,"method":"resume","params":{"isolateId":"isolates/2"}})",
            R"({"jsonrpc":"2.0","id":12,"method":"resume","params":{"isolateId":"isolates/3"}})",
            R"({"jsonrpc":"2.0","id":13,"method":"resume","params":{"isolateId":"isolates/1"}})",
        }));
    // Events of other isolates on the Isolate stream are ignored.
    notify("Isolate", R"({"kind":"IsolateExit","isolate":{"id":"isolates/2"}})");
    EXPECT_EQ(c->state, flutter::Vm_State::Ready);
}

// The odd entries are deliberate. The number 7 in place of a frame is skipped but keeps its
// position, so the frame ids are 0, 2 and 3. In "vars", the entry without a value and the bare 3
// give no rows. The later frames test the code name used as fallback, a location without a line,
// and no location at all.
constexpr const char* stack_reply =
    R"({"type":"Stack","frames":[)"
    R"({"type":"Frame","index":0,"function":{"name":"tick"},"location":{"script":{"uri":"package:app/main.dart"},"line":10},)"
    R"("vars":[{"name":"xs","value":{"kind":"List","length":3,"id":"objects/1","class":{"name":"_GrowableList"}}},)"
    R"({"name":"s","value":{"kind":"String","valueAsString":"hi","class":{"name":"_OneByteString"}}},)"
    R"({"name":"gone"},3]},)"
    R"(7,)"
    R"({"code":{"name":"main"},"location":{"script":{"uri":"dart:async/zone.dart"}}},)"
    R"({"function":{"name":""},"code":{"name":"<anon>"}}]})";

// A hot restart replaces the isolate: the old one exits (ending its stop), the new one starts
// paused, and once it is runnable it gets the breakpoints and is resumed out of its start pause.
TEST_F(Vm, AReplacedIsolateIsFollowedWithTheBreakpointsSentAgain) {
    // Request 7 is this breakpoint, 8 the resume and 9 the getStack that is answered below to
    // bring about a real stop.
    debug::toggle_breakpoint(main_dart, 4);
    runnable();
    reply(
        7,
        R"({"id":"breakpoints/1","resolved":true,"location":{"script":{"uri":"package:app/main.dart"},"line":5}})");
    debug_event("PauseBreakpoint");
    sent();
    reply(9, stack_reply);
    ASSERT_EQ(d->state, debug::State::Paused);
    events();

    // The isolate leaves during a stop, so both the stop and the records of its breakpoints have
    // to go with it, while the connection stays ready.
    notify("Isolate", R"({"kind":"IsolateExit","isolate":{"id":"isolates/1"}})");
    EXPECT_EQ(c->state, flutter::Vm_State::Ready);
    EXPECT_EQ(d->state, debug::State::Running) << "the stop ended with its isolate";
    EXPECT_TRUE(d->stop_file.empty());
    EXPECT_TRUE(c->vm_breakpoints.empty());
    EXPECT_EQ(events(), V{"output stdout:[dart] isolate exited\n"});
    // Nothing is asked of the isolate that is gone.
    debug::toggle_breakpoint(main_dart, 6);
    flutter::_resync_file(c, main_dart);
    EXPECT_EQ(sent(), V{});

    notify("Isolate", R"({"kind":"IsolateStart","isolate":{"id":"isolates/2"}})");
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":10,"method":"getIsolate","params":{"isolateId":"isolates/2"}})"});
    // The start pause comes before the isolate is runnable, so it is noted and the resume is held
    // back.
    notify("Debug", R"({"kind":"PauseStart","isolate":{"id":"isolates/2"}})");
    EXPECT_EQ(sent(), V{}) << "not runnable yet";
    notify("Isolate", R"({"kind":"IsolateRunnable","isolate":{"id":"isolates/2"}})");
    EXPECT_EQ(
        sent(),
        (V{R"({"jsonrpc":"2.0","id":11,"method":"setIsolatePauseMode","params":{"isolateId":"isolates/2","exceptionPauseMode":"Unhandled"}})",
           R"({"jsonrpc":"2.0","id":12,"method":"getIsolate","params":{"isolateId":"isolates/2"}})"}));
    reply(10, R"({"type":"Isolate","id":"isolates/2","runnable":true,)"
              R"("rootLib":{"uri":"package:app/main.dart"},"pauseEvent":{"kind":"PauseStart"}})");
    EXPECT_EQ(
        sent(),
        (V{R"({"jsonrpc":"2.0","id":13,"method":"addBreakpointWithScriptUri","params":{"isolateId":"isolates/2","scriptUri":"package:app/main.dart","line":5}})",
           R"({"jsonrpc":"2.0","id":14,"method":"addBreakpointWithScriptUri","params":{"isolateId":"isolates/2","scriptUri":"package:app/main.dart","line":7}})",
           R"({"jsonrpc":"2.0","id":15,"method":"resume","params":{"isolateId":"isolates/2"}})"}));
    // The second answer, to request 12, finds no flag up and must not repeat the breakpoints or
    // the resume.
    reply(
        12,
        R"({"type":"Isolate","id":"isolates/2","runnable":true,"pauseEvent":{"kind":"PauseStart"}})");
    EXPECT_EQ(sent(), V{}) << "sent once, resumed once";

    // Its stops are the debugger's again.
    notify("Debug", R"({"kind":"PauseBreakpoint","isolate":{"id":"isolates/2"}})");
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":16,"method":"getStack","params":{"isolateId":"isolates/2","limit":32}})"});
    // An isolate the program spawns meanwhile is not followed.
    notify("Isolate", R"({"kind":"IsolateStart","isolate":{"id":"isolates/3"}})");
    EXPECT_EQ(sent(), V{});
    EXPECT_EQ(c->isolate_id, "isolates/2");
}

// Here no IsolateStart event comes first; the start pause alone has to make the client follow the
// isolate. The pause is noted at once and the resume waits for the getIsolate reply.
TEST_F(Vm, AStartPauseWhileNoIsolateIsFollowedAdoptsItsIsolate) {
    runnable();
    notify("Isolate", R"({"kind":"IsolateExit","isolate":{"id":"isolates/1"}})");
    sent();
    notify("Debug", R"({"kind":"PauseStart","isolate":{"id":"isolates/4"}})");
    EXPECT_EQ(c->isolate_id, "isolates/4");
    EXPECT_TRUE(c->resume_pending);
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":8,"method":"getIsolate","params":{"isolateId":"isolates/4"}})"});
    // Request 8 is that getIsolate. With no breakpoints set, the resume directly follows as 9.
    reply(8, R"({"runnable":true,"pauseEvent":{"kind":"PauseStart"}})");
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":9,"method":"resume","params":{"isolateId":"isolates/4"}})"});
}

// Walks through a whole stop: event, getStack, frames and locals, then the watch. Request 7 is the
// breakpoint, 8 the resume, 9 the stack and 10 the evaluation.
TEST_F(Vm, BreakpointStopDeliversFramesLocalsAndReevaluatesWatches) {
    debug::toggle_breakpoint(main_dart, 9);
    runnable();
    reply(
        7,
        R"({"id":"breakpoints/1","resolved":true,"location":{"script":{"uri":"package:app/main.dart"},"line":10}})");
    debug::add_watch(d, "xs.length");
    events();
    debug_event("PauseBreakpoint");
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":9,"method":"getStack","params":{"isolateId":"isolates/1","limit":32}})"});
    reply(9, stack_reply);
    EXPECT_EQ(events(),
              V{"paused /home/u/app/lib/main.dart:9 breakpoint [0 tick "
                "/home/u/app/lib/main.dart:9] [2 main dart:async/zone.dart:0] [3 <anon> :0]"});
    EXPECT_EQ(d->state, debug::State::Paused);
    EXPECT_EQ(d->selected_frame, 0);
    EXPECT_EQ(d->stop_file, main_dart);
    EXPECT_EQ(d->thread_id, 1);
    ASSERT_EQ(debug::locals().size(), 2u);
    EXPECT_EQ(debug::locals()[0].name, "xs");
    EXPECT_EQ(debug::locals()[0].value, "List(3)");
    EXPECT_EQ(debug::locals()[0].type, "_GrowableList");
    // The list has an object id and so gets the first reference of this stop; the string has none
    // and keeps 0, which means it cannot be expanded.
    EXPECT_EQ(debug::locals()[0].var_ref, 1);
    EXPECT_EQ(debug::locals()[1].value, "hi");
    EXPECT_EQ(debug::locals()[1].var_ref, 0);
    uint32_t watch = debug::watches()[0].id;
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":10,"method":"evaluateInFrame","params":{"isolateId":"isolates/1","frameIndex":0,"expression":"xs.length"}})"});
    // The answer is matched to the watch through the token kept with request 10, so the reply
    // needs no watch id.
    reply(10, R"({"type":"@Instance","kind":"Int","valueAsString":"3","class":{"name":"_Smi"}})");
    EXPECT_EQ(debug::watches()[0].value, "3");
    EXPECT_EQ(debug::watches()[0].type, "_Smi");
    EXPECT_EQ(debug::watches()[0].id, watch);
    // The kind is used up by the stop, so it cannot give the next one its reason.
    EXPECT_TRUE(c->pause_kind.empty());
}

// With no frame to select, the selected frame is -1. The watch is still sent, with that index
// passed on as it is.
TEST_F(Vm, EmptyStackGivesAStopWithoutFramesAndWatchesAtFrameMinusOne) {
    runnable();
    debug::add_watch(d, "a");
    debug_event("PauseInterrupted");
    sent();
    reply(last(), R"({"frames":[]})");
    EXPECT_EQ(events(), V{"paused :0 pause"});
    EXPECT_EQ(d->selected_frame, -1);
    EXPECT_TRUE(debug::locals().empty());
    V s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NE(s[0].find("\"frameIndex\":-1,\"expression\":\"a\""), std::string::npos) << s[0];
}

// A run-to-line breakpoint is removed by a breakpoint stop alone. The other three kinds may stop
// the program before it gets to the line, so the breakpoint has to survive them.
TEST_F(Vm, StopReasonAndRunToLine) {
    struct Case {
        const char* kind;
        const char* reason;
        bool oneshot_removed;
    } cases[] = {{"PauseBreakpoint", "breakpoint", true},
                 {"PauseStep", "step", false},
                 {"PauseInterrupted", "pause", false},
                 {"PauseException", "exception", false}};
    runnable();
    // Entered by hand, since no addBreakpoint reply comes in this test to tie the URI to the file.
    c->uri_to_path["package:app/main.dart"] = main_dart;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        // Each round starts without the breakpoint that the previous kind may have left behind.
        debug::breakpoints_clear_all();
        debug::run_to_line(main_dart, 9);
        c->vm_breakpoints.clear();
        sent();
        debug_event(k.kind);
        // next_id is the id to be given next, so one less is the getStack request just sent.
        reply(c->next_id - 1, stack_reply);
        V e = events();
        ASSERT_FALSE(e.empty());
        // Compares the part ahead of the first frame, which holds the place and the reason; the
        // frames are checked elsewhere.
        EXPECT_EQ(e[0].substr(0, e[0].find(" [")),
                  std::string("paused /home/u/app/lib/main.dart:9 ") + k.reason);
        const debug::Breakpoint_List* list = debug::breakpoints_find(main_dart);
        EXPECT_EQ(!list || list->empty(), k.oneshot_removed);
        // Set back by hand, as the rounds do not resume the program between stops.
        d->state = debug::State::Running;
    }
}

// Covers both sources of the text. The first exception brings it in the event, so the output
// follows the stop with no further request. The second brings just an id, so the stop comes first
// and the text after an invoke.
TEST_F(Vm, ExceptionStopWritesItsTextOrAsksForIt) {
    runnable();
    events();
    debug_event("PauseException",
                R"(,"exception":{"id":"objects/5","valueAsString":"Bad state: no"})");
    sent();
    reply(last(), R"({"frames":[]})");
    EXPECT_EQ(events(),
              (V{"paused :0 exception", "output stderr:[dart] Exception: Bad state: no\n"}));
    EXPECT_EQ(sent(), V{});
    // Without a text: the invoke reply brings it, and the id is forgotten then.
    debug_event("PauseException", R"(,"exception":{"id":"objects/6"})");
    sent();
    reply(last(), R"({"frames":[]})");
    // Ids so far: 7 the start resume, 8 and 9 the two stacks, 10 the invoke.
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":10,"method":"invoke","params":{"isolateId":"isolates/1","targetId":"objects/6","selector":"toString","argumentIds":[]}})"});
    events();
    reply(10, R"({"kind":"String","valueAsString":"FormatException: x"})");
    EXPECT_EQ(events(), V{"output stderr:[dart] Exception: FormatException: x\n"});
    EXPECT_TRUE(c->exception_id.empty());
}

TEST_F(Vm, APauseOfAnotherIsolateStillAsksForOurStack) {
    runnable();
    // The event names isolates/2, yet the getStack goes to isolates/1, the one being followed; the
    // exception id is taken from the event.
    notify("Debug",
           R"({"kind":"PauseException","isolate":{"id":"isolates/2"},"exception":{"id":"x"}})");
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":8,"method":"getStack","params":{"isolateId":"isolates/1","limit":32}})"});
    EXPECT_EQ(c->exception_id, "x");
}

TEST_F(Vm, FrameLocalsReplaceOnlyTheLocals) {
    runnable();
    debug_event("PauseBreakpoint");
    sent();
    reply(last(), stack_reply);
    events();
    // Asks for the frame at position 3, which is why the reply below puts three empty frames ahead
    // of the one with the variable.
    flutter::_request_frame_locals(c, 3);
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":9,"method":"getStack","params":{"isolateId":"isolates/1","limit":32}})"});
    reply(
        9,
        R"({"frames":[{},{},{},{"vars":[{"name":"n","value":{"kind":"Int","valueAsString":"1"}}]}]})");
    ASSERT_EQ(debug::locals().size(), 1u);
    EXPECT_EQ(debug::locals()[0].name, "n");
    // The stop's frames stay as they were: still the three built from stack_reply.
    EXPECT_EQ(d->frames.size(), 3u);
    // The one reference is that of `xs` from the stop. It has to outlive the change of frame, and
    // the new integer has no object id to add.
    EXPECT_EQ(c->refs.size(), 1u);
    // A frame index past the frames changes nothing.
    flutter::_request_frame_locals(c, 9);
    // The reply holds one frame and position 9 was asked for, so the locals shown before stay.
    reply(last(), R"({"frames":[{}]})");
    EXPECT_EQ(debug::locals().size(), 1u);
}

// Expands the first local with a reply that mixes fields, elements and associations, to fix both
// the order of the rows and the names they get.
TEST_F(Vm, GetObjectChildren) {
    runnable();
    debug_event("PauseBreakpoint");
    sent();
    reply(last(), stack_reply);
    // The row is marked as waiting by hand, with the same token that is passed to expand; the
    // token is how the children find their row.
    debug::locals()[0].pending_expand = true;
    debug::locals()[0].token = 77;
    d->procs.expand(c, 1, 77, debug::Request_Kind::ExpandLocal);
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":9,"method":"getObject","params":{"isolateId":"isolates/1","objectId":"objects/1"}})"});
    reply(
        9,
        R"({"type":"Instance","kind":"Map",)"
        R"("fields":[{"decl":{"name":"f"},"value":{"kind":"Bool","valueAsString":"true"}},{"value":{"kind":"Null"}}],)"
        R"("elements":[{"kind":"Int","valueAsString":"1"},null,{"kind":"List","length":0,"id":"objects/9"}],)"
        R"("associations":[{"key":{"kind":"String","valueAsString":"k"},"value":{"kind":"Int","valueAsString":"2"}},)"
        R"({"key":{"kind":"Int","valueAsString":"7"},"value":{"kind":"Int","valueAsString":"3"}},)"
        R"({"key":{"kind":"PlainInstance"},"value":{"kind":"Int","valueAsString":"4"}},)"
        R"({"key":{"kind":"Int","valueAsString":"8"}}]})");
    V rows;
    for (const debug::Var_Row& r : debug::locals())
        rows.push_back(std::to_string(r.depth) + " " + std::string(r.name) + "=" +
                       std::string(r.value) + " ref " + std::to_string(r.var_ref));
    // What the reply's gaps lead to: the null element leaves out [1], the field without a name
    // gives an empty one, the key without a text falls back to its position [2], and the entry
    // without a value is missing. The nested list takes reference 2, after 1 for `xs`. The
    // children sit one level deeper, ahead of `s`.
    EXPECT_EQ(rows, (V{"0 xs=List(3) ref 1", "1 f=true ref 0", "1 =null ref 0", "1 [0]=1 ref 0",
                       "1 [2]=List(0) ref 2", "1 [\"k\"]=2 ref 0", "1 [7]=3 ref 0", "1 [2]=4 ref 0",
                       "0 s=hi ref 0"}));
}

TEST_F(Vm, GetObjectOfAGoneObjectGivesNoChildrenAndErrorsCancel) {
    runnable();
    debug_event("PauseBreakpoint");
    sent();
    reply(last(), stack_reply);
    events();
    debug::locals()[0].pending_expand = true;
    debug::locals()[0].token = 5;
    d->procs.expand(c, 1, 5, debug::Request_Kind::ExpandLocal);
    // An object that has been collected has nothing to show: the row counts as expanded and the
    // number of rows stays at two.
    reply(last(), R"({"type":"Sentinel","kind":"Collected"})");
    EXPECT_TRUE(debug::locals()[0].expanded);
    EXPECT_EQ(debug::locals().size(), 2u);
    debug::locals()[1].pending_expand = true;
    debug::locals()[1].token = 6;
    // `s` has no reference of its own, so reference 1 is borrowed; the token 6 is what ties the
    // error to the second row.
    flutter::_send_expand(c, 1, 6);
    error(last(), R"({"code":-32000,"message":"no such object"})");
    EXPECT_FALSE(debug::locals()[1].pending_expand);
    EXPECT_EQ(events(), V{"output stderr:[dart] expand failed: no such object\n"});
}

// References last for one stop. One kept from an earlier stop must not be sent to the VM, where it
// would stand for an object the user did not choose.
TEST_F(Vm, ExpandOfAStaleReferenceIsCancelled) {
    runnable();
    debug_event("PauseBreakpoint");
    sent();
    reply(last(), stack_reply);
    events();
    debug::locals()[0].pending_expand = true;
    debug::locals()[0].token = 9;
    // The next stop empties the table.
    debug_event("PauseBreakpoint");
    reply(last(), R"({"frames":[]})");
    events();
    sent();
    // The second stop has no frames and so no locals; the row that still holds the old reference
    // is put in by hand.
    debug::Var_Row row;
    row.pending_expand = true;
    row.token = 9;
    row.var_ref = 1;
    debug::locals().push_back(row);
    d->procs.expand(c, 1, 9, debug::Request_Kind::ExpandLocal);
    EXPECT_EQ(sent(), V{});
    EXPECT_FALSE(debug::locals().back().pending_expand);
    EXPECT_EQ(events(), V{"output stderr:[dart] expand: stale ref 1\n"});
}

// Runs the same kind of reply through both receivers: a one-off evaluation raises an event, a
// watch changes its row and raises none.
TEST_F(Vm, EvaluationResults) {
    runnable();
    debug::add_watch(d, "w");
    uint32_t watch = debug::watches()[0].id;
    struct Case {
        // -1 stands for a one-off evaluation; a positive value is replaced below by the real id of
        // the watch.
        int64_t token;
        const char* result;
        const char* event;
        const char* watch_value;
        // For a watch, -1 means that an error is expected and the reference is not compared.
        int64_t watch_ref;
    } cases[] = {
        {-1, R"({"type":"@Error","kind":"CompilationError","message":"oops"})", "eval fail oops ()",
         "", 0},
        {-1, R"({"type":"Error","message":"bad"})", "eval fail bad ()", "", 0},
        {-1, R"({"type":"Sentinel","kind":"Expired"})", "eval ok <sentinel> ()", "", 0},
        {-1, R"({"type":"@Instance","kind":"List","length":2,"id":"o/1","class":{"name":"L"}})",
         "eval ok List(2) (L)", "", 0},
        {1, R"({"type":"@Instance","kind":"List","length":2,"id":"o/1","class":{"name":"L"}})", "",
         "List(2)", 1},
        {1, R"({"type":"@Error","message":"no w"})", "", "no w", -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.result);
        // Empties the table so that the list in the watch case gets reference 1 whatever the
        // earlier rounds used.
        flutter::_clear_vm_refs(c);
        int64_t token = k.token < 0 ? -1 : int64_t(watch);
        flutter::_send_evaluateInFrame(c, 0, "e", token);
        sent();
        reply(c->next_id - 1, k.result);
        V e = events();
        if (*k.event) {
            EXPECT_EQ(e, V{k.event});
        } else {
            EXPECT_EQ(e, V{});
            EXPECT_EQ(debug::watches()[0].value, k.watch_value);
            if (k.watch_ref >= 0) {
                EXPECT_EQ(debug::watches()[0].var_ref, k.watch_ref);
            }
            EXPECT_EQ(debug::watches()[0].is_error, k.watch_ref < 0);
        }
    }
    // From here the failure comes as an error reply and not as a result, which takes the way
    // through _handle_error.
    flutter::_send_evaluateInFrame(c, 0, "e", -1);
    error(c->next_id - 1, R"({"code":113,"message":"expression failed"})");
    EXPECT_EQ(events(), V{"eval fail expression failed ()"});
    flutter::_send_evaluateInFrame(c, 0, "e", int64_t(watch));
    // No message in the error, so the general text is shown in its place.
    error(c->next_id - 1, R"({"code":113})");
    EXPECT_EQ(debug::watches()[0].value, "vm service error");
    EXPECT_TRUE(debug::watches()[0].is_error);
}

// The VM answers an expression it cannot compile with an error whose details say why.
TEST_F(Vm, AFailedEvaluationShowsTheDetailsOfTheError) {
    runnable();
    debug::add_watch(d, "w");
    uint32_t watch = debug::watches()[0].id;
    // The cases in turn: a position ahead of the marker is cut off along with the lines after the
    // first; details without the marker keep their first line; empty details, and data that is not
    // an object, give way to the message.
    struct Case {
        const char* error;
        const char* shown;
    } cases[] = {
        {R"({"code":113,"message":"Expression compilation error","data":{"details":"org-dartlang-debug:synthetic_debug_expression:1:1: Error: Undefined name 'nope'.\nnope\n^^^^"}})",
         "Undefined name 'nope'."},
        {R"({"code":113,"message":"Expression compilation error","data":{"details":"no position here\nsecond line"}})",
         "no position here"},
        {R"({"code":113,"message":"Expression compilation error","data":{"details":""}})",
         "Expression compilation error"},
        {R"({"code":113,"message":"Expression compilation error","data":"text"})",
         "Expression compilation error"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.error);
        // Each error is given to a one-off evaluation and then to the watch, as both have to show
        // the same text.
        flutter::_send_evaluateInFrame(c, 0, "nope", -1);
        error(c->next_id - 1, k.error);
        EXPECT_EQ(events(), V{std::string("eval fail ") + k.shown + " ()"});
        flutter::_send_evaluateInFrame(c, 0, "nope", int64_t(watch));
        error(c->next_id - 1, k.error);
        EXPECT_EQ(debug::watches()[0].value, k.shown);
        EXPECT_TRUE(debug::watches()[0].is_error);
    }
    sent();
}

TEST_F(Vm, AddBreakpointReplies) {
    debug::toggle_breakpoint(main_dart, 9);
    runnable();
    // Line 3 below the one asked: the editor breakpoint follows and is verified.
    reply(
        7,
        R"({"type":"Breakpoint","id":"breakpoints/1","resolved":true,"location":{"script":{"uri":"package:app/main.dart"},"line":13}})");
    // Asked for at 9 and reported by the VM at 13, the breakpoint ends at zero-based 12, in the
    // editor's list and in the client's record alike.
    const debug::Breakpoint& b = debug::breakpoints_find(main_dart)->at(0);
    EXPECT_EQ(b.line, 12);
    EXPECT_TRUE(b.verified);
    ASSERT_EQ(c->vm_breakpoints.size(), 1u);
    EXPECT_EQ(c->vm_breakpoints[0].id, "breakpoints/1");
    EXPECT_EQ(c->vm_breakpoints[0].line, 12);
    // The reply also ties the script's URI to the file.
    EXPECT_EQ(c->uri_to_path.at("package:app/main.dart"), main_dart);
}

TEST_F(Vm, AddBreakpointReplyAfterTheUserRemovedItRemovesItFromTheVm) {
    debug::toggle_breakpoint(main_dart, 9);
    runnable();
    // Removed while request 7 is still open, so its reply brings a breakpoint that nobody wants.
    // It is taken out of the VM again and leaves no record.
    debug::breakpoints_clear_all();
    reply(7, R"({"id":"breakpoints/4","resolved":true,"location":{"line":10}})");
    EXPECT_EQ(
        sent(),
        V{R"({"jsonrpc":"2.0","id":9,"method":"removeBreakpoint","params":{"isolateId":"isolates/1","breakpointId":"breakpoints/4"}})"});
    EXPECT_TRUE(c->vm_breakpoints.empty());
}

TEST_F(Vm, AddBreakpointErrorsRetryOnTheNextLinesThenGiveUp) {
    debug::toggle_breakpoint(main_dart, 9);
    runnable();
    events();
    int64_t id = 7;
    for (int attempt = 1; attempt <= 8; ++attempt) {
        error(id, R"({"code":102,"message":"Cannot add breakpoint"})");
        V s = sent();
        ASSERT_EQ(s.size(), 1u);
        id = c->next_id - 1;
        EXPECT_NE(s[0].find(",\"line\":" + std::to_string(10 + attempt) + "}}"), std::string::npos)
            << s[0];
        EXPECT_EQ(c->pending.at(id).attempt, attempt);
        // The line first chosen is carried along unchanged through the retries, while the line
        // asked for moves down.
        EXPECT_EQ(c->pending.at(id).user_line, 9);
    }
    error(id, R"({"code":102,"message":"Cannot add breakpoint"})");
    EXPECT_EQ(sent(), V{});
    EXPECT_EQ(events(), V{"output stderr:[dart] addBreakpoint /home/u/app/lib/main.dart:10 failed "
                          "after 8 retries: Cannot add breakpoint\n"});
}

TEST_F(Vm, ARetryThatSucceedsMovesTheBreakpointUnverified) {
    debug::toggle_breakpoint(main_dart, 9);
    runnable();
    error(7, R"({"code":102,"message":"no code"})");
    sent();
    reply(last(), R"({"id":"breakpoints/2","resolved":false})");
    const debug::Breakpoint& b = debug::breakpoints_find(main_dart)->at(0);
    EXPECT_EQ(b.line, 10);
    EXPECT_FALSE(b.verified);
    EXPECT_EQ(c->vm_breakpoints.at(0).line, 10);
}

// Two breakpoints, requests 7 and 8, fail for the same reason. The first failure asks for the
// isolate; the second must not ask again, as the answer will send both once more.
TEST_F(Vm, NotRunnableErrorAsksForTheIsolateOnce) {
    debug::toggle_breakpoint(main_dart, 9);
    debug::toggle_breakpoint(main_dart, 12);
    runnable();
    error(7, R"({"code":105,"message":"Isolate must be runnable"})");
    EXPECT_FALSE(c->runnable);
    EXPECT_TRUE(c->breakpoints_pending);
    EXPECT_EQ(methods(sent()), V{"getIsolate"});
    error(8, R"({"code":105,"message":"Isolate must be runnable"})");
    EXPECT_EQ(sent(), V{});
}

// A failed resume, getStack or reload is printed under its method name, and an error without a
// message gets the general text.
TEST_F(Vm, ErrorsOfOtherKindsAndTheirOutput) {
    runnable();
    events();
    flutter::_send_resume_isolate(c, "isolates/1", "");
    error(c->next_id - 1, R"({"message":"not paused"})");
    flutter::_request_stack(c);
    error(c->next_id - 1, R"({})");
    flutter::vm_reload_sources(c);
    error(c->next_id - 1, R"({"message":"r"})");
    EXPECT_EQ(events(), (V{"output stderr:[dart] resume error: not paused\n",
                           "output stderr:[dart] getStack error: vm service error\n",
                           "output stderr:[dart] reloadSources error: r\n"}));
    // Errors of these change nothing.
    std::string root = c->root_package;
    flutter::_send_getIsolate(c);
    error(c->next_id - 1, R"({"message":"x"})");
    flutter::_send_removeBreakpoint(c, "b");
    error(c->next_id - 1, R"({"message":"x"})");
    flutter::_send_setExceptionMode(c, "All");
    error(c->next_id - 1, R"({"message":"x"})");
    EXPECT_EQ(events(), V{});
    EXPECT_EQ(c->state, flutter::Vm_State::Ready);
    EXPECT_EQ(c->root_package, root);
}

TEST_F(Vm, ReloadReplies) {
    runnable();
    events();
    struct Case {
        const char* result;
        const char* output;
        // A reload that worked may have changed the libraries, so the isolate is asked for again;
        // a failed one asks nothing.
        bool asks_isolate;
    } cases[] = {
        {R"({"type":"ReloadReport","success":true})", "output stdout:[dart] reload ok\n", true},
        {R"({"success":false})", "output stderr:[dart] reload failed\n", false},
        {R"({"success":false,"notices":[{"message":"lib/main.dart:3: Error"},{"message":"2"}]})",
         "output stderr:[dart] lib/main.dart:3: Error\n", false},
        {R"({"success":false,"notices":[{"message":""}]})", "output stderr:[dart] reload failed\n",
         false},
    };
    // The last two cases show that just the first notice is printed and that an empty message
    // falls back to the plain text.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.result);
        ASSERT_TRUE(flutter::vm_reload_sources(c));
        sent();
        reply(c->next_id - 1, k.result);
        EXPECT_EQ(events(), V{k.output});
        EXPECT_EQ(methods(sent()), k.asks_isolate ? V{"getIsolate"} : V{});
    }
}

TEST_F(Vm, NavigateToolEvent) {
    runnable();
    // Gives one package URI a file. The case with package:other has no such entry and must raise
    // no event.
    c->uri_to_path["package:app/w.dart"] = "/home/u/app/lib/w.dart";
    events();
    // Line and column drop by one, so 10 and 5 become 9 and 4; missing values and values below one
    // end at 0. An event without a file URI or of another extension kind raises nothing.
    struct Case {
        const char* event;
        const char* navigate;
    } cases[] = {
        {R"({"kind":"Extension","extensionKind":"navigate","extensionData":{"fileUri":"package:app/w.dart","line":10,"column":5}})",
         "navigate /home/u/app/lib/w.dart:9:4"},
        {R"({"extensionKind":"navigate","extensionData":{"fileUri":"file:///home/u/x.dart"}})",
         "navigate /home/u/x.dart:0:0"},
        {R"({"extensionKind":"navigate","extensionData":{"fileUri":"file:///home/u/x.dart","line":0,"column":-3}})",
         "navigate /home/u/x.dart:0:0"},
        {R"({"extensionKind":"navigate","extensionData":{"fileUri":"package:other/x.dart","line":3}})",
         ""},
        {R"({"extensionKind":"navigate","extensionData":{}})", ""},
        {R"({"extensionKind":"other","extensionData":{"fileUri":"file:///home/u/x.dart"}})", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.event);
        notify("ToolEvent", k.event);
        EXPECT_EQ(events(), *k.navigate ? V{k.navigate} : V{});
    }
}

} // namespace
