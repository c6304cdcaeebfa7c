/*
 * Computes the handshake's accept value and reply head, writes frames, and decodes the masked
 * frames a client sends. ws_read_message drives the reading: ws_decode either yields an event or
 * says how many bytes it needs, and _fill receives them into the same buffer. Payloads are
 * unmasked in place there, and data frames are gathered in the decoder's message until the final
 * one. Ping and Close are answered from the reading loop under the send lock, which other writers
 * to the socket must hold too.
 */
#include "core/netproto/ws.h"

#include <array>
#include <cstdint>

#include "core/netproto/netproto_internal.h"
#include "platform/clipboard.h"
#include "platform/net.h"

namespace netproto {

namespace {

// RFC 6455 fixes this string; the client appends the same one to its key, so any change makes
// every handshake fail.
constexpr std::string_view ws_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The offending frame is not consumed, so decoding cannot go on after this event.
WS_Event violation() {
    WS_Event e;
    e.step = WS_Step::Violation;
    return e;
}

// Covers the reserved opcodes 11 to 15 as well, which ws_decode refuses later in its switch.
bool is_control(uint8_t op) {
    return op >= 8;
}

} // namespace

std::array<uint8_t, 20> _sha1(std::string_view data) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    // Mixes one 64-byte block into h. The words are read big-endian whatever the machine's byte
    // order.
    auto block = [&](const uint8_t* p) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
                   uint32_t(p[4 * i + 2]) << 8 | uint32_t(p[4 * i + 3]);
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        // Adding to the former state, not replacing it, chains each block to those before it.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    };
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // Only full blocks are hashed straight from the input: of 130 bytes, 128 go here and 2 are
    // left for the padding.
    size_t whole = data.size() / 64 * 64;
    for (size_t at = 0; at < whole; at += 64) block(bytes + at);
    // The tail, the 0x80 marker and the length in bits fill one or two last blocks.
    uint8_t last[128] = {};
    size_t tail = data.size() - whole;
    for (size_t i = 0; i < tail; ++i) last[i] = bytes[whole + i];
    last[tail] = 0x80;
    // The marker and the length take 9 bytes. A tail of 55 still fits in one block (64), a tail of
    // 56 makes 65 and needs two.
    size_t end = tail + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = uint64_t(data.size()) * 8;
    // The length is stored big-endian, with its lowest byte at the very end of the last block.
    for (int i = 0; i < 8; ++i) last[end - 1 - size_t(i)] = uint8_t(bits >> (8 * i));
    for (size_t at = 0; at < end; at += 64) block(last + at);
    std::array<uint8_t, 20> out{};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[size_t(4 * i + j)] = uint8_t(h[i] >> (24 - 8 * j));
    return out;
}

// The key is hashed as text, exactly as passed; it is not Base64-decoded or trimmed here.
std::string ws_accept_value(std::string_view key) {
    std::string input(key);
    input.append(ws_guid);
    std::array<uint8_t, 20> digest = _sha1(input);
    return platform::clipboard::base64(
        {reinterpret_cast<const char*>(digest.data()), digest.size()});
}

std::string ws_protocol_line(const std::string* offered) {
    if (!offered) return {};
    std::string_view rest = *offered;
    // For "chat, mcp" the first turn compares "chat", drops it with its comma, and the second
    // trims " mcp" and matches. The last offer has no comma, so substr takes all that is left.
    for (;;) {
        size_t comma = rest.find(',');
        if (_trim_blanks(rest.substr(0, comma)) == "mcp") return "Sec-WebSocket-Protocol: mcp\r\n";
        if (comma == std::string_view::npos) return {};
        rest.remove_prefix(comma + 1);
    }
}

// The protocol line and `extra` must each be empty or end in their own line break, because the
// last "\r\n" written here is the blank line that closes the head.
std::string ws_upgrade_head(std::string_view accept, std::string_view protocol_line,
                            std::string_view extra) {
    std::string out = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                      "Upgrade\r\nSec-WebSocket-Accept: ";
    out.append(accept).append("\r\n").append(protocol_line).append(extra).append("\r\n");
    return out;
}

