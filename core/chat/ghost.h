#pragma once
#include <string>
#include <string_view>

// The inline-suggestion request as text: its request body and the reading of the reply.
// Nothing here starts a process or touches an editor.
namespace chat {

// {"model":…,"max_tokens":256,"messages":[{"role":"user","content":…}]}
std::string agent_ghost_body(std::string_view model, std::string_view prompt);

struct Ghost_Extract {
    bool ok = false;
    std::string text;          // the first content element's text, when ok
    std::string error_message; // the API's error message, for an error reply (possibly empty)
    bool api_error = false;
};

// Reads one reply of the Messages API.
Ghost_Extract agent_ghost_extract(std::string_view output);

} // namespace chat
