/*
 * Exercises the breakpoint map together with the DAP messages it causes and with edits made in an
 * editor. The fixture connects the editor's shift and flush hooks to the debug functions, so a
 * batch of edits moves the breakpoints of the same path. Tests then compare the remaining lines
 * and the JSON sent. Lines in the map count from 0 and those in messages from 1, so expected
 * numbers differ by one. Reading the sent messages also takes them, and a bare sent() discards
 * what came before.
 */
#include "core/debug/breakpoints.h"

#include <gtest/gtest.h>

#include "core/buffer/rope.h"
#include "core/debug/test_support.h"
#include "core/editor/editor_test_support.h"
#include "core/editor/status.h"
#include "core/marks/marks.h"
#include "core/panetree/panetree.h"

using namespace debug_test;

namespace {

constexpr const char* file = "/src/main.c";

struct Breakpoints : Dap {
    void SetUp() override {
        Dap::SetUp();
        editor::breakpoints_shift_hook = debug::shift_breakpoints;
        editor::breakpoints_flush_hook = debug::flush_shifted_breakpoints;
    }
    void TearDown() override {
        // The hooks are globals; left set, they would let edits in other tests move breakpoints.
        editor::breakpoints_shift_hook = nullptr;
        editor::breakpoints_flush_hook = nullptr;
        Dap::TearDown();
    }
    std::vector<int64_t> lines(std::string_view path = file) {
        std::vector<int64_t> out;
        if (const debug::Breakpoint_List* l = debug::breakpoints_find(path))
            for (const debug::Breakpoint& b : *l) out.push_back(b.line);
        return out;
    }
    void running_session() {
        start();
        debug::session = c;
    }
};

std::string numbered_lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + " of the file\n";
    return s;
}

} // namespace

// Added as 20, 3, 10 to show the sorted insertion. Removing the last one drops the file's entry as
// well, not just the list's contents.
TEST_F(Breakpoints, ToggleAddsInOrderAndTheLastRemovalDropsTheFile) {
    EXPECT_TRUE(debug::toggle_breakpoint(file, 20));
    EXPECT_TRUE(debug::toggle_breakpoint(file, 3));
    EXPECT_TRUE(debug::toggle_breakpoint(file, 10));
    EXPECT_EQ(lines(), (std::vector<int64_t>{3, 10, 20}));
    EXPECT_FALSE(debug::toggle_breakpoint(file, 10));
    EXPECT_FALSE(debug::toggle_breakpoint(file, 3));
    EXPECT_FALSE(debug::toggle_breakpoint(file, 20));
    EXPECT_EQ(debug::breakpoints_find(file), nullptr);
    EXPECT_TRUE(debug::breakpoint_paths(std::pmr::get_default_resource()).empty());
    debug::toggle_breakpoint("/b", 5);
    debug::toggle_breakpoint("/a", 5);
    auto paths = debug::breakpoint_paths(std::pmr::get_default_resource());
    EXPECT_EQ(paths, (std::pmr::vector<std::string_view>{"/a", "/b"}));
}

TEST_F(Breakpoints, TheRequestSkipsDisabledOnesAndTheReplyFindsTheRightOnes) {
    debug::toggle_breakpoint(file, 9);
    debug::toggle_breakpoint(file, 14);
    debug::set_breakpoint_condition(nullptr, file, 19, "n == \"x\"");
    (*debug::breakpoints_find(file))[1].enabled = false;
    start();
    debug::_send_set_breakpoints(c, file);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    int64_t seq = seq_of(s[0]);
    EXPECT_EQ(
        s[0],
        "{\"seq\":" + std::to_string(seq) +
            R"(,"type":"request","command":"setBreakpoints","arguments":{"source":{"path":"/src/main.c"},"breakpoints":[{"line":10},{"line":20,"condition":"n == \"x\""}],"sourceModified":false}})");
    // Positions 0 and 2, as the disabled one at position 1 was not sent. This has to be read
    // before the reply, which erases it.
    EXPECT_EQ(c->bp_request_indices[seq], (std::pmr::vector<int64_t>{0, 2}));
    // The adapter moves the second one to the next line with code.
    reply(
        seq, "setBreakpoints",
        R"({"breakpoints":[{"id":1,"verified":true,"line":10},{"id":2,"verified":true,"line":22},{"id":3,"verified":true}]})");
    const debug::Breakpoint_List& l = *debug::breakpoints_find(file);
    EXPECT_TRUE(l[0].verified);
    EXPECT_EQ(l[0].adapter_id, 1);
    EXPECT_FALSE(l[1].verified);
    EXPECT_EQ(l[1].adapter_id, 0);
    EXPECT_EQ(l[2].line, 21);
    EXPECT_EQ(l[2].adapter_id, 2);
    EXPECT_FALSE(c->bp_request_paths.contains(seq));
    EXPECT_FALSE(c->bp_request_indices.contains(seq));
}

