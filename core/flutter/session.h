#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One flutter run (`flutter run --machine`, the daemon protocol on stdin and stdout) or dart run
// (its start-up banners scanned from stdout). Bytes in, bytes out: the host feeds the run's
// stdout and drains the daemon requests into its stdin; the session touches no process or pipe.
// UI thread only.
namespace flutter {

enum class State : int64_t { Off = 0, Starting = 1, Running = 2, Stopping = 3, Error = 4 };

enum class Event_Kind : int32_t {
    None = 0,
    DevicesReady = 1,
    LogAppended = 2,
    AppStarted = 3,
    AppStopped = 4,
    Exited = 5,
    VmServiceReady = 6,
    ReloadComplete = 7,
    DevToolsReady = 8,
};

enum class Pending_Kind : uint8_t { Restart = 1, Stop = 2, Devtools_Serve = 3 };

struct Pending {
    int64_t id = 0;
    Pending_Kind kind = Pending_Kind::Restart;
};

// One target of `flutter devices --machine`; the strings live in the session's device arena.
struct Device {
    std::string_view id;
    std::string_view name;
    std::string_view platform;
    std::string_view category;
    bool emulator = false;
};

// The run log is kept to this many bytes, cut at line starts.
constexpr size_t log_cap = 0x100000;
// The longest stdout line kept whole. A longer one is logged as its first line_cap bytes (never
// splitting a UTF-8 character) and line_cut_marker; what follows, up to its line feed, is dropped.
constexpr size_t line_cap = 0x40000;
constexpr std::string_view line_cut_marker = " \xE2\x80\xA6 [line cut at 256 KiB]";

struct Session {
    State state = State::Off;
    int64_t mode = 0; // 0 flutter run, 1 dart run
    std::string app_id;
    std::string line_buf;
    // The first line_scanned bytes of line_buf hold no line feed; dropping_line: the rest of a
    // cut line is skipped up to its line feed.
    size_t line_scanned = 0;
    bool dropping_line = false;
    std::string outbound;
    // The run log is log_buf from log_start on; what lies before was cut and is dropped in bulk.
    std::string log_buf;
    size_t log_start = 0;
    int64_t log_version = 0;
    int64_t next_id = 1;
    std::unordered_map<int64_t, Pending> pending;
    std::vector<Device> devices;
    std::pmr::monotonic_buffer_resource device_arena{65536};
    std::deque<Event_Kind> events;
    std::string error;
    std::string vm_uri;
    std::string devtools_url;
    bool has_last_event = false;
    Event_Kind last_event = Event_Kind::None;
};

Session* create();
void destroy(Session* s);

// Reset for a new flutter run (state Starting) or dart run (state Running).
void begin_session(Session* s);
void begin_dart_session(Session* s);

// Appends a stdout chunk and handles every complete line.
void feed_bytes(Session* s, std::string_view bytes);

struct Popped {
    Event_Kind kind = Event_Kind::None;
    bool ok = false;
};
// The oldest queued event, removed.
Popped pop_event(Session* s);

// Moves up to 4096 bytes of queued daemon requests into `buf`; the count moved.
size_t pop_outbound(Session* s, char (&buf)[4096]);

void _send_line(Session* s, std::string_view line);
void _write_json_string(std::string& out, std::string_view text);
// Queues app.restart; false (nothing queued) unless the app runs with a known id.
bool _send_restart(Session* s, bool full);
// Queues app.stop when the app runs with a known id.
void stop(Session* s);
// Queues devtools.serve unless one is already waiting for its answer.
void request_devtools(Session* s);
void set_error(Session* s, std::string_view text);
void _append_log_bytes(Session* s, std::string_view bytes);
// The run log shown in the output pane.
std::string_view log_view(const Session* s);
std::string devtools_url_build(std::string_view host, int64_t port, std::string_view vm_uri);
bool _devtools_pending(const Session* s);
void _take_devtools_pending(Session* s);
// The run ended: state Off, the exit text logged, Exited queued.
void end_session(Session* s, std::string_view exit_text);

// Rebuilds the device list from the output of `flutter devices --machine` and queues
// DevicesReady; false when the output holds no JSON array.
bool set_devices_json(Session* s, std::string_view text);
void _clear_devices(Session* s);

} // namespace flutter