std::string ws_frame_header(WS_Op op, uint64_t length, bool masked) {
    std::string h;
    h.push_back(static_cast<char>(0x80 | static_cast<uint8_t>(op)));
    const uint8_t mask_bit = masked ? 0x80 : 0;
    // The 7-bit field holds lengths up to 125, since 126 and 127 announce a 16-bit or 64-bit
    // length after it. A length of 300 is written as 126, 0x01, 0x2C.
    if (length <= 125) {
        h.push_back(static_cast<char>(mask_bit | length));
    } else if (length <= 65535) {
        h.push_back(static_cast<char>(mask_bit | 126));
        h.push_back(static_cast<char>(length >> 8));
        h.push_back(static_cast<char>(length & 0xFF));
    } else {
        h.push_back(static_cast<char>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            h.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    return h;
}

bool ws_send_frame(int fd, WS_Op op, std::span<const std::string_view> parts) {
    uint64_t length = 0;
    for (std::string_view p : parts) length += p.size();
    std::string head = ws_frame_header(op, length);
    // Small frames go out in one send.
    if (length <= 4096) {
        for (std::string_view p : parts) head.append(p);
        return platform::net::send_all(fd, head);
    }
    // The flag is true while more of this frame follows, so it is false just for the last part. A
    // failure can leave a frame half written, after which no further frame can be told apart on
    // the connection.
    if (!platform::net::send_all(fd, head, true)) return false;
    for (size_t k = 0; k < parts.size(); ++k)
        if (!platform::net::send_all(fd, parts[k], k + 1 < parts.size())) return false;
    return true;
}

WS_Frame_Head ws_read_frame_head(std::string_view bytes) {
    WS_Frame_Head h;
    // The default size of 2 tells the caller how much to wait for.
    if (bytes.size() < 2) return h;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    h.fin = p[0] & 0x80;
    h.rsv = p[0] & 0x70;
    h.op = p[0] & 0x0F;
    h.masked = p[1] & 0x80;
    h.length = p[1] & 0x7F;
    if (h.length == 126) {
        h.size = 4;
        if (bytes.size() < h.size) return h;
        h.length = (uint64_t(p[2]) << 8) | p[3];
    } else if (h.length == 127) {
        h.size = 10;
        if (bytes.size() < h.size) return h;
        h.length = 0;
        for (int k = 2; k < 10; ++k) h.length = (h.length << 8) | p[k];
    }
    // The key is counted but need not have arrived, so callers compare what they hold with size
    // plus length before touching the payload.
    if (h.masked) h.size += 4;
    h.complete = true;
    return h;
}

// Data frames are consumed in the loop until one is final; control frames return at once and leave
// the message under assembly alone, so they may come between fragments.
WS_Event ws_decode(WS_Decoder& d) {
    for (;;) {
        _compact(d.buffer, d.pos);
        const size_t avail = d.buffer.size() - d.pos;
        // 14 bytes is the longest header: 2, a 64-bit length and the mask key.
        const WS_Frame_Head h = ws_read_frame_head(std::string_view(d.buffer).substr(d.pos, 14));
        if (!h.complete) return {WS_Step::Need_More, WS_Op::Text, {}, h.size};
        const bool fin = h.fin;
        const uint8_t op = h.op;
        const bool masked = h.masked;
        const uint64_t length = h.length;
        const size_t header = h.size;
        // The header is judged before its payload is awaited, so a bad frame ends the connection
        // without buffering what it declares.
        if (h.rsv) return violation();
        if (is_control(op) && (length > 125 || !fin)) return violation();
        if (!masked) return violation();
        // The length is tested alone first because the sum could wrap for a 64-bit length. Outside
        // a fragmented message `message` may hold an old one, so it does not count.
        if (length > ws_max_payload ||
            (d.in_progress ? d.message.size() : 0) + length > ws_max_payload)
            return violation();
        if (avail < header + length)
            return {WS_Step::Need_More, WS_Op::Text, {}, header + static_cast<size_t>(length)};
        char* payload = d.buffer.data() + d.pos + header;
        const uint8_t* key = reinterpret_cast<const uint8_t*>(payload) - 4;
        // Runs only once the whole frame is buffered: a second pass over the same bytes would mask
        // them again.
        for (uint64_t i = 0; i < length; ++i)
            payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
        std::string_view body(payload, static_cast<size_t>(length));
        const size_t frame_end = d.pos + header + static_cast<size_t>(length);
        switch (op) {
        case 0:
            if (!d.in_progress) return violation();
            d.message.append(body);
            break;
        case 1:
        case 2:
            if (d.in_progress) return violation();
            d.message_op = static_cast<WS_Op>(op);
            d.message.assign(body);
            break;
        case 8:
        case 9:
        // The body still points into the buffer, whose consumed bytes are not dropped before the
        // next call.
        case 10: d.pos = frame_end; return {WS_Step::Control, static_cast<WS_Op>(op), body, 0};
        default: return violation();
        }
        d.pos = frame_end;
        d.in_progress = true;
        if (fin) {
            d.in_progress = false;
            return {WS_Step::Message, d.message_op, {}, 0};
        }
    }
}

bool _fill(WS_Reader& r, size_t n) {
    char chunk[ws_chunk];
    // A receive may bring more than was asked for; the surplus stays buffered for the next frames.
    while (r.d.buffer.size() - r.d.pos < n) {
        platform::net::Received got = platform::net::recv_some(r.fd, chunk, sizeof chunk);
        if (got.status != platform::net::Recv_Status::Data) return false;
        r.d.buffer.append(chunk, got.count);
    }
    return true;
}

WS_Message ws_read_message(WS_Reader& r) {
    for (;;) {
        WS_Event ev = ws_decode(r.d);
        switch (ev.step) {
        case WS_Step::Need_More:
            if (!_fill(r, ev.need)) return {};
            break;
        case WS_Step::Violation: return {};
        case WS_Step::Message: {
            WS_Message m{true, r.d.message_op, std::move(r.d.message)};
            // A moved-from string has an unspecified value, so the decoder is given a fresh empty
            // one.
            r.d.message = std::string();
            return m;
        }
        case WS_Step::Control:
            if (ev.op == WS_Op::Close) {
                // Just the status code is echoed, not the reason text; an empty Close gets an
                // empty answer.
                std::string_view status = ev.payload.substr(0, 2);
                std::lock_guard<std::mutex> g(*r.send_lock);
                ws_send_frame(r.fd, WS_Op::Close, {&status, 1});
                return {};
            }
            if (ev.op == WS_Op::Ping) {
                std::lock_guard<std::mutex> g(*r.send_lock);
                // The payload is a view into the decoder's buffer, so it is sent before the loop
                // decodes again. A Pong gets no answer.
                ws_send_frame(r.fd, WS_Op::Pong, {&ev.payload, 1});
            }
            break;
        }
    }
}

} // namespace netproto
