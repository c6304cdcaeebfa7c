/*
 * Checks that a client whose backend is Dart_Vm drives a table of function pointers instead of
 * writing DAP requests, and that results handed back by such a backend reach the session. The
 * table's slots append text to one shared list, so a test compares both which slots ran and in
 * what order. The fixture's install step leaves the client paused with three frames and makes it
 * the session. Where no protocol traffic may occur, a test drains the client's outgoing messages
 * and expects none.
 */
#include "core/debug/backend.h"

#include <gtest/gtest.h>

#include "core/debug/test_support.h"

using namespace debug_test;

namespace {

// What a stand-in backend was asked to do, in order.
std::vector<std::string> calls;

void record(std::string s) {
    calls.push_back(std::move(s));
}

// The lambdas capture nothing, as they must to convert to plain function pointers, so they share a
// global list. The initializers are positional and have to follow the order in which Backend_Procs
// declares its slots.
const debug::Backend_Procs full_table = {
    [](void*) { record("resume"); },
    [](void*) { record("step_over"); },
    [](void*) { record("step_in"); },
    [](void*) { record("step_out"); },
    [](void*, const char* e) { record(std::string("evaluate ") + e); },
    [](void*, uint32_t id, const char* e) {
        record("evaluate_watch " + std::to_string(id) + " " + e);
    },
    [](void*, int64_t frame) { record("request_locals " + std::to_string(frame)); },
    [](void*, const char* path) { record(std::string("resync_file ") + path); },
    [](void*) { record("disconnect"); },
    [](void*, int64_t ref, uint32_t token, debug::Request_Kind kind) {
        // The kind is written as its number, so an expected text such as "expand 8 9 22" also pins
        // the numeric value of ExpandTip.
        record("expand " + std::to_string(ref) + " " + std::to_string(token) + " " +
               std::to_string(int(kind)));
    },
};

struct Backend : Dap {
    void SetUp() override {
        Dap::SetUp();
        // The list is global, so without this one test's calls would show up in the next one's
        // comparison.
        calls.clear();
    }
    // Installed as the VM client installs itself, then paused by a delivered stop.
    void install(const debug::Backend_Procs& procs) {
        c->backend = debug::Backend_Kind::Dart_Vm;
        c->procs = procs;
        c->state = debug::State::Running;
        c->state = debug::State::Paused;
        // The ids run 1 to 3 while the indices run 0 to 2, so a test can tell which of the two was
        // passed on.
        c->frames.push_back(debug::Frame{1, {}, {}, 0});
        c->frames.push_back(debug::Frame{2, {}, {}, 0});
        c->frames.push_back(debug::Frame{3, {}, {}, 0});
        c->selected_frame = 0;
        c->selected_frame_id = 1;
        debug::session = c;
    }
};

} // namespace

TEST_F(Backend, RunControlGoesThroughTheSlots) {
    install(full_table);
    debug::resume(c, "continue", debug::Request_Kind::Continue);
    EXPECT_EQ(calls, std::vector<std::string>{"resume"});
    EXPECT_EQ(c->state, debug::State::Running);
    struct Case {
        debug::Request_Kind kind;
        const char* slot;
    } cases[] = {{debug::Request_Kind::Next, "step_over"},
                 {debug::Request_Kind::StepIn, "step_in"},
                 {debug::Request_Kind::StepOut, "step_out"}};
    // Each round is put back to Paused because the resume before it left the client Running.
    for (const Case& k : cases) {
        calls.clear();
        c->state = debug::State::Paused;
        debug::resume(c, "x", k.kind);
        EXPECT_EQ(calls, std::vector<std::string>{k.slot});
    }
    EXPECT_TRUE(drain(c).empty());
}

// A nil slot makes resume give up before it changes anything: the state, the rows and the frames
// stay as they were, and no DAP request takes the slot's place.
TEST_F(Backend, WithoutItsSlotResumeDoesNothingAndStaysPaused) {
    debug::Backend_Procs none{};
    install(none);
    debug::locals().push_back(debug::Var_Row{});
    debug::resume(c, "continue", debug::Request_Kind::Continue);
    EXPECT_EQ(c->state, debug::State::Paused);
    EXPECT_EQ(debug::locals().size(), 1u);
    EXPECT_EQ(c->frames.size(), 3u);
    EXPECT_TRUE(drain(c).empty());
    // Expansion without its slot is cancelled at once.
    debug::Var_Row& r = debug::locals()[0];
    r.pending_expand = true;
    r.token = 44;
    debug::_request_variables(c, 3, 44, debug::Request_Kind::ExpandLocal);
    EXPECT_FALSE(debug::locals()[0].pending_expand);
    EXPECT_TRUE(drain(c).empty());
}

