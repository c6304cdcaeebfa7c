#pragma once
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

// The MCP protocol on the UI thread: the registry of connections, the JSON-RPC dispatch of
// "initialize", "ping", "tools/list" and "tools/call", and the reply builders and JSON writer
// that the tools use.
namespace mcp {

struct Client {
    int64_t conn_id = 0;
    bool is_websocket = false;
};

std::vector<Client>& _init();
// The registry; nullptr until anything touched it.
extern std::vector<Client>* clients;
extern bool ide_connected;

// Where replies and notifications leave (the server's send while it runs); empty: dropped.
extern void (*send_hook)(int64_t conn_id, std::string_view text);
// Asks for a redraw.
extern void (*repaint_hook)();

struct Call {
    int64_t conn_id = 0;
    std::string_view id_json;
    std::pmr::vector<std::pmr::string> content;
    bool is_error = false;
    bool deferred = false;
    bool tool_missing = false;
    bool changed = false;
    explicit Call(std::pmr::memory_resource* mr) : content(mr) {}
};

struct Json_Writer {
    std::pmr::string* out = nullptr;
    bool first = true;
};

void conn_open(int64_t conn_id, bool is_websocket);
void conn_closed(int64_t conn_id);

struct Handled {
    std::pmr::string reply;
    bool deferred = false;
    bool changed = false; // a tool that may have changed editor state ran
};
// Answers one message; the reply lives in `mr` (the message's temporary memory).
Handled _handle(int64_t conn_id, std::string_view text, std::pmr::memory_resource* mr);

// The same for a message parsed already (parse_json; nullptr when it was not JSON).
Handled _handle_document(int64_t conn_id, const boost::json::value* doc,
                         std::pmr::memory_resource* mr);

// Handles one message as the UI thread does: the reply goes out through send_hook unless
// deferred; a state-changing tool is followed by a tick and a repaint.
void on_message(int64_t conn_id, std::string_view text);
// The same for a message parsed on the thread that read it.
void on_document(int64_t conn_id, const boost::json::value* doc);

void call_tool(Call& call, std::string_view name, const boost::json::object& arguments);

std::pmr::string id_json(const boost::json::value* id, std::pmr::memory_resource* mr);
std::pmr::string result_reply(std::string_view id_json, std::string_view result_json);
std::pmr::string error_reply(std::string_view id_json, int64_t code, std::string_view message);
std::pmr::string notification_json(std::string_view method, std::string_view params_json);
std::pmr::string call_result_json(const Call& call);
// The same appended to `out`.
void append_call_result_json(std::pmr::string& out, const Call& call);

void text(Call& call, std::string_view s);
void text_owned(Call& call, std::pmr::string&& s);
void fail(Call& call, std::string_view s);

void write_key(Json_Writer& w, std::string_view key);
Json_Writer obj_begin(Json_Writer& w, std::string_view key);
void obj_end(Json_Writer& child);
Json_Writer arr_begin(Json_Writer& w, std::string_view key);
void arr_end(Json_Writer& child);
void put_bool(Json_Writer& w, std::string_view key, bool b);
void put_null(Json_Writer& w, std::string_view key);
void put_raw(Json_Writer& w, std::string_view key, std::string_view json);
void put_string(Json_Writer& w, std::string_view key, std::string_view s);
void put_int(Json_Writer& w, std::string_view key, int64_t v);

// The per-pass protocol step: answers decided and closed proposals, sends a pending ":mention"
// and tells WebSocket clients of a changed selection; the focused file pane becomes the latest
// selection.
void tick();

} // namespace mcp
