/*
 * Accepts local connections and gives each a detached thread, which reads one request head, checks
 * it, and serves either a WebSocket or a single POST. Messages travel to the editor's side as
 * Ui_Message records through post_hook and arrive in _on_ui; replies return through `send`, which
 * queues them on the connection and wakes its thread. A Conn is reference counted: its thread
 * gives up one reference at the end, and each posted record holds another until it is handled.
 * Where both locks are needed, conns_lock is taken before the connection's own.
 */
#include <boost/json/monotonic_resource.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/app_memory/app_memory.h"
#include "core/mcp/json_tree.h"
#include "core/mcp/protocol.h"
#include "core/mcpserver/server.h"
#include "core/netproto/http.h"
#include "platform/net.h"
#include "platform/threads.h"

namespace mcpserver {

// Guards the list and the pointer to it. Taking it while holding a connection's lock would reverse
// the order used in `send` and could deadlock.
std::mutex conns_lock;
// While this is null, new sockets are closed at once and `send` drops its text.
std::vector<Conn*>* conns = nullptr;
std::atomic<int> live_threads{0};

namespace {

// Ids are not reused while the process runs, so a late reply to a closed connection cannot reach a
// newer one.
std::atomic<int64_t> g_next_id{1};

struct Thread_Count {
    std::mutex lock;
    std::condition_variable ended;
};

// Never destroyed: a detached thread may end while the process is exiting.
Thread_Count& thread_count() {
    static Thread_Count* count = new Thread_Count();
    return *count;
}

// The generation is compared as well because a restarted server may get the same descriptor number
// for its listener.
bool server_gone(int fd, uint64_t gen) {
    return !running || listener != fd || generation != gen;
}

// The last entry fills the gap, so the list keeps no order. A connection that is not listed is
// left alone.
void remove_from_list(Conn* c) {
    std::lock_guard<std::mutex> g(conns_lock);
    if (!conns) return;
    auto it = std::find(conns->begin(), conns->end(), c);
    if (it == conns->end()) return;
    *it = conns->back();
    conns->pop_back();
}

} // namespace

void http_reply(int fd, std::string_view status, std::string_view body,
                std::string_view content_type) {
    std::string head = "HTTP/1.1 ";
    head.append(status).append("\r\nContent-Type: ").append(content_type);
    head.append("\r\nContent-Length: ").append(std::to_string(body.size()));
    head.append("\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
    // A small body goes out in one send with the head. A larger one is sent on its own, which
    // avoids copying it, and only if the head went through.
    if (body.size() <= 4096) {
        head.append(body);
        platform::net::send_all(fd, head);
    } else if (platform::net::send_all(fd, head, true)) {
        platform::net::send_all(fd, body);
    }
}

void error_reply(int fd, std::string_view status, std::string_view body) {
    http_reply(fd, status, body, "text/plain");
}

namespace {

// Every byte is examined whatever the earlier ones were.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differing bits accumulate and are never cleared, so one mismatch anywhere leaves `diff`
    // nonzero.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Only `s` is lowered, so the prefix must be given in lower case.
bool iequal_prefix(std::string_view s, std::string_view lower_prefix) {
    if (s.size() < lower_prefix.size()) return false;
    for (size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

bool is_websocket_upgrade(const netproto::Request& r) {
    const std::string* u = r.header("upgrade");
    // The length check turns the prefix comparison into a match of the whole value.
    return u && u->size() == 9 && iequal_prefix(*u, "websocket");
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The dedicated header takes precedence: when it is present and not empty, a wrong value there is
// final and Authorization is not consulted.
bool token_ok(const netproto::Request& r) {
    std::string_view candidate;
    bool have = false;
    if (const std::string* h = r.header("x-claude-code-ide-authorization"); h && !h->empty()) {
        candidate = *h;
        have = true;
    } else if (const std::string* a = r.header("authorization");
               a && a->size() >= 8 && iequal_prefix(*a, "bearer ")) {
        // "bearer " has seven characters, and the blanks around the rest are dropped.
        candidate = trim(std::string_view(*a).substr(7));
        have = true;
    }
    std::string tok = token();
    // An empty server token matches nothing, not even an empty candidate.
    return have && !tok.empty() && same_secret(candidate, tok);
}

// Accepts plain digits only, so signs and blanks are refused; zero is valid.
bool valid_length(const std::string* v, int64_t& out) {
    if (!v || v->empty() || v->size() > 20) return false;
    int64_t n = 0;
    for (char c : *v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
        // Checked after each digit, so the number stops growing just past max_body and cannot
        // overflow.
        if (n > max_body) return false;
    }
    out = n;
    return true;
}

// `buffer` may already hold the part of the body that arrived with the head. Once Opened has been
// posted, every way out posts Closed, so the two stay paired.
void serve_post(Conn* c, const netproto::Request& r, std::string& buffer) {
    int64_t length = 0;
    if (!valid_length(r.header("content-length"), length)) {
        error_reply(c->socket, "411 Length Required", "Content-Length required (at most 64 MiB)");
        return;
    }
    // The buffer grows with what arrives: a Content-Length alone reserves nothing.
    char chunk[16384];
    while (static_cast<int64_t>(buffer.size()) < length) {
        platform::net::Received got = platform::net::recv_some(c->socket, chunk, sizeof chunk);
        // Nothing has been posted yet, so a client that leaves during the body needs no Closed.
        if (got.status != platform::net::Recv_Status::Data) return;
        buffer.append(chunk, got.count);
    }
    // Bytes beyond the declared length are cut off; the connection serves one request.
    buffer.resize(static_cast<size_t>(length));
    _post(c, Ui_Kind::Opened, {});
    if (!_post_message(c, std::move(buffer))) {
        error_reply(c->socket, "503 Service Unavailable", "editor is shutting down");
        _post(c, Ui_Kind::Closed, {});
        return;
    }
    std::string reply;
    bool have_reply = false;
    {
        std::unique_lock<std::mutex> g(c->lock);
        for (;;) {
            // The queue is looked at before `closed`, so a reply queued just before the close is
            // still taken.
            if (!c->outbound.empty()) {
                reply = std::move(c->outbound.front());
                c->outbound.pop_front();
                have_reply = true;
                break;
            }
            if (c->closed) break;
            if (c->cond.wait_for(g, std::chrono::milliseconds(1000),
                                 [&] { return !c->outbound.empty() || c->closed; }))
                continue;
            // The probe runs without the lock, so that `send` can queue a reply in the meantime.
            // It happens about once a second, when the wait timed out with neither a reply nor a
            // close.
            g.unlock();
            bool gone = platform::net::peer_gone(c->socket, 1);
            g.lock();
            if (gone) c->closed = true;
        }
    }
    if (have_reply) {
        // An empty reply means that the message was handled and has no answer, hence 202 without a
        // body.
        if (!reply.empty())
            http_reply(c->socket, "200 OK", reply, "application/json");
        else
            http_reply(c->socket, "202 Accepted", "", "text/plain");
    }
    _post(c, Ui_Kind::Closed, {});
}

} // namespace

void _release(Conn* c) {
    // fetch_sub returns the count before the subtraction, so 1 marks the last holder. The socket
    // is closed only then, and its number cannot be reused while a reference exists.
    if (c->refs.fetch_sub(1) != 1) return;
    platform::net::close_socket(c->socket);
    delete c;
}

void _close_conn(Conn* c) {
    std::lock_guard<std::mutex> g(c->lock);
    if (!c->closed) {
        c->closed = true;
        // Shutting down ends reads and writes that are blocked in other threads, while the
        // descriptor stays owned until _release.
        platform::net::shutdown_both(c->socket);
    }
    c->cond.notify_all();
}

// The caller holds conns_lock and has checked that `conns` is not null.
Conn* _new_conn(int socket) {
    auto* c = new Conn();
    c->id = g_next_id++;
    c->socket = socket;
    conns->push_back(c);
    return c;
}

bool _spawn_conn_thread(void (*proc)(Conn* conn), Conn* c) {
    struct Start {
        void (*proc)(Conn*);
        Conn* conn;
    };
    // On the heap because the new thread may read it after this function has returned; the thread
    // deletes it.
    auto* start = new Start{proc, c};
    // Counted before the thread exists, so wait_threads cannot see zero while one is starting. A
    // failed spawn takes the count back.
    live_threads += 1;
    if (platform::threads::spawn_detached(
            [](void* p) {
                Start s = *static_cast<Start*>(p);
                delete static_cast<Start*>(p);
                s.proc(s.conn);
                _thread_ended();
            },
            start))
        return true;
    delete start;
    _thread_ended();
    return false;
}

void _thread_ended() {
    Thread_Count& count = thread_count();
    {
        // The count drops under the lock, or wait_threads could test it, miss the notification and
        // sleep on.
        std::lock_guard<std::mutex> g(count.lock);
        live_threads -= 1;
    }
    count.ended.notify_all();
}

// True once no thread is left, false if the time runs out first. A negative time just checks the
// count.
bool wait_threads(int64_t ms) {
    Thread_Count& count = thread_count();
    std::unique_lock<std::mutex> g(count.lock);
    return count.ended.wait_for(g, std::chrono::milliseconds(std::max<int64_t>(ms, 0)),
                                [] { return live_threads <= 0; });
}

void _accept_loop(int fd, uint64_t gen) {
    int pause_ms = 10;
    while (!server_gone(fd, gen)) {
        platform::net::Accepted a = platform::net::accept_conn(fd);
        if (a.status == platform::net::Accept_Status::Reset) continue;
        if (a.status == platform::net::Accept_Status::Failed) {
            if (server_gone(fd, gen)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            // Repeated failures wait 10, 20, 40 ms and so on up to one second, and the next
            // success resets the pause.
            pause_ms = std::min(pause_ms * 2, 1000);
            continue;
        }
        pause_ms = 10;
        platform::net::set_nodelay(a.fd);
        // The server may have stopped while accept was blocking, and such a socket belongs to no
        // server.
        if (server_gone(fd, gen)) {
            platform::net::close_socket(a.fd);
            break;
        }
        Conn* c = nullptr;
        {
            std::lock_guard<std::mutex> g(conns_lock);
            // The limit is tested and the connection added under one lock, so the list cannot
            // exceed max_conns.
            if (conns && static_cast<int>(conns->size()) < max_conns) c = _new_conn(a.fd);
        }
        if (!c) {
            platform::net::close_socket(a.fd);
            continue;
        }
        if (!_spawn_conn_thread(_conn_proc, c)) {
            // No thread will do its usual cleanup, so the entry and the reference are given up
            // here.
            remove_from_list(c);
            _release(c);
        }
    }
}

// The tests run in a fixed order, and the first that fails sends the single error reply. Host,
// origin and token are checked before path and method, so a caller without the token learns
// nothing about those.
void _conn_proc(Conn* c) {
    std::string buffer, head;
    // The ten seconds cover the whole request head, not each read.
    auto deadline = netproto::Clock::now() + std::chrono::seconds(10);
    bool ok = netproto::read_request_head(c->socket, buffer, head, deadline);
    if (ok) {
        platform::net::set_recv_timeout(c->socket, 0);
        netproto::Request r;
        const std::string* host = nullptr;
        std::string port_text = std::to_string(port.load());
        if (!netproto::parse_request(head, r)) {
            error_reply(c->socket, "400 Bad Request", "bad request");
        } else if (host = r.header("host"); !host || (*host != "127.0.0.1:" + port_text &&
                                                      *host != "localhost:" + port_text)) {
            // A web page whose own name resolves to this machine would send that name, so only the
            // two loopback spellings with the current port pass.
            error_reply(c->socket, "403 Forbidden", "bad host");
        } else if (r.header("origin")) {
            error_reply(c->socket, "403 Forbidden", "browsers may not connect");
        } else if (!token_ok(r)) {
            error_reply(c->socket, "401 Unauthorized", "bad or missing token");
        } else if (r.method == "GET" && is_websocket_upgrade(r)) {
            // Bytes read past the head go along, since they may be the first frames. This branch
            // precedes the path check, so an upgrade is accepted on any path.
            _serve_ws(c, r, std::move(buffer));
        } else if (r.path != "/mcp") {
            error_reply(c->socket, "404 Not Found", "not found");
        } else if (r.method != "POST") {
            error_reply(c->socket, "405 Method Not Allowed", "POST only");
        } else {
            serve_post(c, r, buffer);
        }
    }
    _close_conn(c);
    remove_from_list(c);
    // Last, because it may delete the connection.
    _release(c);
}

// The member order matters: `doc` allocates from `memory`, and members are destroyed in reverse,
// so the memory outlives it.
struct Parsed_Body {
    // Its tree is dropped with the memory, without a walk.
    boost::json::monotonic_resource memory;
    std::optional<boost::json::value> doc;
};

void Parsed_Body_Free::operator()(Parsed_Body* body) const {
    delete body;
}

// Null both without a body and when the text did not parse.
const boost::json::value* parsed_document(const Parsed_Body* body) {
    return body && body->doc ? &*body->doc : nullptr;
}

// Runs on the thread that calls _post_message, which keeps the parsing off the editor's side.
Parsed_Body* parse_body(std::string text) {
    auto* body = new Parsed_Body();
    body->doc = mcp::parse_json(text, &body->memory);
    return body;
}

namespace {

bool post_record(Conn* c, Ui_Message* m) {
    // Taken before posting, because _on_ui may run and release it before the hook returns.
    c->refs += 1;
    // Read once, so the pointer that is tested is the one that is called. After it returns true
    // the record belongs to _on_ui; otherwise it is undone here.
    Post_Proc p = post_hook;
    if (p && p(_on_ui, m)) return true;
    delete m;
    _release(c);
    return false;
}

} // namespace

bool _post_message(Conn* c, std::string text) {
    auto* m = new Ui_Message{c, Ui_Kind::Message, {}, {}};
    // The body is set even for invalid JSON, so such a message reaches on_document with a null
    // document.
    m->body.reset(parse_body(std::move(text)));
    return post_record(c, m);
}

bool _post(Conn* c, Ui_Kind kind, std::string text) {
    return post_record(c, new Ui_Message{c, kind, std::move(text), {}});
}

void send(int64_t conn_id, std::string_view text) {
    std::lock_guard<std::mutex> g(conns_lock);
    if (!conns) return;
    for (Conn* c : *conns) {
        if (c->id != conn_id) continue;
        // An empty text says "no answer", which only a waiting POST needs to hear.
        if (c->is_websocket && text.empty()) return;
        std::lock_guard<std::mutex> cg(c->lock);
        if (!c->closed) c->outbound.emplace_back(text);
        c->cond.notify_all();
        return;
    }
}

void _on_ui(void* message) {
    app_memory::initialize(1024);
    auto* m = static_cast<Ui_Message*>(message);
    // After a stop the message is ignored, but its record and reference are still given up below.
    if (running) {
        switch (m->kind) {
        case Ui_Kind::Opened: mcp::conn_open(m->conn->id, m->conn->is_websocket); break;
        case Ui_Kind::Closed: mcp::conn_closed(m->conn->id); break;
        case Ui_Kind::Message:
            if (m->body)
                mcp::on_document(m->conn->id, parsed_document(m->body.get()));
            else
                mcp::on_message(m->conn->id, m->text);
            break;
        }
    }
    // Saved first, because the record that holds the pointer is deleted before the release.
    Conn* c = m->conn;
    delete m;
    _release(c);
}

} // namespace mcpserver
