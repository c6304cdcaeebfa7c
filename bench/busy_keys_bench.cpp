// Keys typed in the file pane while another part of the editor takes bulk output: the built editor
// on a pseudo-terminal, each typed character timed from its write to the frame that shows it,
// while a shell pane or a dart run takes endless short lines or one endless line without a line
// break, while 60 MiB lines come in through `editor --mcp-stdio`, or while the file tree's git
// status waits on a repository that never answers until its bound ends it; beside them the editor
// idle. key_max_ms is the slowest key of the run, editor_peak_MB the editor's peak resident size,
// watchdog_stalls the stalls the editor's own watchdog logged.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/editor_pty.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Busy : int64_t {
    Idle = 0,
    Shell_Lines = 1,
    Shell_One_Line = 2,
    Dart_Lines = 3,
    Dart_One_Line = 4,
    Relay_Long_Lines = 5,
    Git_Status_Stuck = 6,
};

struct Busy_Editor : bench_pty::Editor_Pty {
    Busy_Editor() : bench_pty::Editor_Pty("busy-keys") {
        std::ofstream(home / "notes.txt") << "notes\n";
    }
};

// A stand-in for dart that prints the given shell pipeline's output forever.
std::string fake_dart(const Busy_Editor& ed, const std::string& body) {
    std::string path = ed.home / "fake-dart";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

// Makes the home a repository whose configuration includes a FIFO, so that every git run in it
// waits for ever: the file tree's status job there is only ended by its time bound.
bool make_stuck_repository(const Busy_Editor& ed) {
    const std::string home = ed.home;
    if (std::system(("git -C '" + home + "' init -q").c_str()) != 0) return false;
    if (::mkfifo((home + "/.git/wait").c_str(), 0600) != 0) return false;
    std::ofstream(home + "/.git/config", std::ios::app)
        << "[include]\n\tpath = " << home << "/.git/wait\n";
    return true;
}

// How many lines of the editor's log hold `text`.
int count_log_lines(const Busy_Editor& ed, const std::string& text) {
    std::ifstream log(ed.home / ".editor.log");
    int n = 0;
    for (std::string line; std::getline(log, line);) n += line.find(text) != std::string::npos;
    return n;
}

// Runs `editor --mcp-stdio` over a file of one 60 MiB line until told to stop.
struct Relay_Loop {
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit Relay_Loop(const Busy_Editor& ed) {
        std::string input = ed.home / "long-line.json";
        {
            std::string line = R"({"jsonrpc":"2.0","method":"notifications/x","params":{"t":")";
            line.resize((size_t{60} << 20) - 4, 'a');
            line += "\"}}\n";
            std::ofstream(input) << line;
        }
        std::string home = ed.home;
        thread = std::thread([this, input, home] {
            while (!stop) {
                pid_t pid = fork();
                if (pid == 0) {
                    setenv("HOME", home.c_str(), 1);
                    setenv("LOCALAPPDATA", home.c_str(), 1);
                    unsetenv("EDITOR_MCP_URL");
                    freopen(input.c_str(), "r", stdin);
                    const char* editor = bench_pty::editor_binary();
                    execl(editor, editor, "--mcp-stdio", static_cast<char*>(nullptr));
                    _exit(127);
                }
                waitpid(pid, nullptr, 0);
            }
        });
    }
    ~Relay_Loop() {
        stop = true;
        thread.join();
    }
};

void BM_KeysWhileBusy(benchmark::State& state) {
    const auto busy = static_cast<Busy>(state.range(0));
    Busy_Editor ed;
    std::vector<std::pair<std::string, std::string>> env{{"LOCALAPPDATA", ed.home.string()}};
    if (busy == Dart_Lines) env.emplace_back("DART", fake_dart(ed, "exec yes x"));
    if (busy == Dart_One_Line)
        env.emplace_back("DART", fake_dart(ed, "exec tr '\\0' x </dev/zero"));
    if (busy == Git_Status_Stuck && !make_stuck_repository(ed)) {
        state.SkipWithError("cannot make the repository");
        return;
    }
    ed.start("notes.txt", env);
    if (!ed.wait_for("NORMAL", 10000)) {
        state.SkipWithError("the editor did not start");
        return;
    }
    ed.drain(500);
    if (busy == Shell_Lines) ed.send(":!yes xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r");
    if (busy == Shell_One_Line) ed.send(":!tr '\\0' x </dev/zero\r");
    if (busy == Dart_Lines || busy == Dart_One_Line) ed.send(":run type dart\r:run debug\r");
    std::unique_ptr<Relay_Loop> relay;
    if (busy == Relay_Long_Lines) relay = std::make_unique<Relay_Loop>(ed);
    // The file tree, whose git status then waits until its bound ends it.
    if (busy == Git_Status_Stuck) ed.send("\\");
    ed.drain(1500);
    // A click in the file pane's text gives it the keys (right of the tree, when it is open);
    // then Insert mode.
    ed.send(busy == Git_Status_Stuck ? "\x1b[<0;90;1M\x1b[<0;90;1m" : "\x1b[<0;3;1M\x1b[<0;3;1m");
    ed.drain(100);
    ed.send("i");
    ed.drain(200);
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = Clock::now();
        ed.send("Q");
        if (!ed.wait_for("Q", 10000)) {
            state.SkipWithError("a typed character was not shown");
            return;
        }
        double t = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(t);
        ms.push_back(t * 1e3);
        // Rubbed out again, so that no Q stays on the screen to be mistaken for the next one.
        ed.send("\x7f");
        // Keys spread over the status job's 30 s bound, so that some come as it is ended.
        ed.drain(busy == Git_Status_Stuck ? 330 : 30);
    }
    relay.reset();
    std::sort(ms.begin(), ms.end());
    state.counters["key_max_ms"] = ms.empty() ? 0 : ms.back();
    state.counters["key_median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["editor_peak_MB"] = ed.peak_mb();
    state.counters["watchdog_stalls"] = count_log_lines(ed, "UI thread stalled");
    if (busy == Git_Status_Stuck)
        state.counters["status_stopped"] = count_log_lines(ed, "gave no answer within");
}
BENCHMARK(BM_KeysWhileBusy)
    ->ArgName("busy")
    ->DenseRange(Idle, Git_Status_Stuck)
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
