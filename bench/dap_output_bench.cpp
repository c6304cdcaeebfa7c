// A program that prints a lot under lldb-dap, as the user sees it: the built editor on a
// pseudo-terminal runs a C program printing `range(0)` lines and then stopping at a breakpoint.
// Timed from `:run debug` to the stop's status line; counters: the UI thread's CPU time in that
// span (ui_cpu_ms), the slowest echo of a command line typed meanwhile in the source pane
// (key_max_ms, one probe every 100 ms) and the editor's peak resident memory (peak_rss_MiB).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/editor_pty.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Printing : bench_pty::Editor_Pty {
    std::string error;

    explicit Printing(int64_t lines) : bench_pty::Editor_Pty("dap-output") {
        std::ofstream(home / "p.c") << "#include <stdio.h>\n"
                                       "int main(void) {\n"
                                       "    for (long i = 0; i < "
                                    << lines
                                    << "; ++i) printf(\"output line %ld of the run\\n\", i);\n"
                                       "    fflush(stdout);\n"
                                       "    return 0;\n"
                                       "}\n";
        std::string build = "cd '" + home.string() + "' && gcc -g -O0 -o p p.c";
        if (std::system(build.c_str()) != 0) {
            error = "gcc failed";
            return;
        }
        start("p.c", {{"LLDB_DAP", LLDB_DAP_PATH}});
    }
};

void BM_PrintingProgramUnderLldbDap(benchmark::State& state) {
    if (const char* missing = bench_pty::lldb_dap_missing(LLDB_DAP_PATH)) {
        state.SkipWithError(missing);
        return;
    }
    double cpu = 0, key_max = 0, rss = 0;
    for (auto _ : state) {
        Printing ed(state.range(0));
        if (!ed.error.empty()) {
            state.SkipWithError(ed.error.c_str());
            return;
        }
        if (!ed.read_until("NORMAL", 10000)) {
            state.SkipWithError("the editor did not start");
            return;
        }
        ed.send(":5\r:break\r:run debug set ./p\r");
        ed.read_until("debug", 2000);
        ed.seen.clear();
        double cpu_before = bench_pty::ui_cpu_ms(ed.pid);
        auto start = Clock::now();
        ed.send(":run debug\r");
        bool stopped = false;
        for (int probe = 0; !stopped && ms_since(start) < 600'000; probe++) {
            stopped = ed.read_until("paused at p.c:5", 100);
            if (stopped) break;
            // A command line typed in the source pane, echoed on its row, then dropped.
            std::string token = "zq" + std::to_string(100000 + probe);
            auto typed = Clock::now();
            ed.send(":" + token);
            bool echoed = false;
            while (!echoed && ms_since(typed) < 10'000) {
                echoed = ed.read_until(token, 5);
                stopped = stopped || ed.seen.find("paused at p.c:5") != std::string::npos;
            }
            key_max = std::max(key_max, ms_since(typed));
            ed.send("\x1b");
            ed.seen.clear();
        }
        double total = ms_since(start);
        if (!stopped) {
            state.SkipWithError("the stop was not shown");
            return;
        }
        cpu = bench_pty::ui_cpu_ms(ed.pid) - cpu_before;
        rss = bench_pty::peak_rss_mib(ed.pid);
        state.SetIterationTime(total / 1000.0);
        ed.send(":dbg stop\r");
        ed.read_until("terminated", 5000);
        ed.send(":q!\r");
    }
    state.counters["ui_cpu_ms"] = cpu;
    state.counters["key_max_ms"] = key_max;
    state.counters["peak_rss_MiB"] = rss;
}
BENCHMARK(BM_PrintingProgramUnderLldbDap)
    ->Arg(200'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
