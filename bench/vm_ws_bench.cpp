// The VM-service WebSocket's frame parser: a text message from the server taken in 8 KiB
// receives, as the connection's reader takes it, whole and in 64 fragments, beside the server
// side's decoder reading the same message from a client (which buffers whole frames and unmasks
// them). Bytes per second of message.
#include <benchmark/benchmark.h>

#include <string>

#include "core/netproto/ws.h"
#include "core/netproto/ws_client.h"

namespace {

constexpr size_t receive = 8192;

std::string frames(size_t size, size_t fragments, bool masked) {
    const std::string payload(size, 'j');
    // Rounded down, so the last fragment also takes the remainder. The count must not be zero.
    const size_t part = size / fragments;
    std::string out;
    for (size_t k = 0; k < fragments; ++k) {
        const bool last = k + 1 == fragments;
        std::string_view piece =
            std::string_view(payload).substr(k * part, last ? std::string::npos : part);
        std::string f = netproto::ws_frame_header(netproto::WS_Op::Text, piece.size(), masked);
        // The first byte is rewritten for the fragment's place: the final bit on the last one
        // only, the text opcode on the first only. A whole message gets 0x81; of 64 fragments the
        // first gets 0x01, the middle ones 0x00 and the last 0x80.
        f[0] = static_cast<char>((last ? 0x80 : 0) | (k ? 0 : 1));
        if (masked) f.append("\x01\x02\x03\x04", 4);
        // i % 4 + 1 yields the key bytes 1, 2, 3, 4 appended above, starting again with each frame
        // as the protocol's masking does.
        for (size_t i = 0; i < piece.size(); ++i)
            f.push_back(masked ? static_cast<char>(piece[i] ^ (i % 4 + 1)) : piece[i]);
        out += f;
    }
    return out;
}

void BM_ClientReader(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string bytes = frames(size, static_cast<size_t>(state.range(1)), false);
    netproto::WS_Client c;
    // Set by hand because no handshake is run; the first bytes fed are already a frame.
    c.open = true;
    std::string assembled;
    for (auto _ : state) {
        for (size_t at = 0; at < bytes.size(); at += receive) {
            netproto::ws_client_feed(c, std::string_view(bytes).substr(at, receive));
            // One receive can hold several pieces or only part of a frame, so pieces are taken
            // until more input is needed. Text collects across fragments and is dropped when the
            // message ends.
            for (;;) {
                netproto::WS_Piece p = netproto::ws_client_next(c);
                if (p.kind == netproto::WS_Piece_Kind::Need_More) break;
                assembled.append(p.bytes);
                if (p.kind == netproto::WS_Piece_Kind::Utf8_Message) {
                    benchmark::DoNotOptimize(assembled.data());
                    assembled.clear();
                }
            }
        }
    }
    // Payload bytes only, without headers or mask keys, so the rate compares directly with the
    // server decoder's.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
// Message size, then fragments: 1 MiB in 64 makes 16 KiB fragments, each longer than one receive.
BENCHMARK(BM_ClientReader)->Args({1 << 10, 1})->Args({1 << 20, 1})->Args({1 << 20, 64});

void BM_ServerDecoder(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string bytes = frames(size, static_cast<size_t>(state.range(1)), true);
    netproto::WS_Decoder d;
    for (auto _ : state) {
        for (size_t at = 0; at < bytes.size(); at += receive) {
            d.buffer.append(std::string_view(bytes).substr(at, receive));
            // Nothing is taken out until a whole message is ready, unlike the piecewise client
            // loop.
            for (;;) {
                netproto::WS_Event ev = netproto::ws_decode(d);
                if (ev.step != netproto::WS_Step::Message) break;
                benchmark::DoNotOptimize(d.message.data());
                d.message.clear();
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ServerDecoder)->Args({1 << 10, 1})->Args({1 << 20, 1})->Args({1 << 20, 64});

} // namespace

BENCHMARK_MAIN();
