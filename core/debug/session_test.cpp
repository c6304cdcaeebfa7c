/*
 * Feeds hand-written adapter messages to a real client and checks what drain_events does with them
 * in the editors, the status line and the value tip. Each test starts with a registered client
 * past its start-up and a three-line source file on disk. Messages pass through debug::feed into
 * the client's event queue, and drain_events then acts on the registered client's events. Where a
 * reply is needed, the test first learns the request's sequence number, from the drained output or
 * from _request, because the reply must quote it.
 */
#include "core/debug/session.h"

#include <gtest/gtest.h>

#include <string>

#include "core/buffer/cursor.h"
#include "core/debug/breakpoints.h"
#include "core/debug/pane_rows.h"
#include "core/debug/test_support.h"
#include "core/debug/value_view.h"
#include "core/editor/editor.h"
#include "core/editor/undo.h"
#include "core/float/float.h"
#include "core/panetree/tree_test_support.h"

namespace {

// The globals are reset before the client is registered, since reset_globals sets the session to
// null and would undo the registration.
struct Drain : panetree_test::Tree_Test {
    testsupport::Temp_Dir dir;
    debug::Client* c = nullptr;
    std::string src;

    void SetUp() override {
        Tree_Test::SetUp();
        debug_test::reset_globals();
        debug::pane_editor = nullptr;
        debug::value_editor = nullptr;
        src = dir / "t.c";
        testsupport::write_text(dir / "t.c", "int a;\nint b;\nint c;\n");
        // The host's loader in miniature: the file's text under its path.
        debug::open_file_hook = [](editor::Editor* e, const char* path) {
            std::string text = testsupport::read_text(path);
            editor::editor_set_content(e, text, path);
        };
        c = debug::create();
        debug::initialize(c, "/p/a.out", "/p", {});
        debug::session_register(c);
        event("initialized");
        // Start-up requests are thrown away here, so a test that drains later sees only what it
        // caused itself.
        debug_test::drain(c);
    }
    void TearDown() override {
        // The hook is a global and would outlive this fixture, so it goes back to empty, which
        // means that editors keep their text.
        debug::open_file_hook = nullptr;
        debug::destroy(c);
        debug_test::reset_globals();
        debug::pane_editor = nullptr;
        float_::close();
        Tree_Test::TearDown();
    }
    void feed(const std::string& body) { debug::feed(c, debug_test::framed(body)); }
    // The body is pasted in as raw JSON, so the caller must pass valid JSON text.
    void event(const std::string& name, const std::string& body = "{}") {
        feed("{\"seq\":0,\"type\":\"event\",\"event\":\"" + name + "\",\"body\":" + body + "}");
    }
    void reply(int64_t seq, const std::string& command, const std::string& body) {
        feed("{\"seq\":0,\"type\":\"response\",\"request_seq\":" + std::to_string(seq) +
             ",\"success\":true,\"command\":\"" + command + "\",\"body\":" + body + "}");
    }
    // A stop at the 0-based line of the file, drained.
    bool stop_at(const std::string& file, int64_t line) {
        event("stopped", "{\"reason\":\"step\",\"threadId\":1}");
        auto sent = debug_test::bodies(debug_test::drain(c));
        reply(debug_test::seq_of(sent.back()), "stackTrace",
              "{\"stackFrames\":[{\"id\":1,\"name\":\"main\",\"line\":" + std::to_string(line + 1) +
                  ",\"source\":{\"path\":\"" + file + "\"}}]}");
        return debug::drain_events();
    }
    std::string text_of(editor::Editor* e) { return std::string(editor::_rope_text(e->rope)); }
};

TEST_F(Drain, AStopLoadsTheFileIntoTheFocusedEditorAndCentresTheLine) {
    editor::Editor* e = focused();
    // False because a stop is not the terminated event.
    EXPECT_FALSE(stop_at(src, 2));
    EXPECT_EQ(editor::editor_path(e), src);
    EXPECT_EQ(e->cursor->line, 2);
    EXPECT_EQ(e->center_line, 2);
    EXPECT_EQ(focused(), e);
    ASSERT_NE(debug::pane_editor, nullptr) << "the first stop opens the [debug] pane";
    EXPECT_NE(focused(), debug::pane_editor);
}

TEST_F(Drain, AModifiedEditorKeepsItsTextAndUndoAndTheFileGoesToANewTab) {
    editor::Editor* e = focused();
    editor::editor_set_content(e, "mine\n", dir / "other.txt");
    // Puts something on the undo stack. With an empty stack the size comparison below would be 0
    // against 0 and would prove nothing.
    editor::_push_undo(e);
    editor::editor_paste_external(e, "unsaved ", false);
    // Set by hand, so the test does not depend on the paste marking the editor.
    e->modified = true;
    std::string before = text_of(e);
    size_t undo = e->undo.size();
    ASSERT_GT(undo, 0u);
    stop_at(src, 1);
    EXPECT_EQ(text_of(e), before);
    EXPECT_EQ(e->undo.size(), undo);
    EXPECT_EQ(t().tab_count, 2);
    editor::Editor* shown = focused();
    EXPECT_NE(shown, e);
    EXPECT_EQ(editor::editor_path(shown), src);
    EXPECT_EQ(shown->cursor->line, 1);
}

TEST_F(Drain, WithEveryTabTakenByUnsavedEditsNothingIsLoadedAndTheStatusSaysSo) {
    // Counting starts at 1 because one tab is already open.
    for (int64_t i = 1; i < panetree::max_tabs; ++i) ASSERT_NE(panetree::tab_new(), nullptr);
    editor::Editor* all[64];
    int64_t n = panetree::collect_editors(all);
    // One unmodified editor would be enough for the stop to load its file there, so all collected
    // editors are marked.
    for (int64_t i = 0; i < n; ++i) all[i]->modified = true;
    editor::Editor* e = focused();
    stop_at(src, 1);
    EXPECT_EQ(focused(), e);
    EXPECT_EQ(editor::editor_path(e), "");
    EXPECT_NE(e->status.view().find("not shown"), std::string_view::npos) << e->status.view();
}

TEST_F(Drain, AFileThatCannotBeReadMovesNothing) {
    editor::Editor* e = focused();
    editor::editor_set_content(e, "one\ntwo\nthree\n", dir / "u.txt");
    buffer::cursor_set(e->cursor, e->rope, 1, 2, true);
    stop_at("/nonexistent/libc/printf.c", 2);
    EXPECT_EQ(e->cursor->line, 1);
    EXPECT_EQ(e->cursor->col, 2);
    EXPECT_EQ(e->center_line, -1);
    EXPECT_EQ(editor::editor_path(e), dir / "u.txt");
}

TEST_F(Drain, AStopInAFileAlreadyOpenInAnotherTabSwitchesThere) {
    editor::Editor* first = focused();
    editor::editor_set_content(first, "x\n", src);
    first->modified = true;
    editor::Editor* second = panetree::tab_new();
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(focused(), second);
    stop_at(src, 0);
    EXPECT_EQ(focused(), first) << "the open editor of the file, modified or not";
    EXPECT_EQ(text_of(first), "x\n");
}

TEST_F(Drain, EvaluationResultsReachTheStatusLine) {
    struct Case {
        const char* reply;
        const char* want;
    } cases[] = {
        {"\"success\":true,\"command\":\"evaluate\",\"body\":{\"result\":\"5\",\"type\":\"int\","
         "\"variablesReference\":0}",
         "= 5 (int)"},
        {"\"success\":true,\"command\":\"evaluate\",\"body\":{\"result\":\"5\","
         "\"variablesReference\":0}",
         "= 5"},
        {"\"success\":false,\"command\":\"evaluate\",\"message\":\"no such variable\"",
         "eval error: no such variable"},
    };
    stop_at(src, 0);
    // Drops the requests that followed the stop.
    debug_test::drain(c);
    for (const Case& k : cases) {
        // The request kind decides where the result goes: EvaluateUser ends in the status line,
        // EvaluateHover in the value tip.
        int64_t seq = debug::_request(c, "evaluate", "{}", debug::Request_Kind::EvaluateUser);
        feed("{\"seq\":0,\"type\":\"response\",\"request_seq\":" + std::to_string(seq) + "," +
             k.reply + "}");
        debug::drain_events();
        EXPECT_EQ(focused()->status.view(), k.want);
    }
}

TEST_F(Drain, AStructuredHoverOpensTheValueTipAndAsksForItsChildren) {
    stop_at(src, 0);
    debug_test::drain(c);
    debug::hover_editor = focused();
    debug::hover_expression() = "pt";
    int64_t seq = debug::_request(c, "evaluate", "{}", debug::Request_Kind::EvaluateHover);
    // The reference 7 marks the value as having children. The same number must come back in the
    // variables request checked below.
    reply(seq, "evaluate", "{\"result\":\"{...}\",\"type\":\"point\",\"variablesReference\":7}");
    debug::drain_events();
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(float_::state.kind, float_::Kind::DebugTip);
    ASSERT_EQ(debug::tip_rows().size(), 1u);
    EXPECT_EQ(debug::tip_rows()[0].name, "pt");
    // The row stays pending because no reply to the variables request has been fed.
    EXPECT_TRUE(debug::tip_rows()[0].pending_expand);
    auto sent = debug_test::bodies(debug_test::drain(c));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(debug_test::command_of(sent.back()), "variables");
    EXPECT_EQ(debug_test::arguments_of(sent.back()), "{\"variablesReference\":7}");
    // Handling the result uses up the hover editor, while the expression stays until the session
    // is unregistered.
    EXPECT_EQ(debug::hover_editor, nullptr);
    // Unregistering closes the tip and forgets the hover expression.
    debug::session_unregister();
    EXPECT_FALSE(float_::state.open);
    EXPECT_TRUE(debug::hover_expression().empty());
}

TEST_F(Drain, ExitAndTerminatedEvents) {
    event("exited", "{\"exitCode\":3}");
    // An exited event reports the code but does not end the session; only terminated makes
    // drain_events return true.
    EXPECT_FALSE(debug::drain_events());
    EXPECT_EQ(focused()->status.view(), "dbg: exited (3)");
    event("terminated");
    EXPECT_TRUE(debug::drain_events());
    debug::session_unregister();
    // The client still exists and is fed directly, but drain_events looks only at the registered
    // one.
    event("terminated");
    EXPECT_FALSE(debug::drain_events()) << "no registered client: nothing is handled";
}

// Removing a file's last breakpoint frees the map key that may be the very text passed in; the
// resend after it must not read it.
TEST_F(Drain, TogglingOffTheLastBreakpointByTheMapsOwnKeyResendsThatPath) {
    // The first toggle sets the breakpoint; the second one below removes it and so returns false.
    debug::toggle_breakpoint(src, 4);
    debug_test::drain(c);
    std::pmr::vector<std::string_view> paths =
        debug::breakpoint_paths(std::pmr::get_default_resource());
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_FALSE(debug::toggle_breakpoint(paths[0], 4));
    EXPECT_EQ(debug::breakpoints_find(src), nullptr);
    auto sent = debug_test::bodies(debug_test::drain(c));
    // One request with an empty list is expected, since the list sent for a path replaces the
    // earlier one at the adapter.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(debug_test::arguments_of(sent[0]),
              "{\"source\":{\"path\":\"" + src +
                  "\"},\"breakpoints\":[],\"sourceModified\":false}");
}

} // namespace
