// The windowed paint path's text engine on an editor screen's worth of code: one 200-column line
// shaped and handed to the glyph sink, a measured line with a non-ASCII character, and the GPU
// frame of 60 such lines with a warm atlas (nothing rasterised after the first frame). Then a
// whole 1920 x 1080 frame of highlighted code recorded by the pane painter, built for the GPU and
// replayed directly, all through the real fonts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_font_window.h"
#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/editor/editor.h"
#include "windows/base/app.h"
#include "windows/paint/glyph_atlas.h"
#include "windows/paint/gpu_flush.h"
#include "windows/paint/gpu_frame.h"
#include "windows/paint/paint_list.h"
#include "windows/paint/paint_replay.h"
#include "windows/paint/pane_paint.h"
#include "windows/paint/raster.h"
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

// The window filled by one pane of C with line numbers, recorded by the pane painter; the atlas
// warm and the replay's glyphs rasterised once before anything is measured.
struct Code_Frame {
    windows::App& app = window();
    editor::Editor* e = editor::editor_create();
    windows::Raster_Buffer scene;
    Code_Frame() {
        std::string text;
        for (int row = 0; row < 2000; row++) text += code_line(row) + "\n";
        editor::editor_set_content(e, text, "frame.c");
        e->line_numbers = 1;
        buffer::cursor_set(e->cursor, e->rope, 500, 10, true);
        windows::glyph_atlas_init(2048, windows::glyph_rasteriser());
        windows::raster_resize(scene, app.client_width, app.client_height);
        record();
        windows::gpu_frame_attempt(app);
        windows::flush(app, scene);
        windows::paint_replay_d2d(app, scene);
    }
    void record() {
        windows::paint_begin();
        windows::paint_pane(app, e, 1, 0, 0, app.client_width, app.client_height);
    }
};

Code_Frame& code_frame() {
    static Code_Frame f;
    return f;
}

void BM_CodeFrameRecord(benchmark::State& state) {
    Code_Frame& f = code_frame();
    for (auto _ : state) f.record();
    state.counters["commands"] = double(windows::paint_list.commands.size());
}
BENCHMARK(BM_CodeFrameRecord)->Unit(benchmark::kMillisecond);

void BM_CodeFrameBuild(benchmark::State& state) {
    Code_Frame& f = code_frame();
    f.record();
    bool built = false;
    for (auto _ : state) benchmark::DoNotOptimize(built = windows::gpu_frame_attempt(f.app));
    state.counters["built"] = built;
    state.counters["instances"] = double(windows::gpu_frame.instances.size());
    state.counters["glyphs"] = double(windows::gpu_frame.glyphs);
}
BENCHMARK(BM_CodeFrameBuild)->Unit(benchmark::kMillisecond);

void BM_CodeFrameReplay(benchmark::State& state) {
    Code_Frame& f = code_frame();
    f.record();
    for (auto _ : state) windows::paint_replay_d2d(f.app, f.scene);
    state.counters["atlas_resets"] = double(windows::glyph_atlas.resets);
}
BENCHMARK(BM_CodeFrameReplay)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
