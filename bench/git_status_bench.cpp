// The file tree's git status: parsing a generated `git status --porcelain -z` output of 100,000
// records and one of deep paths, and on a real repository of 50,000 files (500 modified, 500
// untracked in 50 new directories, an ignored build directory) the parse plus install against git's
// own `git status` in the same run, and what of a whole status job the UI thread spends: starting
// the job and applying its result, against the time until the result is applied.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/filetree/filetree.h"
#include "core/filetree/git_status.h"
#include "core/filetree/model.h"
#include "core/panetree/panetree.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "windows/action_services.h"
#include "windows/base/app.h"
#include "windows/message_window.h"
#include "windows/workers/git_glue.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string repo = "/tmp/editor_git_status_bench";

std::string generated_porcelain(int records) {
    static const char* pairs[] = {" M", "M ", "MM", "A ", "??", "!!", " D", "UU", "AM", "R "};
    std::string out;
    char path[128];
    for (int i = 0; i < records; ++i) {
        const char* xy = pairs[i % 10];
        std::snprintf(path, sizeof path, "src/mod_%03d/sub_%02d/file_%06d.c", i % 997, i % 31, i);
        out.append(xy).append(" ").append(path).push_back('\0');
        if (xy[0] == 'R')
            out.append("src/old_").append(std::to_string(i)).append(".c").push_back('\0');
    }
    return out;
}

void BM_ParsePorcelain(benchmark::State& state) {
    std::string out = generated_porcelain(100000);
    for (auto _ : state) {
        filetree::Status_Records r = filetree::parse_porcelain(out);
        benchmark::DoNotOptimize(r.file_status.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_ParsePorcelain)->Unit(benchmark::kMillisecond);

// What a repository can make git print: 1,000 modified files, each 500 directories deep under a
// directory of its own (1 MB of output, half a million directories to mark).
void BM_ParseDeepPorcelain(benchmark::State& state) {
    std::string level;
    for (int i = 0; i < 500; ++i) level += "d/";
    std::string out;
    for (int top = 0; top < 1000; ++top)
        out.append(" M t")
            .append(std::to_string(top))
            .append("/")
            .append(level)
            .append("f.c")
            .push_back('\0');
    for (auto _ : state) {
        filetree::Status_Records r = filetree::parse_porcelain(out);
        benchmark::DoNotOptimize(r.dir_marks.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_ParseDeepPorcelain)->Unit(benchmark::kMillisecond);

bool run(std::vector<std::string> argv, const std::string& cwd = repo) {
    platform::process::Run_Options o;
    o.cwd = cwd;
    return platform::process::run(argv, o).ok;
}

void write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Made once and kept between runs.
bool make_repo() {
    if (platform::fs::exists(repo + "/.complete")) return true;
    platform::fs::remove_tree(repo);
    for (int d = 0; d < 500; ++d) {
        std::string dir = repo + "/src/d" + std::to_string(d);
        platform::fs::make_dirs(dir);
        for (int f = 0; f < 100; ++f) write(dir + "/f" + std::to_string(f) + ".c", "int x;\n");
    }
    write(repo + "/.gitignore", "build/\n");
    const std::vector<std::string> id = {"-c", "user.name=b", "-c", "user.email=b@b"};
    if (!run({"git", "init", "-q"}) || !run({"git", "add", "."})) return false;
    std::vector<std::string> commit = {"git"};
    commit.insert(commit.end(), id.begin(), id.end());
    commit.insert(commit.end(), {"commit", "-qm", "bench"});
    if (!run(commit)) return false;
    for (int i = 0; i < 500; ++i)
        write(repo + "/src/d" + std::to_string(i) + "/f0.c", "int changed;\n");
    for (int d = 0; d < 50; ++d) {
        std::string dir = repo + "/new" + std::to_string(d);
        platform::fs::make_dirs(dir);
        for (int f = 0; f < 10; ++f) write(dir + "/n" + std::to_string(f) + ".c", "n\n");
    }
    platform::fs::make_dirs(repo + "/build");
    write(repo + "/build/out.o", "o");
    write(repo + "/.complete", "");
    return run({"git", "status", "-s"}); // a first status refreshes the index once
}

std::string git_status_output(double& seconds) {
    std::vector<std::string> argv =
        windows::git_command_line({"--no-optional-locks", "-C", repo, "status", "--porcelain", "-z",
                                   "--untracked-files=normal", "--ignored"});
    platform::process::Run_Options o;
    auto t0 = Clock::now();
    platform::process::Run_Result r = platform::process::run(argv, o);
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return r.output;
}

// Per iteration: git's own status, then our parse and install of its output; the counter is
// our share of git's time.
void BM_RepoStatusParseInstall(benchmark::State& state) {
    app_memory::initialize(1024);
    if (!make_repo()) {
        state.SkipWithError("could not make the repository");
        return;
    }
    filetree::root = repo;
    filetree::rows = filetree::scan_dir(repo, {}, 0);
    double git_total = 0, ours_total = 0;
    size_t records = 0;
    for (auto _ : state) {
        double git_s = 0;
        std::string out = git_status_output(git_s);
        auto t0 = Clock::now();
        filetree::Status_Records r = filetree::parse_porcelain(out);
        records = r.file_status.size() + r.dir_status.size();
        filetree::status_install(std::move(r), repo);
        double ours = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(ours);
        git_total += git_s;
        ours_total += ours;
    }
    state.counters["git_ms"] = 1000 * git_total / double(state.iterations());
    state.counters["ours_ms"] = 1000 * ours_total / double(state.iterations());
    state.counters["share_pct"] = 100 * ours_total / git_total;
    state.counters["records"] = double(records);
    filetree::status_clear();
}
BENCHMARK(BM_RepoStatusParseInstall)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// A whole status job through the message window: the UI thread's own time (starting the job,
// then handling its message) against the time from the request to the applied result.
void BM_StatusJobUiThread(benchmark::State& state) {
    app_memory::initialize(1024);
    if (!make_repo() || !windows::create_message_window()) {
        state.SkipWithError("no repository or no message window");
        return;
    }
    filetree::root = repo;
    double ui = 0, total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        windows::git_status_refresh(windows::app, repo);
        double busy = std::chrono::duration<double>(Clock::now() - t0).count();
        while (windows::git_status_job().in_use) {
            platform::event_loop::Message m;
            if (!platform::event_loop::take(m)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            auto h0 = Clock::now();
            windows::window_proc(m.id, m.wparam, m.lparam);
            busy += std::chrono::duration<double>(Clock::now() - h0).count();
        }
        double all = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(busy);
        ui += busy;
        total += all;
    }
    state.counters["ui_ms"] = 1000 * ui / double(state.iterations());
    state.counters["job_ms"] = 1000 * total / double(state.iterations());
    state.counters["ui_share_pct"] = 100 * ui / total;
    filetree::status_clear();
}
BENCHMARK(BM_StatusJobUiThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
