/*
 * Turns parsed JSON-RPC messages from a language server into Event values on the client's queue,
 * and moves the client from Initializing to Ready and from ShuttingDown to Stopped. _dispatch
 * sorts a message by whether it has an id and a method: a response is matched to its kind through
 * c->pending and decoded by _decode_answer, and a notification goes to _decode_notification. The
 * decoders read the message and the arena without touching the client, while _take_answer and
 * _dispatch change its state. Event text is held as views into the message or the arena, so both
 * must outlive the events. An Event with index 0 means there is nothing to queue.
 */
#include <boost/json.hpp>

#include <algorithm>
#include <string>

#include "core/lsp/client.h"

namespace lsp {

namespace {

namespace json = boost::json;

// A null pointer, a value of another type and an empty string all give an empty view, so a caller
// that must tell them apart checks is_string itself. The view points into the JSON value and lives
// no longer than it does.
std::string_view str_of(const json::value* v) {
    if (!v || !v->is_string()) return {};
    const json::string& s = v->get_string();
    return {s.data(), s.size()};
}

std::string_view member_str(const json::object& o, std::string_view key) {
    return str_of(o.if_contains({key.data(), key.size()}));
}

// Null stands for both a missing member and one of the wrong type, so optional nested objects can
// be walked with plain if statements.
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
    // Converting a double outside the int64 range is undefined, so the bounds come first; 9.2e18
    // lies just under 2^63, about 9.223e18. 3.9 gives 3, while 1e30 gives -1.
    if (v.is_double() && v.get_double() >= -9.2e18 && v.get_double() <= 9.2e18)
        return int64_t(v.get_double());
    return -1;
}

// Reads the server's abilities into the client and then makes it Ready. On either failure it
// returns before any of those fields is touched and without sending "initialized".
void handle_initialize_response(Client* c, const json::object& message, bool has_result) {
    const json::value* result = message.if_contains("result");
    if (!has_result) {
        _fail(c, "initialize response had no result");
        return;
    }
    // Reached only when has_result is true, so the pointer is not null here; "result": null still
    // fails this test.
    if (!result->is_object()) {
        _fail(c, "initialize result is not an object");
        return;
    }
    const json::object& r = result->get_object();
    // The name "server" stands in when serverInfo or its name is missing, and a version alone is
    // not shown. Name "srv" with version "1.2" gives "srv 1.2".
    std::string info = "server";
    if (const json::object* si = member_obj(r, "serverInfo")) {
        std::string_view name = member_str(*si, "name"), version = member_str(*si, "version");
        if (!name.empty())
            info = version.empty() ? std::string(name)
                                   : std::string(name) + " " + std::string(version);
    }
    _set_str(c->server_info, info);

    // Protocol columns count UTF-16 units unless the server picks another encoding, so the flag is
    // cleared first and set only for an explicit "utf-8". Column conversion is skipped while it is
    // set, so a wrong value here shifts columns on lines with non-ASCII text.
    c->utf8_positions = false;
    if (const json::object* caps = member_obj(r, "capabilities")) {
        if (member_str(*caps, "positionEncoding") == "utf-8") c->utf8_positions = true;
        if (const json::object* cp = member_obj(*caps, "completionProvider"))
            if (const json::array* triggers = member_arr(*cp, "triggerCharacters")) {
                // Built with the client string's own allocator because swapping pmr strings whose
                // allocators differ is undefined. The old set is replaced only when the server
                // sends an array.
                std::pmr::string bytes(c->trigger_characters.get_allocator());
                for (const json::value& t : *triggers) {
                    std::string_view s = str_of(&t);
                    // The set is kept as single bytes, so longer strings and characters of several
                    // UTF-8 bytes are left out: [".", "::", ">"] becomes ".>".
                    if (s.size() == 1) bytes.push_back(s[0]);
                }
                c->trigger_characters.swap(bytes);
            }
        if (const json::object* stp = member_obj(*caps, "semanticTokensProvider")) {
            if (const json::object* legend = member_obj(*stp, "legend")) {
                // A missing list leaves the old one in place. An entry that is not a string is
                // stored as an empty name and not skipped, because tokens refer to these lists by
                // index and a gap would rename all later types.
                auto copy_list = [](const json::array* from,
                                    std::pmr::vector<std::pmr::string>& to) {
                    if (!from) return;
                    to.clear();
                    for (const json::value& v : *from) to.emplace_back(str_of(&v));
                };
                copy_list(member_arr(*legend, "tokenTypes"), c->token_types);
                copy_list(member_arr(*legend, "tokenModifiers"), c->token_modifiers);
            }
            // The option is either a bool or an object of details, and an object, even an empty
            // one, means supported. Delta support can be stated only in the object form.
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
    // The protocol wants "initialized" before the client's other traffic, so it is sent before the
    // state opens to Ready.
    _send_notification(c, "initialized", "{}");
    c->state = State::Ready;
}

Event log_message(const json::object* params) {
    if (!params) return {};
    const json::value* m = params->if_contains("message");
    if (!m || !m->is_string()) return {};
    return Event_Log{nullptr, str_of(m)};
}

Event publish_diagnostics(const json::object* params, Message_Arena* arena) {
    if (!params) return {};
    const json::value* u = params->if_contains("uri");
    if (!u || !u->is_string()) return {};
    // From here an event is returned even when the list is empty or missing, since an empty one is
    // how a server withdraws its diagnostics and the drain then clears the editor's marks.
    Event_Diagnostics ev{nullptr, str_of(u), {}};
    if (const json::array* list = member_arr(*params, "diagnostics")) {
        // Room for all entries, though malformed ones are skipped; n counts those constructed, and
        // ev.items covers just these.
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
            out.line = _json_position(*start, "line", 0);
            out.col_start = _json_position(*start, "character", 0);
            int64_t end_line = _json_position(*end, "line", out.line);
            int64_t end_col = _json_position(*end, "character", out.col_start);
            // A diagnostic is held on one line, so a range that ends on another line is cut to one
            // column at its start. From 4:10 to 4:15 gives columns 10 to 15, but from 4:10 to 6:2
            // gives 10 to 11.
            out.col_end = end_line == out.line ? end_col : out.col_start + 1;
            // A number that is none of the four (a fraction too large to convert included).
            int64_t severity = _json_int(d, "severity", 0);
            // The fallback 0 cannot tell a missing severity from a real 0, so the type is looked
            // at separately. A missing or non-number severity becomes Error, while a number such
            // as 7 becomes Info.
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
    return ev;
}

// "line" and "character" of a range's start, each clamped into the protocol's range; 0, 0 when
// it is missing or malformed.
void start_of(const json::object* range, int64_t& line, int64_t& col) {
    line = col = 0;
    const json::object* start = range ? member_obj(*range, "start") : nullptr;
    if (!start) return;
    line = _json_position(*start, "line", 0);
    col = _json_position(*start, "character", 0);
}

// Accepts a single location, a list of them or a list of links, and keeps the first. An event is
// returned even when nothing was found, with an empty uri that the drain reports as a reply
// without a location.
Event decode_definition(const json::object& message, bool has_result) {
    Event_Definition ev;
    const json::value* v = has_result ? message.if_contains("result") : nullptr;
    // Steps into the first element until it is no longer an array, so [[x], y] ends at x and an
    // empty array ends at null.
    while (v && v->is_array()) {
        const json::array& a = v->get_array();
        v = a.empty() ? nullptr : &a[0];
    }
    if (v && v->is_object()) {
        const json::object& o = v->get_object();
        // A plain location has "uri" and "range", a link "targetUri" and "targetRange"; the plain
        // form wins when both are there.
        if (const json::value* u = o.if_contains("uri"); u && u->is_string()) {
            ev.uri = str_of(u);
            start_of(member_obj(o, "range"), ev.line, ev.col);
        } else if (const json::value* t = o.if_contains("targetUri")) {
            if (t->is_string()) {
                ev.uri = str_of(t);
                start_of(member_obj(o, "targetRange"), ev.line, ev.col);
            }
        }
    }
    return ev;
}

} // namespace

// Handles the three shapes of hover contents: an object with a "value", a string, or an array of
// these, which is joined by recursion. The first two return views into the message without
// copying.
std::string_view _extract_hover_text(const json::value& v, Message_Arena* arena) {
    if (v.is_object()) return member_str(v.get_object(), "value");
    if (v.is_string()) return str_of(&v);
    if (!v.is_array()) return {};
    std::string joined;
    for (const json::value& part : v.get_array()) {
        std::string_view t = _extract_hover_text(part, arena);
        if (t.empty()) continue;
        // The separator is added only between parts that have text, so "int x", an empty string
        // and {"value": "Doc"} give "int x", one blank line and "Doc".
        if (!joined.empty()) joined += "\n\n";
        joined += t;
    }
    if (joined.empty()) return {};
    // The joined string is local and dies on return, so its bytes move to the arena first.
    char* out = arena->make_array<char>(joined.size());
    std::copy(joined.begin(), joined.end(), out);
    return {out, joined.size()};
}

namespace {

Event decode_hover(const json::object& message, bool has_result, Message_Arena* arena) {
    Event_Hover ev;
    const json::value* r = has_result ? message.if_contains("result") : nullptr;
    if (r && r->is_object())
        if (const json::value* contents = r->get_object().if_contains("contents"))
            ev.text = _extract_hover_text(*contents, arena);
    return ev;
}

// Text in the arena, so that an event can hold it.
std::string_view arena_text(Message_Arena* arena, std::string_view a, std::string_view b) {
    // One block holds both texts end to end, which a view needs because the two sources need not
    // be adjacent; b may be empty for a plain copy.
    char* out = arena->make_array<char>(a.size() + b.size());
    if (!out) return {};
    std::copy(a.begin(), a.end(), out);
    std::copy(b.begin(), b.end(), out + a.size());
    return {out, a.size() + b.size()};
}

// Takes plain chars as they are, whereas std::isspace is undefined for negative values, which
// UTF-8 bytes from 0x80 up become where char is signed.
bool is_space(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The result may be a bare array or an object with "items". Any other result, and an error reply,
// still gives an event with the request id and no items, so that the asking side hears back.
Event decode_completion(int64_t id, const json::object& message, bool has_result,
                        Message_Arena* arena) {
    Event_Completion ev;
    ev.request_id = id;
    const json::value* r = has_result ? message.if_contains("result") : nullptr;
    const json::array* list = nullptr;
    if (r && r->is_array())
        list = &r->get_array();
    else if (r && r->is_object())
        list = member_arr(r->get_object(), "items");
    if (list) {
        Completion_Item* items = arena->make_array<Completion_Item>(list->size());
        size_t n = 0;
        for (const json::value& v : *list) {
            if (!v.is_object()) continue;
            const json::object& o = v.get_object();
            Completion_Item it;
            it.label = member_str(o, "label");
            const json::object* details = member_obj(o, "labelDetails");
            std::string_view description;
            if (details) {
                std::string_view more = member_str(*details, "detail");
                // The detail continues the label directly: "push" and "(int x)" become "push(int
                // x)". This happens before the duplicate test below, which must see the full
                // label.
                if (!more.empty()) it.label = arena_text(arena, it.label, more);
                description = member_str(*details, "description");
            }
            std::string_view candidate =
                description.empty() ? member_str(o, "detail") : description;
            if (!candidate.empty()) {
                // A detail already readable in the label is dropped: with label "size() int", the
                // detail " int" is left out, but "void" is kept. Trimming serves the comparison
                // only, and the stored detail keeps its spaces.
                std::string_view t = trimmed(candidate);
                it.detail = t.empty() || it.label.find(t) == std::string_view::npos
                                ? candidate
                                : std::string_view{};
            }
            if (const json::value* doc = o.if_contains("documentation"))
                it.documentation =
                    doc->is_object() ? member_str(doc->get_object(), "value") : str_of(doc);
            it.insert_text = member_str(o, "insertText");
            it.sort_text = member_str(o, "sortText");
            it.filter_text = member_str(o, "filterText");
            it.kind = int32_t(_json_int(o, "kind", 0));
            const json::value* pre = o.if_contains("preselect");
            it.preselect = pre && pre->is_bool() && pre->get_bool();
            const json::value* dep = o.if_contains("deprecated");
            it.deprecated = dep && dep->is_bool() && dep->get_bool();
            // Deprecation can come from the bool or from tag 1. Tags can set the flag but not
            // clear it.
            if (const json::array* tags = member_arr(o, "tags"))
                for (const json::value& t : *tags)
                    if (id_of(t) == 1 && t.is_number()) it.deprecated = true;
            new (&items[n++]) Completion_Item(it);
        }
        ev.items = {items, n};
    }
    return ev;
}

// The fallback covers values that are not numbers. A number too large for id_of still gives -1,
// whatever the fallback.
int64_t number_or(const json::value& v, int64_t fallback) {
    return v.is_number() ? id_of(v) : fallback;
}

Event decode_signature_help(int64_t id, const json::object& message, bool has_result,
                            Message_Arena* arena) {
    Event_Signature_Help ev;
    ev.request_id = id;
    const json::value* r = has_result ? message.if_contains("result") : nullptr;
    if (r && r->is_object()) {
        const json::object& o = r->get_object();
        ev.active_signature = _json_int(o, "activeSignature", -1);
        // Held back as the default for signatures that lack an activeParameter of their own; a
        // signature that has the key does not use it.
        int64_t default_param = _json_int(o, "activeParameter", -1);
        if (const json::array* sigs = member_arr(o, "signatures")) {
            Signature* out = arena->make_array<Signature>(sigs->size());
            size_t n = 0;
            for (const json::value& v : *sigs) {
                if (!v.is_object()) continue;
                const json::object& so = v.get_object();
                Signature s;
                s.label = member_str(so, "label");
                if (const json::array* params = member_arr(so, "parameters")) {
                    auto* labels = arena->make_array<std::string_view>(params->size());
                    size_t k = 0;
                    // A parameter whose label cannot be read still gets an empty entry, since
                    // active_parameter is an index into this list and skipping one would highlight
                    // the wrong parameter.
                    for (const json::value& p : *params) {
                        std::string_view label;
                        const json::value* l =
                            p.is_object() ? p.get_object().if_contains("label") : nullptr;
                        if (l && l->is_string()) {
                            label = str_of(l);
                        } else if (l && l->is_array() && l->get_array().size() == 2) {
                            int64_t a = number_or(l->get_array()[0], -1);
                            int64_t b = number_or(l->get_array()[1], -1);
                            // The label may be a pair of offsets into the signature's label, end
                            // excluded: [2, 7] in "f(int a)" gives "int a". A reversed, negative
                            // or too large pair leaves it empty, and the check also keeps substr
                            // from throwing on a start past the end.
                            if (a >= 0 && a <= b && b <= int64_t(s.label.size()))
                                label = s.label.substr(size_t(a), size_t(b - a));
                        }
                        new (&labels[k++]) std::string_view(label);
                    }
                    s.parameter_labels = {labels, k};
                }
                s.active_parameter = so.contains("activeParameter")
                                         ? _json_int(so, "activeParameter", -1)
                                         : default_param;
                new (&out[n++]) Signature(s);
            }
            ev.signatures = {out, n};
        }
    }
    return ev;
}

// A growing array in the arena, used because the number of nested symbols is not known until they
// have been walked. It owns nothing; the memory belongs to the arena.
struct Location_List {
    Location* items = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

void push_location(Location_List& list, const Location& l, Message_Arena* arena) {
    if (list.size == list.capacity) {
        // Capacity goes 16, 32, 64 and so on, so 40 entries cause three allocations. The outgrown
        // blocks are not given back here, and doubling keeps their total below the size of the
        // last one.
        size_t grown = list.capacity ? list.capacity * 2 : 16;
        Location* fresh = arena->make_array<Location>(grown);
        for (size_t i = 0; i < list.size; i++) new (&fresh[i]) Location(list.items[i]);
        list.items = fresh;
        list.capacity = grown;
    }
    new (&list.items[list.size++]) Location(l);
}

// One reader serves plain locations, symbols with a "location" and trees with "children", by
// taking whichever members are present. A tree comes out as a flat list without depth.
void flatten_symbol(const json::value& v, Location_List& list, Message_Arena* arena, int depth) {
    if (!v.is_object()) return;
    const json::object& o = v.get_object();
    Location l;
    l.name = member_str(o, "name");
    l.kind = int32_t(_json_int(o, "kind", 0));
    l.uri = member_str(o, "uri");
    // The selectionRange covers the symbol's name, so it is preferred over the range of the whole
    // body as the place to jump to.
    if (const json::object* sel = member_obj(o, "selectionRange"))
        start_of(sel, l.line, l.col);
    else
        start_of(member_obj(o, "range"), l.line, l.col);
    if (const json::object* loc = member_obj(o, "location")) {
        if (l.uri.empty()) l.uri = member_str(*loc, "uri");
        const json::object* range = member_obj(*loc, "range");
        // The test for "start" matters because start_of resets line and column to 0, which would
        // wipe out a position already read from the symbol itself.
        if (range && member_obj(*range, "start")) start_of(range, l.line, l.col);
    }
    // Pushed before its children are visited, so a parent precedes its members and the server's
    // order is kept. Entries without a uri are kept too.
    push_location(list, l, arena);
    // The parser's depth cap already bounds this; the check keeps the stack safe on its own.
    if (depth > 2048) return;
    if (const json::array* children = member_arr(o, "children"))
        for (const json::value& child : *children) flatten_symbol(child, list, arena, depth + 1);
}

// The kind travels in the event because three requests share this decoder and the receiver could
// not otherwise tell their answers apart.
Event decode_locations(int64_t id, const json::object& message, bool has_result, Event_Kind kind,
                       Message_Arena* arena) {
    Event_Locations ev;
    ev.request_id = id;
    ev.kind = kind;
    Location_List list;
    const json::value* r = has_result ? message.if_contains("result") : nullptr;
    if (r && r->is_array())
        for (const json::value& v : r->get_array()) flatten_symbol(v, list, arena, 0);
    ev.items = {list.items, list.size};
    return ev;
}

// Unpacks the flat number array, five numbers per token, from relative to absolute positions.
Event decode_semantic_tokens(int64_t id, const json::object& message, bool has_result,
                             Message_Arena* arena) {
    Event_Semantic_Tokens ev;
    ev.request_id = id;
    const json::value* r = has_result ? message.if_contains("result") : nullptr;
    if (r && r->is_object()) {
        const json::object& o = r->get_object();
        ev.result_id = member_str(o, "resultId");
        // Set even when "data" is missing: an object without tokens is a valid answer, while null
        // or an error leaves it false, and the drain then marks the editor's token generation as
        // not fetched.
        ev.has_result = true;
        if (const json::array* data = member_arr(o, "data")) {
            // An incomplete last group is ignored, so 12 numbers give two tokens.
            size_t groups = data->size() / 5;
            Semantic_Token* out = arena->make_array<Semantic_Token>(groups);
            size_t n = 0;
            int64_t line = 0, col = 0;
            for (size_t g = 0; g < groups; g++) {
                int64_t f[5];
                // Positions and the length are clamped as every position is, and so are their
                // sums: a peer's delta near 2^63 neither overflows nor wraps back into the text.
                for (size_t k = 0; k < 3; k++) f[k] = _json_position_value(&(*data)[g * 5 + k], 0);
                // An unreadable type becomes -1 and then 4294967295 as uint32_t, which is past the
                // end of any real type list, so the drain skips the token.
                for (size_t k = 3; k < 5; k++) f[k] = number_or((*data)[g * 5 + k], -1);
                line = std::min(line + f[0], position_max);
                // The column is relative only while the line stays the same. Groups starting 2, 5
                // and then 0, 4 give 2:5 and 2:9; a following 1, 3 gives 3:3.
                col = f[0] != 0 ? f[1] : std::min(col + f[1], position_max);
                // An empty token is dropped only after line and col have moved, because the next
                // group counts from its position.
                if (f[2] > 0)
                    new (&out[n++]) Semantic_Token{int32_t(line), int32_t(col), int32_t(f[2]),
                                                   uint32_t(f[3]), uint32_t(f[4])};
            }
            ev.items = {out, n};
        }
    }
    return ev;
}

} // namespace

// Expects a response to a request of this kind. A reply without a result still goes to the
// decoder, which returns its own empty event; a kind not listed gives index 0.
Event _decode_answer(Request_Kind kind, int64_t id, const json::object& message,
                     Message_Arena* arena) {
    // True for "result": null as well, so the decoders check the value's type themselves.
    bool has_result = message.contains("result");
    switch (kind) {
    case Request_Kind::Definition: return decode_definition(message, has_result);
    case Request_Kind::Hover: return decode_hover(message, has_result, arena);
    case Request_Kind::Completion: return decode_completion(id, message, has_result, arena);
    case Request_Kind::Signature_Help: return decode_signature_help(id, message, has_result, arena);
    case Request_Kind::References:
        return decode_locations(id, message, has_result, Event_Kind::References, arena);
    case Request_Kind::Document_Symbols:
        return decode_locations(id, message, has_result, Event_Kind::DocumentSymbols, arena);
    case Request_Kind::Workspace_Symbols:
        return decode_locations(id, message, has_result, Event_Kind::WorkspaceSymbols, arena);
    case Request_Kind::Semantic_Tokens:
        return decode_semantic_tokens(id, message, has_result, arena);
    default: return {};
    }
}

// Adds what the message itself lacks and queues the event. A semantic tokens answer does not name
// its document, so the uri is looked up by request id.
void _take_answer(Client* c, int64_t id, Event event, Message_Arena* arena) {
    if (event.index() == 0) return;
    if (auto* t = std::get_if<Event_Semantic_Tokens>(&event)) {
        if (auto it = c->token_request_uris.find(id); it != c->token_request_uris.end()) {
            // Copied to the arena before the erase on the next line destroys the map's string,
            // which a plain view would still point to.
            t->uri = arena_text(arena, it->second, {});
            c->token_request_uris.erase(it);
        }
    }
    c->events.push_back(event);
}

// Gives -1 for a missing id as well as for one that is not a number.
int64_t _answer_id(const json::object& message) {
    const json::value* id = message.if_contains("id");
    return id ? id_of(*id) : -1;
}

bool _is_response(const json::object& message) {
    return message.contains("id") && !message.contains("method");
}

Event _decode_notification(const json::object& message, Message_Arena* arena) {
    const json::value* method = message.if_contains("method");
    // A method together with an id is a request from the server, not a notification, and gives no
    // event.
    if (!method || !method->is_string() || message.contains("id")) return {};
    const json::object* params = member_obj(message, "params");
    std::string_view name = str_of(method);
    if (name == "window/logMessage" || name == "window/showMessage") return log_message(params);
    if (name == "textDocument/publishDiagnostics") return publish_diagnostics(params, arena);
    return {};
}

// The initialize and shutdown answers are handled ahead of c->pending because they change the
// client's state and queue no event from here.
void _dispatch(Client* c, const json::object& message, Message_Arena* arena) {
    const json::value* id = message.if_contains("id");
    const json::value* method = message.if_contains("method");
    if (id && !method) {
        int64_t n = id_of(*id);
        bool has_result = message.contains("result");
        // The state is checked along with the id, so a repeated initialize answer does not set up
        // a Ready client again.
        if (n == c->initialize_id && c->state == State::Initializing) {
            handle_initialize_response(c, message, has_result);
            return;
        }
        // An error reply counts as well as a result: either way "exit" is sent and the client
        // stops.
        if (n == c->shutdown_id && c->state == State::ShuttingDown) {
            _send_notification(c, "exit", "null");
            c->state = State::Stopped;
            return;
        }
        auto it = c->pending.find(n);
        // An id that is not waiting, such as a second answer to the same request, is dropped
        // without an event.
        if (it == c->pending.end()) return;
        // The kind is copied first because the erase invalidates the iterator.
        Request_Kind kind = it->second;
        c->pending.erase(it);
        _take_answer(c, n, _decode_answer(kind, n, message, arena), arena);
        return;
    }
    if (method && !id) {
        Event ev = _decode_notification(message, arena);
        if (ev.index() != 0) c->events.push_back(ev);
    }
    // A request from the server, or neither id nor method: not answered.
}

} // namespace lsp
