// Typing latency on a pseudo-terminal: the built editor on a 5,000-line C file, each typed
// character timed from its write to the frame that shows it, with clangd attached and without
// language servers, in the same run (compare the two, not runs).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    Editor_Pty() : bench_pty::Editor_Pty("lsp-typing") {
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
    if (with_lsp) {
        ed.send(":lsp on\r");
        ed.settle(30);
        bool up = false;
        for (int i = 0; i < 60 && !up; i++) {
            ed.send(":lsp\r");
            up = ed.wait_for("clangd ready", 1000);
        }
        if (!up) {
            state.SkipWithError("clangd did not become ready");
            return;
        }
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
