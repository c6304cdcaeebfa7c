// One 1920 x 1080 window frame of an editor: 60 rows of 200 columns of highlighted text with a
// gutter, a cursor line and a selection, a vertical split, and a float with a documentation
// panel. Recording, frame building and each executor are measured apart, on a warm atlas (every
// glyph is rasterised in the first frame). The text engine is scripted: glyph i is UTF-16 unit
// i, 9.6 px apart, rasterised as a 7 x 12 block.
//
// Then one text pane recorded by the pane painter: 100,000 lines with a diagnostic on each and
// 200 secondary cursors against the same pane bare, and a 10 MB line with a diagnostic and a
// cursor on it, with wrap and without; and the recording of a whole-window [debug] pane over a
// tree of 1,000 variables. Then the pane painter with the real fonts, recording only (no
// executor): a window-sized pane of C rows with syntax colours and semantic tokens, and a pane
// over one 10 MB line, wrapped and not, with the view at the line's top and a thousand rows
// into it, where only the rows shown should cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_font_window.h"
#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/debug/client.h"
#include "core/debug/pane_rows.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/editor/cursors.h"
#include "core/editor/editor.h"
#include "core/editor/undo.h"
#include "core/float/float.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "windows/base/app.h"
#include "windows/paint/frame_compose.h"
#include "windows/paint/glyph_atlas.h"
#include "windows/paint/gpu_flush.h"
#include "windows/paint/gpu_frame.h"
#include "windows/paint/paint_list.h"
#include "windows/paint/paint_replay.h"
#include "windows/paint/pane_paint.h"
#include "windows/paint/raster.h"
#include "windows/paint/text_measure.h"
#include "windows/workers/dbg_proc.h"

