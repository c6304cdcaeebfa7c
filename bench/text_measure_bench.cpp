// The estimate of a row's offsets without a text engine: a 4,000-byte row with a NUL near its
// end, its offsets asked left to right as the painters ask them (span ends, tab runs, marks).
// The row should cost one walk, not one walk for each offset past the NUL.
#include <benchmark/benchmark.h>

#include <string>

#include "core/app_memory/app_memory.h"
#include "windows/base/app.h"
#include "windows/paint/text_measure.h"

namespace {

// Every tenth offset of the row, left to right, in a fresh layout each time.
void measure_offsets(benchmark::State& state, const windows::App& app, const std::string& row) {
    for (auto _ : state) {
        windows::Line_Layout line;
        line.app = &app;
        line.text = row.data();
        line.len = int64_t(row.size());
        float sum = 0;
        for (int64_t prefix = 0; prefix <= int64_t(row.size()); prefix += 10)
            sum += windows::line_layout_x(&line, prefix);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_LineOffsetsPastANul(benchmark::State& state) {
    app_memory::initialize(256);
    windows::App app;
    app.cell_width = 8;
    app.line_height = 16;
    app.tab_advance = 32;
    for (float& a : app.ascii_advance) a = 8;
    std::string row(4000, 'x');
    row[size_t(state.range(0))] = '\0';
    measure_offsets(state, app, row);
}
BENCHMARK(BM_LineOffsetsPastANul)->Arg(100)->Arg(3000)->Unit(benchmark::kMicrosecond);

// An 8,000-byte row holding one "é", laid out by an engine whose hit tests cost nothing: the
// offsets' UTF-16 positions should cost one walk of the row, not one walk from its start each.
struct Stub_Layout {};
void BM_LineOffsetsOfANonAsciiRow(benchmark::State& state) {
    app_memory::initialize(256);
    static Stub_Layout layout;
    windows::Text_Engine engine;
    engine.create_layout = [](void*, const char16_t*, int64_t, float, float, bool) {
        return reinterpret_cast<windows::Text_Layout*>(&layout);
    };
    engine.hit_test = [](windows::Text_Layout*, int64_t position, float* x) {
        *x = float(position) * 8;
        return true;
    };
    engine.release = [](windows::Text_Layout*) {};
    windows::App app;
    app.cell_width = 8;
    app.line_height = 16;
    app.text_engine = &engine;
    std::string row(8000, 'x');
    row.replace(10, 2, "\xC3\xA9");
    measure_offsets(state, app, row);
}
BENCHMARK(BM_LineOffsetsOfANonAsciiRow)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
