/*
 * Turns a permission request from the hook into one of three answers. The tool name and the raw
 * input object are plucked from the JSON text without a full parse, the session's allow flags are
 * then weighed, and a request left for the user is appended to the transcript before the pending
 * flags are set.
 */
#include "core/chat/hook.h"

#include <string>

#include "core/chat/json_text.h"
#include "core/chat/permissions.h"

namespace chat {

std::string_view _pluck_json_obj(std::string_view text, std::string_view key) {
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted += '"';
    quoted += key;
    quoted += '"';
    // An occurrence that is itself a value, or whose value is no object, is passed over and the
    // next one tried.
    for (size_t at = text.find(quoted); at != std::string_view::npos;
         at = text.find(quoted, at + 1)) {
        size_t i = _skip_json_ws(text, at + quoted.size());
        if (i >= text.size() || text[i] != ':') continue;
        i = _skip_json_ws(text, i + 1);
        if (i >= text.size() || text[i] != '{') continue;
        int depth = 0;
        for (size_t k = i; k < text.size(); ++k) {
            const char c = text[k];
            if (c == '"') {
                // Strings are jumped over whole, so a brace inside a command does not change the
                // depth.
                k = _json_string_end(text, k);
                if (k == std::string_view::npos) return {};
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                return text.substr(i, k - i + 1);
            }
        }
        return {};
    }
    return {};
}

Hook_Decision hook_decide(Session* s, const char* request) {
    if (!s || !request || !s->in_use) return Hook_Decision::Error;
    const std::string_view text = request;
    std::string tool = pluck_json_str(text, "tool_name");
    if (tool.empty()) tool = "<tool>";
    std::string_view input = _pluck_json_obj(text, "tool_input");
    if (input.empty()) input = "{}";
    // Questions come before the allow flags: they need an answer from the user even when the
    // session allows everything.
    if (_is_question_tool(tool)) {
        const std::string prompt = format_question_prompt(input);
        if (s->editor && !prompt.empty()) _text_append(*s, prompt);
        s->permission_pending = true;
        s->question_pending = true;
        return Hook_Decision::Pending;
    }
    if (_is_read_only_tool(tool) || s->auto_allow_session || s->auto_allow_turn)
        return Hook_Decision::Auto_Allow;
    _text_append(*s, format_permission_prompt(tool, input));
    s->permission_pending = true;
    return Hook_Decision::Pending;
}

} // namespace chat
