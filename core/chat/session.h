#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/chat/parser.h"

namespace editor {
struct Editor;
}

// One live conversation with an agent per chat pane, the pane's own chat preferences, and the
// lists the agent reports. UI thread only.
namespace chat {

struct Permission {
    std::string request_id;
    std::string tool_name;
    std::string input; // the tool input as raw JSON text
};

constexpr size_t session_slots = 16;
constexpr size_t request_id_capacity = 24;
constexpr size_t mode_capacity = 24;
constexpr size_t flash_capacity = 64;
constexpr size_t session_id_capacity = 64;
constexpr size_t effort_capacity = 16;

struct Session {
    bool in_use = false;
    editor::Editor* editor = nullptr;
    Parser* parser = nullptr;
    bool responded = false;
    bool auto_allow_session = false;
    bool auto_allow_turn = false;
    bool permission_pending = false;
    bool question_pending = false;
    bool thinking_open = false;
    bool thinking_header_written = false;
    bool thinking_line_has_text = false;
    int64_t thinking_start_line = 0;
    int64_t thinking_pending_newlines = 0;
    bool stream_json = false;
    bool assistant_heading_pending = false;
    bool streaming = false;
    bool cancelled = false;
    bool stopping = false;
    bool applying = false;
    bool effort_pending = false;
    int64_t pending_set_model = 0;
    bool initialized = false;
    int64_t user_messages_sent = 0;
    // Lines not yet handed to the agent's stdin writer.
    std::string outbound;
    int64_t request_counter = 0;
    std::string last_request_id;
    std::deque<Permission> permissions; // oldest first
    std::string model;                  // at most 96 bytes
    std::string permission_mode;        // at most 24 bytes
    std::string flash_text;             // at most 64 bytes
    int64_t flash_until = 0;
    double total_cost_usd = 0;
    int64_t context_tokens = 0;
    int64_t context_window = 0;
};

struct Pane_Prefs {
    editor::Editor* editor = nullptr; // nil: the slot is free
    std::string session_id;           // at most 64 bytes
    std::string model;                // at most 96 bytes
    std::string effort;               // at most 16 bytes
    std::string mode;                 // at most 24 bytes
    std::string previous_mode;        // at most 24 bytes
};

struct Agent_Model {
    std::string value;
    std::string display_name;
    std::string description;
};

struct Agent_Command {
    std::string name;
    std::string description;
    std::string argument_hint;
};

extern std::array<Session, session_slots> sessions;
extern std::array<Pane_Prefs, session_slots> pane_prefs;
extern int64_t spinner_tick;
extern std::vector<Agent_Model> agent_models;
extern std::vector<Agent_Command> agent_commands;

// The first `n` bytes of the text (cut at that byte count).
std::string _cut(std::string_view text, size_t n);

Session* session_new(editor::Editor* pane, Parser_Kind kind);
Session* session_find(const editor::Editor* pane);
void session_free(Session* s);
// The lines queued for the agent's stdin, taken out of the session.
std::string pop_outbound(Session* s);

Pane_Prefs* _pane_prefs(editor::Editor* pane);
// Frees the preference slot of an editor that is being destroyed.
void pane_prefs_release(const editor::Editor* pane);
std::string pane_model(editor::Editor* pane);
std::string pane_effort(editor::Editor* pane);
std::string pane_mode(editor::Editor* pane);
std::string model();
// The value of the key in ~/.editor (the last line that sets it), or empty.
std::string config_value(std::string_view key);
std::string config_value_of(std::string_view key, std::span<const std::pmr::string> lines);

// Sets the pane's status and shows it as a 3000 ms popup (at most 512 bytes).
void _pane_status(editor::Editor* pane, std::string_view text);

// The transcript.
int64_t _last_heading_line(editor::Editor* e, bool stop_at_assistant);
struct Anchor {
    bool found = false;
    int64_t offset = 0;
};
Anchor _reply_anchor(const Session& s);
struct Anchor_Pos {
    int64_t col = 0;
    int64_t line = 0;
};
Anchor_Pos _anchor_line_col(const Session& s);
void _reply_append(Session& s, std::string_view text);
void _text_append(Session& s, std::string_view text);
void _think_close(Session& s, bool blank_line);
std::string _last_user_msg(editor::Editor* e);
// Appends "\n\n### User\n\n" at the end unless the transcript already ends in a user turn.
void _ensure_user_turn(Session& s, bool jump);

} // namespace chat
