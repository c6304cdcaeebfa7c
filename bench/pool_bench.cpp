// The editor memory pool against the C library's allocator on the same allocate/free mix:
// mostly small blocks, some medium, a few large, each thread churning a set of live blocks.
// After the runs, one line per thread count gives the pool's time per operation over malloc's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/app_memory/app_memory.h"

namespace {

// Live blocks per thread. With the size mix below a block averages about 7.8 KB, so a thread with
// full slots holds roughly 8 MB.
constexpr int live_slots = 1024;
constexpr int ops_per_iteration = 64;

// A xorshift generator: a state of zero would stay zero for good, so the seed must be non-zero.
struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// 75% 16..256 B, 20% up to 4 KiB, 4% up to 64 KiB, 1% up to 1 MiB.
size_t pick_size(Rng& rng) {
    uint64_t r = rng.next();
    unsigned k = static_cast<unsigned>(r % 100);
    // Drops the low bits that chose the class, so the size within the class is drawn mostly from
    // others. With k = 80 the result is 257 + r % 3840, which is 257 to 4096.
    r >>= 8;
    if (k < 75) return 16 + r % 241;
    if (k < 95) return 257 + r % 3840;
    if (k < 99) return 4097 + r % 61440;
    return 65537 + r % (1 << 20);
}

// Each operation picks a random slot, frees the block in it, if any, and puts one of a new random
// size there. Blocks therefore die in random order, and the size just freed is rarely the size
// asked for next.
template <class Alloc, class Free> void churn(benchmark::State& state, Alloc alloc, Free release) {
    std::vector<void*> live(live_slots, nullptr);
    std::vector<size_t> sizes(live_slots, 0);
    // Each thread gets its own fixed seed, so every allocator under test meets the same sequence
    // of slots and sizes. The + 1 keeps thread 0 from seeding with zero.
    Rng rng{0x9E3779B97F4A7C15ull * static_cast<uint64_t>(state.thread_index() + 1)};
    for (auto _ : state) {
        for (int k = 0; k < ops_per_iteration; ++k) {
            size_t i = rng.next() % live_slots;
            if (live[i]) release(live[i], sizes[i]);
            size_t size = pick_size(rng);
            void* p = alloc(size);
            if (!p) {
                state.SkipWithError("allocation failed");
                return;
            }
            *static_cast<volatile char*>(p) = 1;
            live[i] = p;
            // Kept because the pool's free call is given the size of the block it releases.
            sizes[i] = size;
        }
    }
    // Runs after the timed loop has ended, so emptying the slots is not measured.
    for (int i = 0; i < live_slots; ++i)
        if (live[i]) release(live[i], sizes[i]);
    // Makes the library report items_per_second, the counter Ratio_Reporter collects. One item is
    // one free and allocate pair.
    state.SetItemsProcessed(state.iterations() * ops_per_iteration);
}

void BM_pool_allocator_proc(benchmark::State& state) {
    churn(
        state,
        [](size_t size) {
            return app_memory::allocator_proc(nullptr, app_memory::Allocator_Mode::Alloc_Non_Zeroed,
                                              size, 16, nullptr, 0)
                .ptr;
        },
        [](void* p, size_t size) {
            app_memory::allocator_proc(nullptr, app_memory::Allocator_Mode::Free, 0, 16, p, size);
        });
}

void BM_pool_c_malloc(benchmark::State& state) {
    churn(
        state, [](size_t size) { return app_memory::c_malloc(size); },
        [](void* p, size_t) { app_memory::c_free(p); });
}

void BM_libc_malloc(benchmark::State& state) {
    churn(
        state, [](size_t size) { return std::malloc(size); },
        [](void* p, size_t) { std::free(p); });
}

// Runs 1, 2, 4 and 8 threads, the counts main looks up afterwards. Rates are taken over wall-clock
// time.
#define POOL_BENCH(fn) BENCHMARK(fn)->ThreadRange(1, 8)->UseRealTime()
POOL_BENCH(BM_pool_allocator_proc);
POOL_BENCH(BM_pool_c_malloc);
POOL_BENCH(BM_libc_malloc);

// Keeps operations per second of each (function, threads) run as it is printed; with
// --benchmark_repetitions the median of the repetitions.
struct Ratio_Reporter : benchmark::ConsoleReporter {
    explicit Ratio_Reporter(OutputOptions options) : ConsoleReporter(options) {}
    std::map<std::string, std::map<int64_t, double>> rate, median;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end()) continue;
            // The bare function name, without the thread and timing suffixes of the printed name,
            // so main can look it up by a plain string.
            const std::string& fn = r.run_name.function_name;
            if (r.run_type == Run::RT_Iteration)
                rate[fn][r.threads] = it->second.value;
            else if (r.aggregate_name == "median")
                median[fn][r.threads] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Prefers the median and falls back to the plain rate; 0 means no usable run, for instance
    // when a filter left the benchmark out.
    double ops_per_second(const std::string& fn, int64_t threads) {
        for (auto* table : {&median, &rate}) {
            auto f = table->find(fn);
            if (f == table->end()) continue;
            auto t = f->second.find(threads);
            if (t != f->second.end()) return t->second;
        }
        return 0;
    }
};

} // namespace

int main(int argc, char** argv) {
    // The pool must exist before any benchmark thread allocates from it.
    if (!app_memory::initialize(1024)) {
        std::fprintf(stderr, "could not initialize global editor memory pool\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Ratio_Reporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                  : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const char* pool : {"BM_pool_allocator_proc", "BM_pool_c_malloc"}) {
        for (int64_t threads = 1; threads <= 8; threads *= 2) {
            double pool_rate = reporter.ops_per_second(pool, threads);
            double libc_rate = reporter.ops_per_second("BM_libc_malloc", threads);
            // Without both rates there is no ratio, and a zero pool rate would be a divisor.
            if (pool_rate <= 0 || libc_rate <= 0) continue;
            // Time per operation is the inverse of the rate, so the quotient is turned round: 100M
            // operations a second for malloc and 50M for the pool print 2.00x, the pool taking
            // twice as long.
            std::printf("ratio %s / malloc, threads %lld: %.2fx the time per operation\n", pool,
                        static_cast<long long>(threads), libc_rate / pool_rate);
        }
    }
    return 0;
}
