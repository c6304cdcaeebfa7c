// The estimate of a row's offsets without a text engine: a 4,000-byte row with a NUL near its
// end, its offsets asked left to right as the painters ask them (span ends, tab runs, marks).
// The row should cost one walk, not one walk for each offset past the NUL.
#include <benchmark/benchmark.h>

#include <string>

#include "core/app_memory/app_memory.h"
#include "windows/base/app.h"
#include "windows/paint/text_measure.h"

namespace {

void BM_LineOffsetsPastANul(benchmark::State& state) {
    app_memory::initialize(256);
    windows::App app;
    app.cell_width = 8;
    app.line_height = 16;
    app.tab_advance = 32;
    for (float& a : app.ascii_advance) a = 8;
    std::string row(4000, 'x');
    row[size_t(state.range(0))] = '\0';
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
BENCHMARK(BM_LineOffsetsPastANul)->Arg(100)->Arg(3000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
