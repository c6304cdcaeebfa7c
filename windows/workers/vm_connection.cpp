/*
 * Connects to a Dart VM service over a WebSocket on the UI thread, then lets a reader thread
 * receive on it and post whole text messages, and last of all its own end, back to the UI thread.
 * fp_vm_connect parses the address, opens the socket, builds the two clients and starts the
 * reader; fp_vm_flush frames and sends what the VM client has queued. A generation number travels
 * with what the reader posts, so that words from a replaced connection can be told from the live
 * one's. Closing must shut the socket down, then join the reader, and free the socket and parser
 * after that, because the reader uses both until it returns.
 */
#include "windows/workers/vm_connection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <unistd.h>

#include "core/app_memory/app_memory.h"
#include "core/debug/client.h"
#include "core/editor/status.h"
#include "core/elog/elog.h"
#include "core/flutter/vm_client.h"
#include "core/netproto/ws_client.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/tls.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/flutter_proc.h"

namespace windows {

// The WebSocket under a connection: the TCP socket, TLS over it for "wss://", and the frame
// parser. After the upgrade only the reader touches `ws`; sends happen under the connection's
// send_lock.
struct Vm_Socket {
    // Stays -1 until the TCP connect succeeds. fp_vm_close says goodbye and shuts down only for a
    // descriptor of 0 or more, so a half-opened connection can go through the same close.
    int fd = -1;
    platform::tls::Stream* tls = nullptr;
    netproto::WS_Client ws;
    // The reader has answered the peer's close: no close of ours follows it.
    std::atomic<bool> close_answered{false};
};

int64_t vm_generation = 0;
int64_t vm_handshake_ms = 2000;

namespace {

// Bounds one receive, not one message: a longer message arrives over several receives and is
// joined in Assembly.
constexpr size_t receive_size = 8192;
constexpr size_t assembly_start = 16384;
constexpr std::string_view user_agent = "editor/flutter-vm";

// The reader's answers to control frames and the UI thread's requests share this stream. Without
// the lock the bytes of two frames could mix, and the server would lose the frame boundaries.
bool sock_send(Vm_Socket& s, std::string_view bytes) {
    return s.tls ? platform::tls::send_all(s.tls, bytes) : platform::net::send_all(s.fd, bytes);
}

platform::net::Received sock_recv(Vm_Socket& s, char* buffer, size_t size) {
    return s.tls ? platform::tls::recv_some(s.tls, buffer, size)
                 : platform::net::recv_some(s.fd, buffer, size);
}

void log_failure(std::string_view what) {
    elog::write(elog::Level::Warn, "win/flutter", std::string("dart vm: ") + std::string(what));
}

int64_t now_ms() {
    return platform::clock::monotonic_ns() / 1000000;
}

// A deadline that has passed gives 0, never a negative wait: 5000 asked at 5030 is 0.
int64_t left_ms(int64_t deadline) {
    return std::max<int64_t>(0, deadline - now_ms());
}

// Sends the upgrade request and reads the answer's head before the deadline; true at a 101 with
// the right accept value. Frames that came with the head stay in the parser.
bool upgrade(Vm_Socket& s, const Vm_Target& t, int64_t deadline) {
    // The Host header leaves out the scheme's own port: "wss" on 443 sends "h", on 8181 "h:8181".
    const bool default_port = t.port == (t.secure ? 443 : 80);
    const std::string host = default_port ? t.host : t.host + ":" + std::to_string(t.port);
    netproto::WS_Client_Request request;
    if (!netproto::ws_client_request(host, t.path, user_agent, request)) {
        log_failure("no random bytes for the key");
        return false;
    }
    // The server's accept value is derived from this key, so the parser needs it before the
    // answer's head is read.
    s.ws.key = request.key;
    if (!sock_send(s, request.bytes)) {
        log_failure("upgrade request not sent");
        return false;
    }
    char buffer[4096];
    for (;;) {
        netproto::WS_Head_Result head = netproto::ws_client_head(s.ws);
        if (head.status == netproto::WS_Head_Status::Upgraded) break;
        if (head.status != netproto::WS_Head_Status::Need_More) {
            log_failure("upgrade refused (status " + std::to_string(head.code) + ")");
            return false;
        }
        // Worked out again for each receive, so an answer that trickles in a few bytes at a time
        // cannot stretch the deadline.
        const int64_t left = left_ms(deadline);
        platform::net::Received r =
            s.tls ? platform::tls::recv_some(s.tls, buffer, sizeof buffer, left)
                  : platform::net::recv_within(s.fd, buffer, sizeof buffer, left);
        if (r.status != platform::net::Recv_Status::Data) {
            log_failure("no answer to the upgrade request");
            return false;
        }
        netproto::ws_client_feed(s.ws, std::string_view(buffer, r.count));
    }
    return true;
}

// The connect, the TLS handshake and the upgrade share one deadline: this runs on the UI thread,
// and a peer that accepts and never answers must not hold it for longer.
bool open_socket(Vm_Socket& s, const Vm_Target& t) {
    // Taken before the connect, so later steps get what is left: of 2000 ms, a connect of 500
    // leaves 1500 for TLS, and a handshake of 900 then leaves 600 for the upgrade.
    const int64_t deadline = now_ms() + vm_handshake_ms;
    platform::net::Connected c = platform::net::connect_tcp(t.host, t.port, vm_handshake_ms);
    if (c.fd < 0) {
        log_failure(c.error);
        return false;
    }
    // Stored at once, as is the TLS stream below: a false return closes nothing here, and the
    // caller's fp_vm_close releases whatever was reached.
    s.fd = c.fd;
    if (t.secure) {
        platform::tls::Opened o = platform::tls::open(s.fd, t.host, left_ms(deadline));
        if (!o.stream) {
            log_failure("TLS: " + o.error);
            return false;
        }
        s.tls = o.stream;
    }
    return upgrade(s, t, deadline);
}

// Hands one whole text message to the UI thread; dropped when memory or the queue fails.
void post_message_copy(Vm_Connection* c, const char* bytes, size_t length) {
    // Two blocks change hands with a successful post, and the window's handler frees them. If the
    // post is refused they are still ours and are freed here.
    auto* m = static_cast<Vm_Message_Msg*>(app_memory::c_malloc(sizeof(Vm_Message_Msg)));
    // An empty message still asks for one byte, so that a null result can only mean there was no
    // memory.
    char* copy = static_cast<char*>(app_memory::c_malloc(length ? length : 1));
    if (!m || !copy) {
        app_memory::c_free(m);
        app_memory::c_free(copy);
        return;
    }
    std::memcpy(copy, bytes, length);
    *m = {copy, static_cast<int32_t>(length), c->generation};
    if (!post_message(c->window, wm_vm_message, 0, reinterpret_cast<intptr_t>(m))) {
        app_memory::c_free(copy);
        app_memory::c_free(m);
    }
}

// A growing buffer for one message (the parser's cap keeps it within an int32_t length).
struct Assembly {
    char* bytes = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    bool append(std::string_view piece) {
        if (length + piece.size() > capacity) {
            // Doubles until the piece fits: 40000 bytes into an empty buffer of 16384 go to 32768,
            // then 65536. The buffer is kept between messages and does not shrink.
            size_t want = capacity ? capacity : assembly_start;
            while (want < length + piece.size()) want *= 2;
            void* grown = app_memory::c_realloc(bytes, want);
            // bytes keeps the old pointer on failure, so the reader still has a block to free at
            // its end.
            if (!grown) return false;
            bytes = static_cast<char*>(grown);
            capacity = want;
        }
        if (!piece.empty()) std::memcpy(bytes + length, piece.data(), piece.size());
        length += piece.size();
        return true;
    }
};

// Takes every piece the parser has; false once the connection is over.
bool take_pieces(Vm_Connection* c, Assembly& message, bool& dropping) {
    netproto::WS_Client& ws = c->websocket->ws;
    for (;;) {
        netproto::WS_Piece p = netproto::ws_client_next(ws);
        switch (p.kind) {
        // The message so far and the dropping flag belong to the caller, so a message cut off here
        // goes on with the next receive.
        case netproto::WS_Piece_Kind::Need_More: return true;
        case netproto::WS_Piece_Kind::Binary_Fragment:
        case netproto::WS_Piece_Kind::Binary_Message: break;
        case netproto::WS_Piece_Kind::Dropped:
            // Earlier pieces of the dropped message may already be in the buffer; left there, they
            // would become the start of the next message.
            message.length = 0;
            dropping = false;
            elog::write(elog::Level::Warn, "win/flutter",
                        "dart vm: a message over 256 MiB was dropped");
            break;
        case netproto::WS_Piece_Kind::Utf8_Fragment:
        case netproto::WS_Piece_Kind::Utf8_Message:
            // A piece that does not fit drops the rest of its message too.
            if (!dropping && !message.append(p.bytes)) {
                message.length = 0;
                dropping = true;
            }
            // The last piece resets both states whether or not the message was posted, so running
            // out of memory costs one message and not the ones after it.
            if (p.kind == netproto::WS_Piece_Kind::Utf8_Message) {
                if (!dropping) post_message_copy(c, message.bytes, message.length);
                message.length = 0;
                dropping = false;
            }
            break;
        case netproto::WS_Piece_Kind::Close:
        case netproto::WS_Piece_Kind::Error: return false;
        }
    }
}

// Runs until the peer ends, a receive fails or stop is set, and posts wm_vm_closed once on each of
// these ways out, also when its receive buffer could not be allocated. It may use c to the end
// because fp_vm_close joins it before deleting c.
void fp_vm_reader_thread(Vm_Connection* c) {
    Vm_Socket& s = *c->websocket;
    Assembly message;
    bool dropping = false;
    message.bytes = static_cast<char*>(app_memory::c_malloc(assembly_start));
    // Without the first block the capacity is 0, and the first append tries to allocate again.
    message.capacity = message.bytes ? assembly_start : 0;
    char* buffer = static_cast<char*>(app_memory::c_malloc(receive_size));
    // Takes what the parser holds and sends what it owes the server; false once the
    // connection is over.
    auto handle = [&] {
        bool open = take_pieces(c, message, dropping);
        // Sent even when the connection is over: the answer to the peer's close is queued by the
        // same piece that ended it.
        if (!s.ws.out.empty()) {
            std::lock_guard<std::mutex> g(c->send_lock);
            sock_send(s, s.ws.out);
            s.ws.out.clear();
            if (s.ws.closed) s.close_answered = true;
        }
        return open;
    };
    // Frames may have come with the upgrade's answer.
    bool open = buffer && handle();
    while (open && c->stop.load() == 0) {
        platform::net::Received r = sock_recv(s, buffer, receive_size);
        if (r.status != platform::net::Recv_Status::Data) break;
        netproto::ws_client_feed(s.ws, std::string_view(buffer, r.count));
        open = handle();
    }
    app_memory::c_free(buffer);
    app_memory::c_free(message.bytes);
    post_message(c->window, wm_vm_closed, static_cast<uintptr_t>(c->generation), 0);
}

bool plain_byte(char ch) {
    // The cast keeps bytes from 0x80 up, which would be negative in a signed char, from failing
    // the comparison.
    return static_cast<unsigned char>(ch) > 0x20 && ch != 0x7F;
}

} // namespace

Vm_Target vm_parse_uri(std::string_view uri) {
    Vm_Target t;
    uri = uri.substr(0, uri.find('\0'));
    // Folds only the URI's letters, so the prefix must be given in lower case.
    auto starts_nocase = [&](std::string_view prefix) {
        if (uri.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            char ch = uri[i];
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
            if (ch != prefix[i]) return false;
        }
        return true;
    };
    size_t at;
    if (starts_nocase("ws://")) {
        at = 5;
        t.port = 80;
    } else if (starts_nocase("wss://")) {
        at = 6;
        t.port = 443;
        t.secure = true;
    } else {
        return t;
    }
    size_t end = uri.find_first_of("/:", at);
    if (end == std::string_view::npos) end = uri.size();
    t.host.assign(uri.substr(at, end - at));
    at = end;
    if (at < uri.size() && uri[at] == ':') {
        ++at;
        int64_t port = 0;
        size_t digits = at;
        while (digits < uri.size() && uri[digits] >= '0' && uri[digits] <= '9') {
            // The clamp at 1048576 keeps a long run of digits from overflowing while staying above
            // 65535, so such a port is still seen as out of range.
            port = std::min<int64_t>(port * 10 + (uri[digits] - '0'), 1 << 20);
            ++digits;
        }
        if (port >= 1 && port <= 65535) t.port = static_cast<int>(port);
        at = digits;
    }
    if (at < uri.size())
        t.path.assign(uri.substr(at));
    else
        t.path.push_back('/');
    bool plain = !t.host.empty();
    for (char ch : t.host) plain = plain && plain_byte(ch);
    for (char ch : t.path) plain = plain && plain_byte(ch);
    t.ok = plain;
    return t;
}

namespace {

constexpr int64_t max_package_config = int64_t{4} << 20;

// The run's package config: the first ".dart_tool/package_config.json" from the run's working
// directory up, as the Dart tools look for it.
void load_package_config(flutter::Vm_Client* client) {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf) || buf[0] != '/') return;
    for (std::string dir = platform::fs::clean_absolute(buf);;) {
        // At the root dir adds nothing, which gives "/.dart_tool/..." and not a doubled slash.
        std::string path = (dir == "/" ? "" : dir) + "/.dart_tool/package_config.json";
        if (platform::fs::is_regular_file(path)) {
            platform::fs::Regular_File f =
                platform::fs::read_regular_file(path, max_package_config, std::malloc, std::free);
            if (f.error == platform::fs::Read_Error::None)
                flutter::vm_set_package_config(client, std::string_view(f.data, size_t(f.size)),
                                               path);
            std::free(f.data);
            // The nearest file ends the search even when it could not be read; a config further up
            // would describe another package.
            return;
        }
        // The root is its own parent, so without this test the walk would not end.
        if (dir == "/") return;
        dir = platform::fs::clean_absolute(dir + "/..");
    }
}

} // namespace

