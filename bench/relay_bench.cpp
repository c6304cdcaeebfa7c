// One 60 MiB line through the stdio relay (standard input a pipe, 64 KiB reads) against the same
// body posted directly: to the editor's own MCP server (editor:1), and to a loopback sink that
// reads the request and answers 202 (editor:0), which shows the relay's own cost alone. The relay
// must stay within 1.5 times the direct post. maxrss_MB is the process's peak so far: run one case
// per process to read its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "core/api/pane_fixture.h"
#include "core/app_memory/app_memory.h"
#include "core/mcpserver/relay.h"
#include "core/mcpserver/server.h"
#include "core/mcpserver/test_ui_loop.h"
#include "platform/net.h"
#include "tests/support/body_server.h"

namespace {

constexpr size_t line_size = size_t{60} << 20;

// The editor's server on a UI thread of its own, started once.
struct Editor_Server {
    mcp_fixture::Panes panes;
    mcp_fixture::Ui_Loop ui;
    Editor_Server() {
        app_memory::initialize(1024);
        panes.tab(panes.make("text\n", "/tmp/relay_bench.txt"));
        ui.serve_mcp();
    }
};

struct Target {
    int port = 0;
    std::string token;
};

Target target(benchmark::State& state, std::unique_ptr<testsupport::Body_Server>& sink) {
    if (state.range(0) == 0) {
        sink = std::make_unique<testsupport::Body_Server>(
            "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n", false);
        return {sink->l.port, "x"};
    }
    static Editor_Server* editor = new Editor_Server();
    (void)editor;
    return {mcpserver::port, mcpserver::token()};
}

std::string long_line() {
    std::string s = R"({"jsonrpc":"2.0","method":"notifications/x","params":{"text":")";
    s.resize(line_size - 3, 'a');
    s += "\"}}";
    return s;
}

double maxrss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void BM_RelayLongLine(benchmark::State& state) {
    std::unique_ptr<testsupport::Body_Server> sink;
    Target to = target(state, sink);
    setenv("EDITOR_MCP_URL", ("http://127.0.0.1:" + std::to_string(to.port)).c_str(), 1);
    setenv("EDITOR_MCP_TOKEN", to.token.c_str(), 1);
    mcpserver::find_target(true);
    const std::string line = long_line() + "\n";
    for (auto _ : state) {
        int in[2];
        if (::pipe(in) != 0) std::abort();
        std::thread writer([&] {
            std::string_view rest = line;
            while (!rest.empty()) {
                ssize_t w = ::write(in[1], rest.data(), rest.size());
                if (w <= 0) break;
                rest.remove_prefix(size_t(w));
            }
            ::close(in[1]);
        });
        testsupport::with_stdin(in[0], [] { mcpserver::run_stdio_shim(); });
        writer.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
    state.counters["maxrss_MB"] = maxrss_mb();
}
BENCHMARK(BM_RelayLongLine)
    ->ArgName("editor")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_DirectPost(benchmark::State& state) {
    std::unique_ptr<testsupport::Body_Server> sink;
    Target to = target(state, sink);
    const std::string line = long_line();
    for (auto _ : state) {
        mcpserver::Http_Result r = mcpserver::_http_post_ex(to.port, to.token, line);
        if (r.status != 202) std::abort();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
    state.counters["maxrss_MB"] = maxrss_mb();
}
BENCHMARK(BM_DirectPost)
    ->ArgName("editor")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
