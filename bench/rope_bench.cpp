// The rope on a 100 MB text, side by side with the same work on a flat copy of the bytes; the
// ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/pool.h"
#include "core/buffer/rope.h"

namespace {

using namespace buffer;

constexpr int64_t corpus_size = 100'000'000;
constexpr const char* needle = "needle_xyzzy_42";

// Source-like lines of 0..120 bytes; the needle appears once, 99.9% of the way in.
const std::string& corpus() {
    static const std::string text = [] {
        std::mt19937_64 rng(42);
        static const char* words[] = {"int", "return", "value", "for",      "(",    ")",
                                      "{",   "}",      "if",    "const",    "auto", "std::string",
                                      "=",   "+",      ";",     "buffer",   "rope", "//",
                                      "i",   "0",      "1",     "node->len"};
        std::string s;
        s.reserve(size_t(corpus_size));
        while (int64_t(s.size()) < corpus_size) {
            int64_t want = int64_t(rng() % 121);
            int64_t start = int64_t(s.size());
            s.append(size_t(rng() % 3) * 4, ' ');
            while (int64_t(s.size()) - start < want) {
                s += words[rng() % (sizeof words / sizeof words[0])];
                s += ' ';
            }
            s += '\n';
        }
        s.resize(size_t(corpus_size));
        s.replace(size_t(corpus_size / 1000 * 999), std::strlen(needle), needle);
        return s;
    }();
    return text;
}

struct Built {
    Rope_Pool pool;
    Rope_Node* root = nullptr;
    std::vector<int64_t> line_starts; // the flat line index, for comparison
    Built() {
        rope_pool_init(&pool, app_memory::pool_resource());
        Allocator a = rope_pool_allocator(&pool);
        root = rope_insert(rope_create(a), 0, corpus(), a);
        const std::string& s = corpus();
        line_starts.push_back(0);
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i] == '\n') line_starts.push_back(int64_t(i) + 1);
    }
};

Built& built() {
    static Built b;
    return b;
}

void BM_RopeBuild(benchmark::State& state) {
    const std::string& s = corpus();
    for (auto _ : state) {
        Rope_Pool pool;
        rope_pool_init(&pool, app_memory::pool_resource());
        Allocator a = rope_pool_allocator(&pool);
        Rope_Node* root = rope_insert(rope_create(a), 0, s, a);
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        rope_pool_destroy(&pool);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * corpus_size);
}

// An upstream that keeps the blocks given back and hands them out again, so that a build into it
// measures the rope's own work without the page faults of fresh memory (the editor memory pool
// recycles its region the same way).
class Block_Cache final : public std::pmr::memory_resource {
  public:
    ~Block_Cache() override {
        for (auto& [p, n] : free_) std::pmr::new_delete_resource()->deallocate(p, n, 16);
    }

  private:
    void* do_allocate(size_t n, size_t a) override {
        for (size_t i = 0; i < free_.size(); ++i)
            if (free_[i].second == n) {
                void* p = free_[i].first;
                free_[i] = free_.back();
                free_.pop_back();
                return p;
            }
        return std::pmr::new_delete_resource()->allocate(n, a < 16 ? 16 : a);
    }
    void do_deallocate(void* p, size_t n, size_t) override { free_.push_back({p, n}); }
    bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
        return this == &o;
    }
    std::vector<std::pair<void*, size_t>> free_;
};

void BM_RopeBuildRecycled(benchmark::State& state) {
    const std::string& s = corpus();
    Block_Cache cache;
    for (int warm = 0; warm < 2; ++warm) { // fault the blocks in once
        Rope_Pool pool;
        rope_pool_init(&pool, &cache);
        Allocator a = rope_pool_allocator(&pool);
        rope_insert(rope_create(a), 0, s, a);
        rope_pool_destroy(&pool);
    }
    for (auto _ : state) {
        Rope_Pool pool;
        rope_pool_init(&pool, &cache);
        Allocator a = rope_pool_allocator(&pool);
        Rope_Node* root = rope_insert(rope_create(a), 0, s, a);
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        rope_pool_destroy(&pool);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * corpus_size);
}