void fp_vm_connect(App& app, std::string_view uri) {
    const std::string text(uri.substr(0, uri.find('\0')));
    if (text.empty()) return;
    if (Vm_Connection* old = app.vm) {
        // Replacing a connection moves the number twice: an old one at 4 is closed under 5 and the
        // new one is built as 6. The old one is gone for good even if the new connect fails.
        ++vm_generation;
        app.vm = nullptr;
        fp_vm_close(old);
    }
    ++vm_generation;
    const Vm_Target target = vm_parse_uri(text);
    if (!target.ok) {
        log_failure("not a WebSocket address: " + text);
        fp_show_status(app, "dart vm: connect failed");
        return;
    }
    auto* c = new (std::nothrow) Vm_Connection;
    Vm_Socket* s = new (std::nothrow) Vm_Socket;
    if (!c || !s) {
        delete c;
        delete s;
        fp_show_status(app, "dart vm: connect failed");
        return;
    }
    c->websocket = s;
    c->generation = vm_generation;
    // Without a window the target stays empty, posts to it fail, and the reader frees its own
    // copies.
    if (app.hwnd) c->window = ui_post_target();
    if (!open_socket(*s, target)) {
        fp_vm_close(c);
        fp_show_status(app, "dart vm: connect failed");
        return;
    }
    // Built only once the socket is open; after an earlier failure both are still null and
    // fp_vm_close passes over them.
    c->client = flutter::vm_create();
    c->debug = debug::create();
    flutter::vm_connect(c->client, c->debug, text);
    load_package_config(c->client);
    app.vm = c;
    try {
        // std::thread throws when the system refuses a thread. Nothing has been posted by then, so
        // taking c off the App again undoes the connect.
        c->reader_thread = std::thread(fp_vm_reader_thread, c);
    } catch (const std::system_error&) {
        app.vm = nullptr;
        fp_vm_close(c);
        log_failure("reader thread not started");
        fp_show_status(app, "dart vm: connect failed");
        return;
    }
    // vm_connect has queued the first request, getVM; nothing is sent until this flush.
    fp_vm_flush(app);
    fp_show_status(app, "dart vm: connected");
}

