// The requests a ready client sends and how their replies become events.
#include "core/lsp/requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lsp/lsp_test_support.h"

namespace {

using lsp::testing::drain;
using lsp::testing::frame;

// Gives each test a fresh client that has not been initialized. A test may destroy `c` and put a
// new client in its place; the destructor then frees the new one.
struct Requests : testing::Test {
    lsp::Client* c = lsp::create();
    ~Requests() override { lsp::destroy(c); }

    // Completes the handshake with the given initialize result. The default offers no
    // capabilities, which is enough for every request here except semantic tokens.
    void ready(std::string_view result = R"({"capabilities":{}})") {
        lsp::testing::make_ready(c, result);
    }
    // Feeds a successful reply. `result` is raw JSON pasted into the message unquoted, so a test
    // can send any shape, including null or a wrong type.
    void reply(int64_t id, std::string_view result) {
        lsp::feed(c, frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" +
                           std::string(result) + "}"));
    }
    // Takes the next event as a T. An event of another type fails the test but still yields a
    // default T, so the checks that follow run without dereferencing null. The result is a copy
    // and stays valid after later pops.
    template <typename T> T pop() {
        const lsp::Event& e = lsp::pop_event(c);
        const T* v = std::get_if<T>(&e);
        EXPECT_NE(v, nullptr) << "event index " << e.index();
        return v ? *v : T{};
    }
};

// Meets both conditions of request_semantic_tokens, full tokens and a non-empty legend. The two
// token types make the indices 0 and 1 valid in the replies below.
const char* const semantic_caps =
    R"({"capabilities":{"semanticTokensProvider":{"legend":{"tokenTypes":["keyword","function"],)"
    R"("tokenModifiers":[]},"full":true}}})";

TEST_F(Requests, EveryRequestIsByteExactAndPending) {
    // Without these capabilities the semantic tokens case would return 0 and send nothing.
    ready(semantic_caps);
    struct Case {
        // The lambdas capture nothing, so they convert to this plain function pointer.
        int64_t (*send)(lsp::Client*);
        lsp::Request_Kind kind;
        // The exact message text after the id, closing braces included. The first case has a space
        // in its path to fix the %20 encoding, and the workspace query has quotes to fix the JSON
        // escaping.
        std::string body_after_id;
    } cases[] = {
        {[](lsp::Client* c) { return lsp::request_definition(c, "/s/a b.c", 3, 7); },
         lsp::Request_Kind::Definition,
         R"(,"method":"textDocument/definition","params":{"textDocument":{"uri":"file:///s/a%20b.c"},"position":{"line":3,"character":7}}})"},
        {[](lsp::Client* c) { return lsp::request_hover(c, "/s/a.c", 0, 0); },
         lsp::Request_Kind::Hover,
         R"(,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///s/a.c"},"position":{"line":0,"character":0}}})"},
        {[](lsp::Client* c) { return lsp::request_completion(c, "/s/a.c", 1, 2); },
         lsp::Request_Kind::Completion,
         R"(,"method":"textDocument/completion","params":{"textDocument":{"uri":"file:///s/a.c"},"position":{"line":1,"character":2}}})"},
        {[](lsp::Client* c) { return lsp::request_signature_help(c, "/s/a.c", 1, 2); },
         lsp::Request_Kind::Signature_Help,
         R"(,"method":"textDocument/signatureHelp","params":{"textDocument":{"uri":"file:///s/a.c"},"position":{"line":1,"character":2}}})"},
        {[](lsp::Client* c) { return lsp::request_references(c, "/s/a.c", 5, 1); },
         lsp::Request_Kind::References,
         R"(,"method":"textDocument/references","params":{"textDocument":{"uri":"file:///s/a.c"},"position":{"line":5,"character":1},"context":{"includeDeclaration":true}}})"},
        {[](lsp::Client* c) { return lsp::request_document_symbols(c, "/s/a.c"); },
         lsp::Request_Kind::Document_Symbols,
         R"(,"method":"textDocument/documentSymbol","params":{"textDocument":{"uri":"file:///s/a.c"}}})"},
        {[](lsp::Client* c) { return lsp::request_workspace_symbols(c, "say \"hi\""); },
         lsp::Request_Kind::Workspace_Symbols,
         R"(,"method":"workspace/symbol","params":{"query":"say \"hi\""}})"},
        {[](lsp::Client* c) { return lsp::request_semantic_tokens(c, "/s/a.c"); },
         lsp::Request_Kind::Semantic_Tokens,
         R"(,"method":"textDocument/semanticTokens/full","params":{"textDocument":{"uri":"file:///s/a.c"}}})"},
    };
    int64_t expected_id = 2; // the initialize request took 1
    for (const Case& k : cases) {
        int64_t id = k.send(c);
        EXPECT_EQ(id, expected_id++);
        ASSERT_EQ(c->pending.count(id), 1u);
        EXPECT_EQ(c->pending[id], k.kind);
        // Emptied for each case, so that one request is seen to produce exactly one message.
        std::vector<std::string> out = drain(c);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + k.body_after_id);
    }
    // Eight cases take the ids 2 to 9 and leave `expected_id` at 10, so this looks up id 9. The
    // semantic tokens case therefore has to stay last in the table.
    EXPECT_EQ(std::string(c->token_request_uris[expected_id - 1]), "file:///s/a.c");
}