void BM_MemcpyWarm(benchmark::State& state) {
    const std::string& s = corpus();
    std::unique_ptr<char[]> dst(new char[s.size()]);
    std::memset(dst.get(), 0, s.size());
    for (auto _ : state) {
        std::memcpy(dst.get(), s.data(), s.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * corpus_size);
}

// Into new pages from the system each time: every page faults on first touch, as the blocks of
// a rope built over fresh memory do; with `huge`, under the huge-page hint, which the editor
// memory pool does not give its region: where the system has to bring a huge page back before
// clearing it, a hinted first touch takes several times as long, and not in every run.
void memcpy_fresh(benchmark::State& state, bool huge) {
    const std::string& s = corpus();
    for (auto _ : state) {
        void* dst =
            mmap(nullptr, s.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (dst == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            break;
        }
        if (huge) madvise(dst, s.size(), MADV_HUGEPAGE);
        std::memcpy(dst, s.data(), s.size());
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        state.PauseTiming();
        munmap(dst, s.size());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * corpus_size);
}
void BM_MemcpyFresh(benchmark::State& state) {
    memcpy_fresh(state, false);
}
void BM_MemcpyFreshHuge(benchmark::State& state) {
    memcpy_fresh(state, true);
}

// An upstream that bumps through one region, as the editor memory pool does, and never hands out
// the same bytes twice: every build pays the first touch of each page
// it uses, as the first load of a file does.
class Fresh_Region final : public std::pmr::memory_resource {
  public:
    Fresh_Region() {
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    ~Fresh_Region() override {
        if (base_) munmap(base_, size_);
    }
    // Back to the start, every page given back to the system.
    void rewind() {
        if (base_) madvise(base_, size_, MADV_DONTNEED);
        used_ = 0;
    }

  private:
    void* do_allocate(size_t n, size_t a) override {
        size_t at = (used_ + a - 1) & ~(a - 1);
        if (!base_ || at + n > size_) throw std::bad_alloc();
        used_ = at + n;
        return base_ + at;
    }
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
        return this == &o;
    }
    size_t size_ = size_t(1) << 30;
    size_t used_ = 0;
    char* base_ = nullptr;
};

// A file's bytes in 256 KiB pieces, as the loader reads them, into fresh memory; with `reserved`
// the builder is told the size first (the loader does), which takes the blocks as one run and
// makes them resident on helper threads while the pieces are copied in.
void file_build_fresh(benchmark::State& state, bool reserved) {
    const std::string& s = corpus();
    Fresh_Region fresh;
    constexpr size_t piece = size_t(256) << 10;
    for (auto _ : state) {
        Rope_Pool pool;
        rope_pool_init(&pool, &fresh);
        Allocator a = rope_pool_allocator(&pool);
        File_Text_Builder b(a);
        if (reserved) b.reserve(corpus_size);
        for (size_t at = 0; at < s.size(); at += piece)
            b.append(std::string_view(s).substr(at, piece));
        Rope_Node* root = b.finish();
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        rope_pool_destroy(&pool);
        fresh.rewind();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * corpus_size);
}
void BM_FileBuildFresh(benchmark::State& state) {
    file_build_fresh(state, false);
}
void BM_FileBuildFreshReserved(benchmark::State& state) {
    file_build_fresh(state, true);
}

void BM_RopeRandomEdit(benchmark::State& state) {
    Rope_Pool pool;
    rope_pool_init(&pool, app_memory::pool_resource());
    Allocator a = rope_pool_allocator(&pool);
    Rope_Node* root = rope_insert(rope_create(a), 0, corpus(), a);
    std::mt19937_64 rng(7);
    for (auto _ : state) {
        int64_t at = int64_t(rng() % uint64_t(root->len));
        if (rng() & 1)
            root = rope_insert(root, at, "x", a);
        else
            root = rope_delete(root, at, 1, a);
    }
    benchmark::DoNotOptimize(root);
    rope_pool_destroy(&pool);
}

void BM_FlatRandomEdit(benchmark::State& state) {
    std::string s = corpus();
    std::mt19937_64 rng(7);
    for (auto _ : state) {
        size_t at = size_t(rng() % s.size());
        if (rng() & 1)
            s.insert(at, 1, 'x');
        else
            s.erase(at, 1);
    }
    benchmark::DoNotOptimize(s.data());
}

void BM_RopeLineStart(benchmark::State& state) {
    Built& b = built();
    int64_t lines = rope_newlines(b.root) + 1;
    std::mt19937_64 rng(11);
    for (auto _ : state)
        benchmark::DoNotOptimize(rope_line_start(b.root, int64_t(rng() % uint64_t(lines))));
}

void BM_FlatLineIndex(benchmark::State& state) {
    Built& b = built();
    size_t lines = b.line_starts.size();
    std::mt19937_64 rng(11);
    for (auto _ : state) benchmark::DoNotOptimize(b.line_starts[rng() % lines]);
}

void BM_RopeFindNext(benchmark::State& state) {
    Built& b = built();
    Find_Result f;
    for (auto _ : state) {
        f = rope_find_next(b.root, 0, -1, needle);
        benchmark::DoNotOptimize(f);
    }
    if (!f.found) state.SkipWithError("needle not found");
}

// Backward from the needle's own line: the whole text before it, then the wrap from the end.
void BM_RopeFindPrev(benchmark::State& state) {
    Built& b = built();
    int64_t line = rope_line_of_offset(b.root, corpus_size / 1000 * 999);
    Find_Result f;
    for (auto _ : state) {
        f = rope_find_prev(b.root, line, 0, needle);
        benchmark::DoNotOptimize(f);
    }
    if (!f.found || f.line != line) state.SkipWithError("needle not found on its line");
}

void BM_FlatMemmem(benchmark::State& state) {
    const std::string& s = corpus();
    const void* hit = nullptr;
    for (auto _ : state) {
        hit = memmem(s.data(), s.size(), needle, std::strlen(needle));
        benchmark::DoNotOptimize(hit);
    }
    if (!hit) state.SkipWithError("needle not found");
}

BENCHMARK(BM_RopeBuild)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_RopeBuildRecycled)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_MemcpyWarm)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_MemcpyFreshHuge)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_FileBuildFresh)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_FileBuildFreshReserved)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_RopeRandomEdit)->Unit(benchmark::kNanosecond)->Iterations(100000);
BENCHMARK(BM_FlatRandomEdit)->Unit(benchmark::kNanosecond)->Iterations(200);
BENCHMARK(BM_RopeLineStart)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FlatLineIndex)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RopeFindNext)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RopeFindPrev)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FlatMemmem)->Unit(benchmark::kMillisecond)->Iterations(10);

