// Typing latency on a pseudo-terminal: the built editor on a 5,000-line C file, each typed
// character timed from its write to the frame that shows it, with clangd attached and without
// language servers, in the same run (compare the two, not runs); and edits at the start of a
// 172 KB C file of one line with clangd attached: the UI thread's CPU time per edit with the
// server's replies (tokens, diagnostics), the slowest echo of a character typed while a reply is
// handled, and the peak resident memory.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/editor_pty.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Editor_Pty : bench_pty::Editor_Pty {
    // The 5,000-line file, or (`big` false) nothing yet: the caller writes its file and starts.
    explicit Editor_Pty(bool big = true) : bench_pty::Editor_Pty("lsp-typing") {
        if (!big) return;
        {
            std::ofstream src(home / "big.c");
            src << "#include <stdio.h>\n\n";
            for (int i = 0; i < 5000 / 4; i++)
                src << "static int f" << i << "(int a) {\n    return a + " << i << ";\n}\n\n";
        }
        start("big.c");
    }
    // What is there now, unread.
    void settle(int quiet_ms) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, quiet_ms) <= 0) return;
            char buf[65536];
            if (read(fd, buf, sizeof buf) <= 0) return;
        }
    }
};

bool on_path(const char* program) {
    const char* path = getenv("PATH");
    std::string all = path ? path : "";
    for (size_t at = 0; at <= all.size();) {
        size_t end = all.find(':', at);
        if (end == std::string::npos) end = all.size();
        if (access((all.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// Asks `:lsp` until it says clangd is ready; false after a minute.
bool clangd_up(Editor_Pty& ed) {
    ed.send(":lsp on\r");
    ed.settle(30);
    for (int i = 0; i < 60; i++) {
        ed.send(":lsp\r");
        if (ed.wait_for("clangd ready", 1000)) return true;
    }
    return false;
}

void type_latency(benchmark::State& state, bool with_lsp) {
    if (with_lsp && !on_path("clangd")) {
        state.SkipWithError("clangd is not installed");
        return;
    }
    Editor_Pty ed;
    if (!ed.wait_for("NORMAL", 10000)) {
        state.SkipWithError("the editor did not start");
        return;
    }
    ed.settle(1000); // the rest of the first frame
    if (with_lsp && !clangd_up(ed)) {
        state.SkipWithError("clangd did not become ready");
        return;
    }
    // A comment line: what is typed there draws no diagnostics.
    ed.send("2500Go// ");
    ed.settle(500);
    for (auto _ : state) {
        auto start = Clock::now();
        ed.send("Q");
        if (!ed.wait_for("Q", 5000)) {
            state.SkipWithError("a typed character was not shown");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // Rubbed out again, so no Q stays on the screen to be mistaken for the next one, and the
        // server's answers arrive before the next key, as when a person types.
        ed.send("\x7f");
        ed.settle(30);
    }
    ed.send("\x1bu:q!\r");
}

struct One_Long_Line : Editor_Pty {
    One_Long_Line() : Editor_Pty(false) {
        {
            std::ofstream src(home / "one.c");
            for (int i = 0; i < 3800; i++)
                src << "static int f" << i << "(int a) { return a + " << i << "; } /* \xC3\xA9 */ ";
            src << "\n";
        }
        start("one.c");
    }
};

void BM_EditOneLongLineWithClangd(benchmark::State& state) {
    if (!on_path("clangd")) {
        state.SkipWithError("clangd is not installed");
        return;
    }
    One_Long_Line ed;
    if (!ed.wait_for("NORMAL", 10000)) {
        state.SkipWithError("the editor did not start");
        return;
    }
    ed.settle(1000);
    if (!clangd_up(ed)) {
        state.SkipWithError("clangd did not become ready");
        return;
    }
    ed.send("I");    // at the line's start, where an edit moves every column after it
    ed.settle(3000); // the first replies for the whole file
    double cpu = 0, key_max = 0;
    for (auto _ : state) {
        double before = bench_pty::ui_cpu_ms(ed.pid);
        ed.send("Q");
        if (!ed.wait_for("Q", 300000)) {
            state.SkipWithError("a typed character was not shown");
            return;
        }
        ed.settle(100); // the server's answers to the edit are being handled
        auto typed = Clock::now();
        ed.send("Z");
        if (!ed.wait_for("Z", 300000)) {
            state.SkipWithError("a character typed during a reply was not shown");
            return;
        }
        key_max = std::max(key_max,
                           std::chrono::duration<double, std::milli>(Clock::now() - typed).count());
        ed.settle(3000);
        ed.send("\x7f\x7f");
        ed.settle(3000);
        double used = bench_pty::ui_cpu_ms(ed.pid) - before;
        cpu += used;
        state.SetIterationTime(used / 4000.0); // per edit: two characters and their rubbing out
    }
    state.counters["ui_cpu_ms_per_edit"] = cpu / double(state.iterations()) / 4;
    state.counters["key_max_ms"] = key_max;
    state.counters["peak_rss_MiB"] = bench_pty::peak_rss_mib(ed.pid);
    ed.send("\x1bu:q!\r");
}
BENCHMARK(BM_EditOneLongLineWithClangd)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_TypeWithoutLsp(benchmark::State& state) {
    type_latency(state, false);
}
void BM_TypeWithClangd(benchmark::State& state) {
    type_latency(state, true);
}
BENCHMARK(BM_TypeWithoutLsp)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypeWithClangd)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
