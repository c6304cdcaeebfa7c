// Swap flushes of a 1, 10 and 100 MB buffer: what the UI thread spends starting one (the edit
// batch that ends in the flush, with the throttle passed) and what the whole write costs until
// its result is taken back on the UI thread.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/swap.h"
#include "core/editor/undo.h"
#include "tests/support/temp_dir.h"

namespace {

int64_t fake_now = 1;
int64_t fake_clock() {
    return fake_now;
}

const std::string& text_of_size(int mb) {
    static std::map<int, std::string> texts;
    auto it = texts.find(mb);
    if (it == texts.end()) {
        std::string s;
        s.reserve(size_t(mb) << 20);
        while (s.size() < (size_t(mb) << 20)) s += "int value = count + 1; // a line of code\n";
        s.resize(size_t(mb) << 20);
        it = texts.emplace(mb, std::move(s)).first;
    }
    return it->second;
}

struct Bench_Editor {
    testsupport::Temp_Dir home;
    editor::Editor* e = nullptr;
    explicit Bench_Editor(int mb) {
        setenv("USERPROFILE", home.path.c_str(), 1);
        app_memory::initialize(1024);
        editor::_set_swap_clock(fake_clock);
        e = editor::editor_create();
        editor::editor_set_content(e, text_of_size(mb), home.path + "/big.txt");
    }
    ~Bench_Editor() {
        editor::editor_destroy(e);
        editor::_set_swap_clock(nullptr);
    }
    // One typed character at the end of the batch, the throttle's second passed.
    void type_one() {
        fake_now += 1000000000;
        buffer::Rope_Tag before = editor::editor_begin_edit(e);
        e->rope = buffer::rope_insert(e->rope, 0, "x", editor::rope_alloc(e));
        e->modified = true;
        editor::editor_end_edit(e, before);
    }
};

// The UI thread's share: the batch and the flush's start; the write runs on while the next
// iteration is timed only up to its own start (the wait is outside the timing).
void BM_SwapFlushUiThread(benchmark::State& state) {
    Bench_Editor b(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        b.type_one();
        state.PauseTiming();
        editor::_swap_flush_wait(b.e);
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(state.range(0)) + " MB");
}

// The whole write: the batch, the worker's write of the swap file, and its result taken back.
void BM_SwapFlushWhole(benchmark::State& state) {
    Bench_Editor b(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        b.type_one();
        editor::_swap_flush_wait(b.e);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (state.range(0) << 20));
    state.SetLabel(std::to_string(state.range(0)) + " MB");
}

} // namespace

// Each timed start leaves an untimed write behind it: a fixed count keeps the run short.
BENCHMARK(BM_SwapFlushUiThread)
    ->Iterations(20)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_SwapFlushWhole)
    ->Iterations(10)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
