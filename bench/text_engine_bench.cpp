// The windowed paint path's text engine on an editor screen's worth of code: one 200-column line
// shaped and handed to the glyph sink, a measured line with a non-ASCII character, and the GPU
// frame of 60 such lines with a warm atlas (nothing rasterised after the first frame).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_font_window.h"
#include "core/app_memory/app_memory.h"
#include "windows/base/app.h"
#include "windows/paint/glyph_atlas.h"
#include "windows/paint/gpu_frame.h"
#include "windows/paint/paint_list.h"
#include "windows/paint/render_text/text_engine.h"
#include "windows/paint/text_measure.h"

namespace {

std::string code_line(int row) {
    std::string s = "    for (size_t i = 0; i < items.size(); i++) total += weight(items[i], " +
                    std::to_string(row) + ");";
    while (s.size() < 200) s += " // note";
    s.resize(200);
    return s;
}

windows::App& window() {
    return bench_support::font_window();
}

void BM_DrawLine200(benchmark::State& state) {
    const windows::Text_Engine& e = *window().text_engine;
    std::string line = code_line(1);
    std::u16string units(line.begin(), line.end());
    std::vector<windows::Glyph_Record> records;
    for (auto _ : state) {
        records.clear();
        windows::Glyph_Sink_Context sink;
        sink.records = &records;
        e.draw_glyphs(e.context, units.data(), int64_t(units.size()), 100000, 20, false, false,
                      &sink);
        benchmark::DoNotOptimize(records.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(units.size()));
}
BENCHMARK(BM_DrawLine200);

void BM_CaretOnANonAsciiLine(benchmark::State& state) {
    std::string line = code_line(2);
    line.replace(10, 2, "\xC3\xA9");
    for (auto _ : state) {
        float x = 0, advance = 0;
        windows::caret_metrics(window(), line.data(), 150, &x, &advance, int64_t(line.size()));
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_CaretOnANonAsciiLine);

void BM_GpuFrame60x200(benchmark::State& state) {
    windows::App& w = window();
    windows::glyph_atlas_init(2048, windows::glyph_rasteriser());
    std::vector<std::string> lines;
    for (int row = 0; row < 60; row++) lines.push_back(code_line(row));
    const float line_height = w.line_height;
    auto record = [&] {
        windows::paint_begin();
        const windows::Paint_Color* text = windows::paint_color(0.9f, 0.9f, 0.8f, 1);
        for (int row = 0; row < 60; row++)
            windows::paint_text_utf8(lines[size_t(row)], 40.5f, float(row) * line_height, text);
    };
    record();
    windows::gpu_frame_attempt(w); // warms the atlas
    for (auto _ : state) {
        record();
        bool built = windows::gpu_frame_attempt(w);
        benchmark::DoNotOptimize(built);
    }
    state.counters["glyphs"] = double(windows::gpu_frame.glyphs);
}
BENCHMARK(BM_GpuFrame60x200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
