// Undo on large buffers: the cost of one text-changing command (snapshot + edit) and the memory
// the undo stack holds after 100 single-character changes, for 10 MB and 100 MB buffers.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/undo.h"

namespace {

std::string make_text(size_t bytes) {
    std::mt19937 rng(42);
    std::string s;
    s.reserve(bytes);
    static const char* words[] = {"int", "return", "value", "(", ")", "{", "}", ";", "x", "count"};
    while (s.size() < bytes) {
        s += words[rng() % 10];
        s += (rng() % 12 == 0) ? '\n' : ' ';
    }
    s.resize(bytes);
    return s;
}

void BM_ChangeWithSnapshot(benchmark::State& state) {
    app_memory::initialize(3072);
    size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    std::string text = make_text(bytes);
    editor::Editor* e = editor::editor_create();
    editor::editor_set_content(e, text, "");
    std::mt19937 rng(1);
    for (auto _ : state) {
        buffer::Rope_Tag before = editor::editor_begin_edit(e);
        editor::_push_undo(e);
        int64_t at = static_cast<int64_t>(rng() % buffer::rope_len(e->rope));
        e->rope = buffer::rope_insert(e->rope, at, "x", editor::rope_alloc(e));
        e->modified = true;
        editor::editor_end_edit(e, before);
    }
    state.counters["undo_entries"] = static_cast<double>(e->undo.size());
    state.counters["pool_nodes"] = static_cast<double>(e->rope_pool.live_nodes);
    editor::editor_destroy(e);
}

// A flat copy of the same text, the floor of any whole-text snapshot.
void BM_FlatCopy(benchmark::State& state) {
    size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    std::string text = make_text(bytes);
    for (auto _ : state) {
        std::string copy = text;
        benchmark::DoNotOptimize(copy.data());
    }
}

} // namespace

BENCHMARK(BM_ChangeWithSnapshot)->Arg(10)->Arg(100)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatCopy)->Arg(10)->Arg(100)->Iterations(20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
