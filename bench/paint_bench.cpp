// The cost of one terminal frame: a full 40 × 120 screen of C painted and flushed, with and
// without a change, a typed key with its frame from cold caches, the painter alone on a 10 MB
// line, screens of long lines with a search pattern or the blank marks, and a cursor move in a
// file with a million diagnostics.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/editor/editor.h"
#include "core/editor/handle_key.h"
#include "core/panetree/panetree.h"
#include "tui/frame.h"
#include "tui/screen.h"
#include "tui/tui.h"

namespace {

std::string c_source(int lines) {
    static const char* body[] = {
        "#include <stdio.h>",
        "/* a comment that runs for a while across the screen width */",
        "static int counter = 0x2a; // trailing comment",
        "int add(int a, int b) { return a + b * 3 - counter; }",
        "    for (int i = 0; i < 100; ++i) printf(\"%d\\n\", add(i, 2));",
        "#define SQUARE(x) ((x) * (x))",
        "struct point { double x, y; const char* name; };",
        "    if (counter > 10 && counter != 42) { counter--; } else { counter++; }",
    };
    std::string s;
    for (int i = 0; i < lines; ++i) {
        s += body[i % 8];
        s += '\n';
    }
    return s;
}

struct Setup {
    editor::Editor* e = nullptr;
    panetree::Pane_Tree tree;
    panetree::Pane leaf;
    explicit Setup(const std::string& text, const char* path) {
        e = editor::editor_create();
        editor::editor_set_content(e, text, path);
        e->line_numbers = 1;
        leaf.editors[0] = e;
        leaf.count = 1;
        tree.tabs[0].root = tree.tabs[0].focus = &leaf;
        panetree::state = &tree;
        tui::screen_destroy();
        tui::screen_resize_to(120, 40);
        tui::screen.write = nullptr;
        tui::running = true;
    }
    ~Setup() {
        panetree::state = nullptr;
        editor::editor_destroy(e);
    }
    void frame() {
        tui::dirty = true;
        tui::frame();
    }
};

void BM_FrameFullScreenOfC(benchmark::State& state) {
    Setup s(c_source(2000), "main.c");
    for (auto _ : state) {
        tui::screen.front_valid = false; // every cell goes out
        s.frame();
        benchmark::DoNotOptimize(tui::screen.out.size());
    }
    state.counters["bytes"] = double(tui::screen.out.size());
}
BENCHMARK(BM_FrameFullScreenOfC)->Unit(benchmark::kMicrosecond);

void BM_FrameUnchanged(benchmark::State& state) {
    Setup s(c_source(2000), "main.c");
    s.frame();
    for (auto _ : state) {
        s.frame();
        benchmark::DoNotOptimize(tui::screen.out.size());
    }
    state.counters["bytes"] = double(tui::screen.out.size());
}
BENCHMARK(BM_FrameUnchanged)->Unit(benchmark::kMicrosecond);

void BM_FrameCursorMove(benchmark::State& state) {
    Setup s(c_source(2000), "main.c");
    s.frame();
    int64_t col = 0;
    for (auto _ : state) {
        s.e->cursor->col = (col++ % 2) + 4;
        s.frame();
        benchmark::DoNotOptimize(tui::screen.out.size());
    }
    state.counters["bytes"] = double(tui::screen.out.size());
}
BENCHMARK(BM_FrameCursorMove)->Unit(benchmark::kMicrosecond);

// One character typed in insert mode mid-screen, then its frame: the cost a key press pays.
void BM_FrameTypedChar(benchmark::State& state) {
    Setup s(c_source(2000), "main.c");
    s.e->cursor->line = 20;
    s.e->cursor->col = 10;
    editor::handle_key(s.e, editor::Key::Char, U'i');
    s.frame();
    int64_t n = 0;
    for (auto _ : state) {
        // Typing and then rubbing out keeps the line from growing without end.
        if (n++ % 64 < 32)
            editor::handle_key(s.e, editor::Key::Char, U'x');
        else
            editor::handle_key(s.e, editor::Key::Backspace, 0);
        s.frame();
        benchmark::DoNotOptimize(tui::screen.out.size());
    }
    state.counters["bytes"] = double(tui::screen.out.size());
}
BENCHMARK(BM_FrameTypedChar)->Unit(benchmark::kMicrosecond);

// A key and its frame as a person types a new line of code: between two keys the rest of the
// machine runs and takes the caches, so each key starts from memory instead of from the last
// one's warm lines.
void BM_KeyAndFrameTypedCold(benchmark::State& state) {
    static const std::string_view typed = "static int v = 42; /* typing */\r";
    Setup s(c_source(2000), "main.c");
    s.e->cursor->line = 20;
    editor::handle_key(s.e, editor::Key::Char, U'o');
    s.frame();
    std::vector<char> other(size_t(32) << 20, 1);
    size_t n = 0, total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < other.size(); i += 64) other[i] = char(other[i] + 1);
        benchmark::ClobberMemory();
        state.ResumeTiming();
        char c = typed[n++ % typed.size()];
        if (c == '\r')
            editor::handle_key(s.e, editor::Key::Return, 0);
        else
            editor::handle_key(s.e, editor::Key::Char, char32_t(c));
        s.frame();
        total += tui::screen.out.size();
    }
    state.counters["bytes"] = double(total) / double(state.iterations());
}
BENCHMARK(BM_KeyAndFrameTypedCold)->Unit(benchmark::kMicrosecond)->Iterations(2000);
// Two short runs whose difference is the cost of 18 typed characters, setup left out: what
// scripts/key-misses counts under a cache simulator.
BENCHMARK(BM_KeyAndFrameTypedCold)->Name("BM_KeyAndFrameTypedCold/keys:12")->Iterations(12);
BENCHMARK(BM_KeyAndFrameTypedCold)->Name("BM_KeyAndFrameTypedCold/keys:30")->Iterations(30);

