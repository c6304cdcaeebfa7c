// The line-state work of one keystroke at line 100,000 of a 200,000-line C file, against a rebuild
// of the cache from the top. Each keystroke is one edit batch; the painter then asks for the state
// of a line 50 rows further down, as a pane showing the edit would. Also one keystroke in the
// middle of a 2,000-line file with what the frame that shows it asks.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/folds.h"
#include "core/editor/line_states.h"
#include "core/editor/undo.h"

namespace {

constexpr int64_t file_lines = 200'000;
constexpr int64_t edit_line = 100'000;
constexpr int64_t asked_line = edit_line + 50;

std::string make_c_file() {
    static const char* block[] = {
        "/* A counter over the items of a list,",
        " * kept per bucket. */",
        "static int count_items(const struct list *l, int bucket) {",
        "    int n = 0; // items seen",
        "    for (const struct item *it = l->head; it; it = it->next) {",
        "        if (it->bucket == bucket && it->name[0] != '}') {",
        "            printf(\"%s {%d}\\n\", it->name, n);",
        "            n++;",
        "        }",
        "    }",
        "    return n;",
        "}",
        "",
    };
    std::string out;
    for (int64_t i = 0; i < file_lines; ++i) {
        out += block[i % std::size(block)];
        out += '\n';
    }
    return out;
}

editor::Editor* make_editor(bool vindent) {
    app_memory::initialize(3072);
    static const std::string text = make_c_file();
    editor::Editor* e = editor::editor_create();
    editor::editor_set_content(e, text, "bench.c");
    e->vindent = vindent;
    editor::_line_state_at(e, asked_line, nullptr);
    return e;
}

// Types a character at the start of the code on the line, or takes it out again.
void keystroke(editor::Editor* e, bool insert, int64_t line = edit_line,
               std::string_view typed = "x") {
    int64_t at = buffer::rope_line_start(e->rope, line) + 4;
    buffer::Rope_Tag before = editor::editor_begin_edit(e);
    if (insert)
        e->rope = buffer::rope_insert(e->rope, at, typed, editor::rope_alloc(e));
    else
        e->rope = buffer::rope_delete(e->rope, at, std::ssize(typed), editor::rope_alloc(e));
    e->modified = true;
    editor::editor_end_edit(e, before);
}

void report(benchmark::State& state, int64_t lexed) {
    state.counters["lines_lexed"] =
        benchmark::Counter(static_cast<double>(lexed), benchmark::Counter::kAvgIterations);
}

void BM_KeystrokeThenQuery(benchmark::State& state) {
    editor::Editor* e = make_editor(state.range(0) != 0);
    int64_t lexed = editor::_line_states_lexed;
    bool insert = true;
    for (auto _ : state) {
        keystroke(e, insert);
        insert = !insert;
        benchmark::DoNotOptimize(editor::_line_state_at(e, asked_line, nullptr));
    }
    report(state, editor::_line_states_lexed - lexed);
    editor::editor_destroy(e);
}

// The line-state part alone: the keystroke is left out of the timing.
void BM_QueryAfterKeystroke(benchmark::State& state) {
    editor::Editor* e = make_editor(false);
    int64_t lexed = editor::_line_states_lexed;
    bool insert = true;
    for (auto _ : state) {
        state.PauseTiming();
        keystroke(e, insert);
        insert = !insert;
        state.ResumeTiming();
        benchmark::DoNotOptimize(editor::_line_state_at(e, asked_line, nullptr));
    }
    report(state, editor::_line_states_lexed - lexed);
    editor::editor_destroy(e);
}

// A line break typed and taken out again, with the cache filled to the end of the file: the
// entries below move with their lines.
void BM_LineBreakThenQuery(benchmark::State& state) {
    editor::Editor* e = make_editor(false);
    editor::_line_state_at(e, file_lines, nullptr);
    int64_t lexed = editor::_line_states_lexed;
    bool insert = true;
    for (auto _ : state) {
        keystroke(e, insert, edit_line, "\n");
        insert = !insert;
        benchmark::DoNotOptimize(editor::_line_state_at(e, asked_line, nullptr));
    }
    report(state, editor::_line_states_lexed - lexed);
    editor::editor_destroy(e);
}

void BM_FullRebuild(benchmark::State& state) {
    editor::Editor* e = make_editor(false);
    int64_t lexed = editor::_line_states_lexed;
    for (auto _ : state) {
        e->line_states.clear();
        benchmark::DoNotOptimize(editor::_line_state_at(e, asked_line, nullptr));
    }
    report(state, editor::_line_states_lexed - lexed);
    editor::editor_destroy(e);
}

// A typed character in the middle of a 2,000-line C file, then what one frame of 40 rows asks:
// the state of the top row and the fold mark of every row.
void BM_KeystrokeThenFrame(benchmark::State& state) {
    app_memory::initialize(3072);
    constexpr int64_t lines = 2000, edited = 1000, rows = 40;
    static const std::string text = [] {
        std::string all = make_c_file();
        size_t end = 0;
        for (int64_t l = 0; l < lines; ++l) end = all.find('\n', end) + 1;
        return all.substr(0, end);
    }();
    editor::Editor* e = editor::editor_create();
    editor::editor_set_content(e, text, "small.c");
    int64_t top = edited - rows / 2;
    auto frame = [&] {
        benchmark::DoNotOptimize(editor::_line_state_at(e, top, nullptr));
        for (int64_t l = top; l < top + rows; ++l)
            benchmark::DoNotOptimize(editor::fold_marker_at(e, l));
    };
    frame();
    int64_t lexed = editor::_line_states_lexed;
    bool insert = true;
    for (auto _ : state) {
        keystroke(e, insert, edited);
        insert = !insert;
        frame();
    }
    report(state, editor::_line_states_lexed - lexed);
    editor::editor_destroy(e);
}

// The first question of the context at the end of a 10 MB one-line JSON text, as the first comma
// typed there asks: in a file no lexer reads (0) and in a JavaScript file (1), whose line was
// lexed already, as its first frame does.
void BM_FirstContextAtTheEndOfALongLine(benchmark::State& state) {
    app_memory::initialize(3072);
    static const std::string text = [] {
        std::string t = "[";
        for (int i = 0; t.size() < 10'000'000; ++i)
            t += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + ",\"name\":\"item" +
                 std::to_string(i) + "\",\"tags\":[\"alpha\",\"beta\"],\"value\":1.5}";
        return t + "]";
    }();
    const char* path = state.range(0) ? "bench.js" : "bench.json";
    for (auto _ : state) {
        state.PauseTiming();
        editor::Editor* e = editor::editor_create();
        editor::editor_set_content(e, text, path);
        editor::_line_state_at(e, 1, nullptr);
        state.ResumeTiming();
        benchmark::DoNotOptimize(editor::_painted_comment_to(e, int64_t(text.size()), nullptr));
        state.PauseTiming();
        editor::editor_destroy(e);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_KeystrokeThenFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeThenQuery)->ArgName("vindent")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LineBreakThenQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryAfterKeystroke)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstContextAtTheEndOfALongLine)
    ->ArgName("lexed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
