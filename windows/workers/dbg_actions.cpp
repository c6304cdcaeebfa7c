// The debugger's Action handlers: each takes its arguments from the editor that raised the
// Action, calls the debug package on the registered session, then flushes what the client queued
// to the adapter and refreshes the debugger's panes.
#include <fmt/format.h>

#include <string>

#include "core/debug/actions.h"
#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/debug/memview.h"
#include "core/debug/pane_rows.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/debug/value_view.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/panetree/ops.h"
#include "windows/base/action_text.h"
#include "windows/base/app.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/dbg_proc.h"

namespace windows {

namespace {

void say(std::string_view text) {
    editor::status_focused(text);
}

// Keeps what follows the last slash of either kind: "src/a.c" gives "a.c". The result is a view
// into the caller's string and must not outlive it.
std::string_view base_name(std::string_view path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A handler's requests stay queued in the client until this runs, so a handler that queues one
// must reach it or dbg_flush_outbound.
void flush_and_refresh(App& app, bool repaint = false) {
    dbg_flush_outbound(app);
    debug::refresh_panes();
    if (repaint) request_repaint();
}

// Shared by continue and the three steps. With no session nothing is resumed, but the status line
// is still written, so the key answers with the session's state instead of silence.
void run_control(App& app, std::string_view command, debug::Request_Kind kind) {
    if (debug::session) {
        debug::_inline_clear();
        debug::resume(debug::session, command, kind);
    }
    dbg_flush_outbound(app);
    action_dbg_status();
    debug::refresh_panes();
}

std::string take_text2(editor::Editor* e) {
    return std::string(take(e->action_text2.bytes.data(), e->action_text2.len));
}

// Checked before a row number indexes pane_rows: the editor must be the debugger's pane, and with
// 5 rows only 0 to 4 pass. Testing e first keeps a null editor from matching a pane_editor that is
// null as well.
bool in_pane_rows(const editor::Editor* e, int64_t row) {
    return e && e == debug::pane_editor && row >= 0 && row < int64_t(debug::pane_rows().size());
}

// Looks a row up by id, because a pane row carries the id and not the position in the list. The
// pointer returned goes into the list and is good only until the list changes; index is written on
// a hit alone, so the caller sets its own default.
const debug::Var_Row* find_row(const debug::Row_List& list, uint32_t id, int64_t* index = nullptr) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id) {
            if (index) *index = int64_t(i);
            return &list[i];
        }
    return nullptr;
}

} // namespace

void dbg_action_continue(App& app) {
    run_control(app, "continue", debug::Request_Kind::Continue);
}
void dbg_action_step_over(App& app) {
    run_control(app, "next", debug::Request_Kind::Next);
}
void dbg_action_step_in(App& app) {
    run_control(app, "stepIn", debug::Request_Kind::StepIn);
}
void dbg_action_step_out(App& app) {
    run_control(app, "stepOut", debug::Request_Kind::StepOut);
}

void dbg_action_toggle_breakpoint(App& app, editor::Editor* e) {
    std::string path = take_text(e);
    if (path.empty()) return;
    int64_t line = e->action_line;
    path = abs_path_cstring(path);
    bool set = debug::toggle_breakpoint(path, line);
    say(fmt::format("dbg: breakpoint {} at {}:{}", set ? "set" : "cleared", base_name(path),
                    line + 1));
    flush_and_refresh(app, true);
}

// Speaks up only when there was no breakpoint to change, and neither flushes nor refreshes: that
// is left to the caller, as in the handler below.
void dbg_toggle_breakpoint_enabled_at(App&, std::string_view path, int64_t line) {
    if (path.empty()) return;
    std::string full = abs_path_cstring(path);
    if (!debug::toggle_breakpoint_enabled(full, line)) say("dbg: no breakpoint on this line");
}

void dbg_action_toggle_breakpoint_enabled(App& app, editor::Editor* e) {
    std::string path = take_text(e);
    if (path.empty()) return;
    dbg_toggle_breakpoint_enabled_at(app, path, e->action_line);
    flush_and_refresh(app, true);
}