// Covers two states before Ready: a client that was only created, and one whose initialize request
// has not been answered.
TEST_F(Requests, NothingIsSentUnlessReady) {
    EXPECT_EQ(lsp::request_definition(c, "/a.c", 0, 0), 0);
    lsp::initialize(c, "/");
    // Discards the initialize message, so the empty check below speaks only of the refused
    // requests.
    drain(c);
    EXPECT_EQ(lsp::request_hover(c, "/a.c", 0, 0), 0);
    EXPECT_EQ(lsp::request_workspace_symbols(c, "x"), 0);
    EXPECT_TRUE(drain(c).empty());
    // Initialize took id 1 without an entry in `pending`. An empty map and a next id of 2 together
    // show that the refused requests took no id.
    EXPECT_TRUE(c->pending.empty());
    EXPECT_EQ(c->next_id, 2);
}

// Tokens are asked for only from a server that offers whole-document tokens with a legend.
TEST_F(Requests, SemanticTokensNeedFullAndALegend) {
    // Full tokens are offered here but the legend is empty; further down it is the other way
    // round.
    ready(
        R"({"capabilities":{"semanticTokensProvider":{"legend":{"tokenTypes":[],"tokenModifiers":[]},"full":true}}})");
    EXPECT_EQ(lsp::request_semantic_tokens(c, "/a.c"), 0);
    // Capabilities come from the handshake, so the second case uses a new client instead of a
    // second initialize on the old one.
    lsp::destroy(c);
    c = lsp::create();
    ready(
        R"({"capabilities":{"semanticTokensProvider":{"legend":{"tokenTypes":["type"]},"full":false}}})");
    EXPECT_EQ(lsp::request_semantic_tokens(c, "/a.c"), 0);
    EXPECT_TRUE(drain(c).empty());
}

