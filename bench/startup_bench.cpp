// Start-up and exit of the built editor on a pseudo-terminal: the time from the process's start to
// the end of its first frame (the end of the synchronized update that draws it), and the time
// from `:q!` to the process's end. Once from a fresh home folder, once from a home with a
// ~/.editor, a ~/.editor.lua and a plugin folder holding one plugin, so that work added to
// start-up shows its cost (compare the cases of one run, not runs).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/editor_pty.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view frame_end = "\x1b[?2026l";

void write_source(const fs::path& path) {
    std::ofstream src(path);
    src << "#include <stdio.h>\n#include <stdlib.h>\n\n";
    for (int k = 0; k < 200; ++k)
        src << "/* function " << k << " */\nstatic int func_" << k
            << "(const int *v, int n) {\n    int acc = " << k
            << ";\n    for (int i = 0; i < n; ++i) acc += v[i];\n    return acc;\n}\n\n";
}

void configure(const fs::path& home) {
    std::ofstream(home / ".editor", std::ios::app) << "set number\nset relativenumber\n"
                                                   << "set tabstop 4\nset wrap\n";
    std::ofstream(home / ".editor.lua") << "local n = 0\nfor i = 1, 1000 do n = n + i end\n"
                                        << "editor.map('n', '<leader>x', ':w<CR>')\n";
    fs::create_directories(home / ".editor.plugins");
    fs::copy_file(BENCH_PLUGIN, home / ".editor.plugins" / "bench.so");
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void startup(benchmark::State& state, bool configured) {
    double exit_ms = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        bench_pty::Editor_Pty ed("startup-bench");
        // The pty helper caps the memory pool in its ~/.editor; a fresh home has none.
        if (configured)
            configure(ed.home);
        else
            fs::remove(ed.home / ".editor");
        write_source(ed.home / "small.c");
        Clock::time_point t0 = Clock::now();
        ed.start("small.c");
        if (!ed.wait_for(frame_end, 10000)) {
            state.SkipWithError("no first frame");
            return;
        }
        state.SetIterationTime(ms_since(t0) / 1000);
        ed.send(":q!\r");
        Clock::time_point tq = Clock::now();
        int status = 0;
        if (waitpid(ed.pid, &status, 0) != ed.pid) {
            state.SkipWithError("the editor did not end");
            return;
        }
        exit_ms += ms_since(tq);
        ++runs;
        ed.pid = -1;
    }
    state.counters["exit_ms"] = runs ? exit_ms / double(runs) : 0;
}

void BM_Startup_FreshHome(benchmark::State& state) {
    startup(state, false);
}
void BM_Startup_ConfiguredHome(benchmark::State& state) {
    startup(state, true);
}
BENCHMARK(BM_Startup_FreshHome)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_Startup_ConfiguredHome)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

} // namespace

BENCHMARK_MAIN();
