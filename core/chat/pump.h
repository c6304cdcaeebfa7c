#pragma once
#include <string>
#include <string_view>

#include "core/chat/session.h"

// Drains a session's parser into its transcript and state.
namespace chat {

void session_pump(Session* s);
// The label of a tool line: the name, and the tool's main argument when it has one.
std::string format_tool_use_label(std::string_view tool_name, std::string_view input);
// Refills the agent's model and command lists from its answer to "initialize".
void _lists_from_initialize(std::string_view raw_line);
void _lists_clear();

} // namespace chat
