// libFuzzer entry point: arbitrary bytes as a server's answer to the upgrade request, and as
// frames after an accepted upgrade, fed in pieces of varying size as a reader takes them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/netproto/ws_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t piece = size ? (data[0] % 29) + 1 : 1;

    netproto::WS_Client head;
    head.key = "dGhlIHNhbXBsZSBub25jZQ==";
    for (size_t at = 0; at < size && !head.open; at += piece) {
        netproto::ws_client_feed(head, bytes.substr(at, piece));
        netproto::WS_Head_Status s = netproto::ws_client_head(head).status;
        if (s != netproto::WS_Head_Status::Need_More && s != netproto::WS_Head_Status::Upgraded)
            break;
    }

    netproto::WS_Client frames;
    frames.open = true;
    for (size_t at = 0; at < size; at += piece) {
        netproto::ws_client_feed(frames, bytes.substr(at, piece));
        for (;;) {
            netproto::WS_Piece p = netproto::ws_client_next(frames);
            if (p.kind == netproto::WS_Piece_Kind::Error ||
                p.kind == netproto::WS_Piece_Kind::Close)
                return 0;
            if (p.kind == netproto::WS_Piece_Kind::Need_More) break;
        }
        frames.out.clear();
    }
    return 0;
}
