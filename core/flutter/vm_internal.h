#pragma once
// The VM client's own procedures, shared by its request builders, dispatch, reply handlers,
// value rows and debugger backend.
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <memory>

#include "core/debug/backend.h"
#include "core/debug/rows.h"
#include "core/flutter/vm_client.h"

namespace flutter {

// One incoming message's memory, pooled by the client and reset between messages.
struct Vm_Arena {
    // The first block stays with the arena, so a pooled arena parses a message of up to its size
    // without allocating.
    std::unique_ptr<unsigned char[]> block;
    std::unique_ptr<boost::json::monotonic_resource> resource;
    Vm_Arena();
    void reset();
};

constexpr size_t vm_arena_pool_cap = 8;
constexpr int64_t vm_stack_limit = 32;

Vm_Arena* _acquire_arena(Vm_Client* c);
void _release_arena(Vm_Client* c, Vm_Arena* a);

void _send(Vm_Client* c, std::string_view method, std::string_view params, Vm_Pending pending);
void _fail(Vm_Client* c, std::string_view text);
void _dispatch(Vm_Client* c, const boost::json::object& message);
void _handle_debug_event(Vm_Client* c, const boost::json::object& event);

// Request builders; those that name an isolate send nothing while it is unknown.
void _send_streamListen(Vm_Client* c, std::string_view stream, Vm_Request_Kind kind);
void _send_setExceptionMode(Vm_Client* c, std::string_view pause_mode);
void _send_getIsolate(Vm_Client* c);
// Takes `id` as the program's isolate: its breakpoints are sent once it is runnable, and its start
// pause resumed then.
void _follow_isolate(Vm_Client* c, std::string_view id);
void _send_addBreakpoint_retry(Vm_Client* c, std::string_view path, int64_t line, int64_t user_line,
                               int64_t attempt);
void _send_removeBreakpoint(Vm_Client* c, std::string_view breakpoint_id);
void _send_resume_isolate(Vm_Client* c, std::string_view isolate, std::string_view step);
void _send_evaluateInFrame(Vm_Client* c, int64_t frame_index, std::string_view expression,
                           int64_t token);
void _send_invoke_toString(Vm_Client* c, std::string_view target_id);
void _send_expand(Vm_Client* c, int64_t var_ref, uint32_t token);
void _request_stack(Vm_Client* c);
void _request_frame_locals(Vm_Client* c, int64_t frame_index);
void _resync_file(Vm_Client* c, std::string_view path);
std::string _resolve_script_uri(const Vm_Client* c, std::string_view path);
// "off" -> "None", "all" -> "All", anything else -> "Unhandled" (exact, case-sensitive).
std::string_view _pause_mode(std::string_view exception_mode);

// Replies.
void _handle_result(Vm_Client* c, const Vm_Pending& p, const boost::json::object& result);
void _handle_error(Vm_Client* c, const Vm_Pending& p, const boost::json::object& error);

// Values, references and script locations.
debug::Var_Row _make_var(Vm_Client* c, std::string_view name, const boost::json::object& value,
                         bool expandable);
int64_t _alloc_ref(Vm_Client* c, std::string_view id);
void _clear_vm_refs(Vm_Client* c);
void _alias_uri(Vm_Client* c, std::string_view uri, std::string_view path);
std::string _script_uri_to_path(const Vm_Client* c, std::string_view uri);
bool _has_breakpoint_at(std::string_view path, int64_t line);
void _move_breakpoint(std::string_view path, int64_t from, int64_t to, bool verified);
void _handle_breakpoint_event(Vm_Client* c, const boost::json::object& event);
void _vm_write_json_string(std::string& out, std::string_view text);

// The backend table installed into the debug client.
extern const debug::Backend_Procs vm_backend_procs;

} // namespace flutter
