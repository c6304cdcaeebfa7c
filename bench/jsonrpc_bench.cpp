// The JSON-RPC framer: input cut into 64 KiB chunks as a pipe reader delivers it, and the drain of
// a written message in the 4096-byte pieces every sender uses.
#include <benchmark/benchmark.h>

#include <string>

#include "core/jsonrpc/framer.h"

namespace {

// Appends whole frames until the stream holds at least total bytes. It can overshoot by part of a
// frame but never ends inside one, so the last message can complete.
std::string frames_of(size_t body_size, size_t total) {
    std::string body(body_size, 'x');
    std::string one = "Content-Length: " + std::to_string(body_size) + "\r\n\r\n" + body;
    std::string out;
    while (out.size() < total) out += one;
    return out;
}

void BM_FrameInput(benchmark::State& state) {
    const size_t body = size_t(state.range(0));
    // At least 16 MiB, and room for four bodies. At the largest argument, 4 MiB, the two bounds
    // are equal.
    const std::string stream = frames_of(body, std::max<size_t>(16u << 20, body * 4));
    const size_t chunk = 65536;
    int64_t messages = 0;
    for (auto _ : state) {
        jsonrpc::Framer f;
        jsonrpc::framer_init(f);
        for (size_t pos = 0; pos < stream.size(); pos += chunk) {
            // substr shortens the last chunk when fewer than 65536 bytes remain.
            jsonrpc::feed(f, std::string_view(stream).substr(pos, chunk));
            // One chunk can finish many messages: a 200-byte body makes a 223-byte frame, so about
            // 293 fit. A 4 MiB body needs more than 64 chunks, and until then the loop leaves on
            // its first parse.
            for (;;) {
                jsonrpc::Frame fr = jsonrpc::_parse_frame(f);
                if (fr.status != jsonrpc::Parse_Status::Complete) break;
                benchmark::DoNotOptimize(fr.body.data());
                // The size comes from the parse just made, so each frame is consumed before the
                // next parse.
                jsonrpc::consume(f, fr.consumed);
                messages++;
            }
        }
        jsonrpc::framer_destroy(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    // The count already runs over all iterations, so unlike the bytes it is not multiplied by
    // them.
    state.SetItemsProcessed(messages);
}
BENCHMARK(BM_FrameInput)->Arg(200)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Arg(4 << 20);

void BM_WriteAndDrain(benchmark::State& state) {
    const std::string body(size_t(state.range(0)), 'y');
    char piece[4096];
    for (auto _ : state) {
        jsonrpc::Framer f;
        jsonrpc::framer_init(f);
        jsonrpc::write_message(f, body);
        size_t total = 0;
        // Zero means nothing is left to send. A 64 KiB body alone fills 16 pieces.
        for (size_t n; (n = jsonrpc::pop_outbound(f, piece)) != 0;) total += n;
        benchmark::DoNotOptimize(total);
        jsonrpc::framer_destroy(f);
    }
    // Counts body bytes only, not any framing around them.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_WriteAndDrain)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(5 << 20)
    ->Arg(8 << 20)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
