/*
 * Connects the one current debug session to the editors: it drains the client's events and turns
 * them into shown source lines, status texts, hover floats and an opened debugger pane.
 * session_register installs a client and drain_events handles its queue, reporting a termination
 * to the caller instead of ending the session itself. session_unregister saves the output and
 * clears what belonged to that session, keeping the watch expressions. The editor pointers held
 * here are not owned, so editor_closing must run for an editor before it is freed.
 */
#include "core/debug/session.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <variant>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/debug/client.h"
#include "core/debug/memview.h"
#include "core/debug/pane_rows.h"
#include "core/debug/rows.h"
#include "core/debug/value_view.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/float/float.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "platform/fs.h"

namespace debug {

Client* session = nullptr;
bool session_seen = false;
// Limits automatic opening to once per session: a pane closed by the user stays closed at later
// stops. session_register resets it for a new client.
bool pane_auto_opened = false;
int64_t output_stash_dropped = 0;
int64_t output_shown_serial = -1;
editor::Editor* hover_editor = nullptr;
editor::Editor* inline_editor = nullptr;
// Loads a file into an editor. While it is null, _show_source can show only files an editor
// already holds.
void (*open_file_hook)(editor::Editor* e, const char* path) = nullptr;

namespace {

// Never destroyed: the strings may be read during static destruction.
template <int N> std::pmr::string& kept() {
    // Each N has its own string, so two accessors must not use the same number.
    static auto* s = new std::pmr::string(app_memory::pool_resource());
    return *s;
}

void free_string(std::pmr::string& s) {
    s.clear();
    s.shrink_to_fit();
}

editor::Editor* focused() {
    return panetree::focused_editor();
}

bool in_float(const editor::Editor* e) {
    const panetree::Pane_Tree* t = panetree::state;
    if (!t) return false;
    for (int64_t i = 0; i < t->float_count; ++i)
        if (t->floats[size_t(i)].editor == e) return true;
    return false;
}

// Debugger panes and floats are never reused for source, nor are the editors the caller asks to
// skip.
bool qualifies(const editor::Editor* e, std::span<editor::Editor* const> skip) {
    if (!e || is_debugger_pane(e) || in_float(e)) return false;
    return std::find(skip.begin(), skip.end(), e) == skip.end();
}

bool readable(std::string_view file) {
    // access needs a NUL-terminated path, which a string_view does not promise.
    std::string p(file);
    return ::access(p.c_str(), R_OK) == 0;
}

// Drops the inline value first, as it was computed at an earlier stop. Focus is given last, so it
// ends on the source even if opening the pane moved it.
void on_paused(const Event_Paused& p, std::span<editor::Editor* const> skip) {
    _inline_clear();
    editor::Editor* shown = _show_source(p.file, p.line, skip);
    if (!pane_auto_opened) {
        pane_auto_opened = true;
        open_pane();
    }
    mem_refresh_on_stop();
    if (shown) panetree::focus_editor_any_tab(shown);
}

// A target that is still open, else the focused editor.
editor::Editor* hover_target() {
    if (hover_editor && panetree::editor_is_open(hover_editor)) return hover_editor;
    return focused();
}

// Makes one item per line of text, with the type joined to the last one: "1", newline, "2" with
// type int gives the items "1" and "2 : int". Empty text still gives one item.
void open_hover_float(editor::Editor* target, std::string_view text, std::string_view type) {
    std::string body = type.empty() ? std::string(text) : fmt::format("{} : {}", text, type);
    std::vector<float_::Item> items;
    items.reserve(8);
    for (size_t start = 0;;) {
        size_t nl = body.find('\n', start);
        float_::Item item;
        item.label =
            std::string_view(body).substr(start, nl == std::string::npos ? nl : nl - start);
        items.push_back(std::move(item));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    int64_t line = target->cursor ? target->cursor->line : 0;
    int64_t col = target->cursor ? target->cursor->col : 0;
    // The rope is addressed by offset, so the column is added to the start of the cursor's line.
    int64_t offset = buffer::rope_line_start(target->rope, line) + col;
    float_::open(float_::Kind::Hover, target, int32_t(line), int32_t(col), offset, items, 20, 0,
                 float_::Anchor::CursorCell, float_::FilterKind::Substring);
}

// Shows a value that has children. The title is the hover expression, else the inline one, else
// "value".
void open_debug_tip(std::string_view text, std::string_view type, int64_t var_ref) {
    editor::Editor* owner = hover_target();
    if (!owner) return;
    tip_editor = owner;
    std::string_view title = !hover_expression().empty()    ? std::string_view(hover_expression())
                             : !inline_expression().empty() ? std::string_view(inline_expression())
                                                            : std::string_view("value");
    tip_title().assign(title);
    tip_reset(title, text, type, var_ref);
    // tip_reset must leave at least one row, since front() on an empty list is undefined.
    Var_Row& root = tip_rows().front();
    if (session && session->state == State::Paused && can_expand(session) && root.var_ref >= 1 &&
        !root.expanded && !root.pending_expand) {
        // Mark and token are set before the request, because a backend may answer or cancel inside
        // the call and both look for them.
        root.pending_expand = true;
        root.token = _new_row_id();
        _request_variables(session, root.var_ref, root.token, Request_Kind::ExpandTip);
    }
    tip_refresh_float();
}

// Routes a result by its purpose. A hover result with a reference of 1 or more opens the
// expandable tip, a plain one opens a simple float, and a failed or empty one goes to the status
// line. Results that are neither hover nor inline are shown in the status line.
void on_eval_result(const Event_EvalResult& r) {
    if (r.for_hover) {
        if (!r.ok || r.var_ref < 1) {
            editor::Editor* target = hover_target();
            if (target) {
                if (!r.ok || r.text.empty())
                    editor::status_focused(fmt::format("hover: {}", r.text));
                else
                    open_hover_float(target, r.text, r.type_);
            }
        } else {
            open_debug_tip(r.text, r.type_, r.var_ref);
        }
        // The remembered target serves one result; the next one falls back to the focused editor
        // unless it is set again.
        hover_editor = nullptr;
        return;
    }
    if (r.for_inline) {
        // The inline value may have been cleared while the request was under way; its late result
        // is then dropped.
        if (!r.ok || !inline_editor || inline_expression().empty()) return;
        std::string text =
            r.type_.empty() ? fmt::format("{} = {}", std::string_view(inline_expression()), r.text)
                            : fmt::format("{} = {} ({})", std::string_view(inline_expression()),
                                          r.text, r.type_);
        inline_text().assign(text);
        // At most 512 bytes are displayed, while inline_text keeps the whole text.
        editor::editor_set_status(inline_editor, text.substr(0, 512));
        editor::status_popup_push(text.substr(0, 512), 3000);
        return;
    }
    if (r.ok)
        editor::status_focused(r.type_.empty() ? fmt::format("= {}", r.text)
                                               : fmt::format("= {} ({})", r.text, r.type_));
    else
        editor::status_focused(fmt::format("eval error: {}", r.text));
}

void on_navigate(const Event_Navigate& n, std::span<editor::Editor* const> skip) {
    editor::Editor* e = _show_source(n.file, n.line, skip);
    if (!e) return;
    // _show_source has put the cursor at column 0, so it is set again with the wanted column.
    if (e->cursor) buffer::cursor_set(e->cursor, e->rope, n.line, n.column, true);
    panetree::focus_editor_any_tab(e);
    editor::status_focused(fmt::format("inspector: {}:{}", n.file, n.line + 1));
}

} // namespace

std::pmr::string& hover_expression() {
    return kept<0>();
}
std::pmr::string& inline_expression() {
    return kept<1>();
}
std::pmr::string& inline_text() {
    return kept<2>();
}
std::pmr::string& launch_cmdline() {
    return kept<3>();
}
std::pmr::string& output_stash() {
    return kept<4>();
}

bool is_debugger_pane(const editor::Editor* e) {
    return e && (e == pane_editor || e == value_editor || e == mem_view.editor);
}

// Separate checks, not a chain, because one editor can have several of these roles at once.
void editor_closing(editor::Editor* e) {
    if (!e) return;
    if (e == inline_editor) _inline_clear();
    if (e == hover_editor) hover_editor = nullptr;
    if (e == tip_editor) tip_close();
    if (e == pane_editor) pane_editor = nullptr;
    if (e == value_editor) {
        value_editor = nullptr;
        _value_track_clear();
    }
    if (e == mem_view.editor) mem_view.editor = nullptr;
}

void _inline_clear() {
    free_string(inline_expression());
    free_string(inline_text());
    inline_editor = nullptr;
}

// Copies the output while the client still exists, so the pane can show it after the session is
// gone. A null client leaves the earlier copy alone.
void _stash_output(Client* c) {
    if (!c) return;
    output_stash().assign(output_text(c));
    output_stash_dropped = c->output_dropped_lines;
}

// The old string is freed before the copy, so the argument must not point into it. Null keeps the
// previous command line.
void stash_launch_cmdline(const char* cmdline) {
    if (!cmdline) return;
    free_string(launch_cmdline());
    launch_cmdline().assign(cmdline);
}

void session_register(Client* client) {
    // Registering the same client again must not reset its pane and output state.
    if (client == session) return;
    if (session) _stash_output(session);
    session = client;
    _inline_clear();
    output_shown_serial = -1;
    // With a null client the saved output stays available; a new client starts with an empty one.
    if (client) {
        session_seen = true;
        pane_auto_opened = false;
        output_stash().clear();
        output_stash_dropped = 0;
    }
}

// The output is saved first because that needs the session pointer. The pane is refreshed last, so
// it is drawn from the cleared state.
void session_unregister() {
    if (session) _stash_output(session);
    // The locals and the watches' values are the ended session's: the pane shows none of them
    // once it is gone. The watches' expressions stay for the next session.
    _free_rows(locals());
    for (Watch& w : watches()) {
        _free_watch_children(w);
        w.value.clear();
        w.type.clear();
        w.is_error = false;
        w.var_ref = 0;
    }
    session = nullptr;
    output_shown_serial = -1;
    _inline_clear();
    tip_close();
    free_string(hover_expression());
    _value_track_clear();
    _refresh_pane();
}

// Puts the cursor on a 0-based line of the file and returns the editor, or null if the file was
// not shown. An editor already holding the file comes first, even with unsaved edits, since
// nothing is loaded. Otherwise it reuses the focused editor, then the first unmodified one, then a
// new tab. It does not move the focus; callers do.
editor::Editor* _show_source(std::string_view file, int64_t line,
                             std::span<editor::Editor* const> skip) {
    if (file.empty()) return nullptr;
    editor::Editor* all[panetree::max_rects];
    int64_t n = panetree::collect_editors(all);
    editor::Editor* target = nullptr;
    for (int64_t i = 0; i < n && !target; ++i)
        if (qualifies(all[i], skip) &&
            platform::fs::same_file(editor::editor_identity(all[i]), file))
            target = all[i];
    if (!target) {
        // A file that cannot be read (a frame in a system library) is not shown at all.
        if (!readable(file)) return nullptr;
        // Loading replaces the editor's buffer and its undo: never one holding unsaved edits.
        auto usable = [&](editor::Editor* e) { return qualifies(e, skip) && !e->modified; };
        editor::Editor* f = focused();
        if (usable(f)) target = f;
        for (int64_t i = 0; i < n && !target; ++i)
            if (usable(all[i])) target = all[i];
        if (!target) target = panetree::tab_new();
        if (!target) {
            editor::status_focused(
                fmt::format("dbg: {}:{} not shown \xE2\x80\x94 every editor holds unsaved changes",
                            file, line + 1));
            return nullptr;
        }
        std::string path(file);
        if (open_file_hook) open_file_hook(target, path.c_str());
        // Checks that the load really took place, so the cursor is not moved in some other file.
        if (!platform::fs::same_file(editor::editor_identity(target), file)) return nullptr;
    }
    if (target->cursor) buffer::cursor_set(target->cursor, target->rope, line, 0, true);
    target->center_line = line;
    return target;
}

// Handles queued events until the queue is empty. Returns true if a termination was among them,
// and still processes the events queued after it.
bool drain_events(std::span<editor::Editor* const> skip) {
    bool terminated = false;
    // The session is read again on each pass, so clearing it while an event is handled ends the
    // loop.
    while (session) {
        Client* c = session;
        Event* e = pop_event(c);
        if (!e) break;
        size_t tag = e->index();
        // The seven event kinds handled below have indexes 1 to 7; any other index stops the
        // draining.
        if (tag < 1 || tag > 7) break;
        if (auto* p = std::get_if<Event_Paused>(e)) {
            on_paused(*p, skip);
        } else if (auto* x = std::get_if<Event_Exited>(e)) {
            editor::status_focused(fmt::format("dbg: exited ({})", x->exit_code));
        } else if (std::holds_alternative<Event_Terminated>(*e)) {
            terminated = true;
        } else if (std::holds_alternative<Event_Output>(*e)) {
            // Output may come before the first stop, so it can open the pane too; the shared flag
            // keeps that to one opening.
            if (!pane_auto_opened) {
                pane_auto_opened = true;
                open_pane();
            }
        } else if (auto* r = std::get_if<Event_EvalResult>(e)) {
            on_eval_result(*r);
        } else if (auto* m = std::get_if<Event_MemResult>(e)) {
            _on_mem_result(*m);
        } else if (auto* nav = std::get_if<Event_Navigate>(e)) {
            on_navigate(*nav, skip);
        }
    }
    return terminated;
}

} // namespace debug
