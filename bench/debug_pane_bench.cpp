// Rebuilding the [debug] pane after a step: 2,000 output lines, 500 locals and 64 frames.
#include <benchmark/benchmark.h>

#include <string>

#include "core/app_memory/app_memory.h"
#include "core/debug/client.h"
#include "core/debug/pane_rows.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/panetree/panetree.h"

namespace {

// Builds a paused client and its locals directly in memory, then times giving the locals new ids
// together with the refresh. Everything before the loop is setup and is not measured.
void BM_DebugPaneRebuildAfterAStep(benchmark::State& state) {
    app_memory::initialize(1024);
    panetree::create();
    debug::Client* c = debug::create();
    c->state = debug::State::Paused;
    for (int i = 0; i < 64; ++i) {
        debug::Frame f;
        f.id = i + 1;
        f.name = "function_number_" + std::to_string(i);
        // The frames cycle through seven file names, module_0.c to module_6.c, while function
        // names, ids and line numbers differ per frame.
        f.file = "/src/project/module_" + std::to_string(i % 7) + ".c";
        f.line = 10 + i;
        c->frames.push_back(std::move(f));
    }
    // Selects the innermost frame by index and by name; the name is read from frames[0], so the
    // frames must be filled first.
    c->selected_frame = 0;
    c->selected_frame_name = c->frames[0].name;
    std::string out;
    for (int i = 0; i < 2000; ++i) out += "output line " + std::to_string(i) + " of the run\n";
    debug::_append_log_output(c, out);
    debug::session_register(c);
    for (int i = 0; i < 500; ++i) {
        debug::Var_Row r;
        r.name = "local_" + std::to_string(i);
        r.value = std::to_string(i * 31);
        r.type = "int";
        r.id = debug::_new_row_id();
        debug::locals().push_back(std::move(r));
    }
    debug::open_pane();
    for (auto _ : state) {
        // A step gives every local a new id: the anchor is found by name again.
        for (debug::Var_Row& r : debug::locals()) r.id = debug::_new_row_id();
        debug::_refresh_pane();
        benchmark::DoNotOptimize(debug::pane_rows().data());
    }
    // Counted while the client is still registered; the registration is then cleared before the
    // client is destroyed, so it does not outlive it.
    state.counters["rows"] = double(debug::pane_rows().size());
    debug::session_register(nullptr);
    debug::destroy(c);
    panetree::destroy();
}
BENCHMARK(BM_DebugPaneRebuildAfterAStep)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
