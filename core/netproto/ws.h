#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

// The server side of a WebSocket connection (RFC 6455): the opening handshake's accept value and
// reply head, an incremental decoder of client frames, and the writing of server frames.
namespace netproto {

enum class WS_Op : uint8_t {
    Continuation = 0,
    Text = 1,
    Binary = 2,
    Close = 8,
    Ping = 9,
    Pong = 10,
};

// The payload of one frame and the sum of the frames of one message.
constexpr uint64_t ws_max_payload = 67108864;
constexpr size_t ws_chunk = 16384;

// Base64 of the SHA-1 of the key followed by the protocol's GUID.
std::string ws_accept_value(std::string_view key);
// The SHA-1 digest the accept value is made of.
std::array<uint8_t, 20> _sha1(std::string_view data);
// "Sec-WebSocket-Protocol: mcp\r\n" when one of the comma-separated offers, trimmed, is exactly
// "mcp"; else empty. A null offer gives empty.
std::string ws_protocol_line(const std::string* offered);
std::string ws_upgrade_head(std::string_view accept, std::string_view protocol_line,
                            std::string_view extra);

// The header of a final frame with the shortest length form; `masked` sets the mask bit (the four
// key bytes are the caller's to append).
std::string ws_frame_header(WS_Op op, uint64_t length, bool masked = false);

// A frame's header as it stands at the front of `bytes`, unchecked. It is complete once the
// length is known; the mask key may still be on its way.
struct WS_Frame_Head {
    bool complete = false; // else at least `size` bytes are needed to read it
    bool fin = false;
    bool masked = false;
    uint8_t rsv = 0; // the three reserved bits, as they stand in the first byte
    uint8_t op = 0;
    uint64_t length = 0;
    size_t size = 2; // header bytes, the mask key included
};
WS_Frame_Head ws_read_frame_head(std::string_view bytes);
// One frame whose payload is the parts one after another; false on the first send error.
bool ws_send_frame(int fd, WS_Op op, std::span<const std::string_view> parts);

// Decoder state. Bytes are appended to `buffer`; `pos` is where the next frame starts (consumed
// bytes are dropped from the front only now and then).
struct WS_Decoder {
    std::string buffer;
    size_t pos = 0;
    std::string message;
    WS_Op message_op = WS_Op::Text;
    bool in_progress = false; // a fragmented message is being assembled
};

enum class WS_Step {
    Message,   // a whole data message is in `message` (op in message_op); take it before the next
               // call
    Control,   // a control frame (Close, Ping or Pong); its payload is in `payload`
    Need_More, // at least `need` bytes must be buffered after `pos`
    Violation, // the connection must end without a Close frame
};
struct WS_Event {
    WS_Step step = WS_Step::Need_More;
    WS_Op op = WS_Op::Text;
    std::string_view payload; // Control: into the buffer, valid until the next call
    size_t need = 2;
};
WS_Event ws_decode(WS_Decoder& d);

// What the connection thread reads with: the decoder over a socket, and the lock that serialises
// frame writes to it (control answers are written from here).
struct WS_Reader {
    int fd = -1;
    std::mutex* send_lock = nullptr;
    WS_Decoder d;
};
struct WS_Message {
    bool ok = false;
    WS_Op op = WS_Op::Text;
    std::string payload;
};
// Reads frames until a whole data message is assembled, answering Ping with Pong and Close with a
// Close carrying the status code; not ok at a Close, a violation, a receive error or end of stream.
WS_Message ws_read_message(WS_Reader& r);
// Receives until at least n bytes are buffered after the decoder's position.
bool _fill(WS_Reader& r, size_t n);

} // namespace netproto
