#pragma once
#include <string>
#include <string_view>

#include "core/chat/session.h"

// The stream-JSON lines the editor writes to a persistent agent's stdin. Each builder appends one
// line to the session's `outbound`; the host hands those bytes to the agent's writer.
namespace chat {

void _wire_user(Session& s, std::string_view text);
// Appends a control request with the next id ("ed-1" first) and returns that id. `extra` is
// written as it is after the subtype (members built with _json_field).
std::string _wire_request(Session& s, std::string_view subtype, std::string_view extra = {});
void _wire_permission(Session& s, std::string_view request_id, bool allow,
                      std::string_view updated_input, std::string_view message);

enum class Wire_Result : int { Sent = 0, Nothing = 1, Refused = 2 };
// Sends the user's turn: the whole buffer or the last user message.
Wire_Result _wire_message(Session& s, bool whole_buffer, bool send_initialize, bool refuse_slash);
// Sends the pane's effort as a "/effort" turn whose reply goes to the status line.
void _apply_effort(Session& s);
// Sets the pane's permission mode and tells its live agent.
void pane_set_mode(editor::Editor* pane, std::string_view mode);

} // namespace chat
