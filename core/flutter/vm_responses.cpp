// The VM service's replies: each lands in the VM client and in the debug client it drives.
#include <fmt/format.h>

#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/debug/json_read.h"
#include "core/debug/rows.h"
#include "core/flutter/vm_internal.h"

namespace flutter {

namespace json = debug::json;
using boost::json::object;

namespace {

constexpr int64_t max_breakpoint_retries = 8;
// An addBreakpoint error with this code starts a wait for the isolate; moving to another line
// would not help.
constexpr int64_t not_runnable_code = 105;

// Two events can ask for the start resume: a start pause noted earlier and the pauseEvent of a
// getIsolate reply. The flag is set before the request goes out, so a second getIsolate reply
// cannot resume a program that has stopped somewhere else by then.
void resume_from_start(Vm_Client* c) {
    if (c->start_resumed) return;
    c->start_resumed = true;
    _send_resume_isolate(c, c->isolate_id, "");
}

// Takes the first isolate of the list as the program's. A reply without a usable isolate id ends
// in _fail, since the requests sent from here need one.
void handle_getVM(Vm_Client* c, const object& r) {
    const boost::json::value* iv = r.if_contains("isolates");
    if (!iv || !iv->is_array() || iv->get_array().empty()) return _fail(c, "getVM: no isolates");
    const boost::json::value& first = iv->get_array()[0];
    if (!first.is_object()) return _fail(c, "getVM: bad isolate ref");
    std::string_view id = json::str(first.get_object(), "id");
    if (id.empty()) return _fail(c, "getVM: isolate has no id");
    // Set before the requests below: builders that name an isolate send nothing while the id is
    // empty.
    c->isolate_id.assign(id);
    c->state = Vm_State::Ready;
    _send_streamListen(c, "Debug", Vm_Request_Kind::StreamDebug);
    _send_streamListen(c, "Isolate", Vm_Request_Kind::StreamIsolate);
    _send_setExceptionMode(c, _pause_mode(c->exception_mode));
    // Breakpoints are not sent from here, because the isolate may not be runnable yet. The flag
    // hands them to handle_getIsolate, so it has to be up before that reply comes in.
    c->breakpoints_pending = true;
    _send_getIsolate(c);
    _send_streamListen(c, "ToolEvent", Vm_Request_Kind::StreamToolEvent);
}

void handle_addBreakpoint(Vm_Client* c, const Vm_Pending& p, const object& r) {
    std::string_view id = json::str(r, "id");
    if (id.empty()) return;
    const std::string& path = p.text;
    // The user may have removed the breakpoint while the request was on its way. The VM's copy is
    // then removed and not recorded, or the program would stop at a place the editor no longer
    // shows.
    if (!_has_breakpoint_at(path, p.user_line) && !_has_breakpoint_at(path, p.line)) {
        _send_removeBreakpoint(c, id);
        return;
    }
    bool resolved = json::boolean(r, "resolved");
    // Comes before the moves below, which take p.line as their starting line.
    if (p.line != p.user_line && c->debug) _move_breakpoint(path, p.user_line, p.line, false);
    // Stored before the location is read, so that back() further down is this very entry.
    c->vm_breakpoints.push_back(Vm_Breakpoint{std::string(id), path, p.line});
    if (json::is_object(r, "location")) {
        const object& loc = json::object(r, "location");
        if (json::is_object(loc, "script"))
            _alias_uri(c, json::str(json::object(loc, "script"), "uri"), path);
        int64_t l = 0;
        // The VM counts lines from one, hence l - 1. A missing line, or one equal to the line
        // asked, falls through to the last call, which keeps the place and passes on the resolved
        // flag.
        if (json::exact_integer(loc, "line", l) && l - 1 != p.line && c->debug) {
            _move_breakpoint(path, p.line, l - 1, resolved);
            c->vm_breakpoints.back().line = l - 1;
            return;
        }
    }
    if (c->debug) _move_breakpoint(path, p.line, p.line, resolved);
}

// The locals of one frame element of a getStack reply.
debug::Row_List frame_vars(Vm_Client* c, const object& frame) {
    debug::Row_List rows(app_memory::pool_resource());
    rows.reserve(8);
    for (const boost::json::value& v : json::array(frame, "vars")) {
        // A variable without a value object gives no row, so there can be fewer rows than entries
        // in "vars".
        if (!v.is_object() || !json::is_object(v.get_object(), "value")) continue;
        const object& var = v.get_object();
        rows.push_back(_make_var(c, json::str(var, "name"), json::object(var, "value"), true));
    }
    return rows;
}

// Handles the stack asked for at a new stop. The order matters: old references go first, then
// frames and top-frame locals are built, then the debug client is told of the stop, and last come
// the requests that rely on the frame it selected.
void handle_new_pause(Vm_Client* c, const object& r) {
    debug::Client* d = c->debug;
    if (!d) return;
    // Has to run before a row is made: the rows below enter their object ids into the emptied
    // table, and clearing later would leave them with dead references.
    _clear_vm_refs(c);
    const boost::json::array& elements = json::array(r, "frames");
    std::pmr::vector<debug::Frame> frames(app_memory::pool_resource());
    for (size_t i = 0; i < elements.size(); ++i) {
        if (!elements[i].is_object()) continue;
        const object& e = elements[i].get_object();
        debug::Frame f;
        // The id is the position in the reply, not in `frames`. If element 1 is skipped, the ids
        // run 0, 2, 3, which still fits handle_frame_locals, where the reply is indexed by
        // position.
        f.id = int64_t(i);
        std::string_view name = json::str(json::object(e, "function"), "name");
        if (name.empty()) name = json::str(json::object(e, "code"), "name");
        f.name.assign(name);
        if (json::is_object(e, "location")) {
            const object& loc = json::object(e, "location");
            int64_t l = 0;
            f.line = json::exact_integer(loc, "line", l) ? l - 1 : 0;
            if (json::is_object(loc, "script"))
                f.file.assign(
                    _script_uri_to_path(c, json::str(json::object(loc, "script"), "uri")));
        }
        frames.push_back(std::move(f));
    }
    debug::Row_List rows(app_memory::pool_resource());
    // The reply already holds the top frame's variables, so the first locals need no second
    // request.
    if (!elements.empty() && elements[0].is_object())
        rows = frame_vars(c, elements[0].get_object());
    // PauseBreakpoint and kinds not named below keep these defaults. The one-shot flag stays true
    // just for them, so a step, an interrupt or an exception on the way leaves a run-to-line
    // breakpoint in place.
    std::string_view reason = "breakpoint";
    bool oneshot = true;
    if (c->pause_kind == "PauseInterrupted") {
        reason = "pause";
        oneshot = false;
    } else if (c->pause_kind == "PauseException") {
        reason = "exception";
        oneshot = false;
    } else if (c->pause_kind == "PauseStep") {
        reason = "step";
        oneshot = false;
    }
    debug::set_paused(d, frames, reason, oneshot);
    debug::set_locals(rows);
    if (c->pause_kind == "PauseException") {
        // The event may have carried the exception's text. If not, the object's toString is
        // invoked, and the InvokeToString reply prints the same line later.
        if (c->exception_text.empty()) {
            if (!c->exception_id.empty()) _send_invoke_toString(c, c->exception_id);
        } else {
            debug::emit_output(d, "stderr",
                               fmt::format("[dart] Exception: {}\n", c->exception_text));
        }
    }
    // These belong to the stop just delivered and must not colour the next one. exception_id
    // stays, as the invoke reply or its error clears it.
    c->pause_kind.clear();
    c->exception_text.clear();
    // Values from the last stop are out of date, so the watches are evaluated again. The watch id
    // travels as the token and comes back in handle_evaluate.
    for (const debug::Watch& w : debug::watches())
        _send_evaluateInFrame(c, d->selected_frame, w.expression, int64_t(w.id));
}

// Same stop, other frame: the reference table is kept, because rows built since the stop still
// point into it.
void handle_frame_locals(Vm_Client* c, const Vm_Pending& p, const object& r) {
    if (!c->debug) return;
    const boost::json::array& elements = json::array(r, "frames");
    // frame_index is not negative here, since _handle_result sends negative ones to
    // handle_new_pause; the cast to size_t therefore cannot wrap.
    if (int64_t(elements.size()) <= p.frame_index || !elements[size_t(p.frame_index)].is_object())
        return;
    debug::Row_List rows = frame_vars(c, elements[size_t(p.frame_index)].get_object());
    debug::set_locals(rows);
}

// One reply may hold fields, list elements and map associations, and the rows come in that order.
// With none of them, apply_children still runs with an empty list, which ends the wait of the row
// being expanded.
void handle_getObject(Vm_Client* c, const Vm_Pending& p, const object& r) {
    if (!c->debug) return;
    debug::Row_List rows(app_memory::pool_resource());
    rows.reserve(8);
    for (const boost::json::value& v : json::array(r, "fields")) {
        if (!v.is_object()) continue;
        const object& f = v.get_object();
        rows.push_back(_make_var(c, json::str(json::object(f, "decl"), "name"),
                                 json::object(f, "value"), true));
    }
    const boost::json::array& elements = json::array(r, "elements");
    // Skipped elements keep their number: a value, null and a value give the rows [0] and [2].
    for (size_t j = 0; j < elements.size(); ++j)
        if (elements[j].is_object())
            rows.push_back(_make_var(c, fmt::format("[{}]", j), elements[j].get_object(), true));
    const boost::json::array& assoc = json::array(r, "associations");
    for (size_t j = 0; j < assoc.size(); ++j) {
        if (!assoc[j].is_object()) continue;
        const object& a = assoc[j].get_object();
        if (!json::is_object(a, "value")) continue;
        // A map entry is named by its position unless its key has a text: a String key k gives
        // ["k"], an Int key 7 gives [7], and a key without a text at position 2 gives [2].
        std::string name = fmt::format("[{}]", j);
        if (json::is_object(a, "key")) {
            const object& key = json::object(a, "key");
            const boost::json::value* s = key.if_contains("valueAsString");
            if (s && s->is_string()) {
                std::string_view text = s->get_string();
                name = json::str(key, "kind") == "String" ? fmt::format("[\"{}\"]", text)
                                                          : fmt::format("[{}]", text);
            }
        }
        rows.push_back(_make_var(c, name, json::object(a, "value"), true));
    }
    debug::apply_children(p.expand_token, rows);
}

// A negative token means a one-off evaluation, anything else is a watch id. An error can arrive as
// an ordinary result, told apart by its type, so failures are reported here as well as in
// _handle_error.
void handle_evaluate(Vm_Client* c, const Vm_Pending& p, const object& r) {
    debug::Client* d = c->debug;
    if (!d) return;
    std::string_view type = json::str(r, "type");
    if (type == "Error" || type == "@Error") {
        std::string_view message = json::str(r, "message");
        if (p.token < 0)
            debug::emit_eval_result(d, false, message, "");
        else
            debug::set_watch_result(uint32_t(p.token), false, message, "", 0);
        return;
    }
    // A one-off result is shown as value and type without a reference, so just watch rows are made
    // expandable.
    debug::Var_Row row = _make_var(c, "", r, p.token >= 0);
    if (p.token < 0)
        debug::emit_eval_result(d, true, row.value, row.type);
    else
        debug::set_watch_result(uint32_t(p.token), true, row.value, row.type, row.var_ref);
}

// The records are dropped first: each accepted request adds its own again, and the old VM ids
// would otherwise remain beside the new ones.
void flush_all_breakpoints(Vm_Client* c) {
    c->vm_breakpoints.clear();
    std::pmr::vector<std::string_view> paths = debug::breakpoint_paths(app_memory::pool_resource());
    for (std::string_view path : paths) {
        if (path.size() < 5 || !path.ends_with(".dart")) continue;
        const debug::Breakpoint_List* list = debug::breakpoints_find(path);
        if (!list) continue;
        for (const debug::Breakpoint& b : *list)
            if (b.line >= 0) _send_addBreakpoint_retry(c, path, b.line, b.line, 0);
    }
}

// Refreshes the package tables, then, if the isolate is runnable, sends the waiting breakpoints
// and leaves the start pause.
void handle_getIsolate(Vm_Client* c, const object& r) {
    c->package_uris.clear();
    for (const boost::json::value& v : json::array(r, "libraries")) {
        if (!v.is_object()) continue;
        std::string_view u = json::str(v.get_object(), "uri");
        if (u.size() < 8 || !u.starts_with("package:")) continue;
        // Position 8 is just past "package:". For "package:app/main.dart" the slash is at 11 and
        // the key is "main.dart"; if two packages share such a path, the later library wins.
        size_t slash = u.find('/', 8);
        if (slash == std::string_view::npos) continue;
        c->package_uris.insert_or_assign(std::string(u.substr(slash + 1)), std::string(u));
    }
    c->root_package.clear();
    std::string_view root = json::str(json::object(r, "rootLib"), "uri");
    if (root.size() > 7 && root.starts_with("package:")) {
        size_t slash = root.substr(8).find('/');
        if (slash != std::string_view::npos && slash > 0)
            c->root_package.assign(root.substr(8, slash));
    }
    const boost::json::value* runnable = r.if_contains("runnable");
    // A reply without the field counts as runnable. When it is false, both pending flags stay up
    // for a later getIsolate reply.
    if (runnable && runnable->is_bool() && !runnable->get_bool()) {
        c->runnable = false;
        return;
    }
    c->runnable = true;
    bool flushed = c->breakpoints_pending;
    if (flushed) {
        c->breakpoints_pending = false;
        if (c->debug) flush_all_breakpoints(c);
    }
    // Resuming comes after the breakpoints are sent, or the program could run past them. Without a
    // noted start pause, the reply's own PauseStart counts just when this call sent the
    // breakpoints, so later replies do not resume again.
    if (c->resume_pending) {
        c->resume_pending = false;
        resume_from_start(c);
    } else if (flushed && json::str(json::object(r, "pauseEvent"), "kind") == "PauseStart") {
        resume_from_start(c);
    }
}

void handle_reload(Vm_Client* c, const object& r) {
    debug::Client* d = c->debug;
    if (!d) return;
    if (json::boolean(r, "success")) {
        debug::emit_output(d, "stdout", "[dart] reload ok\n");
        // A reload can change the libraries, so the package tables are built anew from the reply.
        _send_getIsolate(c);
        return;
    }
    std::string_view text = "reload failed";
    const boost::json::array& notices = json::array(r, "notices");
    if (!notices.empty() && notices[0].is_object()) {
        std::string_view m = json::str(notices[0].get_object(), "message");
        if (!m.empty()) text = m;
    }
    debug::emit_output(d, "stderr", fmt::format("[dart] {}\n", text));
}

// What a failed evaluation shows: the first line of the VM's details without the position of
// the synthetic source it compiled ("Undefined name 'x'."), else the error's message.
std::string_view evaluation_error_text(const object& e, std::string_view message) {
    // Data that is missing or not an object reads as empty details, which leads to the fallback on
    // `message`.
    std::string_view details = json::str(json::object(e, "data"), "details");
    details = details.substr(0, details.find('\n'));
    constexpr std::string_view marker = ": Error: ";
    if (size_t at = details.find(marker); at != std::string_view::npos)
        details = details.substr(at + marker.size());
    return details.empty() ? message : details;
}

} // namespace

void _handle_result(Vm_Client* c, const Vm_Pending& p, const object& r) {
    switch (p.kind) {
    case Vm_Request_Kind::GetVM: handle_getVM(c, r); break;
    case Vm_Request_Kind::AddBreakpoint: handle_addBreakpoint(c, p, r); break;
    // Two requests share this kind: a negative frame_index marks the stack of a new stop, any
    // other the locals of that frame.
    case Vm_Request_Kind::GetStack:
        if (p.frame_index < 0)
            handle_new_pause(c, r);
        else
            handle_frame_locals(c, p, r);
        break;
    case Vm_Request_Kind::GetObject: handle_getObject(c, p, r); break;
    case Vm_Request_Kind::EvaluateInFrame: handle_evaluate(c, p, r); break;
    case Vm_Request_Kind::GetIsolate: handle_getIsolate(c, r); break;
    case Vm_Request_Kind::InvokeToString: {
        std::string_view s = json::str(r, "valueAsString");
        if (c->debug && !s.empty())
            debug::emit_output(c->debug, "stderr", fmt::format("[dart] Exception: {}\n", s));
        // Cleared even when no text came, so the id does not outlive its one question.
        c->exception_id.clear();
        break;
    }
    case Vm_Request_Kind::ReloadSources: handle_reload(c, r); break;
    default: break;
    }
}

void _handle_error(Vm_Client* c, const Vm_Pending& p, const object& e) {
    std::string_view message = json::str(e, "message");
    if (message.empty()) message = "vm service error";
    debug::Client* d = c->debug;
    switch (p.kind) {
    case Vm_Request_Kind::GetVM: _fail(c, fmt::format("getVM failed: {}", message)); break;
    case Vm_Request_Kind::AddBreakpoint: {
        int64_t code = 0;
        if (json::exact_integer(e, "code", code) && code == not_runnable_code) {
            // Several breakpoints can fail this way in one batch. The first failure raises the
            // flag and asks for the isolate; the others find it up and do nothing, as
            // handle_getIsolate sends the whole list again.
            if (!c->breakpoints_pending) {
                c->runnable = false;
                c->breakpoints_pending = true;
                _send_getIsolate(c);
            }
        } else if (p.attempt >= max_breakpoint_retries) {
            if (d)
                debug::emit_output(
                    d, "stderr",
                    fmt::format("[dart] addBreakpoint {}:{} failed after {} retries: {}\n", p.text,
                                p.user_line + 1, p.attempt, message));
        } else {
            // The line goes down by one while user_line stays, so that a later success can still
            // find the editor's breakpoint.
            _send_addBreakpoint_retry(c, p.text, p.line + 1, p.user_line, p.attempt + 1);
        }
        break;
    }
    case Vm_Request_Kind::Resume:
    case Vm_Request_Kind::GetStack:
    case Vm_Request_Kind::ReloadSources: {
        std::string_view method = p.kind == Vm_Request_Kind::Resume     ? "resume"
                                  : p.kind == Vm_Request_Kind::GetStack ? "getStack"
                                                                        : "reloadSources";
        if (d)
            debug::emit_output(d, "stderr", fmt::format("[dart] {} error: {}\n", method, message));
        break;
    }
    case Vm_Request_Kind::GetObject:
        // Ends the wait of the row, which would otherwise stay pending with no reply to come.
        debug::cancel_pending_expand(p.expand_token);
        if (d) debug::emit_output(d, "stderr", fmt::format("[dart] expand failed: {}\n", message));
        break;
    case Vm_Request_Kind::EvaluateInFrame: {
        if (!d) break;
        std::string_view text = evaluation_error_text(e, message);
        if (p.token < 0)
            debug::emit_eval_result(d, false, text, "");
        else
            debug::set_watch_result(uint32_t(p.token), false, text, "", 0);
        break;
    }
    case Vm_Request_Kind::InvokeToString: c->exception_id.clear(); break;
    default: break;
    }
}

} // namespace flutter
