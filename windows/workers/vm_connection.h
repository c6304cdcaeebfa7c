#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "windows/base/post.h"

namespace flutter {
struct Vm_Client;
}
namespace debug {
struct Client;
}

// The one WebSocket connection to a running Dart program's VM service, its reader thread and
// the UI-thread handlers of what that thread posts (WM_APP+7 messages, WM_APP+8 at its end).
namespace windows {

struct App;
struct Vm_Message_Msg;
struct Vm_Socket;

struct Vm_Connection {
    flutter::Vm_Client* client = nullptr;
    debug::Client* debug = nullptr;
    Vm_Socket* websocket = nullptr;
    // The App's window: where the reader posts WM_APP+7 and WM_APP+8.
    Post_Target window;
    std::thread reader_thread;
    // Set once, with an exchange, when the connection is being closed.
    std::atomic<int32_t> stop{0};
    // Of vm_generation when the connection was built; carried by every message it posts.
    int64_t generation = 0;
    // Held around each send.
    std::mutex send_lock;
};

// Moves on whenever a connection is replaced or torn down, and once more before a new one is
// built; a message carrying another value is stale. UI thread only.
extern int64_t vm_generation;

// Where a VM-service URI leads: "ws://" or "wss://" (any case), the host up to '/' or ':', a
// port from 1 to 65535 after a ':' (else the scheme's), and the rest as the path ("/" when
// empty). Not ok for another scheme, an empty host, or a host or path with blanks or control
// bytes (which would change the request).
struct Vm_Target {
    bool ok = false;
    bool secure = false;
    std::string host;
    int port = 0;
    std::string path;
};
Vm_Target vm_parse_uri(std::string_view uri);

// How long the connect, the TLS handshake and the upgrade may take together; tests shorten it.
extern int64_t vm_handshake_ms;

// The session announced `uri`: replaces any connection by one to it, or shows
// "dart vm: connect failed". An empty URI does nothing.
void fp_vm_connect(App& app, std::string_view uri);
// Sends every request the connected client has queued.
void fp_vm_flush(App& app);
// The caller has taken the connection off the App and moved vm_generation on.
void fp_vm_close(Vm_Connection* c);
// WM_APP+8.
void fp_on_vm_closed(App& app, int64_t generation);
// WM_APP+7; frees the payload.
void fp_on_vm_message(App& app, Vm_Message_Msg* message);
// Applies a pause-on-exception mode to the live connection.
void fp_vm_set_exception_mode(App& app, std::string_view mode);
// A dart run's hot reload: sends reloadSources when the client is ready and knows its isolate.
// False when the debug service is not attached.
bool fp_vm_reload_sources(App& app);

} // namespace windows
