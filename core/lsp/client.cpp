/*
 * Runs the client side of a language server session without doing any I/O: requests and
 * notifications are built as JSON text and queued in the framer, and inbound bytes become parsed
 * records and then queued events. An event's data lives in a message arena that travels with it,
 * from the record to the queue to the current event, and returns to the client's small pool when
 * the next event is popped. A client is created, initialized once, then fed and polled until it is
 * destroyed. Failure of the stream moves it to the Error state and drops the requests it was
 * waiting for.
 */
#include "core/lsp/client.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <new>

#include "core/app_memory/app_memory.h"
#include "core/lsp/inbound.h"
#include "core/uri/uri.h"

namespace lsp {

namespace {

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

// Continues the params object that `initialize` leaves open, hence the leading comma. The last
// three braces close textDocument, capabilities and the params object itself.
constexpr std::string_view initialize_params_tail =
    ",\"capabilities\":{"
    "\"general\":{\"positionEncodings\":[\"utf-8\",\"utf-16\"]},"
    "\"textDocument\":{"
    "\"publishDiagnostics\":{\"relatedInformation\":false},"
    "\"definition\":{},"
    "\"hover\":{\"contentFormat\":[\"plaintext\",\"markdown\"]},"
    "\"synchronization\":{\"didSave\":true},"
    "\"completion\":{\"completionItem\":{\"snippetSupport\":false}},"
    "\"signatureHelp\":{\"signatureInformation\":{\"parameterInformation\":{"
    "\"labelOffsetSupport\":true}}},"
    "\"semanticTokens\":{"
    "\"requests\":{\"full\":true,\"range\":false},"
    "\"tokenTypes\":[\"namespace\",\"type\",\"class\",\"enum\",\"interface\",\"struct\","
    "\"typeParameter\",\"parameter\",\"variable\",\"property\",\"enumMember\",\"event\","
    "\"function\",\"method\",\"macro\",\"keyword\",\"modifier\",\"comment\",\"string\","
    "\"number\",\"regexp\",\"operator\",\"decorator\"],"
    "\"tokenModifiers\":[\"declaration\",\"definition\",\"readonly\",\"static\",\"deprecated\","
    "\"abstract\",\"async\",\"modification\",\"documentation\",\"defaultLibrary\"],"
    "\"formats\":[\"relative\"],"
    "\"overlappingTokenSupport\":false,"
    "\"multilineTokenSupport\":false}"
    "}}}";

// An event with no payload has no arena. The others may hold null here too, once their arena has
// been released.
Message_Arena* arena_of(Event& e) {
    return std::visit(
        [](auto& v) -> Message_Arena* {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                return nullptr;
            else
                return v._arena;
        },
        e);
}

// A null `id` makes a notification, which gets no "id" member. The method name is quoted and
// escaped, but `params` is pasted in as it stands and must already be valid JSON: id 7, method "m"
// and params {} give {"jsonrpc":"2.0","id":7,"method":"m","params":{}}.
template <typename S>
void build_message(S& out, const int64_t* id, std::string_view method, std::string_view params) {
    out += "{\"jsonrpc\":\"2.0\",";
    if (id) {
        // The longest int64_t takes 20 characters with its sign, plus the terminating zero.
        char digits[24];
        int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(*id));
        out += "\"id\":";
        out.append(digits, size_t(n));
        out += ",";
    }
    out += "\"method\":";
    _write_json_string(out, method);
    out += ",\"params\":";
    out.append(params.data(), params.size());
    out += "}";
}

// Messages are built in a stack buffer that spills into the pool when it is too small.
void send_built(Client* c, const int64_t* id, std::string_view method, std::string_view params) {
    char stack[4096];
    std::pmr::monotonic_buffer_resource scratch(stack, sizeof stack, pool());
    std::pmr::string msg(&scratch);
    // A monotonic resource does not reuse what a growing string leaves behind, so the room is
    // taken at once. With a one-digit id, the text around method and params is 46 bytes, within
    // the 64 added here; more escapes or digits merely make the string grow.
    msg.reserve(method.size() + params.size() + 64);
    build_message(msg, id, method, params);
    jsonrpc::write_message(c->framer, msg);
}

} // namespace

// The allocator of a pmr container is fixed at construction, so each one is given the memory
// resource here; otherwise it would use the default one.
Client::Client(std::pmr::memory_resource* memory)
    : framer(memory), root_uri(memory), server_info(memory), error_text(memory), events(memory),
      pending(memory), trigger_characters(memory), token_types(memory), token_modifiers(memory),
      token_request_uris(memory), arena_pool(memory) {}

