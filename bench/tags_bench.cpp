// A tag whose pattern names a line of a gigabyte file (sparse, so it costs no disk): the lookup
// reads the file only as far as the line the pattern matches. The first argument places the
// line: near the top, or at the end of the file, past what a lookup reads (so the whole cap is
// read and nothing matches); 2 is a file of 128 MiB of short lines written out (no holes) where
// nothing matches. The second is 1 for a file that is new at each lookup, whose pages the system
// has not read before (the first lookup in a file), 0 for the same file each time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/tags/tags.h"

namespace {

// A sparse gigabyte file with `head` at its start and `tail` at its end.
bool make_big_file(const std::string& path, const std::string& head, const std::string& tail) {
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0) return false;
    const off_t size = off_t{1} << 30;
    bool ok =
        ::pwrite(fd, head.data(), head.size(), 0) == ssize_t(head.size()) &&
        ::pwrite(fd, tail.data(), tail.size(), size - off_t(tail.size())) == ssize_t(tail.size());
    ::close(fd);
    return ok;
}

void BM_TagInAGigabyteFile(benchmark::State& state) {
    app_memory::initialize(2048);
    const bool at_end = state.range(0) >= 1, dense = state.range(0) == 2,
               fresh = state.range(1) == 1;
    char dir_template[] = "/tmp/tags_bench.XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    const std::string big = dir + "/big.c", tags = dir + "/tags";
    const std::string head = "x\nint near(void)\n", tail = "\nint far(void)\n";
    int fd = -1;
    if (!make_big_file(big, head, tail)) {
        state.SkipWithError("cannot make the file");
        return;
    }
    if (dense) {
        std::string text;
        for (int i = 0; text.size() < (size_t{128} << 20); ++i)
            text += "int value_" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
        fd = ::open(big.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) {
            state.SkipWithError("cannot write the file");
            return;
        }
        ::close(fd);
    }
    fd = ::open(tags.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    const std::string lines = "far\tbig.c\t/^int far(void)$/\nnear\tbig.c\t/^int near(void)$/\n";
    if (fd < 0 || ::write(fd, lines.data(), lines.size()) != ssize_t(lines.size())) {
        state.SkipWithError("cannot write the index");
        return;
    }
    ::close(fd);
    const char* symbol = at_end ? "far" : "near";
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            make_big_file(big, head, tail);
            state.ResumeTiming();
        }
        tags::Found f = tags::find_for_file(dir + "/main.c", symbol, app_memory::pool_resource());
        benchmark::DoNotOptimize(f.line);
    }
    ::unlink(big.c_str());
    ::unlink(tags.c_str());
    ::rmdir(dir.c_str());
}
BENCHMARK(BM_TagInAGigabyteFile)
    ->ArgNames({"at_end", "fresh_file"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
