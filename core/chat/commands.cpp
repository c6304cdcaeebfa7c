/*
 * Carries out the chat pane's own commands, typed as a slash message or given as command text, and
 * fills the pickers that offer them. _slash_command takes the last user message, rebuilds the
 * shared commands as text for _pane_command, and writes the answer into the transcript. Settings
 * go to the pane's preferences first and then, when a live stream session exists, to the running
 * agent; otherwise they wait for the next send. Functions with a leading underscore take the
 * agent's traits as an argument, and their plain twins look them up from the configuration.
 */
#include "core/chat/commands.h"

#include <cstdio>

#include "core/buffer/rope.h"
#include "core/buffer/utf8.h"
#include "core/chat/agents.h"
#include "core/chat/json_text.h"
#include "core/chat/permissions.h"
#include "core/chat/session.h"
#include "core/chat/wire.h"
#include "core/editor/editor.h"
#include "core/editor/process_settings.h"
#include "core/editor/stream_append.h"
#include "core/editor/undo.h"

namespace chat {

// Feeds the help text and the slash picker, but not the dispatch: _slash_command and the skip list
// in _picker_items spell the names out, so a new command has to be added there too.
const std::array<Slash_Command, 6> slash_commands = {{
    {"clear", "clear the transcript and start a new conversation", ""},
    {"model", "show or set the model", "[name]"},
    {"effort", "show or set the reasoning effort", "[low|medium|high|xhigh|max]"},
    {"mode", "show or set the permission mode", "[default|plan|acceptEdits|auto]"},
    {"plan", "toggle plan mode", ""},
    {"help", "list these commands", ""},
}};

// Both the check and the picker read this list. The refusal in cmd_effort and the hint of the
// effort command repeat the names and must change with it.
const std::array<std::string_view, 5> effort_levels = {"low", "medium", "high", "xhigh", "max"};

// Stands in for agent_models while that list is empty.
const std::array<Default_Model, 4> default_models = {{
    {"default", "Default", "the agent's own default"},
    {"opus", "Opus", ""},
    {"sonnet", "Sonnet", ""},
    {"haiku", "Haiku", ""},
}};

// is_mode accepts exactly these names; modes_refusal and the hint of the mode command repeat them.
const std::array<Permission_Mode, 4> permission_modes = {{
    {"default", "ask before edits and commands"},
    {"plan", "read and plan only; the plan comes back for approval"},
    {"acceptEdits", "file edits without asking, commands still ask"},
    {"auto", "the agent decides what is safe to run"},
}};

namespace {

// Ends each note with a fresh user heading, so that the next text typed starts a new message and
// does not run on from the note.
constexpr std::string_view user_turn = "\n\n### User\n\n";
constexpr std::string_view modes_refusal = "E: mode is default, plan, acceptEdits or auto";
constexpr size_t model_capacity = 96;
// Counts the bytes kept before the ellipsis, which adds 3 more.
constexpr size_t slash_detail_max = 72;

// Both views point into the text given to split_word, so that text has to outlive them.
struct Split {
    std::string_view word;
    std::string_view argument;
};

// The word up to the first blank or tab, and the trimmed rest.
Split split_word(std::string_view text) {
    // Trimmed first, so that a leading blank does not give an empty word. Only the first blank or
    // tab splits: "model  a b" gives "model" and "a b".
    text = _trim_space(text);
    size_t cut = text.find_first_of(" \t");
    if (cut == std::string_view::npos) return {text, {}};
    return {text.substr(0, cut), _trim_space(text.substr(cut + 1))};
}

std::string fill(std::string_view format_head, std::string_view value,
                 std::string_view format_tail = {}) {
    std::string out(format_head);
    out += value;
    out += format_tail;
    return out;
}

// The comparison respects case, so acceptedits is refused, and so is an empty name.
bool is_mode(std::string_view m) {
    for (const Permission_Mode& p : permission_modes)
        if (p.name == m) return true;
    return false;
}

bool is_effort(std::string_view e) {
    for (std::string_view level : effort_levels)
        if (level == e) return true;
    return false;
}

// Null also for a session that reads plain text or is already stopping. Callers then treat the
// pane as having no agent to tell, and keep the choice for the next send.
Session* live_session(editor::Editor* pane) {
    Session* s = session_find(pane);
    return s && s->stream_json && !s->stopping ? s : nullptr;
}

// The mode the pane runs in: what the live agent reported, else the pane's choice, else
// "default".
std::string current_mode(editor::Editor* pane) {
    // The agent's report comes before the stored choice, since the two can differ while it runs.
    Session* s = live_session(pane);
    if (s && !s->permission_mode.empty()) return s->permission_mode;
    std::string m = pane_mode(pane);
    return m.empty() ? std::string("default") : m;
}

// Without an argument it only reports. With one, the preference is stored before anything is sent,
// so a full preference table stops the command without the agent hearing of a model the pane does
// not remember.
std::string cmd_model(editor::Editor* pane, std::string_view arg, Agent_Traits agent) {
    if (!agent.model_setting) return "E: this agent has no model setting";
    if (arg.empty()) {
        Session* s = live_session(pane);
        std::string m = s && !s->model.empty() ? s->model : pane_model(pane);
        return fill("chat: model ", m.empty() ? std::string_view("default") : m);
    }
    Pane_Prefs* p = _pane_prefs(pane);
    if (!p) return "E: too many chat panes";
    // The word default is stored as an empty string, which means no choice; the report above turns
    // empty back into default.
    p->model = arg == "default" ? std::string() : _cut(arg, model_capacity);
    Session* s = live_session(pane);
    if (!s) return fill("chat: model ", arg, " from the next send");
    _wire_request(*s, "set_model", _json_field("model", arg));
    // Taken right after the request, before a later one can move the counter, so that the pending
    // mark belongs to this switch.
    s->pending_set_model = s->request_counter;
    return fill("chat: switching to ", arg);
}

std::string cmd_effort(editor::Editor* pane, std::string_view arg, Agent_Traits agent) {
    // Reporting comes before the persistence check, so a one-shot agent answers the question too
    // and refuses only a change. There is no word for going back to the default, since is_effort
    // does not accept it.
    if (arg.empty()) {
        std::string e = pane_effort(pane);
        return fill("chat: effort ", e.empty() ? std::string_view("default") : e);
    }
    if (!agent.persistent) return "E: this agent has no effort setting";
    if (!is_effort(arg)) return "E: effort is low, medium, high, xhigh or max";
    Pane_Prefs* p = _pane_prefs(pane);
    if (!p) return "E: too many chat panes";
    p->effort = _cut(arg, effort_capacity);
    Session* s = live_session(pane);
    if (!s) return fill("chat: effort ", arg, " from the next send");
    // During a turn the new level is only marked as pending, so the running answer is not
    // disturbed; between turns it is applied at once.
    if (s->streaming) {
        s->effort_pending = true;
        return fill("chat: effort ", arg, " after this turn");
    }
    _apply_effort(*s);
    return fill("chat: effort ", arg);
}

std::string cmd_mode(editor::Editor* pane, std::string_view arg, Agent_Traits agent) {
    // Unlike effort, a one-shot agent is refused even when the mode is only asked for.
    if (!agent.persistent) return "E: this agent has no permission modes";
    if (arg.empty()) return fill("chat: mode ", current_mode(pane));
    if (!is_mode(arg)) return std::string(modes_refusal);
    pane_set_mode(pane, arg);
    return fill("chat: mode ", arg);
}

// Toggles on what current_mode says, not on the last command. From any other mode it goes to plan.
// From plan it returns to the stored previous mode, say acceptEdits, or to default when none is
// stored.
std::string cmd_plan(editor::Editor* pane, Agent_Traits agent) {
    if (!agent.persistent) return "E: this agent has no permission modes";
    std::string next = "plan";
    if (current_mode(pane) == "plan") {
        next = "default";
        Pane_Prefs* p = _pane_prefs(pane);
        if (p && !p->previous_mode.empty()) {
            // A stored name outside permission_modes leaves the pane in plan and reports the
            // refusal.
            if (!is_mode(p->previous_mode)) return std::string(modes_refusal);
            next = p->previous_mode;
        }
    }
    pane_set_mode(pane, next);
    return fill("chat: mode ", next);
}

// An empty result means that the request was denied and there is nothing to report. _slash_command
// does not know deny, so this is reached through pane_command.
std::string cmd_deny(editor::Editor* pane, std::string_view arg) {
    Session* s = live_session(pane);
    if (s && resolve_permission(s, Verdict::Deny, arg)) return {};
    return "no pending tool request";
}

void append_jump(editor::Editor* pane, std::string_view text) {
    editor::editor_append_tail(pane, text, true, editor::chat_autoscroll);
}

void clear_transcript(editor::Editor* pane) {
    if (pane->rope) {
        // The tag is taken before the rope changes and handed back at the end, so the deletion and
        // the new heading lie inside one edit.
        buffer::Rope_Tag before = editor::editor_begin_edit(pane);
        int64_t n = buffer::rope_len(pane->rope);
        if (n > 0) pane->rope = buffer::rope_delete(pane->rope, 0, n, editor::rope_alloc(pane));
        pane->rope = buffer::rope_insert(pane->rope, 0, "### User\n\n", editor::rope_alloc(pane));
        pane->modified = true;
        if (pane->cursor) {
            pane->cursor->line = buffer::rope_newlines(pane->rope);
            pane->cursor->col = 0;
        }
        editor::editor_end_edit(pane, before);
    }
    // Forgets the conversation id, so that the next send has no old conversation to resume. This
    // happens even when the pane has no rope.
    for (Pane_Prefs& p : pane_prefs)
        if (p.editor == pane) p.session_id.clear();
    // From here on live_session returns null for this pane, so later settings are stored for the
    // next send.
    if (Session* s = session_find(pane); s && s->stream_json) s->stopping = true;
}

// The result of a pane command written into the transcript as a note under the user's message.
void write_note(editor::Editor* pane, std::string_view result) {
    // The prefixes meant for a status line are replaced by brackets: "chat: mode plan" becomes
    // "[mode plan]", and "E: too many chat panes" becomes "[error] too many chat panes".
    std::string note = "\n\n";
    if (result.starts_with("E: ")) {
        note += "[error] ";
        note += result.substr(3);
    } else {
        if (result.starts_with("chat: ")) result.remove_prefix(6);
        note += '[';
        note += result;
        note += ']';
    }
    note += user_turn;
    append_jump(pane, note);
}

// At most `max` bytes of the text, ending on a character boundary, with "…" after a cut.
std::string cut_detail(std::string_view text, size_t max) {
    if (text.size() <= max) return std::string(text);
    // text[n] is the first byte left out, and it exists because the text is longer than max. If it
    // continues a character, n moves back to that character's first byte: with max 72 and a
    // two-byte character at bytes 71 and 72, the cut falls at 71 and the whole character goes.
    size_t n = max;
    while (n > 0 && buffer::utf8::is_continuation(static_cast<uint8_t>(text[n]))) --n;
    std::string out(text.substr(0, n));
    out += "\xE2\x80\xA6";
    return out;
}

float_::Item make_item(std::string_view label, std::string_view detail, std::string_view payload,
                       std::pmr::memory_resource* alloc) {
    // Each string is made with alloc and then assigned to, which keeps that resource; a
    // default-made one would use the default resource instead.
    float_::Item it{std::pmr::string(alloc), std::pmr::string(alloc), std::pmr::string(alloc),
                    std::pmr::string(alloc), std::pmr::string(alloc), std::pmr::string(alloc)};
    it.label = label;
    it.detail = detail;
    it.payload = payload;
    return it;
}

// Drops whichever half adds nothing: Opus with no description stays Opus, equal halves appear
// once, and two different halves are joined by a dash.
std::string model_detail(std::string_view name, std::string_view description) {
    if (description.empty()) return std::string(name);
    if (name.empty()) return std::string(description);
    if (name == description) return std::string(name);
    std::string out(name);
    out += " \xE2\x80\x94 ";
    out += description;
    return out;
}

} // namespace

// Derives the model setting from the template, so cmd_model cannot offer a model that agent_argv
// would have no place for. Each call goes through agent_current and so reads the configuration
// again.
Agent_Traits agent_traits() {
    const Agent& row = agent_current();
    Agent_Traits t;
    t.persistent = row.persistent;
    for (std::string_view element : row.argv)
        if (element == "%model%") t.model_setting = true;
    return t;
}

// The verb is matched exactly, and empty text ends at the unknown command error. Errors start with
// "E: ", which write_note relies on.
std::string _pane_command(editor::Editor* pane, std::string_view text, Agent_Traits agent) {
    Split c = split_word(text);
    if (c.word == "model") return cmd_model(pane, c.argument, agent);
    if (c.word == "effort") return cmd_effort(pane, c.argument, agent);
    if (c.word == "mode") return cmd_mode(pane, c.argument, agent);
    if (c.word == "plan") return cmd_plan(pane, agent);
    if (c.word == "deny") return cmd_deny(pane, c.argument);
    return fill("E: unknown chat command: ", c.word);
}

std::string pane_command(editor::Editor* pane, std::string_view text) {
    return _pane_command(pane, text, agent_traits());
}

void _cmd_help(editor::Editor* pane, Agent_Traits agent) {
    // A blank line before the fence, also after a last line without its line feed.
    int64_t len = pane->rope ? buffer::rope_len(pane->rope) : 0;
    // The test for an empty transcript comes first, because len - 1 would be -1 there.
    bool ends_line = len == 0 || buffer::rope_byte_at(pane->rope, len - 1) == 0x100 + '\n';
    std::string text = ends_line ? "\n```\n" : "\n\n```\n";
    for (const Slash_Command& c : slash_commands) {
        std::string left = "/";
        left += c.name;
        if (c.name == "model" || c.name == "effort" || c.name == "mode") {
            left += ' ';
            left += c.argument_hint;
        }
        char line[256];
        // The description is a view that need not end in a zero byte, so its length is passed
        // along. The longest left part, that of /mode, has 37 characters and fits the column of
        // 40. A line past 255 characters would be cut and lose its line feed.
        std::snprintf(line, sizeof line, "%-40s %.*s\n", left.c_str(),
                      static_cast<int>(c.description.size()), c.description.data());
        text += line;
    }
    // Left out for a one-shot agent, because _slash_command answers unknown names itself there.
    if (agent.persistent) {
        text += "\nAny other /command goes to the agent (its own commands and skills);\n";
        text += "type / at the start of your message to list them.\n";
    }
    text += "```\n\n### User\n\n";
    append_jump(pane, text);
}

// True means that the message was dealt with here; false leaves it as text for the agent. That
// covers an empty message, one that does not begin with a slash, and a name a persistent agent may
// know.
bool _slash_command(editor::Editor* pane, Agent_Traits agent) {
    // An owned copy: name and argument are views into it and stay valid while the transcript is
    // rewritten.
    std::string msg = _last_user_msg(pane);
    if (msg.empty() || msg.front() != '/') return false;
    std::string_view rest = std::string_view(msg).substr(1);
    // A line feed ends the name too, so "/model\nopus" gives model and opus. When nothing is
    // found, the whole rest is the name.
    size_t cut = rest.find_first_of(" \t\n");
    std::string_view name = rest.substr(0, cut);
    std::string_view argument =
        cut == std::string_view::npos ? std::string_view() : _trim_space(rest.substr(cut + 1));
    if (name == "clear") {
        clear_transcript(pane);
        return true;
    }
    if (name == "model" || name == "effort" || name == "mode" || name == "plan") {
        // Rebuilt with a single blank, since split_word does not split at a line feed.
        std::string command(name);
        if (!argument.empty()) {
            command += ' ';
            command += argument;
        }
        write_note(pane, _pane_command(pane, command, agent));
        return true;
    }
    if (name == "help") {
        _cmd_help(pane, agent);
        return true;
    }
    // Only a one-shot agent gets the note; a lone slash counts as unknown there, with an empty
    // name.
    if (agent.persistent) return false;
    std::string note = "\n\n[unknown command: /";
    note += name;
    note += " \xE2\x80\x94 try /help]";
    note += user_turn;
    append_jump(pane, note);
    return true;
}

bool slash_command(editor::Editor* pane) {
    return _slash_command(pane, agent_traits());
}

// An unknown kind gives an empty list. The payload is kept apart from the label because a slash
// command may need a blank after it.
std::pmr::vector<float_::Item> _picker_items(std::string_view kind, Agent_Traits agent,
                                             std::pmr::memory_resource* alloc) {
    std::pmr::vector<float_::Item> items(alloc);
    if (kind == "model") {
        // The agent's own list replaces the built-in models and is not merged with them.
        if (agent_models.empty()) {
            for (const Default_Model& m : default_models)
                items.push_back(make_item(m.value, model_detail(m.display_name, m.description),
                                          m.value, alloc));
        } else {
            for (const Agent_Model& m : agent_models)
                items.push_back(make_item(m.value, model_detail(m.display_name, m.description),
                                          m.value, alloc));
        }
    } else if (kind == "effort") {
        for (std::string_view level : effort_levels)
            items.push_back(make_item(level, {}, level, alloc));
    } else if (kind == "mode") {
        for (const Permission_Mode& m : permission_modes)
            items.push_back(make_item(m.name, m.description, m.name, alloc));
    } else if (kind == "slash") {
        for (const Slash_Command& c : slash_commands) {
            std::string label = "/";
            label += c.name;
            std::string payload = label;
            // A command with an argument hint gets a trailing blank, ready for the argument:
            // "/model " but "/clear".
            if (!c.argument_hint.empty()) payload += ' ';
            items.push_back(make_item(label, c.description, payload, alloc));
        }
        if (agent.persistent) {
            for (const Agent_Command& c : agent_commands) {
                std::string_view n = c.name;
                // _slash_command handles these names before the agent could see them, so the
                // agent's versions would be duplicates that cannot be reached.
                if (n == "mode" || n == "plan" || n == "help" || n == "clear" || n == "model" ||
                    n == "effort")
                    continue;
                std::string label = "/";
                label += n;
                // Agent descriptions can be of any length, so they are cut. The payload ends in a
                // blank for each of them, whether or not the command takes an argument.
                items.push_back(make_item(label, cut_detail(c.description, slash_detail_max),
                                          label + " ", alloc));
            }
        }
    }
    return items;
}

std::pmr::vector<float_::Item> picker_items(std::string_view kind,
                                            std::pmr::memory_resource* alloc) {
    return _picker_items(kind, agent_traits(), alloc);
}

} // namespace chat
