#pragma once
#include <string>
#include <string_view>

#include "core/chat/parser.h"
#include "core/chat/session.h"

// The agent's tool permission requests, questions and plans: answered at once for read-only
// tools and while auto-approval is on, else queued and put before the user one at a time.
namespace chat {

bool _is_read_only_tool(std::string_view tool_name);
// The questions and the plan approval, never answered without the user.
bool _is_special_tool(std::string_view tool_name);
bool _is_question_tool(std::string_view tool_name);

void _permission_arrived(Session& s, const Event& request);
void show_permission(Session& s);
std::string format_permission_prompt(std::string_view tool_name, std::string_view input);
std::string format_question_prompt(std::string_view input);
std::string format_plan_prompt(std::string_view plan);

enum class Verdict : int { Allow = 0, Deny = 1, Answer = 2 };
bool resolve_permission(Session* s, Verdict verdict, std::string_view text);
void auto_allow_pending(Session* s);

} // namespace chat