void dbg_action_break_if(App& app, editor::Editor* e) {
    std::string path = take_text(e);
    if (path.empty()) return;
    int64_t line = e->action_line;
    std::string condition = take_text2(e);
    path = abs_path_cstring(path);
    if (!path.empty()) debug::set_breakpoint_condition(debug::session, path, line, condition);
    say(fmt::format("dbg: breakpoint set at {}:{} if {}", base_name(path), line + 1, condition));
    flush_and_refresh(app, true);
}

void dbg_action_run_to_cursor(App& app, editor::Editor* e) {
    std::string path = take_text(e);
    if (path.empty()) return;
    int64_t line = e->action_line;
    path = abs_path_cstring(path);
    if (!debug::session) {
        // Nothing would run there: saying "running to" would report a failure as success.
        say("dbg: not running");
        return;
    }
    debug::_inline_clear();
    debug::run_to_line(path, line);
    say(fmt::format("dbg: running to {}:{}", base_name(path), line + 1));
    flush_and_refresh(app, true);
}

void dbg_action_watch_add(App& app, editor::Editor* e) {
    std::string expr = take_text(e);
    if (expr.empty()) return;
    // A missing session takes the same -1 path as a watch that add_watch refuses, so both end in
    // the failure message. The first watch has index 0 and is announced as #1.
    int64_t index = debug::session ? debug::add_watch(debug::session, expr) : -1;
    if (index >= 0)
        say(fmt::format("dbg: watch #{} added", index + 1));
    else
        say("dbg: watch add failed");
    flush_and_refresh(app);
}

void dbg_action_watch_remove(App& app, editor::Editor* e) {
    int64_t n = e->action_line;
    std::pmr::vector<debug::Watch>& ws = debug::watches();
    // A negative number means all watches. Otherwise it counts from 0: with two watches, 1 removes
    // the one shown as #2 and 2 answers "no watch #3".
    if (n < 0) {
        debug::watches_clear_all();
        say("dbg: watches cleared");
    } else if (n < int64_t(ws.size())) {
        debug::remove_watch(n);
        say(fmt::format("dbg: watch #{} removed", n + 1));
    } else {
        say(fmt::format("dbg: no watch #{}", n + 1));
    }
    flush_and_refresh(app);
}

void dbg_action_eval(App& app, editor::Editor* e) {
    std::string expr = take_text(e);
    if (expr.empty()) return;
    if (!dbg_session_running(app)) {
        say("dbg: not running");
        return;
    }
    // The answer comes back later as a message from the backend, so there is nothing to show yet
    // and the panes are left alone.
    debug::evaluate_once(expr);
    dbg_flush_outbound(app);
}

void dbg_auto_eval_at_cursor(App& app) {
    if (debug::action_eval_inline_at()) dbg_flush_outbound(app);
}

void dbg_action_select_frame(App& app, editor::Editor* e) {
    if (!dbg_session_running(app)) {
        say("dbg: not running");
        return;
    }
    int64_t n = e->action_line;
    if (debug::pane_select_frame(n))
        say(fmt::format("dbg: frame #{} selected", n));
    else
        say(fmt::format("dbg: no frame #{}", n));
    flush_and_refresh(app);
}

void dbg_action_expand_var(App& app, editor::Editor* e) {
    debug::pane_toggle_expand(e, e->action_line);
    flush_and_refresh(app);
}

void dbg_action_activate_row(App& app, editor::Editor* e) {
    if (in_pane_rows(e, e->action_line)) debug::pane_activate_row(e, e->action_line);
    flush_and_refresh(app);
}

void dbg_action_tip_expand(App& app, editor::Editor* e) {
    if (debug::tip_toggle_expand(e->action_line)) dbg_flush_outbound(app);
}

