/*
 * Serves requests from a hook program over a Unix socket and sends back one-line verdicts. A start
 * call makes the socket and a server thread; that thread takes a client, reads its request, posts
 * it to the UI thread and ends. The UI thread then either settles the request at once or parks the
 * connection until an answer comes, and afterwards starts a new server thread for the next client.
 * The listening descriptor moves back and forth between the record and the running thread, so a
 * record has one request in hand at a time. The rest finds the hook program and writes the
 * settings file that names it.
 */
#include "windows/workers/chat_hook.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/app_memory/app_memory.h"
#include "core/chat/hook.h"
#include "core/chat/session.h"
#include "core/elog/elog.h"
#include "core/jsonrpc/json_string.h"
#include "platform/clock.h"
#include "platform/local_ipc.h"
#include "platform/process.h"
#include "platform/random.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/chat_proc.h"
#include "windows/workers/payloads.h"

namespace windows {

namespace {

constexpr size_t request_start_size = 8192;
// Checked before a read, not after it, so the held text can pass the cap by up to one buffer less
// a byte: 4194303 held plus 8192 read gives 4202495.
constexpr size_t request_cap = 4194304;

void log_warn(std::string_view text) {
    elog::write(elog::Level::Warn, "win/chat_hook", text);
}

// Follows symbolic links, and turns down directories and other non-regular files.
bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool random_u64(uint64_t& out) {
    return platform::random::fill(&out, sizeof out);
}

// A relative or empty TMPDIR is ignored in favour of /tmp. The result ends in a slash so that a
// file name can be appended directly: "/var/tmp" becomes "/var/tmp/".
std::string temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && tmp[0] == '/' ? tmp : "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}

// Writes the whole line; a client that went away is not an error here.
void write_line(int fd, std::string_view line) {
    while (!line.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would by default end the whole process. A short send is continued by the loop with what
        // is left.
        const ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        line.remove_prefix(size_t(n));
    }
}

// A negative descriptor means there is nobody to answer, so callers may pass an empty pending slot
// without checking it first.
void answer_and_close(int& fd, std::string_view line) {
    if (fd < 0) return;
    write_line(fd, line);
    platform::process::close_fd(fd);
}

// The socket's path exists only while a listener there waits for the next client.
bool path_is_listening(const char* name) {
    struct stat st {};
    return ::lstat(name, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Compares the effective user id the kernel recorded for the peer with this process's own; a
// failed lookup counts as a foreign user.
bool peer_is_us(int conn) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

int64_t monotonic_ms() {
    return platform::clock::monotonic_ns() / 1000000;
}

// Readable also covers a hang-up or socket error, which the following read then reports. Stopped
// also covers a poll that failed for a reason other than a signal.
enum class Wait { Readable, Stopped, Late };

// Waits for readable input while the record is not stopped and the deadline (monotonic ms) has
// not passed.
Wait wait_readable(Chat_Proc& r, int fd, int64_t deadline_ms) {
    for (;;) {
        if (r.stop.load()) return Wait::Stopped;
        const int64_t left = deadline_ms - monotonic_ms();
        if (left <= 0) return Wait::Late;
        pollfd p{fd, POLLIN, 0};
        // Sleeps in slices of at most 100 ms so that a stop request is noticed soon, even with a
        // long deadline. With 5000 ms left it wakes after 100; with 30 left, after 30.
        const int n = ::poll(&p, 1, int(std::min<int64_t>(left, 100)));
        if (n > 0) return Wait::Readable;
        if (n < 0 && errno != EINTR) return Wait::Stopped;
    }
}

} // namespace

std::atomic<int64_t> _hook_request_limit_ms{5000};

namespace {

// The request bytes up to the first line feed, the end of the input or the cap; false when the
// thread is to stop. The hook program sends its whole request as soon as it is connected: a
// client still short of a line feed and of the end of its input at the time limit is dropped
// like a bad request, so that a silent one never holds up the clients behind it.
bool read_request(Chat_Proc& r, int conn, std::string& held) {
    held.reserve(request_start_size);
    char buf[8192];
    // The deadline is fixed once for the whole request, so a client that trickles bytes gains no
    // extra time.
    const int64_t deadline = monotonic_ms() + _hook_request_limit_ms.load();
    while (held.size() < request_cap) {
        const Wait w = wait_readable(r, conn, deadline);
        if (w == Wait::Stopped) return false;
        if (w == Wait::Late) {
            log_warn("hook: a client sent no complete request in time");
            // An empty text makes the caller's prefix check fail, which drops the client while the
            // thread goes on serving.
            held.clear();
            break;
        }
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Scanning the new bytes is enough, since an earlier line feed would have ended the loop.
        // Bytes that arrive after it in the same read are kept in the text.
        const bool line_feed = std::memchr(buf, '\n', size_t(n)) != nullptr;
        held.append(buf, size_t(n));
        if (line_feed) break;
    }
    return true;
}

// The next client of the chat's socket. A listener whose path is gone was already used; a
// client that reached it before its path went is served first, else a new listener takes the
// path. The path goes as soon as a client is taken, so that the next client finds no socket and
// waits for its turn.
int next_client(Chat_Proc& r, int& listener) {
    const char* name = r.hook_pipe_name.data();
    if (listener >= 0 && !path_is_listening(name)) {
        // A zero timeout only asks whether a client is already queued; blocking here would wait on
        // a socket that new clients can no longer find.
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0) return conn;
        }
        platform::process::close_fd(listener);
    }
    // Reached with a negative listener after the used one was closed above, or when none was
    // handed in. On success the path exists again and clients can connect.
    if (listener < 0) listener = chat_hook_pipe_create(name);
    if (listener < 0) return -1;
    for (;;) {
        const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn >= 0) {
            ::unlink(name);
            return conn;
        }
        // A signal or a client that gave up before being accepted is no reason to stop. Other
        // errors close the listener, so a result of -1 leaves the caller nothing to close.
        if (errno != EINTR && errno != ECONNABORTED) {
            log_warn("hook: accept: " + std::string(std::strerror(errno)));
            platform::process::close_fd(listener);
            ::unlink(name);
            return -1;
        }
    }
}

// Starts the next server thread once the previous request is settled. A listener still in the
// record is passed on even though its path is gone, because clients may be queued on it;
// next_client serves those or replaces it.
void rearm(Chat_Proc& r) {
    if (!r.in_use || r.stop.load()) return;
    if (r.hook_pipe < 0) r.hook_pipe = chat_hook_pipe_create(r.hook_pipe_name.data());
    if (r.hook_pipe < 0) return;
    if (!chat_thread_start(r.hook_thread, chat_hook_server_thread, r)) {
        log_warn("hook: server thread failed to start");
        platform::process::close_fd(r.hook_pipe);
        ::unlink(r.hook_pipe_name.data());
    }
}

// The settings files outlive the call that writes them, so their removal is registered with
// atexit, once per process however many files are written.
void ensure_cleanup_registered() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(chat_settings_cleanup); });
}

} // namespace

