// The language-server work on the key path and after a server's reply: the sync pass and the
// event drain with 32 open editors (one of them changed by the key), the merge of a
// 5,000-line file's semantic tokens into the editor's spans, and the replies for a file of one
// long line (tokens and diagnostics whose UTF-16 columns all fall on it). A server's long
// messages are timed in two parts: what the stdout reader does on its own thread (framing,
// parsing, decoding notifications) and what is left for the UI thread (applying the result),
// beside the whole of it on one thread as the UI thread once did it.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/editor/undo.h"
#include "core/lsp/arena.h"
#include "core/lsp/client.h"
#include "core/lsp/drain.h"
#include "core/lsp/inbound.h"
#include "core/lsp/registry.h"
#include "core/lsp/requests.h"
#include "core/lsp/sync.h"
#include "core/panetree/panetree.h"

namespace {

std::string frame(std::string_view body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

int64_t peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int64_t rss_kib() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return int64_t(resident) * (sysconf(_SC_PAGESIZE) >> 10);
}

void drop_outbound(lsp::Client* c) {
    char buf[4096];
    while (lsp::pop_outbound(c, buf) != 0) {
    }
}

// A C file of `lines` lines of about 40 bytes, each with a function name at column 4.
std::string c_file(int lines) {
    std::string text;
    for (int i = 0; i < lines; i++)
        text +=
            "    call_" + std::to_string(i) + "(value, other_value + " + std::to_string(i) + ");\n";
    return text;
}

struct World {
    panetree::Pane_Tree tree;
    // Four leaves of eight editors: the most the sync pass takes.
    std::vector<panetree::Pane> leaves = std::vector<panetree::Pane>(4);
    std::vector<panetree::Pane> splits = std::vector<panetree::Pane>(3);
    std::vector<editor::Editor*> editors;
    lsp::Client* c = nullptr;

    World(int files, int lines) : World(files, c_file(lines)) {}
    World(int files, const std::string& text) {
        app_memory::initialize(1024);
        for (int k = 0; k < 3; k++) splits[size_t(k)].kind = panetree::Pane_Kind::VSplit;
        splits[0].first = &splits[1];
        splits[0].second = &splits[2];
        splits[1].first = &leaves[0];
        splits[1].second = &leaves[1];
        splits[2].first = &leaves[2];
        splits[2].second = &leaves[3];
        tree.tabs[0].root = &splits[0];
        tree.tabs[0].focus = &leaves[0];
        panetree::state = &tree;
        c = lsp::create();
        lsp::initialize(c, "/bench");
        lsp::feed(
            c, frame(R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{)"
                     R"("semanticTokensProvider":{"legend":{"tokenTypes":["function","variable"],)"
                     R"("tokenModifiers":[]},"full":true}}}})"));
        drop_outbound(c);
        lsp::server_register("clangd", c);
        lsp::enabled = true;
        for (int i = 0; i < files; i++) {
            editor::Editor* e = editor::editor_create();
            editor::editor_set_content(e, text, "/bench/f" + std::to_string(i) + ".c");
            editors.push_back(e);
            panetree::Pane& leaf = leaves[size_t(i / 8)];
            leaf.editors[size_t(leaf.count++)] = e;
        }
        lsp::sync_buffer(); // every didOpen
        lsp::sync_buffer(); // every tokens request
        drop_outbound(c);
    }
    ~World() {
        for (editor::Editor* e : editors) {
            lsp::close_editor(e);
            editor::editor_destroy(e);
        }
        lsp::server_unregister("clangd");
        lsp::destroy(c);
        lsp::shutdown_globals();
        lsp::enabled = false;
        panetree::state = nullptr;
    }
    // A typed character, taken back on every other call so that the text keeps its size.
    void type_into(editor::Editor* e) {
        buffer::Rope_Tag before = editor::editor_begin_edit(e);
        if (typed)
            e->rope = buffer::rope_delete(e->rope, 0, 1, editor::rope_alloc(e));
        else
            e->rope = buffer::rope_insert(e->rope, 0, "x", editor::rope_alloc(e));
        typed = !typed;
        editor::editor_end_edit(e, before);
    }
    bool typed = false;
};

// One key: the focused editor changed, then the pass over the active tab's 32 editors, which
// sends one whole text.
void BM_SyncPassPerKey(benchmark::State& state) {
    World w(32, int(state.range(0)));
    for (auto _ : state) {
        w.type_into(w.editors[0]);
        lsp::sync_buffer();
        drop_outbound(w.c);
    }
    state.SetLabel(std::to_string(state.range(0)) + " lines each");
}
BENCHMARK(BM_SyncPassPerKey)->Arg(100)->Arg(5000)->Unit(benchmark::kMicrosecond);

// A key on which nothing changed (a motion): the pass only looks.
void BM_SyncPassNoChange(benchmark::State& state) {
    World w(32, 5000);
    for (auto _ : state) {
        lsp::sync_buffer();
        drop_outbound(w.c);
    }
}
BENCHMARK(BM_SyncPassNoChange)->Unit(benchmark::kMicrosecond);

// A server's reply after the key: the diagnostics of one file drained into its editor.
void BM_DrainDiagnostics(benchmark::State& state) {
    World w(32, 100);
    std::string diags =
        R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"file:///bench/f31.c","diagnostics":[)";
    for (int i = 0; i < 20; i++) {
        if (i) diags += ",";
        diags += R"({"range":{"start":{"line":)";
        diags += std::to_string(i);
        diags += R"(,"character":4},"end":{"line":)";
        diags += std::to_string(i);
        diags += R"(,"character":9}},"severity":1,"message":"use of undeclared identifier"})";
    }
    diags += "]}}";
    std::string bytes = frame(diags);
    for (auto _ : state) {
        lsp::feed(w.c, bytes);
        lsp::drain_events();
    }
}
BENCHMARK(BM_DrainDiagnostics)->Unit(benchmark::kMicrosecond);

// One tokens request for the first file and its reply with `data`, merged; only the reply's
// handling is timed.
void merge_tokens(benchmark::State& state, World& w, const std::string& data) {
    state.PauseTiming();
    int64_t id = lsp::request_semantic_tokens(w.c, "/bench/f0.c");
    drop_outbound(w.c);
    std::string bytes = frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                              R"(,"result":{"data":[)" + data + "]}}");
    state.ResumeTiming();
    lsp::feed(w.c, bytes);
    lsp::drain_events();
    benchmark::DoNotOptimize(w.editors[0]->sem_tokens.size());
}

