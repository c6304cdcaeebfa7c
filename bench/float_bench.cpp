// One filter keystroke in a file palette of 30,000 project paths: the visible list is rebuilt over
// every item, scored by the fuzzy scorer, and sorted; and the substring filter over the same list.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/float/float.h"

namespace {

std::vector<float_::Item> project_paths(int count) {
    const char* dirs[] = {"core/buffer/", "core/editor/", "tui/", "windows/", "tests/fixtures/"};
    const char* stems[] = {"rope", "motions", "key_tables", "draw_pane", "handleKey", "fileTree"};
    std::vector<float_::Item> items(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        items[size_t(i)].label = std::string(dirs[i % 5]) + "sub" + std::to_string(i % 97) + "/" +
                                 stems[i % 6] + "_" + std::to_string(i) + ".cpp";
    }
    return items;
}

void rebuild(benchmark::State& bench, float_::FilterKind kind, const char* filter) {
    app_memory::initialize(1024);
    std::vector<float_::Item> items = project_paths(30000);
    float_::open(float_::Kind::CommandPalette, nullptr, 0, 0, 0, items, 15, 0,
                 float_::Anchor::Center, kind);
    float_::set_filter(filter);
    for (auto _ : bench) benchmark::DoNotOptimize(float_::_rebuild_visible());
    bench.counters["visible"] = double(float_::state.visible.size());
    float_::close();
}

void BM_FuzzyRebuild(benchmark::State& bench) {
    rebuild(bench, float_::FilterKind::Fuzzy, "edmot");
}
void BM_SubstringRebuild(benchmark::State& bench) {
    rebuild(bench, float_::FilterKind::Substring, "motions_1");
}

BENCHMARK(BM_FuzzyRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubstringRebuild)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
