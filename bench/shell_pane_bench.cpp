// A shell pane receiving output in 4 KiB chunks, as its reader posts them, through the UI
// thread's handler: make-like lines and one line without a line break, 10 MB to 100 MB, so that
// the time per megabyte shows whether the cost grows with what the pane already holds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "windows/message_window.h"
#include "windows/workers/shell_proc.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string output_chunk(bool line_breaks) {
    if (!line_breaks) return std::string(4096, 'x');
    std::string s;
    char line[96];
    for (int i = 0; s.size() < 4096; ++i) {
        std::snprintf(line, sizeof line,
                      "[%3d%%] \x1b[32mBuilding CXX object src/file_%05d.cpp.o\x1b[0m\n", i % 100,
                      i);
        s += line;
    }
    return s.substr(0, 4096); // chunks end inside a line, as pipe reads do
}

void BM_ShellPaneStream(benchmark::State& state) {
    app_memory::initialize(1024);
    const int64_t megabytes = state.range(0);
    const std::string chunk = output_chunk(state.range(1) != 0);
    panetree::create();
    double per_mb = 0;
    for (auto _ : state) {
        windows::Shell_Session& s = windows::shell_sessions()[0];
        s.in_use = true;
        s.id += 1;
        s.pane = panetree::open_float_pane(3, true);
        s.pane_id = s.pane->id;
        s.command = "make";
        int64_t chunks = megabytes * 1000000 / 4096;
        auto t0 = Clock::now();
        for (int64_t i = 0; i < chunks; ++i) {
            auto* m = static_cast<windows::Shell_Output_Message*>(
                app_memory::c_malloc(sizeof(windows::Shell_Output_Message)));
            char* bytes = static_cast<char*>(app_memory::c_malloc(chunk.size()));
            std::memcpy(bytes, chunk.data(), chunk.size());
            *m = {&s, s.id, bytes, static_cast<int32_t>(chunk.size())};
            windows::window_proc(windows::WM_APP + 15, 0, reinterpret_cast<uintptr_t>(m));
        }
        double t = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(t);
        per_mb = t / static_cast<double>(megabytes);
        s.in_use = false;
        app_memory::c_free(s.output);
        s.output = nullptr;
        s.length = s.capacity = 0;
        s.mirror_valid = false;
    }
    panetree::destroy();
    state.counters["ms_per_MB"] = per_mb * 1e3;
    state.counters["MB_per_s"] = 1.0 / per_mb;
}
BENCHMARK(BM_ShellPaneStream)
    ->ArgNames({"MB", "line_breaks"})
    ->Args({10, 1})
    ->Args({100, 1})
    ->Args({10, 0})
    ->Args({20, 0})
    ->Args({100, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
