// Undo on large buffers: one text-changing command (snapshot + edit + closing the batch), its undo
// and its redo at 10 MB and 100 MB; the growth from 10 to 100 MB is printed as a ratio. A command
// goes to a random place (every path cold) or, as a user edits, to the cursor, which moves a few
// bytes between commands (the path stays warm). Then the
// resident memory of a 100 MB buffer: after loading, after 100 single-character changes with
// their undo entries, and after destroying the editor, each against the file size and the figure
// before loading.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/undo.h"

namespace {

std::string make_text(size_t bytes) {
    std::mt19937 rng(42);
    std::string s;
    s.reserve(bytes);
    static const char* words[] = {"int", "return", "value", "(", ")", "{", "}", ";", "x", "count"};
    while (s.size() < bytes) {
        s += words[rng() % 10];
        s += (rng() % 12 == 0) ? '\n' : ' ';
    }
    s.resize(bytes);
    return s;
}

const std::string& text_of_size(int mb) {
    static std::map<int, std::string> texts;
    auto it = texts.find(mb);
    if (it == texts.end()) it = texts.emplace(mb, make_text(size_t(mb) << 20)).first;
    return it->second;
}

// `x` at a random place, as the executor runs a text-changing command.
void change(editor::Editor* e, std::mt19937& rng) {
    buffer::Rope_Tag before = editor::editor_begin_edit(e);
    editor::_push_undo(e);
    int64_t at = static_cast<int64_t>(rng() % uint64_t(buffer::rope_len(e->rope)));
    e->rope = buffer::rope_delete(e->rope, at, 1, editor::rope_alloc(e));
    e->modified = true;
    editor::editor_end_edit(e, before);
}

// `x` at the cursor, the cursor moved up to 32 bytes either way first (kept inside the text), as
// a user deletes and steps through one spot of a big file.
void change_near(editor::Editor* e, std::mt19937& rng, int64_t& at) {
    buffer::Rope_Tag before = editor::editor_begin_edit(e);
    editor::_push_undo(e);
    int64_t len = buffer::rope_len(e->rope);
    at += int64_t(rng() % 65) - 32;
    at = at < 0 ? 0 : at >= len ? len - 1 : at;
    e->rope = buffer::rope_delete(e->rope, at, 1, editor::rope_alloc(e));
    e->modified = true;
    editor::editor_end_edit(e, before);
}

void BM_ChangeAtCursor(benchmark::State& state) {
    editor::Editor* e = editor::editor_create();
    editor::editor_set_content(e, text_of_size(int(state.range(0))), "");
    std::mt19937 rng(1);
    int64_t at = buffer::rope_len(e->rope) / 3;
    for (auto _ : state) change_near(e, rng, at);
    editor::editor_destroy(e);
}

void BM_ChangeWithSnapshot(benchmark::State& state) {
    editor::Editor* e = editor::editor_create();
    editor::editor_set_content(e, text_of_size(int(state.range(0))), "");
    std::mt19937 rng(1);
    for (auto _ : state) change(e, rng);
    editor::editor_destroy(e);
}

void BM_Undo(benchmark::State& state) {
    editor::Editor* e = editor::editor_create();
    editor::editor_set_content(e, text_of_size(int(state.range(0))), "");
    std::mt19937 rng(1);
    for (auto _ : state) {
        state.PauseTiming();
        change(e, rng);
        state.ResumeTiming();
        buffer::Rope_Tag before = editor::editor_begin_edit(e);
        editor::_undo(e);
        editor::editor_end_edit(e, before);
    }
    editor::editor_destroy(e);
}

void BM_Redo(benchmark::State& state) {
    editor::Editor* e = editor::editor_create();
    editor::editor_set_content(e, text_of_size(int(state.range(0))), "");
    std::mt19937 rng(1);
    for (auto _ : state) {
        state.PauseTiming();
        change(e, rng);
        buffer::Rope_Tag b = editor::editor_begin_edit(e);
        editor::_undo(e);
        editor::editor_end_edit(e, b);
        state.ResumeTiming();
        buffer::Rope_Tag before = editor::editor_begin_edit(e);
        editor::_redo(e);
        editor::editor_end_edit(e, before);
    }
    editor::editor_destroy(e);
}

// The rope's share of a change: the same delete with the root retained as a snapshot and the
// hundredth-oldest snapshot released, without the editor's bookkeeping around it.
void BM_RopeChangeOnly(benchmark::State& state) {
    editor::Editor* e = editor::editor_create();
    editor::editor_set_content(e, text_of_size(int(state.range(0))), "");
    buffer::Allocator a = editor::rope_alloc(e);
    std::vector<buffer::Rope_Node*> held(100, nullptr);
    size_t next = 0;
    std::mt19937 rng(1);
    for (auto _ : state) {
        if (held[next]) buffer::rope_release(held[next], a);
        held[next] = buffer::rope_retain(e->rope);
        next = (next + 1) % held.size();
        int64_t at = static_cast<int64_t>(rng() % uint64_t(buffer::rope_len(e->rope)));
        e->rope = buffer::rope_delete(e->rope, at, 1, a);
    }
    for (buffer::Rope_Node* r : held)
        if (r) buffer::rope_release(r, a);
    editor::editor_destroy(e);
}

BENCHMARK(BM_RopeChangeOnly)->Arg(10)->Arg(100)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangeWithSnapshot)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangeAtCursor)->Arg(10)->Arg(100)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Undo)->Arg(10)->Arg(100)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Redo)->Arg(10)->Arg(100)->Iterations(2000)->Unit(benchmark::kMicrosecond);

