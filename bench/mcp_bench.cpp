// The MCP server over HTTP: requests per second for tools/list and for reading a 1 MB buffer, from
// 1 and from 32 clients at once, each request on its own connection (the server closes after every
// reply); and the longest time one message held the UI thread. A 60 MiB request body timed in
// parts: the whole of it on the UI thread as before, the parse on the connection's thread, and the
// UI thread's answer to the parsed document.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "core/api/pane_fixture.h"
#include "core/app_memory/app_memory.h"
#include "core/mcp/protocol.h"
#include "core/mcpserver/server.h"
#include "core/mcpserver/test_ui_loop.h"
#include "platform/net.h"

namespace {

struct World {
    mcp_fixture::Panes panes;
    mcp_fixture::Ui_Loop ui;
    int port = 0;
    std::string token;
    World() {
        app_memory::initialize(1024);
        std::string text;
        text.reserve(1 << 20);
        while (text.size() < (1 << 20))
            text += "the quick brown fox jumps over the lazy dog 0123456789\n";
        text.resize(1 << 20);
        panes.tab(panes.make(text, "/tmp/mcp_bench_big.txt"));
        ui.serve_mcp();
        port = mcpserver::port;
        token = mcpserver::token();
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

std::atomic<int64_t> g_refused{0};

// One POST on a new connection; the reply's length, 0 when the server refused the connection.
size_t request(const World& w, const std::string& body) {
    int fd = platform::net::connect_loopback(w.port);
    if (fd < 0) return 0;
    std::string raw = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(w.port) +
                      "\r\nAuthorization: Bearer " + w.token +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    platform::net::send_all(fd, raw);
    size_t total = 0;
    static thread_local char buf[1 << 16];
    for (;;) {
        platform::net::Received r = platform::net::recv_some(fd, buf, sizeof buf);
        if (r.status != platform::net::Recv_Status::Data) break;
        total += r.count;
    }
    platform::net::close_socket(fd);
    return total;
}

void run(benchmark::State& state, const std::string& body) {
    World& w = world();
    if (state.thread_index() == 0) {
        w.ui.reset_longest();
        g_refused = 0;
    }
    int64_t done = 0;
    for (auto _ : state) {
        size_t n = request(w, body);
        if (n == 0) g_refused += 1;
        benchmark::DoNotOptimize(n);
        done += 1;
    }
    state.SetItemsProcessed(done);
    if (state.thread_index() == 0) {
        state.counters["ui_stall_max_us"] = static_cast<double>(w.ui.longest_us());
        state.counters["ui_stall_mean_us"] = w.ui.mean_us();
        state.counters["refused"] = static_cast<double>(g_refused.load());
    }
}

void BM_ToolsList(benchmark::State& state) {
    run(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
}
void BM_ReadBuffer1MB(benchmark::State& state) {
    run(state,
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"readBuffer","arguments":{"filePath":"/tmp/mcp_bench_big.txt"}}})");
}

// A tools/call whose arguments carry 60 MiB of file text (escaped line ends) the tool ignores.
std::string large_body() {
    std::string body =
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"getWorkspaceFolders","arguments":{"text":")";
    const std::string line = "the quick brown fox jumps over the lazy dog 0123456789\\n";
    while (body.size() < (size_t(60) << 20)) body += line;
    body += R"("}}})";
    return body;
}

void BM_LargeBody60MiB(benchmark::State& state) {
    run(state, large_body());
}

// arg 0: parse and answer on one thread, as the UI thread once did; 1: the connection thread's
// parse; 2: the UI thread's answer to the parsed document and its freeing.
void BM_LargeBodySplit(benchmark::State& state) {
    world();
    const std::string body = large_body();
    const int part = int(state.range(0));
    for (auto _ : state) {
        if (part == 0) {
            mcp::on_message(999, body);
        } else if (part == 1) {
            mcpserver::Parsed_Body* parsed = mcpserver::parse_body(body);
            state.PauseTiming();
            mcpserver::Parsed_Body_Free{}(parsed);
            state.ResumeTiming();
        } else {
            state.PauseTiming();
            mcpserver::Parsed_Body* parsed = mcpserver::parse_body(body);
            const boost::json::value* doc = mcpserver::parsed_document(parsed);
            state.ResumeTiming();
            mcp::on_document(999, doc);
            mcpserver::Parsed_Body_Free{}(parsed);
        }
    }
    static const char* const parts[] = {"all on the UI thread", "connection thread", "UI thread"};
    state.SetLabel(parts[part]);
}

} // namespace

BENCHMARK(BM_LargeBody60MiB)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeBodySplit)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolsList)->Threads(1)->Threads(32)->UseRealTime();
BENCHMARK(BM_ReadBuffer1MB)->Threads(1)->Threads(32)->UseRealTime();

BENCHMARK_MAIN();