namespace {

struct Bench_Text {
    windows::Text_Engine engine;
    windows::Glyph_Rasteriser rasteriser;
    std::vector<uint8_t> block;
    int face = 0;
    Bench_Text() {
        for (int i = 0; i < 7 * 12; i++) block.push_back(uint8_t(i * 37 % 256));
        engine.context = this;
        engine.draw_glyphs = [](void* ctx, const char16_t* text, int64_t units, float, float, bool,
                                bool, windows::Glyph_Sink_Context* sink) {
            auto* self = static_cast<Bench_Text*>(ctx);
            thread_local std::vector<uint16_t> glyphs;
            thread_local std::vector<float> advances;
            glyphs.assign(text, text + units);
            advances.assign(size_t(units), 9.6f);
            windows::Glyph_Run run;
            run.face = &self->face;
            run.em_size = 16;
            run.count = units;
            run.glyphs = glyphs.data();
            run.advances = advances.data();
            windows::glyph_sink_run(sink, 0, 14, run);
            return true;
        };
        rasteriser.context = this;
        rasteriser.rasterise = [](void* ctx, void*, float, uint16_t glyph, int,
                                  std::vector<uint8_t>&, windows::Glyph_Bitmap& out) {
            auto* self = static_cast<Bench_Text*>(ctx);
            out = glyph == ' ' ? windows::Glyph_Bitmap{}
                               : windows::Glyph_Bitmap{1, -11, 7, 12, 7, self->block.data()};
            return true;
        };
    }
};

constexpr float cell = 9.6f, line = 18;

windows::App bench_app;

void record_pane(float x0, float width) {
    using namespace windows;
    const Paint_Color* fg = paint_color(0.8f, 0.8f, 0.8f, 1);
    const Paint_Color* kw = paint_color(0.8f, 0.5f, 1, 1);
    const Paint_Color* str = paint_color(0.6f, 0.9f, 0.5f, 1);
    const Paint_Color* gutter = paint_color(0.15f, 0.15f, 0.2f, 1);
    const Paint_Color* select = paint_color(0.3f, 0.4f, 0.6f, 0.5f);
    paint_push_clip_rect({x0, 24, x0 + width, 1058});
    paint_fill_rect(gutter, x0, 24, 5 * cell, 1034);
    int columns = int((width - 5 * cell) / cell);
    static const char* words[] = {"return", " value", " = ", "\"text\"", "; ", "if", " (x) "};
    for (int row = 0; row < 57; row++) {
        float y = 24 + row * line;
        if (row == 10) paint_fill_rect(paint_color(0.2f, 0.2f, 0.25f, 1), x0, y, width, line);
        if (row >= 20 && row < 26) paint_fill_rect(select, x0 + 5 * cell, y, 40 * cell, line);
        paint_text_utf8(std::to_string(row + 1), x0 + cell, y, fg);
        float x = x0 + 5 * cell;
        for (int col = 0, w = 0; col < columns; w++) {
            const char* word = words[(row + w) % 7];
            int n = int(std::char_traits<char>::length(word));
            paint_text_utf8(word, x, y, w % 3 == 0 ? kw : w % 3 == 1 ? fg : str);
            x += n * cell;
            col += n;
        }
    }
    paint_pop_clip();
}

void record_frame() {
    using namespace windows;
    paint_begin();
    paint_fill_rect(paint_color(0.1f, 0.1f, 0.12f, 1), 0, 0, 1920, 24);
    for (int t = 0; t < 6; t++)
        paint_text_utf8("file_" + std::to_string(t) + ".cpp", 10 + t * 160.0f, 3,
                        paint_color(1, 1, 1, 1));
    record_pane(0, 1280);
    paint_fill_rect(paint_color(0.3f, 0.3f, 0.3f, 1), 1280, 24, 2, 1034);
    record_pane(1282, 638);
    // A completion float with its documentation panel.
    const Paint_Color* panel = paint_color(0.12f, 0.12f, 0.16f, 0.95f);
    paint_fill_rect(panel, 400, 400, 300, 180);
    paint_stroke_rect(paint_color(0.5f, 0.5f, 0.6f, 1), {400, 400, 700, 580}, 1);
    for (int i = 0; i < 10; i++)
        paint_text_clipped_utf8(bench_app, "staged_item_" + std::to_string(i), 408, 404 + i * line,
                                280, paint_color(0.9f, 0.9f, 0.9f, 1));
    paint_fill_rect(panel, 702, 400, 360, 240);
    paint_text_in_rect_utf8("Documentation body for the side panel, long enough to wrap.",
                            {710, 404, 1054, 636}, paint_color(0.8f, 0.8f, 0.8f, 1));
    paint_fill_ellipse(paint_color(1, 0.3f, 0.3f, 1), {5, 300, 13, 308});
    paint_line(paint_color(1, 1, 1, 1), {1800, 5}, {1810, 15}, 1.3f);
    paint_fill_rect(paint_color(0, 0, 0, 1), 0, 1058, 1920, 22);
}

struct Bench_Window {
    windows::App& app = bench_app;
    Bench_Text text;
    windows::Raster_Buffer scene;
    Bench_Window() {
        app_memory::initialize(256);
        app.client_width = 1920;
        app.client_height = 1080;
        app.cell_width = cell;
        app.line_height = line;
        for (float& a : app.ascii_advance) a = cell;
        app.tab_advance = 4 * cell;
        app.text_engine = &text.engine;
        windows::glyph_atlas_init(2048, &text.rasteriser);
        windows::raster_resize(scene, 1920, 1080);
        record_frame();
        windows::gpu_frame_attempt(app); // warms the atlas
        windows::flush(app, scene);
    }
};

Bench_Window& bench_window() {
    static Bench_Window w;
    return w;
}

} // namespace

static void BM_Record(benchmark::State& state) {
    bench_window();
    for (auto _ : state) record_frame();
    state.counters["commands"] = double(windows::paint_list.commands.size());
}
BENCHMARK(BM_Record)->Unit(benchmark::kMillisecond);

static void BM_Build(benchmark::State& state) {
    Bench_Window& w = bench_window();
    record_frame();
    for (auto _ : state) benchmark::DoNotOptimize(windows::gpu_frame_attempt(w.app));
    state.counters["instances"] = double(windows::gpu_frame.instances.size());
    state.counters["glyphs"] = double(windows::gpu_frame.glyphs);
    state.counters["batches"] = double(windows::gpu_frame.batches.size());
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

static void BM_Gpu_Executor(benchmark::State& state) {
    Bench_Window& w = bench_window();
    record_frame();
    windows::gpu_frame_attempt(w.app);
    for (auto _ : state) {
        windows::raster_clear(w.scene, {0.1f, 0.1f, 0.12f, 1});
        windows::flush(w.app, w.scene);
    }
    state.counters["atlas_resets"] = double(windows::glyph_atlas.resets);
}
BENCHMARK(BM_Gpu_Executor)->Unit(benchmark::kMillisecond);

static void BM_Replay(benchmark::State& state) {
    Bench_Window& w = bench_window();
    record_frame();
    for (auto _ : state) windows::paint_replay_d2d(w.app, w.scene);
    state.counters["atlas_resets"] = double(windows::glyph_atlas.resets);
}
BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond);

