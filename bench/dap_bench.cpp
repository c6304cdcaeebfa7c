// Debuggee output into the DAP client and its log: the client's cost per output event, and the
// whole road at 10,000 events a second (pipe, reader thread, UI-thread queue, client).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/debug/client.h"
#include "core/debug/inbound.h"
#include "core/debug/memview.h"
#include "platform/event_loop.h"
#include "platform/process.h"

namespace {

std::string framed(std::string_view body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string output_event(int i, bool colour) {
    std::string text = colour ? "\\u001b[32mok\\u001b[0m line " : "line ";
    return framed(
        R"({"seq":0,"type":"event","event":"output","body":{"category":"stdout","output":")" +
        text + std::to_string(i) + R"( of the debuggee's output\n"}})");
}

std::string stream_of(int n, bool colour) {
    std::string s;
    for (int i = 0; i < n; ++i) s += output_event(i, colour);
    return s;
}

// 10,000 output events fed in the reader's 64 KiB chunks, every event popped.
void client_output(benchmark::State& state, bool colour) {
    const int n = 10000;
    std::string stream = stream_of(n, colour);
    for (auto _ : state) {
        debug::Client* c = debug::create();
        size_t popped = 0;
        for (size_t at = 0; at < stream.size(); at += 65536) {
            debug::feed(c, std::string_view(stream).substr(at, 65536));
            while (debug::pop_event(c)) ++popped;
        }
        benchmark::DoNotOptimize(popped);
        if (popped != size_t(n)) state.SkipWithError("events lost");
        debug::destroy(c);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * int64_t(stream.size()));
}

void BM_ClientOutputEvents(benchmark::State& state) {
    client_output(state, false);
}
void BM_ClientOutputEventsWithEscapes(benchmark::State& state) {
    client_output(state, true);
}

// Once the 1 MiB log is full every append trims whole lines from its front.
void BM_ClientOutputIntoAFullLog(benchmark::State& state) {
    const int n = 10000;
    std::string stream = stream_of(n, false);
    debug::Client* c = debug::create();
    std::string fill(1048576, 'x');
    for (size_t i = 99; i < fill.size(); i += 100) fill[i] = '\n';
    debug::_append_log_bytes(c, fill);
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += 65536) {
            debug::feed(c, std::string_view(stream).substr(at, 65536));
            while (debug::pop_event(c)) {
            }
        }
    }
    state.counters["log_bytes"] = double(debug::output_text(c).size());
    state.SetItemsProcessed(state.iterations() * n);
    debug::destroy(c);
}

struct Chunk {
    char* bytes;
    size_t len;
};

constexpr uint32_t chunk_message = 0x8003;

// The adapter's stdout at 10,000 output events a second for half a second: a writer paces the
// events into a pipe, the process layer's reader posts each chunk to the UI-thread queue, and
// this thread feeds the client as the UI thread does. Every protocol byte must arrive. The
// argument is how long the UI thread is busy before it starts taking messages.
void BM_UiQueueAtTenThousandPerSecond(benchmark::State& state) {
    namespace el = platform::event_loop;
    const int n = 5000;
    std::string one = output_event(1, false);
    for (auto _ : state) {
        if (!el::create()) {
            state.SkipWithError("no event loop");
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        std::atomic<size_t> queued{0}, peak{0}, dropped{0};
        struct Ctx {
            std::atomic<size_t>* queued;
            std::atomic<size_t>* peak;
            std::atomic<size_t>* dropped;
        } ctx{&queued, &peak, &dropped};
        platform::process::Reader reader;
        platform::process::Reader_Procs procs;
        procs.on_chunk = [](void* p, const char* bytes, size_t len) {
            auto* x = static_cast<Ctx*>(p);
            auto* ch = new Chunk{new char[len], len};
            std::memcpy(ch->bytes, bytes, len);
            if (!el::post(chunk_message, 0, uintptr_t(ch))) {
                x->dropped->fetch_add(len);
                delete[] ch->bytes;
                delete ch;
                return;
            }
            size_t q = x->queued->fetch_add(1) + 1;
            size_t p0 = x->peak->load();
            while (q > p0 && !x->peak->compare_exchange_weak(p0, q)) {
            }
        };
        procs.on_end = [](void*) { el::post(chunk_message, 1, 0); };
        platform::process::reader_start(reader, fds[0], 65536, procs, &ctx);
        std::thread writer([&] {
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < n; ++i) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(100 * i));
                if (write(fds[1], one.data(), one.size()) != ssize_t(one.size())) break;
            }
            close(fds[1]);
        });
        debug::Client* c = debug::create();
        size_t events = 0;
        double ui_seconds = 0;
        // A UI thread busy elsewhere: the chunks wait in the queue and none is lost.
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        for (bool done = false; !done;) {
            el::wait(-1, 1000);
            el::Message m;
            while (el::take(m)) {
                if (m.wparam == 1) {
                    done = true;
                    continue;
                }
                auto* ch = reinterpret_cast<Chunk*>(m.lparam);
                queued.fetch_sub(1);
                auto t0 = std::chrono::steady_clock::now();
                debug::feed(c, std::string_view(ch->bytes, ch->len));
                while (debug::pop_event(c)) ++events;
                ui_seconds +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                delete[] ch->bytes;
                delete ch;
            }
        }
        writer.join();
        platform::process::reader_join(reader, 2000);
        el::destroy();
        state.counters["events"] = double(events);
        state.counters["lost_bytes"] = double(dropped.load());
        state.counters["peak_backlog_chunks"] = double(peak.load());
        state.counters["ui_ns_per_event"] = ui_seconds * 1e9 / double(std::max<size_t>(events, 1));
        if (events != size_t(n)) state.SkipWithError("events lost");
        debug::destroy(c);
    }
}