class Growth_Reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred)
                us_[r.benchmark_name()] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e6;
    }
    void print() const {
        std::printf("\nPer operation at 100 MB (target under 1 ms), and its growth from 10 MB:\n");
        for (const char* name : {"BM_RopeChangeOnly", "BM_ChangeWithSnapshot", "BM_ChangeAtCursor",
                                 "BM_Undo", "BM_Redo"}) {
            double a = find(std::string(name) + "/10"), b = find(std::string(name) + "/100");
            std::printf("  %-22s 10 MB %9.1f us   100 MB %9.1f us   100/10 ratio %6.2f\n", name, a,
                        b, b / a);
        }
    }

  private:
    double find(const std::string& prefix) const {
        for (const auto& [k, v] : us_)
            if (k.rfind(prefix + "/", 0) == 0 || k == prefix) return v;
        return 0;
    }
    std::map<std::string, double> us_;
};

double resident_mb() {
    std::ifstream in("/proc/self/statm");
    long pages_total = 0, resident = 0;
    in >> pages_total >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

void print_memory() {
    const std::string& text = text_of_size(100);
    double file = double(text.size()) / 1048576.0;
    double before = resident_mb();
    editor::Editor* e = editor::editor_create();
    editor::editor_set_content(e, text, "");
    double loaded = resident_mb();
    std::mt19937 rng(3);
    for (int i = 0; i < 100; ++i) change(e, rng);
    double changed = resident_mb();
    editor::editor_destroy(e);
    double destroyed = resident_mb();
    std::printf("\nResident memory, 100 MB file (%.1f MiB), process %.1f MiB before loading:\n",
                file, before);
    std::printf("  after loading                      +%8.1f MiB  ratio to the file %6.3f"
                "  (target at most 1.30)\n",
                loaded - before, (loaded - before) / file);
    std::printf("  after 100 changes with their undo  +%8.1f MiB  ratio to the file %6.3f"
                "  (target at most 1.35)\n",
                changed - before, (changed - before) / file);
    std::printf("  after destroying the editor        +%8.1f MiB  ratio to before    %6.3f"
                "  (target at most 1.10)\n",
                destroyed - before, destroyed / before);
}

} // namespace

int main(int argc, char** argv) {
    app_memory::initialize(3072);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    text_of_size(10);
    text_of_size(100);
    print_memory(); // first, on a pool no benchmark has touched
    Growth_Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print();
    benchmark::Shutdown();
    return 0;
}
