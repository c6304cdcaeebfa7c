/*
 * Times two line diffs, and the loading of a head text, on a synthetic source of 100,000 lines.
 * The base lines are built once and shared; a second list is derived from them with the number of
 * edits given as the benchmark's argument. The gitdiff benchmarks take both sides as joined text,
 * with the head set before the first diff, while the plain Myers benchmark takes views of the
 * separate lines. Both diffs draw scratch memory from one region that is reused from the start in
 * each iteration.
 */
#include <benchmark/benchmark.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/gitdiff/flat_text.h"
#include "core/gitdiff/gitdiff.h"
#include "core/textdiff/myers.h"

namespace {

constexpr int line_count = 100000;

// Source-like lines: mostly distinct, with the blank lines and closing braces that repeat in code.
std::vector<std::string> base_lines() {
    std::vector<std::string> lines;
    lines.reserve(line_count);
    for (int i = 0; i < line_count; ++i) {
        // Of every ten lines one is blank and one is a brace, so 80,000 carry their own index and
        // are distinct. The largest product below, 99999 * 7919, is about 792 million and fits an
        // int.
        if (i % 10 == 9)
            lines.push_back("");
        else if (i % 10 == 8)
            lines.push_back("    }");
        else
            lines.push_back("        total_" + std::to_string(i % 977) + " += compute(item_" +
                            std::to_string(i) + ", " + std::to_string(i * 7919 % 100003) + ");");
    }
    return lines;
}

// `changes` edits spread evenly over the file, in turn a replaced, an inserted and a removed line.
std::vector<std::string> edited(const std::vector<std::string>& base, int changes) {
    std::vector<std::string> out;
    out.reserve(base.size() + static_cast<size_t>(changes));
    int next = 0;
    for (int i = 0; i < static_cast<int>(base.size()); ++i) {
        const bool here = next < changes &&
                          i == static_cast<int>((int64_t(next) + 1) * line_count / (changes + 1));
        if (!here) {
            out.push_back(base[static_cast<size_t>(i)]);
            continue;
        }
        // Five changes give two replacements, two insertions and one removal, so the result has
        // 100,001 lines.
        switch (next++ % 3) {
        case 0: out.push_back(base[static_cast<size_t>(i)] + " // changed"); break;
        case 1:
            out.push_back("        log_step(" + std::to_string(i) + ");");
            out.push_back(base[static_cast<size_t>(i)]);
            break;
        // Pushing nothing is what removes the line.
        default: break;
        }
    }
    return out;
}

// Ends every line with a newline, the last one included.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// A reused region rewound each iteration, as an editor's scratch arena is after each pane drawn.
struct Scratch {
    // 64 MiB, allocated and zeroed before the timed loop starts.
    std::vector<char> region = std::vector<char>(size_t{64} << 20);
};

// Built on the first call and kept until the program ends, so references and views into it stay
// valid across benchmarks.
const std::vector<std::string>& cached_base() {
    static const std::vector<std::string> base = base_lines();
    return base;
}

void BM_GitdiffMyersDiff(benchmark::State& st) {
    const int changes = static_cast<int>(st.range(0));
    const std::string base = joined(cached_base());
    const std::string text = joined(edited(cached_base(), changes));
    gitdiff::State diff_state;
    gitdiff::set_head(diff_state, base);
    gitdiff::Flat_Text buffer(text);
    int64_t version = 0;
    Scratch arena;
    for (auto _ : st) {
        // A new resource starts at the beginning of the region again; only what exceeds 64 MiB
        // comes from the pool.
        std::pmr::monotonic_buffer_resource scratch(arena.region.data(), arena.region.size(),
                                                    app_memory::pool_resource());
        gitdiff::myers_diff(diff_state, buffer.buffer(), ++version, &scratch);
        benchmark::DoNotOptimize(diff_state.hunks.data());
    }
    st.counters["hunks"] = static_cast<double>(diff_state.hunks.size());
    st.counters["lines"] = line_count;
}

void BM_MyersGreedyWholeFile(benchmark::State& st) {
    const int changes = static_cast<int>(st.range(0));
    const std::vector<std::string> new_lines = edited(cached_base(), changes);
    // These views own no text: they borrow from the cached base and from new_lines, which must
    // stay unchanged during the loop.
    const std::vector<std::string_view> a(cached_base().begin(), cached_base().end());
    const std::vector<std::string_view> b(new_lines.begin(), new_lines.end());
    bool ok = false;
    size_t steps = 0;
    Scratch arena;
    for (auto _ : st) {
        std::pmr::monotonic_buffer_resource scratch(arena.region.data(), arena.region.size(),
                                                    app_memory::pool_resource());
        textdiff::Myers_Result r = textdiff::myers_greedy(a, b, &scratch);
        // Copied out because the result and its scratch resource end with the iteration, while the
        // counters are set after the loop.
        ok = r.ok;
        steps = r.script.size();
        benchmark::DoNotOptimize(r.script.data());
    }
    st.counters["ok"] = ok;
    st.counters["script"] = static_cast<double>(steps);
}

void BM_GitdiffSetHead(benchmark::State& st) {
    const std::string base = joined(cached_base());
    gitdiff::State diff_state;
    for (auto _ : st) {
        gitdiff::set_head(diff_state, base);
        benchmark::DoNotOptimize(diff_state.lines.data());
    }
    // Iterations times text size lets the library report throughput as well as time.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(base.size()));
}

} // namespace

BENCHMARK(BM_GitdiffMyersDiff)
    ->Arg(5)
    ->Arg(100)
    ->Arg(700)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);
// Zero edits compares two equal inputs, the baseline for the other rows.
BENCHMARK(BM_MyersGreedyWholeFile)
    ->Arg(0)
    ->Arg(5)
    ->Arg(100)
    ->Arg(700)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitdiffSetHead)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
