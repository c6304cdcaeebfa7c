// The file tree: expanding a directory of 10,000 and of 50,000 entries (listing, sorting and
// splicing the rows in), and the per-frame work of the tree pane (clamping the view and building
// the display records of the 40 visible rows) with 1,000 and 100,000 rows in the tree, and an
// expand and collapse among thousands of directories that git reports ignored.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench/bench_tree_rows.h"
#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/editor/editor.h"
#include "core/filetree/filetree.h"
#include "core/filetree/git_status.h"
#include "core/filetree/model.h"
#include "core/filetree/rows.h"

namespace {

const std::string base = "/tmp/editor_filetree_bench";

void touch(const std::string& path) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

// A directory of n entries, one in ten a directory, names in no particular order; made once.
std::string big_dir(int n) {
    std::string dir = base + "/d" + std::to_string(n);
    std::string done = dir + "/.complete";
    if (::access(done.c_str(), F_OK) == 0) return dir;
    ::mkdir(base.c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    for (int i = 0; i < n - 1; ++i) {
        // Mixed case and a scrambled order, so the sort has work to do.
        std::string name = (i % 3 == 0 ? "File_" : "file_") + std::to_string((i * 7919) % n);
        if (i % 10 == 0)
            ::mkdir((dir + "/" + name).c_str(), 0755);
        else
            touch(dir + "/" + name + ".c");
    }
    touch(done);
    return dir;
}

void BM_ExpandDirectory(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::string dir = big_dir(n);
    filetree::root = base;
    filetree::Node node;
    node.name = dir.substr(base.size() + 1);
    node.path = node.name;
    node.is_dir = true;
    for (auto _ : state) {
        state.PauseTiming();
        filetree::rows.clear();
        filetree::rows.push_back(node);
        state.ResumeTiming();
        filetree::expand_at(0);
        benchmark::DoNotOptimize(filetree::rows.data());
    }
    state.counters["rows"] = static_cast<double>(filetree::rows.size());
    filetree::rows.clear();
}
BENCHMARK(BM_ExpandDirectory)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// What the painter asks of the tree for one frame of a 41-row pane.
void BM_FrameOfTheTreePane(benchmark::State& state) {
    const int64_t n = state.range(0);
    app_memory::initialize(256);
    bench_support::fill_tree_rows(n, 4);
    editor::Editor* e = editor::editor_create();
    filetree::tree_editor = e;
    filetree::_refresh_content();
    // The cursor in the middle of the tree, the view scrolled to it.
    buffer::cursor_set(e->cursor, e->rope, n / 2, 0, true);
    const int64_t visible = 40;
    for (auto _ : state) {
        filetree::sync_view(static_cast<float>(visible + 1), 1);
        int64_t top = e->cursor->top;
        for (int64_t line = top; line < top + visible; ++line) {
            filetree::Row r = filetree::row_at(line);
            benchmark::DoNotOptimize(r);
        }
    }
    filetree::tree_editor = nullptr;
    editor::editor_destroy(e);
    filetree::clear_rows();
}
BENCHMARK(BM_FrameOfTheTreePane)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A Python project of 5,000 packages, each with its ignored __pycache__ directory: expanding and
// collapsing one package, rows re-decorated each time, with git's records of the 5,000 ignored
// directories loaded and without them.
void BM_ExpandCollapseWithIgnoredDirs(benchmark::State& state) {
    const bool ignored = state.range(0) != 0;
    const int packages = 5000;
    const std::string project = base + "/py";
    if (::access((project + "/.complete").c_str(), F_OK) != 0) {
        ::mkdir(base.c_str(), 0755);
        ::mkdir(project.c_str(), 0755);
        for (int k = 0; k < packages; ++k) {
            std::string pkg = project + "/pkg" + std::to_string(k);
            ::mkdir(pkg.c_str(), 0755);
            ::mkdir((pkg + "/__pycache__").c_str(), 0755);
            touch(pkg + "/mod.py");
        }
        touch(project + "/.complete");
    }
    app_memory::initialize(256);
    filetree::root = project;
    filetree::rows.clear();
    for (int k = 0; k < packages; ++k) {
        filetree::Node node;
        node.name = "pkg" + std::to_string(k);
        node.path = node.name;
        node.is_dir = true;
        filetree::rows.push_back(std::move(node));
    }
    editor::Editor* e = editor::editor_create();
    filetree::tree_editor = e;
    std::string porcelain;
    if (ignored)
        for (int k = 0; k < packages; ++k)
            porcelain.append("!! pkg" + std::to_string(k) + "/__pycache__/").push_back('\0');
    porcelain.append(" M pkg1/mod.py").push_back('\0');
    filetree::status_install(filetree::parse_porcelain(porcelain), project);
    for (auto _ : state) {
        filetree::expand_at(0);
        filetree::_refresh_content();
        filetree::collapse_at(0);
        filetree::_refresh_content();
    }
    state.counters["rows"] = static_cast<double>(filetree::rows.size());
    filetree::status_clear();
    filetree::tree_editor = nullptr;
    editor::editor_destroy(e);
    filetree::clear_rows();
}
BENCHMARK(BM_ExpandCollapseWithIgnoredDirs)
    ->ArgName("ignored")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