TEST_F(Backend, FramesWatchesBreakpointsAndExpansionUseTheSlots) {
    debug::add_watch(nullptr, "a");
    debug::add_watch(nullptr, "b");
    install(full_table);
    EXPECT_TRUE(debug::select_frame(c, 2));
    uint32_t a = debug::watches()[0].id, b = debug::watches()[1].id;
    // Frame index 2 has id 3, so the 2 here is the index. The locals are asked for first, then the
    // watches in list order.
    EXPECT_EQ(calls, (std::vector<std::string>{"request_locals 2",
                                               "evaluate_watch " + std::to_string(a) + " a",
                                               "evaluate_watch " + std::to_string(b) + " b"}));
    calls.clear();
    debug::toggle_breakpoint("/lib/main.dart", 3);
    debug::shift_breakpoints("/lib/main.dart", 0, 0, 0, 0, 1);
    debug::flush_shifted_breakpoints("/lib/main.dart");
    debug::_request_variables(c, 8, 9, debug::Request_Kind::ExpandTip);
    EXPECT_EQ(calls, (std::vector<std::string>{"resync_file /lib/main.dart",
                                               "resync_file /lib/main.dart", "expand 8 9 22"}));
    EXPECT_TRUE(drain(c).empty());
    // The enable toggle has no slot: it writes DAP that nothing delivers.
    calls.clear();
    debug::toggle_breakpoint_enabled("/lib/main.dart", 4);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Backend, ValueChangesAreRefused) {
    install(full_table);
    // With both capabilities switched on, lack of support is ruled out as the reason for the
    // refusal.
    c->supports_set_variable = true;
    c->supports_set_expression = true;
    EXPECT_FALSE(debug::set_variable(c, 5, "i", "1", debug::Row_Ref_Kind::Local, 1));
    EXPECT_FALSE(debug::set_expression(c, "i", "1", 1));
    EXPECT_TRUE(drain(c).empty());
    EXPECT_TRUE(calls.empty());
}

TEST_F(Backend, CallbacksDeliverResults) {
    install(full_table);
    debug::emit_output(c, "stdout", "hi \x1b[1mthere\x1b[0m\n");
    debug::emit_eval_result(c, true, "3", "int");
    debug::emit_eval_result(nullptr, true, "3", "int");
    EXPECT_EQ(events(), (std::vector<std::string>{"output stdout:hi \x1b[1mthere\x1b[0m\n",
                                                  "eval ok 3 (int) ref 0"}));
    EXPECT_EQ(debug::output_text(c), "hi there\n");

    debug::add_watch(nullptr, "w");
    uint32_t id = debug::watches()[0].id;
    debug::set_watch_result(id, true, "1", "int", 4);
    EXPECT_EQ(debug::watches()[0].value, "1");
    EXPECT_EQ(debug::watches()[0].var_ref, 4);
    // A failed result marks the watch as an error but leaves the earlier reference 4 in place,
    // although 0 is passed.
    debug::set_watch_result(id, false, "gone", "", 0);
    EXPECT_TRUE(debug::watches()[0].is_error);
    EXPECT_EQ(debug::watches()[0].var_ref, 4);

    debug::Row_List rows(app_memory::pool_resource());
    rows.emplace_back().name = "x";
    rows.emplace_back().name = "y";
    rows[1].depth = 4;
    // The rows are taken as top-level ones: the depth of 4 becomes 0, and the row gets a non-zero
    // id.
    debug::set_locals(rows);
    ASSERT_EQ(debug::locals().size(), 2u);
    EXPECT_EQ(debug::locals()[1].depth, 0);
    EXPECT_NE(debug::locals()[1].id, 0u);

    debug::emit_terminated(c);
    EXPECT_EQ(c->state, debug::State::Stopped);
    EXPECT_TRUE(debug::locals().empty());
    EXPECT_TRUE(c->frames.empty());
    EXPECT_EQ(events(), std::vector<std::string>{"terminated"});
}

