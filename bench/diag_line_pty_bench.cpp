// A cursor key on a long line that carries many diagnostics, as a user meets it: the built editor
// on a pseudo-terminal with a 140 KB one-line C file, a language server that publishes a warning
// of 5 bytes every 20 bytes of it (5,000 in all) or none, and `l` and `h` in turn, each timed from
// its write to the end of the frame that shows it. Compare the two rows of one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "bench/editor_pty.h"

namespace {

void BM_CursorKeyOnALineWithDiagnostics(benchmark::State& state) {
    const int64_t marks = state.range(0);
    bench_pty::Editor_Pty ed("diag-line");
    {
        std::string line;
        while (line.size() < 140'000) line += "int a = b + c; f();\t";
        std::ofstream(ed.home / "one.c") << line << "\n";
        std::ofstream(ed.home / ".editor", std::ios::app)
            << "lsp server c " << FAKE_LSP << " --diag 0:0:5 --severity 2 --diag-step 20"
            << " --diag-count " << marks << "\n";
    }
    ed.start("one.c");
    if (!ed.wait_for("NORMAL", 10000)) {
        state.SkipWithError("the editor did not start");
        return;
    }
    ed.send(":lsp on\r");
    ed.drain(2000); // the server's diagnostics arrive and are drawn
    ed.send("100|");
    ed.drain(300);
    std::vector<double> ms;
    bool right = true;
    for (auto _ : state) {
        ed.drain(10);
        double t = ed.frame_after(right ? "l" : "h", "");
        if (t < 0) {
            state.SkipWithError("the key was not answered");
            return;
        }
        right = !right;
        ms.push_back(t);
        state.SetIterationTime(t / 1e3);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
    state.counters["ui_cpu_ms"] = bench_pty::ui_cpu_ms(ed.pid);
    ed.send(":q!\r");
}
BENCHMARK(BM_CursorKeyOnALineWithDiagnostics)
    ->Arg(0)
    ->Arg(5000)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
