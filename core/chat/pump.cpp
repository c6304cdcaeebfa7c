/*
 * Applies parsed agent events to a session, one at a time and in order. session_pump pops them and
 * handle either changes state directly or passes the event to a helper. Output between turns of a
 * persistent agent is dropped, while usage, mode and model updates are still taken. A thinking
 * block spans several events, so its progress is kept in the session until text, a tool, a stop or
 * a result closes it. The model and command lists are shared beyond any one session.
 */
#include "core/chat/pump.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include "core/chat/json_text.h"
#include "core/chat/permissions.h"
#include "core/chat/wire.h"
#include "core/editor/editor.h"

namespace chat {

namespace {

// Rows with fewer than five names leave the other slots empty. The lookup skips those, or an empty
// tool name would match the padding.
struct Tool_Key {
    std::string_view names[5];
    std::string_view key;
};

constexpr Tool_Key tool_keys[] = {
    {{"Read", "Edit", "Write", "MultiEdit", "NotebookEdit"}, "file_path"},
    {{"Bash", "PowerShell"}, "command"},
    {{"Grep", "Glob"}, "pattern"},
    {{"WebFetch"}, "url"},
    {{"WebSearch"}, "query"},
    {{"Task", "Agent"}, "description"},
};

// Order decides here: the first key with a non-empty value becomes the label's argument.
constexpr std::string_view fallback_keys[] = {"file_path", "command", "pattern",
                                              "query",     "url",     "description"};

// A persistent agent's output between turns is not written.
bool idle(const Session& s) {
    // Agents without stream_json are never idle by this test, so their output is written even when
    // streaming is false.
    return s.stream_json && !s.streaming;
}

void on_thinking(Session& s, std::string_view text) {
    // Even empty text, or text with no pane to show it, counts as a response.
    if (!s.editor || text.empty()) {
        s.responded = true;
        return;
    }
    std::string piece;
    if (!s.thinking_header_written) {
        if (s.assistant_heading_pending) {
            s.assistant_heading_pending = false;
            _reply_append(s, "\n\n### Assistant\n\n");
        }
        // The position is read after the heading was appended, so the start line already includes
        // it.
        Anchor_Pos at = _anchor_line_col(s);
        s.thinking_start_line = at.line;
        if (at.col > 0) {
            piece += "\n\n";
            s.thinking_start_line += 2;
        }
        piece += "> [thinking]\n> ";
        s.thinking_header_written = true;
    }
    for (char c : text) {
        if (c == '\n') {
            // Newlines before the first text are dropped; later ones are only counted. They are
            // written when more text follows, so a block never ends in empty quote lines.
            if (s.thinking_line_has_text) ++s.thinking_pending_newlines;
        } else if (c != '\r') {
            // Each held newline opens a new quoted line: "first", two newlines and "after" become
            // "first\n> \n> after".
            for (; s.thinking_pending_newlines > 0; --s.thinking_pending_newlines) piece += "\n> ";
            piece += c;
            s.thinking_line_has_text = true;
        }
    }
    _text_append(s, piece);
    s.responded = true;
}

void on_result(Session& s, const Event& ev) {
    // This result belongs to the exchange run under applying, so it ends that without touching the
    // cost, the token counts or the transcript.
    if (s.applying) {
        s.applying = false;
        s.streaming = false;
        return;
    }
    s.total_cost_usd = ev.cost;
    // Zero means the event carried no number, so the last known one is kept.
    if (ev.tokens > 0) s.context_tokens = ev.tokens;
    if (ev.window > 0) s.context_window = ev.window;
    // The test comes after the usage numbers, so a result between turns still updates them.
    if (idle(s)) return;
    _think_close(s, true);
    // Cancelling wins over an error: a cancelled turn that also reports "boom" shows only the
    // cancelled note.
    if (s.cancelled)
        _text_append(s, "\n\n[cancelled]\n");
    else if (!ev.ok && !ev.text.empty())
        _text_append(s, "\n\n[error] " + ev.text + "\n");
    _ensure_user_turn(s, false);
    s.auto_allow_turn = false;
    s.streaming = false;
    s.cancelled = false;
    // Runs last, when the turn's own flags are already reset.
    if (s.effort_pending) _apply_effort(s);
}

void on_control_response(Session& s, const Event& ev) {
    if (ev.text2 == "ed-1") {
        _lists_from_initialize(ev.text);
        return;
    }
    // Only the awaited answer counts: with 3 pending, "ed-2" is ignored and "ed-3" is taken.
    if (s.pending_set_model <= 0 || ev.text2 != "ed-" + std::to_string(s.pending_set_model)) return;
    // Cleared before the answer is examined, so a refused or malformed one also ends the wait.
    s.pending_set_model = 0;
    if (ev.ok) {
        std::string_view v = _pluck_json_raw(ev.text, "model");
        // The value is still raw JSON. A number such as 12345 fails the quote test, and the length
        // test rejects an empty string and keeps front() off empty input.
        if (v.size() < 3 || v.front() != '"' || v.back() != '"') return;
        s.model = _cut(v.substr(1, v.size() - 2), model_capacity);
        _pane_status(s.editor, "chat: model " + s.model);
    } else {
        _pane_status(s.editor, "E: the agent refused that model");
        // The refused choice is dropped from the preferences, while s.model keeps the model in
        // use.
        if (Pane_Prefs* p = _pane_prefs(s.editor)) p->model.clear();
    }
}

// Empty fields leave the earlier values alone, and the others are cut to their capacity.
void on_init(Session& s, const Event& ev) {
    s.initialized = true;
    if (!ev.text.empty()) {
        if (Pane_Prefs* p = _pane_prefs(s.editor))
            p->session_id = _cut(ev.text, session_id_capacity);
    }
    if (!ev.text2.empty()) s.model = _cut(ev.text2, model_capacity);
    if (!ev.text3.empty()) s.permission_mode = _cut(ev.text3, mode_capacity);
}

void handle(Session& s, const Event& ev) {
    switch (ev.kind) {
    case Event_Kind::Text:
        if (s.applying) {
            _pane_status(s.editor, "chat: " + ev.text);
            return;
        }
        if (idle(s)) return;
        _think_close(s, true);
        if (s.editor && !ev.text.empty()) _text_append(s, ev.text);
        s.responded = true;
        return;
    case Event_Kind::Thinking_Start:
        if (idle(s)) return;
        // The header is not written yet, so a block that brings no text leaves no trace.
        s.thinking_open = true;
        s.thinking_header_written = false;
        s.thinking_line_has_text = false;
        s.thinking_pending_newlines = 0;
        return;
    case Event_Kind::Thinking:
        if (idle(s)) return;
        on_thinking(s, ev.text);
        return;
    case Event_Kind::Thinking_Stop: _think_close(s, true); return;
    case Event_Kind::Tool_Use:
        if (idle(s)) return;
        _think_close(s, true);
        // Special tools get no line here, but they still count as a response.
        if (!_is_special_tool(ev.text2))
            _text_append(s, "\n\n[tool: " + format_tool_use_label(ev.text2, ev.text) + "]\n");
        s.responded = true;
        return;
    case Event_Kind::Init: on_init(s, ev); return;
    case Event_Kind::Permission_Mode: s.permission_mode = _cut(ev.text3, mode_capacity); return;
    case Event_Kind::Result: on_result(s, ev); return;
    case Event_Kind::Control_Response: on_control_response(s, ev); return;
    case Event_Kind::Permission_Request: _permission_arrived(s, ev); return;
    case Event_Kind::Reply_End:
        _ensure_user_turn(s, false);
        s.auto_allow_turn = false;
        return;
    case Event_Kind::Message_Start:
        // A message that arrives with no turn open starts one, unless the session is applying,
        // stopping or without a pane.
        if (!s.stream_json || s.streaming || s.applying || s.stopping || !s.editor) return;
        s.streaming = true;
        _ensure_user_turn(s, true);
        // The heading waits for the first output, so a turn that writes nothing shows none.
        s.assistant_heading_pending = true;
        return;
    case Event_Kind::None: return;
    }
}

} // namespace

std::string format_tool_use_label(std::string_view tool_name, std::string_view input) {
    std::string value;
    for (const Tool_Key& row : tool_keys) {
        for (std::string_view n : row.names) {
            if (!n.empty() && n == tool_name) {
                value = pluck_json_str(input, row.key);
                break;
            }
        }
    }
    // This also serves listed tools whose own key is missing: Bash with only a description is
    // labelled by that description.
    for (size_t i = 0; value.empty() && i < std::size(fallback_keys); ++i)
        value = pluck_json_str(input, fallback_keys[i]);
    std::string label(tool_name);
    if (!value.empty()) {
        label += ' ';
        label += value;
    }
    return label;
}

void _lists_clear() {
    agent_models.clear();
    agent_commands.clear();
}

void _lists_from_initialize(std::string_view raw_line) {
    // The parsed values live in this memory, so it must outlive root, and strings are copied out
    // before the function returns.
    boost::json::monotonic_resource memory;
    boost::system::error_code ec;
    boost::json::parse_options options;
    options.max_depth = 4096;
    boost::json::value root = boost::json::parse(raw_line, ec, &memory, options);
    if (ec || !root.is_object()) return;
    const boost::json::value* outer = _json_member(root, "response");
    const boost::json::value* inner = outer ? _json_member(*outer, "response") : nullptr;
    if (!outer || !outer->is_object() || !inner || !inner->is_object()) return;
    const boost::json::value* models = _json_member(*inner, "models");
    const boost::json::value* commands = _json_member(*inner, "commands");
    bool have_models = models && models->is_array();
    bool have_commands = commands && commands->is_array();
    // With neither list present the old ones stay. Either one alone clears both, so a reply with
    // only commands empties the models.
    if (!have_models && !have_commands) return;
    _lists_clear();
    if (have_models) {
        for (const boost::json::value& m : models->get_array()) {
            std::string_view value = _json_str(m, "value");
            if (value.empty()) continue;
            agent_models.push_back({std::string(value), std::string(_json_str(m, "displayName")),
                                    std::string(_json_str(m, "description"))});
        }
    }
    if (have_commands) {
        for (const boost::json::value& c : commands->get_array()) {
            std::string_view name = _json_str(c, "name");
            if (name.empty()) continue;
            agent_commands.push_back({std::string(name), std::string(_json_str(c, "description")),
                                      std::string(_json_str(c, "argumentHint"))});
        }
    }
}

void session_pump(Session* s) {
    if (!s || !s->parser) return;
    while (std::optional<Event> ev = pop_event(s->parser)) {
        // A None event ends this round even if others are queued behind it.
        if (ev->kind == Event_Kind::None) break;
        handle(*s, *ev);
    }
}

} // namespace chat
