#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace boost::json {
class value;
}
namespace netproto {
struct Request;
}

// The MCP server: its life (start, stop, the token, the lock and discovery files, the environment
// of child programs) and its transport (the accept loop, one thread per connection, HTTP POST).
// Start, stop and send run on the UI thread; the other threads only move bytes.
namespace editor {
// True while the MCP server runs with a known port (set by the per-pass step).
extern bool mcp_server_up;
} // namespace editor

namespace mcpserver {

constexpr int max_conns = 32;
constexpr int64_t max_body = 67108864;

// Runs a procedure with its argument on the UI thread later; false when it cannot be posted.
using Post_Proc = bool (*)(void (*procedure)(void* argument), void* argument);

struct Conn {
    int64_t id = 0;
    int socket = -1;
    std::atomic<bool> is_websocket{false};
    std::mutex lock;
    std::condition_variable cond;
    std::mutex send_lock;
    std::deque<std::string> outbound;
    bool closed = false;
    std::atomic<int32_t> refs{1};
};

enum class Ui_Kind : int64_t { Opened = 0, Message = 1, Closed = 2 };
// A message's body parsed on the thread that read it, in memory of its own.
struct Parsed_Body;
struct Parsed_Body_Free {
    void operator()(Parsed_Body* body) const;
};
struct Ui_Message {
    Conn* conn = nullptr;
    Ui_Kind kind = Ui_Kind::Opened;
    std::string text;
    // A Message's document (its text is then empty): the UI thread only answers it.
    std::unique_ptr<Parsed_Body, Parsed_Body_Free> body;
};
// Any thread: the text is parsed and let go.
Parsed_Body* parse_body(std::string text);
// The body's document; nullptr when the text was not JSON.
const boost::json::value* parsed_document(const Parsed_Body* body);

extern std::atomic<bool> running;
extern bool start_failed;
extern std::atomic<int> listener;
extern std::atomic<int> port;
// Set by start to the host's post-to-UI procedure (the one given to set_post_procedure).
extern std::atomic<Post_Proc> post_hook;
extern std::string lock_path;
extern std::string discovery_path;

// The host's procedure that start installs as post_hook (windows.post_to_ui in the program).
void set_post_procedure(Post_Proc proc);
// The procedure set_post_procedure was given (nullptr before).
Post_Proc post_procedure();

// The token of the running server (a copy; empty when none).
std::string token();

// Starts with the workspace folder (may be empty); only the per-pass step calls it.
void start(std::string_view folder);
void stop();
// After a stop: waits up to `ms` milliseconds for the server's threads to end, so that what they
// post on their way out is in the UI thread's queue; false when some are still running.
bool wait_threads(int64_t ms);
// The per-pass step: starts or stops the server by the `mcp` setting and sets
// editor::mcp_server_up. The host calls it once the front end is ready.
void service_step(bool mcp_setting);
// The workspace folder: the project's root when one is loaded and its root is not empty, else the
// working directory, else empty.
std::string workspace_folder();
std::string status_text(bool mcp_setting);

std::string private_runtime_dir();
// The same folder's path, with nothing created and no mode changed.
std::string runtime_dir_path();
std::string claude_ide_dir();
std::string lock_json(int64_t pid, std::string_view folder, std::string_view token);
std::string discovery_json(int64_t pid, int64_t port, std::string_view url, std::string_view token,
                           std::string_view folder);
void write_files(std::string_view folder);
bool _replace_file(const std::string& path, std::string_view text);
void _remove_files_at_exit();

// Transport.
void _accept_loop(int listener_fd, uint64_t generation);
Conn* _new_conn(int socket);
void _conn_proc(Conn* conn);
// Runs proc(conn) on a detached thread counted in live_threads; false when none could be made.
bool _spawn_conn_thread(void (*proc)(Conn* conn), Conn* conn);
// The last step of a counted thread: the count goes down and wait_threads hears of it.
void _thread_ended();
bool _post(Conn* conn, Ui_Kind kind, std::string text);
// A message read from the connection: parsed here, on the reading thread, then posted.
bool _post_message(Conn* conn, std::string text);
void http_reply(int fd, std::string_view status, std::string_view body,
                std::string_view content_type);
// An error reply with the content type "text/plain".
void error_reply(int fd, std::string_view status, std::string_view body);
// The WebSocket side of a connection whose upgrade request passed the checks: the handshake, the
// reading of frames on the connection thread, and the writer thread.
void _serve_ws(Conn* conn, const netproto::Request& request, std::string leftover);
void _ws_writer(Conn* conn);
void send(int64_t conn_id, std::string_view text);
void _release(Conn* conn);
void _close_conn(Conn* conn);
// The UI thread's entry for a posted Ui_Message.
void _on_ui(void* message);

// The connection list and its lock.
extern std::mutex conns_lock;
extern std::vector<Conn*>* conns;
// Server threads still running (accept and connection threads).
extern std::atomic<int> live_threads;
extern std::atomic<uint64_t> generation;

} // namespace mcpserver