TEST_F(Breakpoints, RepliesWithFewerResultsFloatsOrAVanishedFile) {
    debug::toggle_breakpoint(file, 1);
    debug::toggle_breakpoint(file, 2);
    start();
    debug::_send_set_breakpoints(c, file);
    int64_t seq = seq_of(sent()[0]);
    // One result for two breakpoints, with 4.0 and 2.0 where integers belong: verified is taken,
    // the line and id are not, and the second breakpoint stays as it was.
    reply(seq, "setBreakpoints", R"({"breakpoints":[{"verified":true,"line":4.0,"id":2.0}]})");
    const debug::Breakpoint_List& l = *debug::breakpoints_find(file);
    EXPECT_TRUE(l[0].verified);
    EXPECT_EQ(l[0].line, 1);
    EXPECT_EQ(l[0].adapter_id, 0);
    EXPECT_FALSE(l[1].verified);
    debug::_send_set_breakpoints(c, file);
    int64_t again = seq_of(sent()[0]);
    // The file vanishes while its request is under way; the reply then has nothing to update but
    // still clears its bookkeeping.
    debug::breakpoints_clear_all();
    reply(again, "setBreakpoints", R"({"breakpoints":[{"verified":true}]})");
    EXPECT_FALSE(c->bp_request_paths.contains(again));
    // A failed request only drops its bookkeeping.
    debug::toggle_breakpoint(file, 1);
    debug::_send_set_breakpoints(c, file);
    int64_t failed = seq_of(sent()[0]);
    reply(failed, "setBreakpoints", "{}", false);
    EXPECT_FALSE(c->bp_request_paths.contains(failed));
    EXPECT_FALSE(c->bp_request_indices.contains(failed));
    EXPECT_FALSE((*debug::breakpoints_find(file))[0].verified);
}

TEST_F(Breakpoints, ChangesAreSentOnlyToARunningOrPausedSession) {
    debug::session = c;
    debug::toggle_breakpoint(file, 1); // Starting: initialized sends them all
    EXPECT_TRUE(sent().empty());
    event("initialized");
    EXPECT_EQ(commands(), (std::vector<std::string>{"setBreakpoints", "configurationDone"}));
    debug::toggle_breakpoint(file, 2);
    debug::set_breakpoint_condition(c, file, 2, "i > 1");
    EXPECT_EQ(commands(), (std::vector<std::string>{"setBreakpoints", "setBreakpoints"}));
    // A stopped session gets nothing, though the map itself still changes.
    c->state = debug::State::Stopped;
    debug::toggle_breakpoint(file, 3);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Breakpoints, EnableToggleReportsAndResends) {
    editor_test::Editor_Ptr e("", "/tmp/x.c");
    panetree::Pane_Tree tree;
    // A tree with one pane and one editor gives the status message a focused editor to land in.
    panetree::Pane leaf;
    leaf.editors[0] = e;
    leaf.count = 1;
    leaf.active = 0;
    tree.tabs[0] = {&leaf, &leaf};
    panetree::state = &tree;
    debug::toggle_breakpoint(file, 4);
    debug::session = c;
    start();
    EXPECT_TRUE(debug::toggle_breakpoint_enabled(file, 4));
    EXPECT_FALSE((*debug::breakpoints_find(file))[0].enabled);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    // The one breakpoint is disabled, so the array is empty; the request still goes out, as that
    // is what removes it from the adapter.
    EXPECT_EQ(arguments_of(s[0]),
              R"({"source":{"path":"/src/main.c"},"breakpoints":[],"sourceModified":false})");
    EXPECT_EQ(e->status.view(), "dbg: breakpoint disabled at /src/main.c:5");
    EXPECT_TRUE(debug::toggle_breakpoint_enabled(file, 4));
    EXPECT_EQ(e->status.view(), "dbg: breakpoint enabled at /src/main.c:5");
    // Cleared so that a message from the two failing calls would show.
    editor::editor_set_status(e, "");
    EXPECT_FALSE(debug::toggle_breakpoint_enabled(file, 5));
    EXPECT_FALSE(debug::toggle_breakpoint_enabled("/none", 4));
    EXPECT_EQ(e->status.view(), "");
    // The tree is a local, so the global must let go of it before the test returns.
    panetree::state = nullptr;
}

