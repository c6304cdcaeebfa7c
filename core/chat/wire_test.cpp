/*
 * Checks the exact bytes that the wire builders put on a session's outbound buffer, and the
 * session and status state that changes beside them. The tests set up a Pane, call the builders,
 * then take the buffer with pop_outbound and compare whole lines, so member order, escaping and
 * the closing newline are all pinned. Request ids come from a counter in the session, so the
 * expected ids depend on the order of calls within a test. Where nothing may be sent, the outbound
 * field itself is compared with an empty string.
 */
#include "core/chat/wire.h"

#include <gtest/gtest.h>

#include "core/chat/chat_test_support.h"
#include "core/chat/json_text.h"
#include "core/editor/status.h"

namespace {

using chat_test::Pane;

TEST(ChatWire, TheFirstMessageOfASessionInitializesFirst) {
    // The text holds a tab, quotes, a backslash, a control byte and a byte that is not valid
    // UTF-8. In the expected line each is escaped, the bad byte becomes U+FFFD, and the blank
    // lines at the end are trimmed.
    Pane p("### User\n\nline\t\"q\" \\ \x01 \xFF end\n\n");
    EXPECT_EQ(chat::_wire_message(*p.s, true, true, false), chat::Wire_Result::Sent);
    EXPECT_EQ(chat::pop_outbound(p.s),
              "{\"type\":\"control_request\",\"request_id\":\"ed-1\",\"request\":{\"subtype\":"
              "\"initialize\"}}\n"
              "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"### "
              "User\\n\\nline\\t\\\"q\\\" \\\\ \\u0001 \xEF\xBF\xBD end\"},\"parent_tool_use_id\":"
              "null}\n");
    // pop_outbound also empties the buffer, so the next comparison sees only what is written after
    // this point.
    EXPECT_TRUE(p.s->outbound.empty());
    EXPECT_EQ(p.s->last_request_id, "ed-1");
    // The counter goes on from the initialize request, which gives ed-2. The quote in the value
    // has to be escaped by _json_field, since the builder does not touch `extra`.
    std::string model = chat::_wire_request(*p.s, "set_model", chat::_json_field("model", "m\"1"));
    EXPECT_EQ(model, "ed-2");
    EXPECT_EQ(chat::pop_outbound(p.s),
              "{\"type\":\"control_request\",\"request_id\":\"ed-2\",\"request\":{\"subtype\":"
              "\"set_model\",\"model\":\"m\\\"1\"}}\n");
}

TEST(ChatWire, ALaterTurnSendsTheLastUserMessage) {
    // Without whole_buffer only the text under the last user heading goes out, trimmed at both
    // ends: "  again  " is sent as "again", and "old" and the reply stay behind.
    Pane p("### User\n\nold\n\n### Assistant\n\nreply\n\n### User\n\n  again  \n");
    EXPECT_EQ(chat::_wire_message(*p.s, false, false, true), chat::Wire_Result::Sent);
    EXPECT_EQ(chat::pop_outbound(p.s),
              "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"again\"},"
              "\"parent_tool_use_id\":null}\n");
}

TEST(ChatWire, NothingOrARefusedSlashCommandSendsNothing) {
    Pane empty("### User\n\n  \n");
    // send_initialize is set here, yet a blank message must not even start the session: a counter
    // still at 0 shows that no initialize request took an id.
    EXPECT_EQ(chat::_wire_message(*empty.s, false, true, false), chat::Wire_Result::Nothing);
    EXPECT_EQ(empty.s->outbound, "");
    EXPECT_EQ(empty.s->request_counter, 0);
    Pane slash("### User\n\n/compact\n");
    // The popup list is not part of the pane, so popups left by earlier tests would spoil the
    // count of one below.
    editor::status_popups = {};
    EXPECT_EQ(chat::_wire_message(*slash.s, false, false, true), chat::Wire_Result::Refused);
    ASSERT_EQ(editor::status_popups.count, 1) << "one popup beside the status";
    EXPECT_EQ(editor::status_popups.entries[0].duration, 3000);
    EXPECT_EQ(slash.s->outbound, "");
    EXPECT_EQ(slash.e->status.view(), "chat: /commands wait for the turn to end");
    // The same text is accepted once refuse_slash is false, so the refusal hangs on that flag and
    // leaves the message in the buffer.
    EXPECT_EQ(chat::_wire_message(*slash.s, false, false, false), chat::Wire_Result::Sent)
        << "between turns a slash command goes to the agent";
}

TEST(ChatWire, PermissionAnswers) {
    Pane p;
    // A denial leaves out the updated input, and an empty message is replaced by a fixed text. The
    // quote in the request id must come back escaped.
    chat::_wire_permission(*p.s, "r\"1", false, "{\"a\":1}", "");
    chat::_wire_permission(*p.s, "r2", false, {}, "no: \"because\"\n");
    // An allowance always carries updatedInput, so empty input becomes {}; the message is dropped.
    chat::_wire_permission(*p.s, "r3", true, "", "ignored");
    // Given input is copied byte for byte, with its odd blanks and raw tab, so callers must pass
    // valid JSON.
    chat::_wire_permission(*p.s, "r4", true, "{ \"raw\" :\t[1, 2] }", "");
    EXPECT_EQ(chat::pop_outbound(p.s),
              "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"request_id\":"
              "\"r\\\"1\",\"response\":{\"behavior\":\"deny\",\"message\":\"Denied in the "
              "editor.\"}}}\n"
              "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"request_id\":"
              "\"r2\",\"response\":{\"behavior\":\"deny\",\"message\":\"no: "
              "\\\"because\\\"\\n\"}}}\n"
              "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"request_id\":"
              "\"r3\",\"response\":{\"behavior\":\"allow\",\"updatedInput\":{}}}}\n"
              "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"request_id\":"
              "\"r4\",\"response\":{\"behavior\":\"allow\",\"updatedInput\":{ \"raw\" :\t[1, 2] "
              "}}}}\n");
}

TEST(ChatWire, TheEffortIsAppliedOnlyBetweenTurns) {
    Pane p;
    p.home.set_config("set chat_effort high\n");
    p.s->streaming = true;
    p.s->effort_pending = true;
    // During a turn the call must change nothing: effort_pending stays set, so the same call can
    // send the effort once streaming is false.
    chat::_apply_effort(*p.s);
    EXPECT_EQ(p.s->outbound, "");
    EXPECT_TRUE(p.s->effort_pending);
    p.s->streaming = false;
    chat::_apply_effort(*p.s);
    EXPECT_EQ(chat::pop_outbound(p.s),
              "{\"type\":\"control_request\",\"request_id\":\"ed-1\",\"request\":{\"subtype\":"
              "\"initialize\"}}\n"
              "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"/effort high\"},"
              "\"parent_tool_use_id\":null}\n");
    EXPECT_FALSE(p.s->effort_pending);
    // The effort is sent as a real turn, so it sets streaming and counts as a user message;
    // `applying` is what sets it apart until its result arrives.
    EXPECT_TRUE(p.s->streaming);
    EXPECT_TRUE(p.s->applying);
    EXPECT_EQ(p.s->user_messages_sent, 1);
    // Its reply goes to the status line and its result ends it without a note.
    p.text_delta("Set effort to high");
    EXPECT_EQ(p.e->status.view(), "chat: Set effort to high");
    p.result(R"(,"total_cost_usd":9)");
    EXPECT_FALSE(p.s->applying);
    EXPECT_FALSE(p.s->streaming);
    EXPECT_EQ(p.s->total_cost_usd, 0) << "a silent turn leaves the numbers alone";
    // Neither the command nor its reply may show up in the chat text.
    EXPECT_EQ(p.text(), "### User\n\nhi\n\n### User\n\n");
}

TEST(ChatWire, SwitchingThePermissionMode) {
    Pane p;
    p.s->permission_mode = "acceptEdits";
    // The pane has not chosen a mode yet, so the one to remember is the mode the live session runs
    // in.
    chat::pane_set_mode(p.e, "plan");
    chat::Pane_Prefs* prefs = chat::_pane_prefs(p.e);
    EXPECT_EQ(prefs->mode, "plan");
    EXPECT_EQ(prefs->previous_mode, "acceptEdits");
    EXPECT_EQ(p.s->permission_mode, "plan");
    chat::pane_set_mode(p.e, "default");
    EXPECT_EQ(prefs->previous_mode, "acceptEdits") << "leaving plan mode keeps it";
    EXPECT_EQ(chat::pop_outbound(p.s),
              "{\"type\":\"control_request\",\"request_id\":\"ed-1\",\"request\":{\"subtype\":"
              "\"set_permission_mode\",\"mode\":\"plan\"}}\n"
              "{\"type\":\"control_request\",\"request_id\":\"ed-2\",\"request\":{\"subtype\":"
              "\"set_permission_mode\",\"mode\":\"default\"}}\n");
    // A session being stopped only changes the preference.
    p.s->stopping = true;
    chat::pane_set_mode(p.e, "auto");
    EXPECT_EQ(prefs->mode, "auto");
    // Leaving "default" records it as the previous mode, whereas leaving "plan" above did not.
    EXPECT_EQ(prefs->previous_mode, "default");
    EXPECT_EQ(p.s->outbound, "");
    EXPECT_EQ(p.s->permission_mode, "default");
}

TEST(ChatWire, AModeWithoutASessionStartsFromTheSettings) {
    chat_test::Home home;
    home.set_config("set chat_mode acceptEdits\n");
    editor_test::Editor_Ptr pane("", "[chat]");
    chat::pane_set_mode(pane, "plan");
    EXPECT_EQ(chat::_pane_prefs(pane)->previous_mode, "acceptEdits");
    // Releasing the preferences forgets the stored "plan", so the second half starts from the
    // settings again.
    chat::pane_prefs_release(pane);
    home.set_config("");
    chat::pane_set_mode(pane, "plan");
    EXPECT_EQ(chat::_pane_prefs(pane)->previous_mode, "default");
    chat::pane_prefs_release(pane);
}

} // namespace