// The semantic-token reply of a 5,000-line file (three tokens a line) merged into spans, with
// UTF-16 columns converted line by line.
void BM_SemanticMerge(benchmark::State& state) {
    World w(1, 5000);
    std::string data;
    for (int i = 0; i < 5000; i++) {
        if (i) data += ",";
        data += "1,4,6,0,0,0,7,5,1,0,0,7,11,1,0";
    }
    data[0] = '0'; // the first token is on line 0
    const editor::Editor* e = w.editors[0];
    for (auto _ : state) merge_tokens(state, w, data);
    state.SetLabel(std::to_string(e->sem_tokens.size()) + " spans");
}
BENCHMARK(BM_SemanticMerge)->Unit(benchmark::kMillisecond);

// A C file of one line: `statements` statements of about 36 bytes with a two-byte character in
// each; `tokens` gets the UTF-16 start and length of the three names of each statement.
struct Token_At {
    int64_t units, length, type;
};
std::string one_line_c(int statements, std::vector<Token_At>& tokens) {
    std::string text;
    int64_t wide = 0; // two-byte characters so far: one unit each
    auto name = [&](std::string_view n, int64_t type) {
        tokens.push_back({int64_t(text.size()) - wide, int64_t(n.size()), type});
        text += n;
    };
    for (int i = 0; i < statements; i++) {
        name("call_" + std::to_string(i), 0);
        text += "(\"\xC3\xA9\", ";
        wide++;
        name("value", 1);
        text += ", ";
        name("other_value", 1);
        text += " + " + std::to_string(i) + "); ";
    }
    text += "\n";
    return text;
}

std::string tokens_data(const std::vector<Token_At>& tokens) {
    std::string data;
    int64_t prev = 0;
    for (const Token_At& t : tokens) {
        if (!data.empty()) data += ",";
        data += "0," + std::to_string(t.units - prev) + "," + std::to_string(t.length) + "," +
                std::to_string(t.type) + ",0";
        prev = t.units;
    }
    return data;
}

// The tokens of a 172 KB one-line file after an edit: every column falls on the same line.
void BM_SemanticTokensOneLongLine(benchmark::State& state) {
    std::vector<Token_At> tokens;
    World w(1, one_line_c(int(state.range(0)), tokens));
    std::string data = tokens_data(tokens);
    const editor::Editor* e = w.editors[0];
    for (auto _ : state) merge_tokens(state, w, data);
    if (e->sem_tokens.size() != tokens.size()) state.SkipWithError("tokens were lost");
    state.SetLabel(std::to_string(e->rope ? buffer::rope_len(e->rope) : 0) + " bytes, " +
                   std::to_string(tokens.size()) + " tokens");
}
BENCHMARK(BM_SemanticTokensOneLongLine)->Arg(3900)->Unit(benchmark::kMillisecond);