// Tries the HOOKLING variable, then the directory of the running program, then the executable
// search. For a program at /opt/ed/editor the second candidate is /opt/ed/hookling. A candidate
// that is too long or not found falls through to the next.
std::string chat_hook_program_path() {
    const char* env = std::getenv("HOOKLING");
    if (env) {
        const size_t n = std::strlen(env);
        if (n >= 1 && n <= 259 && file_exists(env)) return env;
    }
    const std::string self = program_path.empty() ? std::string() : program_path;
    const size_t slash = self.rfind('/');
    if (slash != std::string::npos) {
        const std::string beside = self.substr(0, slash + 1) + "hookling";
        if (beside.size() <= 260 && file_exists(beside)) return beside;
    }
    const std::string found = platform::process::find_executable("hookling");
    if (!found.empty() && found.size() <= 259) return found;
    return {};
}

std::string editor_chat_settings_json(std::string_view hook_program_path) {
    std::string text = R"({"hooks":{"PreToolUse":[{"matcher":"*","hooks":[{)";
    text += R"("type":"command","command":)";
    // The path goes through the JSON writer so that quotes or backslashes in it cannot break the
    // text. For /x/hookling the end reads "command":"/x/hookling"}]}]}}.
    jsonrpc::write_json_string(text, hook_program_path);
    text += "}]}]}}";
    return text;
}