namespace {

// 100,000 lines of 80 columns, the view at line 50,000.
editor::Editor* many_lines_editor() {
    static editor::Editor* e = [] {
        editor::Editor* ed = editor::editor_create();
        std::string text;
        for (int i = 0; i < 100000; i++)
            text += "    let value_" + std::to_string(i) + " = compute(alpha, beta) + gamma;\n";
        editor::editor_set_content(ed, text, "/bench/many.txt");
        ed->cursor->line = ed->cursor->top = 50000;
        ed->cursor->col = 4;
        return ed;
    }();
    return e;
}

// One line of 10 MB.
editor::Editor* huge_line_editor() {
    static editor::Editor* e = [] {
        editor::Editor* ed = editor::editor_create();
        editor::editor_set_content(ed, std::string(size_t(10) << 20, 'x'), "/bench/huge.txt");
        return ed;
    }();
    return e;
}

void record_pane_body(editor::Editor* e) {
    windows::paint_begin();
    windows::paint_pane_body(bench_app, e, 1, 0, 24, 1280, 1034);
}

void add_diagnostic(editor::Editor* e, int32_t line, int32_t col, int32_t end, int32_t severity) {
    e->diagnostics.push_back({.line = line, .col = col, .end_col = end, .severity = severity});
}

} // namespace

// Arg 0: the pane bare. Arg 1: a diagnostic (of four severities in turn) on each shown line and
// 200 cursors on the shown rows, four to a row. Arg 2: the same with a diagnostic on every one of
// the 100,000 lines, of which the same ones show.
static void BM_Record_Pane_Overlays(benchmark::State& state) {
    bench_window();
    editor::Editor* e = many_lines_editor();
    e->diagnostics.clear();
    e->cursors.clear();
    if (state.range(0)) {
        int32_t from = state.range(0) == 2 ? 0 : 50000, to = state.range(0) == 2 ? 100000 : 50060;
        for (int32_t line = from; line < to; line++) add_diagnostic(e, line, 8, 20, 1 + line % 4);
        std::stable_sort(e->diagnostics.begin(), e->diagnostics.end(), editor::diagnostic_before);
        for (int i = 0; i < 200; i++) {
            buffer::Cursor c = *e->cursor;
            c.line = 50000 + i / 4;
            c.col = 10 + 15 * (i % 4);
            e->cursors.push_back(c);
        }
    }
    for (auto _ : state) record_pane_body(e);
    state.counters["commands"] = double(windows::paint_list.commands.size());
    e->diagnostics.clear();
    e->cursors.clear();
}
BENCHMARK(BM_Record_Pane_Overlays)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Args: wrap, and whether a diagnostic and a secondary cursor stand on the line's shown start
// and a diagnostic and a cursor near its end.
static void BM_Record_Pane_Huge_Line(benchmark::State& state) {
    bench_window();
    editor::Editor* e = huge_line_editor();
    e->wrap = state.range(0) != 0;
    e->diagnostics.clear();
    e->cursors.clear();
    if (state.range(1)) {
        add_diagnostic(e, 0, 9000000, 9000010, 2);
        add_diagnostic(e, 0, 100, 4000, 1);
        for (int64_t col : {int64_t(50), int64_t(9500000)}) {
            buffer::Cursor c = *e->cursor;
            c.col = col;
            e->cursors.push_back(c);
        }
    }
    for (auto _ : state) record_pane_body(e);
    state.counters["commands"] = double(windows::paint_list.commands.size());
    e->diagnostics.clear();
    e->cursors.clear();
    e->wrap = false;
}
BENCHMARK(BM_Record_Pane_Huge_Line)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// The [debug] pane of a paused session filling the window, scrolled into 1,000 locals four
// levels deep, every one expanded that can be. Arg 1 records it with its decorations; arg 0 the
// same text as a plain pane, for the ratio.
// Made once and kept for the process.
editor::Editor* debug_pane_of_1000_locals() {
    static editor::Editor* pane = [] {
        panetree::create();
        windows::install_debugger_hooks();
        debug::Client* c = debug::create();
        c->state = debug::State::Paused;
        for (int i = 0; i < 8; ++i) {
            debug::Frame f;
            f.id = i + 1;
            f.name = "function_number_" + std::to_string(i);
            f.file = "/src/project/module.c";
            f.line = 10 + i;
            c->frames.push_back(std::move(f));
        }
        c->selected_frame = 0;
        c->selected_frame_name = c->frames[0].name;
        debug::session_register(c);
        for (int i = 0; i < 1000; ++i) {
            debug::Var_Row r;
            r.depth = i % 4;
            r.name = "field_" + std::to_string(i);
            r.value = r.depth < 3 ? "{...}" : std::to_string(i * 31);
            r.type = r.depth < 3 ? "struct node" : "int";
            r.var_ref = r.depth < 3 ? i + 1 : 0;
            r.expanded = r.depth < 3;
            r.id = debug::_new_row_id();
            debug::locals().push_back(std::move(r));
        }
        editor::Editor* e = debug::open_pane();
        if (e) e->cursor->line = e->cursor->top = 480;
        return e;
    }();
    return pane;
}

