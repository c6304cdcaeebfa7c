// The DAP client end to end with the real adapter on a small C program built with -g -O0.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/debug/breakpoints.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "tests/dap/adapter_session.h"
#include "tests/support/ptrace.h"
#include "tests/support/temp_dir.h"

namespace {

// Null until a variable of that name has arrived, which is what the waits below test for. The
// pointer goes into the debugger's own list, so look it up afresh after each pump instead of
// keeping it.
const debug::Var_Row* local(std::string_view name) {
    for (const debug::Var_Row& r : debug::locals())
        if (r.name == name) return &r;
    return nullptr;
}

// An owned copy of one pause, so it can be checked after its event is gone. The line is 0-based
// and frames[0] is the innermost function.
struct Stop {
    std::string file, reason;
    int64_t line = -1;
    std::vector<std::string> frames;
};

struct Lldb_Dap : ::testing::Test {
    testsupport::Temp_Dir dir;
    std::vector<Stop> stops;
    std::vector<int64_t> exits;
    bool terminated = false;

    void SetUp() override {
        debug::breakpoints_clear_all();
        debug::watches_clear_all();
        debug::locals().clear();
    }
    void TearDown() override {
        // The adapter session was a local of the test body and is already destroyed, so the global
        // pointer is dropped before the calls below.
        debug::session = nullptr;
        debug::breakpoints_clear_all();
        debug::watches_clear_all();
    }
    // Empties the event queue into the fixture's fields. A popped event is not seen again, so
    // stops pile up in order and the test waits for their count to grow. Kinds other than these
    // three are dropped.
    void take_events(debug::Client* c) {
        while (debug::Event* e = debug::pop_event(c)) {
            if (auto* p = std::get_if<debug::Event_Paused>(e)) {
                Stop s{std::string(p->file), std::string(p->reason), p->line, {}};
                for (const debug::Frame_Ref& f : p->frames) s.frames.emplace_back(f.name);
                stops.push_back(std::move(s));
            } else if (auto* x = std::get_if<debug::Event_Exited>(e)) {
                exits.push_back(x->exit_code);
            } else if (std::holds_alternative<debug::Event_Terminated>(*e)) {
                terminated = true;
            }
        }
    }
};

} // namespace

