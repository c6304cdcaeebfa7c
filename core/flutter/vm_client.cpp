/*
 * Turns debugger calls into JSON-RPC requests for a Dart VM service and its messages back into
 * debugger state. Requests pass through _send, which queues the text and records under its id what
 * was asked; vm_feed parses a message in a pooled arena, and _dispatch routes it either to an
 * event handler or, by id, to the handler of the waiting request. A connection starts with getVM
 * and then follows one isolate, whose flags hold back resumes and breakpoints until it is
 * runnable. Losing that isolate empties isolate_id, which lets the next one be followed.
 */
#include "core/flutter/vm_client.h"

#include <boost/json/parse.hpp>
#include <cmath>
#include <fmt/format.h>
#include <new>

#include "core/debug/client.h"
#include "core/debug/json_read.h"
#include "core/flutter/vm_internal.h"
#include "core/flutter_cfg/flutter_cfg.h"
#include "core/jsonrpc/json_string.h"
#include "core/uri/uri.h"

namespace flutter {

namespace json = debug::json;

namespace {

constexpr size_t arena_block = 65536;

// Leaves the object open: callers append further fields and must add the closing brace themselves.
std::string isolate_params(const Vm_Client* c) {
    std::string p = "{\"isolateId\":";
    _vm_write_json_string(p, c->isolate_id);
    return p;
}

Vm_Pending pending_of(Vm_Request_Kind kind) {
    Vm_Pending p;
    p.kind = kind;
    return p;
}

// A reply's id: an integer or a float truncated toward zero, not negative.
bool reply_id(const boost::json::value& v, int64_t& out) {
    if (v.is_int64()) {
        out = v.get_int64();
        return out >= 0;
    }
    if (v.is_uint64()) {
        // A larger value would turn negative in the cast.
        if (v.get_uint64() > uint64_t(INT64_MAX)) return false;
        out = int64_t(v.get_uint64());
        return true;
    }
    if (v.is_double()) {
        // 7.0 and 7.9 both give 7. -0.5 truncates to -0.0, which passes the test below as id 0;
        // ids start at 1, so that matches no request.
        double d = std::trunc(v.get_double());
        // Out of range has no request; converting it would be undefined.
        if (!(d >= 0.0 && d < 9.2e18)) return false;
        out = int64_t(d);
        return true;
    }
    return false;
}

void handle_reply(Vm_Client* c, const boost::json::object& m, int64_t id) {
    auto it = c->pending.find(id);
    if (it == c->pending.end()) return;
    // Taken out and erased before the handlers run: they may send new requests, and an insertion
    // can rehash the map and invalidate the iterator. It also means a second reply with the same
    // id is ignored.
    Vm_Pending p = std::move(it->second);
    c->pending.erase(it);
    if (const boost::json::value* e = m.if_contains("error"); e && e->is_object()) {
        _handle_error(c, p, e->get_object());
        return;
    }
    _handle_result(c, p, json::object(m, "result"));
}

void handle_navigate(Vm_Client* c, const boost::json::object& event) {
    if (json::str(event, "extensionKind") != "navigate" || !c->debug) return;
    const boost::json::object& data = json::object(event, "extensionData");
    std::string_view file_uri = json::str(data, "fileUri");
    std::string path = _script_uri_to_path(c, file_uri);
    // An empty path, or the URI handed back unchanged, gives no local file to open.
    if (path.empty() || path == file_uri) return;
    int64_t line = 0, column = 0;
    json::exact_integer(data, "line", line);
    json::exact_integer(data, "column", column);
    debug::emit_navigate(c->debug, path, line > 0 ? line - 1 : 0, column > 0 ? column - 1 : 0);
}

// The program's isolate is gone (a hot restart replaces it): its breakpoints, references and
// stop go with it, and the client waits for the isolate that follows.
void lose_isolate(Vm_Client* c) {
    // Both IsolateStart and a PauseStart event follow a new isolate only while this id is empty.
    c->isolate_id.clear();
    c->vm_breakpoints.clear();
    _clear_vm_refs(c);
    c->runnable = c->breakpoints_pending = c->resume_pending = c->start_resumed = false;
    c->pause_kind.clear();
    c->exception_id.clear();
    c->exception_text.clear();
    if (c->debug) {
        // No resume will be sent for the isolate that is gone, so the debugger must leave its stop
        // here.
        debug::set_running(c->debug);
        debug::emit_output(c->debug, "stdout", "[dart] isolate exited\n");
    }
}

void handle_isolate_event(Vm_Client* c, const boost::json::object& event) {
    std::string_view kind = json::str(event, "kind");
    std::string_view id = json::str(json::object(event, "isolate"), "id");
    // Further isolates that start while one is followed are left alone.
    if (kind == "IsolateStart" && c->isolate_id.empty() && !id.empty()) {
        _follow_isolate(c, id);
        return;
    }
    if (id.empty() || id != c->isolate_id) return;
    if (kind == "IsolateRunnable") {
        // The pause mode is queued ahead of getIsolate, so it goes out before the isolate's
        // details are asked for.
        _send_setExceptionMode(c, _pause_mode(c->exception_mode));
        // Allows one resume again for a start pause that comes after this event.
        c->start_resumed = false;
        _send_getIsolate(c);
    } else if (kind == "IsolateExit") {
        lose_isolate(c);
    }
}

} // namespace

// The resource is built on block.get(), so block has to be declared before it in the struct:
// members are initialized in declaration order.
Vm_Arena::Vm_Arena()
    : block(std::make_unique<unsigned char[]>(arena_block)),
      resource(std::make_unique<boost::json::monotonic_resource>(block.get(), arena_block)) {}

void Vm_Arena::reset() {
    // A fresh resource over the same first block, where release() would keep the grown size.
    resource.reset();
    // The old resource is already destroyed at this point, so no JSON value from it may still be
    // alive when an arena is reset.
    resource = std::make_unique<boost::json::monotonic_resource>(block.get(), arena_block);
}

// Returns null when memory runs out; vm_feed then drops the message.
Vm_Arena* _acquire_arena(Vm_Client* c) {
    if (!c->arena_pool.empty()) {
        Vm_Arena* a = c->arena_pool.back();
        c->arena_pool.pop_back();
        return a;
    }
    try {
        return new Vm_Arena();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void _release_arena(Vm_Client* c, Vm_Arena* a) {
    if (!a) return;
    // Arenas beyond the cap are freed instead of kept, which bounds the memory an idle client
    // holds.
    if (c->arena_pool.size() >= vm_arena_pool_cap) {
        delete a;
        return;
    }
    a->reset();
    c->arena_pool.push_back(a);
}

Vm_Client* vm_create() {
    auto* c = new (std::nothrow) Vm_Client();
    if (!c) return nullptr;
    c->outbound.reserve(4);
    c->pending.reserve(8);
    c->vm_breakpoints.reserve(4);
    c->uri_to_path.reserve(8);
    c->package_uris.reserve(64);
    c->refs.reserve(16);
    c->arena_pool.reserve(vm_arena_pool_cap);
    return c;
}

// Starts a connection from any state. The given uri must not be a view of c->vm_uri, because the
// disconnect below clears that string before the copy is made.
void vm_connect(Vm_Client* c, debug::Client* d, std::string_view uri) {
    if (!c) return;
    std::string_view mode = flutter_cfg::run_exception_mode();
    if (mode.empty()) mode = "unhandled";
    // The old debugger gets its "terminated" event here, before the new backend is installed, even
    // if it is the same debugger.
    if (c->state != Vm_State::Off) vm_disconnect(c);
    c->debug = d;
    c->vm_uri.assign(uri);
    c->exception_mode.assign(mode);
    c->state = Vm_State::Connecting;
    if (d) {
        d->backend = debug::Backend_Kind::Dart_Vm;
        d->backend_data = c;
        d->procs = vm_backend_procs;
        d->state = debug::State::Running;
    }
    // The other start-up requests wait for this reply, which names the isolate.
    _send(c, "getVM", "", pending_of(Vm_Request_Kind::GetVM));
}

// Ends the session once; a repeated call finds Off and returns. The outbound queue and next_id are
// kept, so requests already queued can still be sent and a late reply to an old id cannot match a
// request of the next connection.
void vm_disconnect(Vm_Client* c) {
    if (!c || c->state == Vm_State::Off) return;
    if (debug::Client* d = c->debug) {
        // The backend table is taken out before the event, so whoever handles "terminated" finds
        // no VM backend installed.
        d->backend = debug::Backend_Kind::Dap;
        d->backend_data = nullptr;
        d->procs = {};
        debug::emit_terminated(d);
    }
    c->state = Vm_State::Off;
    c->pending.clear();
    c->vm_breakpoints.clear();
    c->uri_to_path.clear();
    c->package_uris.clear();
    c->package_dirs.clear();
    _clear_vm_refs(c);
    c->runnable = c->breakpoints_pending = c->resume_pending = c->start_resumed = false;
    c->vm_uri.clear();
    c->isolate_id.clear();
    c->root_package.clear();
    c->pause_kind.clear();
    c->exception_id.clear();
    c->exception_text.clear();
}

// Not to be called from inside vm_feed, which still uses the client after dispatching. The
// disconnect comes first because the debugger would otherwise keep a dangling backend_data.
void vm_destroy(Vm_Client* c) {
    if (!c) return;
    vm_disconnect(c);
    for (Vm_Arena* a : c->arena_pool) delete a;
    delete c;
}

std::optional<std::string> vm_pop_outbound_message(Vm_Client* c) {
    if (!c || c->outbound_head >= c->outbound.size()) return std::nullopt;
    // Advancing the head avoids shifting the vector on each pop. With three texts the head goes 1,
    // 2, 3, and at 3 both vector and head start over.
    std::string text = std::move(c->outbound[c->outbound_head++]);
    if (c->outbound_head == c->outbound.size()) {
        c->outbound.clear();
        c->outbound_head = 0;
    }
    return text;
}

size_t vm_queued_messages(const Vm_Client* c) {
    // Texts before the head are already sent but still stored: five stored with the head at 2
    // means three queued.
    return c ? c->outbound.size() - c->outbound_head : 0;
}

void _vm_write_json_string(std::string& out, std::string_view text) {
    jsonrpc::write_json_string(out, text);
}

// The params text is inserted as it is, so it must be a complete JSON object; an empty one is
// written as {}. The pending entry exists before the text can be popped, so a reply finds it.
void _send(Vm_Client* c, std::string_view method, std::string_view params, Vm_Pending pending) {
    int64_t id = c->next_id++;
    std::string m = "{\"jsonrpc\":\"2.0\",\"id\":";
    m += fmt::format("{}", id);
    m += ",\"method\":";
    _vm_write_json_string(m, method);
    m += ",\"params\":";
    m += params.empty() ? std::string_view("{}") : params;
    m += '}';
    // Sent texts before the head count toward the size until the queue is drained. From the 4
    // reserved in vm_create the capacity grows to 8, then 16.
    if (c->outbound.size() == c->outbound.capacity())
        c->outbound.reserve(std::max<size_t>(8, c->outbound.capacity() * 2));
    c->outbound.push_back(std::move(m));
    c->pending[id] = std::move(pending);
}

void _send_streamListen(Vm_Client* c, std::string_view stream, Vm_Request_Kind kind) {
    std::string p = "{\"streamId\":";
    _vm_write_json_string(p, stream);
    p += '}';
    _send(c, "streamListen", p, pending_of(kind));
}

// The match is case-sensitive: "OFF", an empty string and unknown words all give "Unhandled".
std::string_view _pause_mode(std::string_view mode) {
    if (mode == "off") return "None";
    if (mode == "all") return "All";
    return "Unhandled";
}

void _send_setExceptionMode(Vm_Client* c, std::string_view pause_mode) {
    // Nothing is lost without an isolate: the mode stays in exception_mode and is sent when one
    // becomes runnable.
    if (c->isolate_id.empty()) return;
    std::string p = isolate_params(c);
    p += ",\"exceptionPauseMode\":";
    _vm_write_json_string(p, pause_mode);
    p += '}';
    _send(c, "setIsolatePauseMode", p, pending_of(Vm_Request_Kind::SetPauseMode));
}

// Resets the flags for a newly chosen isolate before asking for its details. Breakpoints are
// marked pending because the new isolate has not been given them yet.
void _follow_isolate(Vm_Client* c, std::string_view id) {
    c->isolate_id.assign(id);
    c->runnable = c->resume_pending = c->start_resumed = false;
    c->breakpoints_pending = true;
    if (c->debug)
        debug::emit_output(c->debug, "stdout", fmt::format("[dart] following isolate {}\n", id));
    _send_getIsolate(c);
}

void _send_getIsolate(Vm_Client* c) {
    if (c->isolate_id.empty()) return;
    _send(c, "getIsolate", isolate_params(c) + "}", pending_of(Vm_Request_Kind::GetIsolate));
}

std::string _resolve_script_uri(const Vm_Client* c, std::string_view path) {
    // The last "/lib/" counts: "/home/u/lib/app/lib/x/y.dart" leaves "x/y.dart", and 5 is the
    // length of "/lib/".
    size_t lib = path.rfind("/lib/");
    if (lib != std::string_view::npos) {
        std::string rel(path.substr(lib + 5));
        // A library known from the VM wins over the root package, so a file of another package is
        // not named as one of the root's.
        if (auto it = c->package_uris.find(rel); it != c->package_uris.end()) return it->second;
        if (!c->root_package.empty()) return fmt::format("package:{}/{}", c->root_package, rel);
    }
    // A path outside lib, or one with no root package known, goes out as a file URI.
    return std::string(uri::to_uri(path, std::pmr::get_default_resource()));
}

void _send_addBreakpoint_retry(Vm_Client* c, std::string_view path, int64_t line, int64_t user_line,
                               int64_t attempt) {
    if (c->isolate_id.empty()) return;
    std::string p = isolate_params(c);
    p += ",\"scriptUri\":";
    _vm_write_json_string(p, _resolve_script_uri(c, path));
    p += fmt::format(",\"line\":{}}}", line + 1);
    Vm_Pending pending = pending_of(Vm_Request_Kind::AddBreakpoint);
    pending.text.assign(path);
    // Both lines are stored because a retry may try another line than the user's; the reply has to
    // be traced back to the original.
    pending.line = line;
    pending.user_line = user_line;
    pending.attempt = attempt;
    _send(c, "addBreakpointWithScriptUri", p, std::move(pending));
}

void _send_removeBreakpoint(Vm_Client* c, std::string_view breakpoint_id) {
    if (c->isolate_id.empty()) return;
    std::string p = isolate_params(c);
    p += ",\"breakpointId\":";
    _vm_write_json_string(p, breakpoint_id);
    p += '}';
    _send(c, "removeBreakpoint", p, pending_of(Vm_Request_Kind::RemoveBreakpoint));
}

// Takes the isolate as an argument because other isolates than the followed one are resumed too.
// An empty step leaves the field out, which is a plain resume.
void _send_resume_isolate(Vm_Client* c, std::string_view isolate, std::string_view step) {
    if (isolate.empty()) return;
    std::string p = "{\"isolateId\":";
    _vm_write_json_string(p, isolate);
    if (!step.empty()) {
        p += ",\"step\":";
        _vm_write_json_string(p, step);
    }
    p += '}';
    _send(c, "resume", p, pending_of(Vm_Request_Kind::Resume));
}

void _send_evaluateInFrame(Vm_Client* c, int64_t frame_index, std::string_view expression,
                           int64_t token) {
    if (c->isolate_id.empty()) return;
    std::string p = isolate_params(c);
    p += fmt::format(",\"frameIndex\":{},\"expression\":", frame_index);
    _vm_write_json_string(p, expression);
    p += '}';
    Vm_Pending pending = pending_of(Vm_Request_Kind::EvaluateInFrame);
    // The token is not sent; it stays in the pending entry to tell a watch's reply from a plain
    // evaluation's.
    pending.token = token;
    _send(c, "evaluateInFrame", p, std::move(pending));
}

void _send_invoke_toString(Vm_Client* c, std::string_view target_id) {
    if (c->isolate_id.empty()) return;
    std::string p = isolate_params(c);
    p += ",\"targetId\":";
    _vm_write_json_string(p, target_id);
    p += ",\"selector\":\"toString\",\"argumentIds\":[]}";
    _send(c, "invoke", p, pending_of(Vm_Request_Kind::InvokeToString));
}

void _request_stack(Vm_Client* c) {
    // -1 marks the stack of a new stop rather than the locals of a chosen frame.
    _request_frame_locals(c, -1);
}

void _request_frame_locals(Vm_Client* c, int64_t frame_index) {
    if (c->isolate_id.empty()) return;
    std::string p = isolate_params(c);
    p += fmt::format(",\"limit\":{}}}", vm_stack_limit);
    Vm_Pending pending = pending_of(Vm_Request_Kind::GetStack);
    // The request itself asks for the whole stack up to the limit; the index is kept locally for
    // the reply.
    pending.frame_index = frame_index;
    _send(c, "getStack", p, std::move(pending));
}

void vm_set_exception_mode(Vm_Client* c, std::string_view mode) {
    if (!c) return;
    c->exception_mode.assign(mode);
    _send_setExceptionMode(c, _pause_mode(c->exception_mode));
}

bool vm_reload_sources(Vm_Client* c) {
    if (!c || c->state != Vm_State::Ready || c->isolate_id.empty()) return false;
    _send(c, "reloadSources", isolate_params(c) + "}", pending_of(Vm_Request_Kind::ReloadSources));
    // True means that the request was queued, not that the reload succeeded.
    return true;
}

// Error does not stop message handling; vm_feed turns messages away only in Off.
void _fail(Vm_Client* c, std::string_view text) {
    c->error_text.assign(text);
    c->state = Vm_State::Error;
    if (c->debug) debug::emit_output(c->debug, "stderr", fmt::format("[dart vm] {}\n", text));
}

void vm_feed(Vm_Client* c, std::string_view bytes) {
    if (!c || bytes.empty() || c->state == Vm_State::Off) return;
    Vm_Arena* a = _acquire_arena(c);
    if (!a) return;
    {
        // The inner scope ends the parsed value before the arena is released, since the release
        // resets the memory the value lives in.
        boost::system::error_code ec;
        boost::json::value root =
            boost::json::parse(bytes, ec, boost::json::storage_ptr(a->resource.get()));
        if (ec)
            _fail(c, fmt::format("vm service: json parse error: {}", ec.message()));
        else if (root.is_object())
            _dispatch(c, root.get_object());
    }
    _release_arena(c, a);
}

void _dispatch(Vm_Client* c, const boost::json::object& m) {
    const boost::json::value* method = m.if_contains("method");
    const boost::json::value* id = m.if_contains("id");
    // A message with both method and id counts as a reply, so only one without an id is taken as
    // an event.
    if (method && method->is_string() && !id) {
        if (method->get_string() != "streamNotify") return;
        const boost::json::object& params = json::object(m, "params");
        std::string_view stream = json::str(params, "streamId");
        const boost::json::object& event = json::object(params, "event");
        if (stream == "ToolEvent")
            handle_navigate(c, event);
        else if (stream == "Debug")
            _handle_debug_event(c, event);
        else if (stream == "Isolate")
            handle_isolate_event(c, event);
        return;
    }
    int64_t n = 0;
    if (id && reply_id(*id, n)) handle_reply(c, m, n);
}

void _handle_debug_event(Vm_Client* c, const boost::json::object& event) {
    std::string_view kind = json::str(event, "kind");
    std::string_view id = json::str(json::object(event, "isolate"), "id");
    // A start pause while no isolate is followed is the one that replaced it.
    if (kind == "PauseStart" && c->isolate_id.empty() && !id.empty()) _follow_isolate(c, id);
    // An event that names no isolate is taken to mean the followed one.
    bool other = !id.empty() && id != c->isolate_id;
    std::string target(other ? id : std::string_view(c->isolate_id));
    if (kind == "PauseStart") {
        if (other) {
            _send_resume_isolate(c, target, "");
        } else if (!c->runnable) {
            // Resuming has to wait until the isolate is runnable. An isolate followed just above
            // lands here as well, because _follow_isolate clears runnable.
            c->resume_pending = true;
        } else if (!c->start_resumed) {
            // Guards against a second resume if the start pause is reported again.
            c->start_resumed = true;
            _send_resume_isolate(c, target, "");
        }
    } else if (kind == "PauseExit" || kind == "PausePostRequest") {
        // These pauses are passed at once and not shown to the user, whichever isolate reports
        // them.
        _send_resume_isolate(c, target, "");
    } else if (kind == "PauseBreakpoint" || kind == "PauseStep" || kind == "PauseException" ||
               kind == "PauseInterrupted") {
        c->pause_kind.assign(kind);
        // Cleared at every shown stop, so that a breakpoint after an exception does not display
        // the old exception.
        c->exception_id.clear();
        c->exception_text.clear();
        if (kind == "PauseException") {
            const boost::json::object& ex = json::object(event, "exception");
            c->exception_id.assign(json::str(ex, "id"));
            c->exception_text.assign(json::str(ex, "valueAsString"));
        }
        // The frames are asked for here, and the debugger's stop is filled in from the reply.
        if (!c->isolate_id.empty()) _request_stack(c);
    } else if (kind == "BreakpointAdded" || kind == "BreakpointResolved") {
        _handle_breakpoint_event(c, event);
    }
}

} // namespace flutter
