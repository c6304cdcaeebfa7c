// The debugger's generic operations as VM-service requests: the table the VM client installs in
// its debug client. Every procedure only queues; the caller flushes.
#include <algorithm>
#include <fmt/format.h>

#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/debug/rows.h"
#include "core/flutter/vm_internal.h"

namespace flutter {

namespace {

// Recovers the client from the untyped pointer that the procedures below receive. The cast checks
// nothing, so the pointer passed with this table must be a Vm_Client.
Vm_Client* vm(void* data) {
    return static_cast<Vm_Client*>(data);
}

void resume(void* data) {
    // An empty step name asks for a plain resume; the three procedures below differ from this one
    // just in that name.
    _send_resume_isolate(vm(data), vm(data)->isolate_id, "");
}
void step_over(void* data) {
    _send_resume_isolate(vm(data), vm(data)->isolate_id, "Over");
}
void step_in(void* data) {
    _send_resume_isolate(vm(data), vm(data)->isolate_id, "Into");
}
void step_out(void* data) {
    _send_resume_isolate(vm(data), vm(data)->isolate_id, "Out");
}

void evaluate(void* data, const char* expression) {
    Vm_Client* c = vm(data);
    if (!c->debug) return;
    // The -1 means that no watch is waiting for the value. evaluate_watch passes its unsigned
    // 32-bit id widened to 64 bits, which can't be negative, so the two can't be confused.
    _send_evaluateInFrame(c, c->debug->selected_frame, expression ? expression : "", -1);
}

void evaluate_watch(void* data, uint32_t watch_id, const char* expression) {
    Vm_Client* c = vm(data);
    if (!c->debug) return;
    _send_evaluateInFrame(c, c->debug->selected_frame, expression ? expression : "",
                          int64_t(watch_id));
}

void request_locals(void* data, int64_t frame_index) {
    _request_frame_locals(vm(data), frame_index);
}

void resync_file(void* data, const char* path) {
    _resync_file(vm(data), path ? path : "");
}

void disconnect(void* data) {
    vm_disconnect(vm(data));
}

// The request kind is ignored: an expansion is sent the same way whatever it is.
void expand(void* data, int64_t var_ref, uint32_t token, debug::Request_Kind) {
    _send_expand(vm(data), var_ref, token);
}

} // namespace

// Filled by position, so the order must follow the fields of Backend_Procs. Several entries have
// the same signature, and swapping them would still compile.
const debug::Backend_Procs vm_backend_procs = {
    resume,         step_over,      step_in,     step_out,   evaluate,
    evaluate_watch, request_locals, resync_file, disconnect, expand};

// Brings the VM's breakpoints for one file in line with the editor's list: missing ones are added,
// then those no longer listed are removed. A path without a list gives no lines, so all its VM
// breakpoints go.
void _resync_file(Vm_Client* c, std::string_view path) {
    if (c->state != Vm_State::Ready) return;
    if (!c->runnable) {
        // Remembers that a sync is owed, as nothing is sent before the isolate is runnable.
        c->breakpoints_pending = true;
        return;
    }
    std::vector<int64_t> lines;
    if (const debug::Breakpoint_List* list = debug::breakpoints_find(path))
        for (const debug::Breakpoint& b : *list)
            if (b.line >= 0) lines.push_back(b.line);
    bool dart = path.size() > 4 && path.ends_with(".dart");
    for (int64_t line : lines) {
        bool known =
            std::any_of(c->vm_breakpoints.begin(), c->vm_breakpoints.end(),
                        [&](const Vm_Breakpoint& b) { return b.path == path && b.line == line; });
        if (!known && dart) _send_addBreakpoint_retry(c, path, line, line, 0);
    }
    // Runs backwards so that erasing an entry doesn't shift those still to be visited.
    for (size_t i = c->vm_breakpoints.size(); i-- > 0;) {
        const Vm_Breakpoint& b = c->vm_breakpoints[i];
        if (b.path != path || std::find(lines.begin(), lines.end(), b.line) != lines.end())
            continue;
        // Must come before the erase, because b refers to the element being removed.
        _send_removeBreakpoint(c, b.id);
        c->vm_breakpoints.erase(c->vm_breakpoints.begin() + ptrdiff_t(i));
    }
}

// The token must end up either in a sent request or cancelled; otherwise the expansion would stay
// pending.
void _send_expand(Vm_Client* c, int64_t var_ref, uint32_t token) {
    if (c->isolate_id.empty()) {
        debug::cancel_pending_expand(token);
        return;
    }
    auto it = c->refs.find(var_ref);
    if (it == c->refs.end() || it->second.empty()) {
        debug::cancel_pending_expand(token);
        if (c->debug)
            debug::emit_output(c->debug, "stderr",
                               fmt::format("[dart] expand: stale ref {}\n", var_ref));
        return;
    }
    std::string p = "{\"isolateId\":";
    _vm_write_json_string(p, c->isolate_id);
    p += ",\"objectId\":";
    _vm_write_json_string(p, it->second);
    p += '}';
    Vm_Pending pending;
    pending.kind = Vm_Request_Kind::GetObject;
    // Ties the reply to the row that asked for it.
    pending.expand_token = token;
    _send(c, "getObject", p, std::move(pending));
}

} // namespace flutter
