#pragma once
// What the tool handlers share: reading arguments by name and type, and the handlers of the rows
// that live outside tools.cpp.
#include <cstdint>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "core/mcp/protocol.h"

namespace mcp {

// The member as a string; `found` only when its JSON value is a string.
std::string_view _string_arg(const boost::json::object& args, std::string_view key, bool& found);
// An integer, or a floating number truncated toward zero.
bool _int_arg(const boost::json::object& args, std::string_view key, int64_t& out);
// True only for the boolean true.
bool _true_arg(const boost::json::object& args, std::string_view key);

void _tool_open_file(Call& call, const boost::json::object& args);
void _tool_save(Call& call, const boost::json::object& args);
void _tool_edit_buffer(Call& call, const boost::json::object& args);
void _tool_run_command(Call& call, const boost::json::object& args);
void _tool_api_list(Call& call, const boost::json::object& args);
void _tool_api_read(Call& call, const boost::json::object& args);
void _tool_api_edit(Call& call, const boost::json::object& args);
void _tool_api_exec(Call& call, const boost::json::object& args);

void _tool_open_diff(Call& call, const boost::json::object& args);
void _tool_close_tab(Call& call, const boost::json::object& args);
void _tool_close_all_diff_tabs(Call& call, const boost::json::object& args);

} // namespace mcp
