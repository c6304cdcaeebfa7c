// The agent chat's two hot paths. Parsing: a stream of partial-message events fed in 4 KiB chunks
// as the reader thread posts them, 5 MB and 50 MB, so that MB/s shows whether the cost is linear.
// Appending: a 1 MB reply streamed in small pieces above the trailing user turn of a transcript
// that already holds 1 MB or 10 MB, so that the time per piece shows whether it grows with the
// pane.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/chat/parser.h"
#include "core/chat/session.h"
#include "core/editor/editor.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string delta_line(int i) {
    return R"({"type":"stream_event","session_id":"0b6f","parent_tool_use_id":null,"event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"word )" +
           std::to_string(i) + R"( of the reply, with \"quotes\" and \u00e9\n"}}})" + "\n";
}

std::string stream_of(int64_t bytes) {
    std::string s;
    s.reserve(size_t(bytes) + 256);
    for (int i = 0; int64_t(s.size()) < bytes; ++i) s += delta_line(i);
    return s;
}

void BM_ChatParseStream(benchmark::State& state) {
    const int64_t megabytes = state.range(0);
    const std::string stream = stream_of(megabytes * 1000000);
    int64_t events = 0;
    for (auto _ : state) {
        chat::Parser* p = chat::parser_init(chat::Parser_Kind::Claude_Stream_Json);
        auto t0 = Clock::now();
        for (size_t at = 0; at < stream.size(); at += 4096) {
            chat::parser_feed(p, std::string_view(stream).substr(at, 4096));
            while (chat::pop_event(p)) ++events;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        chat::parser_destroy(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["events"] = double(events) / double(state.iterations());
}
BENCHMARK(BM_ChatParseStream)->Arg(5)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string transcript_of(int64_t bytes) {
    std::string s = "### User\n\nhello\n\n### Assistant\n\n";
    const std::string line = "Some earlier reply text that fills the transcript to its size.\n";
    while (int64_t(s.size()) < bytes) s += line;
    s += "\n\n### User\n\n";
    return s;
}

void BM_ChatAppendReply(benchmark::State& state) {
    app_memory::initialize(1024);
    const int64_t pane_mb = state.range(0);
    const std::string before = transcript_of(pane_mb * 1000000);
    const std::string piece = "a streamed piece of reply text\n"; // 31 bytes, like a text delta
    const int64_t pieces = 1000000 / int64_t(piece.size());
    for (auto _ : state) {
        state.PauseTiming();
        editor::Editor* e = editor::editor_create();
        editor::editor_set_content(e, before, "[chat]");
        e->cursor->line = buffer::rope_newlines(e->rope); // the user is typing in the draft
        chat::Session* s = chat::session_new(e, chat::Parser_Kind::Claude_Stream_Json);
        s->streaming = true;
        state.ResumeTiming();
        auto t0 = Clock::now();
        for (int64_t i = 0; i < pieces; ++i) chat::_text_append(*s, piece);
        double t = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(t);
        state.counters["us_per_piece"] = t * 1e6 / double(pieces);
        state.PauseTiming();
        chat::session_free(s);
        editor::editor_destroy(e);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChatAppendReply)->Arg(1)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
