#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/netproto/ws.h"

// The client side of a WebSocket connection (RFC 6455) as bytes in and bytes out: the upgrade
// request, the check of the server's answer, masked frames out, and the server's frames in as
// typed pieces. It touches no socket.
namespace netproto {

// A message whose frames add up to more than this is dropped whole; the connection goes on.
constexpr uint64_t ws_client_max_message = 268435456;

struct WS_Client_Request {
    std::string key;   // Base64 of 16 random bytes
    std::string bytes; // the request head, ready to send
};
// The upgrade request for `path` with a fresh key. `host` is the Host header's value ("h" or
// "h:port"). False when the kernel gave no random bytes.
bool ws_client_request(std::string_view host, std::string_view path, std::string_view user_agent,
                       WS_Client_Request& out);

// One final frame of the client, masked with a fresh key; empty when no random bytes could be
// had.
std::string ws_client_frame(WS_Op op, std::string_view payload);

enum class WS_Head_Status {
    Need_More,
    Upgraded,    // 101 with the right accept value; frames follow
    Refused,     // another status code (in `code`)
    Bad_Upgrade, // 101, but not an upgrade to this request's WebSocket
    Malformed,   // no HTTP response head, or one over the head limit
};
struct WS_Head_Result {
    WS_Head_Status status = WS_Head_Status::Need_More;
    int code = 0;
};

enum class WS_Piece_Kind {
    Need_More,
    Binary_Fragment, // part of a binary message; more follows
    Binary_Message,  // the last part of a binary message
    Utf8_Fragment,   // part of a text message; more follows
    Utf8_Message,    // the last part of a text message
    Dropped,         // the message being received is over the cap: its parts so far are void and
                     // the rest of it is skipped
    Close,           // the server closed (code in `close_code`); the answer is in `out`
    Error,           // a frame no server may send: the connection must end
};
struct WS_Piece {
    WS_Piece_Kind kind = WS_Piece_Kind::Need_More;
    std::string_view bytes; // into the client's buffer, valid until the next call
    int close_code = 0;     // 1005 when the close frame carried none
};

struct WS_Client {
    std::string key; // of the request, for the accept check
    bool open = false;
    bool closed = false;
    // Received bytes; `pos` is where the unread ones start.
    std::string in;
    size_t pos = 0;
    size_t head_scanned = 0;
    // The data frame whose payload is being read.
    bool in_frame = false;
    bool frame_fin = false;
    uint64_t frame_left = 0;
    // The data message being received.
    bool in_message = false;
    uint8_t message_op = 0;
    uint64_t message_size = 0;
    bool dropping = false;
    // Frames the client owes the server (answers to pings and to its close), for the sender.
    std::string out;
};

void ws_client_feed(WS_Client& c, std::string_view bytes);
// Reads the server's answer to the upgrade request; after Upgraded the bytes past the head are
// frames for ws_client_next.
WS_Head_Result ws_client_head(WS_Client& c);
// The next piece of what the server sent, Need_More when the bytes so far give none.
WS_Piece ws_client_next(WS_Client& c);

} // namespace netproto