// Returns null if the block for the client cannot be had. The client is built in place in that
// block, so it has to be ended with `destroy`, which runs the destructor by hand and frees the
// block, and not with delete.
Client* create() {
    void* block = app_memory::c_malloc(sizeof(Client));
    if (!block) return nullptr;
    auto* c = new (block) Client(pool());
    jsonrpc::framer_init(c->framer);
    // Lets the inbound side draw arenas from this client's pool and hand them back. It holds the
    // client's address, so the client must stay where it is for as long as `inbound` exists.
    Arena_Source own{
        [](void* client) { return _acquire_arena(static_cast<Client*>(client)); },
        [](void* client, Message_Arena* a) { _give_back_arena(static_cast<Client*>(client), a); },
        c};
    void* in = pool()->allocate(sizeof(Inbound), alignof(Inbound));
    c->inbound = new (in) Inbound(own);
    // In the pool like the client: a slot whose reader never ended keeps both.
    void* kinds = pool()->allocate(sizeof(Request_Kinds), alignof(Request_Kinds));
    c->request_kinds = new (kinds) Request_Kinds(pool());
    // Both sides look at the same table: the kind noted for a request is what tells the reader how
    // to decode its answer.
    c->inbound->request_kinds = c->request_kinds;
    // Room for the full pool up front, so `_give_back_arena` can push without allocating.
    c->arena_pool.reserve(arena_pool_limit);
    return c;
}

// Order matters: `inbound` goes first, as it points at the request kinds and at the client's arena
// functions. Null is accepted.
void destroy(Client* c) {
    if (!c) return;
    jsonrpc::framer_destroy(c->framer);
    if (c->inbound) {
        c->inbound->~Inbound();
        pool()->deallocate(c->inbound, sizeof(Inbound), alignof(Inbound));
        c->inbound = nullptr;
    }
    if (c->request_kinds) {
        c->request_kinds->~Request_Kinds();
        pool()->deallocate(c->request_kinds, sizeof(Request_Kinds), alignof(Request_Kinds));
        c->request_kinds = nullptr;
    }
    // The arenas of the current and the queued events go through the pool. Those beyond its limit
    // are destroyed on the way and the loop below destroys the rest, so each one ends once.
    if (c->has_current) _release_arena(c, c->current);
    for (Event& e : c->events) _release_arena(c, e);
    c->events.clear();
    for (Message_Arena* a : c->arena_pool) destroy_arena(a);
    c->arena_pool.clear();
    c->~Client();
    app_memory::c_free(c);
}

// Works just once, from Starting; in another state, or without a root path, nothing is sent and no
// id is used up. `initialization_options` is inserted unquoted, so it must be JSON text; when
// empty, the member is left out.
void initialize(Client* c, const char* root_path, std::string_view initialization_options) {
    if (!c || !root_path || c->state != State::Starting) return;
    std::pmr::string root = uri::to_uri(root_path, pool());
    _set_str(c->root_uri, root);
    // Kept so that the answer can be told apart by its id: this request is not looked up in
    // `pending` while the state is Initializing.
    c->initialize_id = c->next_id++;
    std::pmr::string params(pool());
    params += "{\"processId\":null,\"clientInfo\":{\"name\":\"editor\"},\"rootUri\":";
    _write_json_string(params, c->root_uri);
    if (!initialization_options.empty()) {
        params += ",\"initializationOptions\":";
        params += initialization_options;
    }
    params += initialize_params_tail;
    _send_request(c, c->initialize_id, "initialize", params);
    c->state = State::Initializing;
}

void feed(Client* c, std::string_view bytes) {
    if (!c || bytes.empty() || !c->inbound) return;
    inbound_feed(
        *c->inbound, bytes,
        [](void* client, Inbound_Message* m) { feed_parsed(static_cast<Client*>(client), m); }, c);
}