// Each reply gives one event, whatever its shape: a list, a single location or a link with target
// fields. For the link, targetRange decides (9, 4) and not targetSelectionRange (10, 1). A missing
// range gives 0, 0, and a result without a usable location gives an empty uri.
TEST_F(Requests, DefinitionRepliesOfEveryShape) {
    ready();
    struct Case {
        std::string result;
        std::string uri;
        int64_t line, col;
    } cases[] = {
        {R"([{"uri":"file:///b.c","range":{"start":{"line":4,"character":2}}}])", "file:///b.c", 4,
         2},
        {R"({"uri":"file:///b.c","range":{"start":{"line":1,"character":9}}})", "file:///b.c", 1,
         9},
        {R"([{"targetUri":"file:///t.c","targetRange":{"start":{"line":9,"character":4}},"targetSelectionRange":{"start":{"line":10,"character":1}}}])",
         "file:///t.c", 9, 4},
        {R"({"uri":"file:///m.c"})", "file:///m.c", 0, 0},
        {R"([[]])", "", 0, 0},
        {R"([])", "", 0, 0},
        {R"(null)", "", 0, 0},
        {R"({"targetUri":7})", "", 0, 0},
    };
    for (const Case& k : cases) {
        // A new request for each case, because an id is spent once its reply has been taken.
        int64_t id = lsp::request_definition(c, "/a.c", 0, 0);
        reply(id, k.result);
        auto ev = pop<lsp::Event_Definition>();
        EXPECT_EQ(ev.uri, k.uri) << k.result;
        EXPECT_EQ(ev.line, k.line) << k.result;
        EXPECT_EQ(ev.col, k.col) << k.result;
    }
}

// A reply is taken once: the same id again, or one nobody asked for, queues nothing.
TEST_F(Requests, AnsweredAndUnknownIdsAreIgnored) {
    ready();
    int64_t first = lsp::request_completion(c, "/a.c", 0, 0);
    int64_t second = lsp::request_completion(c, "/a.c", 0, 1);
    reply(first, R"([{"label":"a"}])");
    EXPECT_EQ(pop<lsp::Event_Completion>().request_id, first);
    reply(first, R"([{"label":"a"}])");
    reply(999, R"([{"label":"a"}])");
    lsp::feed(c, frame(R"({"jsonrpc":"2.0","id":")" + std::to_string(second) +
                       R"(","result":[]})")); // a string id is not the request's
    // Index 0 is the variant's first alternative, which stands for an empty queue here.
    EXPECT_EQ(lsp::pop_event(c).index(), 0u);
    // The reply with the string id did not use up the request, so a proper reply could still be
    // matched to it.
    EXPECT_EQ(c->pending.count(second), 1u);
}

// The parts of a content list are joined by a blank line and empty parts are dropped, so "a", "int
// x" and "" become "a\n\nint x". Without any contents the event still comes, with empty text.
TEST_F(Requests, HoverTextFromEachContentShape) {
    ready();
    struct Case {
        std::string result;
        std::string text;
    } cases[] = {
        {R"({"contents":["a",{"language":"c","value":"int x"},""]})", "a\n\nint x"},
        {R"({"contents":{"kind":"markdown","value":"**b**"}})", "**b**"},
        {R"({"contents":"plain"})", "plain"},
        {R"({"range":{}})", ""},
        {R"(null)", ""},
    };
    for (const Case& k : cases) {
        reply(lsp::request_hover(c, "/a.c", 0, 0), k.result);
        EXPECT_EQ(pop<lsp::Event_Hover>().text, k.text) << k.result;
    }
}

// The label takes labelDetails.detail as a suffix, so "foo" and "(a)" give "foo(a)". The
// description is preferred to the plain detail and kept untrimmed: " int " wins over "int". In the
// second item the description equals the suffix already shown, so its detail stays empty.
TEST_F(Requests, CompletionItemsAndTheirDetails) {
    ready();
    int64_t id = lsp::request_completion(c, "/a.c", 0, 0);
    reply(id, R"j({"isIncomplete":true,"items":[)j"
              R"j({"label":"foo","labelDetails":{"detail":"(a)","description":" int "},)j"
              R"j("detail":"int","kind":3},)j"
              R"j({"label":"foo","labelDetails":{"detail":"(a)","description":"(a)"}},)j"
              R"j({"label":"bar","detail":"  ","documentation":{"kind":"markdown","value":"doc"},)j"
              R"j("insertText":"bar()","sortText":"1","filterText":"ba","preselect":true,)j"
              R"j("tags":[1]},7,)j"
              R"j({"label":"old","deprecated":true,"documentation":"plain doc"}]})j");
    auto ev = pop<lsp::Event_Completion>();
    EXPECT_EQ(ev.request_id, id);
    // The list holds five entries; the bare 7 is not an object and is skipped without ending the
    // list.
    ASSERT_EQ(ev.items.size(), 4u);
    EXPECT_EQ(ev.items[0].label, "foo(a)");
    EXPECT_EQ(ev.items[0].detail, " int ");
    EXPECT_EQ(ev.items[0].kind, 3);
    EXPECT_EQ(ev.items[1].label, "foo(a)");
    EXPECT_EQ(ev.items[1].detail, "");
    EXPECT_EQ(ev.items[2].detail, "  ");
    EXPECT_EQ(ev.items[2].documentation, "doc");
    EXPECT_EQ(ev.items[2].insert_text, "bar()");
    EXPECT_EQ(ev.items[2].sort_text, "1");
    EXPECT_EQ(ev.items[2].filter_text, "ba");
    EXPECT_TRUE(ev.items[2].preselect);
    // Tag 1 is the protocol's deprecated tag; the item after this one uses the older boolean field
    // to the same effect.
    EXPECT_TRUE(ev.items[2].deprecated);
    EXPECT_TRUE(ev.items[3].deprecated);
    EXPECT_EQ(ev.items[3].documentation, "plain doc");
    EXPECT_FALSE(ev.items[3].preselect);
}

