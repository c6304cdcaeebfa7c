#pragma once
#include <cstdint>
#include <string_view>

#include "core/chat/session.h"

// A tool-use request that reached the editor through the permission hook: the session answers it
// at once, puts it before the user, or cannot take it.
namespace chat {

enum class Hook_Decision : int32_t { Auto_Allow = 0, Pending = 1, Error = 2 };

// Decides the request (the hook JSON; nullptr when it is missing). A request that waits for the
// user is written into the transcript and marks the session's pending flags.
Hook_Decision hook_decide(Session* s, const char* request);

// The raw text of the JSON object that is the value of the quoted `key`; empty when there is
// none or the value is not an object.
std::string_view _pluck_json_obj(std::string_view text, std::string_view key);

} // namespace chat
