// `--render-diff=` of two 1920 x 1080 snapshots that differ in a few pixels, against reading the
// two files alone: the comparison should cost little more than the reads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fs.h"
#include "windows/paint/render_snapshot.h"

namespace {

const int w = 1920, h = 1080;

std::string frame(int seed) {
    std::string s(16 + size_t(w) * h * 4, '\0');
    std::memcpy(s.data(), "EDSNAP01", 8);
    uint32_t dims[2] = {uint32_t(w), uint32_t(h)};
    std::memcpy(&s[8], dims, 8);
    for (size_t i = 16; i < s.size(); i++) s[i] = char((i * 7 + i / 8192) & 0xFF);
    for (int k = 0; k < seed; k++) s[16 + size_t(k) * 977 * 4] ^= 0x11;
    return s;
}

struct Files {
    std::string a = "/tmp/render_diff_bench_a.snap", b = "/tmp/render_diff_bench_b.snap";
    Files() {
        std::FILE* f = std::fopen(a.c_str(), "wb");
        std::string fa = frame(0), fb = frame(200);
        std::fwrite(fa.data(), 1, fa.size(), f);
        std::fclose(f);
        f = std::fopen(b.c_str(), "wb");
        std::fwrite(fb.data(), 1, fb.size(), f);
        std::fclose(f);
    }
    ~Files() {
        std::remove(a.c_str());
        std::remove(b.c_str());
    }
};
Files& files() {
    static Files f;
    return f;
}

void BM_ReadBothFiles(benchmark::State& state) {
    Files& f = files();
    auto read = [](const std::string& p) {
        return platform::fs::read_regular_file(
            p, windows::snapshot_max_file, [](size_t n) { return std::malloc(n); }, std::free);
    };
    for (auto _ : state) {
        // Both in memory at once, as the comparison holds them.
        platform::fs::Regular_File a = read(f.a), b = read(f.b);
        benchmark::DoNotOptimize(a.data);
        benchmark::DoNotOptimize(b.data);
        std::free(a.data);
        std::free(b.data);
    }
}
BENCHMARK(BM_ReadBothFiles)->Unit(benchmark::kMillisecond);

void BM_RenderDiffFiles(benchmark::State& state) {
    Files& f = files();
    std::string request = f.a + ":" + f.b + ":0:0";
    // The result lines go to standard output: keep them out of the benchmark's table.
    std::fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    for (auto _ : state) benchmark::DoNotOptimize(windows::render_snapshot_diff_files(request));
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
}
BENCHMARK(BM_RenderDiffFiles)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
