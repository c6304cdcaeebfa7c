// The window frame's file tree pane: recording its header and visible rows (icons, guides, names
// in git colours, the git column) into the paint list, for a 1080-pixel-high sidebar over trees
// of 1,000 and 100,000 rows with the view in the middle; only the visible rows should cost.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_font_window.h"
#include "bench/bench_tree_rows.h"
#include "core/buffer/cursor.h"
#include "core/editor/editor.h"
#include "core/filetree/filetree.h"
#include "core/filetree/git_status.h"
#include "core/filetree/model.h"
#include "windows/base/app.h"
#include "windows/paint/paint_list.h"
#include "windows/paint/pane_tree.h"
#include "windows/paint/render_text/text_engine.h"

namespace {

void BM_RecordTreePane(benchmark::State& state) {
    const int64_t n = state.range(0);
    windows::App& app = bench_support::font_window();
    bench_support::fill_tree_rows(n, 6);
    editor::Editor* e = editor::editor_create();
    filetree::tree_editor = e;
    filetree::_refresh_content();
    filetree::status_loaded = true;
    for (size_t i = 0; i < filetree::deco.size(); i += 3)
        filetree::deco[i] |= uint16_t(2 + i % 5); // untracked .. unmerged
    buffer::cursor_set(e->cursor, e->rope, n / 2, 0, true);
    int64_t commands = 0;
    for (auto _ : state) {
        windows::paint_begin();
        windows::paint_tree_pane(app, e, 1, 0, 0, 320, 1080 - 24);
        commands = int64_t(windows::paint_list.commands.size());
        benchmark::DoNotOptimize(windows::paint_list.commands.data());
    }
    state.counters["commands"] = double(commands);
    filetree::tree_editor = nullptr;
    filetree::status_loaded = false;
    editor::editor_destroy(e);
    filetree::clear_rows();
}
BENCHMARK(BM_RecordTreePane)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