// A parameter label is either text or a start and end offset into the signature's label, the end
// excluded. In "f(a, b)" the pair [2,3] cuts out "a" and [5,6] cuts out "b".
TEST_F(Requests, SignatureParametersByLabelOrOffsets) {
    ready();
    int64_t id = lsp::request_signature_help(c, "/a.c", 0, 0);
    reply(id, R"j({"activeSignature":0,"activeParameter":1,"signatures":[)j"
              R"j({"label":"f(a, b)","parameters":[{"label":[2,3]},{"label":[5,6]},)j"
              R"j({"label":[5,9]},{"label":"z"},3]},)j"
              R"j({"label":"g()","activeParameter":"x"}]})j");
    auto ev = pop<lsp::Event_Signature_Help>();
    EXPECT_EQ(ev.request_id, id);
    EXPECT_EQ(ev.active_signature, 0);
    ASSERT_EQ(ev.signatures.size(), 2u);
    const lsp::Signature& f = ev.signatures[0];
    // Unusable parameters keep their place with an empty label: [5,9] runs past the seven
    // characters and 3 is not an object. Dropping them would shift the indices that the active
    // parameter refers to.
    ASSERT_EQ(f.parameter_labels.size(), 5u);
    EXPECT_EQ(f.parameter_labels[0], "a");
    EXPECT_EQ(f.parameter_labels[1], "b");
    EXPECT_EQ(f.parameter_labels[2], "");
    EXPECT_EQ(f.parameter_labels[3], "z");
    EXPECT_EQ(f.parameter_labels[4], "");
    // This signature names no active parameter of its own and takes the reply's 1. The next one
    // has a value that is not a number and gets -1.
    EXPECT_EQ(f.active_parameter, 1);
    EXPECT_EQ(ev.signatures[1].active_parameter, -1);
}