// The diagnostics `items` (a JSON list's elements) published for the first file and drained, once
// per iteration; gives the message's size.
size_t publish_each_iteration(benchmark::State& state, World& w, const std::string& items) {
    std::string bytes = frame(
        R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"file:///bench/f0.c","diagnostics":[)" +
        items + "]}}");
    for (auto _ : state) {
        lsp::feed(w.c, bytes);
        lsp::drain_events();
        benchmark::DoNotOptimize(w.editors[0]->diagnostics.size());
    }
    return bytes.size();
}

// A diagnostic on each statement of the same file, in the order the server found them.
void BM_DiagnosticsOneLongLine(benchmark::State& state) {
    std::vector<Token_At> tokens;
    World w(1, one_line_c(int(state.range(0)), tokens));
    std::string diags;
    for (size_t i = 0; i < tokens.size(); i += 3) {
        if (i) diags += ",";
        std::string from = std::to_string(tokens[i].units);
        std::string to = std::to_string(tokens[i].units + tokens[i].length);
        diags += R"({"range":{"start":{"line":0,"character":)" + from +
                 R"(},"end":{"line":0,"character":)" + to +
                 R"(}},"severity":2,"message":"implicit declaration"})";
    }
    publish_each_iteration(state, w, diags);
    state.SetLabel(std::to_string(w.editors[0]->diagnostics.size()) + " diagnostics");
}
BENCHMARK(BM_DiagnosticsOneLongLine)->Arg(3900)->Unit(benchmark::kMillisecond);

// One update of `range(0)` diagnostics for a file of as many lines, one on each line, of mixed
// severities, in the order the server found them.
// `n` diagnostics, one on each line, of mixed severities: a JSON list's elements.
std::string diagnostic_items(int64_t n) {
    std::string diags;
    for (int64_t i = 0; i < n; i++) {
        if (i) diags += ",";
        std::string line = std::to_string(i);
        diags += R"({"range":{"start":{"line":)" + line + R"(,"character":4},"end":{"line":)" +
                 line + R"(,"character":9}},"severity":)" + std::to_string(1 + i % 4) +
                 R"(,"message":"use of undeclared identifier"})";
    }
    return diags;
}

void BM_DiagnosticsPerUpdate(benchmark::State& state) {
    const int64_t n = state.range(0);
    World w(1, int(n));
    size_t bytes = publish_each_iteration(state, w, diagnostic_items(n));
    if (w.editors[0]->diagnostics.size() != size_t(n)) state.SkipWithError("diagnostics were lost");
    state.SetLabel(std::to_string(bytes >> 20) + " MiB message");
}
BENCHMARK(BM_DiagnosticsPerUpdate)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A server's output as its reader gets it: 64 KiB reads, framed and parsed on the reader's side
// into the messages it would post.
lsp::Inbound_Message* read_as_the_reader_does(lsp::Inbound& in, std::string_view bytes) {
    lsp::Inbound_Batch batch;
    for (size_t at = 0; at < bytes.size(); at += 65536)
        lsp::inbound_feed(in, bytes.substr(at, 65536), lsp::inbound_collect, &batch);
    return batch.first;
}
// The same on the one thread that also applies it.
void feed_in_reads(lsp::Client* c, std::string_view bytes) {
    for (size_t at = 0; at < bytes.size(); at += 65536) lsp::feed(c, bytes.substr(at, 65536));
}

std::string many_diagnostics(int64_t n) {
    return frame(
        R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"file:///bench/f0.c","diagnostics":[)" +
        diagnostic_items(n) + "]}}");
}

