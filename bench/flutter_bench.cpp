// A flutter run printing a lot: 64 KiB stdout chunks of app.log daemon lines, first into the
// session alone, then through the UI thread's chunk handler with the run pane open and the log
// at its 1 MiB cap. "per_event_refill" refills the pane once for every log append of the chunk
// instead of once per chunk, the cost the handler avoids.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/flutter/session.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/base/post.h"
#include "windows/message_window.h"
#include "windows/workers/flutter_proc.h"

namespace {

std::string daemon_chunk() {
    std::string s;
    for (int i = 0; s.size() < 65536; ++i)
        s += "[{\"event\":\"app.log\",\"params\":{\"appId\":\"app-1\",\"log\":\"I/flutter (4242): "
             "frame " +
             std::to_string(i) + " built in 3ms\"}}]\n";
    s.resize(65536); // a pipe read ends inside a line
    return s;
}

flutter::Session* running_session() {
    flutter::Session* s = flutter::create();
    flutter::begin_session(s);
    flutter::feed_bytes(s, "[{\"event\":\"app.start\",\"params\":{\"appId\":\"app-1\"}}]\n");
    s->log_buf.assign(flutter::log_cap - 100, 'x');
    s->log_buf.push_back('\n');
    return s;
}

void BM_SessionFeed(benchmark::State& state) {
    const std::string chunk = daemon_chunk();
    flutter::Session* s = running_session();
    for (auto _ : state) {
        flutter::feed_bytes(s, chunk);
        s->events.clear();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk.size()));
    flutter::destroy(s);
}
BENCHMARK(BM_SessionFeed)->Unit(benchmark::kMicrosecond);

void BM_RunPaneChunk(benchmark::State& state) {
    const bool per_event_refill = state.range(0) != 0;
    app_memory::initialize(1024);
    panetree::create();
    windows::App& app = windows::app;
    app.flutter = running_session();
    auto* rec = new windows::Flutter_Proc;
    rec->generation = 1;
    app.flutter_proc = rec;
    app.flutter_output = panetree::open_float_pane(windows::fp_run_pane_kind, false);
    const std::string chunk = daemon_chunk();
    for (auto _ : state) {
        if (per_event_refill) {
            flutter::feed_bytes(app.flutter, chunk);
            for (flutter::Popped p; (p = flutter::pop_event(app.flutter)).ok;)
                if (p.kind == flutter::Event_Kind::LogAppended) windows::fp_show_output_pane(app);
        } else {
            auto* m = static_cast<windows::Output_Chunk_Msg*>(
                app_memory::c_malloc(sizeof(windows::Output_Chunk_Msg)));
            char* bytes = static_cast<char*>(app_memory::c_malloc(chunk.size()));
            std::memcpy(bytes, chunk.data(), chunk.size());
            *m = {bytes, int32_t(chunk.size()), 1};
            windows::window_proc(windows::wm_run_output, 0, reinterpret_cast<uintptr_t>(m));
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk.size()));
    app.flutter_proc = nullptr;
    delete rec;
    flutter::destroy(app.flutter);
    app.flutter = nullptr;
    panetree::destroy();
}
BENCHMARK(BM_RunPaneChunk)
    ->ArgName("per_event_refill")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Run output through the UI thread's chunk handler in 64 KiB reads, with the run pane open: short
// lines (1.9 MB of "x\n", a log append and a notice per line) and 100 MB without a line feed.
// The time is for the whole output; the peak is the largest size the pending line reached.
void BM_RunPaneOutputShapes(benchmark::State& state) {
    const bool no_line_feed = state.range(0) != 0;
    const size_t total = no_line_feed ? 100000000 : 1900000;
    std::string chunk(65536, 'x');
    if (!no_line_feed)
        for (size_t i = 1; i < chunk.size(); i += 2) chunk[i] = '\n';
    app_memory::initialize(1024);
    panetree::create();
    windows::App& app = windows::app;
    size_t peak_line = 0;
    for (auto _ : state) {
        app.flutter = flutter::create();
        flutter::begin_dart_session(app.flutter);
        auto* rec = new windows::Flutter_Proc;
        rec->generation = 1;
        app.flutter_proc = rec;
        app.flutter_output = panetree::open_float_pane(windows::fp_run_pane_kind, false);
        for (size_t sent = 0; sent < total; sent += chunk.size()) {
            auto* m = static_cast<windows::Output_Chunk_Msg*>(
                app_memory::c_malloc(sizeof(windows::Output_Chunk_Msg)));
            char* bytes = static_cast<char*>(app_memory::c_malloc(chunk.size()));
            std::memcpy(bytes, chunk.data(), chunk.size());
            *m = {bytes, int32_t(chunk.size()), 1};
            windows::window_proc(windows::wm_run_output, 0, reinterpret_cast<uintptr_t>(m));
            peak_line = std::max(peak_line, app.flutter->line_buf.size());
        }
        state.PauseTiming();
        app.flutter_proc = nullptr;
        delete rec;
        panetree::destroy_float(app.flutter_output);
        app.flutter_output = nullptr;
        flutter::destroy(app.flutter);
        app.flutter = nullptr;
        state.ResumeTiming();
    }
    panetree::destroy();
    state.counters["peak_line_MB"] = double(peak_line) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}
BENCHMARK(BM_RunPaneOutputShapes)
    ->ArgName("no_line_feed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
