/*
 * Keeps two fixed tables of 16 slots, one for sessions and one for pane preferences, both searched
 * by comparing editor pointers. A pane's model, effort and mode come from its preference slot when
 * that holds a value, and otherwise from the configuration, whose lines are requested again on
 * each lookup. The two tables have separate lifetimes: freeing a session leaves the pane's
 * preferences in place, so an editor being destroyed needs pane_prefs_release as well. Text for
 * the agent gathers in a session's outbound string until pop_outbound takes it.
 */
#include "core/chat/session.h"

#include "core/chat/agents.h"
#include "core/chat/json_text.h"
#include "core/config/config.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"

namespace chat {

std::array<Session, session_slots> sessions;
std::array<Pane_Prefs, session_slots> pane_prefs;
int64_t spinner_tick = 0;
std::vector<Agent_Model> agent_models;
std::vector<Agent_Command> agent_commands;

namespace {

// The result is a view into the caller's text. Text made up of trimmed characters alone returns
// early, because substr would throw on npos.
std::string_view trim(std::string_view t, std::string_view set) {
    size_t a = t.find_first_not_of(set);
    if (a == std::string_view::npos) return {};
    size_t b = t.find_last_not_of(set);
    return t.substr(a, b - a + 1);
}

constexpr std::string_view blanks = " \t";

} // namespace

std::string _cut(std::string_view text, size_t n) {
    return std::string(text.substr(0, n));
}

Session* session_new(editor::Editor* pane, Parser_Kind kind) {
    for (Session& s : sessions) {
        if (s.in_use) continue;
        // Assigning a fresh Session clears flags, counters and queued text, so nothing carries
        // over from the slot's last user.
        s = Session{};
        s.in_use = true;
        s.editor = pane;
        s.parser = parser_init(kind);
        // session_status reads this flag: without it a session counts as busy for as long as it is
        // in use.
        s.stream_json = kind == Parser_Kind::Claude_Stream_Json;
        return &s;
    }
    return nullptr;
}

Session* session_find(const editor::Editor* pane) {
    if (!pane) return nullptr;
    for (Session& s : sessions)
        if (s.in_use && s.editor == pane) return &s;
    return nullptr;
}

void session_free(Session* s) {
    if (!s) return;
    // The parser goes first, because the reset below overwrites the slot's pointer to it.
    parser_destroy(s->parser);
    *s = Session{};
}

std::string pop_outbound(Session* s) {
    if (!s) return {};
    std::string out = std::move(s->outbound);
    // A moved-from string has unspecified content, so it is cleared before more lines are queued.
    s->outbound.clear();
    return out;
}

Pane_Prefs* _pane_prefs(editor::Editor* pane) {
    // Free slots hold a null editor, so a null pane would match one of them in the search below.
    if (!pane) return nullptr;
    for (Pane_Prefs& p : pane_prefs)
        if (p.editor == pane) return &p;
    // A slot is claimed after the whole table has been searched. Claiming during the first pass
    // could give a pane a second slot when an earlier one had been freed.
    for (Pane_Prefs& p : pane_prefs) {
        if (p.editor) continue;
        p = Pane_Prefs{};
        p.editor = pane;
        return &p;
    }
    return nullptr;
}

void pane_prefs_release(const editor::Editor* pane) {
    if (!pane) return;
    for (Pane_Prefs& p : pane_prefs)
        if (p.editor == pane) p = Pane_Prefs{};
}

namespace {

// Reads without claiming, so asking for a pane's settings does not use up a slot.
const Pane_Prefs* prefs_of(const editor::Editor* pane) {
    if (!pane) return nullptr;
    for (const Pane_Prefs& p : pane_prefs)
        if (p.editor == pane) return &p;
    return nullptr;
}

} // namespace

std::string model() {
    std::string configured = config_value("chat_model");
    if (!configured.empty()) return configured;
    // The selected agent row's own default model; the default row has none.
    return std::string(agent_current().default_model);
}

std::string pane_model(editor::Editor* pane) {
    const Pane_Prefs* p = prefs_of(pane);
    if (p && !p->model.empty()) return p->model;
    return model();
}

std::string pane_effort(editor::Editor* pane) {
    const Pane_Prefs* p = prefs_of(pane);
    if (p && !p->effort.empty()) return p->effort;
    return config_value("chat_effort");
}

std::string pane_mode(editor::Editor* pane) {
    const Pane_Prefs* p = prefs_of(pane);
    if (p && !p->mode.empty()) return p->mode;
    std::string m = config_value("chat_mode");
    // The configured mode must be one of these four, while a mode stored in the pane's own slot is
    // returned unchecked.
    if (m == "default" || m == "plan" || m == "acceptEdits" || m == "auto") return m;
    return {};
}

std::string config_value_of(std::string_view key, std::span<const std::pmr::string> lines) {
    std::string found;
    for (std::string_view line : lines) {
        line = trim(line, blanks);
        if (line.starts_with("set ")) line = trim(line.substr(4), blanks);
        // The length test also keeps the index below in range: a line with the bare key and no
        // value is skipped.
        if (!line.starts_with(key) || line.size() <= key.size()) continue;
        char after = line[key.size()];
        // The key must end at a blank. With the key chat_effort, the line "chat_effortless yes"
        // has an l there and is passed over.
        if (after != ' ' && after != '\t') continue;
        std::string_view value = _trim_space(line.substr(key.size()));
        // Later lines overwrite earlier ones, but a line without a value leaves the earlier one
        // standing.
        if (!value.empty()) found = value;
    }
    return found;
}

std::string config_value(std::string_view key) {
    std::pmr::vector<std::pmr::string> lines =
        config::read_apply_lines(std::pmr::new_delete_resource());
    return config_value_of(key, lines);
}

void _pane_status(editor::Editor* pane, std::string_view text) {
    if (!pane) return;
    // The whole field: a chat status is cut at 512 bytes, not at the 511 of a NUL-ended one.
    pane->status.set(text, pane->status.bytes.size());
    editor::status_popup_push(text.substr(0, pane->status.bytes.size()), 3000);
}

} // namespace chat