TEST_F(Lldb_Dap, BreakpointStopLocalsWatchStepContinueAndExit) {
    // An empty variable counts as unset, and the overwrite flag of 1 is what lets the built-in
    // path replace it.
    if (!std::getenv("LLDB_DAP") || !*std::getenv("LLDB_DAP"))
        ::setenv("LLDB_DAP", LLDB_DAP_PATH, 1);
    std::string adapter = dap_test::find_adapter();
    if (adapter.empty() || ::access(adapter.c_str(), X_OK) != 0)
        GTEST_SKIP() << "SKIPPED LOUDLY: no lldb-dap adapter here (install lldb-19)";
    if (!testsupport::ptrace_allowed())
        GTEST_SKIP() << "SKIPPED LOUDLY: this machine refuses ptrace, so no debugger can run";

    std::string src = dir / "fixture.c", exe = dir / "fixture";
    // The program is compiled from this copy, so its debug information names the same path the
    // breakpoint is set on and the stop is compared with.
    testsupport::write_text(src, testsupport::read_text(FIXTURE_SOURCE));
    {
        std::vector<std::string> cc{"cc", "-g", "-O0", "-o", exe, src};
        platform::process::Run_Options o;
        o.timeout_ms = 60000;
        platform::process::Run_Result r = platform::process::run(cc, o);
        ASSERT_TRUE(r.ok) << "building the fixture failed: " << r.output;
    }

    constexpr int64_t loop_body = 12; // "total += square(i);", 0-based
    // Breakpoint and watch exist before any client does, so session start-up has to pass them on.
    debug::toggle_breakpoint(src, loop_body);
    debug::add_watch(nullptr, "count * 2");

    dap_test::Adapter_Session s;
    ASSERT_TRUE(s.start(adapter)) << "spawning " << adapter << " failed: " << s.spawn_error;
    debug::session = s.client;
    debug::initialize(s.client, exe, dir.path, {});
    auto events = [&] { take_events(s.client); };

    // 1. Configured, and the breakpoint bound.
    ASSERT_TRUE(s.pump_until(
        [&] {
            events();
            const debug::Breakpoint_List* l = debug::breakpoints_find(src);
            // An error ends the wait too, so a refusal is reported at once and not as a timeout.
            return s.client->state == debug::State::Error || (l && (*l)[0].verified);
        },
        15000))
        << "the breakpoint was not verified; log: " << debug::output_text(s.client);
    if (s.client->state == debug::State::Error) {
        std::string why(s.client->error_text);
        // Leaving off the first letter matches both "Permission" and "permission".
        if (why.find("ptrace") != std::string::npos || why.find("ermission") != std::string::npos)
            GTEST_SKIP() << "SKIPPED LOUDLY: the adapter may not trace here: " << why;
        FAIL() << "the adapter failed: " << why;
    }
    EXPECT_FALSE(s.client->supports_read_memory);
    EXPECT_EQ((*debug::breakpoints_find(src))[0].line, loop_body);

    // 2. The stop at the breakpoint, with its frames.
    ASSERT_TRUE(s.pump_until(
        [&] {
            events();
            return !stops.empty();
        },
        30000))
        << "no stop; state " << debug::status_string(s.client)
        << "; log: " << debug::output_text(s.client);
    EXPECT_EQ(stops[0].file, src);
    EXPECT_EQ(stops[0].line, loop_body);
    EXPECT_EQ(stops[0].reason, "breakpoint");
    ASSERT_FALSE(stops[0].frames.empty());
    EXPECT_NE(stops[0].frames[0].find("main"), std::string::npos) << stops[0].frames[0];
    // The status counts lines from 1, so 12 shows as 13.
    EXPECT_EQ(debug::status_string(s.client), "dbg: paused at fixture.c:13");
    // The stopped event names the operating system's thread, not a small index.
    EXPECT_GT(s.client->thread_id, 1);

    // 3. The locals by name and value, and the watch.
    ASSERT_TRUE(s.pump_until(
        [&] { return local("total") && local("i") && !debug::watches()[0].value.empty(); }, 10000))
        << "locals: " << debug::locals().size();
    EXPECT_EQ(local("count")->value, "3");
    EXPECT_EQ(local("total")->value, "0");
    // The stop comes before the line runs, so nothing has been added in the first turn.
    EXPECT_EQ(local("i")->value, "0");
    EXPECT_EQ(local("total")->type, "int");
    // A char pointer's value may show its address as well, so only the quoted text is looked for.
    EXPECT_NE(local("name")->value.find("\"fixture\""), std::string::npos) << local("name")->value;
    // count is 3, so count * 2 gives 6.
    EXPECT_EQ(debug::watches()[0].value, "6");
    EXPECT_FALSE(debug::watches()[0].is_error);

    // 4. next: one line on, back at the loop's head.
    debug::resume(s.client, "next", debug::Request_Kind::Next);
    ASSERT_TRUE(s.pump_until(
        [&] {
            events();
            return stops.size() >= 2;
        },
        10000));
    EXPECT_EQ(stops[1].reason, "step");
    EXPECT_EQ(stops[1].line, loop_body - 1);
    // As a user would, look at the stop before going on: its locals and watch arrive first.
    ASSERT_TRUE(s.pump_until([&] { return local("i") && local("total"); }, 10000));
    // At the loop's head ++i has not run yet, and total gained only 0 * 0.
    EXPECT_EQ(local("i")->value, "0");

    // 5. continue: the breakpoint again, one turn later.
    debug::resume(s.client, "continue", debug::Request_Kind::Continue);
    ASSERT_TRUE(s.pump_until(
        [&] {
            events();
            return stops.size() >= 3;
        },
        10000));
    EXPECT_EQ(stops[2].line, loop_body);
    EXPECT_EQ(stops[2].reason, "breakpoint");
    // Waits for the value, not just the name, since a row left from the previous stop would still
    // read 0.
    ASSERT_TRUE(s.pump_until([&] { return local("i") && local("i")->value == "1"; }, 10000));
    // square(0) added 0, and square(1) is not added until this line runs.
    EXPECT_EQ(local("total")->value, "0");

    // 6. Without the breakpoint the program runs to its end.
    EXPECT_FALSE(debug::toggle_breakpoint(src, loop_body));
    debug::resume(s.client, "continue", debug::Request_Kind::Continue);
    ASSERT_TRUE(s.pump_until(
        [&] {
            events();
            return terminated;
        },
        15000))
        << "no end; log: " << debug::output_text(s.client);
    // Exactly one exit event, carrying main's return value.
    EXPECT_EQ(exits, std::vector<int64_t>{7});
    EXPECT_EQ(s.client->state, debug::State::Stopped);
    // The last turn added no fourth stop.
    EXPECT_EQ(stops.size(), 3u);
}
