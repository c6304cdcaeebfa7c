/*
 * Runs the user's actions on a debug session: evaluating a given expression or the word under the
 * cursor, and opening a prompt to change a value. The evaluating actions need a paused session and
 * end in evaluate(), which returns no result. The hover and inline actions therefore record the
 * expression and its editor in shared state before they send. The prompt only fills the command
 * line with a dbg-set command and changes no value itself.
 */
#include "core/debug/actions.h"

#include <fmt/format.h>

#include "core/debug/client.h"
#include "core/debug/pane_rows.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/editor.h"
#include "core/editor/search.h"
#include "core/editor/status.h"
#include "core/panetree/ops.h"

namespace debug {

namespace {

// A string_view need not end in a null byte, and the backend's evaluate takes a C string.
std::pmr::string c_copy(std::string_view text) {
    return std::pmr::string(text, app_memory::pool_resource());
}

// Sends an evaluate request, or hands the expression to the Dart VM backend.
void evaluate(Client* c, std::string_view expression, std::string_view context, Request_Kind kind) {
    if (c->backend == Backend_Kind::Dart_Vm) {
        // The copy lives only until this statement ends, so the pointer is good for the duration
        // of the call and no longer.
        if (c->procs.evaluate) c->procs.evaluate(c->backend_data, c_copy(expression).c_str());
        return;
    }
    // Builds, for example, {"expression":"x","frameId":3,"context":"hover"}. The expression goes
    // through the JSON writer because it may contain quotes.
    std::pmr::string a(app_memory::pool_resource());
    a += "{\"expression\":";
    _write_json_string(a, expression);
    a += fmt::format(",\"frameId\":{},\"context\":", c->selected_frame_id);
    _write_json_string(a, context);
    a += '}';
    _request(c, "evaluate", a, kind);
}

// The focused editor when it is an ordinary one.
editor::Editor* source_editor() {
    editor::Editor* e = panetree::focused_editor();
    return e && !is_debugger_pane(e) ? e : nullptr;
}

// The returned pointer refers into the list and is good only while the list stays unchanged.
const Var_Row* find_row(const Row_List& list, uint32_t id) {
    for (const Var_Row& r : list)
        if (r.id == id) return &r;
    return nullptr;
}

} // namespace

void evaluate_once(std::string_view expression) {
    Client* c = session;
    if (expression.empty() || !c || c->state != State::Paused) return;
    evaluate(c, expression, "repl", Request_Kind::EvaluateUser);
}

namespace {

// The word under the focused source editor's cursor while the session is paused; empty else.
struct Paused_Word {
    Client* client = nullptr;
    editor::Editor* editor = nullptr;
    std::pmr::string word;
};

Paused_Word paused_word(std::pmr::memory_resource* temp) {
    // Asked after every key: without a paused session the panes are not looked at.
    if (!session || session->state != State::Paused) return {};
    // The word's storage comes from `temp`, so the caller's buffer must outlive the result.
    Paused_Word w{session, source_editor(), std::pmr::string(temp)};
    // An empty word is the one signal for "nothing to evaluate", so callers test that and not the
    // pointers.
    if (!w.editor) return {};
    w.word = editor::word_under_cursor(w.editor, temp);
    return w;
}

} // namespace

bool action_eval_hover_at(editor::Editor*) {
    std::pmr::monotonic_buffer_resource temp(256, app_memory::pool_resource());
    Paused_Word w = paused_word(&temp);
    if (w.word.empty()) return false;
    hover_editor = w.editor;
    // Copies the word, whose own memory goes away with `temp` on return.
    hover_expression().assign(w.word);
    evaluate(w.client, w.word, "hover", Request_Kind::EvaluateHover);
    return true;
}

bool action_eval_inline_at() {
    std::pmr::monotonic_buffer_resource temp(256, app_memory::pool_resource());
    Paused_Word w = paused_word(&temp);
    if (w.word.empty()) return false;
    // A request goes out only when the word changes, not on every call. On a new word the old text
    // is cleared first, so an earlier value is not shown for it; later calls on the same word show
    // the text once it has arrived.
    if (std::string_view(w.word) != std::string_view(inline_expression())) {
        inline_text().clear();
        inline_expression().assign(w.word);
        inline_editor = w.editor;
        evaluate(w.client, w.word, "watch", Request_Kind::EvaluateInline);
        return true;
    }
    if (!inline_text().empty()) {
        std::string_view t = inline_text();
        t = t.substr(0, 512);
        editor::editor_set_status(w.editor, t);
        editor::status_popup_push(t, 3000);
    }
    // False means that no request was sent, even if a value was just shown.
    return false;
}

void action_set_value_prompt(editor::Editor* e) {
    Client* c = session;
    if (!c) return;
    if (c->state != State::Paused) {
        editor::status_focused("dbg: not paused");
        return;
    }
    if (!e || e != pane_editor) return;
    int64_t line = e->action_line;
    const std::pmr::vector<Pane_Row>& rows = pane_rows();
    // The sign is checked before the cast, since -1 would become a huge index.
    if (line < 0 || line >= int64_t(rows.size())) return;
    const Pane_Row& r = rows[size_t(line)];
    std::string name, value;
    if (r.kind == Pane_Row_Kind::Watch) {
        const Watch* w = nullptr;
        for (const Watch& x : watches())
            if (r.row_id != 0 && x.id == r.row_id) w = &x;
        if (!w) return;
        // A watch is an expression and needs the adapter's set-expression support; locals and
        // children of watches are set by name inside a container, so they need a positive
        // container_ref and set-variable support.
        if (!c->supports_set_expression) {
            editor::status_focused("dbg: this adapter cannot assign to expressions");
            return;
        }
        name = w->expression, value = w->value;
    } else if (r.kind == Pane_Row_Kind::Local || r.kind == Pane_Row_Kind::Watch_Child) {
        const Var_Row* v = nullptr;
        if (r.kind == Pane_Row_Kind::Local) {
            v = find_row(locals(), r.row_id);
        } else {
            for (const Watch& w : watches())
                if (!v) v = find_row(w.children, r.row_id);
        }
        if (!v) return;
        if (v->container_ref <= 0 || !c->supports_set_variable) {
            editor::status_focused("dbg: this adapter cannot edit values");
            return;
        }
        name = v->name, value = v->value;
    } else {
        return;
    }
    // The command line will hold only the value, so the name is shown in the status.
    editor::status_focused(fmt::format("dbg: set {} =", name));
    std::pmr::monotonic_buffer_resource temp(256, app_memory::pool_resource());
    editor::enter_cmdline_with(e, "");
    editor::cmdline_insert_text(e, "dbg-set ");
    // The old value is offered for editing, reduced to one line to fit the command line.
    editor::cmdline_insert_text(e, _oneline(value, &temp));
}

} // namespace debug