static void BM_RecordDebugPane(benchmark::State& state) {
    Bench_Window& w = bench_window();
    editor::Editor* pane = debug_pane_of_1000_locals();
    if (!pane) {
        state.SkipWithError("no [debug] pane");
        return;
    }
    if (state.range(0) == 0) debug::pane_editor = nullptr;
    for (auto _ : state) {
        windows::paint_begin();
        windows::paint_pane_body(w.app, pane, 1, 0, 0, 1920, 1080);
        benchmark::DoNotOptimize(windows::paint_list.commands.data());
    }
    state.counters["commands"] = double(windows::paint_list.commands.size());
    state.counters["rows"] = double(debug::pane_rows().size());
    debug::pane_editor = pane;
}
BENCHMARK(BM_RecordDebugPane)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

namespace {

// An editor over `text` painted as the window's only pane, with line numbers.
struct Text_Pane {
    editor::Editor* e = nullptr;
    Text_Pane(const std::string& text, const char* path) {
        e = editor::editor_create();
        editor::editor_set_content(e, text, path);
        e->line_numbers = 1;
    }
    ~Text_Pane() { editor::editor_destroy(e); }
    Text_Pane(const Text_Pane&) = delete;
    Text_Pane& operator=(const Text_Pane&) = delete;
    void record(windows::App& app) {
        windows::paint_begin();
        windows::paint_pane(app, e, 1, 0, 0, app.client_width, app.client_height);
    }
};

// A row of C 200 columns wide: declarations, calls, strings, numbers and a comment.
std::string c_row(int row) {
    std::string s = "    const int total_" + std::to_string(row) +
                    " = compute(items[i], \"name\", 0x2a) + weight(count, " +
                    std::to_string(row * 7) + "); /* sum */ if (total > limit) return;";
    while (s.size() < 200) s += " value += step;";
    s.resize(200);
    return s;
}

int64_t text_commands() {
    int64_t n = 0;
    for (const windows::Paint_Command& c : windows::paint_list.commands)
        n += c.kind() == windows::Paint_Kind::Text;
    return n;
}

} // namespace

// A window-sized pane of 200-column rows of C with the language server's semantic tokens laid
// over the lexer's colours (a type and a function on every row).
static void BM_RecordTextPane(benchmark::State& state) {
    windows::App& app = bench_support::font_window();
    std::string text;
    for (int row = 0; row < 2000; row++) text += c_row(row) + "\n";
    Text_Pane pane(text, "pane.c");
    editor::Editor* e = pane.e;
    for (int32_t line = 0; line < 2000; line++) {
        e->sem_tokens.push_back({line, 4, 5, 2});  // "const" as a type
        e->sem_tokens.push_back({line, 21, 7, 8}); // "compute" as a function
        e->sem_tokens.push_back({line, 68, 6, 8}); // "weight" as a function
    }
    e->sem_tokens_version = e->edit_count;
    buffer::cursor_set(e->cursor, e->rope, 500, 10, true);
    pane.record(app);
    for (auto _ : state) pane.record(app);
    state.counters["rows"] = double(int64_t(float(app.client_height) / app.line_height));
    state.counters["commands"] = double(windows::paint_list.commands.size());
    state.counters["texts"] = double(text_commands());
}
BENCHMARK(BM_RecordTextPane)->Unit(benchmark::kMicrosecond);