void BM_FrameLongLineAtItsEnd(benchmark::State& state) {
    static const std::string json = [] {
        std::string j = "[";
        while (j.size() < 10'000'000) j += "{\"key\": \"value\", \"n\": 12345},";
        return j + "{}]";
    }();
    Setup s(json, "big.json");
    s.e->cursor->col = state.range(0) ? int64_t(json.size()) - 1 : 0;
    for (auto _ : state) {
        s.frame();
        benchmark::DoNotOptimize(tui::screen.out.size());
    }
}
BENCHMARK(BM_FrameLongLineAtItsEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A screen of 8,000-byte lines of comma-separated fields, painted whole each time, with no search
// pattern (0), the one-character pattern "," (1), or ":set list" (2): the search tint and the
// blank marks should cost about what the text itself costs, not grow with the line's square.
void BM_FrameLongLinesSearchOrList(benchmark::State& state) {
    std::string text;
    for (int l = 0; l < 60; ++l) {
        std::string line;
        while (line.size() < 8000) line += "field " + std::to_string(line.size()) + ",";
        line.resize(8000);
        text += line + "\n";
    }
    Setup s(text, "data.csv");
    s.e->cursor->col = 7999; // the view shows the lines' ends, where the measuring is longest
    if (state.range(0) == 1) s.e->search_pattern.set(",");
    if (state.range(0) == 2) s.e->list = true;
    for (auto _ : state) {
        tui::screen.front_valid = false;
        s.frame();
        benchmark::DoNotOptimize(tui::screen.out.size());
    }
}
BENCHMARK(BM_FrameLongLinesSearchOrList)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A 10 MB line wrapped over the screen, with and without the pattern ",".
void BM_FrameWrappedLongLineSearch(benchmark::State& state) {
    std::string line;
    while (line.size() < 10'000'000) line += "{\"key\": \"value\", \"n\": 12345},";
    Setup s(line, "big.json");
    s.e->wrap = true;
    if (state.range(0)) s.e->search_pattern.set(",");
    for (auto _ : state) {
        tui::screen.front_valid = false;
        s.frame();
        benchmark::DoNotOptimize(tui::screen.out.size());
    }
}
BENCHMARK(BM_FrameWrappedLongLineSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A cursor move with `range(0)` diagnostics over a 200,000-line file, five on each line and of all
// four severities, in the list's order (severity value highest first, by line within one).
void BM_FrameCursorMoveWithDiagnostics(benchmark::State& state) {
    const int64_t lines = 200'000, marks = state.range(0);
    Setup s(c_source(int(lines)), "main.c");
    s.e->diagnostics.reserve(size_t(marks));
    for (int32_t severity = 4; severity >= 1; --severity)
        for (int64_t k = 0; k < marks; ++k) {
            if (int32_t(4 - k % 4) != severity) continue;
            editor::Diagnostic_Row d;
            d.line = int32_t(k * lines / marks);
            d.col = int32_t(k % 5) * 6;
            d.end_col = d.col + 4;
            d.severity = severity;
            s.e->diagnostics.push_back(d);
        }
    s.e->cursor->line = lines / 2;
    s.frame();
    int64_t step = 0;
    for (auto _ : state) {
        s.e->cursor->line = lines / 2 + (step++ % 2);
        s.frame();
        benchmark::DoNotOptimize(tui::screen.out.size());
    }
    state.counters["marks"] = double(s.e->diagnostics.size());
}
BENCHMARK(BM_FrameCursorMoveWithDiagnostics)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// `l` on a 140 KB one-line C file carrying `range(0)` warnings of 5 bytes, one every 20 bytes
// (a language server's -Wall on generated code): the row's marks should cost one walk of the
// row, not one walk from the row's start for each mark.
void BM_FrameCursorMoveOnALineWithManyDiagnostics(benchmark::State& state) {
    std::string line;
    while (line.size() < 140'000) line += "int a = b + c; f();\t";
    Setup s(line + "\n", "one.c");
    const int64_t marks = state.range(0);
    for (int64_t k = 0; k < marks; ++k) {
        editor::Diagnostic_Row d;
        d.line = 0;
        d.col = int32_t(k * 20);
        d.end_col = d.col + 5;
        d.severity = 2;
        s.e->diagnostics.push_back(d);
    }
    s.frame();
    int64_t step = 0;
    for (auto _ : state) {
        s.e->cursor->col = 100 + (step++ % 2);
        s.frame();
        benchmark::DoNotOptimize(tui::screen.out.size());
    }
}
BENCHMARK(BM_FrameCursorMoveOnALineWithManyDiagnostics)
    ->Arg(0)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
