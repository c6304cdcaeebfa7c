// Least bodies until the client is in the tree.
#include "core/flutter/vm_client.h"

namespace flutter {

Vm_Client* vm_create() {
    return nullptr;
}
void vm_connect(Vm_Client*, debug::Client*, std::string_view) {}
void vm_disconnect(Vm_Client*) {}
void vm_destroy(Vm_Client*) {}
std::optional<std::string> vm_pop_outbound_message(Vm_Client*) {
    return std::nullopt;
}

} // namespace flutter
