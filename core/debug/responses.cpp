/*
 * Takes a reply from the debug adapter, matches it by sequence number to the request that caused
 * it, and applies it according to the kind recorded with that request. A stop unfolds as a chain:
 * the stack trace reply selects the top frame, raises stop_generation and asks for scopes and
 * watch values; the scopes reply picks one scope and asks for its variables; the variables reply
 * rebuilds the locals. Rows and watches are looked up again by id or token, because they may be
 * gone when the reply arrives. Scopes, variables and memory requests carry a generation number,
 * and a reply with an outdated one is not applied.
 */
#include "core/debug/responses.h"

#include <fmt/format.h>
#include <new>

#include "core/app_memory/app_memory.h"
#include "core/debug/breakpoints.h"
#include "core/debug/json_read.h"
#include "core/debug/memview.h"
#include "core/debug/rows.h"

namespace debug {

namespace {

using boost::json::object;

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

// The arena events of this reply are built in: the message's own.
Arena* message_arena(Client* c) {
    // Acquired on first use and then shared by later calls for as long as msg_arena stays set.
    if (!c->msg_arena) c->msg_arena = _acquire_arena(c);
    return c->msg_arena;
}

// Prefers the top-level "message" and falls back to body.error.format, so a body of
// {"error":{"format":"no thread"}} yields "no thread". With neither present the text is empty, and
// callers still report the failure with it. The result is a view, not an owned string.
std::string_view failure_text(const object& m) {
    std::string_view text = json::str(m, "message");
    if (!text.empty()) return text;
    if (json::is_object(m, "body")) {
        const object& body = json::object(m, "body");
        if (json::is_object(body, "error")) return json::str(json::object(body, "error"), "format");
    }
    return {};
}

// With both flags false the result belongs to the repl; otherwise one flag marks it as a hover or
// an inline evaluation.
void queue_eval_failure(Client* c, std::string_view text, bool hover, bool inline_) {
    _queue(c, Event_EvalResult{nullptr, false, hover, inline_, text, {}, 0});
}

// Both maps are keyed by the request's seq, so an entry has to leave both together once the
// request has failed.
void drop_bp_request(Client* c, int64_t seq) {
    c->bp_request_paths.erase(seq);
    c->bp_request_indices.erase(seq);
}

// Logs the failure whatever the kind, then undoes what the request had left waiting. A reply that
// matched no pending request arrives with a default Pending_Request, so it is logged and nothing
// more.
void handle_failure(Client* c, const object& m, const Pending_Request& p, std::string_view command,
                    int64_t seq) {
    std::string_view text = failure_text(m);
    _log(c, fmt::format("dap {} failed: {}", command, text));
    switch (p.kind) {
    case Request_Kind::Initialize:
    case Request_Kind::Launch: _fail(c, fmt::format("{}: {}", command, text)); break;
    case Request_Kind::SetBreakpoints: drop_bp_request(c, seq); break;
    // The program did not move, so the client goes back to Paused. The frames are not restored
    // here; they stay as they were when the reply came in.
    case Request_Kind::Continue:
    case Request_Kind::Next:
    case Request_Kind::StepIn:
    case Request_Kind::StepOut: c->state = State::Paused; break;
    case Request_Kind::StackTrace:
        // A stop was waiting for these frames. It is closed without them: the state becomes
        // Paused, but no Event_Paused is queued and stop_generation keeps its value.
        if (c->stop_pending) {
            c->stop_pending = false;
            c->stop_pending_reason.clear();
            c->state = State::Paused;
        }
        break;
    case Request_Kind::EvaluateWatch:
        // Key 0 names no watch, and a negative index means the watch is no longer in the list. In
        // both cases there is no row to mark.
        if (p.key != 0) {
            if (int64_t i = watch_index(uint32_t(p.key)); i >= 0) {
                _free_watch_children(watches()[size_t(i)]);
                _watch_set_error(i, text);
            }
        }
        break;
    case Request_Kind::EvaluateUser: queue_eval_failure(c, text, false, false); break;
    case Request_Kind::EvaluateHover: queue_eval_failure(c, text, true, false); break;
    case Request_Kind::EvaluateInline: queue_eval_failure(c, text, false, true); break;
    case Request_Kind::ExpandLocal:
    case Request_Kind::ExpandWatch:
    case Request_Kind::ExpandWatchChild:
    case Request_Kind::ExpandTip: cancel_pending_expand(uint32_t(p.key)); break;
    case Request_Kind::EvaluateMemAddr:
    case Request_Kind::ReadMemory:
    case Request_Kind::EvaluateMemCmd:
        // Only the latest memory request may report. A failure from an earlier generation would
        // otherwise replace the outcome of a newer read.
        if (p.key == c->mem_generation) _queue(c, Event_MemResult{nullptr, false, 0, {}, 0, text});
        break;
    default: break;
    }
}

// The key is the watch's id rather than its index, because the list can change while the request
// is under way. The old children are freed before the new reference is stored, as they were
// fetched through the previous one.
void handle_watch_result(const object& m, int64_t key) {
    if (key == 0) return;
    int64_t i = watch_index(uint32_t(key));
    if (i < 0) return;
    const object& body = json::object(m, "body");
    _free_watch_children(watches()[size_t(i)]);
    _watch_set_ok(i, json::str(body, "result"), json::str(body, "type"),
                  json::integer(body, "variablesReference", 0));
}

// Writes the adapter's new value straight into the row that was edited, then asks for everything
// again. p.extra tells which list the row is in and p.key is its id; if the row is gone, only the
// refresh happens.
void handle_set_reply(Client* c, const object& m, const Pending_Request& p) {
    const object& body = json::object(m, "body");
    std::string_view value = json::str(body, "value"), type = json::str(body, "type");
    int64_t ref = json::integer(body, "variablesReference", 0);
    switch (Row_Ref_Kind(p.extra)) {
    case Row_Ref_Kind::Local:
        if (p.key != 0)
            for (Var_Row& r : locals())
                if (r.id == uint32_t(p.key)) {
                    set_row_value(r, value, type);
                    // A reference of 0 leaves the old one in place, so a reply that omits the
                    // field does not make the row lose its children.
                    if (ref > 0) r.var_ref = ref;
                    break;
                }
        break;
    case Row_Ref_Kind::Watch:
        if (p.key != 0) {
            if (int64_t i = watch_index(uint32_t(p.key)); i >= 0) {
                _free_watch_children(watches()[size_t(i)]);
                _watch_set_ok(i, value, type, ref);
            }
        }
        break;
    case Row_Ref_Kind::Watch_Child:
        if (p.key != 0)
            [&] {
                // Wrapped in a lambda so that return leaves both loops as soon as the row is
                // found.
                for (Watch& w : watches())
                    for (Var_Row& r : w.children)
                        if (r.id == uint32_t(p.key)) {
                            set_row_value(r, value, type);
                            return;
                        }
            }();
        break;
    }
    // Assigning one variable can change what others show, so the locals and every watch are
    // requested anew. Frame id 0 means that no frame is selected and there are no scopes to ask
    // for.
    if (c->selected_frame_id != 0) _request_scopes(c, c->selected_frame_id);
    for (size_t i = 0; i < watches().size(); ++i) _request_watch_evaluate(c, int64_t(i));
}

// Sends a successful reply to the handler for its kind. Where the key holds a generation it is
// compared here, before the handler runs, so the scopes, variables and memory handlers do no such
// check themselves.
void handle_success(Client* c, const object& m, const Pending_Request& p, int64_t seq) {
    switch (p.kind) {
    case Request_Kind::Initialize:
        // Without a body the capability flags keep the values they had.
        if (json::is_object(m, "body")) {
            const object& body = json::object(m, "body");
            c->supports_set_variable = json::boolean(body, "supportsSetVariable");
            c->supports_set_expression = json::boolean(body, "supportsSetExpression");
            c->supports_read_memory = json::boolean(body, "supportsReadMemoryRequest");
        }
        break;
    case Request_Kind::SetBreakpoints: _handle_set_breakpoints_response(c, m, seq); break;
    case Request_Kind::StackTrace: _handle_stack_trace_response(c, m); break;
    case Request_Kind::Disconnect: c->state = State::Stopped; break;
    case Request_Kind::Scopes:
        if (p.key == c->stop_generation) _handle_scopes_response(c, m);
        break;
    case Request_Kind::Variables:
        if (p.key == c->stop_generation) _handle_variables_response(c, m);
        break;
    case Request_Kind::EvaluateWatch: handle_watch_result(m, p.key); break;
    case Request_Kind::EvaluateUser: _handle_evaluate_user_response(c, m, 0); break;
    case Request_Kind::EvaluateHover: _handle_evaluate_user_response(c, m, 1); break;
    case Request_Kind::EvaluateInline: _handle_evaluate_user_response(c, m, 2); break;
    case Request_Kind::ExpandLocal:
    case Request_Kind::ExpandWatch:
    case Request_Kind::ExpandWatchChild:
    case Request_Kind::ExpandTip: _handle_expand_response(c, m, uint32_t(p.key)); break;
    case Request_Kind::SetVariable:
    case Request_Kind::SetExpression: handle_set_reply(c, m, p); break;
    case Request_Kind::EvaluateMemAddr:
        if (p.key == c->mem_generation) _handle_mem_addr_response(c, m, p.extra);
        break;
    case Request_Kind::ReadMemory:
        if (p.key == c->mem_generation) _handle_read_memory_response(c, m);
        break;
    case Request_Kind::EvaluateMemCmd:
        if (p.key == c->mem_generation) _handle_mem_cmd_response(c, m);
        break;
    default: break;
    }
}

} // namespace

// Takes the request out of the pending table and hands the reply on by success or failure. A reply
// without request_seq gets -1 and skips the lookup; an unknown seq leaves p at its defaults.
void _handle_response(Client* c, const object& m) {
    int64_t seq = json::integer(m, "request_seq", -1);
    bool success = json::boolean(m, "success");
    std::string_view command = json::str(m, "command");
    Pending_Request p;
    if (seq >= 0) {
        auto it = c->pending.find(seq);
        if (it != c->pending.end()) {
            // Copied before the erase, which destroys the entry. The entry is gone before a
            // handler runs, so handlers are free to send new requests, and a repeated reply finds
            // nothing to match.
            p = it->second;
            c->pending.erase(it);
        }
    }
    if (!success)
        handle_failure(c, m, p, command, seq);
    else
        handle_success(c, m, p, seq);
}

// Completes a stop that was announced earlier: stores the frames, selects the top one, queues
// Event_Paused and starts the requests for locals and watches.
void _handle_stack_trace_response(Client* c, const object& m) {
    // With no stop waiting, the frames are left alone. This also covers a second stack trace
    // reply, because the first one clears the flag.
    if (!c->stop_pending) return;
    c->frames.clear();
    for (const boost::json::value& v : json::array(json::object(m, "body"), "stackFrames")) {
        if (!v.is_object()) continue;
        const object& f = v.get_object();
        Frame fr{json::integer(f, "id", 0), std::pmr::string(json::str(f, "name"), pool()),
                 _clone_path(json::str(json::object(f, "source"), "path")),
                 json::integer(f, "line", 1) - 1};
        c->frames.push_back(std::move(fr));
    }
    std::string_view top_file;
    int64_t top_line = 0;
    if (c->frames.empty()) {
        c->selected_frame = -1;
        c->selected_frame_id = 0;
        c->selected_frame_name.clear();
    } else {
        c->selected_frame = 0;
        c->selected_frame_id = c->frames[0].id;
        c->selected_frame_name = c->frames[0].name;
        top_file = c->frames[0].file;
        top_line = c->frames[0].line;
    }
    c->stop_file.assign(top_file);
    c->stop_line = top_line;
    c->stop_reason = c->stop_pending_reason;
    // Raised before the scopes request further down, so that replies belonging to the previous
    // stop no longer match.
    ++c->stop_generation;
    if (c->stop_reason == "breakpoint" && !c->stop_file.empty())
        _remove_oneshot_by_location(c, c->stop_file, c->stop_line);

    Arena* a = message_arena(c);
    // The event gets its own copy of the frames in the message arena, so it does not depend on
    // c->frames, which the next stack trace clears.
    std::span<const Frame_Ref> refs = _copy_frames(a, c->frames);
    Event_Paused ev{nullptr,
                    refs.empty() ? std::string_view{} : refs[0].file,
                    c->stop_line,
                    c->stop_pending_thread,
                    a->copy(c->stop_pending_reason),
                    refs};
    // Cleared only after the event has taken its copy of the reason and the thread; doing it
    // earlier would queue an event without them.
    c->stop_pending_reason.clear();
    c->stop_pending_thread = 0;
    c->stop_pending = false;
    _queue(c, ev);
    c->state = State::Paused;
    // An empty stack has no frame to evaluate in, so nothing is requested.
    if (c->selected_frame >= 0) {
        _request_scopes(c, c->selected_frame_id);
        for (size_t i = 0; i < watches().size(); ++i) _request_watch_evaluate(c, int64_t(i));
    }
}

// Chooses the scope to show as locals. The first scope in list order with the "locals" hint or a
// name starting with "Local" wins; failing that, the first usable scope. Neither test outranks the
// other, so order decides between them.
void _handle_scopes_response(Client* c, const object& m) {
    const object* chosen = nullptr;
    const object* fallback = nullptr;
    for (const boost::json::value& v : json::array(json::object(m, "body"), "scopes")) {
        if (!v.is_object()) continue;
        const object& s = v.get_object();
        // A reference of 0 has no variables to fetch, so such a scope is not even a fallback.
        if (json::integer(s, "variablesReference", 0) == 0) continue;
        if (json::str(s, "presentationHint") == "locals") {
            chosen = &s;
            break;
        }
        std::string_view name = json::str(s, "name");
        if (name.size() >= 5 && name.starts_with("Local")) {
            chosen = &s;
            break;
        }
        if (!fallback) fallback = &s;
    }
    if (!chosen) chosen = fallback;
    int64_t ref = chosen ? json::integer(*chosen, "variablesReference", 0) : 0;
    if (ref > 0) {
        // Remembered because the variables reply does not say which scope it belongs to; the rows
        // built from it take this as their container_ref.
        c->locals_ref = ref;
        _request(c, "variables", fmt::format("{{\"variablesReference\":{}}}", ref),
                 Request_Kind::Variables, c->stop_generation);
    } else {
        // No variables reply will follow, so the rows of the previous stop must be removed here.
        _free_rows(locals());
    }
}

void _handle_variables_response(Client* c, const object& m) {
    Row_List& rows = locals();
    _free_rows(rows);
    if (rows.capacity() == 0) rows.reserve(16);
    for (const boost::json::value& v : json::array(json::object(m, "body"), "variables")) {
        if (!v.is_object()) continue;
        const object& o = v.get_object();
        Var_Row r{std::pmr::string(json::str(o, "name"), pool()),
                  std::pmr::string(json::str(o, "value"), pool()),
                  std::pmr::string(json::str(o, "type"), pool()),
                  json::integer(o, "variablesReference", 0),
                  c->locals_ref,
                  0,
                  false,
                  _new_row_id(),
                  false,
                  0};
        rows.push_back(std::move(r));
    }
}

// Fetched children have to know their parent's reference, so the row or watch still waiting under
// this token is found first, among locals, tip rows, watches and watch children. If none is
// waiting, container stays 0. apply_children then receives the rows with the same token.
void _handle_expand_response(Client* c, const object& m, uint32_t token) {
    (void)c;
    int64_t container = 0;
    if (token != 0)
        [&] {
            for (const Var_Row& r : locals())
                if (r.pending_expand && r.token == token) {
                    container = r.var_ref;
                    return;
                }
            for (const Var_Row& r : tip_rows())
                if (r.pending_expand && r.token == token) {
                    container = r.var_ref;
                    return;
                }
            for (const Watch& w : watches()) {
                if (w.pending_expand && w.token == token) {
                    container = w.var_ref;
                    return;
                }
                for (const Var_Row& r : w.children)
                    if (r.pending_expand && r.token == token) {
                        container = r.var_ref;
                        return;
                    }
            }
        }();
    Row_List rows(pool());
    for (const boost::json::value& v : json::array(json::object(m, "body"), "variables")) {
        if (!v.is_object()) continue;
        const object& o = v.get_object();
        Var_Row r;
        r.name.assign(json::str(o, "name"));
        r.value.assign(json::str(o, "value"));
        r.type.assign(json::str(o, "type"));
        r.var_ref = json::integer(o, "variablesReference", 0);
        r.container_ref = container;
        rows.push_back(std::move(r));
    }
    apply_children(token, rows);
}

namespace {

// A repl answer may carry the debugger's own result line, "(int) $0 = 7": its value is what
// follows the result variable.
std::string_view repl_value(std::string_view result) {
    if (!result.starts_with('(')) return result;
    size_t at = result.find(") $");
    if (at == std::string_view::npos) return result;
    // For "(int) $0 = 7" the match is at 4, so digits is 7 and end stops at 8. The next three
    // characters are " = ", and the value starts at 11. A result with no digits after the dollar
    // sign, or another separator, is returned whole.
    size_t digits = at + 3, end = digits;
    while (end < result.size() && result[end] >= '0' && result[end] <= '9') ++end;
    if (end == digits || result.substr(end, 3) != " = ") return result;
    return result.substr(end + 3);
}

} // namespace

void _handle_evaluate_user_response(Client* c, const object& m, int mode) {
    const object& body = json::object(m, "body");
    std::string_view result = json::str(body, "result");
    // Only repl answers are shortened; hover and inline results keep the adapter's text as it
    // came.
    if (mode == 0) result = repl_value(result);
    _queue(c, Event_EvalResult{nullptr, true, mode == 1, mode == 2, result, json::str(body, "type"),
                               json::integer(body, "variablesReference", 0)});
}

} // namespace debug