// One line of 10 MB of C. Arguments: wrap on, the view's top sub-row within the line (the cursor
// on that row).
static void BM_RecordLongLine(benchmark::State& state) {
    windows::App& app = bench_support::font_window();
    const bool wrap = state.range(0) != 0;
    const int64_t sub = state.range(1);
    std::string line;
    line.reserve(10u << 20);
    for (int row = 0; line.size() < (10u << 20); row++) line += c_row(row);
    Text_Pane pane(line + "\nint after;\n", "long.c");
    editor::Editor* e = pane.e;
    e->wrap = wrap;
    pane.record(app); // the view's geometry, and the wrap width in the cursor
    e->cursor->top = 0;
    e->cursor->top_sub = sub;
    e->cursor->col = sub * e->cursor->wrap_width;
    pane.record(app);
    for (auto _ : state) pane.record(app);
    state.counters["texts"] = double(text_commands());
}
BENCHMARK(BM_RecordLongLine)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1000})
    ->Unit(benchmark::kMicrosecond);

namespace {

// A pane of `lines` rows of C, each `width` bytes, optionally with one "é" a few columns in.
std::string long_rows(int lines, size_t width, bool accent) {
    std::string text;
    for (int row = 0; row < lines; row++) {
        std::string s;
        for (int k = 0; s.size() < width; k++) s += c_row(row * 64 + k);
        s.resize(width);
        if (accent) s.replace(12, 2, "\xC3\xA9");
        text += s + "\n";
    }
    return text;
}

// Records a whole-window pane and builds its GPU frame on a warm atlas, as one frame costs.
void record_and_build(benchmark::State& state, Text_Pane& pane, windows::App& app) {
    windows::glyph_atlas_init(2048, windows::glyph_rasteriser());
    pane.record(app);
    windows::gpu_frame_attempt(app); // warms the atlas
    for (auto _ : state) {
        pane.record(app);
        benchmark::DoNotOptimize(windows::gpu_frame_attempt(app));
    }
    state.counters["commands"] = double(windows::paint_list.commands.size());
    state.counters["glyphs"] = double(windows::gpu_frame.glyphs);
}

} // namespace

// A window of long rows without wrap, a frame recorded and built. Arg 0: 240-byte ASCII rows
// (what the window shows of a row, the yardstick); 1: 8 KB ASCII rows; 2: 8 KB rows each with one
// "é"; 3: the same scrolled sideways to column 4,000; 4: the ASCII rows scrolled so.
static void BM_FrameLongRows(benchmark::State& state) {
    windows::App& app = bench_support::font_window();
    int64_t shape = state.range(0);
    Text_Pane pane(long_rows(100, shape == 0 ? 240 : 8000, shape == 2 || shape == 3), "rows.c");
    if (shape >= 3) buffer::cursor_set(pane.e->cursor, pane.e->rope, 0, 4000, true);
    record_and_build(state, pane, app);
}
BENCHMARK(BM_FrameLongRows)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// Secondary cursors spread along one 8,000-byte row, a frame recorded and built; arg: the number
// of cursors (0 the yardstick).
static void BM_FrameCursorsOnALongRow(benchmark::State& state) {
    windows::App& app = bench_support::font_window();
    Text_Pane pane(long_rows(60, 8000, false), "rows.c");
    editor::Editor* e = pane.e;
    int64_t n = state.range(0);
    for (int64_t i = 0; i < n; i++) {
        buffer::Cursor c = *e->cursor;
        c.line = 0;
        c.col = 1 + i * 7990 / std::max<int64_t>(n, 1);
        e->cursors.push_back(c);
    }
    record_and_build(state, pane, app);
    e->cursors.clear();
}
BENCHMARK(BM_FrameCursorsOnALongRow)->Arg(0)->Arg(100)->Arg(1600)->Unit(benchmark::kMillisecond);

// Overlapping diagnostics on one 8,000-byte row, each 100 bytes long and starting one byte after
// the one before; args: their number (0 the yardstick), and whether the row holds an "é".
static void BM_FrameOverlappingDiagnostics(benchmark::State& state) {
    windows::App& app = bench_support::font_window();
    Text_Pane pane(long_rows(60, 8000, state.range(1) != 0), "rows.c");
    editor::Editor* e = pane.e;
    for (int32_t i = 0; i < int32_t(state.range(0)); i++)
        add_diagnostic(e, 0, i, i + 100, 1 + i % 4);
    std::stable_sort(e->diagnostics.begin(), e->diagnostics.end(), editor::diagnostic_before);
    record_and_build(state, pane, app);
    e->diagnostics.clear();
}
BENCHMARK(BM_FrameOverlappingDiagnostics)
    ->Args({0, 0})
    ->Args({8000, 0})
    ->Args({8000, 1})
    ->Unit(benchmark::kMillisecond);

