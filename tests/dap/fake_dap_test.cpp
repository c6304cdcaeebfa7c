// The DAP client against a scripted adapter process: what the real adapter does not do here
// (readMemory, missing capabilities, failing and dying adapters).
#include <gtest/gtest.h>

#include "core/debug/breakpoints.h"
#include "core/debug/memview.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "tests/dap/adapter_session.h"
#include "tests/support/temp_dir.h"

namespace {

struct Fake_Dap : ::testing::Test {
    testsupport::Temp_Dir dir;
    std::vector<std::string> seen; // events, described

    // Breakpoints, watches and locals are reached without a client, so they outlive any one
    // session; clearing them keeps one test's leftovers out of the next.
    void SetUp() override {
        debug::breakpoints_clear_all();
        debug::watches_clear_all();
        debug::locals().clear();
    }

    // Starts the fake adapter on a script; false (with a failure) when it cannot run.
    bool start(dap_test::Adapter_Session& s, const std::string& script) {
        // The script and the variable naming it must be in place before the spawn, since the child
        // gets its environment at that moment.
        testsupport::write_text(dir / "script", script);
        ::setenv("FAKE_DAP_SCRIPT", (dir / "script").c_str(), 1);
        bool ok = s.start(FAKE_DAP_PATH);
        EXPECT_TRUE(ok) << "spawn failed: " << s.spawn_error;
        // Nothing is written to the adapter yet: the client's bytes wait in its queue until
        // `pump_until` flushes them as its first step.
        if (ok) debug::initialize(s.client, "/src/prog", "/src", {});
        return ok;
    }

    // Drains the client's event queue, turning pauses, memory results and terminations into text
    // and dropping other kinds. `seen` grows across calls, so a wait condition can call this on
    // each step and test the total count.
    void take_events(debug::Client* c) {
        while (debug::Event* e = debug::pop_event(c)) {
            if (auto* p = std::get_if<debug::Event_Paused>(e))
                seen.push_back("paused " + std::string(p->file) + ":" + std::to_string(p->line));
            else if (auto* m = std::get_if<debug::Event_MemResult>(e)) {
                // Bytes are written in decimal, each followed by a comma: 0, 1, 2, 3 becomes
                // "0,1,2,3,", and the result's text follows directly.
                std::string bytes;
                for (uint8_t b : m->data) bytes += std::to_string(b) + ",";
                seen.push_back(std::string("mem ") + (m->ok ? "ok " : "fail ") + bytes +
                               std::string(m->text));
            } else if (std::holds_alternative<debug::Event_Terminated>(*e))
                seen.push_back("terminated");
        }
    }

    // Waits for the adapter to end and returns its exit code: 0 means the script's every
    // `expect` saw the request it named, in order.
    int finish(dap_test::Adapter_Session& s) {
        // Closing its input first lets an adapter that is still reading see the end. An adapter
        // that has not exited within 5 seconds gives -1, which cannot pass for the 0 of a
        // completed script.
        platform::process::close_fd(s.child.stdin_fd);
        if (!platform::process::wait_exit(s.child, 5000)) return -1;
        return platform::process::exit_code(s.child);
    }
};

// Takes a session from start-up to a first stop with one local variable loaded. The `expect` lines
// fix the order of the client's requests, so a client that asks for scopes before the stack fails
// the script. Tests append their own steps to it.
constexpr const char* handshake_and_stop =
    "expect initialize\n"
    "reply {\"supportsReadMemoryRequest\":true,\"supportsSetVariable\":true}\n"
    "expect launch\n"
    "reply {}\n"
    "event initialized {}\n"
    "expect configurationDone\n"
    "reply {}\n"
    "event stopped {\"reason\":\"pause\",\"threadId\":5}\n"
    "expect stackTrace\n"
    "reply "
    "{\"stackFrames\":[{\"id\":1,\"name\":\"main\",\"line\":3,\"source\":{\"path\":\"/src/"
    "m.c\"}}]}\n"
    "expect scopes\n"
    "reply {\"scopes\":[{\"name\":\"Locals\",\"variablesReference\":2}]}\n"
    "expect variables\n"
    "reply {\"variables\":[{\"name\":\"buf\",\"value\":\"0x1000\",\"variablesReference\":0}]}\n";

} // namespace

