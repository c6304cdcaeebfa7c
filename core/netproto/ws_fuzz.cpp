// libFuzzer entry point: arbitrary bytes as frames received from a WebSocket client, fed in pieces
// of varying size; each whole message is taken as the connection thread takes it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/netproto/ws.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    netproto::WS_Decoder d;
    size_t at = 0;
    size_t piece = size ? (data[0] % 29) + 1 : 1;
    while (at < size) {
        size_t n = std::min(piece, size - at);
        d.buffer.append(reinterpret_cast<const char*>(data + at), n);
        at += n;
        for (;;) {
            netproto::WS_Event ev = netproto::ws_decode(d);
            if (ev.step == netproto::WS_Step::Violation) return 0;
            if (ev.step == netproto::WS_Step::Need_More) break;
            if (ev.step == netproto::WS_Step::Message) d.message.clear();
        }
    }
    return 0;
}
