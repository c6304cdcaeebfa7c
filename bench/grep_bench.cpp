// The project grep over a generated tree of 20,000 files (10 KB each, 200 MB in all, 100 folders
// of 200 files), timed beside `LC_ALL=C grep -rF` and, when installed, `rg -F` on the same tree
// in the same run. The tree is written once per run; every tool reads it from the page cache.
// The counters give the editor's time over each of the others.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/results/grep_build.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Tree {
    std::string root;
    Tree() {
        char name[] = "/tmp/grep_bench_XXXXXX";
        if (!mkdtemp(name)) std::abort();
        root = name;
        std::string body;
        char line[80];
        for (int i = 0; body.size() < 10000; ++i) {
            std::snprintf(line, sizeof line, "    value_%04d = compute(value_%04d, %d); // note\n",
                          i, i + 1, i * 7);
            body += line;
        }
        for (int d = 0; d < 100; ++d) {
            std::string dir = root + "/dir" + std::to_string(d);
            if (mkdir(dir.c_str(), 0755) != 0) std::abort();
            for (int f = 0; f < 200; ++f) {
                std::string text = body;
                // One file in fifty holds the needle once.
                if (f % 50 == 0) text += "    needle_in_the_tree();\n";
                std::string path = dir + "/file" + std::to_string(f) + ".c";
                int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()))
                    std::abort();
                close(fd);
            }
        }
    }
    ~Tree() {
        nftw(
            root.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); },
            16, FTW_DEPTH | FTW_PHYS);
    }
};

// Wall time of the command with its output to /dev/null; negative when it cannot run.
double time_tool(const char* const* argv, bool c_locale) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::string env_line = "LC_ALL=C";
    char* env[] = {env_line.data(), nullptr};
    auto t0 = Clock::now();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv),
                          c_locale ? env : environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
    return seconds_since(t0);
}

void BM_GrepTree(benchmark::State& state) {
    app_memory::initialize(1024);
    static Tree tree;
    const char* grep_argv[] = {"grep", "-rF", "needle_in_the_tree", tree.root.c_str(), nullptr};
    const char* rg_argv[] = {"rg",   "-F", "--no-messages", "needle_in_the_tree", tree.root.c_str(),
                             nullptr};
    // Warm the page cache once before anything is timed.
    time_tool(grep_argv, true);
    double editor_s = 0, grep_s = 0, rg_s = 0;
    bool have_rg = true;
    for (auto _ : state) {
        auto t0 = Clock::now();
        grep::Grep_Result r =
            grep::build_grep(tree.root, "needle_in_the_tree", app_memory::pool_resource());
        double t = seconds_since(t0);
        editor_s += t;
        state.SetIterationTime(t);
        if (r.matches != 400) {
            state.SkipWithError("wrong match count");
            break;
        }
        grep_s += time_tool(grep_argv, true);
        double rg = have_rg ? time_tool(rg_argv, false) : -1;
        if (rg < 0)
            have_rg = false;
        else
            rg_s += rg;
    }
    double n = static_cast<double>(state.iterations());
    state.counters["editor_ms"] = editor_s / n * 1e3;
    state.counters["grep_ms"] = grep_s / n * 1e3;
    state.counters["editor/grep"] = editor_s / grep_s;
    state.counters["us_per_file"] = editor_s / n / 20000 * 1e6;
    if (have_rg) {
        state.counters["rg_ms"] = rg_s / n * 1e3;
        state.counters["editor/rg"] = editor_s / rg_s;
    }
}
BENCHMARK(BM_GrepTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
