#pragma once
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <memory_resource>

#include "core/app_memory/app_memory.h"
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/debug/backend.h"
#include "core/jsonrpc/framer.h"
#include "core/jsonrpc/json_string.h"

// The debugger session: a Debug Adapter Protocol client as a byte-in, byte-out state machine
// (`feed`, `pop_outbound`, `pop_event`). It touches no process or pipe. UI thread only.
namespace debug {

enum class State : int64_t {
    Stopped = 0,
    Starting = 1,
    Running = 2,
    Paused = 3,
    Stopping = 4,
    Error = 5
};

enum class Request_Kind : uint8_t {
    None = 0,
    Initialize = 1,
    Launch = 2,
    SetBreakpoints = 3,
    ConfigurationDone = 4,
    Continue = 5,
    Next = 6,
    StepIn = 7,
    StepOut = 8,
    StackTrace = 9,
    Disconnect = 10,
    Scopes = 11,
    Variables = 12,
    EvaluateWatch = 13,
    EvaluateUser = 14,
    ExpandLocal = 15,
    ExpandWatch = 16,
    ExpandWatchChild = 17,
    EvaluateHover = 18,
    EvaluateInline = 19,
    SetVariable = 20,
    SetExpression = 21,
    ExpandTip = 22,
    EvaluateMemAddr = 23,
    ReadMemory = 24,
    EvaluateMemCmd = 25,
};

struct Pending_Request {
    Request_Kind kind = Request_Kind::None;
    int64_t key = 0;
    int64_t extra = 0;
};

// One incoming message's memory: the parsed JSON and every string an event copies lives here.
struct Arena {
    struct Pool_Upstream : boost::json::memory_resource {
        void* do_allocate(size_t n, size_t align) override;
        void do_deallocate(void* p, size_t n, size_t align) override;
        bool do_is_equal(const boost::json::memory_resource& other) const noexcept override;
        // Bytes asked of the pool over the arena's life.
        size_t requested = 0;
    };
    Pool_Upstream upstream;
    // Most messages fit here, so they cost no allocation at all.
    alignas(16) unsigned char first_block[16384];
    boost::json::monotonic_resource resource;
    boost::json::value root;

    Arena();
    std::string_view copy(std::string_view text);
    void reset();
};

struct Frame {
    int64_t id = 0;
    std::pmr::string name{app_memory::pool_resource()};
    std::pmr::string file{app_memory::pool_resource()}; // slashes
    int64_t line = 0;                                   // 0-based
};

// A frame of a pause event; its strings live in the event's arena.
struct Frame_Ref {
    int64_t id = 0;
    std::string_view name;
    std::string_view file;
    int64_t line = 0;
};

struct Event_Paused {
    Arena* _arena = nullptr;
    std::string_view file;
    int64_t line = 0;
    int64_t thread_id = 0;
    std::string_view reason;
    std::span<const Frame_Ref> frames;
};
struct Event_Exited {
    int64_t exit_code = 0;
};
struct Event_Terminated {};
struct Event_Output {
    Arena* _arena = nullptr;
    std::string_view category;
    std::string_view text;
};
struct Event_EvalResult {
    Arena* _arena = nullptr;
    bool ok = false;
    bool for_hover = false;
    bool for_inline = false;
    std::string_view text;
    std::string_view type_;
    int64_t var_ref = 0;
};
struct Event_MemResult {
    Arena* _arena = nullptr;
    bool ok = false;
    uint64_t address = 0;
    std::span<const uint8_t> data;
    int64_t unreadable = 0;
    std::string_view text;
};
struct Event_Navigate {
    Arena* _arena = nullptr;
    std::string_view file;
    int64_t line = 0;
    int64_t column = 0;
};

// The variant's index is the event's tag (1..7); index 0 is never queued.
using Event = std::variant<std::monostate, Event_Paused, Event_Exited, Event_Terminated,
                           Event_Output, Event_EvalResult, Event_MemResult, Event_Navigate>;

constexpr uint64_t event_tag(const Event& e) {
    return e.index();
}
// The arena slot of an event whose tag carries one (1, 4, 5, 6, 7), else nil.
Arena** event_arena(Event& e);

constexpr size_t output_cap = 1048576;
constexpr size_t ansi_stash_cap = 4096;
constexpr size_t arena_pool_cap = 8;

template <typename K, typename V> using Pool_Map = std::pmr::unordered_map<K, V>;

struct Client {
    State state = State::Starting;
    bool supports_set_variable = false;
    bool supports_set_expression = false;
    bool supports_read_memory = false;
    int64_t locals_ref = 0;
    int64_t stop_generation = 0;
    jsonrpc::Framer framer;
    // The adapter's output could not be framed: no later byte of it can be, and none is kept.
    bool framing_failed = false;
    int64_t next_seq = 1;
    int64_t initialize_seq = 0;
    int64_t launch_seq = 0;
    int64_t configuration_done_seq = 0;
    int64_t disconnect_seq = 0;
    int64_t thread_id = 0;
    std::pmr::string program{app_memory::pool_resource()};
    std::pmr::string error_text{app_memory::pool_resource()};
    std::pmr::string stop_file{app_memory::pool_resource()};
    int64_t stop_line = 0;
    std::pmr::string stop_reason{app_memory::pool_resource()};
    // events[events_head..] are queued; the ones before were popped.
    std::pmr::vector<Event> events;
    size_t events_head = 0;
    Event current;
    bool has_current = false;
    // The log is output[output_start..]; the dropped front is reclaimed in bulk.
    std::pmr::string output{app_memory::pool_resource()};
    size_t output_start = 0;
    int64_t output_serial = 0;
    int64_t output_dropped_lines = 0;
    std::pmr::string ansi_stash{app_memory::pool_resource()};
    Pool_Map<int64_t, Pending_Request> pending;
    Pool_Map<int64_t, std::pmr::string> bp_request_paths;
    Pool_Map<int64_t, std::pmr::vector<int64_t>> bp_request_indices;
    std::pmr::string stop_pending_reason{app_memory::pool_resource()};
    int64_t stop_pending_thread = 0;
    bool stop_pending = false;
    std::pmr::vector<Frame> frames;
    int64_t selected_frame = -1;
    int64_t selected_frame_id = 0;
    std::pmr::string selected_frame_name{app_memory::pool_resource()};
    int64_t mem_generation = 0;
    std::pmr::string mem_expression{app_memory::pool_resource()};
    int64_t mem_count = 0;
    int64_t mem_offset = 0;
    Backend_Kind backend = Backend_Kind::Dap;
    void* backend_data = nullptr;
    Backend_Procs procs;
    std::pmr::vector<Arena*> arena_pool;
    // The arena of the message being handled; nil outside `feed`.
    Arena* msg_arena = nullptr;

