// The file palette over a large project: opening it (rows built and copied into the float, the
// ranking tables prepared), one typed character of filter (the rows the shorter filter passed
// rescored and ranked) and one Backspace, at 30,000 and 200,000 paths and 1, 3 and 8 bytes of
// filter; beside it the fuzzy scoring of every text alone, so the cost the palette adds on top of
// the scorer shows. A keystroke must fit one 16 ms frame at 200,000 paths.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/palettes.h"
#include "core/float/float.h"
#include "core/fuzzy/fuzzy.h"

namespace {

constexpr std::string_view root = "/home/user/src/project";

std::pmr::vector<std::pmr::string> project_paths(int64_t count) {
    const char* dirs[] = {"core/buffer/", "core/editor/",    "tui/",
                          "windows/",     "tests/fixtures/", "third_party/lib/src/"};
    const char* stems[] = {"rope",      "motions",  "key_tables", "draw_pane",
                           "handleKey", "fileTree", "widget",     "parser"};
    std::pmr::vector<std::pmr::string> paths(app_memory::pool_resource());
    paths.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; i++) {
        std::string p = std::string(dirs[i % 6]) + "sub" + std::to_string(i % 331) + "/" +
                        stems[i % 8] + "_" + std::to_string(i) + ".cpp";
        paths.emplace_back(p);
    }
    return paths;
}

// The filters of 1, 3 and 8 bytes a user types on the way to one file.
std::string_view filter_of(int64_t length) {
    return std::string_view("edmotion").substr(0, static_cast<size_t>(length));
}

void BM_FilePaletteOpen(benchmark::State& bench) {
    app_memory::initialize(1024);
    std::pmr::vector<std::pmr::string> paths = project_paths(bench.range(0));
    for (auto _ : bench) {
        std::pmr::monotonic_buffer_resource scratch(size_t{1} << 20, app_memory::pool_resource());
        std::pmr::vector<float_::Item> items = editor::_file_palette_items(root, paths, &scratch);
        float_::open(float_::Kind::CommandPalette, nullptr, 0, 0, 0, items, 15, 0,
                     float_::Anchor::Center, float_::FilterKind::Fuzzy);
    }
    float_::close();
}

// The float keeps its own copies of the rows.
void open_file_palette(int64_t path_count) {
    app_memory::initialize(1024);
    std::pmr::vector<std::pmr::string> paths = project_paths(path_count);
    std::pmr::monotonic_buffer_resource scratch(size_t{1} << 20, app_memory::pool_resource());
    std::pmr::vector<float_::Item> items = editor::_file_palette_items(root, paths, &scratch);
    float_::open(float_::Kind::CommandPalette, nullptr, 0, 0, 0, items, 15, 0,
                 float_::Anchor::Center, float_::FilterKind::Fuzzy);
}

// One keystroke: the last byte of the filter typed onto the rest, for the first time since the
// filter held something else (a filter sharing no prefix with it goes first, so nothing kept from
// the iteration before answers the keystroke).
void BM_FilePaletteKeystroke(benchmark::State& bench) {
    open_file_palette(bench.range(0));
    std::string_view filter = filter_of(bench.range(1));
    for (auto _ : bench) {
        bench.PauseTiming();
        float_::set_filter("x");
        float_::set_filter(filter.substr(0, filter.size() - 1));
        bench.ResumeTiming();
        float_::filter_append(filter.back());
    }
    bench.counters["visible"] = double(float_::state.visible.size());
    float_::close();
}

// Backspace after the whole filter was typed byte by byte from an empty one.
void BM_FilePaletteBackspace(benchmark::State& bench) {
    open_file_palette(bench.range(0));
    std::string_view filter = filter_of(bench.range(1));
    for (auto _ : bench) {
        bench.PauseTiming();
        float_::set_filter("x");
        float_::set_filter("");
        for (char byte : filter) float_::filter_append(byte);
        bench.ResumeTiming();
        float_::filter_backspace();
    }
    bench.counters["visible"] = double(float_::state.visible.size());
    float_::close();
}

// The first keystroke after the palette opened: whatever the list prepares once per item list is
// paid here.
void BM_FilePaletteFirstKeystroke(benchmark::State& bench) {
    app_memory::initialize(1024);
    std::pmr::vector<std::pmr::string> paths = project_paths(bench.range(0));
    std::string_view filter = filter_of(bench.range(1));
    std::pmr::monotonic_buffer_resource scratch(size_t{1} << 20, app_memory::pool_resource());
    std::pmr::vector<float_::Item> items = editor::_file_palette_items(root, paths, &scratch);
    for (auto _ : bench) {
        bench.PauseTiming();
        float_::open(float_::Kind::CommandPalette, nullptr, 0, 0, 0, items, 15, 0,
                     float_::Anchor::Center, float_::FilterKind::Fuzzy);
        float_::set_filter(filter.substr(0, filter.size() - 1));
        bench.ResumeTiming();
        float_::filter_append(filter.back());
    }
    float_::close();
}

