/*
 * Runs a loopback MCP server and advertises it through files and environment variables, so that
 * local clients can find its port and token. service_step drives this on the UI thread: it
 * compares the setting with the running state, calls start or stop, then ticks the protocol. start
 * has to store the token and port before write_files, which reads both back from the shared state.
 * stop takes the advertisements away again and wakes the connection threads, but does not wait for
 * them to end.
 */
#include "core/mcpserver/server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/api/paths.h"
#include "core/api/value.h"
#include "core/editor/cmd_files.h"
#include "core/editor/commands.h"
#include "core/editor/run_command.h"
#include "core/elog/elog.h"
#include "core/host/pane_actions.h"
#include "core/mcp/proposals.h"
#include "core/mcp/protocol.h"
#include "core/project/project.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/random.h"
#include "platform/threads.h"

namespace editor {
bool mcp_server_up = false;
} // namespace editor

namespace mcpserver {

std::atomic<bool> running{false};
bool start_failed = false;
std::atomic<int> listener{-1};
std::atomic<int> port{0};
std::atomic<Post_Proc> post_hook{nullptr};
std::string lock_path;
std::string discovery_path;
// Goes up in both start and stop, so the number handed to an accept loop no longer matches once
// its server has been stopped.
std::atomic<uint64_t> generation{0};

namespace {

// The UI thread's message queue; tests put a loop of their own in its place.
Post_Proc g_host_post = platform::event_loop::post_to_ui;
std::mutex g_token_lock;
std::string g_token;

// Plain arrays, so that the exit handler never reads a destroyed string.
char g_exit_lock[4096];
char g_exit_discovery[4096];
bool g_exit_registered = false;

// Leaves dst empty when the path and its terminator do not fit, so 4095 characters is the longest
// path kept. The exit handler skips an empty slot.
void keep_exit_copy(char (&dst)[4096], const std::string& path) {
    dst[0] = '\0';
    if (path.empty() || path.size() >= sizeof dst) return;
    std::memcpy(dst, path.c_str(), path.size() + 1);
}

// Creates the folder and its missing parents, each new one private; the folder itself is made
// private too, since the files in it carry the token.
void make_private_dir(const std::string& dir) {
    // For "/a/b" the parts are "/a" and "/a/b". Starting at 1 keeps the leading slash from giving
    // an empty part, and i == dir.size() stands for the last part, which has no slash after it.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i != dir.size() && dir[i] != '/') continue;
        std::string part = dir.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails S_ISDIR and the
    // mode of its target is left alone, as is a folder owned by another user.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
        ::chmod(dir.c_str(), 0700);
}

std::string url_for(int p) {
    return "http://127.0.0.1:" + std::to_string(p) + "/mcp";
}

std::string json_string(std::string_view s) {
    std::pmr::string out(std::pmr::new_delete_resource());
    api::write_json_string(out, s);
    return std::string(out);
}

} // namespace

void set_post_procedure(Post_Proc proc) {
    g_host_post = proc;
}

Post_Proc post_procedure() {
    return g_host_post;
}

std::string token() {
    std::lock_guard<std::mutex> g(g_token_lock);
    return g_token;
}

std::string runtime_dir_path() {
    std::string base = platform::fs::local_app_data();
    while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    // A base made of nothing but slashes is empty by now too, so "/" gives no folder rather than
    // "/editor".
    if (base.empty()) return {};
    return base + "/editor";
}

std::string private_runtime_dir() {
    std::string dir = runtime_dir_path();
    if (!dir.empty()) make_private_dir(dir);
    return dir;
}

std::string claude_ide_dir() {
    std::string home = platform::fs::home_dir();
    if (home.empty()) return {};
    return home + "/.claude/ide";
}

std::string lock_json(int64_t pid, std::string_view folder, std::string_view tok) {
    std::string out = "{\"pid\":" + std::to_string(pid) + ",\"workspaceFolders\":[";
    // An empty folder gives an empty array, not an array holding an empty string.
    if (!folder.empty()) out += json_string(folder);
    out += "],\"ideName\":" + json_string("Editor");
    // The peer reads this to translate paths; ours use "/".
    out += ",\"transport\":\"ws\",\"runningInWindows\":false";
    out += ",\"authToken\":" + json_string(tok) + "}";
    return out;
}

std::string discovery_json(int64_t pid, int64_t p, std::string_view url, std::string_view tok,
                           std::string_view folder) {
    std::string out = "{\"pid\":" + std::to_string(pid) + ",\"port\":" + std::to_string(p) +
                      ",\"url\":" + json_string(url) + ",\"token\":" + json_string(tok) +
                      ",\"workspaceFolders\":[";
    if (!folder.empty()) out += json_string(folder);
    out += "]}";
    return out;
}

bool _replace_file(const std::string& path, std::string_view text) {
    ::unlink(path.c_str());
    // The old entry was unlinked first, so O_EXCL creates a new file with mode 0600 and fails if
    // the name was taken in between. Truncating an existing file would have kept its old mode and
    // owner.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = platform::fs::write_all(fd, text);
    // close can be the first call to report a failed write, so its result counts as well.
    if (::close(fd) != 0) ok = false;
    return ok;
}

void _remove_files_at_exit() {
    if (g_exit_lock[0]) std::remove(g_exit_lock);
    if (g_exit_discovery[0]) std::remove(g_exit_discovery);
}

void write_files(std::string_view folder) {
    int64_t pid = ::getpid();
    std::string tok = token();
    std::string lock, discovery;
    if (std::string dir = claude_ide_dir(); !dir.empty()) {
        make_private_dir(dir);
        lock = dir + "/" + std::to_string(port.load()) + ".lock";
        // A failed write clears the path; stop and the exit handler both pass over an empty one.
        if (!_replace_file(lock, lock_json(pid, folder, tok))) lock.clear();
    }
    if (std::string dir = private_runtime_dir(); !dir.empty()) {
        discovery = dir + "/mcp-" + std::to_string(pid) + ".json";
        if (!_replace_file(discovery,
                           discovery_json(pid, port.load(), url_for(port.load()), tok, folder)))
            discovery.clear();
    }
    keep_exit_copy(g_exit_lock, lock);
    keep_exit_copy(g_exit_discovery, discovery);
    // atexit registrations add up, so a restart must not register again. The handler reads the
    // arrays at exit and so finds the paths of the latest run.
    if (!g_exit_registered) {
        g_exit_registered = true;
        std::atexit(_remove_files_at_exit);
    }
    lock_path = lock;
    discovery_path = discovery;
}

void start(std::string_view folder) {
    platform::net::Listener l = platform::net::listen_loopback(1000);
    if (l.fd < 0) {
        elog::write(elog::Level::Warn, "core/mcpserver", "cannot listen on 127.0.0.1: " + l.error);
        start_failed = true;
        return;
    }
    unsigned char bytes[32];
    bool have_random = platform::random::fill(bytes, sizeof bytes);
    {
        std::lock_guard<std::mutex> g(conns_lock);
        // Made once and kept across restarts, since stop leaves without waiting for the connection
        // threads that share it.
        if (!conns) conns = new std::vector<Conn*>();
    }
    std::string tok;
    if (have_random) {
        static const char hex[] = "0123456789abcdef";
        // The 32 bytes become 64 hex digits, high half first: 0xa7 gives "a7".
        for (unsigned char b : bytes) {
            tok.push_back(hex[b >> 4]);
            tok.push_back(hex[b & 15]);
        }
    }
    {
        std::lock_guard<std::mutex> g(g_token_lock);
        g_token = tok;
    }
    listener = l.fd;
    port = l.port;
    uint64_t gen = ++generation;
    post_hook = g_host_post;
    lock_path.clear();
    discovery_path.clear();
    running = true;
    mcp::send_hook = send;
    write_files(folder);
    std::string url = url_for(l.port);
    ::setenv("EDITOR_MCP_URL", url.c_str(), 1);
    ::setenv("EDITOR_MCP_TOKEN", tok.c_str(), 1);
    struct Args {
        int fd;
        uint64_t gen;
    };
    // Belongs to the new thread once the spawn succeeds and is deleted there after the accept loop
    // returns; when no thread was made it is deleted below.
    auto* args = new Args{l.fd, gen};
    // Counted before the thread exists, so that a wait cannot see zero while it is still starting.
    // A failed spawn takes the count back.
    live_threads += 1;
    bool spawned = platform::threads::spawn_detached(
        [](void* p) {
            auto* a = static_cast<Args*>(p);
            _accept_loop(a->fd, a->gen);
            delete a;
            _thread_ended();
        },
        args);
    if (!spawned) {
        _thread_ended();
        delete args;
        // Has an effect because running is already true; it takes back the files, the variables
        // and the send hook set above.
        stop();
        start_failed = true;
        return;
    }
    elog::write(elog::Level::Info, "core/mcpserver",
                "MCP server on 127.0.0.1:" + std::to_string(l.port));
}

void stop() {
    if (!running) return;
    running = false;
    mcp::send_hook = nullptr;
    // The loop below relies on conn_closed taking the client off this list.
    std::vector<mcp::Client>& clients = mcp::_init();
    while (!clients.empty()) mcp::conn_closed(clients.back().conn_id);
    if (!lock_path.empty()) std::remove(lock_path.c_str());
    if (!discovery_path.empty()) std::remove(discovery_path.c_str());
    // The file is gone, so the exit handler must not remove another one that has taken its name
    // since.
    g_exit_lock[0] = '\0';
    g_exit_discovery[0] = '\0';
    ::unsetenv("EDITOR_MCP_URL");
    ::unsetenv("EDITOR_MCP_TOKEN");
    int fd = listener.exchange(-1);
    // Raised before the shutdown, so that an accept loop woken by it already finds its generation
    // out of date.
    ++generation;
    // On Linux closing a descriptor does not wake a thread blocked in accept on it; the shutdown
    // does.
    platform::net::shutdown_both(fd);
    platform::net::close_socket(fd);
    std::lock_guard<std::mutex> g(conns_lock);
    if (!conns) return;
    // The sockets are shut down, not closed, and the entries stay, since connection threads may
    // still be using them. closed is set under the connection's own lock, so a waiter woken by the
    // notify sees it.
    for (Conn* c : *conns) {
        std::lock_guard<std::mutex> cg(c->lock);
        if (!c->closed) {
            c->closed = true;
            platform::net::shutdown_both(c->socket);
        }
        c->cond.notify_all();
    }
}

std::string workspace_folder() {
    if (project::is_loaded()) {
        std::string root(project::root_if_loaded());
        if (!root.empty()) return root;
    }
    return api::working_dir();
}

void service_step(bool mcp_setting) {
    bool up = running && port != 0;
    // start_failed prevents a new try on each pass; turning the setting off clears it, so off and
    // on again gives one more try.
    if (mcp_setting && !up && !start_failed && !running) start(workspace_folder());
    if (!mcp_setting) {
        if (up) stop();
        start_failed = false;
    }
    editor::mcp_server_up = running && port != 0;
    if (!editor::mcp_server_up) return;
    // Both values are taken before the tick, which may change them: a different proposal count or
    // a mention that was waiting asks for a repaint.
    const size_t pending = mcp::proposal_count();
    const bool mention = editor::pending_mention != nullptr;
    mcp::tick();
    if ((pending != mcp::proposal_count() || mention) && mcp::repaint_hook) mcp::repaint_hook();
}

std::string status_text(bool mcp_setting) {
    if (!mcp_setting) return "MCP server off (:set mcp)";
    if (running && port != 0)
        return "MCP server: " + url_for(port) +
               " \xE2\x80\x94 `claude` finds it with /ide; other clients: editor --mcp-stdio";
    return "MCP server: could not start (see ~/.editor.log)";
}

} // namespace mcpserver