TEST_F(Breakpoints, AConditionOnAnEmptyLineMakesABreakpoint) {
    // An empty condition still creates the breakpoint, an unconditional one. With a null client
    // the change is stored and not sent.
    debug::set_breakpoint_condition(nullptr, file, 7, "");
    ASSERT_EQ(lines(), std::vector<int64_t>{7});
    const debug::Breakpoint& b = (*debug::breakpoints_find(file))[0];
    EXPECT_TRUE(b.enabled);
    EXPECT_TRUE(b.condition.empty());
    debug::set_breakpoint_condition(nullptr, file, 7, "x");
    EXPECT_EQ((*debug::breakpoints_find(file))[0].condition, "x");
    EXPECT_EQ(lines(), std::vector<int64_t>{7});
}

TEST_F(Breakpoints, EditsMoveThemThroughTheMarksReplay) {
    struct Case {
        const char* name;
        int64_t at_line, at_col;
        int64_t del_to_line; // -1: nothing deleted, else up to that line's start
        const char* text;
        std::vector<int64_t> expect;
    } cases[] = {
        {"two line breaks at column 0", 10, 0, -1, "\n\n", {3, 12, 22}},
        {"two line breaks at column 4", 10, 4, -1, "\n\n", {3, 10, 22}},
        {"an edit inside a line moves nothing", 3, 2, -1, "xy", {3, 10, 20}},
        {"lines above go, lines below move up", 0, 0, 2, "", {1, 8, 18}},
    };
    for (const Case& k : cases) {
        debug::breakpoints_clear_all();
        for (int64_t l : {3, 10, 20}) debug::toggle_breakpoint(file, l);
        editor_test::Editor_Ptr e(numbered_lines(30), file);
        // Edits take offsets in the text, so line and column are converted through the rope's line
        // start.
        int64_t at = buffer::rope_line_start(e->rope, k.at_line) + k.at_col;
        editor_test::batch(e, [&] {
            if (k.del_to_line >= 0)
                editor_test::erase(e, at, buffer::rope_line_start(e->rope, k.del_to_line) - at);
            if (*k.text) editor_test::insert(e, at, k.text);
        });
        EXPECT_EQ(lines(), k.expect) << k.name;
    }
}

TEST_F(Breakpoints, AMergingDeletionKeepsTheEarlierBreakpointAndResendsOnce) {
    running_session();
    debug::toggle_breakpoint(file, 8);
    debug::set_breakpoint_condition(c, file, 8, "i == 2");
    debug::toggle_breakpoint(file, 12);
    debug::toggle_breakpoint(file, 15);
    debug::toggle_breakpoint("/other.c", 8);
    sent();
    editor_test::Editor_Ptr e(numbered_lines(30), file);
    // Lines 5 to 11 go: from (5, 0) to (12, 0).
    int64_t from = buffer::rope_line_start(e->rope, 5);
    int64_t to = buffer::rope_line_start(e->rope, 12);
    editor_test::batch(e, [&] { editor_test::erase(e, from, to - from); });
    EXPECT_EQ(lines(), (std::vector<int64_t>{5, 8}));
    EXPECT_EQ((*debug::breakpoints_find(file))[0].condition, "i == 2");
    EXPECT_EQ(lines("/other.c"), std::vector<int64_t>{8});
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(
        arguments_of(s[0]),
        R"({"source":{"path":"/src/main.c"},"breakpoints":[{"line":6,"condition":"i == 2"},{"line":9}],"sourceModified":false})");
    // An edit that moves nothing sends nothing.
    editor_test::batch(e,
                       [&] { editor_test::insert(e, buffer::rope_line_start(e->rope, 20), "z"); });
    EXPECT_TRUE(sent().empty());
}

