#pragma once
#include <boost/json/fwd.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory_resource>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/jsonrpc/framer.h"
#include "core/jsonrpc/json_string.h"
#include "core/lsp/arena.h"

// One language-server connection as a byte-in, byte-out state machine: `feed` takes what the
// server wrote, `pop_outbound` gives what to write to it, `pop_event` hands out what happened.
// It touches no process or pipe. UI thread only; the reading of messages (inbound.h) may run
// elsewhere.
namespace lsp {

enum class State : int64_t {
    Starting = 0,
    Initializing = 1,
    Ready = 2,
    ShuttingDown = 3,
    Stopped = 4,
    Error = 5,
};

enum class Request_Kind : uint8_t {
    None = 0,
    Definition = 1,
    Hover = 2,
    Completion = 3,
    Signature_Help = 4,
    References = 5,
    Document_Symbols = 6,
    Workspace_Symbols = 7,
    Semantic_Tokens = 8,
};

enum class Severity : uint8_t { Error = 1, Warning = 2, Info = 3, Hint = 4 };

enum class Event_Kind : int32_t {
    None = 0,
    Diagnostics = 1,
    Log = 2,
    Definition = 3,
    Hover = 4,
    Completion = 5,
    SignatureHelp = 6,
    References = 7,
    DocumentSymbols = 8,
    WorkspaceSymbols = 9,
    SemanticTokens = 10,
};

// Event contents live in the arena of the message they came from.
struct Diagnostic {
    int64_t line = 0;
    int64_t col_start = 0;
    int64_t col_end = 0;
    Severity severity = Severity::Error;
    std::string_view message;
};

struct Location {
    std::string_view uri;
    int64_t line = 0;
    int64_t col = 0;
    std::string_view name;
    int32_t kind = 0;
};

struct Completion_Item {
    std::string_view label, detail, documentation, insert_text, sort_text, filter_text;
    int32_t kind = 0;
    bool preselect = false;
    bool deprecated = false;
};

struct Signature {
    std::string_view label;
    std::span<std::string_view> parameter_labels;
    int64_t active_parameter = -1;
};

struct Semantic_Token {
    int32_t line = 0;
    int32_t col = 0;
    int32_t length = 0;
    uint32_t type_idx = 0;
    uint32_t mods = 0;
};

struct Event_Diagnostics {
    Message_Arena* _arena = nullptr;
    std::string_view uri;
    std::span<Diagnostic> items;
};
struct Event_Log {
    Message_Arena* _arena = nullptr;
    std::string_view message;
};
struct Event_Definition {
    Message_Arena* _arena = nullptr;
    std::string_view uri;
    int64_t line = 0;
    int64_t col = 0;
};
struct Event_Hover {
    Message_Arena* _arena = nullptr;
    std::string_view text;
};
struct Event_Completion {
    Message_Arena* _arena = nullptr;
    int64_t request_id = 0;
    std::span<Completion_Item> items;
};
struct Event_Signature_Help {
    Message_Arena* _arena = nullptr;
    int64_t request_id = 0;
    std::span<Signature> signatures;
    int64_t active_signature = -1;
};
struct Event_Locations {
    Message_Arena* _arena = nullptr;
    int64_t request_id = 0;
    Event_Kind kind = Event_Kind::None;
    std::span<Location> items;
};
struct Event_Semantic_Tokens {
    Message_Arena* _arena = nullptr;
    int64_t request_id = 0;
    std::string_view uri;
    std::span<Semantic_Token> items;
    std::string_view result_id;
    bool has_result = false;
};

// Index 0 is "no event"; the other indexes are the event tags 1..8.
using Event =
    std::variant<std::monostate, Event_Diagnostics, Event_Log, Event_Definition, Event_Hover,
                 Event_Completion, Event_Signature_Help, Event_Locations, Event_Semantic_Tokens>;

constexpr size_t arena_pool_limit = 8;

struct Inbound;
struct Inbound_Message;

// The kinds of the requests a client sent, for the thread that reads the server's output to
// decode their answers: the client adds each request as it sends it, the reader takes it out when
// the answer comes. The client still decides whether an answer is wanted when it applies it.
struct Request_Kinds {
    std::mutex lock;
    std::pmr::map<int64_t, Request_Kind> kinds;
    explicit Request_Kinds(std::pmr::memory_resource* memory) : kinds(memory) {}
};
void _note_request(Request_Kinds* kinds, int64_t id, Request_Kind kind);
// The kind of request `id`, taken out; None when it is not there.
Request_Kind _take_request(Request_Kinds* kinds, int64_t id);

struct Client {
    State state = State::Starting;
    jsonrpc::Framer framer;
    int64_t next_id = 1;
    int64_t initialize_id = 0;
    int64_t shutdown_id = 0;
    std::pmr::string root_uri;
    std::pmr::string server_info;
    std::pmr::string error_text;
    std::pmr::deque<Event> events;
    Event current;
    bool has_current = false;
    std::pmr::map<int64_t, Request_Kind> pending;
    bool utf8_positions = true;
    std::pmr::string trigger_characters;
    std::pmr::vector<std::pmr::string> token_types;
    std::pmr::vector<std::pmr::string> token_modifiers;
    bool semantic_full = false;
    bool semantic_range = false;
    bool semantic_delta = false;
    std::pmr::map<int64_t, std::pmr::string> token_request_uris;
    std::pmr::vector<Message_Arena*> arena_pool;
    // Reads what `feed` is given; a reader thread that parses the server's output has its own.
    Inbound* inbound = nullptr;
    Request_Kinds* request_kinds = nullptr;