    Client();
};

Client* create();
void destroy(Client* client);

// Sends "initialize" and "launch" back to back; only in Starting.
void initialize(Client* client, std::string_view program, std::string_view cwd,
                std::span<const std::string_view> arguments);
void _send_request(Client* client, int64_t seq, std::string_view command,
                   std::string_view arguments, Request_Kind kind, int64_t key, int64_t extra);
// Takes the next seq and sends; returns the seq.
int64_t _request(Client* client, std::string_view command, std::string_view arguments,
                 Request_Kind kind, int64_t key = 0, int64_t extra = 0);

// One chunk of adapter output: frames, parses and handles every complete message in it.
void feed(Client* client, std::string_view bytes);
// Moves up to out.size() framed outgoing bytes into `out`; 0 when none is queued.
size_t pop_outbound(Client* client, std::span<char> out);
// The event stays valid until the next call; nil when the queue is empty.
Event* pop_event(Client* client);

size_t queued_events(const Client* client);
// The kept output log (at most 1 MiB of whole lines unless one append alone is longer).
std::string_view output_text(const Client* client);

Arena* _acquire_arena(Client* client);
// The frames as a pause event carries them, copied into the arena.
std::span<const Frame_Ref> _copy_frames(Arena* arena, const std::pmr::vector<Frame>& frames);
void _release_arena(Client* client, Event& event);
void _queue(Client* client, Event event);

void _fail(Client* client, std::string_view text);
void _log(Client* client, std::string_view text);
void _append_log_output(Client* client, std::string_view text);
void _append_log_bytes(Client* client, std::string_view bytes);
std::pmr::string _clone_path(std::string_view path);
inline void _write_json_string(std::pmr::string& out, std::string_view text) {
    jsonrpc::write_json_string(out, text);
}

// Clears the stop location, the locals and the frames (continued, terminated, resume).
void _clear_stop_location(Client* client);
void _clear_frames(Client* client);

std::string status_string(const Client* client);
bool _is_running_or_paused(const Client* client);

void _dispatch(Client* client, const boost::json::object& message);
void _handle_event(Client* client, std::string_view event, const boost::json::object& body);
void _on_stopped(Client* client, std::string_view reason, int64_t thread_id,
                 const boost::json::object& body);

void shutdown_globals();

} // namespace debug
