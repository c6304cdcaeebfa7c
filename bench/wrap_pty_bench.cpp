// A long wrapped line as a user meets it: the built editor on a pseudo-terminal with a one-line
// JSON file of 10 MB, `:set wrap` on. `$` to the end of the line, then characters typed there, each
// timed from its write to the end of the frame that shows it; also in a lexed file type and with a
// search pattern set. A frame must follow each key within
// a few milliseconds, whatever the line's length.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/editor_pty.h"

namespace {

const std::string data_file = "/tmp/editor_wrap_bench_oneline10m.json";

// Made once: records of about 60 bytes joined by commas into one line of 10 MB, and a newline.
void make_file() {
    if (::access(data_file.c_str(), F_OK) == 0) return;
    const char* words[] = {"alpha", "beta", "gamma", "delta", "omega", "sigma", "kappa", "zeta"};
    std::mt19937 rng(7);
    std::string text = "[";
    for (int i = 0; text.size() < 10000000; ++i) {
        if (i > 0) text += ',';
        text += "{\"id\":" + std::to_string(i) + ",\"name\":\"item" + std::to_string(i) +
                "\",\"tags\":[\"" + words[rng() % 8] + "\",\"" + words[rng() % 8] +
                "\"],\"value\":" + std::to_string(rng() % 1000) + "." +
                std::to_string(100 + rng() % 900) + "}";
    }
    text += "]\n";
    std::string tmp = data_file + ".part";
    std::ofstream(tmp, std::ios::binary) << text;
    std::rename(tmp.c_str(), data_file.c_str());
}

// The same text under a name whose file type is lexed.
std::string lexed_file() {
    make_file();
    const std::string js = "/tmp/editor_wrap_bench_oneline10m.js";
    if (::access(js.c_str(), F_OK) != 0) {
        std::string tmp = js + ".part";
        {
            std::ifstream in(data_file, std::ios::binary);
            std::ofstream(tmp, std::ios::binary) << in.rdbuf();
        }
        std::rename(tmp.c_str(), js.c_str());
    }
    return js;
}

struct Wrap_Editor : bench_pty::Editor_Pty {
    Wrap_Editor() : bench_pty::Editor_Pty("wrap-pty") {}
};

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / double(v.size());
}
double worst(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Opens the file with wrap on; false (and the benchmark skipped) when the editor does not show it.
bool open_wrapped(Wrap_Editor& ed, benchmark::State& state, const std::string& file = data_file) {
    make_file();
    ed.start(file);
    if (!ed.wait_for("NORMAL", 60000)) {
        state.SkipWithError("the editor did not start");
        return false;
    }
    ed.drain(500);
    if (ed.frame_after(":set wrap\r", "", 10000) < 0) {
        state.SkipWithError("no frame after :set wrap");
        return false;
    }
    ed.drain(300);
    return true;
}

// `$` and `0` in turn: each moves between the line's first and last rows.
void BM_WrappedLineEndThroughPty(benchmark::State& state) {
    Wrap_Editor ed;
    if (!open_wrapped(ed, state)) return;
    std::vector<double> eol_ms;
    for (auto _ : state) {
        double t = ed.frame_after("$", "}]");
        if (t < 0) {
            state.SkipWithError("the end of the line was not shown");
            return;
        }
        eol_ms.push_back(t);
        state.SetIterationTime(t / 1e3);
        ed.drain(30);
        if (ed.frame_after("0", "") < 0) {
            state.SkipWithError("the start of the line was not shown");
            return;
        }
        ed.drain(30);
    }
    state.counters["eol_ms"] = mean(eol_ms);
    state.counters["eol_max_ms"] = worst(eol_ms);
    ed.send(":q!\r");
}
BENCHMARK(BM_WrappedLineEndThroughPty)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// Characters of `typed` typed at the end of the line (after `keys`, `$` and `a`) in `file`.
void type_at_end(benchmark::State& state, const std::string& file, const std::string& keys,
                 const std::string& typed = "wrapped") {
    Wrap_Editor ed;
    if (!open_wrapped(ed, state, file)) return;
    if (!keys.empty() && ed.frame_after(keys, "", 10000) < 0) {
        state.SkipWithError("no frame after the keys before typing");
        return;
    }
    ed.drain(300);
    if (ed.frame_after("$", "}]", 10000) < 0 || ed.frame_after("a", "INSERT", 10000) < 0) {
        state.SkipWithError("the end of the line was not reached");
        return;
    }
    ed.drain(300);
    std::vector<double> key_ms;
    size_t k = 0;
    for (auto _ : state) {
        std::string key = typed.substr(k++ % typed.size(), 1);
        double t = ed.frame_after(key, key);
        if (t < 0) {
            state.SkipWithError("a typed character was not shown");
            return;
        }
        key_ms.push_back(t);
        state.SetIterationTime(t / 1e3);
        ed.drain(30);
    }
    state.counters["key_ms"] = mean(key_ms);
    state.counters["key_max_ms"] = worst(key_ms);
    std::vector<double> sorted = key_ms;
    std::sort(sorted.begin(), sorted.end());
    state.counters["key_median_ms"] = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    ed.send("\x1b:q!\r");
}

void BM_WrappedLineTypeAtEndThroughPty(benchmark::State& state) {
    type_at_end(state, data_file, "");
}
BENCHMARK(BM_WrappedLineTypeAtEndThroughPty)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// The same text in a file type that is lexed (JSON is not): JavaScript.
void BM_WrappedLexedLineTypeAtEndThroughPty(benchmark::State& state) {
    type_at_end(state, lexed_file(), "");
}
BENCHMARK(BM_WrappedLexedLineTypeAtEndThroughPty)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// The same with commas typed: each asks whether the cursor is in a comment or a string, which
// the lexed line answers from what its lex and scan found before.
void BM_WrappedLexedLineTypeCommasAtEndThroughPty(benchmark::State& state) {
    type_at_end(state, lexed_file(), "", "a,b,c,");
}
BENCHMARK(BM_WrappedLexedLineTypeCommasAtEndThroughPty)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// Commas typed at the end of the JSON line, which no lexer reads: the question is answered by
// the scan of the line alone.
void BM_WrappedLineTypeCommasAtEndThroughPty(benchmark::State& state) {
    type_at_end(state, data_file, "", "a,b,c,");
}
BENCHMARK(BM_WrappedLineTypeCommasAtEndThroughPty)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// The JSON line with a search pattern set (`/item` found at the line's start), its matches
// marked in every row shown.
void BM_WrappedSearchedLineTypeAtEndThroughPty(benchmark::State& state) {
    type_at_end(state, data_file, "/item\r");
}
BENCHMARK(BM_WrappedSearchedLineTypeAtEndThroughPty)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
