#pragma once
#include <boost/json/object.hpp>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

#include "core/app_memory/app_memory.h"
#include "core/debug/client.h"

namespace editor {
struct Editor;
}

// The [memory] view: a live dump of the debuggee's bytes at an expression, in hex (16 bytes a
// row with the characters beside them) or binary (8 bytes a row as bits). Reads go through the
// registered client: DAP readMemory when the adapter has it, else lldb's `memory read` run as a
// command. UI thread only.
namespace debug {

constexpr int64_t mem_count_min = 16;
constexpr int64_t mem_count_max = 65536;

struct Mem_View {
    editor::Editor* editor = nullptr; // its pane's editor, or none
    // What to dump; the expression, count and format outlive sessions.
    std::pmr::string expression{app_memory::pool_resource()};
    int64_t count = 256;
    uint8_t format = 0; // 0 hex, 1 binary
    uint64_t base_address = 0;
    bool resolved = false; // base_address is valid: paging is allowed
    int64_t page_offset = 0;
    bool reading = false;
    // The next result comes from a new command or page: the cursor goes back to the top.
    bool fresh = false;
    std::pmr::vector<uint8_t> bytes{app_memory::pool_resource()};
    uint64_t address = 0;
    int64_t unreadable = 0;
    std::pmr::string read_error{app_memory::pool_resource()};
};
extern Mem_View& mem_view;

// `:mem <expr> [<count>]`: an empty expression re-reads the last one; a count of 0 keeps the
// count. Opens the pane and sends the read.
void mem_command(std::string_view expression, int64_t count);
// Sends a read of the expression at the page offset; false (having said why) when it cannot.
bool mem_request();
// On a stop or a frame switch: the page is read again while the pane shows.
void mem_refresh_on_stop();
// 0 hex, 1 binary, anything else toggles.
void action_mem_set_mode(editor::Editor* e);
// +1 the next page, -1 the previous one.
void mem_page(int64_t direction);
// The expression a [debug] pane row names, for `m` on it; empty for rows without one.
std::string mem_expression_of_row(const editor::Editor* e, int64_t row);
// The session ended: the pane goes, the expression, count and format stay.
void mem_session_end();

// The view's text as the pane shows it.
std::string mem_format(const Mem_View& view);
void _render_mem(bool fresh);

// A memory read's reply, applied to the view.
void _on_mem_result(const Event_MemResult& result);

struct Parsed_Address {
    uint64_t value = 0;
    bool ok = false;
};

// An unsigned 64-bit integer: optional '+', a base prefix 0x 0b 0o 0d 0z or decimal, '_'
// between digits; the whole trimmed text must be used and must not overflow.
Parsed_Address _parse_address(std::string_view text);
void _mem_evaluate(Client* client, std::string_view expression, int64_t second_try);
void _mem_read(Client* client, uint64_t address);
void _handle_mem_addr_response(Client* client, const boost::json::object& message,
                               int64_t second_try);
void _handle_read_memory_response(Client* client, const boost::json::object& message);
void _handle_mem_cmd_response(Client* client, const boost::json::object& message);

struct Lldb_Memory {
    bool ok = false;
    uint64_t address = 0;
    std::string bytes;
    std::string error;
};
// lldb's `memory read --format y` output: address lines, their byte words, the character column
// after them; at most `count` bytes and 16 a line are taken, so the characters are never read as
// bytes.
Lldb_Memory _parse_lldb_memory_read(std::string_view text, int64_t count);

} // namespace debug
