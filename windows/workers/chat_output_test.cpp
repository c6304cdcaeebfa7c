/*
 * Runs agent output through the message window into a chat pane and compares the transcript, the
 * queued replies and the session's numbers. The fixture builds the pane, its session and its agent
 * record by hand, with no process behind them. A test posts chunks as the reader thread would, and
 * nothing is parsed until dispatch_all hands them to the window procedure on the test's own
 * thread. Where a tool request waits, the test resolves it and then posts the rest of the turn.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/chat/permissions.h"
#include "core/chat/session.h"
#include "core/editor/editor.h"
#include "platform/event_loop.h"
#include "tests/support/temp_dir.h"
#include "tui/tui.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/base/post.h"
#include "windows/message_window.h"
#include "windows/workers/chat_proc.h"

namespace {

// The tests share the message queue, the agent records and the repaint flag with the program code,
// so SetUp sets these and TearDown undoes the record and the queue.
struct Chat_Output : ::testing::Test {
    testsupport::Scoped_Home home;
    editor::Editor* pane = nullptr;
    // Must point to the live session at the end of a test, since TearDown frees it; a test that
    // replaces the session stores the new one here.
    chat::Session* session = nullptr;

    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(256));
        windows::tui_mode = true;
        // Cleared so that a test can tell whether handling a chunk asked for a frame.
        tui::dirty = false;
        // Has to exist before the first post, because the chunks are addressed to it.
        ASSERT_TRUE(windows::create_message_window());
        pane = editor::editor_create();
        // The empty section at the end is where the user would type next. The reply is expected
        // above it, under a heading of its own.
        editor::editor_set_content(pane, "### User\n\nlist it\n\n### User\n\n", "[chat]");
        session = chat::session_new(pane, chat::Parser_Kind::Claude_Stream_Json);
        ASSERT_NE(session, nullptr);
        // The state after a prompt was sent: the turn is running, and the first output still has
        // to write the Assistant heading.
        session->streaming = true;
        session->assistant_heading_pending = true;
        // The pane's agent record, as a started agent has it.
        windows::Chat_Proc& r = windows::chat_procs()[0];
        // The handler finds the chat through this record; without it a chunk for the pane is
        // dropped. No writer is set, so replies stay in the session, where the tests can take
        // them.
        r.in_use = true;
        r.pane = pane;
        r.session = session;
        r.persistent = true;
    }
    void TearDown() override {
        windows::Chat_Proc& r = windows::chat_procs()[0];
        // The record is cleared before the session and the pane are freed, so it does not go on
        // pointing to them.
        r.in_use = false;
        r.pane = nullptr;
        r.session = nullptr;
        r.persistent = false;
        chat::session_free(session);
        // The preferences belong to the pane, so they are released while it still exists.
        chat::pane_prefs_release(pane);
        editor::editor_destroy(pane);
        platform::event_loop::destroy();
    }

    // What the agent's reader thread does with each read: one record and its bytes, posted.
    void post_chunk(editor::Editor* to, std::string_view bytes) {
        auto* m = static_cast<windows::Chat_Output_Msg*>(
            app_memory::c_malloc(sizeof(windows::Chat_Output_Msg)));
        // The copy has no terminating zero; the length in the record says where it ends. The
        // handler frees both blocks, so the test must not touch them after the post.
        char* copy = static_cast<char*>(app_memory::c_malloc(bytes.size()));
        std::memcpy(copy, bytes.data(), bytes.size());
        *m = {to, copy, int32_t(bytes.size())};
        ASSERT_TRUE(windows::post_message(windows::ui_post_target(), windows::WM_APP + 11, 0,
                                          reinterpret_cast<intptr_t>(m)));
    }
    // Runs until the queue is empty, in the order of posting. That order matters, since a line may
    // be spread over several chunks.
    void dispatch_all() {
        platform::event_loop::Message m;
        while (platform::event_loop::take(m)) windows::window_proc(m.id, m.wparam, m.lparam);
    }
    std::string text() const { return std::string(editor::_rope_text(pane->rope)); }
};

// One reply with two tool requests behind it: LS only reads and is answered at once, while Bash
// has to wait for the user.
TEST_F(Chat_Output, ChunksOfTheAgentStreamIntoTheTranscript) {
    const std::string stream =
        R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"text"}}})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Looking."}}})"
        "\n"
        R"({"type":"control_request","request_id":"a1","request":{"subtype":"can_use_tool","tool_name":"LS","input":{"path":"."}}})"
        "\n"
        R"({"type":"control_request","request_id":"a2","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"ls"}}})"
        "\n";
    // Cut in the middle of a line, as a 4 KiB read may be.
    post_chunk(pane, stream.substr(0, 150));
    // The first line is 105 bytes long with its line feed, so the cut at 150 falls 45 bytes into
    // the second, inside the name of its event type. The parser must keep the piece until the rest
    // arrives.
    post_chunk(pane, stream.substr(150));
    dispatch_all();
    // The LS request leaves no trace in the text. The Bash prompt follows the reply, and an empty
    // User section is open again below it for the answer.
    EXPECT_EQ(text(), "### User\n\nlist it\n\n### Assistant\n\nLooking.\n\n"
                      "[?] tool request \xE2\x80\x94 Bash:\n    {\"command\":\"ls\"}\n"
                      "    :allow / :allowprompt / :allowsession / :deny\n\n\n### User\n\n");
    // Taking the outbound bytes shows one line, for a1 alone; an entry for a2 here would mean that
    // Bash was allowed without asking.
    EXPECT_EQ(
        chat::pop_outbound(session),
        R"({"type":"control_response","response":{"subtype":"success","request_id":"a1","response":{"behavior":"allow","updatedInput":{"path":"."}}}})"
        "\n")
        << "the read-only request was answered, the other waits for the user";
    EXPECT_TRUE(session->permission_pending);
    EXPECT_TRUE(tui::dirty) << "a frame was asked for";
}

// Covers a pane that has no agent record and a null pane. Both chunks must go through the handler
// without any effect on the text or the screen.
TEST_F(Chat_Output, AChunkForAPaneWithoutASessionIsOnlyFreed) {
    editor::Editor* other = editor::editor_create();
    editor::editor_set_content(other, "### User\n\n", "[chat]");
    // A complete line that would end a turn if it were parsed, so a wrongly chosen session would
    // not go unnoticed.
    post_chunk(other, "{\"type\":\"result\"}\n");
    post_chunk(nullptr, "x");
    dispatch_all();
    EXPECT_EQ(std::string(editor::_rope_text(other->rope)), "### User\n\n");
    // A repaint is asked for only when the pane has a record.
    EXPECT_FALSE(tui::dirty);
    editor::editor_destroy(other);
}

// A whole turn in the agent's stream-JSON, cut at varying byte positions as pipe reads are: the
// transcript must come out the same for every cut.
TEST_F(Chat_Output, AWholeTurnInChunksOfAnySizeGivesOneTranscript) {
    // The turn up to the point where the Write request waits. The tool's input arrives in two
    // parts cut inside the file name, and a later assistant message repeats the text already
    // streamed, which must not show twice.
    const std::string stream =
        R"({"type":"system","subtype":"init","cwd":"/tmp/w","session_id":"5f1c","tools":["Read","Write"],"model":"m-1","permissionMode":"default"})"
        "\n"
        R"({"type":"stream_event","event":{"type":"message_start","message":{"model":"m-1","usage":{"input_tokens":3,"cache_creation_input_tokens":1200,"cache_read_input_tokens":0}}},"parent_tool_use_id":null,"session_id":"5f1c"})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"The user wants a file.\nI will write it."}},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_stop","index":0},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Writing "}},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"\"notes.txt\"."}},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_stop","index":1},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_1","name":"Write","input":{}}},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"file_path\": \"/tmp/w/no"}},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"tes.txt\", \"content\": \"hi\\n\"}"}},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_stop","index":2},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"assistant","message":{"model":"m-1","content":[{"type":"text","text":"Writing \"notes.txt\"."}]}})"
        "\n"
        R"({"type":"control_request","request_id":"c0ffee","request":{"subtype":"can_use_tool","tool_name":"Write","input":{"file_path":"/tmp/w/notes.txt","content":"hi\n"},"tool_use_id":"toolu_1"}})"
        "\n";
    // What the agent sends once it has its answer: the tool's result, a second message with new
    // usage numbers, and the result line that closes the turn.
    const std::string after_answer =
        R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_1","type":"tool_result","content":"File created"}]}})"
        "\n"
        R"({"type":"stream_event","event":{"type":"message_start","message":{"model":"m-1","usage":{"input_tokens":9,"cache_read_input_tokens":1200}}},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Done."}},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"stream_event","event":{"type":"message_stop"},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"result","subtype":"success","is_error":false,"duration_ms":900,"result":"Done.","session_id":"5f1c","total_cost_usd":0.0123,"usage":{},"modelUsage":{"m-1":{"inputTokens":12,"contextWindow":200000}}})"
        "\n";
    // While the request waits, the transcript ends in an empty User section, so that the user can
    // type the verdict there.
    const std::string prompted =
        "### User\n\nlist it\n\n### Assistant\n\n"
        "> [thinking]\n> The user wants a file.\n> I will write it.\n\n"
        "Writing \"notes.txt\".\n\n[tool: Write /tmp/w/notes.txt]\n\n\n"
        "[?] tool request \xE2\x80\x94 Write:\n    "
        "{\"file_path\":\"/tmp/w/notes.txt\",\"content\":\"hi\\n\"}\n"
        "    :allow / :allowprompt / :allowsession / :deny\n\n\n### User\n\n";
    // The same text up to the list of commands. The rest of the reply then goes in above the User
    // section and not after it.
    const std::string finished =
        "### User\n\nlist it\n\n### Assistant\n\n"
        "> [thinking]\n> The user wants a file.\n> I will write it.\n\n"
        "Writing \"notes.txt\".\n\n[tool: Write /tmp/w/notes.txt]\n\n\n"
        "[?] tool request \xE2\x80\x94 Write:\n    "
        "{\"file_path\":\"/tmp/w/notes.txt\",\"content\":\"hi\\n\"}\n"
        "    :allow / :allowprompt / :allowsession / :deny\n\nDone.\n\n### User\n\n";
    // The reply repeats the request's id and its whole input, so the agent can match the answer
    // and run the tool unchanged.
    const std::string allow =
        R"({"type":"control_response","response":{"subtype":"success","request_id":"c0ffee","response":{"behavior":"allow","updatedInput":{"file_path":"/tmp/w/notes.txt","content":"hi\n"}}}})"
        "\n";
    // One byte at a time splits each line at every position; 7 and 100 shift the cuts from line to
    // line, and 4096 is the size of the reader's own reads.
    for (size_t step : {size_t(1), size_t(7), size_t(100), size_t(4096)}) {
        editor::editor_set_content(pane, "### User\n\nlist it\n\n### User\n\n", "[chat]");
        // Each round starts from nothing. Folds left from the round before would spoil the count
        // at the end.
        pane->folds.folds.clear();
        // The old session is freed before the pane gets its new one, with a new parser that holds
        // no half line.
        chat::session_free(session);
        session = chat::session_new(pane, chat::Parser_Kind::Claude_Stream_Json);
        session->streaming = true;
        session->assistant_heading_pending = true;
        // The last chunk may be shorter than step, as substr stops at the end of the string.
        for (size_t at = 0; at < stream.size(); at += step)
            post_chunk(pane, stream.substr(at, step));
        dispatch_all();
        ASSERT_EQ(text(), prompted) << "chunks of " << step;
        // Taken from the init line at the start of the stream.
        EXPECT_EQ(chat::_pane_prefs(pane)->session_id, "5f1c");
        // Nothing may be sent to the agent before the user has decided on the Write.
        EXPECT_EQ(session->outbound, "");
        // Stands for the user's typed verdict. It queues the reply, which is taken before the rest
        // of the turn is posted.
        ASSERT_TRUE(chat::resolve_permission(session, chat::Verdict::Allow, ""));
        EXPECT_EQ(chat::pop_outbound(session), allow);
        for (size_t at = 0; at < after_answer.size(); at += step)
            post_chunk(pane, after_answer.substr(at, step));
        dispatch_all();
        EXPECT_EQ(text(), finished) << "chunks of " << step;
        EXPECT_FALSE(session->streaming);
        // The latest message counts, not the sum: 9 input tokens and 1200 read from the cache give
        // 1209. The first message alone had 3 + 1200 + 0 = 1203.
        EXPECT_EQ(session->context_tokens, 1209);
        // Comes from the model's entry in the result line, as the stream events do not carry it.
        EXPECT_EQ(session->context_window, 200000);
        EXPECT_DOUBLE_EQ(session->total_cost_usd, 0.0123);
        ASSERT_EQ(pane->folds.folds.size(), 1u) << "the thinking block is folded";
        EXPECT_EQ(pane->folds.folds[0].start, 6);
        EXPECT_EQ(pane->folds.folds[0].end, 8);
    }
}

// The agent CLI's own output for one turn (recorded against a scripted Messages API by
// tests/chat/record_write_turn.py), replayed in the 4 KiB reads of the reader thread: the reply,
// its thinking and its tool line stream in, the Write request waits for the user, and after the
// answer the turn ends with the usage numbers taken.
TEST_F(Chat_Output, ARecordedTurnReplaysToItsTranscript) {
    const std::string stream = testsupport::read_text(CHAT_FIXTURES "/write_turn.jsonl");
    ASSERT_FALSE(stream.empty());
    const std::string request_key = "\"subtype\":\"can_use_tool\"";
    // The position just after the line that holds the request. If either search finds nothing,
    // npos + 1 wraps to 0, which the check below catches.
    size_t cut = stream.find('\n', stream.find(request_key)) + 1;
    ASSERT_GT(cut, 0u);
    editor::editor_set_content(pane, "### User\n\nWrite notes.txt\n\n### User\n\n", "[chat]");
    // The last chunk before the cut is shortened, so that nothing the agent wrote after the answer
    // is posted too early.
    for (size_t at = 0; at < cut; at += 4096)
        post_chunk(pane, stream.substr(at, std::min<size_t>(4096, cut - at)));
    dispatch_all();
    // Ends after the command list, the part that both transcripts below have in common.
    const std::string asked =
        "### User\n\nWrite notes.txt\n\n### Assistant\n\n"
        "> [thinking]\n> The user wants a file.\n> I will write it.\n\n"
        "Writing notes.txt.\n\n[tool: Write /tmp/h44_rec/work/notes.txt]\n\n\n"
        "[?] tool request \xE2\x80\x94 Write:\n    "
        "{\"file_path\":\"/tmp/h44_rec/work/notes.txt\",\"content\":\"hi\\n\"}\n"
        "    :allow / :allowprompt / :allowsession / :deny\n";
    EXPECT_EQ(text(), asked + "\n\n### User\n\n");
    // The request still waits, so no reply may be queued yet.
    EXPECT_EQ(session->outbound, "");
    EXPECT_EQ(session->permission_mode, "default");
    EXPECT_EQ(chat::_pane_prefs(pane)->session_id, "ba3be5d3-91ce-4c4d-b567-f6434118bf9c");
    EXPECT_FALSE(chat::agent_commands.empty()) << "the initialize answer listed the commands";
    // The recording already contains what followed an allowed Write, so the verdict given here has
    // to be the same.
    ASSERT_TRUE(chat::resolve_permission(session, chat::Verdict::Allow, ""));
    EXPECT_EQ(
        chat::pop_outbound(session),
        R"({"type":"control_response","response":{"subtype":"success","request_id":"74b22788-b695-46a2-9523-7c4b702c6e6a","response":{"behavior":"allow","updatedInput":{"file_path":"/tmp/h44_rec/work/notes.txt","content":"hi\n"}}}})"
        "\n");
    // Goes on from the cut, so the two loops together post each byte of the recording once.
    for (size_t at = cut; at < stream.size(); at += 4096) post_chunk(pane, stream.substr(at, 4096));
    dispatch_all();
    // The prompt's last line already ends in a line feed, so one more makes the blank line before
    // the reply goes on.
    EXPECT_EQ(text(), asked + "\nDone.\n\n### User\n\n");
    EXPECT_FALSE(session->streaming);
    // The amount is part of the recording, so the test asks only that one was taken.
    EXPECT_GT(session->total_cost_usd, 0);
    EXPECT_EQ(session->context_window, 200000);
    // The end of the turn leaves nothing more to send to the agent.
    EXPECT_EQ(session->outbound, "");
}

} // namespace