int editor_chat_settings_file(Chat_Proc& r, std::string_view settings_text) {
    ensure_cleanup_registered();
    r.settings_path[0] = '\0';
    uint64_t bits = 0;
    if (!random_u64(bits)) return -1;
    char name[320];
    const int len = std::snprintf(name, sizeof name, "%seditor-chat-settings-%lu-%016llx.json",
                                  temp_dir().c_str(), static_cast<unsigned long>(::getpid()),
                                  static_cast<unsigned long long>(bits));
    // A length equal to the buffer size is refused too, as the terminating zero needs a byte.
    if (len <= 0 || size_t(len) >= r.settings_path.size()) return -1;
    // O_EXCL makes the open fail if the name already exists, so an existing file is never
    // overwritten, and mode 0600 keeps other users out.
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_warn("hook: settings file: " + std::string(std::strerror(errno)));
        return -1;
    }
    // The path is recorded before the content is written, so the cleanup at exit can find the file
    // from here on; a failed write deletes the file and clears the path again.
    std::memcpy(r.settings_path.data(), name, size_t(len) + 1);
    std::string_view left = settings_text;
    while (!left.empty()) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(name);
            r.settings_path[0] = '\0';
            return -1;
        }
        left.remove_prefix(size_t(n));
    }
    ::close(fd);
    return 0;
}

void chat_settings_cleanup() {
    for (Chat_Proc& r : chat_procs()) {
        if (r.settings_path[0] == '\0') continue;
        ::unlink(r.settings_path.data());
        r.settings_path[0] = '\0';
    }
}