TEST_F(Backend, ADapClientNeverCallsASlot) {
    start();
    debug::session = c;
    debug::add_watch(c, "w");
    stop_with(R"([{"id":1,"name":"main","line":1,"source":{"path":"/a.c"}}])");
    debug::select_frame(c, 0);
    debug::toggle_breakpoint("/a.c", 1);
    debug::resume(c, "continue", debug::Request_Kind::Continue);
    // Selecting the frame gives scopes and the watch's evaluate, the toggle gives setBreakpoints
    // and resume gives continue. Requests caused by the stop itself were already taken by
    // stop_with.
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"scopes", "evaluate", "setBreakpoints", "continue"}));
    EXPECT_TRUE(calls.empty());
}

TEST_F(Backend, SetPausedSelectsTheFirstFrameAndQueuesTheStop) {
    install(full_table);
    c->state = debug::State::Running;
    std::pmr::vector<debug::Frame> frames(app_memory::pool_resource());
    frames.push_back(debug::Frame{4, {"run", app_memory::pool_resource()},
                                  {"/p/a.dart", app_memory::pool_resource()}, 6});
    frames.push_back(debug::Frame{7, {"main", app_memory::pool_resource()},
                                  {"/p/b.dart", app_memory::pool_resource()}, 1});
    int64_t generation = c->stop_generation;
    debug::set_paused(c, frames, "step", true);
    // The frames are moved out of the caller's vector, which is why the second call below can pass
    // it as an empty stack.
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(c->state, debug::State::Paused);
    ASSERT_EQ(c->frames.size(), 2u);
    EXPECT_EQ(c->selected_frame, 0);
    EXPECT_EQ(c->selected_frame_id, 4);
    EXPECT_EQ(c->selected_frame_name, "run");
    EXPECT_EQ(c->stop_file, "/p/a.dart");
    EXPECT_EQ(c->stop_line, 6);
    EXPECT_EQ(c->stop_reason, "step");
    EXPECT_EQ(c->thread_id, 1);
    EXPECT_EQ(c->stop_generation, generation + 1);
    EXPECT_EQ(events(), std::vector<std::string>{"paused /p/a.dart:6 t1 step frames 2"});
    // No frames: nothing selected, no stop location.
    debug::set_paused(c, frames, "pause", false);
    EXPECT_EQ(c->selected_frame, -1);
    EXPECT_EQ(c->selected_frame_id, 0);
    EXPECT_TRUE(c->stop_file.empty());
    EXPECT_EQ(events(), std::vector<std::string>{"paused :0 t1 pause frames 0"});
}

TEST_F(Backend, SetPausedRemovesARunToLineBreakpointOnlyAtABreakpointStop) {
    install(full_table);
    // The one-shot goes only when the reason is "breakpoint" and the check flag is set; each of
    // the other two rows lacks one of these.
    struct Case {
        const char* reason;
        bool check;
        bool removed;
    } cases[] = {{"breakpoint", true, true}, {"step", true, false}, {"breakpoint", false, false}};
    for (const Case& k : cases) {
        debug::breakpoints_clear_all();
        debug::run_to_line("/p/a.dart", 6);
        c->state = debug::State::Running;
        std::pmr::vector<debug::Frame> frames(app_memory::pool_resource());
        frames.push_back(debug::Frame{0, {}, {"/p/a.dart", app_memory::pool_resource()}, 6});
        debug::set_paused(c, frames, k.reason, k.check);
        const debug::Breakpoint_List* list = debug::breakpoints_find("/p/a.dart");
        // Removal by location can leave an empty list under the path, so an empty list counts as
        // removed just like a missing one.
        EXPECT_EQ(!list || list->empty(), k.removed) << k.reason << k.check;
    }
}

TEST_F(Backend, EmitNavigateQueuesTheLocation) {
    debug::emit_navigate(c, "/p/w.dart", 9, 4);
    debug::emit_navigate(nullptr, "/p/w.dart", 9, 4);
    debug::Event* e = debug::pop_event(c);
    ASSERT_NE(e, nullptr);
    auto* n = std::get_if<debug::Event_Navigate>(e);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->file, "/p/w.dart");
    EXPECT_EQ(n->line, 9);
    EXPECT_EQ(n->column, 4);
    // One event in all, so the call with a null client queued nothing here.
    EXPECT_EQ(debug::pop_event(c), nullptr);
}