// The scorer alone over the same texts with the whole filter.
void BM_FuzzyScoreOnly(benchmark::State& bench) {
    app_memory::initialize(1024);
    std::pmr::vector<std::pmr::string> paths = project_paths(bench.range(0));
    std::string_view filter = filter_of(bench.range(1));
    fuzzy::Scratch scratch;
    for (auto _ : bench) {
        int64_t matched = 0;
        for (const std::pmr::string& p : paths) matched += fuzzy::score(filter, p, scratch).matched;
        benchmark::DoNotOptimize(matched);
    }
}

// The paths of the walked project the terminal benchmark opens the palette over, and each of the
// five characters it types after opening, timed on its own (key1_ms .. key5_ms, the mean over
// iterations, key1_max_ms .. the slowest, with the rows each one leaves, key1_rows .. key5_rows),
// so that a slow keystroke shows without the terminal round trip. "edmot" narrows to a few rows;
// "srcmo" keeps nearly every path, all of which start with src/mod. The second argument is a
// pause before each character in milliseconds, as a user leaves between keys: the threads that
// help score the keys are then idle when a key arrives, as they are in the running editor.
std::pmr::vector<std::pmr::string> walked_paths() {
    const char* stems[] = {"rope",      "motions",  "key_tables", "draw_pane",
                           "handleKey", "fileTree", "widget",     "parser"};
    std::pmr::vector<std::pmr::string> paths(app_memory::pool_resource());
    for (int d = 0; d < 2000; ++d) {
        for (int f = 0; f < 100; ++f) {
            int i = d * 100 + f;
            paths.emplace_back("src/mod" + std::to_string(d % 50) + "/sub" + std::to_string(d) +
                               "/" + stems[i % 8] + "_" + std::to_string(i) + ".cpp");
        }
    }
    return paths;
}

const std::string_view typed_after_opening[] = {"edmot", "srcmo"};

void BM_FilePaletteTypedAfterOpening(benchmark::State& bench) {
    app_memory::initialize(1024);
    std::pmr::vector<std::pmr::string> paths = walked_paths();
    std::pmr::vector<float_::Item> items =
        editor::_file_palette_items(root, paths, app_memory::pool_resource());
    float_::open(float_::Kind::CommandPalette, nullptr, 0, 0, 0, items, 15, 0,
                 float_::Anchor::Center, float_::FilterKind::Fuzzy);
    float_::keep_on_close(1);
    float_::close();
    const std::string_view typed = typed_after_opening[size_t(bench.range(0))];
    bench.SetLabel(std::string(typed));
    double key_ms[5] = {};
    double key_max_ms[5] = {};
    size_t key_rows[5] = {};
    for (auto _ : bench) {
        float_::reopen_kept(1, float_::Kind::CommandPalette, nullptr, 0, 0, 0, 15, 0,
                            float_::Anchor::Center, float_::FilterKind::Fuzzy);
        for (size_t k = 0; k < typed.size(); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(bench.range(1)));
            auto start = std::chrono::steady_clock::now();
            float_::filter_append(typed[k]);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            key_ms[k] += ms;
            key_max_ms[k] = std::max(key_max_ms[k], ms);
            key_rows[k] = float_::state.visible.size();
        }
        float_::close();
    }
    for (size_t k = 0; k < typed.size(); ++k)
        bench.counters["key" + std::to_string(k + 1) + "_ms"] =
            key_ms[k] / double(bench.iterations());
    for (size_t k = 0; k < typed.size(); ++k)
        bench.counters["key" + std::to_string(k + 1) + "_max_ms"] = key_max_ms[k];
    for (size_t k = 0; k < typed.size(); ++k)
        bench.counters["key" + std::to_string(k + 1) + "_rows"] = double(key_rows[k]);
}

// The scorer alone over the walked project's paths with the five typed characters, which every
// path matches.
void BM_FuzzyScoreOnlyMostMatch(benchmark::State& bench) {
    app_memory::initialize(1024);
    std::pmr::vector<std::pmr::string> paths = walked_paths();
    const fuzzy::Pattern pattern("srcmo");
    fuzzy::Scratch scratch;
    for (auto _ : bench) {
        int64_t matched = 0;
        for (const std::pmr::string& p : paths)
            matched += fuzzy::score(pattern, p, scratch).matched;
        benchmark::DoNotOptimize(matched);
    }
}

void sizes_and_filters(benchmark::internal::Benchmark* b) {
    for (int64_t n : {30000, 200000})
        for (int64_t len : {1, 3, 8}) b->Args({n, len});
}

BENCHMARK(BM_FilePaletteOpen)->Arg(30000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilePaletteKeystroke)->Apply(sizes_and_filters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilePaletteBackspace)->Apply(sizes_and_filters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilePaletteFirstKeystroke)->Apply(sizes_and_filters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilePaletteTypedAfterOpening)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 30})
    ->Args({1, 30})
    ->MinTime(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FuzzyScoreOnlyMostMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FuzzyScoreOnly)->Apply(sizes_and_filters)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
