#include "core/lsp/inbound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/lsp/client.h"
#include "core/lsp/lsp_test_support.h"
#include "core/lsp/requests.h"

namespace {

using lsp::testing::frame;

// An event as text, so that two clients' events compare whole.
std::string describe(const lsp::Event& e) {
    std::string out;
    if (const auto* d = std::get_if<lsp::Event_Diagnostics>(&e)) {
        out = "diagnostics " + std::string(d->uri);
        for (const lsp::Diagnostic& x : d->items)
            out += " " + std::to_string(x.line) + ":" + std::to_string(x.col_start) + "-" +
                   std::to_string(x.col_end) + "/" + std::to_string(int(x.severity)) + " " +
                   std::string(x.message);
    } else if (const auto* l = std::get_if<lsp::Event_Log>(&e)) {
        out = "log " + std::string(l->message);
    } else if (const auto* h = std::get_if<lsp::Event_Hover>(&e)) {
        out = "hover " + std::string(h->text);
    } else if (const auto* f = std::get_if<lsp::Event_Definition>(&e)) {
        out = "definition " + std::string(f->uri) + " " + std::to_string(f->line) + ":" +
              std::to_string(f->col);
    } else if (const auto* r = std::get_if<lsp::Event_Locations>(&e)) {
        out = "locations " + std::to_string(r->request_id);
        for (const lsp::Location& x : r->items)
            out += " " + std::string(x.uri) + ":" + std::to_string(x.line) + ":" +
                   std::to_string(x.col);
    } else if (const auto* t = std::get_if<lsp::Event_Semantic_Tokens>(&e)) {
        out = "tokens " + std::string(t->uri) + " " + std::string(t->result_id);
        for (const lsp::Semantic_Token& x : t->items)
            out += " " + std::to_string(x.line) + ":" + std::to_string(x.col) + "+" +
                   std::to_string(x.length);
    } else {
        out = "event " + std::to_string(e.index());
    }
    return out;
}

// What a client did with a transcript: its events, its status and what it wrote back.
struct Outcome {
    std::vector<std::string> events;
    std::string status;
    std::vector<std::string> written;
    bool operator==(const Outcome&) const = default;
};

Outcome outcome_of(lsp::Client* c) {
    Outcome o;
    for (;;) {
        const lsp::Event& e = lsp::pop_event(c);
        if (e.index() == 0) break;
        o.events.push_back(describe(e));
    }
    o.status = lsp::status_string(c);
    o.written = lsp::testing::drain(c);
    return o;
}

// A ready client with a hover (id 2), a references (3) and a semantic tokens request (4) sent.
lsp::Client* client_asking() {
    lsp::Client* c = lsp::create();
    lsp::testing::make_ready(
        c, R"({"capabilities":{"semanticTokensProvider":{"legend":{"tokenTypes":["function"],)"
           R"("tokenModifiers":[]},"full":true}}})");
    EXPECT_EQ(lsp::request_hover(c, "/src/a.c", 0, 0), 2);
    EXPECT_EQ(lsp::request_references(c, "/src/a.c", 0, 0), 3);
    EXPECT_EQ(lsp::request_semantic_tokens(c, "/src/a.c"), 4);
    lsp::testing::drain(c);
    return c;
}

// The transcript read on a thread of its own in pieces of `piece` bytes, as a server's reader
// does, then applied by the client; the reader decodes the answers too when it is given the
// client's request kinds, else the client does.
Outcome read_elsewhere(const std::string& bytes, size_t piece, bool decode_answers = true) {
    lsp::Client* c = client_asking();
    lsp::Inbound_Batch got;
    std::thread reader([&] {
        lsp::Inbound in(lsp::fresh_arenas());
        if (decode_answers) in.request_kinds = c->request_kinds;
        for (size_t at = 0; at < bytes.size(); at += piece)
            lsp::inbound_feed(in, std::string_view(bytes).substr(at, piece), lsp::inbound_collect,
                              &got);
    });
    reader.join();
    lsp::feed_parsed(c, got.first);
    Outcome o = outcome_of(c);
    lsp::destroy(c);
    return o;
}

Outcome read_by_client(const std::string& bytes) {
    lsp::Client* c = client_asking();
    lsp::feed(c, bytes);
    Outcome o = outcome_of(c);
    lsp::destroy(c);
    return o;
}

const std::string diagnostics =
    frame(R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{)"
          R"("uri":"file:///a.c","diagnostics":[)"
          R"({"range":{"start":{"line":3,"character":5},"end":{"line":3,"character":9}},)"
          R"("severity":2,"message":"w"},)"
          R"({"range":{"start":{"line":1,"character":0},"end":{"line":2,"character":0}},)"
          R"("message":"e \u00e9"}]}})");
const std::string log_line =
    frame(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"message":"hi"}})");
const std::string hover_answer =
    frame(R"({"jsonrpc":"2.0","id":2,"result":{"contents":{"value":"int x"}}})");
const std::string references_answer =
    frame(R"({"jsonrpc":"2.0","id":3,"result":[{"uri":"file:///b.c","range":{"start":)"
          R"({"line":4,"character":1}}},{"uri":"file:///c.c","range":{"start":{"line":0,)"
          R"("character":7}}}]})");
const std::string tokens_answer =
    frame(R"({"jsonrpc":"2.0","id":4,"result":{"resultId":"r1","data":[0,4,5,0,0,2,1,3,0,0]}})");

