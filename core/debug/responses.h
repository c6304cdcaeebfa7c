#pragma once
#include <boost/json/object.hpp>
#include <cstdint>

#include "core/debug/client.h"

// Turning the adapter's responses into client state, package state and queued events.
namespace debug {

void _handle_response(Client* client, const boost::json::object& message);
void _handle_stack_trace_response(Client* client, const boost::json::object& message);
void _handle_scopes_response(Client* client, const boost::json::object& message);
void _handle_variables_response(Client* client, const boost::json::object& message);
void _handle_expand_response(Client* client, const boost::json::object& message, uint32_t token);
// Mode 0 repl, 1 hover, 2 inline.
void _handle_evaluate_user_response(Client* client, const boost::json::object& message, int mode);

} // namespace debug
