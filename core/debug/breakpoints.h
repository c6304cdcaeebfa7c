#pragma once
#include <boost/json/object.hpp>
#include <cstdint>
#include <map>
#include <memory_resource>

#include "core/app_memory/app_memory.h"
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Breakpoints belong to files for the editor's whole life, across sessions and backends.
// Lines are 0-based here and sent as line + 1. UI thread only.
namespace debug {

struct Client;

struct Breakpoint {
    int64_t line = 0;
    bool verified = false;
    std::pmr::string condition{app_memory::pool_resource()}; // empty: unconditional
    bool oneshot = false;
    int64_t adapter_id = 0;
    bool enabled = true;
};

using Breakpoint_List = std::pmr::vector<Breakpoint>;
using Breakpoint_Map = std::pmr::map<std::pmr::string, Breakpoint_List, std::less<>>;

// Path -> that file's breakpoints in ascending line order.
Breakpoint_Map& breakpoints();

Breakpoint_List* breakpoints_find(std::string_view path);
Breakpoint_List* _bp_get_or_create(std::string_view path);
void _bp_insert(Breakpoint_List& list, size_t index, Breakpoint bp);
// Removes the breakpoint on the line (false) or inserts an enabled one (true), then resends.
bool toggle_breakpoint(std::string_view path, int64_t line);
bool toggle_breakpoint_enabled(std::string_view path, int64_t line);
void set_breakpoint_condition(Client* client, std::string_view path, int64_t line,
                              std::string_view condition);
void run_to_line(std::string_view path, int64_t line);
void _remove_oneshot_by_location(Client* client, std::string_view path, int64_t line);
void _remove_oneshot_by_adapter_id(Client* client, std::span<const int64_t> ids);
void _send_set_breakpoints(Client* client, std::string_view path);
void _handle_set_breakpoints_response(Client* client, const boost::json::object& message,
                                      int64_t seq);
// The edit hook: the text from (start_line, start_col) to (end_line, end_col) was replaced by
// text holding `new_lines` line breaks. True when a breakpoint of the path moved.
bool shift_breakpoints(std::string_view path, int64_t start_line, int64_t start_col,
                       int64_t end_line, int64_t end_col, int64_t new_lines);
void flush_shifted_breakpoints(std::string_view path);
void _bp_dedup_sorted(Breakpoint_List& list);
void breakpoints_clear_all();
// The map's own keys, valid until the next change.
std::pmr::vector<std::string_view> breakpoint_paths(std::pmr::memory_resource* allocator);

// Sends the file's list to the client by the backend's rule, when it is Running or Paused.
void _resend(Client* client, std::string_view path);

} // namespace debug