// Nested symbols come out as a flat list, each parent before its children. The position is the
// start of selectionRange when there is one, column 5 for "outer", and otherwise that of range,
// column 4 for "inner".
TEST_F(Requests, SymbolsFlattenInPreOrder) {
    ready();
    int64_t id = lsp::request_document_symbols(c, "/a.c");
    reply(
        id,
        R"([{"name":"outer","kind":12,"range":{"start":{"line":1,"character":0}},)"
        R"("selectionRange":{"start":{"line":1,"character":5}},"children":[)"
        R"({"name":"inner","kind":13,"range":{"start":{"line":2,"character":4}}}]},)"
        R"({"name":"info","kind":5,"location":{"uri":"file:///b.c","range":{"start":{"line":7,"character":3}}}}])");
    auto ev = pop<lsp::Event_Locations>();
    EXPECT_EQ(ev.kind, lsp::Event_Kind::DocumentSymbols);
    ASSERT_EQ(ev.items.size(), 3u);
    EXPECT_EQ(ev.items[0].name, "outer");
    EXPECT_EQ(ev.items[0].line, 1);
    EXPECT_EQ(ev.items[0].col, 5);
    EXPECT_EQ(ev.items[1].name, "inner");
    EXPECT_EQ(ev.items[1].col, 4);
    // An empty uri marks a symbol of the requested document; only the entry with its own location
    // carries one.
    EXPECT_EQ(ev.items[1].uri, "");
    EXPECT_EQ(ev.items[2].uri, "file:///b.c");
    EXPECT_EQ(ev.items[2].line, 7);
    EXPECT_EQ(ev.items[2].kind, 5);

    // More than the first 16 references: the list grows and keeps its order.
    std::string many = "[";
    // Each line number equals its index, so a lost or reordered item would show up in the loop at
    // the end.
    for (int i = 0; i < 40; i++)
        many += std::string(i ? "," : "") + R"({"uri":"file:///r.c","range":{"start":{"line":)" +
                std::to_string(i) + R"(,"character":1}}})";
    many += "]";
    reply(lsp::request_references(c, "/a.c", 0, 0), many);
    auto refs = pop<lsp::Event_Locations>();
    // References and document symbols arrive in the same event type and are told apart by `kind`.
    EXPECT_EQ(refs.kind, lsp::Event_Kind::References);
    ASSERT_EQ(refs.items.size(), 40u);
    for (int i = 0; i < 40; i++) EXPECT_EQ(refs.items[size_t(i)].line, i);
}

TEST_F(Requests, SemanticTokensDecodeRelativeGroups) {
    ready(semantic_caps);
    int64_t id = lsp::request_semantic_tokens(c, "/a.c");
    // Three groups and a stray number; the zero-length token still moves the position.
    reply(id, R"({"resultId":"r1","data":[1,2,3,1,0, 0,4,0,0,0, 0,3,5,0,1, 9]})");
    auto ev = pop<lsp::Event_Semantic_Tokens>();
    EXPECT_EQ(ev.request_id, id);
    EXPECT_EQ(ev.uri, "file:///a.c");
    EXPECT_TRUE(ev.has_result);
    EXPECT_EQ(ev.result_id, "r1");
    ASSERT_EQ(ev.items.size(), 2u);
    EXPECT_EQ(ev.items[0].line, 1);
    EXPECT_EQ(ev.items[0].col, 2);
    EXPECT_EQ(ev.items[0].length, 3);
    EXPECT_EQ(ev.items[1].line, 1);
    EXPECT_EQ(ev.items[1].col, 9);
    EXPECT_EQ(ev.items[1].length, 5);
    EXPECT_EQ(ev.items[1].mods, 1u);
    // Taking the reply also removes the recorded URI, so the map does not grow with the number of
    // requests.
    EXPECT_TRUE(c->token_request_uris.empty());

    // A reply to an id with no recorded document: no uri; an error reply: no result.
    int64_t other = lsp::request_semantic_tokens(c, "/b.c");
    // Removes the record while the request is still pending, to reach the case where the reply
    // cannot be matched to a document.
    c->token_request_uris.clear();
    reply(other, R"({"data":[]})");
    EXPECT_EQ(pop<lsp::Event_Semantic_Tokens>().uri, "");
    int64_t failed = lsp::request_semantic_tokens(c, "/b.c");
    lsp::feed(c, frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(failed) +
                       R"(,"error":{"code":-32603,"message":"no"}})"));
    auto err = pop<lsp::Event_Semantic_Tokens>();
    // An error still produces an event with the document's uri, so the failure can be tied to the
    // right editor.
    EXPECT_FALSE(err.has_result);
    EXPECT_EQ(err.uri, "file:///b.c");
}

// Deltas and lengths a peer sends near 2^63, past 2^64 or below 0 are clamped like any position,
// and so are the sums they make: no token wraps back to a small line or column.
TEST_F(Requests, SemanticTokenNumbersAreClamped) {
    ready(semantic_caps);
    int64_t id = lsp::request_semantic_tokens(c, "/a.c");
    // A changed line restarts the column: the second group clamps the line and takes column 5 as
    // it is. The next two add to that column and stay at the maximum. In the fifth the line cannot
    // grow further, but its delta is not zero, so the column restarts at 7. The negative deltas of
    // the last count as 0 and leave line and column unchanged.
    reply(id, R"({"data":[1,2,3,0,0, 9223372036854775807,5,4,0,0, 0,18446744073709551615,2,0,0,)"
              R"( 0,9223372036854775807,1,0,0, 1e300,7,9223372036854775807,0,0, -3,-4,5,0,0]})");
    auto ev = pop<lsp::Event_Semantic_Tokens>();
    constexpr int32_t max = 2147483647;
    struct Want {
        int32_t line, col, length;
    } want[] = {{1, 2, 3}, {max, 5, 4}, {max, max, 2}, {max, max, 1}, {max, 7, max}, {max, 7, 5}};
    ASSERT_EQ(ev.items.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(ev.items[i].line, want[i].line) << i;
        EXPECT_EQ(ev.items[i].col, want[i].col) << i;
        EXPECT_EQ(ev.items[i].length, want[i].length) << i;
    }
}

} // namespace
