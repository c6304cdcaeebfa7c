#include "core/debug/memview.h"

#include <cctype>
#include <fmt/format.h>

#include "core/cmdline/parse_int.h"
#include "core/debug/json_read.h"
#include "core/editor/status.h"

namespace debug {

namespace {

int base64_value(char ch) {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
}

} // namespace

Mem_View mem_view;

void _on_mem_result(const Event_MemResult& r) {
    if (!r.ok) editor::status_focused(fmt::format("mem: {}", r.text));
}

Parsed_Address _parse_address(std::string_view text) {
    while (!text.empty() && std::isspace(uint8_t(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(uint8_t(text.back()))) text.remove_suffix(1);
    std::optional<uint64_t> v = cmdline::parse_uint(text);
    if (!v) return {};
    return {*v, true};
}

void _mem_read(Client* c, uint64_t address) {
    uint64_t at = address;
    if (c->mem_offset < 0 && uint64_t(-c->mem_offset) > address)
        at = 0;
    else
        at = address + uint64_t(c->mem_offset);
    if (c->supports_read_memory) {
        _request(c, "readMemory",
                 fmt::format("{{\"memoryReference\":\"0x{:x}\",\"offset\":0,\"count\":{}}}", at,
                             c->mem_count),
                 Request_Kind::ReadMemory, c->mem_generation);
        return;
    }
    std::pmr::string a(app_memory::pool_resource());
    a += "{\"expression\":";
    _write_json_string(a, fmt::format("`memory read --size 1 --format y --num-per-line 16 "
                                      "--count {} --force 0x{:x}",
                                      c->mem_count, at));
    a += fmt::format(",\"frameId\":{},\"context\":\"repl\"}}", c->selected_frame_id);
    _request(c, "evaluate", a, Request_Kind::EvaluateMemCmd, c->mem_generation);
}

// Resolving an expression to an address and reading lldb's dump belong to the memory view.
void _handle_mem_addr_response(Client*, const boost::json::object&, int64_t) {}
void _handle_mem_cmd_response(Client*, const boost::json::object&) {}

void _handle_read_memory_response(Client* c, const boost::json::object& m) {
    const boost::json::object& body = json::object(m, "body");
    Parsed_Address addr = _parse_address(json::str(body, "address"));
    std::string_view data = json::str(body, "data");
    while (!data.empty() && data.back() == '=') data.remove_suffix(1);
    int64_t unreadable = json::integer(body, "unreadableBytes", 0);
    Arena* a = c->msg_arena ? c->msg_arena : _acquire_arena(c);
    bool from_message = a == c->msg_arena;
    auto fail = [&] {
        _queue(c, Event_MemResult{
                      from_message ? nullptr : a, false, 0, {}, 0, "readMemory: undecodable data"});
    };
    if (data.size() % 4 == 1) return fail();
    size_t out_len = data.size() / 4 * 3 + (data.size() % 4 ? data.size() % 4 - 1 : 0);
    uint8_t* out = out_len ? static_cast<uint8_t*>(a->resource.allocate(out_len, 1)) : nullptr;
    size_t o = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : data) {
        int v = base64_value(ch);
        if (v < 0) return fail();
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = uint8_t(acc >> bits);
        }
    }
    _queue(c, Event_MemResult{from_message ? nullptr : a,
                              true,
                              addr.ok ? addr.value : 0,
                              std::span<const uint8_t>(out, o),
                              unreadable,
                              {}});
}

} // namespace debug
