#pragma once
// Test helpers: a chat pane with a live session, fed agent output line by line.
#include <string>
#include <string_view>

#include "core/chat/pump.h"
#include "core/chat/session.h"
#include "core/editor/editor_test_support.h"
#include "tests/support/temp_dir.h"

namespace chat_test {

// A home folder of its own, so that the chat settings come from the test's ~/.editor only.
struct Home {
    testsupport::Temp_Dir dir;
    testsupport::Scoped_Env profile{"USERPROFILE", dir.path.c_str()};
    void set_config(const std::string& text) { testsupport::write_text(dir / ".editor", text); }
};

struct Pane {
    Home home;
    editor_test::Editor_Ptr e;
    chat::Session* s = nullptr;
    explicit Pane(std::string_view text = "### User\n\nhi\n\n### User\n\n",
                  chat::Parser_Kind kind = chat::Parser_Kind::Claude_Stream_Json)
        : e(text, "[chat]") {
        s = chat::session_new(e, kind);
    }
    ~Pane() {
        chat::session_free(s);
        chat::pane_prefs_release(e);
    }
    std::string text() const { return editor_test::text_of(e); }
    // Feeds bytes as the agent wrote them and runs the pump.
    void agent(std::string_view bytes) {
        chat::parser_feed(s->parser, bytes);
        chat::session_pump(s);
    }
    // One stream event line of the agent's current message.
    void event(std::string_view json) {
        agent(std::string(R"({"type":"stream_event","event":)") + std::string(json) + "}\n");
    }
    void text_delta(std::string_view json_string_body, int index = 0) {
        event(R"({"type":"content_block_delta","index":)" + std::to_string(index) +
              R"(,"delta":{"type":"text_delta","text":")" + std::string(json_string_body) + "\"}}");
    }
    void thinking_delta(std::string_view json_string_body, int index = 0) {
        event(R"({"type":"content_block_delta","index":)" + std::to_string(index) +
              R"(,"delta":{"type":"thinking_delta","thinking":")" + std::string(json_string_body) +
              "\"}}");
    }
    void block_start(std::string_view type, int index = 0, std::string_view name = "") {
        std::string block = R"({"type":")" + std::string(type) + "\"";
        if (!name.empty()) block += R"(,"name":")" + std::string(name) + "\"";
        event(R"({"type":"content_block_start","index":)" + std::to_string(index) +
              R"(,"content_block":)" + block + "}}");
    }
    void block_stop(int index = 0) {
        event(R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}");
    }
    void result(std::string_view extra = "") {
        agent(R"({"type":"result","subtype":"success","is_error":false)" + std::string(extra) +
              "}\n");
    }
    // A turn the user started: what the send path does before the agent answers.
    void begin_turn() {
        s->streaming = true;
        s->assistant_heading_pending = true;
    }
};

} // namespace chat_test
