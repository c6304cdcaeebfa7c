/*
 * Writes the request for an inline suggestion as JSON text and reads the reply into a
 * Ghost_Extract. A reply ends as a text, an API error, or neither, with both flags false.
 */
#include "core/chat/ghost.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "core/chat/json_text.h"

namespace chat {

std::string agent_ghost_body(std::string_view model, std::string_view prompt) {
    std::string body = "{\"model\":";
    _write_json_string(body, model);
    body += ",\"max_tokens\":256,\"messages\":[{\"role\":\"user\",\"content\":";
    _write_json_string(body, prompt);
    body += "}]}";
    return body;
}

Ghost_Extract agent_ghost_extract(std::string_view output) {
    Ghost_Extract out;
    // With an error code the parser does not throw, so output that is not JSON gives an empty
    // result.
    boost::system::error_code ec;
    const boost::json::value doc = boost::json::parse(output, ec);
    if (ec || !doc.is_object()) return out;
    // Tested before the content, so an error reply that also carries content yields no text.
    if (_json_str(doc, "type") == "error") {
        out.api_error = true;
        if (const boost::json::value* error = _json_member(doc, "error"))
            out.error_message = std::string(_json_str(*error, "message"));
        return out;
    }
    const boost::json::value* content = _json_member(doc, "content");
    if (!content || !content->is_array() || content->as_array().empty()) return out;
    const boost::json::value& first = content->as_array().front();
    const boost::json::value* text = _json_member(first, "text");
    if (!text || !text->is_string()) return out;
    out.ok = true;
    out.text = std::string(text->as_string());
    return out;
}

} // namespace chat
