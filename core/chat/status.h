#pragma once
#include <array>
#include <string>
#include <string_view>

#include "core/chat/session.h"

// The chat status line: what a busy session is doing, with a spinner that moves once per poll
// tick, or the idle summary of a persistent agent.
namespace chat {

extern const std::array<std::string_view, 10> spinner_frames;

// Empty for no session or one not in use.
std::string session_status(const Session* s);
std::string _idle_summary(const Session& s);

} // namespace chat