// One adapter message of `range(1)` MB, framed and parsed as the reader thread does it (untimed:
// its time is the reader_ms counter), then what the UI thread does with it, timed: carrying the
// parsed message out, taking its events and freeing it. range(0): 0 a readMemory answer (for a
// view of the most bytes a view asks for), 1 an output event of plain text, 2 one with colour
// escapes.
void BM_BigMessageOnTheUiThread(benchmark::State& state) {
    const int kind = int(state.range(0));
    const size_t size = size_t(state.range(1)) * 1000 * 1000;
    // The editor's pool at its default size, as the message's arena takes its blocks from it.
    app_memory::initialize(1024);
    debug::Client* c = debug::create();
    c->supports_read_memory = true;
    c->mem_count = debug::mem_count_max;
    std::string body;
    body.reserve(size + 256);
    // The answer names its request in a slot of fixed width (JSON allows the blanks), so that
    // each round answers a request of its own.
    const std::string seq_slot = "\"request_seq\":";
    if (kind == 0) {
        body = R"({"seq":0,"type":"response",)" + seq_slot + std::string(20, ' ') +
               R"(,"success":true,"command":"readMemory","body":{"address":"0x1000","data":")";
        while (body.size() < size) body += "QUJDREVGR0hQUVJTVFVWV1hZ";
        body += R"("}})";
    } else {
        body = R"({"seq":0,"type":"event","event":"output","body":{"category":"stdout","output":")";
        const std::string line = kind == 2
                                     ? "\\u001b[32mok\\u001b[0m a line of the debuggee's output\\n"
                                     : "a line of the debuggee's output, and some more of it\\n";
        while (body.size() < size) body += line;
        body += R"("}})";
    }
    std::string message = framed(body);
    const size_t slot = message.find(seq_slot) + seq_slot.size();
    double reader_seconds = 0, carry_seconds = 0;
    size_t events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (kind == 0) {
            debug::_mem_read(c, 0x1000);
            char out[4096];
            std::string sent(out, debug::pop_outbound(c, out));
            size_t at = sent.find("\"seq\":");
            std::string seq =
                std::to_string(at == std::string::npos ? 0 : std::atoll(sent.c_str() + at + 6));
            message.replace(slot, 20, std::string(20 - seq.size(), ' ') + seq);
        }
        auto t0 = std::chrono::steady_clock::now();
        debug::Inbound in;
        std::vector<debug::Decoded*> decoded;
        debug::inbound_feed(
            in, message,
            [](void* p, debug::Decoded* d) {
                static_cast<std::vector<debug::Decoded*>*>(p)->push_back(d);
            },
            &decoded);
        reader_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.ResumeTiming();
        auto t1 = std::chrono::steady_clock::now();
        for (debug::Decoded* d : decoded) debug::feed_decoded(c, d);
        while (debug::pop_event(c)) ++events;
        auto t2 = std::chrono::steady_clock::now();
        carry_seconds += std::chrono::duration<double>(t2 - t1).count();
        // The last event's arena goes at the next take.
        debug::pop_event(c);
    }
    state.counters["reader_ms"] = reader_seconds * 1e3 / double(state.iterations());
    // Carrying the message out and taking its events; the rest is the message's memory freed.
    state.counters["carry_ms"] = carry_seconds * 1e3 / double(state.iterations());
    state.counters["events"] = double(events) / double(state.iterations());
    state.counters["log_MB"] = double(debug::output_text(c).size()) / 1e6;
    debug::destroy(c);
}

} // namespace

BENCHMARK(BM_BigMessageOnTheUiThread)
    ->ArgNames({"kind", "MB"})
    ->Args({0, 200})
    ->Args({1, 200})
    ->Args({2, 200})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientOutputEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientOutputEventsWithEscapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientOutputIntoAFullLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UiQueueAtTenThousandPerSecond)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Arg(0)
    ->Arg(200);

BENCHMARK_MAIN();