void fp_vm_flush(App& app) {
    Vm_Connection* c = app.vm;
    if (!c || !c->client || !c->websocket) return;
    while (std::optional<std::string> text = flutter::vm_pop_outbound_message(c->client)) {
        const std::string frame = netproto::ws_client_frame(netproto::WS_Op::Text, *text);
        if (frame.empty()) return;
        // Taken per frame, so the reader can answer a ping between two requests but not in the
        // middle of one.
        std::lock_guard<std::mutex> g(c->send_lock);
        if (!sock_send(*c->websocket, frame)) return;
    }
}

// Takes null and connections built only in part. It blocks until the reader has returned.
void fp_vm_close(Vm_Connection* c) {
    if (!c) return;
    c->stop.exchange(1);
    Vm_Socket* s = c->websocket;
    if (s && s->fd >= 0) {
        if (s->ws.open && !s->close_answered) {
            const std::string bye =
                netproto::ws_client_frame(netproto::WS_Op::Close, std::string_view("\x03\xe8", 2));
            std::lock_guard<std::mutex> g(c->send_lock);
            sock_send(*s, bye);
        }
        // Ends the reader's receive, whatever it waits in.
        platform::net::shutdown_both(s->fd);
    }
    // Must come after the shutdown, which wakes a reader blocked in a receive, and before the TLS
    // stream, socket and parser below are freed.
    if (c->reader_thread.joinable()) c->reader_thread.join();
    if (s) {
        platform::tls::close(s->tls);
        platform::net::close_socket(s->fd);
        delete s;
    }
    // The client was given c->debug when it connected, so it goes before the debug client does.
    if (c->client) {
        flutter::vm_disconnect(c->client);
        flutter::vm_destroy(c->client);
    }
    if (c->debug) debug::destroy(c->debug);
    delete c;
}

void fp_on_vm_closed(App& app, int64_t generation) {
    // A close made by this side also brings this message, with a number that has since moved on,
    // so no disconnect is shown for it.
    if (generation != vm_generation || !app.vm) return;
    ++vm_generation;
    Vm_Connection* c = app.vm;
    app.vm = nullptr;
    fp_vm_close(c);
    editor::status_focused("dart vm: disconnected");
    request_repaint();
}

} // namespace windows
