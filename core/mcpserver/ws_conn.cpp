/*
 * Turns an HTTP connection into a WebSocket and serves it with two threads. The calling thread
 * answers the handshake, then reads messages and posts them to the UI side, while _ws_writer sends
 * the text queued in c->outbound. Opened is posted before any message and Closed after the last.
 */
#include <string>

#include "core/mcpserver/server.h"
#include "core/netproto/http.h"
#include "core/netproto/ws.h"
#include "platform/net.h"

namespace mcpserver {

void _serve_ws(Conn* c, const netproto::Request& r, std::string leftover) {
    const std::string* key = r.header("sec-websocket-key");
    if (!key || key->empty()) {
        error_reply(c->socket, "400 Bad Request", "missing Sec-WebSocket-Key");
        return;
    }
    std::string head = netproto::ws_upgrade_head(
        netproto::ws_accept_value(*key),
        netproto::ws_protocol_line(r.header("sec-websocket-protocol")), "");
    if (!platform::net::send_all(c->socket, head)) return;
    c->is_websocket = true;
    netproto::WS_Reader reader{c->socket, &c->send_lock, {}};
    // Bytes that came in behind the request head may already hold the first frames, so the reader
    // starts from them.
    reader.d.buffer = std::move(leftover);
    _post(c, Ui_Kind::Opened, {});
    // Taken before the thread exists, because the writer may finish and release its reference at
    // once.
    c->refs += 1;
    if (!_spawn_conn_thread(_ws_writer, c)) {
        _release(c);
        _close_conn(c);
        _post(c, Ui_Kind::Closed, {});
        return;
    }
    for (;;) {
        netproto::WS_Message m = netproto::ws_read_message(reader);
        if (!m.ok) break;
        // A message the UI thread cannot take is dropped; the connection goes on.
        _post_message(c, std::move(m.payload));
    }
    _close_conn(c);
    _post(c, Ui_Kind::Closed, {});
}

void _ws_writer(Conn* c) {
    for (;;) {
        std::string text;
        {
            std::unique_lock<std::mutex> g(c->lock);
            c->cond.wait(g, [&] { return !c->outbound.empty() || c->closed; });
            if (c->closed) break;
            text = std::move(c->outbound.front());
            c->outbound.pop_front();
        }
        // c->lock is free again here, so a slow socket does not hold up threads that queue text.
        bool sent;
        {
            std::lock_guard<std::mutex> g(c->send_lock);
            std::string_view part = text;
            sent = netproto::ws_send_frame(c->socket, netproto::WS_Op::Text, {&part, 1});
        }
        if (!sent) {
            _close_conn(c);
            break;
        }
    }
    _release(c);
}

} // namespace mcpserver
