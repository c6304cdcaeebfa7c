/*
 * Builds the upgrade request and masked frames, and turns the server's bytes into pieces without
 * holding whole messages. Received bytes go in through ws_client_feed; ws_client_head must report
 * Upgraded before ws_client_next yields frames, and that is then called until it returns
 * Need_More. All progress lives in WS_Client, so input may be cut anywhere. Answers to pings and
 * to a close collect in `out` for the caller to send and clear.
 */
#include "core/netproto/ws_client.h"

#include <algorithm>

#include "core/netproto/http.h"
#include "core/netproto/netproto_internal.h"
#include "platform/clipboard.h"
#include "platform/random.h"

namespace netproto {

namespace {

// The four-iterator form of equal also compares lengths, so a prefix does not match. Only A to Z
// are folded, whatever the locale.
bool same_ascii_nocase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

// Whether the comma-separated list holds `token` (case-insensitively).
bool has_token(std::string_view list, std::string_view token) {
    for (;;) {
        size_t comma = list.find(',');
        if (same_ascii_nocase(_trim_blanks(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

bool is_control(uint8_t op) {
    return op >= 8;
}

// Opcodes 3 to 7 and 11 to 15 are reserved by the protocol.
bool known_op(uint8_t op) {
    return op <= 2 || (op >= 8 && op <= 10);
}

WS_Piece piece(WS_Piece_Kind kind, std::string_view bytes = {}) {
    return {kind, bytes, 0};
}

} // namespace

// The host, path and user agent are written as given, so they must already be fit for a request
// head. The caller keeps `out.key` in WS_Client::key, where the answer is checked against it.
bool ws_client_request(std::string_view host, std::string_view path, std::string_view user_agent,
                       WS_Client_Request& out) {
    unsigned char nonce[16];
    if (!platform::random::fill(nonce, sizeof nonce)) return false;
    out.key = platform::clipboard::base64({reinterpret_cast<const char*>(nonce), sizeof nonce});
    out.bytes = "GET ";
    out.bytes.append(path).append(" HTTP/1.1\r\nHost: ").append(host);
    out.bytes.append("\r\nUser-Agent: ").append(user_agent);
    out.bytes.append("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ");
    out.bytes.append(out.key).append("\r\nSec-WebSocket-Version: 13\r\n\r\n");
    return true;
}

std::string ws_client_frame(WS_Op op, std::string_view payload) {
    unsigned char mask[4];
    if (!platform::random::fill(mask, sizeof mask)) return {};
    std::string f = ws_frame_header(op, payload.size(), true);
    f.append(reinterpret_cast<const char*>(mask), 4);
    const size_t at = f.size();
    f.append(payload);
    // The copy in the frame is masked, since the payload is the caller's. The key restarts at its
    // first byte with each frame.
    for (size_t i = 0; i < payload.size(); ++i)
        f[at + i] = static_cast<char>(f[at + i] ^ mask[i % 4]);
    return f;
}

// Both steps can move or overwrite the buffer, which ends the life of views returned earlier.
void ws_client_feed(WS_Client& c, std::string_view bytes) {
    _compact(c.in, c.pos);
    c.in.append(bytes);
}

WS_Head_Result ws_client_head(WS_Client& c) {
    if (c.open) return {WS_Head_Status::Upgraded, 101};
    // head_scanned counts from `pos`, which does not move until the upgrade is accepted.
    Head_Scan s = scan_head(std::string_view(c.in).substr(c.pos), c.head_scanned);
    if (s.status == Scan_Status::Too_Large) return {WS_Head_Status::Malformed, 0};
    if (s.status == Scan_Status::Need_More) return {};
    Response r;
    if (!parse_response_head(std::string_view(c.in).substr(c.pos, s.head_len), r))
        return {WS_Head_Status::Malformed, 0};
    if (r.status != 101) return {WS_Head_Status::Refused, r.status};
    const std::string* accept = r.header("sec-websocket-accept");
    const std::string* upgrade = r.header("upgrade");
    const std::string* connection = r.header("connection");
    // Nothing was offered, so nothing may be chosen.
    const bool chose = r.header("sec-websocket-extensions") || r.header("sec-websocket-protocol");
    // The accept value is Base64 and compared exactly, while the two header tokens ignore case.
    // Connection may be a list such as "keep-alive, Upgrade".
    if (!accept || *accept != ws_accept_value(c.key) || !upgrade ||
        !same_ascii_nocase(*upgrade, "websocket") || !connection ||
        !has_token(*connection, "upgrade") || chose)
        return {WS_Head_Status::Bad_Upgrade, 101};
    // Skips the head and its four-byte delimiter; whatever follows is already frame data.
    c.pos += s.head_len + 4;
    c.open = true;
    return {WS_Head_Status::Upgraded, 101};
}

WS_Piece ws_client_next(WS_Client& c) {
    if (!c.open) return piece(WS_Piece_Kind::Error);
    if (c.closed) return piece(WS_Piece_Kind::Need_More);
    // Compacting happens only on entry: later in the loop `pos` moves but the bytes stay put, so
    // the piece returned remains readable.
    _compact(c.in, c.pos);
    for (;;) {
        std::string_view rest = std::string_view(c.in).substr(c.pos);
        if (!c.in_frame) {
            const WS_Frame_Head h = ws_read_frame_head(rest);
            if (!h.complete) return piece(WS_Piece_Kind::Need_More);
            // With the top bit refused, adding the length to message_size, which never exceeds the
            // cap, cannot wrap.
            if (h.rsv || h.masked || !known_op(h.op) || (h.length >> 63))
                return piece(WS_Piece_Kind::Error);
            if (is_control(h.op)) {
                if (!h.fin || h.length > 125) return piece(WS_Piece_Kind::Error);
                // Control frames are taken whole, and nothing is consumed while waiting, so the
                // header is simply read again next time. At most 125 payload bytes are ever held
                // for this.
                if (rest.size() < h.size + h.length) return piece(WS_Piece_Kind::Need_More);
                std::string_view body = rest.substr(h.size, static_cast<size_t>(h.length));
                c.pos += h.size + static_cast<size_t>(h.length);
                if (h.op == static_cast<uint8_t>(WS_Op::Ping)) {
                    c.out.append(ws_client_frame(WS_Op::Pong, body));
                    continue;
                }
                if (h.op == static_cast<uint8_t>(WS_Op::Pong)) continue;
                // A status code takes two bytes, so a body of one cannot be valid.
                if (body.size() == 1) return piece(WS_Piece_Kind::Error);
                WS_Piece p = piece(WS_Piece_Kind::Close);
                // The code is big-endian: bytes 3 and 232 give 3 * 256 + 232 = 1000.
                p.close_code = body.size() >= 2 ? (uint8_t(body[0]) << 8) | uint8_t(body[1]) : 1005;
                c.out.append(ws_client_frame(WS_Op::Close, body.substr(0, 2)));
                c.closed = true;
                return p;
            }
            if (h.op == static_cast<uint8_t>(WS_Op::Continuation)) {
                if (!c.in_message) return piece(WS_Piece_Kind::Error);
            } else {
                if (c.in_message) return piece(WS_Piece_Kind::Error);
                c.in_message = true;
                c.message_op = h.op;
                c.message_size = 0;
                c.dropping = false;
            }
            c.pos += h.size;
            c.in_frame = true;
            c.frame_fin = h.fin;
            c.frame_left = h.length;
            if (!c.dropping) {
                // The declared length decides, before any payload arrives. Dropped is reported
                // once, and `dropping` then lasts through the message's remaining frames.
                if (c.message_size + h.length > ws_client_max_message) {
                    c.dropping = true;
                    return piece(WS_Piece_Kind::Dropped);
                }
                c.message_size += h.length;
            }
            continue;
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(c.frame_left, rest.size()));
        // An empty frame has nothing left to wait for and goes on, so that its end is still noted.
        if (take == 0 && c.frame_left > 0) return piece(WS_Piece_Kind::Need_More);
        std::string_view bytes = rest.substr(0, take);
        c.pos += take;
        c.frame_left -= take;
        const bool last = c.frame_left == 0 && c.frame_fin;
        if (c.frame_left == 0) c.in_frame = false;
        if (last) c.in_message = false;
        if (c.dropping) {
            if (last) c.dropping = false;
            continue;
        }
        // An empty frame in mid-message yields nothing, but an empty final one must still yield a
        // piece, or the reader would not learn that the message ended.
        if (take == 0 && !last) continue;
        const bool text = c.message_op == static_cast<uint8_t>(WS_Op::Text);
        if (last)
            return piece(text ? WS_Piece_Kind::Utf8_Message : WS_Piece_Kind::Binary_Message, bytes);
        return piece(text ? WS_Piece_Kind::Utf8_Fragment : WS_Piece_Kind::Binary_Fragment, bytes);
    }
}

} // namespace netproto
