// A tag whose pattern names a line of a gigabyte file (sparse, so it costs no disk): the lookup
// reads only the start of the file for the line, however large the file is.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/tags/tags.h"

namespace {

void BM_TagInAGigabyteFile(benchmark::State& state) {
    app_memory::initialize(2048);
    char dir_template[] = "/tmp/tags_bench.XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    const std::string big = dir + "/big.c", tags = dir + "/tags";
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    const std::string head = "x\nint near(void)\n";
    if (fd < 0 || ::write(fd, head.data(), head.size()) != ssize_t(head.size()) ||
        ::ftruncate(fd, off_t{1} << 30) != 0) {
        state.SkipWithError("cannot make the file");
        return;
    }
    ::close(fd);
    fd = ::open(tags.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    const std::string line = "near\tbig.c\t/^int near(void)$/\n";
    if (fd < 0 || ::write(fd, line.data(), line.size()) != ssize_t(line.size())) {
        state.SkipWithError("cannot write the index");
        return;
    }
    ::close(fd);
    for (auto _ : state) {
        tags::Found f = tags::find_for_file(dir + "/main.c", "near", app_memory::pool_resource());
        benchmark::DoNotOptimize(f.line);
    }
    ::unlink(big.c_str());
    ::unlink(tags.c_str());
    ::rmdir(dir.c_str());
}
BENCHMARK(BM_TagInAGigabyteFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
