#pragma once
#include <boost/json/object.hpp>
#include <cstdint>
#include <string_view>

#include "core/debug/client.h"

namespace editor {
struct Editor;
}

// The memory reads of the [memory] view through the adapter.
namespace debug {

// The [memory] view's state.
struct Mem_View {
    editor::Editor* editor = nullptr; // its pane's editor, or none
};
extern Mem_View mem_view;

// A memory read's reply: a failure is shown on the status line.
void _on_mem_result(const Event_MemResult& result);

struct Parsed_Address {
    uint64_t value = 0;
    bool ok = false;
};

// An unsigned 64-bit integer: optional '+', a base prefix 0x 0b 0o 0d 0z or decimal, '_'
// between digits; the whole trimmed text must be used and must not overflow.
Parsed_Address _parse_address(std::string_view text);
void _mem_read(Client* client, uint64_t address);
void _handle_mem_addr_response(Client* client, const boost::json::object& message,
                               int64_t second_try);
void _handle_read_memory_response(Client* client, const boost::json::object& message);
void _handle_mem_cmd_response(Client* client, const boost::json::object& message);

} // namespace debug
