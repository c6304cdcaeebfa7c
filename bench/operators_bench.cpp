// Motions and multi-cursor edits on a large buffer: `w` walked through a whole text, and typing,
// `x` and `dd` at 32 cursors spread over it (the walk orders them and moves the handled ones).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/editor/cursors.h"
#include "core/editor/editor.h"
#include "core/editor/motions.h"
#include "core/editor/operators.h"
#include "core/editor/undo.h"

namespace {

// The fixed seed gives the same text for a given size on every run, so timings compare like with
// like. About one separator in twelve is a line end, so lines average some twelve words.
std::string make_text(size_t bytes) {
    std::mt19937 rng(42);
    std::string s;
    s.reserve(bytes);
    static const char* words[] = {"int", "return", "value", "(", ")", "{", "}", ";", "x", "count"};
    while (s.size() < bytes) {
        s += words[rng() % 10];
        s += (rng() % 12 == 0) ? '\n' : ' ';
    }
    // The last word and its separator can overshoot, so the text is cut to exactly the size asked
    // for.
    s.resize(bytes);
    return s;
}

editor::Editor* make_editor(size_t bytes) {
    app_memory::initialize(1024);
    editor::Editor* e = editor::editor_create();
    editor::editor_set_content(e, make_text(bytes), "");
    return e;
}

void spread_cursors(editor::Editor* e) {
    e->cursors.clear();
    int64_t lines = buffer::rope_line_count(e->rope);
    buffer::cursor_set(e->cursor, e->rope, 0, 0, true);
    for (size_t i = 1; i <= editor::max_secondary_cursors; ++i)
        e->cursors.push_back(editor::_new_secondary(
            e, static_cast<int64_t>(i) * (lines - 1) / int64_t(editor::max_secondary_cursors), 0));
}

void BM_WordForwardThroughText(benchmark::State& state) {
    editor::Editor* e = make_editor(static_cast<size_t>(state.range(0)) << 10);
    int64_t words = 0;
    for (auto _ : state) {
        buffer::cursor_set(e->cursor, e->rope, 0, 0, true);
        // No offset is -1, so the first comparison cannot end the walk at offset 0.
        int64_t last = -1, now = 0;
        // The walk ends when a motion leaves the offset unchanged; that last motion is counted
        // too.
        while ((now = buffer::cursor_offset(e->cursor, e->rope)) != last) {
            last = now;
            editor::_word_forward(e, e->cursor);
            ++words;
        }
    }
    state.SetItemsProcessed(words);
    editor::editor_destroy(e);
}
BENCHMARK(BM_WordForwardThroughText)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

// The argument is in MiB here, but in KiB for the word walk.
template <class F> void at_33_cursors(benchmark::State& state, F&& command) {
    editor::Editor* e = make_editor(static_cast<size_t>(state.range(0)) << 20);
    e->mode = editor::Mode::Insert;
    spread_cursors(e);
    for (auto _ : state) {
        buffer::Rope_Tag before = editor::editor_begin_edit(e);
        command(e);
        editor::editor_end_edit(e, before);
        // Restores the full set when an edit leaves fewer cursors, so later iterations do the same
        // work; this falls inside the timed loop.
        if (e->cursors.size() < editor::max_secondary_cursors) spread_cursors(e);
    }
    // 33 is the main cursor plus 32 secondaries, and must follow max_secondary_cursors.
    state.SetItemsProcessed(state.iterations() * 33);
    editor::editor_destroy(e);
}

void BM_TypeAt33Cursors(benchmark::State& state) {
    at_33_cursors(state, [](editor::Editor* e) { editor::_insert_at_cursors(e, "x"); });
}
BENCHMARK(BM_TypeAt33Cursors)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

// Each iteration types before it rubs out, so the time covers both edits and the buffer does not
// shrink from one iteration to the next.
void BM_BackspaceAt33Cursors(benchmark::State& state) {
    at_33_cursors(state, [](editor::Editor* e) {
        editor::_insert_at_cursors(e, "x");
        editor::_cmd_insert_backspace(e);
    });
}
BENCHMARK(BM_BackspaceAt33Cursors)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
