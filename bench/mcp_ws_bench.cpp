// The MCP server over WebSocket: 32 clients, each on one connection, each sending 1,000 calls
// (readBuffer and editBuffer in turn) on a buffer of its own, against one editor. Reports the
// calls per second and the longest time one message held the UI thread while they ran: the
// longest the editor could not draw a frame (the goal is under 50 ms); ui_cpu_max_ms is the same
// in processor time, without the waits for a processor of a loaded machine.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/api/pane_fixture.h"
#include "core/app_memory/app_memory.h"
#include "core/mcpserver/server.h"
#include "core/mcpserver/test_ui_loop.h"
#include "core/panetree/panetree.h"
#include "tests/support/ws_client.h"

namespace {

constexpr int clients = 32;
constexpr int calls_per_client = 1000;

// The bench's own home and files: the swap files its edits leave go there, not to the user's
// home, and a later run never finds them.
std::string g_home;

void remove_home() {
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
}

std::string file_of(int k) {
    return g_home + "/bench_" + std::to_string(k) + ".txt";
}

struct World {
    mcp_fixture::Panes panes;
    mcp_fixture::Ui_Loop ui;
    int port = 0;
    std::string token;
    World() {
        g_home =
            (std::filesystem::temp_directory_path() / ("mcp-ws-bench-" + std::to_string(getpid())))
                .string();
        std::filesystem::create_directories(g_home);
        setenv("HOME", g_home.c_str(), 1);
        std::atexit(remove_home);
        app_memory::initialize(1024);
        std::string text;
        for (int line = 0; line < 400; ++line)
            text += "some text of a line " + std::to_string(line) + "\n";
        for (int k = 0; k < clients; ++k) {
            editor::Editor* e = panes.make("counter 0\n" + text, file_of(k));
            // A leaf holds at most panetree::max_group editors: one tab a group.
            if (k % panetree::max_group == 0)
                panes.tab(e);
            else
                panes.add(panes.leaves.back(), e);
        }
        ui.serve_mcp();
        port = mcpserver::port;
        token = mcpserver::token();
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

// One client's calls, each waiting for its reply; false when a reply did not come.
bool one_client(const World& w, int k) {
    testsupport::Ws_Client ws;
    if (ws.open(w.port, w.token).rfind("HTTP/1.1 101", 0) != 0) return false;
    const std::string path = "\"" + file_of(k) + "\"";
    for (int n = 0; n < calls_per_client; ++n) {
        std::string args;
        std::string tool;
        if (n % 2 == 0) {
            tool = "readBuffer";
            args = "{\"filePath\":" + path + "}";
        } else {
            tool = "editBuffer";
            args = "{\"filePath\":" + path + ",\"old_string\":\"counter " + std::to_string(n / 2) +
                   "\\n\",\"new_string\":\"counter " + std::to_string(n / 2 + 1) + "\\n\"}";
        }
        ws.send_text("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(n) +
                     ",\"method\":\"tools/call\",\"params\":{\"name\":\"" + tool +
                     "\",\"arguments\":" + args + "}}");
        for (;;) {
            testsupport::Ws_Client::Frame f = ws.read_frame();
            if (f.first < 0) return false;
            // Selection notices are not replies.
            if (f.payload.find("\"id\":" + std::to_string(n) + ",") != std::string::npos) {
                if (f.payload.find("\"isError\":true") != std::string::npos) return false;
                break;
            }
        }
    }
    return true;
}

void BM_WebSocket32ClientsReadAndEdit(benchmark::State& state) {
    World& w = world();
    int64_t failed = 0;
    for (auto _ : state) {
        w.ui.reset_longest();
        std::vector<std::thread> threads;
        std::vector<char> ok(clients, 0);
        for (int k = 0; k < clients; ++k)
            threads.emplace_back([&, k] { ok[static_cast<size_t>(k)] = one_client(w, k); });
        for (std::thread& t : threads) t.join();
        for (char c : ok) failed += c ? 0 : 1;
        state.counters["ui_stall_max_ms"] = static_cast<double>(w.ui.longest_us()) / 1000.0;
        state.counters["ui_cpu_max_ms"] = static_cast<double>(w.ui.longest_cpu_us()) / 1000.0;
        state.counters["ui_busy_mean_us"] = w.ui.mean_us();
    }
    state.SetItemsProcessed(state.iterations() * clients * calls_per_client);
    state.counters["failed_clients"] = static_cast<double>(failed);
}

} // namespace

BENCHMARK(BM_WebSocket32ClientsReadAndEdit)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