// Where the time of one update of `range(0)` diagnostics goes: arg 1 = 0 the whole of it on one
// thread, 1 the reader's part, 2 the UI thread's part (applying the decoded list to the editor).
void BM_DiagnosticsSplit(benchmark::State& state) {
    const int64_t n = state.range(0);
    const int part = int(state.range(1));
    World w(1, int(n));
    const std::string bytes = many_diagnostics(n);
    lsp::Inbound reader(lsp::fresh_arenas());
    for (auto _ : state) {
        if (part == 0) {
            feed_in_reads(w.c, bytes);
            lsp::drain_events();
        } else if (part == 1) {
            lsp::Inbound_Message* m = read_as_the_reader_does(reader, bytes);
            state.PauseTiming();
            lsp::inbound_free(m);
            state.ResumeTiming();
        } else {
            state.PauseTiming();
            lsp::Inbound_Message* m = read_as_the_reader_does(reader, bytes);
            state.ResumeTiming();
            lsp::feed_parsed(w.c, m);
            lsp::drain_events();
            if (part == 3) state.PauseTiming();
            lsp::pop_event(w.c); // the arena goes back, as the next drain does
            if (part == 3) state.ResumeTiming();
        }
        benchmark::DoNotOptimize(w.editors[0]->diagnostics.size());
    }
    if (w.editors[0]->diagnostics.size() != size_t(n) && part != 1)
        state.SkipWithError("diagnostics were lost");
    static const char* const parts[] = {"all on one thread", "reader thread", "UI thread",
                                        "UI thread, the arena's release left out"};
    state.SetLabel(parts[part]);
}
BENCHMARK(BM_DiagnosticsSplit)
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Args({100'000, 2})
    ->Args({100'000, 3})
    ->Unit(benchmark::kMillisecond);

// A message of `range(0)` MiB: a notification nobody reads (one long array of small objects) or
// a references answer of as many locations; parts as above (the UI thread's part of the answer is
// its decoding into the event).
std::string huge_body(size_t mib, int64_t answer_id) {
    std::string body =
        answer_id ? R"({"jsonrpc":"2.0","id":)" + std::to_string(answer_id) + R"(,"result":[)"
                  : R"({"jsonrpc":"2.0","method":"$/progress","params":{"value":[)";
    const size_t size = mib << 20;
    body.reserve(size + 64);
    const std::string item =
        answer_id ? R"({"uri":"file:///bench/f0.c","range":{"start":{"line":1,"character":2}}},)"
                  : R"({"line":1,"character":2},)";
    while (body.size() < size) body += item;
    body.pop_back();
    body += answer_id ? "]}" : "]}}";
    return frame(body);
}

void BM_HugeMessageSplit(benchmark::State& state) {
    const bool answer = state.range(1) != 0;
    const int part = int(state.range(2));
    World w(1, 10);
    lsp::Inbound reader(lsp::fresh_arenas());
    reader.request_kinds = w.c->request_kinds;
    std::string bytes;
    for (auto _ : state) {
        state.PauseTiming();
        int64_t id = 0;
        if (answer) id = lsp::request_references(w.c, "/bench/f0.c", 0, 0);
        drop_outbound(w.c);
        bytes = huge_body(size_t(state.range(0)), id);
        lsp::Inbound_Message* m = nullptr;
        if (part == 2) m = read_as_the_reader_does(reader, bytes);
        state.ResumeTiming();
        if (part == 0) {
            feed_in_reads(w.c, bytes);
        } else if (part == 1) {
            m = read_as_the_reader_does(reader, bytes);
            state.PauseTiming();
            lsp::inbound_free(m);
            state.ResumeTiming();
        } else {
            lsp::feed_parsed(w.c, m);
        }
        state.PauseTiming();
        while (lsp::pop_event(w.c).index() != 0) {
        }
        std::string().swap(bytes);
        state.ResumeTiming();
    }
    static const char* const parts[] = {"all on one thread", "reader thread", "UI thread"};
    state.SetLabel(std::string(answer ? "answer, " : "notification, ") + parts[part]);
}
BENCHMARK(BM_HugeMessageSplit)
    ->Args({170, 0, 0})
    ->Args({170, 0, 1})
    ->Args({170, 0, 2})
    ->Args({170, 1, 0})
    ->Args({170, 1, 1})
    ->Args({170, 1, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// What the client's arenas hold after one message of `range(0)` MiB (a notification whose
// parameters are one long array of small objects, as a long list of positions), and the next small
// message after it.
void BM_ArenasAfterAHugeMessage(benchmark::State& state) {
    World w(1, 10);
    std::string body = R"({"jsonrpc":"2.0","method":"$/progress","params":{"token":1,"value":[)";
    const size_t size = size_t(state.range(0)) << 20;
    body.reserve(size + 64);
    while (body.size() < size) body += R"({"line":1,"character":2},)";
    body += "1]}}";
    std::string huge = frame(body);
    body.clear();
    body.shrink_to_fit();
    std::string small = frame(R"({"jsonrpc":"2.0","method":"$/progress","params":{"token":1}})");
    size_t kept = 0;
    for (auto _ : state) {
        lsp::feed(w.c, huge);
        kept = 0;
        for (lsp::Message_Arena* a : w.c->arena_pool) kept += a->block_count();
        lsp::feed(w.c, small);
    }
    state.counters["kept_KiB"] = double(kept * lsp::arena_block_size >> 10);
    state.counters["peak_rss_MiB"] = double(peak_rss_kib() >> 10);
    state.counters["rss_after_MiB"] = double(rss_kib() >> 10);
}
BENCHMARK(BM_ArenasAfterAHugeMessage)->Arg(170)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
