#pragma once

// Which client the UI shows; breakpoint changes, run control and evaluations go to it.
namespace debug {

struct Client;

extern Client* session;

void session_register(Client* client);
void session_unregister();

} // namespace debug