// Takes over the whole list. Each record's arena ends in one of two places: attached to the event
// that was queued from it, or back in the pool. Dropping this for one path would leak the arena,
// doing both would let an event read memory that is being reused.
void feed_parsed(Client* c, Inbound_Message* m) {
    if (!c) {
        inbound_free(m);
        return;
    }
    while (m) {
        // The record lives in its arena: read everything before the arena moves on.
        Inbound_Message* next = m->next;
        Message_Arena* arena = m->arena;
        switch (m->kind) {
        case Inbound_Kind::Failure:
            // The reason is copied into the client before the arena that holds the record is given
            // back.
            _fail(c, m->error);
            _give_back_arena(c, arena);
            break;
        case Inbound_Kind::Event:
            // The queued copy still points into the arena, so the arena is stamped on that copy
            // and lives until the event is released.
            c->events.push_back(m->event);
            std::visit(
                [&](auto& v) {
                    if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                        v._arena = arena;
                },
                c->events.back());
            break;
        case Inbound_Kind::Answer: {
            // The reader decoded it by the kind the request was sent with; it is taken only while
            // the client still waits for it, as an answer it decodes itself would be.
            bool special = (m->id == c->initialize_id && c->state == State::Initializing) ||
                           (m->id == c->shutdown_id && c->state == State::ShuttingDown);
            // The answers to initialize and shutdown skip the lookup and go to `_dispatch` below.
            // So does an id that is no longer pending, or one that is pending with a different
            // kind.
            auto it = special ? c->pending.end() : c->pending.find(m->id);
            if (it != c->pending.end() && it->second == m->request) {
                // Erased before the answer is taken, so a second answer with the same id finds
                // nothing.
                c->pending.erase(it);
                // A longer queue afterwards means an event was made from this answer and needs its
                // arena. Only the last event is stamped, so an answer may add one event at most.
                size_t queued_before = c->events.size();
                _take_answer(c, m->id, m->event, arena);
                if (c->events.size() > queued_before)
                    std::visit(
                        [&](auto& v) {
                            if constexpr (!std::is_same_v<std::decay_t<decltype(v)>,
                                                          std::monostate>)
                                v._arena = arena;
                        },
                        c->events.back());
                else
                    _give_back_arena(c, arena);
                break;
            }
            [[fallthrough]];
        }
        case Inbound_Kind::Response: {
            size_t queued_before = c->events.size();
            // The same test of the queue length applies here: a message that produced no event
            // leaves its arena free at once.
            _dispatch(c, *m->message, arena);
            if (c->events.size() > queued_before)
                std::visit(
                    [&](auto& v) {
                        if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                            v._arena = arena;
                    },
                    c->events.back());
            else
                _give_back_arena(c, arena);
            break;
        }
        }
        m = next;
    }
}

size_t pop_outbound(Client* c, std::span<char> out) {
    return c ? jsonrpc::pop_outbound(c->framer, out) : 0;
}

// The returned event, and all it points to, is valid until the next call, which releases its arena
// first. That happens even when the queue is empty, so polling also frees the last event's memory.
// With no event, or no client, an empty one is returned.
const Event& pop_event(Client* c) {
    static const Event none;
    if (!c) return none;
    if (c->has_current) {
        _release_arena(c, c->current);
        c->current = std::monostate{};
        c->has_current = false;
    }
    if (c->events.empty()) return none;
    c->current = std::move(c->events.front());
    c->events.pop_front();
    c->has_current = true;
    return c->current;
}

std::string status_string(const Client* c) {
    if (!c) return "lsp: off";
    switch (c->state) {
    case State::Starting: return "lsp: starting";
    case State::Initializing: return "lsp: initializing";
    case State::Ready:
        return c->server_info.empty() ? "lsp: ready"
                                      : "lsp: ready (" + std::string(c->server_info) + ")";
    case State::ShuttingDown: return "lsp: shutting down";
    case State::Stopped: return "lsp: stopped";
    case State::Error:
        return c->error_text.empty() ? "lsp: error"
                                     : "lsp: error (" + std::string(c->error_text) + ")";
    }
    return "lsp: ?";
}

void _send_request(Client* c, int64_t id, std::string_view method, std::string_view params) {
    send_built(c, &id, method, params);
}

void _send_notification(Client* c, std::string_view method, std::string_view params) {
    send_built(c, nullptr, method, params);
}

// Builds the same message as `_send_notification`, but straight in the pool, without the 4096-byte
// stack buffer.
void _send_notification_heap(Client* c, std::string_view method, std::string_view params) {
    std::pmr::string msg(pool());
    msg.reserve(method.size() + params.size() + 64);
    build_message(msg, nullptr, method, params);
    jsonrpc::write_message(c->framer, msg);
}