    explicit Client(std::pmr::memory_resource* memory);
};

// nullptr when the pool refuses the record.
Client* create();
void destroy(Client* client);
// Sends the initialize request; only from Starting. `root_path` may be empty. A non-empty
// `initialization_options` is a JSON value the caller built, sent as the request's
// initializationOptions.
void initialize(Client* client, const char* root_path,
                std::string_view initialization_options = {});

// Takes bytes the server wrote; complete messages are dispatched at once.
void feed(Client* client, std::string_view bytes);
// Takes messages another thread read from the server's output (a batch through `next`), in
// order, as `feed` would have dispatched them; their arenas become the client's.
void feed_parsed(Client* client, Inbound_Message* messages);
// Moves up to out.size() bytes of framed outgoing messages into `out`.
size_t pop_outbound(Client* client, std::span<char> out);
// The oldest queued event, or a monostate. It stays valid until the next pop or destroy.
const Event& pop_event(Client* client);

std::string status_string(const Client* client);

void _send_request(Client* client, int64_t id, std::string_view method, std::string_view params);
void _send_notification(Client* client, std::string_view method, std::string_view params);
void _send_notification_heap(Client* client, std::string_view method, std::string_view params);
inline void _write_json_string(std::pmr::string& out, std::string_view text) {
    jsonrpc::write_json_string(out, text);
}
inline void _write_json_string(std::string& out, std::string_view text) {
    jsonrpc::write_json_string(out, text);
}
Message_Arena* _acquire_arena(Client* client);
void _release_arena(Client* client, Event& event);
void _give_back_arena(Client* client, Message_Arena* arena);
void _fail(Client* client, std::string_view reason);
void _set_str(std::pmr::string& field, std::string_view text);
void _free_str(std::pmr::string& field);
int64_t _json_int(const boost::json::object& object, std::string_view key, int64_t fallback);
// A position's line or character: a number outside 0..2^31-1 (the protocol's unsigned integer)
// is clamped into it; `fallback` when the member is absent or not a number.
constexpr int64_t position_max = 2147483647;
int64_t _json_position(const boost::json::object& object, std::string_view key, int64_t fallback);
// The same for a value itself (`fallback` when it is null or not a number).
int64_t _json_position_value(const boost::json::value* value, int64_t fallback);

// Whether a message answers one of ours (an id and no method): only the client can decode it.
bool _is_response(const boost::json::object& message);
// A notification's event (a log or the diagnostics of a document), its contents in the arena;
// a monostate for anything else. Depends on nothing but the message: any thread.
Event _decode_notification(const boost::json::object& message, Message_Arena* arena);
// The id of an answer (-1 when it has none that is a number).
int64_t _answer_id(const boost::json::object& message);
// An answer to a request of `kind` as its event (a monostate for a kind with none); its contents
// in the arena, a semantic-token event's document left for the client to fill. Any thread.
Event _decode_answer(Request_Kind kind, int64_t id, const boost::json::object& message,
                     Message_Arena* arena);
// Queues the event of the answer to request `id`, with what only the client knows filled in.
void _take_answer(Client* client, int64_t id, Event event, Message_Arena* arena);
// Receive side: one parsed message. Responses to the initialize and shutdown requests move the
// state; log and diagnostics notifications queue events; requests from the server are not
// answered.
void _dispatch(Client* client, const boost::json::object& message, Message_Arena* arena);
// Hover contents as plain text: a markup or marked-string value, a string, or the non-empty
// parts of an array joined by blank lines (allocated in the arena).
std::string_view _extract_hover_text(const boost::json::value& contents, Message_Arena* arena);

} // namespace lsp
