#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace debug {
struct Client;
}

// The client of a running Dart program's VM service (JSON-RPC 2.0, one JSON text per WebSocket
// message). It touches no socket: requests wait in its outbound queue for the connection to send.
namespace flutter {

struct Vm_Client;

Vm_Client* vm_create();
// Installs the Dart VM backend into `debug` (nil allowed) and queues getVM.
void vm_connect(Vm_Client* c, debug::Client* debug, std::string_view uri);
void vm_disconnect(Vm_Client* c);
void vm_destroy(Vm_Client* c);
// The oldest queued request text, removed from the queue; nothing when the queue is empty.
std::optional<std::string> vm_pop_outbound_message(Vm_Client* c);

} // namespace flutter