// The same bytes make the same events, status and replies whether the client reads them or a
// reader thread does, in whatever pieces they come.
TEST(Inbound, TranscriptsDecodeAlikeWhicheverThreadReadsThem) {
    const std::string padded_log =
        frame(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"message":")" +
              std::string(200000, 'x') + "\"}}");
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"notifications and answers",
         diagnostics + log_line + hover_answer + references_answer + tokens_answer},
        {"an answer twice", hover_answer + hover_answer},
        {"an error for an answer", frame(R"({"jsonrpc":"2.0","id":3,"error":{"code":1}})")},
        {"an answer nobody asked for", frame(R"({"jsonrpc":"2.0","id":9,"result":null})")},
        {"a request from the server", frame(R"({"jsonrpc":"2.0","id":1,"method":"x/y"})")},
        {"a notification nobody reads", frame(R"({"jsonrpc":"2.0","method":"$/progress"})")},
        {"a long message", padded_log + log_line},
        {"not JSON between good ones", log_line + frame("{\"id\":") + hover_answer},
        {"not an object", frame("[1]") + log_line},
        {"trailing bytes", frame("{} x") + log_line},
        {"an empty body", frame("") + log_line},
        {"a broken header", log_line + "Bogus: 1\r\n\r\n{}" + log_line},
        {"a header without an end", log_line + std::string(70000, 'h')},
        {"a message cut short", log_line + diagnostics.substr(0, 60)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Outcome want = read_by_client(k.bytes);
        for (size_t piece : {size_t(1), size_t(7), size_t(4096), size_t(65536)}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(read_elsewhere(k.bytes, piece), want);
            EXPECT_EQ(read_elsewhere(k.bytes, piece, false), want);
        }
    }
}

// A message that is not JSON puts the client in error as before; the messages on either side
// of it are handled, even when its body comes over many reads after the parser gave up on it.
TEST(Inbound, AMalformedMessageBetweenTwoGoodOnesIsDropped) {
    std::string bad = frame("{\"jsonrpc\":" + std::string(100000, '?'));
    Outcome got = read_elsewhere(diagnostics + bad + log_line, 4096);
    EXPECT_EQ(got.events, (std::vector<std::string>{
                              "diagnostics file:///a.c 3:5-9/2 w 1:0-1/1 e \xC3\xA9", "log hi"}));
    EXPECT_EQ(got.status.rfind("lsp: error (json parse error: ", 0), 0u) << got.status;
}

// The largest body the frame allows is read (padding after the message, fed as a reader gets
// it, never held whole); one byte more is refused at the header and nothing after it is read.
TEST(Inbound, TheLargestFrameIsReadAndOneByteMoreIsRefused) {
    const std::string body =
        R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"message":"big"}})";
    const std::string blanks(65536, ' ');
    for (size_t length : {jsonrpc::max_frame_size, jsonrpc::max_frame_size + 1}) {
        SCOPED_TRACE(length);
        lsp::Client* c = lsp::create();
        lsp::feed(c, "Content-Length: " + std::to_string(length) + "\r\n\r\n" + body);
        for (size_t left = length - body.size(); left > 0;) {
            size_t n = std::min(left, blanks.size());
            lsp::feed(c, std::string_view(blanks).substr(0, n));
            left -= n;
        }
        lsp::feed(c, log_line);
        Outcome o = outcome_of(c);
        if (length == jsonrpc::max_frame_size) {
            EXPECT_EQ(o.events, (std::vector<std::string>{"log big", "log hi"}));
            EXPECT_EQ(o.status, "lsp: starting");
        } else {
            EXPECT_TRUE(o.events.empty());
            EXPECT_EQ(o.status, "lsp: error (Content-Length exceeds maximum frame size)");
        }
        lsp::destroy(c);
    }
}

// An answer the reader decoded while the client failed meanwhile (and so stopped waiting for
// it) is dropped when it is applied; the next answer's kind is its own.
TEST(Inbound, AnAnswerDecodedElsewhereIsTakenOnlyWhileItIsAwaited) {
    lsp::Client* c = client_asking();
    lsp::Inbound in(lsp::fresh_arenas());
    in.request_kinds = c->request_kinds;
    lsp::Inbound_Batch got;
    lsp::inbound_feed(in, hover_answer + references_answer, lsp::inbound_collect, &got);
    ASSERT_NE(got.first, nullptr);
    EXPECT_EQ(got.first->kind, lsp::Inbound_Kind::Answer);
    EXPECT_EQ(got.first->request, lsp::Request_Kind::Hover);
    EXPECT_EQ(got.last->request, lsp::Request_Kind::References);
    lsp::_fail(c, "gone");
    lsp::feed_parsed(c, got.first);
    Outcome o = outcome_of(c);
    EXPECT_TRUE(o.events.empty());
    EXPECT_EQ(o.status, "lsp: error (gone)");
    lsp::destroy(c);
}

// Messages posted and never applied (their server stopped meanwhile) are freed whole.
TEST(Inbound, MessagesNobodyAppliesAreFreed) {
    lsp::Inbound_Batch got;
    lsp::Inbound in(lsp::fresh_arenas());
    lsp::inbound_feed(in, diagnostics + hover_answer + frame("nope"), lsp::inbound_collect, &got);
    ASSERT_NE(got.first, nullptr);
    size_t n = 0;
    for (lsp::Inbound_Message* m = got.first; m; m = m->next) n++;
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(got.first->kind, lsp::Inbound_Kind::Event);
    EXPECT_EQ(got.first->next->kind, lsp::Inbound_Kind::Response);
    EXPECT_EQ(got.last->kind, lsp::Inbound_Kind::Failure);
    lsp::inbound_free(got.first);
}

} // namespace
