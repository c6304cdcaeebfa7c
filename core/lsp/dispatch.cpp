#include <boost/json.hpp>

#include "core/lsp/client.h"

namespace lsp {

namespace {

namespace json = boost::json;

std::string_view str_of(const json::value* v) {
    if (!v || !v->is_string()) return {};
    const json::string& s = v->get_string();
    return {s.data(), s.size()};
}

std::string_view member_str(const json::object& o, std::string_view key) {
    return str_of(o.if_contains({key.data(), key.size()}));
}

const json::object* member_obj(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains({key.data(), key.size()});
    return v && v->is_object() ? &v->get_object() : nullptr;
}

const json::array* member_arr(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains({key.data(), key.size()});
    return v && v->is_array() ? &v->get_array() : nullptr;
}

// A number read: integers as they are, floats truncated toward zero, anything else -1.
int64_t id_of(const json::value& v) {
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64()) return int64_t(v.get_uint64());
    if (v.is_double() && v.get_double() >= -9.2e18 && v.get_double() <= 9.2e18)
        return int64_t(v.get_double());
    return -1;
}

void handle_initialize_response(Client* c, const json::object& message, bool has_result) {
    const json::value* result = message.if_contains("result");
    if (!has_result) {
        _fail(c, "initialize response had no result");
        return;
    }
    if (!result->is_object()) {
        _fail(c, "initialize result is not an object");
        return;
    }
    const json::object& r = result->get_object();
    std::string info = "server";
    if (const json::object* si = member_obj(r, "serverInfo")) {
        std::string_view name = member_str(*si, "name"), version = member_str(*si, "version");
        if (!name.empty())
            info = version.empty() ? std::string(name)
                                   : std::string(name) + " " + std::string(version);
    }
    _set_str(c->server_info, info);

    c->utf8_positions = false;
    if (const json::object* caps = member_obj(r, "capabilities")) {
        if (member_str(*caps, "positionEncoding") == "utf-8") c->utf8_positions = true;
        if (const json::object* cp = member_obj(*caps, "completionProvider"))
            if (const json::array* triggers = member_arr(*cp, "triggerCharacters")) {
                std::pmr::string bytes(c->trigger_characters.get_allocator());
                for (const json::value& t : *triggers) {
                    std::string_view s = str_of(&t);
                    if (s.size() == 1) bytes.push_back(s[0]);
                }
                c->trigger_characters.swap(bytes);
            }
        if (const json::object* stp = member_obj(*caps, "semanticTokensProvider")) {
            if (const json::object* legend = member_obj(*stp, "legend")) {
                auto copy_list = [](const json::array* from,
                                    std::pmr::vector<std::pmr::string>& to) {
                    if (!from) return;
                    to.clear();
                    for (const json::value& v : *from) to.emplace_back(str_of(&v));
                };
                copy_list(member_arr(*legend, "tokenTypes"), c->token_types);
                copy_list(member_arr(*legend, "tokenModifiers"), c->token_modifiers);
            }
            if (const json::value* full = stp->if_contains("full")) {
                if (full->is_bool()) {
                    c->semantic_full = full->get_bool();
                } else if (full->is_object()) {
                    c->semantic_full = true;
                    const json::value* delta = full->get_object().if_contains("delta");
                    if (delta && delta->is_bool()) c->semantic_delta = delta->get_bool();
                }
            }
            if (const json::value* range = stp->if_contains("range")) {
                if (range->is_bool())
                    c->semantic_range = range->get_bool();
                else if (range->is_object())
                    c->semantic_range = true;
            }
        }
    }
    _send_notification(c, "initialized", "{}");
    c->state = State::Ready;
}

void handle_log_message(Client* c, const json::object* params) {
    if (!params) return;
    const json::value* m = params->if_contains("message");
    if (!m || !m->is_string()) return;
    c->events.emplace_back(Event_Log{nullptr, str_of(m)});
}

void handle_publish_diagnostics(Client* c, const json::object* params, Message_Arena* arena) {
    if (!params) return;
    const json::value* u = params->if_contains("uri");
    if (!u || !u->is_string()) return;
    Event_Diagnostics ev{nullptr, str_of(u), {}};
    if (const json::array* list = member_arr(*params, "diagnostics")) {
        Diagnostic* items = arena->make_array<Diagnostic>(list->size());
        size_t n = 0;
        for (const json::value& v : *list) {
            if (!v.is_object()) continue;
            const json::object& d = v.get_object();
            const json::object* range = member_obj(d, "range");
            const json::object* start = range ? member_obj(*range, "start") : nullptr;
            const json::object* end = range ? member_obj(*range, "end") : nullptr;
            if (!start || !end) continue;
            Diagnostic out;
            out.line = _json_int(*start, "line", 0);
            out.col_start = _json_int(*start, "character", 0);
            int64_t end_line = _json_int(*end, "line", out.line);
            int64_t end_col = _json_int(*end, "character", out.col_start);
            out.col_end = end_line == out.line ? end_col : out.col_start + 1;
            int64_t severity = _json_int(d, "severity", 1);
            const json::value* sv = d.if_contains("severity");
            bool numeric = sv && (sv->is_number());
            if (!numeric)
                out.severity = Severity::Error;
            else if (severity >= 1 && severity <= 4)
                out.severity = Severity(severity);
            else
                out.severity = Severity::Info;
            out.message = member_str(d, "message");
            new (&items[n++]) Diagnostic(out);
        }
        ev.items = {items, n};
    }
    c->events.emplace_back(ev);
}

} // namespace

void _dispatch(Client* c, const json::object& message, Message_Arena* arena) {
    const json::value* id = message.if_contains("id");
    const json::value* method = message.if_contains("method");
    if (id && !method) {
        int64_t n = id_of(*id);
        bool has_result = message.contains("result");
        if (n == c->initialize_id && c->state == State::Initializing) {
            handle_initialize_response(c, message, has_result);
            return;
        }
        if (n == c->shutdown_id && c->state == State::ShuttingDown) {
            _send_notification(c, "exit", "null");
            c->state = State::Stopped;
            return;
        }
        auto it = c->pending.find(n);
        if (it == c->pending.end()) return;
        c->pending.erase(it);
        // The replies of the request kinds are decoded by their own handlers, which this
        // client does not have yet: the reply is dropped like a late one.
        return;
    }
    if (method && !id) {
        if (!method->is_string()) return;
        const json::object* params = member_obj(message, "params");
        std::string_view name = str_of(method);
        if (name == "window/logMessage" || name == "window/showMessage")
            handle_log_message(c, params);
        else if (name == "textDocument/publishDiagnostics")
            handle_publish_diagnostics(c, params, arena);
    }
    // A request from the server, or neither id nor method: not answered.
}

} // namespace lsp