TEST_F(Fake_Dap, ReadsMemoryWhenTheAdapterOffersIt) {
    dap_test::Adapter_Session s;
    ASSERT_TRUE(start(s, std::string(handshake_and_stop) +
                             "expect readMemory\n"
                             "reply {\"address\":\"0x1000\",\"data\":\"AAECAw==\"}\n"
                             "expect disconnect\n"
                             "reply {}\n"
                             "event terminated {}\n"));
    // The variables reply is the last step of the shared script, so one local present means that
    // the whole start-up exchange is through.
    ASSERT_TRUE(s.pump_until([&] { return debug::locals().size() == 1; }, 5000));
    EXPECT_TRUE(s.client->supports_read_memory);
    EXPECT_EQ(s.client->thread_id, 5);
    take_events(s.client);
    // Sets how many bytes the read below asks for; the scripted reply carries four, in base64.
    s.client->mem_count = 4;
    debug::_mem_read(s.client, 0x1000);
    ASSERT_TRUE(s.pump_until(
        [&] {
            take_events(s.client);
            return seen.size() >= 2;
        },
        5000));
    EXPECT_EQ(seen, (std::vector<std::string>{"paused /src/m.c:2", "mem ok 0,1,2,3,"}));
    // The test sends the request and sets the sequence number and the Stopping state by hand. The
    // move to Stopped checked below therefore has to come from the client as it handles what the
    // adapter sends back.
    s.client->disconnect_seq = debug::_request(
        s.client, "disconnect", "{\"terminateDebuggee\":true}", debug::Request_Kind::Disconnect);
    s.client->state = debug::State::Stopping;
    ASSERT_TRUE(s.pump_until(
        [&] {
            take_events(s.client);
            return seen.size() >= 3;
        },
        5000));
    EXPECT_EQ(seen.back(), "terminated");
    EXPECT_EQ(s.client->state, debug::State::Stopped);
    EXPECT_EQ(finish(s), 0);
}

TEST_F(Fake_Dap, WithoutCapabilitiesTheClientFallsBack) {
    dap_test::Adapter_Session s;
    ASSERT_TRUE(start(
        s, "expect initialize\nreply {}\nexpect launch\nreply {}\n"
           "event initialized\nexpect configurationDone\nreply {}\n"
           "event stopped {\"reason\":\"pause\",\"threadId\":1}\n"
           "expect stackTrace\nreply {\"stackFrames\":[{\"id\":4,\"name\":\"f\",\"line\":1}]}\n"
           "expect scopes\nreply {\"scopes\":[]}\n"
           // The memory read goes through lldb's own command instead.
           "expect evaluate\nreply {\"result\":\"\"}\n"
           "exit 0\n"));
    ASSERT_TRUE(s.pump_until([&] { return s.client->state == debug::State::Paused; }, 5000));
    // The script answered initialize with an empty object; a capability that is not mentioned
    // counts as not supported.
    EXPECT_FALSE(s.client->supports_read_memory);
    EXPECT_FALSE(s.client->supports_set_variable);
    // Both edits must be refused without sending anything: the script's next step is `expect
    // evaluate`, so a stray request would show up in the exit code.
    EXPECT_FALSE(debug::set_variable(s.client, 2, "x", "1", debug::Row_Ref_Kind::Local, 1));
    EXPECT_FALSE(debug::set_expression(s.client, "x", "1", 1));
    s.client->mem_count = 16;
    debug::_mem_read(s.client, 0x20);
    // The script exits after answering the evaluate, so the wait is for the end of output. Its
    // result goes unchecked because the exit code below tells whether the evaluate request
    // arrived.
    s.pump_until([&] { return s.output_ended(); }, 5000);
    EXPECT_EQ(finish(s), 0);
}

TEST_F(Fake_Dap, AFailedLaunchIsAnError) {
    dap_test::Adapter_Session s;
    // `fail` answers the launch request with an error message, which has to reach both the short
    // status and the output text.
    ASSERT_TRUE(start(s, "expect initialize\nreply {}\nexpect launch\n"
                         "fail the program does not exist\n"));
    ASSERT_TRUE(s.pump_until([&] { return s.client->state == debug::State::Error; }, 5000));
    EXPECT_EQ(debug::status_string(s.client), "dbg: error (launch: the program does not exist)");
    EXPECT_NE(debug::output_text(s.client).find("dap launch failed: the program does not exist"),
              std::string_view::npos);
}

TEST_F(Fake_Dap, BrokenFramingAndADyingAdapter) {
    dap_test::Adapter_Session s;
    // A good event comes before the broken header, so the test can show that output received
    // earlier survives the error.
    ASSERT_TRUE(start(s, "expect initialize\n"
                         "event output {\"category\":\"stdout\",\"output\":\"before\"}\n"
                         "raw Content-Length: many\\r\\n\\r\\n{}\n"
                         "exit 9\n"));
    // This holds once the output has ended and the queue is empty. `pump_until` feeds each chunk
    // before testing again, so the client has seen every byte by then.
    ASSERT_TRUE(s.pump_until([&] { return s.output_ended(); }, 5000));
    EXPECT_EQ(s.client->state, debug::State::Error);
    // A length that is not a number is reported as a missing header. The session merely notes the
    // end of output and does not tell the client, so this error comes from the framing and not
    // from the exit.
    EXPECT_EQ(s.client->error_text, "missing Content-Length header");
    EXPECT_EQ(debug::output_text(s.client), "before");
    // The adapter exits by itself here, so its input need not be closed first as `finish` does; 9
    // is the code the script asked for.
    EXPECT_TRUE(platform::process::wait_exit(s.child, 5000));
    EXPECT_EQ(platform::process::exit_code(s.child), 9);
}