TEST_F(Breakpoints, ShiftRuleTable) {
    // The columns are the breakpoint's line, the edit's start line and column, its end line and
    // column, the line breaks inserted, and the line expected. In the fourth row 9 + 5 + 0 - 7 =
    // 7; in the last the four new breaks do not matter, as a line inside the replaced text goes to
    // the start line.
    struct Case {
        int64_t g, sl, sc, el, ec, nl, expect;
    } cases[] = {
        {4, 5, 0, 5, 0, 1, 4}, // before the edit
        {5, 5, 2, 5, 2, 1, 5}, // edit starts inside its line
        {5, 5, 0, 5, 0, 1, 6}, // insertion at column 0 pushes it down
        {9, 5, 0, 7, 3, 0, 7}, // later line
        {7, 5, 0, 7, 3, 0, 5}, // last line, the edit ends inside it
        {7, 5, 0, 7, 0, 0, 5}, // last line, the edit ends at its start
        {6, 5, 0, 7, 3, 4, 5}, // inside the replaced text
    };
    for (const Case& k : cases) {
        debug::breakpoints_clear_all();
        debug::toggle_breakpoint(file, k.g);
        bool moved = debug::shift_breakpoints(file, k.sl, k.sc, k.el, k.ec, k.nl);
        EXPECT_EQ(lines(), std::vector<int64_t>{k.expect}) << k.g << " " << k.sl;
        // The result tells whether a line changed, so the first two rows expect false.
        EXPECT_EQ(moved, k.expect != k.g);
    }
    EXPECT_FALSE(debug::shift_breakpoints("/nothing", 0, 0, 0, 0, 3));
}

TEST_F(Breakpoints, RunToLineUsesAOneShot) {
    running_session();
    stop_with(R"([{"id":1,"name":"main","line":2,"source":{"path":"/src/main.c"}}])");
    debug::toggle_breakpoint(file, 4);
    sent();
    // A normal breakpoint there: just continue.
    debug::run_to_line(file, 4);
    EXPECT_EQ(commands(), std::vector<std::string>{"continue"});
    EXPECT_EQ(lines(), std::vector<int64_t>{4});

    // The continue above left the session running, so another stop is needed before run_to_line
    // can resume it.
    stop_with(R"([{"id":1,"name":"main","line":2,"source":{"path":"/src/main.c"}}])");
    debug::run_to_line(file, 9);
    auto s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(
        arguments_of(s[0]),
        R"({"source":{"path":"/src/main.c"},"breakpoints":[{"line":5},{"line":10}],"sourceModified":false})");
    EXPECT_EQ(command_of(s[1]), "continue");
    // The reply gives the one-shot the id 7, which the stop below names.
    reply(
        seq_of(s[0]), "setBreakpoints",
        R"({"breakpoints":[{"id":1,"verified":true,"line":5},{"id":7,"verified":true,"line":10}]})");
    EXPECT_TRUE((*debug::breakpoints_find(file))[1].oneshot);

    // The stop names the one-shot's id: it goes at once and the file is resent.
    event("stopped", R"({"reason":"breakpoint","threadId":1,"hitBreakpointIds":[7.0,7]})");
    EXPECT_EQ(lines(), std::vector<int64_t>{4});
    // The file is resent before the stack is asked for: the id alone was enough, and no location
    // was needed.
    EXPECT_EQ(commands(), (std::vector<std::string>{"setBreakpoints", "stackTrace"}));
}

TEST_F(Breakpoints, AOneShotWithoutIdsGoesWhenTheStackShowsItsLine) {
    running_session();
    stop_with(R"([{"id":1,"name":"main","line":2,"source":{"path":"/src/main.c"}}])");
    // No reply follows, so the one-shot has no adapter id and has to be found by its path and
    // line.
    debug::run_to_line(file, 9);
    sent();
    // A stop elsewhere keeps it.
    stop_with(R"([{"id":1,"name":"f","line":3,"source":{"path":"/src/main.c"}}])", "breakpoint");
    EXPECT_EQ(lines(), std::vector<int64_t>{9});
    debug::resume(c, "continue", debug::Request_Kind::Continue);
    auto s = stop_with(R"([{"id":1,"name":"f","line":10,"source":{"path":"/src/main.c"}}])",
                       "breakpoint");
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(command_of(s[0]), "setBreakpoints");
    // Running to the same line twice adds one one-shot.
    debug::run_to_line(file, 12);
    debug::run_to_line(file, 12);
    EXPECT_EQ(lines(), std::vector<int64_t>{12});
}
