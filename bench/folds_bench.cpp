// zM over a large C file: every bracket and comment region closed in one pass, against the same
// folds added one at a time (the list insert that made many folds quadratic).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/fold.h"
#include "core/editor/brackets.h"
#include "core/editor/editor.h"

namespace {

// Functions of five lines with a block comment between them: one fold per function and comment.
std::string c_file(int lines) {
    std::string s;
    for (int i = 0; s.size() < static_cast<size_t>(lines) * 16;) {
        s += "/* helper " + std::to_string(i) + "\n   notes */\n";
        s += "int f" + std::to_string(i) + "(int x) {\n    if (x) {\n        return x;\n    }\n";
        s += "    return 0;\n}\n";
        ++i;
    }
    return s;
}

editor::Editor* c_editor(int lines) {
    app_memory::initialize(4096);
    editor::Editor* e = editor::editor_create();
    editor::editor_set_content(e, c_file(lines), "big.c");
    return e;
}

// state.range(1): 1 when the line states are lexed afresh each time (a file nobody scrolled).
void BM_CloseAll(benchmark::State& state) {
    editor::Editor* e = c_editor(static_cast<int>(state.range(0)));
    editor::_zig_fold_all_close(e);
    for (auto _ : state) {
        if (state.range(1)) e->line_states.clear();
        buffer::folds_clear(&e->folds);
        editor::_zig_fold_all_close(e);
        benchmark::DoNotOptimize(e->folds.folds.size());
    }
    state.counters["folds"] = static_cast<double>(e->folds.folds.size());
    state.counters["lines"] = static_cast<double>(buffer::rope_line_count(e->rope));
    editor::editor_destroy(e);
}
BENCHMARK(BM_CloseAll)
    ->Args({10'000, 0})
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond);

// The same folds added one by one, for the ratio.
void BM_CloseOneByOne(benchmark::State& state) {
    editor::Editor* e = c_editor(static_cast<int>(state.range(0)));
    editor::_zig_fold_all_close(e);
    std::vector<buffer::Fold> all(e->folds.folds.begin(), e->folds.folds.end());
    for (auto _ : state) {
        buffer::Fold_List list;
        for (const buffer::Fold& f : all) buffer::folds_close(&list, f.start, f.end, f.kind);
        benchmark::DoNotOptimize(list.folds.size());
    }
    editor::editor_destroy(e);
}
BENCHMARK(BM_CloseOneByOne)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
