#include "core/debug/session.h"

namespace debug {

Client* session = nullptr;

// The pane, tip and output stash that registration also resets come with the debug pane.
void session_register(Client* client) {
    session = client;
}

void session_unregister() {
    session = nullptr;
}

} // namespace debug
