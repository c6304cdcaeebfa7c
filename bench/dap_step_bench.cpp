// A debugger step as the user sees it: the built editor on a pseudo-terminal, debugging a C loop
// under lldb-dap, each `:next` timed from its write to the last frame of the new stop (the source
// line, the status and the [debug] pane's locals). A proxy between the editor and lldb-dap notes
// when each request and reply passed, so the same run also gives the adapter's own share: the
// time while a request of the step was unanswered or the stop not yet reported. Our share is the
// rest. Counters: adapter_ms, ours_ms and ours_pct per step.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/editor_pty.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

const char* loop_program = "int main(void) {\n"
                           "    volatile long total = 0;\n"
                           "    for (long i = 0; i < 1000000000; ++i) {\n"
                           "        total = total + i;\n"
                           "    }\n"
                           "    return (int)total;\n"
                           "}\n";

struct Stepping : bench_pty::Editor_Pty {
    std::string error;

    Stepping() : bench_pty::Editor_Pty("dap-step") {
        std::ofstream(home / "t.c") << loop_program;
        std::string build = "cd '" + home.string() + "' && gcc -g -O0 -o t t.c";
        if (std::system(build.c_str()) != 0) {
            error = "gcc failed";
            return;
        }
        start("t.c", {{"LLDB_DAP", DAP_TIMING_PROXY},
                      {"DAP_TIMING_ADAPTER", LLDB_DAP_PATH},
                      {"DAP_TIMING_LOG", (home / "timing").string()}});
    }
    // Reads for `ms`, adding the time of every chunk to `chunks`.
    void read_for(int ms, std::vector<long long>& chunks) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2) <= 0) continue;
            char buf[65536];
            if (read(fd, buf, sizeof buf) <= 0) return;
            chunks.push_back(now_ns());
        }
    }
};

struct Passage {
    long long at = 0;
    char direction = 0; // '>' request, '<' response, '!' event
    long long seq = 0;
    std::string name;
};

std::vector<Passage> passages_since(const fs::path& log, long long since) {
    std::ifstream in(log);
    std::vector<Passage> out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Passage p;
        fields >> p.at >> p.direction;
        if (p.direction == '!')
            fields >> p.name;
        else
            fields >> p.seq >> p.name;
        if (p.at >= since) out.push_back(p);
    }
    return out;
}

// The time in which the adapter owed the editor something: a request unanswered, or the stop
// after the step's "next" not yet reported. Overlapping spans count once.
long long adapter_busy_ns(const std::vector<Passage>& passages) {
    std::vector<std::pair<long long, long long>> spans;
    long long next_sent = -1;
    for (const Passage& p : passages) {
        if (p.direction != '>') continue;
        if (p.name == "next") next_sent = p.at;
        for (const Passage& q : passages)
            if (q.direction == '<' && q.seq == p.seq && q.at >= p.at) {
                spans.push_back({p.at, q.at});
                break;
            }
    }
    if (next_sent >= 0)
        for (const Passage& q : passages)
            if (q.direction == '!' && q.name == "stopped" && q.at >= next_sent) {
                spans.push_back({next_sent, q.at});
                break;
            }
    std::sort(spans.begin(), spans.end());
    long long busy = 0, open_from = -1, open_to = -1;
    for (auto [a, b] : spans) {
        if (a > open_to) {
            if (open_to > open_from) busy += open_to - open_from;
            open_from = a;
            open_to = b;
        } else {
            open_to = std::max(open_to, b);
        }
    }
    if (open_to > open_from) busy += open_to - open_from;
    return busy;
}

void BM_StepUnderLldbDap(benchmark::State& state) {
    if (const char* missing = bench_pty::lldb_dap_missing(LLDB_DAP_PATH)) {
        state.SkipWithError(missing);
        return;
    }
    Stepping ed;
    if (!ed.error.empty()) {
        state.SkipWithError(ed.error.c_str());
        return;
    }
    if (!ed.wait_for("NORMAL", 10000)) {
        state.SkipWithError("the editor did not start");
        return;
    }
    ed.send(":4\r:break\r:run debug set ./t\r:run debug\r");
    if (!ed.wait_for("paused at t.c:4", 60000)) {
        state.SkipWithError("the first stop did not come");
        return;
    }
    // The breakpoint would stop every step on line 4 at once; without it a step goes 4, 3, 4.
    ed.send(":break\r");
    ed.wait_for("breakpoint cleared", 5000);
    double adapter = 0, ours = 0;
    for (auto _ : state) {
        std::vector<long long> late;
        ed.read_for(200, late); // the last step's late frames
        long long start = now_ns();
        ed.send(":next\r");
        // The step is over for the adapter once it has answered the variables of the new stop.
        // The editor draws after each message it handles, so the stop is drawn by the last frame
        // written up to just after that answer (a last answer that changes nothing draws none).
        std::vector<Passage> passages;
        std::vector<long long> chunks;
        long long last_reply = -1, stopped_at = -1;
        for (auto until = Clock::now() + std::chrono::seconds(10);
             last_reply < 0 && Clock::now() < until;) {
            ed.read_for(5, chunks);
            passages = passages_since(ed.home / "timing", start);
            for (const Passage& p : passages) {
                if (p.direction == '!' && p.name == "stopped" && stopped_at < 0) stopped_at = p.at;
                if (stopped_at >= 0 && p.direction == '<' && p.name == "variables")
                    last_reply = p.at;
            }
        }
        ed.read_for(60, chunks);
        long long drawn = -1;
        for (long long at : chunks)
            if (at >= stopped_at && at <= last_reply + 50'000'000) drawn = std::max(drawn, at);
        if (last_reply < 0 || drawn < 0) {
            state.SkipWithError("a step's stop was not shown");
            return;
        }
        double total = double(drawn - start) / 1e9;
        if (std::getenv("DAP_STEP_TRACE")) {
            for (const Passage& p : passages)
                std::fprintf(stderr, "  %8.3f ms %c %s\n", double(p.at - start) / 1e6, p.direction,
                             p.name.c_str());
            std::fprintf(stderr, "  drawn %.3f ms\n", double(drawn - start) / 1e6);
        }
        double busy = double(adapter_busy_ns(passages)) / 1e9;
        state.SetIterationTime(total);
        adapter += busy;
        ours += total - busy;
    }
    double n = double(state.iterations());
    state.counters["adapter_ms"] = adapter / n * 1e3;
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["ours_pct"] = adapter + ours > 0 ? ours / (adapter + ours) * 100 : 0;
    ed.send(":dbg stop\r");
    ed.wait_for("terminated", 5000);
    ed.send(":q!\r");
}
BENCHMARK(BM_StepUnderLldbDap)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
