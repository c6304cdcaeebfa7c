// The file palette as a user meets it: the built editor on a pseudo-terminal in a project of
// 200,000 files, the walk done; Ctrl+P, five typed characters and Esc, each timed from its write
// to the end of the frame that shows it (Esc includes the 25 ms that tell a lone Esc from a key's
// escape sequence): keyN_ms is the mean over the iterations of the Nth character, keyN_max_ms its
// slowest. A frame must follow Ctrl+P within 50 ms and each character within 16 ms.
// editor_peak_MB is the editor's peak resident size, walked_peak_MB the same before the first
// Ctrl+P.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "bench/editor_pty.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string project = "/tmp/editor_palette_bench";
constexpr int file_count = 200000;

// Made once: a package.json marks the root; 2,000 directories of 100 files each.
void make_project() {
    if (::access((project + "/.complete").c_str(), F_OK) == 0) return;
    const char* stems[] = {"rope",      "motions",  "key_tables", "draw_pane",
                           "handleKey", "fileTree", "widget",     "parser"};
    ::mkdir(project.c_str(), 0755);
    std::ofstream(project + "/package.json") << "{}\n";
    std::ofstream(project + "/notes.txt") << "notes\n";
    for (int d = 0; d < file_count / 100; ++d) {
        std::string dir =
            project + "/src/mod" + std::to_string(d % 50) + "/sub" + std::to_string(d);
        std::filesystem::create_directories(dir);
        for (int f = 0; f < 100; ++f) {
            int i = d * 100 + f;
            std::string path = dir + "/" + stems[i % 8] + "_" + std::to_string(i) + ".cpp";
            int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    std::ofstream(project + "/.complete") << "";
}

struct Palette_Editor : bench_pty::Editor_Pty {
    Palette_Editor() : bench_pty::Editor_Pty("palette-pty") {}
};

void BM_FilePaletteThroughPty(benchmark::State& state) {
    make_project();
    Palette_Editor ed;
    ed.start(project + "/notes.txt");
    if (!ed.wait_for("NORMAL", 10000)) {
        state.SkipWithError("the editor did not start");
        return;
    }
    // The walk started with the editor ends well within this, and the rows are built after it
    // away from the UI thread; the first Ctrl+P takes them (first_open_ms), the others reopen them.
    // walked_peak_MB is the peak before any palette was opened.
    ed.drain(10000);
    const double walked_peak = ed.peak_mb();
    double first_open = ed.frame_after("\x10", "sub", 60000);
    if (first_open < 0) {
        state.SkipWithError("the palette did not open");
        return;
    }
    ed.send("\x1b");
    ed.drain(300);
    const std::string typed = state.range(0) == 0 ? "edmot" : "srcmo";
    state.SetLabel(typed);
    std::vector<double> open_ms, key_ms[5], esc_ms;
    for (auto _ : state) {
        double total = 0;
        double t = ed.frame_after("\x10", "sub");
        if (t < 0) {
            state.SkipWithError("the palette did not open");
            return;
        }
        open_ms.push_back(t);
        total += t;
        for (size_t k = 0; k < typed.size(); ++k) {
            // The painter sends changed cells only: the first frame after the key is its answer,
            // once nothing of the frames before is still on its way.
            ed.drain(30);
            t = ed.frame_after(typed.substr(k, 1), "");
            if (t < 0) {
                state.SkipWithError("a typed character was not shown");
                return;
            }
            key_ms[k].push_back(t);
            total += t;
        }
        ed.drain(30);
        t = ed.frame_after("\x1b", "");
        esc_ms.push_back(t);
        total += t;
        state.SetIterationTime(total / 1e3);
        ed.drain(100);
    }
    auto worst = [](const std::vector<double>& v) {
        double m = 0;
        for (double x : v) m = std::max(m, x);
        return m;
    };
    auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x;
        return v.empty() ? 0 : s / double(v.size());
    };
    state.counters["first_open_ms"] = first_open;
    state.counters["open_ms"] = mean(open_ms);
    state.counters["open_max_ms"] = worst(open_ms);
    for (size_t k = 0; k < 5; ++k) {
        state.counters["key" + std::to_string(k + 1) + "_ms"] = mean(key_ms[k]);
        state.counters["key" + std::to_string(k + 1) + "_max_ms"] = worst(key_ms[k]);
    }
    double key_max = 0;
    for (const auto& v : key_ms) key_max = std::max(key_max, worst(v));
    state.counters["key_max_ms"] = key_max;
    state.counters["esc_ms"] = mean(esc_ms);
    state.counters["editor_peak_MB"] = ed.peak_mb();
    state.counters["walked_peak_MB"] = walked_peak;
    ed.send(":q!\r");
}
BENCHMARK(BM_FilePaletteThroughPty)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
