// The file tree as a user meets it: the built editor on a pseudo-terminal in a git repository of
// 5,000 Python packages whose __pycache__ directories git reports ignored; a package expanded
// (l) and collapsed (h) again, each timed from the key to the end of the frame that shows it.
// Each must take under 50 ms. editor_peak_MB is the editor's peak resident size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/editor_pty.h"

namespace {

const std::string project = "/tmp/editor_tree_bench";

// Made once: every package's files committed, its __pycache__ ignored.
bool make_project() {
    if (::access((project + "/.complete").c_str(), F_OK) == 0) return true;
    std::string script = "set -e; mkdir -p " + project + "; cd " + project +
                         "; git init -q .; echo '__pycache__/' > .gitignore; echo notes > "
                         "notes.txt; for i in $(seq 0 4999); do mkdir -p pkg$i/__pycache__; : > "
                         "pkg$i/mod.py; : > pkg$i/__pycache__/mod.pyc; done; touch .complete; "
                         "git add -A .; git -c user.email=b@b -c user.name=b commit -qm files";
    return std::system(script.c_str()) == 0;
}

void BM_TreeExpandCollapseThroughPty(benchmark::State& state) {
    if (!make_project()) {
        state.SkipWithError("the project could not be made");
        return;
    }
    bench_pty::Editor_Pty ed("tree-pty");
    ed.start(project + "/notes.txt");
    if (!ed.wait_for("NORMAL", 10000)) {
        state.SkipWithError("the editor did not start");
        return;
    }
    ed.drain(300);
    // The tree, git's records loaded, the cursor on the first package.
    ed.send(":tree\r");
    ed.drain(3000);
    ed.send("j");
    ed.drain(300);
    std::vector<double> expand_ms, collapse_ms;
    for (auto _ : state) {
        double expand = ed.frame_after("l", "mod.py");
        ed.drain(50);
        double collapse = ed.frame_after("h", "");
        ed.drain(50);
        if (expand < 0 || collapse < 0) {
            state.SkipWithError("the tree did not answer");
            return;
        }
        expand_ms.push_back(expand);
        collapse_ms.push_back(collapse);
        state.SetIterationTime((expand + collapse) / 1e3);
    }
    auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x;
        return v.empty() ? 0 : s / double(v.size());
    };
    auto worst = [](const std::vector<double>& v) {
        double m = 0;
        for (double x : v) m = std::max(m, x);
        return m;
    };
    state.counters["expand_ms"] = mean(expand_ms);
    state.counters["collapse_ms"] = mean(collapse_ms);
    state.counters["max_ms"] = std::max(worst(expand_ms), worst(collapse_ms));
    state.counters["editor_peak_MB"] = ed.peak_mb();
}
BENCHMARK(BM_TreeExpandCollapseThroughPty)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