// A character typed at the end of a one-line JSON file of 10 MB with wrap on (no lexer colours
// JSON), and the frame that shows it recorded and built; arg 0 types nothing, the yardstick of a
// frame at the line's end.
static void BM_FrameTypedAtTheEndOfAWrappedLine(benchmark::State& state) {
    windows::App& app = bench_support::font_window();
    std::string line = "[";
    for (int i = 0; line.size() < (10u << 20); ++i)
        line += "{\"id\":" + std::to_string(i) + ",\"name\":\"item" + std::to_string(i) +
                "\",\"tags\":[\"alpha\",\"beta\"],\"value\":" + std::to_string(i % 997) + "},";
    line += "0]";
    Text_Pane pane(line + "\n", "long.json");
    editor::Editor* e = pane.e;
    e->wrap = true;
    pane.record(app); // the wrap width in the cursor
    buffer::cursor_set(e->cursor, e->rope, 0, int64_t(line.size()), true);
    e->mode = editor::Mode::Insert;
    windows::glyph_atlas_init(2048, windows::glyph_rasteriser());
    pane.record(app);
    windows::gpu_frame_attempt(app); // warms the atlas
    const bool typing = state.range(0) != 0;
    for (auto _ : state) {
        if (typing) {
            buffer::Rope_Tag before = editor::editor_begin_edit(e);
            editor::_insert_at_cursors(e, "x");
            editor::editor_end_edit(e, before);
        }
        pane.record(app);
        benchmark::DoNotOptimize(windows::gpu_frame_attempt(app));
    }
    state.counters["texts"] = double(text_commands());
    e->mode = editor::Mode::Normal;
}
BENCHMARK(BM_FrameTypedAtTheEndOfAWrappedLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

namespace {

// The window's own frame (its panes and the float over them) recorded and built with the real
// fonts, the float opened over the first pane with one item.
void float_frame(benchmark::State& state, float_::Kind kind, std::string label, std::string doc) {
    windows::App& app = windows::app;
    app_memory::initialize(256);
    windows::font_setup(app, 16);
    app.client_width = 1920;
    app.client_height = 1080;
    panetree::create();
    editor::Editor* e = panetree::focused_editor();
    editor::editor_set_content(e, long_rows(60, 120, false), "pane.c");
    float_::Item item;
    item.label = std::move(label);
    item.documentation = std::move(doc);
    float_::open(kind, e, 5, 10, 0, std::span<const float_::Item>(&item, 1), 0, 0,
                 float_::Anchor::Window, float_::FilterKind::Substring);
    windows::glyph_atlas_init(2048, windows::glyph_rasteriser());
    auto frame = [&] {
        windows::paint_begin();
        windows::compose_window_frame(app);
        return windows::gpu_frame_attempt(app);
    };
    frame(); // warms the atlas
    for (auto _ : state) benchmark::DoNotOptimize(frame());
    state.counters["commands"] = double(windows::paint_list.commands.size());
    state.counters["glyphs"] = double(windows::gpu_frame.glyphs);
    float_::close();
    panetree::destroy();
}

// A documentation text of `bytes` in lines of 80 columns.
std::string doc_text(size_t bytes) {
    std::string s;
    for (int k = 0; s.size() < bytes; k++)
        s += "Returns the weight of item " + std::to_string(k) +
             " as the sum of its parts, each scaled by the factor given.\n";
    s.resize(bytes);
    return s;
}

} // namespace

// A completion item's documentation beside the list: arg 0 a text of 2 KB (the yardstick), 1 of
// 1 MB.
static void BM_FrameLongDocumentation(benchmark::State& state) {
    float_frame(state, float_::Kind::Autocomplete, "weight",
                doc_text(state.range(0) ? size_t(1) << 20 : 2048));
}
BENCHMARK(BM_FrameLongDocumentation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A hover of one line: arg 0 of 80 columns (the yardstick), 1 of 1 MB.
static void BM_FrameLongHoverLine(benchmark::State& state) {
    std::string line = doc_text(state.range(0) ? size_t(1) << 20 : 80);
    std::replace(line.begin(), line.end(), '\n', ' ');
    float_frame(state, float_::Kind::Hover, line, "");
}
BENCHMARK(BM_FrameLongHoverLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