void dbg_action_set_value(App& app, editor::Editor* e) {
    std::string value = take_text(e);
    debug::Client* c = debug::session;
    bool done = false;
    // The row comes from the cursor, not from action_line as in the other pane handlers. Without a
    // cursor it is -1, which in_pane_rows turns down.
    int64_t row = e && e->cursor ? e->cursor->line : -1;
    if (!value.empty() && c && in_pane_rows(e, row)) {
        const debug::Pane_Row r = debug::pane_rows()[size_t(row)];
        if (r.kind == debug::Pane_Row_Kind::Watch) {
            int64_t i = debug::watch_index(r.row_id);
            // Assigning to a whole watch expression needs a watch that still exists, a paused
            // program and a backend other than the Dart VM that reports support for it; otherwise
            // done stays false.
            if (i >= 0 && c->state == debug::State::Paused &&
                c->backend != debug::Backend_Kind::Dart_Vm && c->supports_set_expression) {
                const debug::Watch& w = debug::watches()[size_t(i)];
                done = debug::set_expression(c, w.expression, value, w.id);
            }
        } else if (r.kind == debug::Pane_Row_Kind::Local) {
            if (const debug::Var_Row* v = find_row(debug::locals(), r.row_id))
                done = debug::set_variable(c, v->container_ref, v->name, value,
                                           debug::Row_Ref_Kind::Local, v->id);
        } else if (r.kind == debug::Pane_Row_Kind::Watch_Child) {
            for (const debug::Watch& w : debug::watches())
                if (const debug::Var_Row* v = find_row(w.children, r.row_id)) {
                    done = debug::set_variable(c, v->container_ref, v->name, value,
                                               debug::Row_Ref_Kind::Watch_Child, v->id);
                    break;
                }
        }
    }
    // One message covers the different ways to fail: empty text, no session, a cursor off the
    // pane's rows, a row of another kind, an id no longer listed, or a refused request.
    if (!done) say("dbg: could not set value");
    flush_and_refresh(app);
}

void dbg_action_watch_selected(App& app, editor::Editor* e) {
    int64_t row = e->action_line;
    if (!debug::session || !in_pane_rows(e, row)) return;
    const debug::Pane_Row r = debug::pane_rows()[size_t(row)];
    std::string path;
    if (r.kind == debug::Pane_Row_Kind::Watch_Child) {
        for (const debug::Watch& w : debug::watches())
            if (const debug::Var_Row* v = find_row(w.children, r.row_id)) {
                path =
                    fmt::format("{}.{}", std::string_view(w.expression), std::string_view(v->name));
                break;
            }
    } else if (r.kind == debug::Pane_Row_Kind::Local) {
        int64_t index = -1;
        // _node_path works from a position in the list, while the pane row knows only the id, so
        // the lookup is asked for the index too.
        if (find_row(debug::locals(), r.row_id, &index)) {
            // Holds the vector of names until this block ends, which is why they are joined into
            // path, a string of its own, before that.
            std::pmr::monotonic_buffer_resource temp(512, app_memory::pool_resource());
            auto names = debug::_node_path(debug::locals(), index, 0, &temp);
            for (std::string_view name : names) {
                // The dot goes between names, not before the first: "cfg" then "port" gives
                // "cfg.port".
                if (!path.empty()) path += '.';
                path += name;
            }
        }
    }
    if (!path.empty()) {
        debug::add_watch(debug::session, path);
        say(fmt::format("dbg: watching {}", path));
    }
    flush_and_refresh(app);
}

void dbg_action_mem_view(App& app, editor::Editor* e) {
    std::string expr = take_text(e);
    if (!dbg_session_running(app)) {
        say("dbg: not running");
        return;
    }
    debug::mem_command(expr, e->action_line);
    flush_and_refresh(app);
}

void dbg_action_mem_page(App& app, editor::Editor* e) {
    if (!dbg_session_running(app)) {
        say("dbg: not running");
        return;
    }
    debug::mem_page(e->action_line);
    flush_and_refresh(app);
}

void dbg_action_mem_view_row(App& app, editor::Editor* e) {
    if (!dbg_session_running(app)) {
        say("dbg: not running");
        return;
    }
    editor::Editor* pane = panetree::focused_editor();
    // The row counts only if the editor that raised the Action still has the focus. A row that
    // names no value, such as the toolbar, yields an empty expression, and then no memory is asked
    // for.
    std::string expr = pane == e ? debug::mem_expression_of_row(pane, e->action_line) : "";
    if (!expr.empty()) debug::mem_command(expr, 0);
    flush_and_refresh(app);
}

} // namespace windows
