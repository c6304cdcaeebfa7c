// The terminal input decoder on bursts of keys and on bracketed pastes arriving in 4 KiB reads:
// the time per byte must stay flat as the input grows (linear decoding, no erase from the front).
#include <benchmark/benchmark.h>

#include <string>

#include "tui/input.h"
#include "tui/input_test_support.h"

namespace {

using Bench_Decoder = tui_test::Own_Decoder;

// The decoder's event callback. The void pointer must point to the size_t that feed passes beside
// it, or the cast would write over something else; the event itself is ignored.
bool count(void* c, const tui::Event&) {
    ++*static_cast<size_t*>(c);
    return true;
}

// Queues the bytes and decodes at once. The counter belongs to the caller, so it adds up over
// successive calls on the same decoder.
void feed(Bench_Decoder& d, std::string_view bytes, size_t& events) {
    d.queue->append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    tui::decode_queue(d, false, 1, count, &events);
}

void BM_KeyBurst(benchmark::State& state) {
    std::string burst;
    // Indexes 0, 7, 14 and so on are the six-byte Ctrl+Right sequence, so seven keys take 6 + 6 =
    // 12 bytes and the burst is longer than its key count.
    for (int64_t i = 0; i < state.range(0); ++i) burst += (i % 7 == 0) ? "\x1b[1;5C" : "x";
    for (auto _ : state) {
        Bench_Decoder d;
        size_t events = 0;
        feed(d, burst, events);
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(burst.size()));
    // N is the number of keys, not bytes; both grow in proportion, so the linear fit still
    // applies.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_KeyBurst)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity(benchmark::oN);

void BM_PasteInReads(benchmark::State& state) {
    std::string chunk(4096, 'p');
    // Line feeds sit at 99, 199, up to 3999, and the last 96 bytes run on into the next read, so
    // lines cross read boundaries.
    for (size_t i = 99; i < chunk.size(); i += 100) chunk[i] = '\n';
    int64_t reads = state.range(0) / 4096;
    for (auto _ : state) {
        Bench_Decoder d;
        size_t events = 0;
        // The markers and all reads between them go to one decoder, since the open paste has to
        // carry over from call to call.
        feed(d, "\x1b[200~", events);
        for (int64_t r = 0; r < reads; ++r) feed(d, chunk, events);
        feed(d, "\x1b[201~", events);
        benchmark::DoNotOptimize(events);
    }
    // The two six-byte markers are left out of the byte count.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * reads * 4096);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PasteInReads)->RangeMultiplier(4)->Range(1 << 16, 10 << 20)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
