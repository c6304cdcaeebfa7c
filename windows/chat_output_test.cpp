/*
 * Posts agent output to the real event loop as a reader thread would, takes it out through
 * window_proc, and checks the transcript, the answers waiting for the agent and the repaint flag.
 * Nothing is handled until dispatch_all runs, so a test can queue several pieces first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/chat/session.h"
#include "core/editor/editor.h"
#include "platform/event_loop.h"
#include "tests/support/temp_dir.h"
#include "tui/tui.h"
#include "windows/app.h"
#include "windows/app_messages.h"
#include "windows/message_window.h"
#include "windows/post.h"

namespace {

struct Chat_Output : ::testing::Test {
    testsupport::Scoped_Home home;
    editor::Editor* pane = nullptr;
    chat::Session* session = nullptr;

    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(256));
        // Repaint requests are ignored outside terminal mode, and dirty starts as false so that a
        // later true proves a request.
        windows::tui_mode = true;
        tui::dirty = false;
        ASSERT_TRUE(windows::create_message_window());
        pane = editor::editor_create();
        editor::editor_set_content(pane, "### User\n\nlist it\n\n### User\n\n", "[chat]");
        session = chat::session_new(pane, chat::Parser_Kind::Claude_Stream_Json);
        ASSERT_NE(session, nullptr);
        // The session is put in the state of a reply under way whose heading is still to be
        // written, so the first text brings "### Assistant" with it.
        session->streaming = true;
        session->assistant_heading_pending = true;
    }
    void TearDown() override {
        // The session and the preferences belong to the pane, so they go before the editor does.
        chat::session_free(session);
        chat::pane_prefs_release(pane);
        editor::editor_destroy(pane);
        platform::event_loop::destroy();
    }

    // What the agent's reader thread does with each read: one record and its bytes, posted.
    void post_chunk(editor::Editor* to, std::string_view bytes) {
        // Record and bytes are two separate blocks from the app's memory pool, because the handler
        // frees each of them there once the post has succeeded.
        auto* m = static_cast<windows::Chat_Output_Msg*>(
            app_memory::c_malloc(sizeof(windows::Chat_Output_Msg)));
        char* copy = static_cast<char*>(app_memory::c_malloc(bytes.size()));
        std::memcpy(copy, bytes.data(), bytes.size());
        *m = {to, copy, int32_t(bytes.size())};
        ASSERT_TRUE(windows::post_message(windows::ui_post_target(), windows::WM_APP + 11, 0,
                                          reinterpret_cast<intptr_t>(m)));
    }
    void dispatch_all() {
        platform::event_loop::Message m;
        while (platform::event_loop::take(m)) windows::window_proc(m.id, m.wparam, m.lparam);
    }
    std::string text() const { return std::string(editor::_rope_text(pane->rope)); }
};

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
    // The first line takes 105 bytes with its LF, so the cut at 150 falls 45 bytes into the second
    // line. The parser has to keep that part until the rest arrives.
    post_chunk(pane, stream.substr(150));
    dispatch_all();
    EXPECT_EQ(text(), "### User\n\nlist it\n\n### Assistant\n\nLooking.\n\n"
                      "[?] tool request \xE2\x80\x94 Bash:\n    {\"command\":\"ls\"}\n"
                      "    :allow / :allowprompt / :allowsession / :deny\n\n\n### User\n\n");
    EXPECT_EQ(
        chat::pop_outbound(session),
        R"({"type":"control_response","response":{"subtype":"success","request_id":"a1","response":{"behavior":"allow","updatedInput":{"path":"."}}}})"
        "\n")
        << "the read-only request was answered, the other waits for the user";
    EXPECT_TRUE(session->permission_pending);
    EXPECT_TRUE(tui::dirty) << "a frame was asked for";
}

TEST_F(Chat_Output, AChunkForAPaneWithoutASessionIsOnlyFreed) {
    editor::Editor* other = editor::editor_create();
    editor::editor_set_content(other, "### User\n\n", "[chat]");
    post_chunk(other, "{\"type\":\"result\"}\n");
    // A null pane takes the same way as one without a session: nothing is parsed, and both blocks
    // are still freed.
    post_chunk(nullptr, "x");
    dispatch_all();
    EXPECT_EQ(std::string(editor::_rope_text(other->rope)), "### User\n\n");
    // The repaint is asked for only after a session was fed, so the flag must still be down.
    EXPECT_FALSE(tui::dirty);
    editor::editor_destroy(other);
}

} // namespace
