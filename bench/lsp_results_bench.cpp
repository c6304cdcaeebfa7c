// What a server's long answers cost on the UI thread: a completion list of 5,000 candidates
// opened at the cursor and narrowed by one typed character, and the results text of many
// references in files nobody opened, each file read once for its UTF-16 columns, and many
// references on one long line, one reference at the end of a file of short lines, and one in a
// gigabyte file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/motions.h"
#include "core/float/float.h"
#include "core/lsp/client.h"
#include "core/lsp/floats.h"
#include "core/lsp/locations.h"
#include "core/lsp/registry.h"
#include "core/panetree/panetree.h"

namespace {

struct One_Editor {
    panetree::Pane_Tree tree;
    panetree::Pane leaf;
    editor::Editor* e = nullptr;
    explicit One_Editor(std::string_view text) {
        app_memory::initialize(1024);
        tree.tabs[0].root = &leaf;
        tree.tabs[0].focus = &leaf;
        panetree::state = &tree;
        e = editor::editor_create();
        editor::editor_set_content(e, text, "/bench/c.c");
        leaf.editors[size_t(leaf.count++)] = e;
    }
    ~One_Editor() {
        float_::close();
        editor::editor_destroy(e);
        panetree::state = nullptr;
    }
};

// Times the results text of `items` from a server that counts UTF-16 code units; the last text.
// `untimed` (when set) runs before each text, outside the time.
std::string time_results_text(benchmark::State& state, std::vector<lsp::Location>& items,
                              const std::function<void()>& untimed = {}) {
    lsp::Client* c = lsp::create();
    c->utf8_positions = false;
    lsp::Server_Entry entry;
    lsp::Event_Locations ev;
    ev.kind = lsp::Event_Kind::References;
    ev.items = items;
    std::string text;
    for (auto _ : state) {
        if (untimed) {
            state.PauseTiming();
            untimed();
            state.ResumeTiming();
        }
        text = lsp::_locations_text(c, entry, ev);
        benchmark::DoNotOptimize(text.data());
    }
    lsp::destroy(c);
    return text;
}

void BM_CompletionOpenAndOneKey(benchmark::State& state) {
    One_Editor w("int x = pr");
    w.e->cursor->col = 10;
    std::vector<std::string> labels;
    for (int i = 0; i < state.range(0); i++) {
        std::string label = "print_value_";
        label += std::to_string(i);
        labels.push_back(std::move(label));
    }
    std::vector<lsp::Completion_Item> items(labels.size());
    for (size_t i = 0; i < labels.size(); i++) {
        items[i].label = labels[i];
        items[i].detail = "int (int)";
        items[i].kind = 3;
    }
    lsp::Event_Completion ev;
    ev.request_id = 7;
    ev.items = items;
    lsp::Server_Entry entry;
    entry.completion_id = 7;
    int64_t start = editor::completion_word_start(w.e).start;
    for (auto _ : state) {
        entry.completion_editor = w.e;
        w.e->completion_anchor = start;
        lsp::open_completion_from_event(nullptr, entry, ev);
        float_::filter_append('i');
        benchmark::DoNotOptimize(float_::state.visible.size());
        state.PauseTiming();
        float_::close();
        state.ResumeTiming();
    }
    if (float_::state.open) state.SkipWithError("the list stayed open");
}
BENCHMARK(BM_CompletionOpenAndOneKey)->Arg(5000)->Unit(benchmark::kMillisecond);

// `refs` references spread evenly over `files` files of 200 lines with a wide character on each.
void BM_ReferencesResultsText(benchmark::State& state) {
    const int refs = int(state.range(0)), files = int(state.range(1));
    One_Editor w("x\n");
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "lsp_results_bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<std::string> uris;
    for (int f = 0; f < files; f++) {
        std::string name = "f";
        name += std::to_string(f);
        std::string path = (dir / (name + ".c")).string();
        std::ofstream out(path);
        for (int l = 0; l < 200; l++)
            out << "/* \xC3\xA9 */ int value_" << l << " = call(" << l << ");\r\n";
        uris.push_back("file://" + path);
    }
    std::vector<lsp::Location> items(static_cast<size_t>(refs));
    for (int i = 0; i < refs; i++) {
        items[size_t(i)].uri = uris[size_t(i % files)];
        items[size_t(i)].line = (i / files) % 200;
        items[size_t(i)].col = 12;
    }
    time_results_text(state, items);
    state.SetItemsProcessed(int64_t(state.iterations()) * refs);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReferencesResultsText)
    ->Args({1000, 50})
    ->Args({10000, 500})
    ->Args({20000, 1000})
    ->Unit(benchmark::kMillisecond);

// `range(0)` references spread over the one line of a 172 KB file nobody opened, a two-byte
// character every 40 bytes, in the order of a reply that lists them by file.
void BM_ReferencesOnOneLongLine(benchmark::State& state) {
    const int refs = int(state.range(0));
    One_Editor w("x\n");
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "lsp_results_long_bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string line;
    while (line.size() < 172'000) line += "value = call(\"\xC3\xA9\", value, other); ";
    std::string path = (dir / "one.c").string();
    std::ofstream(path) << line << "\n";
    const int64_t units = int64_t(line.size()) - int64_t(line.size() / 40);
    std::vector<lsp::Location> items(static_cast<size_t>(refs));
    const std::string uri = "file://" + path;
    for (int i = 0; i < refs; i++) {
        items[size_t(i)].uri = uri;
        items[size_t(i)].col = units * i / refs;
    }
    std::string text = time_results_text(state, items);
    // The last reference's row, with its byte column.
    text.pop_back();
    state.SetLabel(text.substr(text.rfind('\n') + 1 + dir.string().size()));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReferencesOnOneLongLine)->Arg(2000)->Unit(benchmark::kMillisecond);

// One reference on the last line of an unopened file of `range(0)` one-byte lines, the shape
// that costs most per byte: only the walk to that line should cost, not a table of every line.
void BM_ReferenceAtTheEndOfShortLines(benchmark::State& state) {
    const int64_t lines = state.range(0);
    One_Editor w("x\n");
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "lsp_results_short_bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string path = (dir / "short.c").string();
    {
        std::string text;
        text.reserve(size_t(lines) * 2);
        for (int64_t l = 0; l < lines; l++) text += "x\n";
        std::ofstream(path) << text;
    }
    std::vector<lsp::Location> items(1);
    const std::string uri = "file://" + path;
    items[0].uri = uri;
    items[0].line = lines - 1;
    items[0].col = 1;
    std::string text = time_results_text(state, items);
    state.SetBytesProcessed(int64_t(state.iterations()) * lines * 2);
    // The reference's row, with its byte column.
    text.pop_back();
    state.SetLabel(text.substr(text.rfind('\n') + 1 + dir.string().size()));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReferenceAtTheEndOfShortLines)->Arg(8'000'000)->Unit(benchmark::kMillisecond);

// One reference in an unopened sparse gigabyte file: on its second line (range(0) == 0), or on
// a line past what is read of the file (1: the whole cap is read). range(1) == 1 makes the file
// anew before each results text, so that none of its pages was read before.
void BM_ReferenceInAGigabyteFile(benchmark::State& state) {
    const bool far = state.range(0) == 1, fresh = state.range(1) == 1;
    One_Editor w("x\n");
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "lsp_results_big_bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "big.c").string();
    auto make = [&] {
        std::filesystem::remove(path);
        std::ofstream(path) << "a\n\xC3\xA9x\n";
        std::filesystem::resize_file(path, uintmax_t{1} << 30);
    };
    make();
    std::vector<lsp::Location> items(1);
    const std::string uri = "file://" + path;
    items[0].uri = uri;
    items[0].line = far ? 3 : 1;
    items[0].col = 1;
    std::string text = time_results_text(
        state, items, fresh ? std::function<void()>(make) : std::function<void()>());
    text.pop_back();
    state.SetLabel(text.substr(text.rfind('\n') + 1 + dir.string().size()));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReferenceInAGigabyteFile)
    ->ArgNames({"far", "fresh_file"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
