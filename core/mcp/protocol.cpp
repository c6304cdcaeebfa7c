/*
 * Answers JSON-RPC messages from connected agents and runs the tools they call. on_message parses
 * the text and on_document hands the document to _handle_document, which picks the method and
 * builds the reply; tools/call goes on to call_tool and the tool's handler, which fills a Call.
 * The reply leaves through send_hook, and a call that may have changed the editor is followed by a
 * tick and a repaint. A deferred call gets no reply here: complete_call sends it later. JSON is
 * written straight into strings, with Json_Writer tracking the commas.
 */
#include "core/mcp/protocol.h"

#include <boost/json.hpp>

#include <charconv>

#include "core/api/value.h"
#include "core/buffer/scratch.h"
#include "core/editor/exec_command.h"
#include "core/elog/elog.h"
#include "core/mcp/json_tree.h"
#include "core/mcp/proposals.h"
#include "core/mcp/tools.h"

namespace mcp {

std::vector<Client>* clients = nullptr;
bool ide_connected = false;
// This hook and the next may be null, so they are tested before use.
void (*send_hook)(int64_t conn_id, std::string_view text) = nullptr;
void (*repaint_hook)() = nullptr;

namespace {

constexpr std::string_view instructions =
    "Tools act on the user's running editor: its open buffers (including unsaved changes), the "
    "current selection, LSP diagnostics. openDiff shows a proposed file to the user, who accepts "
    "or rejects it in the editor.";

// The first entry is the answer to a client that asks for none of these.
constexpr std::string_view supported_versions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

void append_int(std::pmr::string& out, int64_t v) {
    // The longest 64-bit value, -9223372036854775808, has 20 characters, so to_chars has room and
    // its error code needs no look.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

std::pmr::string initialize_result(const boost::json::object& params,
                                   std::pmr::memory_resource* mr) {
    std::string_view version = supported_versions[0];
    if (auto it = params.find("protocolVersion"); it != params.end() && it->value().is_string()) {
        std::string_view asked(it->value().get_string().data(), it->value().get_string().size());
        for (std::string_view v : supported_versions)
            if (v == asked) version = v;
    }
    std::pmr::string out(mr);
    Json_Writer w{&out};
    out.push_back('{');
    put_string(w, "protocolVersion", version);
    Json_Writer caps = obj_begin(w, "capabilities");
    put_raw(caps, "tools", "{\"listChanged\":false}");
    obj_end(caps);
    Json_Writer info = obj_begin(w, "serverInfo");
    put_string(info, "name", "editor");
    put_string(info, "version", "1.0.0");
    obj_end(info);
    put_string(w, "instructions", instructions);
    out.push_back('}');
    return out;
}

std::pmr::string tools_list_result(std::pmr::memory_resource* mr) {
    std::pmr::string out(mr);
    Json_Writer w{&out};
    out.push_back('{');
    Json_Writer list = arr_begin(w, "tools");
    for (const Tool& t : tools) {
        Json_Writer item = obj_begin(list, "");
        put_string(item, "name", t.name);
        put_string(item, "description", t.description);
        put_raw(item, "inputSchema", t.input_schema);
        obj_end(item);
    }
    arr_end(list);
    out.push_back('}');
    return out;
}

// A tool not named here counts as changing the editor and costs a tick and a repaint. Naming one
// that does change it would make on_document skip both.
bool read_only_tool(std::string_view name) {
    static constexpr std::string_view names[] = {
        "getWorkspaceFolders", "getOpenEditors", "getCurrentSelection",
        "getLatestSelection",  "getDiagnostics", "checkDocumentDirty",
        "readBuffer",          "apiList",        "apiRead"};
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

} // namespace

std::vector<Client>& _init() {
    if (!clients) clients = new std::vector<Client>();
    return *clients;
}

void conn_open(int64_t conn_id, bool is_websocket) {
    _init().push_back({conn_id, is_websocket});
    if (is_websocket) ide_connected = true;
}

void conn_closed(int64_t conn_id) {
    std::vector<Client>& list = _init();
    for (size_t k = list.size(); k-- > 0;)
        if (list[k].conn_id == conn_id) list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
    // Its proposals close as rejected, with no one left to answer; the closed panes show at once.
    bool closed_any = false;
    for (size_t k = _proposals().size(); k-- > 0;)
        if (k < _proposals().size() && _proposals()[k].conn_id == conn_id) {
            complete_call(k, 2, false);
            closed_any = true;
        }
    if (closed_any && repaint_hook) repaint_hook();
}

// Writes the request's id back as JSON text, ready to paste into a reply. A missing id, or one
// that is a bool, array or object, becomes null.
std::pmr::string id_json(const boost::json::value* id, std::pmr::memory_resource* mr) {
    std::pmr::string out(mr);
    if (!id) {
        out = "null";
    } else if (id->is_int64()) {
        append_int(out, id->get_int64());
    } else if (id->is_uint64()) {
        // Reached for ids above the signed range, from 9223372036854775808 up, which append_int
        // could not take.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, id->get_uint64());
        out.append(buf, r.ptr);
    } else if (id->is_double()) {
        api::write_json_number(out, id->get_double());
    } else if (id->is_string()) {
        api::write_json_string(out, {id->get_string().data(), id->get_string().size()});
    } else {
        out = "null";
    }
    return out;
}

// Both arguments must already be JSON text; neither is escaped here.
std::pmr::string result_reply(std::string_view id, std::string_view result_json) {
    std::pmr::string out(api::temp());
    // The fixed parts come to 33 characters, so 40 covers them and the string need not grow.
    out.reserve(result_json.size() + id.size() + 40);
    out.append("{\"jsonrpc\":\"2.0\",\"id\":").append(id).append(",\"result\":");
    out.append(result_json).push_back('}');
    return out;
}

// Unlike the id, the message is plain text and is escaped, so it may carry a method or tool name
// from the request.
std::pmr::string error_reply(std::string_view id, int64_t code, std::string_view message) {
    std::pmr::string out(api::temp());
    out.append("{\"jsonrpc\":\"2.0\",\"id\":").append(id).append(",\"error\":{\"code\":");
    append_int(out, code);
    out.append(",\"message\":");
    api::write_json_string(out, message);
    out.append("}}");
    return out;
}

std::pmr::string notification_json(std::string_view method, std::string_view params_json) {
    std::pmr::string out(api::temp());
    out.append("{\"jsonrpc\":\"2.0\",\"method\":");
    api::write_json_string(out, method);
    out.append(",\"params\":").append(params_json).push_back('}');
    return out;
}

void append_call_result_json(std::pmr::string& out, const Call& call) {
    // Room for the whole string at once: the fixed parts take at most 30 characters, and each text
    // gets an eighth extra for escapes plus 32 for its wrapping, so 800 bytes add 932. Heavier
    // escaping still works, at the cost of a regrowth.
    size_t room = out.size() + 32;
    for (const auto& s : call.content) room += s.size() + s.size() / 8 + 32;
    out.reserve(room);
    out.append("{\"content\":[");
    for (size_t k = 0; k < call.content.size(); ++k) {
        if (k) out.push_back(',');
        out.append("{\"type\":\"text\",\"text\":");
        api::write_json_string(out, call.content[k]);
        out.push_back('}');
    }
    out.append("],\"isError\":").append(call.is_error ? "true" : "false").push_back('}');
}

std::pmr::string call_result_json(const Call& call) {
    std::pmr::string out(api::temp());
    append_call_result_json(out, call);
    return out;
}

void text(Call& call, std::string_view s) {
    call.content.emplace_back(s);
}

void text_owned(Call& call, std::pmr::string&& s) {
    call.content.push_back(std::move(s));
}

// Reports a failure of the tool itself, as a result with isError set; error_reply is for faults in
// the request. The handler must still return by itself.
void fail(Call& call, std::string_view s) {
    call.is_error = true;
    call.content.emplace_back(s);
}

// Puts the comma and key before a value. While first is set no comma is written, so a and then b
// give {"a":1,"b":2}. An empty key means an array item, so an object member with an empty name
// cannot be written.
void write_key(Json_Writer& w, std::string_view key) {
    if (!w.first) w.out->push_back(',');
    w.first = false;
    if (!key.empty()) {
        api::write_json_string(*w.out, key);
        w.out->push_back(':');
    }
}

// The child writes into the same string with its own comma state, so the parent must not be used
// until obj_end closes the child.
Json_Writer obj_begin(Json_Writer& w, std::string_view key) {
    write_key(w, key);
    w.out->push_back('{');
    return {w.out, true};
}

void obj_end(Json_Writer& child) {
    child.out->push_back('}');
}

Json_Writer arr_begin(Json_Writer& w, std::string_view key) {
    write_key(w, key);
    w.out->push_back('[');
    return {w.out, true};
}

void arr_end(Json_Writer& child) {
    child.out->push_back(']');
}

void put_bool(Json_Writer& w, std::string_view key, bool b) {
    write_key(w, key);
    w.out->append(b ? "true" : "false");
}

void put_null(Json_Writer& w, std::string_view key) {
    write_key(w, key);
    w.out->append("null");
}

// The json goes in as it is, neither quoted nor checked, so the caller must pass one valid value.
void put_raw(Json_Writer& w, std::string_view key, std::string_view json) {
    write_key(w, key);
    w.out->append(json);
}

void put_string(Json_Writer& w, std::string_view key, std::string_view s) {
    write_key(w, key);
    api::write_json_string(*w.out, s);
}

void put_int(Json_Writer& w, std::string_view key, int64_t v) {
    write_key(w, key);
    append_int(*w.out, v);
}

void call_tool(Call& call, std::string_view name, const boost::json::object& arguments) {
    const Tool* tool = nullptr;
    for (const Tool& t : tools)
        if (t.name == name) {
            tool = &t;
            break;
        }
    if (!tool) {
        // Left to the caller, which turns it into a JSON-RPC error rather than a tool result.
        call.tool_missing = true;
        return;
    }
    editor::note_peer_connected();
    ++editor::agent_call_depth();
    tool->handler(call, arguments);
    --editor::agent_call_depth();
    // Set even when the tool reported a failure, since it may have changed something before that.
    call.changed = !read_only_tool(name);
}

Handled _handle(int64_t conn_id, std::string_view text, std::pmr::memory_resource* mr) {
    // Any nesting a body can hold is read; the document lives in a monotonic resource, so it is
    // dropped without a walk of its tree.
    boost::json::monotonic_resource doc_memory;
    std::optional<boost::json::value> parsed = parse_json(text, &doc_memory);
    return _handle_document(conn_id, parsed ? &*parsed : nullptr, mr);
}

Handled _handle_document(int64_t conn_id, const boost::json::value* parsed,
                         std::pmr::memory_resource* mr) {
    // The reply keeps mr as its memory: a string built in another resource is copied on
    // assignment, so it does not depend on api::temp().
    Handled h{std::pmr::string(mr)};
    if (!parsed) {
        // With no readable document there is no id to echo, so null is sent, as JSON-RPC asks.
        h.reply = error_reply("null", -32700, "parse error");
        return h;
    }
    const boost::json::value& doc = *parsed;
    if (!doc.is_object()) {
        h.reply = error_reply("null", -32600, "expected one JSON-RPC request object");
        return h;
    }
    const boost::json::object& msg = doc.get_object();
    std::string_view method;
    if (auto it = msg.find("method"); it != msg.end() && it->value().is_string())
        method = {it->value().get_string().data(), it->value().get_string().size()};
    // Used for missing params or arguments, so the lookups below need no null checks.
    static const boost::json::object empty_object;
    const boost::json::object* params = &empty_object;
    if (auto it = msg.find("params"); it != msg.end() && it->value().is_object())
        params = &it->value().get_object();
    auto id_it = msg.find("id");
    // A message without an id is a notification and gets an empty reply. An id that is present but
    // null still counts as a request.
    if (id_it == msg.end()) {
        if (method == "ide_connected") {
            ide_connected = true;
            elog::write(elog::Level::Info, "core/mcp", "Claude Code connected (/ide)");
        }
        return h;
    }
    std::pmr::string id = id_json(&id_it->value(), mr);
    if (method == "initialize") {
        h.reply = result_reply(id, initialize_result(*params, mr));
    } else if (method == "tools/list") {
        h.reply = result_reply(id, tools_list_result(mr));
    } else if (method == "ping") {
        h.reply = result_reply(id, "{}");
    } else if (method == "tools/call") {
        std::string_view name;
        if (auto it = params->find("name"); it != params->end() && it->value().is_string())
            name = {it->value().get_string().data(), it->value().get_string().size()};
        const boost::json::object* args = &empty_object;
        if (auto it = params->find("arguments"); it != params->end() && it->value().is_object())
            args = &it->value().get_object();
        Call call(mr);
        call.conn_id = conn_id;
        call.id_json = id;
        call_tool(call, name, *args);
        // Copied before the branches, so a deferred call still brings the tick and repaint.
        h.changed = call.changed;
        if (call.tool_missing) {
            std::pmr::string m(mr);
            m.append("unknown tool: ").append(name);
            h.reply = error_reply(id, -32602, m);
        } else if (call.deferred) {
            h.deferred = true;
        } else {
            // Built in place: a buffer's text is copied once into the reply.
            h.reply.append("{\"jsonrpc\":\"2.0\",\"id\":").append(id).append(",\"result\":");
            append_call_result_json(h.reply, call);
            h.reply.push_back('}');
        }
    } else if (method.empty()) {
        h.reply = error_reply(id, -32600, "missing method");
    } else {
        std::pmr::string m(mr);
        m.append("method not found: ").append(method);
        h.reply = error_reply(id, -32601, m);
    }
    return h;
}

void on_message(int64_t conn_id, std::string_view text) {
    // Declared here because the parsed document lives in it and must last until on_document
    // returns.
    boost::json::monotonic_resource doc_memory;
    std::optional<boost::json::value> parsed = parse_json(text, &doc_memory);
    on_document(conn_id, parsed ? &*parsed : nullptr);
}

void on_document(int64_t conn_id, const boost::json::value* doc) {
    // The reply lives in this scope's memory, so send_hook must copy the text if it needs it after
    // returning.
    buffer::Scratch_Scope scope;
    Handled h = _handle_document(conn_id, doc, scope.resource());
    // Sent before the tick and repaint; for a notification the hook gets empty text.
    if (!h.deferred && send_hook) send_hook(conn_id, h.reply);
    if (h.changed) {
        tick();
        if (repaint_hook) repaint_hook();
    }
}

} // namespace mcp