int chat_hook_pipe_create(const char* name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t len = name ? std::strlen(name) : 0;
    // The name must be shorter than sun_path, so the zeroed address keeps a terminating zero after
    // it.
    if (len == 0 || len >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, name, len);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Bind creates the path and fails if something is already there, which is why a used path has
    // to be unlinked before a new listener can take it.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0) {
        log_warn("hook: socket " + std::string(name) + ": " + std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

int chat_hook_start(Chat_Proc& r) {
    uint64_t bits = 0;
    if (!random_u64(bits)) return -1;
    const std::string dir = platform::local_ipc::private_socket_dir();
    // An existing directory is accepted here because the next check decides whether it is fit for
    // use, whoever made it.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        log_warn("hook: " + dir + ": " + std::strerror(errno));
        return -1;
    }
    if (!platform::local_ipc::is_private_dir(dir)) {
        log_warn("hook: " + dir + " is not a private directory of this user");
        return -1;
    }
    const std::string name = platform::local_ipc::chat_socket_path(dir, uint32_t(::getpid()), bits);
    if (name.size() >= r.hook_pipe_name.size()) return -1;
    std::memcpy(r.hook_pipe_name.data(), name.c_str(), name.size() + 1);
    r.hook_pipe = chat_hook_pipe_create(name.c_str());
    if (r.hook_pipe < 0) {
        // An empty name marks the record as having no socket, so chat_hook_close does not try to
        // unlink one.
        r.hook_pipe_name[0] = '\0';
        return -1;
    }
    if (!chat_thread_start(r.hook_thread, chat_hook_server_thread, r)) {
        platform::process::close_fd(r.hook_pipe);
        ::unlink(name.c_str());
        r.hook_pipe_name[0] = '\0';
        return -1;
    }
    return 0;
}

// Loops over clients that are refused or malformed, and ends after the first request that is
// posted. Until then the thread owns the listener and the connection; the post hands both over.
void chat_hook_server_thread(Chat_Proc& r) {
    int listener = -1;
    while (r.in_use && !r.stop.load()) {
        if (listener < 0) {
            // Takes the listener out of the record, leaving -1 there, so that the descriptor has
            // one owner.
            listener = r.hook_pipe;
            r.hook_pipe = -1;
        }
        int conn = next_client(r, listener);
        if (conn < 0) return;
        // The accepted client may be the one chat_hook_close connects merely to end the blocking
        // accept.
        if (r.stop.load()) {
            ::close(conn);
            break;
        }
        if (!peer_is_us(conn)) {
            log_warn("hook: a client of another user was refused");
            ::close(conn);
            continue;
        }
        std::string held;
        if (!read_request(r, conn, held)) {
            ::close(conn);
            break;
        }
        if (held.size() < 4 || !held.starts_with("REQ ")) {
            ::close(conn);
            continue;
        }
        // Trailing line ends are cut but never the prefix. "REQ abc\r\n" has 9 bytes, end drops to
        // 7, and 3 bytes plus a zero are copied; a bare "REQ " gives an empty request.
        size_t end = held.size();
        while (end > 4 && (held[end - 1] == '\n' || held[end - 1] == '\r')) --end;
        auto* m = static_cast<Hook_Request_Msg*>(app_memory::c_malloc(sizeof(Hook_Request_Msg)));
        char* text = static_cast<char*>(app_memory::c_malloc(end - 4 + 1));
        if (!m || !text) {
            app_memory::c_free(m);
            app_memory::c_free(text);
            ::close(conn);
            continue;
        }
        std::memcpy(text, held.data() + 4, end - 4);
        text[end - 4] = '\0';
        *m = {r.pane, conn, text};
        // The listener (its path gone) stays with the record: the UI thread re-arms from it.
        r.hook_pipe = listener;
        // The listener has to be in the record before the post, since the UI thread may handle the
        // message and re-arm before this thread returns. After a successful post the message, its
        // text and the connection belong to the UI thread.
        if (r.app && post_message(ui_post_target(), WM_APP + 13, 0, reinterpret_cast<intptr_t>(m)))
            return;
        // The post did not happen, so the thread takes the listener back and goes on with the next
        // client.
        r.hook_pipe = -1;
        free_app_payload(WM_APP + 13, m);
        ::close(conn);
    }
    platform::process::close_fd(listener);
}

void chat_hook_request(uintptr_t payload) {
    auto* m = reinterpret_cast<Hook_Request_Msg*>(payload);
    if (!m) return;
    // The record is looked up again by pane because the chat may have been closed while the
    // message was queued.
    Chat_Proc* r = chat_proc_slot_for_pane(m->pane);
    if (!r) {
        answer_and_close(m->pipe, "deny session gone\n");
        free_app_payload(WM_APP + 13, m);
        return;
    }
    switch (chat::hook_decide(r->session, m->request)) {
    case chat::Hook_Decision::Error:
        // The connection is closed without a verdict line, and the next client can then be served.
        platform::process::close_fd(m->pipe);
        chat_thread_close(r->hook_thread);
        rearm(*r);
        break;
    case chat::Hook_Decision::Auto_Allow:
        answer_and_close(m->pipe, "allow\n");
        chat_thread_close(r->hook_thread);
        rearm(*r);
        break;
    case chat::Hook_Decision::Pending:
        // An older request still parked in the slot is denied first, since overwriting it would
        // leak its descriptor and leave its client waiting.
        answer_and_close(r->hook_pending, "deny stale\n");
        r->hook_pending = m->pipe;
        // The connection now belongs to the record, so the message must not refer to it when it is
        // freed. Nothing is re-armed here: the next client waits until chat_hook_answer settles
        // this one.
        m->pipe = -1;
        request_repaint();
        break;
    }
    free_app_payload(WM_APP + 13, m);
}

void chat_hook_answer(Chat_Proc& r, std::string_view line) {
    if (r.hook_pending < 0) return;
    answer_and_close(r.hook_pending, line);
    if (r.session && r.session->in_use) {
        r.session->permission_pending = false;
        r.session->question_pending = false;
    }
    chat_thread_close(r.hook_thread);
    rearm(r);
}

void chat_hook_answer_allow(Chat_Proc& r) {
    chat_hook_answer(r, "allow\n");
}

void chat_hook_close(Chat_Proc& r) {
    answer_and_close(r.hook_pending, "deny session closed\n");
    if (chat_thread_exists(r.hook_thread)) {
        // The stop flag has to be set before the wake-up connection, or the thread could accept
        // that client and treat it as a real one.
        r.stop.store(1);
        // A thread waiting for a client wakes to this one and sees the stop.
        int error = 0;
        // Fails harmlessly when the path is gone, as when the thread has already taken a client; a
        // thread still reading notices the flag through its short polls.
        const int wake = platform::local_ipc::connect_stream(r.hook_pipe_name.data(), error);
        if (wake >= 0) ::close(wake);
        chat_thread_wait(r.hook_thread, 2000);
        chat_thread_close(r.hook_thread);
    }
    // Covers the listener a finished thread left in the record. It comes after the wait, because a
    // running thread may still be putting it there.
    platform::process::close_fd(r.hook_pipe);
    if (r.hook_pipe_name[0] != '\0') ::unlink(r.hook_pipe_name.data());
    r.hook_pipe_name[0] = '\0';
}

} // namespace windows
