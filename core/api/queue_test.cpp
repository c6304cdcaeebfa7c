/*
 * Drives the queue through a real pane fixture and checks the order, timing and outcome of queued
 * commands. Commands enter either through the JSON call a Lua script would make or as hand-built
 * entries; each outcome is appended to a shared log by the completion callback, and the tests
 * compare that log after calling tick() themselves. The log and the wake counter are globals,
 * reset before each test.
 */
#include "core/api/queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/pane_fixture.h"
#include "core/buffer/scratch.h"

namespace {

int g_wakes = 0;
std::vector<std::string> g_log;

struct Queue : ::testing::Test {
    mcp_fixture::Panes panes;
    editor::Editor* a = panes.make("l1\nl2\nl3\nl4\nl5\n", "/tmp/q_a.c");
    void SetUp() override {
        panes.tab(a);
        g_wakes = 0;
        g_log.clear();
        // Only counts; the procedure is not called, so nothing runs until a test calls tick().
        api::wake_hook = [](void (*)(void*)) { g_wakes += 1; };
        api::handle_action_hook = [](editor::Editor*, editor::Action) {};
        api::tick(); // an empty queue and a clear wake flag
    }
    void TearDown() override {
        // Drains what a test left queued while the action handler is still set; without the
        // handler tick() would return early and the entries would reach the next test.
        api::tick();
        api::wake_hook = nullptr;
        api::handle_action_hook = nullptr;
    }
};

void record(void* tag, const api::Value* result, const std::string_view* error) {
    // Result and error borrow temporary memory, so the log line is built as an owned string.
    std::string line = static_cast<const char*>(tag);
    line += error->empty() ? " ok " + std::string(api::to_json(*result))
                           : " error " + std::string(*error);
    g_log.push_back(line);
}

std::string queue_from_lua(editor::Editor* e, std::string_view command, const char* tag) {
    api::Caller c;
    c.origin = api::Origin::Lua;
    c.tier = api::Tier::Exec;
    c.editor = e;
    c.on_done = record;
    c.user_data = const_cast<char*>(tag);
    buffer::Scratch_Scope scope;
    std::string args = "{command:'" + std::string(command) + "'}";
    // This reply only says that the command was queued; its outcome reaches record() at a later
    // tick.
    return std::string(api::invoke_json(&c, "command.run", args));
}

} // namespace

TEST_F(Queue, ThreeCallsOneWakeUpRunInOrderEachWithItsOutcome) {
    EXPECT_EQ(queue_from_lua(a, "2", "first"), R"({"ok":true,"result":{"queued":true}})");
    EXPECT_EQ(queue_from_lua(a, "nope", "second"), R"({"ok":true,"result":{"queued":true}})");
    EXPECT_EQ(queue_from_lua(a, "4", "third"), R"({"ok":true,"result":{"queued":true}})");
    EXPECT_EQ(g_wakes, 1);
    EXPECT_TRUE(g_log.empty()); // nothing runs before the tick
    api::tick();
    EXPECT_EQ(g_log, (std::vector<std::string>{"first ok {\"status\":\"\"}",
                                               "second error E: unknown command ':nope'",
                                               "third ok {\"status\":\"\"}"}));
    // Lines count from 0, so command "4" lands on index 3; the failing second command did not stop
    // the third.
    EXPECT_EQ(a->cursor->line, 3);
    queue_from_lua(a, "1", "again");
    EXPECT_EQ(g_wakes, 2); // the next batch posts its own wake-up
}

TEST_F(Queue, AClosedOrReplacedPaneGetsNothing) {
    editor::Editor* b = panes.make("x\n", "/tmp/q_b.c");
    panes.add(panes.leaves[0], b);
    queue_from_lua(b, "1", "closed");
    panes.close(b);
    editor::Editor* c = panes.make("y\n", "/tmp/q_b.c"); // may reuse the address; a new id
    // If the new editor landed on the old address, the open-pane test would pass and only the
    // differing id would reject the entry.
    panes.add(panes.leaves[0], c);
    api::tick();
    EXPECT_EQ(g_log,
              std::vector<std::string>{"closed error the pane closed before the command ran"});
}

TEST_F(Queue, APushMadeWhileTheQueueRunsWaitsForTheNextTick) {
    api::Queue_Entry first;
    first.editor = a;
    first.editor_id = a->id;
    first.command = "2";
    first.user_data = const_cast<char*>("outer");
    // The lambda captures nothing, so it finds the editor again through the pane tree.
    first.on_done = [](void* tag, const api::Value* r, const std::string_view* e) {
        record(tag, r, e);
        queue_from_lua(panetree::state->tabs[0].root->editors[0], "3", "inner");
    };
    api::_push(first);
    api::tick();
    EXPECT_EQ(g_log, std::vector<std::string>{"outer ok {\"status\":\"\"}"});
    EXPECT_EQ(api::queued_count(), 1u);
    api::tick();
    EXPECT_EQ(g_log.back(), "inner ok {\"status\":\"\"}");
    EXPECT_EQ(api::queued_count(), 0u);
}

TEST_F(Queue, NothingRunsBeforeTheHostInstalledItsActionSlot) {
    api::handle_action_hook = nullptr;
    queue_from_lua(a, "3", "early");
    api::tick();
    EXPECT_TRUE(g_log.empty());
    // The idle tick kept the entry yet cleared the flag, so a later push could post a wake-up
    // again.
    EXPECT_FALSE(api::wake_posted());
    api::handle_action_hook = [](editor::Editor*, editor::Action) {};
    api::tick();
    EXPECT_EQ(g_log, std::vector<std::string>{"early ok {\"status\":\"\"}"});
}

TEST_F(Queue, AStatusMessageIsTheResult) {
    // A command that leaves a status that is not an error reports it as the status.
    api::Queue_Entry e;
    e.editor = a;
    e.editor_id = a->id;
    e.command = "1";
    e.user_data = const_cast<char*>("status");
    e.on_done = record;
    api::_push(e);
    // Set after the push, so the empty status in the log shows that clearing happens when the
    // command runs, not when it is queued.
    a->status.set("stale");
    api::tick();
    EXPECT_EQ(g_log, std::vector<std::string>{"status ok {\"status\":\"\"}"}); // cleared first
}
