#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace debug {
struct Client;
}

// The client of a running Dart program's VM service (JSON-RPC 2.0, one JSON text per WebSocket
// message). It touches no socket: requests wait in its outbound queue for the connection to send,
// and every incoming text is handed to `vm_feed`. It drives a debug client of its own through the
// Dart VM backend table. UI thread only.
namespace flutter {

enum class Vm_State : int64_t { Off = 0, Connecting = 1, Ready = 2, Error = 3 };

enum class Vm_Request_Kind : uint8_t {
    GetVM = 1,
    StreamDebug = 2,
    StreamIsolate = 3,
    AddBreakpoint = 4,
    RemoveBreakpoint = 5,
    Resume = 6,
    GetStack = 7,
    GetObject = 8,
    EvaluateInFrame = 9,
    SetPauseMode = 10,
    GetIsolate = 11,
    InvokeToString = 12,
    ReloadSources = 13,
    StreamToolEvent = 14,
};

// A breakpoint the VM accepted.
struct Vm_Breakpoint {
    std::string id;   // the VM's breakpoint id
    std::string path; // local path, '/' separators
    int64_t line = 0; // 0-based, as the VM last reported it
};

// What an outstanding request asked, kept under its id until the reply.
struct Vm_Pending {
    Vm_Request_Kind kind = Vm_Request_Kind::GetVM;
    std::string text;          // AddBreakpoint: the breakpoint's local path
    int64_t line = 0;          // AddBreakpoint: 0-based line this attempt tries
    int64_t user_line = 0;     // AddBreakpoint: 0-based line of the user's breakpoint
    int64_t attempt = 0;       // AddBreakpoint: earlier attempts
    int64_t token = -1;        // EvaluateInFrame: the watch id; -1 for a plain evaluation
    int64_t frame_index = 0;   // GetStack: -1 for a new pause, N for frame N's locals
    uint32_t expand_token = 0; // GetObject: the row waiting for children
};

struct Vm_Arena;

struct Vm_Client {
    Vm_State state = Vm_State::Off;
    debug::Client* debug = nullptr;
    std::string vm_uri;
    std::string isolate_id;
    // Request texts not yet sent, oldest first: outbound[outbound_head..].
    std::vector<std::string> outbound;
    size_t outbound_head = 0;
    int64_t next_id = 1;
    std::unordered_map<int64_t, Vm_Pending> pending;
    std::vector<Vm_Breakpoint> vm_breakpoints;
    // VM script URI -> local path; the first path recorded for a URI stays.
    std::unordered_map<std::string, std::string> uri_to_path;
    // Path of a library inside its package -> its full "package:" URI.
    std::unordered_map<std::string, std::string> package_uris;
    // Package name -> the directory its "package:" URIs resolve in, '/'-terminated, from the
    // run's package config.
    std::unordered_map<std::string, std::string> package_dirs;
    bool runnable = false;
    bool breakpoints_pending = false;
    bool resume_pending = false;
    bool start_resumed = false;
    // Object reference number -> VM object id, for the rows of the current stop.
    std::unordered_map<int64_t, std::string> refs;
    int64_t next_ref = 1;
    std::string root_package;
    std::string error_text;
    std::string exception_mode; // "off", "all", anything else: unhandled
    std::string pause_kind;
    std::string exception_id;
    std::string exception_text;
    std::vector<Vm_Arena*> arena_pool;
};

Vm_Client* vm_create();
// Installs the Dart VM backend into `debug` (nil allowed) and queues getVM.
void vm_connect(Vm_Client* c, debug::Client* debug, std::string_view uri);
void vm_disconnect(Vm_Client* c);
void vm_destroy(Vm_Client* c);
// The oldest queued request text, removed from the queue; nothing when the queue is empty.
std::optional<std::string> vm_pop_outbound_message(Vm_Client* c);
size_t vm_queued_messages(const Vm_Client* c);
// One whole text message of the VM service: parsed and dispatched. Nothing while Off.
void vm_feed(Vm_Client* c, std::string_view bytes);
// Stores the pause-on-exception mode and applies it to the known isolate.
void vm_set_exception_mode(Vm_Client* c, std::string_view mode);
// The run's package config: its text (a ".dart_tool/package_config.json") and its own absolute
// path, against which relative root URIs resolve. Replaces the known package directories; a text
// that is no package config leaves none.
void vm_set_package_config(Vm_Client* c, std::string_view text, std::string_view config_path);
// A hot reload of a dart run: queues reloadSources when Ready with a known isolate.
bool vm_reload_sources(Vm_Client* c);

} // namespace flutter
