// A 100 MB file of 1,000,000 lines in the built editor on a pseudo-terminal: the time from the
// process's start to the frame that shows the file's last line after `G`, and the time from
// `:%s/needle/NEEDLE_2/g` and `G` (one match on every line) to the frame that shows the last line
// replaced. Each run is a fresh process with a pause before it, so that it does not start on the
// pages the run before it has just given back: a first touch of fresh memory is part of both
// figures, and its slow runs show in the worst case counter beside the mean.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/editor_pty.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int line_count = 1000000;
constexpr std::string_view frame_end = "\x1b[?2026l";

// Lines of 100 bytes, each with one "needle"; the last starts with "LASTLINE".
struct Big_File {
    fs::path dir;
    fs::path path;
    Big_File() {
        dir = fs::temp_directory_path() / ("bigfile-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        path = dir / "lines1m.txt";
        std::string text;
        text.reserve(size_t(line_count) * 100);
        char line[128];
        for (int i = 0; i < line_count; ++i) {
            const char* head = i == line_count - 1 ? "LASTLINE " : "";
            int n = std::snprintf(line, sizeof line, "%s%07d alpha beta gamma needle ", head, i);
            std::string s(line, size_t(n));
            s.resize(99, 'x');
            text += s;
            text += '\n';
        }
        std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    }
    ~Big_File() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const Big_File& big_file() {
    static Big_File f;
    return f;
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void pause_between_runs() {
    std::this_thread::sleep_for(std::chrono::seconds(3));
}

void report(benchmark::State& state, std::vector<double>& ms, double ui_cpu_ms, double peak_mb) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
    state.counters["ui_cpu_ms"] = ui_cpu_ms / double(ms.size());
    state.counters["peak_mb"] = peak_mb;
}

// Sends `keys` and reads until a frame has ended that shows `first` and, after it, `then` (the
// painter writes only the cells that changed, so the words of a row may come apart); the
// milliseconds, or -1.
double frame_showing(bench_pty::Editor_Pty& ed, std::string_view keys, std::string_view first,
                     std::string_view then, int timeout_ms) {
    Clock::time_point t0 = Clock::now();
    ed.send(keys);
    std::string seen;
    while (ms_since(t0) < timeout_ms) {
        pollfd p{ed.fd, POLLIN, 0};
        if (poll(&p, 1, 5) <= 0) continue;
        char buf[65536];
        ssize_t n = read(ed.fd, buf, sizeof buf);
        if (n <= 0) return -1;
        seen.append(buf, size_t(n));
        size_t a = seen.find(first);
        size_t b = a == std::string::npos ? a : seen.find(then, a);
        if (b != std::string::npos && seen.find(frame_end, b) != std::string::npos)
            return ms_since(t0);
    }
    return -1;
}

void quit(bench_pty::Editor_Pty& ed) {
    ed.send("\x1b");
    ed.drain(50);
    ed.send(":q!\r");
    int status = 0;
    if (waitpid(ed.pid, &status, 0) == ed.pid) ed.pid = -1;
}

// One fresh editor per iteration, after the pause: `run` starts it on the file and answers the
// milliseconds it measured, or -1 with `error` set; the UI thread's CPU time counts from what it
// leaves in `cpu_from`.
template <class Run> void big_file_runs(benchmark::State& state, const char* name, Run run) {
    const std::string path = big_file().path.string();
    std::vector<double> ms;
    double cpu = 0, peak = 0;
    for (auto _ : state) {
        pause_between_runs();
        bench_pty::Editor_Pty ed(name);
        double cpu_from = 0;
        const char* error = "";
        double t = run(ed, path, cpu_from, error);
        if (t < 0) {
            state.SkipWithError(error);
            return;
        }
        state.SetIterationTime(t / 1000);
        ms.push_back(t);
        cpu += bench_pty::ui_cpu_ms(ed.pid) - cpu_from;
        peak = std::max(peak, ed.peak_mb());
        quit(ed);
    }
    report(state, ms, cpu, peak);
}

void BM_Open100_LastLine(benchmark::State& state) {
    big_file_runs(
        state, "open100-bench",
        [](bench_pty::Editor_Pty& ed, const std::string& path, double&, const char*& error) {
            Clock::time_point t0 = Clock::now();
            ed.start(path);
            if (!ed.wait_for(frame_end, 20000)) {
                error = "no first frame";
                return -1.0;
            }
            if (ed.frame_after("G", "LASTLINE", 20000) < 0) {
                error = "the last line never showed";
                return -1.0;
            }
            return ms_since(t0);
        });
}
BENCHMARK(BM_Open100_LastLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_Substitute100(benchmark::State& state) {
    big_file_runs(state, "subst-bench",
                  [](bench_pty::Editor_Pty& ed, const std::string& path, double& cpu_from,
                     const char*& error) {
                      ed.start(path);
                      if (!ed.wait_for(frame_end, 20000)) {
                          error = "no first frame";
                          return -1.0;
                      }
                      ed.drain(200);
                      cpu_from = bench_pty::ui_cpu_ms(ed.pid);
                      double t = frame_showing(ed, ":%s/needle/NEEDLE_2/g\rG", "LASTLINE 0999999",
                                               "NEEDLE_2", 30000);
                      if (t < 0) error = "the replaced last line never showed";
                      return t;
                  });
}
BENCHMARK(BM_Substitute100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace

BENCHMARK_MAIN();