// The console table, then the ratios of each rope figure to its flat counterpart.
class Ratio_Reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            std::string name = r.benchmark_name();
            name = name.substr(0, name.find('/'));
            ns_[name] =
                r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
        }
    }
    void print_ratios() const {
        std::printf("\nRatios (rope / flat), real time per operation:\n");
        line("build a rope from 100 MB", "BM_RopeBuild", "memcpy, warm destination",
             "BM_MemcpyWarm");
        line("build a rope from 100 MB", "BM_RopeBuild", "memcpy, fresh destination",
             "BM_MemcpyFresh");
        line("build a rope from 100 MB", "BM_RopeBuild", "memcpy, fresh, huge pages",
             "BM_MemcpyFreshHuge");
        line("load 100 MB, size told first", "BM_FileBuildFreshReserved",
             "the same, block by block", "BM_FileBuildFresh");
        line("build into recycled blocks", "BM_RopeBuildRecycled", "memcpy, warm destination",
             "BM_MemcpyWarm");
        line("random single-byte edit", "BM_RopeRandomEdit", "std::string insert/erase",
             "BM_FlatRandomEdit");
        line("rope_line_start, random line", "BM_RopeLineStart", "line-index array lookup",
             "BM_FlatLineIndex");
        line("rope_find_next over 100 MB", "BM_RopeFindNext", "memmem on a flat copy",
             "BM_FlatMemmem");
        line("rope_find_prev over 100 MB", "BM_RopeFindPrev", "memmem on a flat copy",
             "BM_FlatMemmem");
    }

  private:
    static std::string human(double ns) {
        char buf[64];
        if (ns >= 1e6)
            std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
        else if (ns >= 1e3)
            std::snprintf(buf, sizeof buf, "%.2f us", ns / 1e3);
        else
            std::snprintf(buf, sizeof buf, "%.1f ns", ns);
        return buf;
    }
    void line(const char* what, const char* rope, const char* vs, const char* flat) const {
        auto a = ns_.find(rope), b = ns_.find(flat);
        if (a == ns_.end() || b == ns_.end()) return;
        std::printf("  %-30s %12s  vs %-27s %12s  ratio %8.3f\n", what, human(a->second).c_str(),
                    vs, human(b->second).c_str(), a->second / b->second);
    }
    std::map<std::string, double> ns_;
};

} // namespace

int main(int argc, char** argv) {
    app_memory::initialize(1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    corpus(); // built before any timing
    Ratio_Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
