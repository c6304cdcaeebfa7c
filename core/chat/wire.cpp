/*
 * Builds the JSON lines sent to a stream-json agent. Each writer appends one object ending in a
 * newline to the session's outbound string, where it waits for pop_outbound, so the order of calls
 * is the order on the wire. The functions for messages, effort and mode sit on top of these
 * writers and also keep the session's flags and the pane's preferences in step with what was
 * queued.
 */
#include "core/chat/wire.h"

#include "core/chat/json_text.h"
#include "core/editor/editor.h"

namespace chat {

void _wire_user(Session& s, std::string_view text) {
    std::string& o = s.outbound;
    o += R"({"type":"user","message":{"role":"user","content":)";
    _write_json_string(o, text);
    o += "},\"parent_tool_use_id\":null}\n";
}

// Numbers requests per session, giving ed-1, ed-2 and so on, and keeps the latest id in
// last_request_id. The subtype and extra are pasted in unescaped, so extra must be valid JSON
// members with a leading comma, or empty.
std::string _wire_request(Session& s, std::string_view subtype, std::string_view extra) {
    ++s.request_counter;
    std::string id = _cut("ed-" + std::to_string(s.request_counter), request_id_capacity);
    s.last_request_id = id;
    std::string& o = s.outbound;
    o += R"({"type":"control_request","request_id":")";
    o += id;
    o += R"(","request":{"subtype":")";
    o += subtype;
    o += '"';
    o += extra;
    o += "}}\n";
    return id;
}

// Answers a request the agent made, so the id is the agent's own and is escaped like any string.
// The updated input is pasted as raw JSON, with an empty object standing in for none, while the
// denial message is written as a JSON string.
void _wire_permission(Session& s, std::string_view request_id, bool allow,
                      std::string_view updated_input, std::string_view message) {
    std::string& o = s.outbound;
    o += R"({"type":"control_response","response":{"subtype":"success","request_id":)";
    _write_json_string(o, request_id);
    if (allow) {
        o += R"(,"response":{"behavior":"allow","updatedInput":)";
        o += updated_input.empty() ? std::string_view("{}") : updated_input;
    } else {
        o += R"(,"response":{"behavior":"deny","message":)";
        _write_json_string(o,
                           message.empty() ? std::string_view("Denied in the editor.") : message);
    }
    o += "}}}\n";
}

Wire_Result _wire_message(Session& s, bool whole_buffer, bool send_initialize, bool refuse_slash) {
    std::string text;
    if (whole_buffer) {
        if (s.editor && s.editor->rope) {
            std::pmr::string all = buffer::rope_text(s.editor->rope);
            text = _trim_space(all);
        }
    } else {
        text = _last_user_msg(s.editor);
    }
    // This test comes first because front() below needs at least one character.
    if (text.empty()) return Wire_Result::Nothing;
    if (refuse_slash && text.front() == '/') {
        _pane_status(s.editor, "chat: /commands wait for the turn to end");
        return Wire_Result::Refused;
    }
    // The initialize request is queued ahead of the message, so the agent reads it first.
    if (send_initialize) _wire_request(s, "initialize");
    _wire_user(s, text);
    return Wire_Result::Sent;
}

void _apply_effort(Session& s) {
    // Returning here leaves effort_pending as it was, so a change asked for during a turn is not
    // lost.
    if (s.streaming || !s.editor) return;
    std::string effort = pane_effort(s.editor);
    if (effort.empty()) return;
    s.effort_pending = false;
    if (s.user_messages_sent == 0) _wire_request(s, "initialize");
    _wire_user(s, "/effort " + effort);
    // The command travels as a user message, so it counts as one and makes the session busy. The
    // applying flag changes the status text to match.
    ++s.user_messages_sent;
    s.streaming = true;
    s.applying = true;
}

void pane_set_mode(editor::Editor* pane, std::string_view mode) {
    Pane_Prefs* p = _pane_prefs(pane);
    if (!p) return;
    Session* s = session_find(pane);
    bool live = s && s->stream_json && !s->stopping;
    std::string current;
    // The live session's mode comes first, then the pane's or configured one, then "default". This
    // has to be read before p->mode is overwritten below.
    if (live && !s->permission_mode.empty()) current = s->permission_mode;
    if (current.empty()) current = pane_mode(pane);
    if (current.empty()) current = "default";
    // Remembers the last mode that was not plan. Going from auto to plan stores auto, and going
    // from plan to default leaves it stored.
    if (current != "plan" && current != mode) p->previous_mode = _cut(current, mode_capacity);
    p->mode = _cut(mode, mode_capacity);
    if (live) {
        _wire_request(*s, "set_permission_mode", _json_field("mode", mode));
        // Set at once, without waiting for an answer, so the idle summary shows the new mode
        // straight away.
        s->permission_mode = _cut(mode, mode_capacity);
    }
}

} // namespace chat
