// The project walk over a generated tree of 200,000 files in 20,000 directories (with a
// node_modules and a .git beside them, which the walk skips), warm cache, next to `find . -type
// f` and, when installed, `fdfind --type f` over the same tree in the same run; and the file
// palette opened over the walked list (borrowed from the cache) with one filter keystroke.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/palettes.h"
#include "core/files/files.h"
#include "core/float/float.h"

extern char** environ;

namespace {

const std::string tree = "/tmp/editor_walk_bench_tree";

void touch(const std::string& path) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

// 200 top directories of 100 directories of 10 files: 20,000 directories, 200,000 files. Made
// once and kept for later runs.
const std::string& project_tree() {
    static bool made = [] {
        std::string done = tree + "/.complete";
        if (::access(done.c_str(), F_OK) == 0) return true;
        ::mkdir(tree.c_str(), 0755);
        ::mkdir((tree + "/.git").c_str(), 0755);
        ::mkdir((tree + "/.git/objects").c_str(), 0755);
        for (int i = 0; i < 5000; ++i) touch(tree + "/.git/objects/o" + std::to_string(i));
        ::mkdir((tree + "/node_modules").c_str(), 0755);
        for (int p = 0; p < 100; ++p) {
            std::string pkg = tree + "/node_modules/pkg" + std::to_string(p);
            ::mkdir(pkg.c_str(), 0755);
            for (int f = 0; f < 100; ++f) touch(pkg + "/index" + std::to_string(f) + ".js");
        }
        for (int a = 0; a < 200; ++a) {
            std::string top = tree + "/src" + std::to_string(a);
            ::mkdir(top.c_str(), 0755);
            for (int b = 0; b < 100; ++b) {
                std::string dir = top + "/mod" + std::to_string(b);
                ::mkdir(dir.c_str(), 0755);
                for (int f = 0; f < 10; ++f) touch(dir + "/file" + std::to_string(f) + ".c");
            }
        }
        touch(done);
        return true;
    }();
    (void)made;
    return tree;
}

bool on_path(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs the program in the tree with its output thrown away, as a pipe to a reader would cost.
void run_in_tree(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, project_tree().c_str());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_ProjectWalk(benchmark::State& bench) {
    app_memory::initialize(2048);
    const std::string& root = project_tree();
    files::_list_in_arena(root, 0); // warm the directory cache
    size_t listed = 0;
    for (auto _ : bench) {
        grep::Listed_Files got = files::_list_in_arena(root, 0);
        listed = got.files.size();
        benchmark::DoNotOptimize(got.files.data());
    }
    bench.counters["files"] = double(listed);
}

void BM_FindTypeF(benchmark::State& bench) {
    project_tree();
    run_in_tree({"find", ".", "-type", "f"});
    for (auto _ : bench) run_in_tree({"find", ".", "-type", "f"});
}

void BM_FdFind(benchmark::State& bench) {
    if (!on_path("fdfind")) {
        bench.SkipWithError("fdfind is not installed (Debian package fd-find)");
        return;
    }
    project_tree();
    run_in_tree({"fdfind", "--type", "f"});
    for (auto _ : bench) run_in_tree({"fdfind", "--type", "f"});
}

// The palette as Ctrl+P opens it over a walked project: the cached list, its rows, the float.
void BM_PaletteOverWalkedList(benchmark::State& bench) {
    app_memory::initialize(2048);
    const std::string& root = project_tree();
    files::ensure_sync(root);
    for (auto _ : bench) {
        files::Project_Files list = files::ensure_sync(root);
        std::pmr::monotonic_buffer_resource scratch(size_t{1} << 20, app_memory::pool_resource());
        std::pmr::vector<float_::Item> items =
            editor::_file_palette_items(root, list.paths, &scratch);
        float_::open(float_::Kind::CommandPalette, nullptr, 0, 0, 0, items, 15, 0,
                     float_::Anchor::Center, float_::FilterKind::Fuzzy);
    }
    bench.counters["rows"] = double(float_::state.items.size());
    float_::close();
}

void BM_PaletteKeystrokeOverWalkedList(benchmark::State& bench) {
    app_memory::initialize(2048);
    const std::string& root = project_tree();
    files::Project_Files list = files::ensure_sync(root);
    std::pmr::monotonic_buffer_resource scratch(size_t{1} << 20, app_memory::pool_resource());
    std::pmr::vector<float_::Item> items = editor::_file_palette_items(root, list.paths, &scratch);
    float_::open(float_::Kind::CommandPalette, nullptr, 0, 0, 0, items, 15, 0,
                 float_::Anchor::Center, float_::FilterKind::Fuzzy);
    for (auto _ : bench) {
        bench.PauseTiming();
        float_::set_filter("x");
        float_::set_filter("");
        bench.ResumeTiming();
        float_::filter_append('m');
    }
    bench.counters["visible"] = double(float_::state.visible.size());
    float_::close();
}

} // namespace

BENCHMARK(BM_ProjectWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindTypeF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FdFind)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaletteOverWalkedList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaletteKeystrokeOverWalkedList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
