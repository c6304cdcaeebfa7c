// The language-server work on the key path and after a server's reply: the sync pass and the
// event drain with 32 open editors (one of them changed by the key), and the merge of a
// 5,000-line file's semantic tokens into the editor's spans.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/editor/undo.h"
#include "core/lsp/client.h"
#include "core/lsp/drain.h"
#include "core/lsp/registry.h"
#include "core/lsp/requests.h"
#include "core/lsp/sync.h"
#include "core/panetree/panetree.h"

namespace {

std::string frame(std::string_view body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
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

    explicit World(int files, int lines) {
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
        std::string text = c_file(lines);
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
    editor::Editor* e = w.editors[0];
    for (auto _ : state) {
        state.PauseTiming();
        int64_t id = lsp::request_semantic_tokens(w.c, "/bench/f0.c");
        drop_outbound(w.c);
        std::string bytes = frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                  R"(,"result":{"data":[)" + data + "]}}");
        state.ResumeTiming();
        lsp::feed(w.c, bytes);
        lsp::drain_events();
        benchmark::DoNotOptimize(e->sem_tokens.size());
    }
    state.SetLabel(std::to_string(e->sem_tokens.size()) + " spans");
}
BENCHMARK(BM_SemanticMerge)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
