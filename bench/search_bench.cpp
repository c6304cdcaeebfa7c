// `:%s/x/y/g` over 1,000,000 lines and a forward search for a string found only at the end of a
// 100 MB buffer, each timed beside the same work done by sed (a child process on a temporary file
// of the same data) and by memmem on the same bytes, in the same run. The counters give the
// editor's time over each of the others. Last, `:%s` over the 100 MB shape of the side-by-side
// runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory_resource>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/editor/editor.h"
#include "core/editor/search.h"
#include "core/editor/substitute.h"
#include "core/editor/undo.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Temp_File {
    std::string path;
    explicit Temp_File(const std::string& data) {
        char name[] = "/tmp/search_bench_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) std::abort();
        path = name;
        for (size_t done = 0; done < data.size();) {
            ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    ~Temp_File() { unlink(path.c_str()); }
};

// Runs sed (with -n when `quiet`) on the script and the file, its output into `out`; the wall time
// of the whole child.
double time_sed(bool quiet, const char* script, const std::string& in, const char* out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* argv[] = {"sed", script, in.c_str(), nullptr, nullptr};
    if (quiet) {
        argv[1] = "-n";
        argv[2] = script;
        argv[3] = in.c_str();
    }
    auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sed", &fa, nullptr, const_cast<char* const*>(argv), environ) != 0)
        std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
    double t = seconds_since(t0);
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return t;
}

void report(benchmark::State& state, double editor_s, double sed_s, double memmem_s) {
    double n = static_cast<double>(state.iterations());
    state.counters["editor_ms"] = editor_s / n * 1e3;
    state.counters["sed_ms"] = sed_s / n * 1e3;
    state.counters["memmem_ms"] = memmem_s / n * 1e3;
    state.counters["editor/sed"] = editor_s / sed_s;
    state.counters["editor/memmem"] = editor_s / memmem_s;
}

std::string substitute_text() {
    std::string s;
    s.reserve(40u << 20);
    char line[64];
    for (int i = 0; i < 1000000; ++i) {
        std::snprintf(line, sizeof line, "    value = fox(count, %07d); // more\n", i);
        s += line;
    }
    return s;
}

// `:%s` with `arg` as one key's edit; its seconds.
double timed_substitute(editor::Editor* e, const char* arg) {
    auto t0 = Clock::now();
    buffer::Rope_Tag before = editor::editor_begin_edit(e);
    editor::_do_replace_cmd(e, arg, true, app_memory::pool_resource());
    editor::editor_end_edit(e, before);
    return seconds_since(t0);
}

void BM_SubstituteGlobal(benchmark::State& state) {
    app_memory::initialize(3072);
    const std::string text = substitute_text();
    Temp_File in(text);
    std::string out_path = in.path + ".out";
    editor::Editor* e = editor::editor_create();
    double editor_s = 0, sed_s = 0, memmem_s = 0;
    for (auto _ : state) {
        editor::editor_set_content(e, text, "");
        double t = timed_substitute(e, "x/y/g");
        editor_s += t;
        state.SetIterationTime(t);
        if (e->status.view() != "1000000 substitutions") {
            state.SkipWithError(std::string(e->status.view()).c_str());
            break;
        }

        sed_s += time_sed(false, "s/x/y/g", in.path, out_path.c_str());

        auto t0 = Clock::now();
        std::string result;
        result.reserve(text.size());
        const char* p = text.data();
        const char* end = p + text.size();
        while (const void* hit = memmem(p, static_cast<size_t>(end - p), "x", 1)) {
            const char* h = static_cast<const char*>(hit);
            result.append(p, h);
            result.push_back('y');
            p = h + 1;
        }
        result.append(p, end);
        benchmark::DoNotOptimize(result.data());
        memmem_s += seconds_since(t0);
    }
    unlink(out_path.c_str());
    editor::editor_destroy(e);
    report(state, editor_s, sed_s, memmem_s);
}
BENCHMARK(BM_SubstituteGlobal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// `:%s/needle/NEEDLE_2/g` over 1,000,000 lines of 100 bytes with one match on each (the shape of
// the side-by-side runs), in a fresh editor each time: the new text's pages are touched for the
// first time, as they are in the program.
void BM_SubstituteEveryLine100(benchmark::State& state) {
    app_memory::initialize(3072);
    std::string text;
    text.reserve(100u << 20);
    char line[128];
    for (int i = 0; i < 1000000; ++i) {
        int n = std::snprintf(line, sizeof line, "%07d alpha beta gamma needle ", i);
        std::string s(line, static_cast<size_t>(n));
        s.resize(99, 'x');
        text += s;
        text += '\n';
    }
    double editor_s = 0;
    for (auto _ : state) {
        editor::Editor* e = editor::editor_create();
        editor::editor_set_content(e, text, "");
        double t = timed_substitute(e, "needle/NEEDLE_2/g");
        editor_s += t;
        state.SetIterationTime(t);
        bool ok = e->status.view() == "1000000 substitutions";
        if (!ok) state.SkipWithError(std::string(e->status.view()).c_str());
        editor::editor_destroy(e);
        if (!ok) break;
    }
    state.counters["editor_ms"] = editor_s / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_SubstituteEveryLine100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SearchToTheEnd(benchmark::State& state) {
    app_memory::initialize(3072);
    const char* needle = "NEEDLE_AT_THE_END";
    std::string text;
    text.reserve(100u << 20);
    const std::string line = "    int total = compute(values, count) + offset; // running sum\n";
    while (text.size() + line.size() < (100u << 20) - 64) text += line;
    text += "    return ";
    text += needle;
    text += ";\n";
    Temp_File in(text);
    std::string script = std::string("/") + needle + "/{=;q}";
    editor::Editor* e = editor::editor_create();
    editor::editor_set_content(e, text, "");
    editor::editor_set_search_pattern(e, needle);
    int64_t want_line = buffer::rope_newlines(e->rope) - 1;
    double editor_s = 0, sed_s = 0, memmem_s = 0;
    for (auto _ : state) {
        buffer::cursor_set(e->cursor, e->rope, 0, 0, true);
        auto t0 = Clock::now();
        editor::_search_next(e);
        double t = seconds_since(t0);
        editor_s += t;
        state.SetIterationTime(t);
        if (e->cursor->line != want_line) std::abort();

        sed_s += time_sed(true, script.c_str(), in.path, "/dev/null");

        t0 = Clock::now();
        const void* hit = memmem(text.data(), text.size(), needle, std::strlen(needle));
        benchmark::DoNotOptimize(hit);
        memmem_s += seconds_since(t0);
        if (!hit) std::abort();
    }
    editor::editor_destroy(e);
    report(state, editor_s, sed_s, memmem_s);
}
BENCHMARK(BM_SearchToTheEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