// The arena belongs to the caller until `_give_back_arena` or until an event carries it. The one
// returned last is reused first.
Message_Arena* _acquire_arena(Client* c) {
    if (!c->arena_pool.empty()) {
        Message_Arena* a = c->arena_pool.back();
        c->arena_pool.pop_back();
        a->reset();
        return a;
    }
    void* block = pool()->allocate(sizeof(Message_Arena), alignof(Message_Arena));
    return new (block) Message_Arena();
}

// Resetting here, and not just on the next use, returns the blocks of a large message to the
// editor pool while the arena lies idle. Beyond arena_pool_limit the arena is destroyed. Null is
// ignored.
void _give_back_arena(Client* c, Message_Arena* a) {
    if (!a) return;
    if (c->arena_pool.size() >= arena_pool_limit) {
        destroy_arena(a);
        return;
    }
    a->reset();
    c->arena_pool.push_back(a);
}

// Clears the event's pointer afterwards, so releasing the same event twice gives the arena back
// once.
void _release_arena(Client* c, Event& e) {
    Message_Arena* a = arena_of(e);
    if (!a) return;
    _give_back_arena(c, a);
    std::visit(
        [](auto& v) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                v._arena = nullptr;
        },
        e);
}

// The lock is needed because the table is shared with the inbound side. Noting an id again
// replaces its kind.
void _note_request(Request_Kinds* kinds, int64_t id, Request_Kind kind) {
    if (!kinds) return;
    std::lock_guard<std::mutex> hold(kinds->lock);
    kinds->kinds[id] = kind;
}

// Looks up and removes under one lock, so a kind is handed out once; an unknown id, or one already
// taken, gives None.
Request_Kind _take_request(Request_Kinds* kinds, int64_t id) {
    if (!kinds) return Request_Kind::None;
    std::lock_guard<std::mutex> hold(kinds->lock);
    auto it = kinds->kinds.find(id);
    if (it == kinds->kinds.end()) return Request_Kind::None;
    Request_Kind kind = it->second;
    kinds->kinds.erase(it);
    return kind;
}

// Events already queued stay and can still be popped. With `pending` empty, a late answer no
// longer matches a request.
void _fail(Client* c, std::string_view reason) {
    _set_str(c->error_text, reason);
    c->state = State::Error;
    c->token_request_uris.clear();
    c->pending.clear();
}

// The copy is made before the field changes, so `text` may point into the field itself. It uses
// the field's own allocator because swapping pmr strings requires equal ones.
void _set_str(std::pmr::string& field, std::string_view text) {
    std::pmr::string fresh(text, field.get_allocator());
    field.swap(fresh);
}

// Swapping with an empty string gives the memory back, where clear() would keep the capacity.
void _free_str(std::pmr::string& field) {
    std::pmr::string empty(field.get_allocator());
    field.swap(empty);
}

// A double is cut toward zero, so 3.7 reads as 3. A missing key, a value that is not a number or a
// double out of range gives the fallback.
int64_t _json_int(const boost::json::object& o, std::string_view key, int64_t fallback) {
    const boost::json::value* v = o.if_contains({key.data(), key.size()});
    if (!v) return fallback;
    if (v->is_int64()) return v->get_int64();
    if (v->is_uint64()) return int64_t(v->get_uint64());
    if (v->is_double()) {
        double d = v->get_double();
        // Out-of-range floats would be undefined to convert.
        if (d >= -9.2e18 && d <= 9.2e18) return int64_t(d);
        return fallback;
    }
    return fallback;
}

int64_t _json_position(const boost::json::object& o, std::string_view key, int64_t fallback) {
    return _json_position_value(o.if_contains({key.data(), key.size()}), fallback);
}

// Forces a number into 0 to position_max instead of rejecting it: -3 becomes 0, 2.9 becomes 2 and
// 1e30 becomes position_max. The fallback is for a missing value or one that is not a number.
int64_t _json_position_value(const boost::json::value* v, int64_t fallback) {
    if (!v) return fallback;
    if (v->is_int64()) return std::clamp<int64_t>(v->get_int64(), 0, position_max);
    // Boost.JSON's parser uses uint64 just for integers too large for int64, so the value is past
    // the end already.
    if (v->is_uint64()) return position_max;
    if (v->is_double()) {
        double d = v->get_double();
        // Written as a negation so that NaN also ends at 0 and does not reach the conversion.
        if (!(d > 0)) return 0;
        return d >= double(position_max) ? position_max : int64_t(d);
    }
    return fallback;
}

} // namespace lsp
