/*
 * Checks what agent events do to the transcript, the folds, the status line and the session. Each
 * test drives a Pane with streamed events or whole JSON lines and compares the complete text, so a
 * stray or missing blank line fails it. Without begin_turn the session is between turns, where
 * output is dropped but state is still updated. Fold and cursor positions are line numbers counted
 * from 0.
 */
#include "core/chat/pump.h"

#include <gtest/gtest.h>

#include "core/chat/chat_test_support.h"

namespace {

using chat_test::Pane;

const std::string head = "### User\n\nhi\n\n### Assistant\n\n";
const std::string tail = "\n\n### User\n\n";

TEST(ChatPump, TextBetweenTurnsOfAPersistentAgentIsNotWritten) {
    Pane p;
    p.text_delta("stray");
    EXPECT_EQ(p.text(), "### User\n\nhi\n\n### User\n\n");
    EXPECT_FALSE(p.s->responded);
    // A plain text agent is never between turns, so its output is written although no turn was
    // begun. The braces show that its lines are not read as JSON.
    Pane one_shot("### User\n\nhi\n\n### User\n\n", chat::Parser_Kind::Plain_Text);
    // Set by hand because begin_turn is not called here; without it no assistant heading would be
    // written.
    one_shot.s->assistant_heading_pending = true;
    one_shot.agent("plain {text}\n");
    one_shot.s->parser->finished = true;
    // The end of the reply is queued directly, so the pump has to be called by hand to process it.
    chat::_emit(one_shot.s->parser,
                chat::Event{chat::Event_Kind::Reply_End, {}, {}, {}, false, 0, 0, 0});
    chat::session_pump(one_shot.s);
    EXPECT_EQ(one_shot.text(), head + "plain {text}\n" + tail);
    EXPECT_TRUE(one_shot.s->responded);
}

TEST(ChatPump, ThinkingIsQuotedAndHoldsBackTrailingNewlines) {
    Pane p;
    p.begin_turn();
    p.block_start("thinking");
    // The helpers take JSON-escaped text, hence the doubled backslashes. The two leading newlines
    // and the carriage return vanish, and the last newline is held back.
    p.thinking_delta("\\n\\nfirst\\r\\n");
    EXPECT_EQ(p.text(), head + "> [thinking]\n> first" + tail);
    // One newline is held from before and one comes now, so two quote prefixes are written: an
    // empty quoted line, then the one with the text.
    p.thinking_delta("\\nafter a blank\\n");
    EXPECT_EQ(p.text(), head + "> [thinking]\n> first\n> \n> after a blank" + tail);
    p.block_stop();
    EXPECT_EQ(p.text(), head + "> [thinking]\n> first\n> \n> after a blank\n\n" + tail);
    ASSERT_EQ(p.e->folds.folds.size(), 1u);
    EXPECT_EQ(p.e->folds.folds[0].start, 6);
    EXPECT_EQ(p.e->folds.folds[0].end, 9);
    EXPECT_TRUE(p.s->responded);
}

TEST(ChatPump, ThinkingThatStartsMidLineBeginsWithABlankLine) {
    Pane p;
    p.begin_turn();
    p.text_delta("Let me think.");
    p.block_start("thinking", 1);
    p.thinking_delta("deep", 1);
    p.block_stop(1);
    EXPECT_EQ(p.text(), head + "Let me think.\n\n> [thinking]\n> deep\n\n" + tail);
    // The fold starts two lines below the anchor's line, at the "> [thinking]" line.
    ASSERT_EQ(p.e->folds.folds.size(), 1u);
    EXPECT_EQ(p.e->folds.folds[0].start, 8);
    EXPECT_EQ(p.e->folds.folds[0].end, 9);
    p.block_start("thinking", 2);
    p.thinking_delta("a\\nb", 2);
    p.text_delta("done", 3); // text closes the block without a stop
    EXPECT_EQ(p.text(),
              head + "Let me think.\n\n> [thinking]\n> deep\n\n> [thinking]\n> a\n> b\n\ndone" +
                  tail);
    ASSERT_EQ(p.e->folds.folds.size(), 2u);
    EXPECT_EQ(p.e->folds.folds[1].start, 11);
    EXPECT_EQ(p.e->folds.folds[1].end, 13);
}

TEST(ChatPump, ToolLines) {
    struct Case {
        const char* tool;
        const char* input;
        const char* line;
    };
    // The cases cover a fallback to the description, a command that beats a description, an
    // unlisted tool found through the fallback keys, a url that beats an earlier query, a tool
    // with no usable key, and an escaped backslash that is decoded.
    const Case cases[] = {
        {"Bash", R"({"description":"list files"})", "[tool: Bash list files]"},
        {"Bash", R"({"command":"ls\nwc","description":"x"})", "[tool: Bash ls\nwc]"},
        {"mcp__editor__openFile", R"({"file_path":"/a/b.c"})",
         "[tool: mcp__editor__openFile /a/b.c]"},
        {"WebFetch", R"({"query":"q","url":"https://x"})", "[tool: WebFetch https://x]"},
        {"Task", R"({"prompt":"p"})", "[tool: Task]"},
        {"Grep", R"({"pattern":"a\\b"})", "[tool: Grep a\\b]"},
    };
    for (const Case& c : cases) {
        Pane p;
        p.begin_turn();
        p.block_start("tool_use", 0, c.tool);
        // The input travels as a JSON string inside the event, so its quotes and backslashes need
        // a second layer of escaping.
        std::string escaped;
        for (char ch : std::string(c.input)) {
            if (ch == '"' || ch == '\\') escaped += '\\';
            escaped += ch;
        }
        p.event(
            R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":")" +
            escaped + "\"}}");
        p.block_stop();
        EXPECT_EQ(p.text(), head + "\n\n" + c.line + "\n" + tail) << c.tool << " " << c.input;
    }
}

TEST(ChatPump, QuestionsAndPlansGetNoToolLine) {
    for (const char* tool : {"AskUserQuestion", "ask_followup_question", "ExitPlanMode"}) {
        Pane p;
        p.begin_turn();
        p.block_start("tool_use", 0, tool);
        p.block_stop();
        // Not even the assistant heading is written: it waits for output that these tools do not
        // produce here.
        EXPECT_EQ(p.text(), "### User\n\nhi\n\n### User\n\n") << tool;
        EXPECT_TRUE(p.s->responded);
    }
}

TEST(ChatPump, TheResultOfATurn) {
    struct Case {
        bool cancelled;
        const char* result;
        const char* note;
    };
    // The last two cases send the same failing result, so the different notes come from the
    // cancelled flag alone.
    const Case cases[] = {
        {false, R"({"type":"result","subtype":"success","is_error":false,"total_cost_usd":0.5})",
         ""},
        {false,
         R"({"type":"result","subtype":"error_during_execution","is_error":true,"result":"boom"})",
         "\n\n[error] boom\n"},
        {true,
         R"({"type":"result","subtype":"error_during_execution","is_error":true,"result":"boom"})",
         "\n\n[cancelled]\n"},
    };
    for (const Case& c : cases) {
        Pane p;
        p.begin_turn();
        // Set beforehand so that the check at the end proves the result cleared it.
        p.s->auto_allow_turn = true;
        p.s->cancelled = c.cancelled;
        p.text_delta("part");
        p.agent(std::string(c.result) + "\n");
        // The user turn already below the reply is reused, so tail appears once.
        EXPECT_EQ(p.text(), head + "part" + c.note + tail) << c.result;
        EXPECT_FALSE(p.s->streaming);
        EXPECT_FALSE(p.s->cancelled);
        EXPECT_FALSE(p.s->auto_allow_turn);
    }
}

TEST(ChatPump, TheResultKeepsTheUsageNumbers) {
    Pane p;
    p.begin_turn();
    // Cached input counts too: 100 and 20 give the 120 expected below.
    p.event(
        R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":100,"cache_read_input_tokens":20}}})");
    p.result(R"(,"total_cost_usd":0.125,"modelUsage":{"m":{"contextWindow":1000}})");
    // 0.125 and 0.25 are exact in binary, so comparing them with EXPECT_EQ is reliable.
    EXPECT_EQ(p.s->total_cost_usd, 0.125);
    EXPECT_EQ(p.s->context_tokens, 120);
    EXPECT_EQ(p.s->context_window, 1000);
    // Between turns the numbers are still taken; zeros do not overwrite them.
    p.result(R"(,"total_cost_usd":0.25)");
    EXPECT_EQ(p.s->total_cost_usd, 0.25);
    EXPECT_EQ(p.s->context_tokens, 120);
    EXPECT_EQ(p.s->context_window, 1000);
}

TEST(ChatPump, AMessageTheAgentStartsOnItsOwnOpensATurn) {
    // This transcript ends in the answer, with no user turn below it, so the event has to add one.
    Pane p("### User\n\nq\n\n### Assistant\n\nanswer");
    p.event(R"({"type":"message_start","message":{}})");
    EXPECT_TRUE(p.s->streaming);
    EXPECT_TRUE(p.s->assistant_heading_pending);
    EXPECT_EQ(p.text(), "### User\n\nq\n\n### Assistant\n\nanswer" + tail);
    EXPECT_EQ(p.e->cursor->line, 10) << "the cursor moved to the new empty user turn";
    // The second assistant heading appears only now, with the first text, and goes above the new
    // user turn.
    p.text_delta("more");
    EXPECT_EQ(p.text(), "### User\n\nq\n\n### Assistant\n\nanswer\n\n### Assistant\n\nmore" + tail);
}

TEST(ChatPump, InitStoresTheSessionForResuming) {
    Pane p;
    p.agent(
        R"({"type":"system","subtype":"init","session_id":"abc","model":"m-1","permissionMode":"plan"})"
        "\n");
    EXPECT_TRUE(p.s->initialized);
    EXPECT_EQ(chat::_pane_prefs(p.e)->session_id, "abc");
    EXPECT_EQ(p.s->model, "m-1");
    EXPECT_EQ(p.s->permission_mode, "plan");
    // A status message carries only the mode.
    p.agent(R"({"type":"system","subtype":"status","permissionMode":"acceptEdits"})"
            "\n");
    EXPECT_EQ(p.s->permission_mode, "acceptEdits");
}

TEST(ChatPump, AnswersToSetModel) {
    Pane p;
    chat::_pane_prefs(p.e)->model = "wanted";
    // Stands for a request sent as "ed-3", so the answer to "ed-2" must change nothing.
    p.s->pending_set_model = 3;
    p.agent(
        R"({"type":"control_response","response":{"subtype":"success","request_id":"ed-2","response":{"model":"other"}}})"
        "\n");
    EXPECT_EQ(p.s->pending_set_model, 3) << "another request's answer is ignored";
    EXPECT_EQ(p.s->model, "");
    // The space after the colon checks that the raw value is found without it.
    p.agent(
        R"({"type":"control_response","response":{"subtype":"success","request_id":"ed-3","response":{"model": "opus"}}})"
        "\n");
    EXPECT_EQ(p.s->pending_set_model, 0);
    EXPECT_EQ(p.s->model, "opus");
    EXPECT_EQ(p.e->status.view(), "chat: model opus");
    p.s->pending_set_model = 5;
    p.agent(
        R"({"type":"control_response","response":{"subtype":"success","request_id":"ed-5","response":{"model":12345}}})"
        "\n");
    EXPECT_EQ(p.s->pending_set_model, 0);
    EXPECT_EQ(p.s->model, "opus") << "a model that is not a string changes nothing";
    p.s->pending_set_model = 4;
    p.agent(
        R"({"type":"control_response","response":{"subtype":"error","request_id":"ed-4","error":"no"}})"
        "\n");
    EXPECT_EQ(p.e->status.view(), "E: the agent refused that model");
    // Only the refusal clears the saved choice; the earlier answers left "wanted" in place.
    EXPECT_EQ(chat::_pane_prefs(p.e)->model, "");
    EXPECT_EQ(p.s->model, "opus");
}

TEST(ChatPump, TheInitializeReplyFillsTheAgentsLists) {
    Pane p;
    p.agent(
        R"({"type":"control_response","response":{"subtype":"success","request_id":"ed-1","response":{"models":[{"value":"a","displayName":"A","description":"first"},{"value":""},{"displayName":"no value"},"x",{"value":"b"}],"commands":[{"name":"compact","description":"squash","argumentHint":"<n>"},{"description":"nameless"}]}}})"
        "\n");
    // Of five entries, the empty value, the missing value and the bare string are skipped, which
    // leaves "a" and "b".
    ASSERT_EQ(chat::agent_models.size(), 2u);
    EXPECT_EQ(chat::agent_models[0].value, "a");
    EXPECT_EQ(chat::agent_models[0].display_name, "A");
    EXPECT_EQ(chat::agent_models[0].description, "first");
    EXPECT_EQ(chat::agent_models[1].value, "b");
    ASSERT_EQ(chat::agent_commands.size(), 1u);
    EXPECT_EQ(chat::agent_commands[0].name, "compact");
    EXPECT_EQ(chat::agent_commands[0].argument_hint, "<n>");
    // Neither list: nothing changes; only commands: the models are emptied.
    p.agent(
        R"({"type":"control_response","response":{"subtype":"success","request_id":"ed-1","response":{}}})"
        "\n");
    EXPECT_EQ(chat::agent_models.size(), 2u);
    // An empty array still counts as a list, so it clears both.
    p.agent(
        R"({"type":"control_response","response":{"subtype":"success","request_id":"ed-1","response":{"commands":[]}}})"
        "\n");
    EXPECT_TRUE(chat::agent_models.empty());
    EXPECT_TRUE(chat::agent_commands.empty());
}

TEST(ChatPump, APaneThatIsGoneOnlyChangesState) {
    Pane p;
    p.begin_turn();
    // From here on events have nowhere to write, but the result must still end the turn.
    p.s->editor = nullptr;
    p.text_delta("lost");
    p.block_start("thinking", 1);
    p.thinking_delta("x", 1);
    p.result();
    EXPECT_EQ(p.text(), "### User\n\nhi\n\n### User\n\n");
    EXPECT_FALSE(p.s->streaming);
    // Restores the link before the Pane is destroyed.
    p.s->editor = p.e;
}

} // namespace
