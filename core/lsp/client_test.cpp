/*
 * Drives the language-server client with no server process behind it: framed JSON text goes in
 * through `feed`, and the tests then look at the state, the queued events and the bytes waiting to
 * go out. The order of calls matters, since `initialize` works only from Starting and its reply is
 * matched by id, so later steps depend on which ids were already used. Event contents are views
 * into an arena that the next `pop_event` releases, so a test reads or copies them before it pops
 * again. Some cases call the underscore helpers or set client fields by hand to reach a state
 * directly. The arena is also tested by itself, for what it keeps across a reset.
 */
#include "core/lsp/client.h"
#include "core/lsp/lsp_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lsp::testing::drain;
using lsp::testing::frame;

// The destructor frees the client even when an ASSERT leaves the test body early. Tests that need
// several clients, one for each table row, create and destroy their own beside this one.
struct Client_Fixture : testing::Test {
    lsp::Client* c = lsp::create();
    ~Client_Fixture() override { lsp::destroy(c); }

    // Initialize and answer it, leaving the client Ready with nothing queued.
    void make_ready(std::string_view result = R"({"capabilities":{}})") {
        // The handshake uses up id 1, so `next_id` is 2 afterwards. Tests that write `"id":2` into
        // a reply by hand depend on that.
        lsp::testing::make_ready(c, result);
    }
};

// The request body without its frame header; the tests pass it through `frame` before comparing.
// The comparison is byte for byte, so member order and the absence of spaces count, and a change
// to the announced capabilities has to be repeated here. The space in the root path appears as %20
// in `rootUri`.
const char* const expected_initialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null,)"
    R"("clientInfo":{"name":"editor"},"rootUri":"file:///home/u/my%20proj",)"
    R"("capabilities":{"general":{"positionEncodings":["utf-8","utf-16"]},)"
    R"("textDocument":{"publishDiagnostics":{"relatedInformation":false},"definition":{},)"
    R"("hover":{"contentFormat":["plaintext","markdown"]},"synchronization":{"didSave":true},)"
    R"("completion":{"completionItem":{"snippetSupport":false}},)"
    R"("signatureHelp":{"signatureInformation":{"parameterInformation":{"labelOffsetSupport":true}}},)"
    R"("semanticTokens":{"requests":{"full":true,"range":false},)"
    R"("tokenTypes":["namespace","type","class","enum","interface","struct","typeParameter",)"
    R"("parameter","variable","property","enumMember","event","function","method","macro",)"
    R"("keyword","modifier","comment","string","number","regexp","operator","decorator"],)"
    R"("tokenModifiers":["declaration","definition","readonly","static","deprecated",)"
    R"("abstract","async","modification","documentation","defaultLibrary"],)"
    R"("formats":["relative"],"overlappingTokenSupport":false,"multilineTokenSupport":false}}}}})";

// The buffer is larger than the whole message because `pop_outbound` moves no more than the buffer
// holds; with a smaller one a single call would return just the front part and the comparison
// would fail.
TEST_F(Client_Fixture, InitializeRequestIsByteExact) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->state, lsp::State::Starting);
    EXPECT_EQ(lsp::status_string(c), "lsp: starting");
    lsp::initialize(c, "/home/u/my proj");
    EXPECT_EQ(c->state, lsp::State::Initializing);
    EXPECT_EQ(c->initialize_id, 1);
    EXPECT_EQ(c->root_uri, "file:///home/u/my%20proj");
    char buf[8192];
    size_t n = lsp::pop_outbound(c, buf);
    std::string body = expected_initialize;
    EXPECT_EQ(std::string(buf, n), frame(body));

    // Only from Starting.
    lsp::initialize(c, "/other");
    // The refused second call must leave no trace: nothing is queued and no id is consumed, so
    // `next_id` stays at 2, the value the first call left.
    EXPECT_EQ(lsp::pop_outbound(c, buf), 0u);
    EXPECT_EQ(c->next_id, 2);
}

// Builds the expected text from the plain request by inserting the options right after the
// `rootUri` member. This also shows that the caller's JSON is sent as it was given and that the
// rest of the request does not change.
TEST_F(Client_Fixture, InitializationOptionsGoBeforeTheCapabilities) {
    lsp::initialize(c, "/home/u/my proj", R"({"tsserver":{"path":"/opt/ts/lib/tsserver.js"}})");
    char buf[8192];
    size_t n = lsp::pop_outbound(c, buf);
    std::string body = expected_initialize;
    const std::string_view before = R"("rootUri":"file:///home/u/my%20proj",)";
    body.insert(body.find(before) + before.size(),
                R"("initializationOptions":{"tsserver":{"path":"/opt/ts/lib/tsserver.js"}},)");
    EXPECT_EQ(std::string(buf, n), frame(body));
}

TEST_F(Client_Fixture, InitializeIgnoresNilArguments) {
    lsp::initialize(nullptr, "/x");
    lsp::initialize(c, nullptr);
    EXPECT_EQ(c->state, lsp::State::Starting);
    lsp::initialize(c, "");
    EXPECT_EQ(c->root_uri, "file:///");
}

// Mixes valid and odd entries in one reply to show how each list is filtered. The ids run on from
// the handshake: initialize took 1, so the request sent at the end carries 2.
TEST_F(Client_Fixture, ReadyAfterTheInitializeResultAndTheNextIdIsTwo) {
    lsp::initialize(c, "/src");
    drain(c);
    lsp::feed(
        c, frame(R"({"jsonrpc":"2.0","id":1,"result":{"serverInfo":{"name":"clangd",)"
                 R"("version":"14.0.6"},"capabilities":{"positionEncoding":"utf-8",)"
                 R"("completionProvider":{"triggerCharacters":[".","::",">",5]},)"
                 R"("semanticTokensProvider":{"legend":{"tokenTypes":["variable",7],)"
                 R"("tokenModifiers":["declaration"]},"full":{"delta":true},"range":false}}}})"));
    EXPECT_EQ(c->state, lsp::State::Ready);
    EXPECT_EQ(lsp::status_string(c), "lsp: ready (clangd 14.0.6)");
    EXPECT_TRUE(c->utf8_positions);
    // Of ".", "::", ">" and 5, the two one-character strings are kept. The field is a flat string
    // with one character per trigger, so "::" could not be told apart from two separate colons.
    EXPECT_EQ(c->trigger_characters, ".>");
    ASSERT_EQ(c->token_types.size(), 2u);
    EXPECT_EQ(c->token_types[0], "variable");
    // The number 7 in the legend becomes an empty name instead of being skipped. Semantic tokens
    // refer to their type by index, so dropping an entry would shift the names after it.
    EXPECT_EQ(c->token_types[1], "");
    // `full` came as an object, not as `true`; it turns on full requests, and its `delta` member
    // turns on deltas.
    EXPECT_TRUE(c->semantic_full);
    EXPECT_TRUE(c->semantic_delta);
    EXPECT_FALSE(c->semantic_range);
    // Reaching Ready queues the `initialized` notification. Draining it here keeps it out of the
    // later check on the shutdown request.
    EXPECT_EQ(drain(c),
              std::vector<std::string>{R"({"jsonrpc":"2.0","method":"initialized","params":{}})"});

    int64_t id = c->next_id++;
    lsp::_send_request(c, id, "shutdown", "null");
    EXPECT_EQ(drain(c), std::vector<std::string>{
                            R"({"jsonrpc":"2.0","id":2,"method":"shutdown","params":null})"});
}

// A result without `positionEncoding` switches to UTF-16, the protocol's default, while a failed
// or unmatched reply leaves `utf8_positions` at its initial true. The id 1.0 counts as 1, but the
// string "1" matches nothing, so the client goes on waiting in Initializing. A server without a
// name is shown as "server", even if it gave a version.
TEST_F(Client_Fixture, InitializeResultVariants) {
    struct Case {
        const char* reply;
        lsp::State state;
        const char* status;
        bool utf8;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"result":{"serverInfo":{"name":"x"}}})", lsp::State::Ready,
         "lsp: ready (x)", false},
        {R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"positionEncoding":"utf-16"}}})",
         lsp::State::Ready, "lsp: ready (server)", false},
        {R"({"jsonrpc":"2.0","id":1,"result":{"serverInfo":{"version":"1"}}})", lsp::State::Ready,
         "lsp: ready (server)", false},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":-1}})", lsp::State::Error,
         "lsp: error (initialize response had no result)", true},
        {R"({"jsonrpc":"2.0","id":1,"result":null})", lsp::State::Error,
         "lsp: error (initialize result is not an object)", true},
        {R"({"jsonrpc":"2.0","id":1.0,"result":{}})", lsp::State::Ready, "lsp: ready (server)",
         false},
        {R"({"jsonrpc":"2.0","id":"1","result":{}})", lsp::State::Initializing, "lsp: initializing",
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reply);
        // A new client for each row, because `initialize` does nothing once the state has left
        // Starting.
        lsp::Client* cl = lsp::create();
        lsp::initialize(cl, "/src");
        drain(cl);
        lsp::feed(cl, frame(k.reply));
        EXPECT_EQ(cl->state, k.state);
        EXPECT_EQ(lsp::status_string(cl), k.status);
        EXPECT_EQ(cl->utf8_positions, k.utf8);
        std::vector<std::string> out = drain(cl);
        // The one message expected in Ready is the `initialized` notification; a client that
        // failed or is still waiting must send nothing.
        EXPECT_EQ(out.size(), k.state == lsp::State::Ready ? 1u : 0u);
        lsp::destroy(cl);
    }
}

// Sets the fields directly, so states are covered without a handshake. `State` has a fixed
// underlying type, which makes 9 a valid value with no enumerator, and it must give "?". Empty
// details drop the parentheses altogether: the "(server)" seen after a handshake is not added by
// `status_string`.
TEST(ClientStatus, EveryState) {
    EXPECT_EQ(lsp::status_string(nullptr), "lsp: off");
    lsp::Client* c = lsp::create();
    struct Case {
        lsp::State state;
        const char* error;
        const char* info;
        const char* text;
    } cases[] = {
        {lsp::State::Ready, "", "", "lsp: ready"},
        {lsp::State::ShuttingDown, "", "", "lsp: shutting down"},
        {lsp::State::Stopped, "", "", "lsp: stopped"},
        {lsp::State::Error, "", "", "lsp: error"},
        {lsp::State::Error, "boom", "", "lsp: error (boom)"},
        {lsp::State(9), "", "", "lsp: ?"},
    };
    for (const Case& k : cases) {
        c->state = k.state;
        // Both texts are written for every row, so "boom" does not carry over into the row after
        // it.
        lsp::_set_str(c->error_text, k.error);
        lsp::_set_str(c->server_info, k.info);
        EXPECT_EQ(lsp::status_string(c), k.text);
    }
    lsp::destroy(c);
}

TEST(ClientJson, StringEscapes) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\t\tn\nr\r", R"("q\"b\\t\tn\nr\r")"},
        {std::string("\x01\x08\x0c\x1f", 4), R"("\u0001\u0008\u000c\u001f")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\x7f", "\"\x7f\""},
        {"\xC3\xA9\xE2\x82\xAC", "\"\xC3\xA9\xE2\x82\xAC\""},
        {"/", "\"/\""},
    };
    for (const Case& k : cases) {
        std::string out;
        lsp::_write_json_string(out, k.in);
        EXPECT_EQ(out, k.out);
    }
}

// The method is escaped as a JSON string, while `params` is inserted verbatim and so must already
// be valid JSON. Ten thousand digits form one valid number, a simple way to get a large body. Both
// messages must come out whole and in the order they were sent.
TEST_F(Client_Fixture, MethodNamesAreEscapedToo) {
    lsp::_send_notification(c, "a\"b\\\t\x01", "{}");
    lsp::_send_notification_heap(c, "big", std::string(10000, '1'));
    std::vector<std::string> out = drain(c);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], R"({"jsonrpc":"2.0","method":"a\"b\\\t\u0001","params":{}})");
    EXPECT_EQ(out[1],
              R"({"jsonrpc":"2.0","method":"big","params":)" + std::string(10000, '1') + "}");
}

// These clients were never initialized, so a wire error moves to Error even from Starting. A null
// status marks the row whose text ends in the JSON parser's own wording; for that one just the
// prefix is compared, `rfind` with position 0 acting as a starts-with test. The length 268435457
// is 2^28 + 1, and it is refused from the header alone, with no body bytes present.
TEST_F(Client_Fixture, FailuresOfTheWire) {
    struct Case {
        std::string bytes;
        const char* status;
    } cases[] = {
        {"Bogus: 1\r\n\r\n{}", "lsp: error (missing Content-Length header)"},
        {frame("{\"id\":"), nullptr},
        {frame("[1,2]"), "lsp: error (message is not a JSON object)"},
        {"Content-Length: 268435457\r\n\r\n",
         "lsp: error (Content-Length exceeds maximum frame size)"},
    };
    for (const Case& k : cases) {
        lsp::Client* cl = lsp::create();
        lsp::feed(cl, k.bytes);
        EXPECT_EQ(cl->state, lsp::State::Error);
        if (k.status)
            EXPECT_EQ(lsp::status_string(cl), k.status);
        else
            EXPECT_EQ(lsp::status_string(cl).rfind("lsp: error (json parse error: ", 0), 0u)
                << lsp::status_string(cl);
        lsp::destroy(cl);
    }
}

// A bad message does not stop the later ones of the same chunk; notifications still become
// events in Error.
TEST_F(Client_Fixture, LaterMessagesOfAChunkAreStillHandled) {
    // The text "nope" is bad JSON inside a correct frame, so the framer still knows where the next
    // message starts.
    std::string chunk = frame("nope") + frame(R"({"jsonrpc":"2.0","method":"window/logMessage",)"
                                              R"("params":{"type":3,"message":"hello"}})");
    lsp::feed(c, chunk);
    EXPECT_EQ(c->state, lsp::State::Error);
    const lsp::Event& e = lsp::pop_event(c);
    // Index 2 of the `Event` variant is `Event_Log`.
    ASSERT_EQ(e.index(), 2u);
    EXPECT_EQ(std::get<lsp::Event_Log>(e).message, "hello");
}

// Registers a hover request by hand under id 2, with no bytes sent. After `_fail` has emptied both
// maps, the reply to id 2 finds nothing pending and must not produce an event.
TEST_F(Client_Fixture, FailDropsPendingAndLateRepliesAreIgnored) {
    make_ready();
    int64_t id = c->next_id++;
    c->pending[id] = lsp::Request_Kind::Hover;
    c->token_request_uris.emplace(id, "file:///x");
    lsp::_fail(c, "gone");
    EXPECT_TRUE(c->pending.empty());
    EXPECT_TRUE(c->token_request_uris.empty());
    lsp::feed(c, frame(R"({"jsonrpc":"2.0","id":2,"result":null})"));
    EXPECT_EQ(lsp::pop_event(c).index(), 0u);
    EXPECT_EQ(c->next_id, 3); // ids are not reused after a failure
}

// Covers a request with a numeric id, one with a string id, a notification of a kind that yields
// no event, and an object with neither id nor method. An id together with a method marks a server
// request, so id 0 must not be taken for an answer to one of the client's own requests.
TEST_F(Client_Fixture, ServerRequestsAreNotAnswered) {
    make_ready();
    lsp::feed(
        c, frame(R"({"jsonrpc":"2.0","id":0,"method":"workspace/configuration",)"
                 R"("params":{"items":[]}})") +
               frame(R"({"jsonrpc":"2.0","id":"tok","method":"window/workDoneProgress/create"})") +
               frame(R"({"jsonrpc":"2.0","method":"$/progress","params":{}})") +
               frame(R"({"jsonrpc":"2.0"})"));
    EXPECT_EQ(c->state, lsp::State::Ready);
    EXPECT_EQ(lsp::pop_event(c).index(), 0u);
    EXPECT_TRUE(drain(c).empty());
}

// Sets up the shutdown by hand: `shutdown_id` holds the id that was sent, 2, and the reply is
// matched against it. The earlier drain removes the shutdown request, so `exit` is the one message
// left to compare.
TEST_F(Client_Fixture, ShutdownReplyWritesExit) {
    make_ready();
    c->shutdown_id = c->next_id++;
    lsp::_send_request(c, c->shutdown_id, "shutdown", "null");
    c->state = lsp::State::ShuttingDown;
    drain(c);
    lsp::feed(c, frame(R"({"jsonrpc":"2.0","id":2,"result":null})"));
    EXPECT_EQ(c->state, lsp::State::Stopped);
    EXPECT_EQ(drain(c),
              std::vector<std::string>{R"({"jsonrpc":"2.0","method":"exit","params":null})"});
}

// Eleven entries go in and nine come out: the one without an `end` and the bare 5 are dropped,
// while one with an empty `end` or no message is kept. A range that ends on another line is cut to
// one column, so 3:5 to 4:2 gives columns 5 to 6. Fractions are truncated, 9.7 to 9 and severity
// 4.9 to 4, which is Hint. A severity that is absent or not a number means Error, and a number
// outside 1 to 4 means Info.
TEST_F(Client_Fixture, DiagnosticsAreDecoded) {
    make_ready();
    lsp::feed(
        c,
        frame(R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{)"
              R"("uri":"file:///tmp/Foo.c","version":3,"diagnostics":[)"
              R"({"range":{"start":{"line":3,"character":5},"end":{"line":4,"character":2}},)"
              R"("severity":2,"message":"multi line"},)"
              R"({"range":{"start":{"line":1,"character":2}},"message":"no end"},)"
              R"({"range":{"start":{"line":1,"character":2},"end":{}},"message":"empty end"},)"
              R"({"range":{"start":{"line":0,"character":1},"end":{"line":0,"character":4}},)"
              R"("severity":0,"message":"zero"},)"
              R"({"range":{"start":{"line":0.0,"character":1},"end":{"line":0,"character":9.7}},)"
              R"("severity":7,"message":"seven"},)"
              R"({"range":{"start":{"line":0,"character":1},"end":{"line":0,"character":2}},)"
              R"("severity":1e30,"message":"huge"},)"
              R"({"range":{"start":{"line":0,"character":1},"end":{"line":0,"character":2}},)"
              R"("severity":-1e300,"message":"huge negative"},)"
              R"({"range":{"start":{"line":0,"character":1},"end":{"line":0,"character":2}},)"
              R"("severity":4.9,"message":"float"},)"
              R"({"range":{"start":{"line":2,"character":0},"end":{"line":2,"character":1}}},)"
              R"(5,)"
              R"({"range":{"start":{"line":2,"character":0},"end":{"line":2,"character":1}},)"
              R"("severity":"1","message":"text severity"}]}})"));
    const lsp::Event& e = lsp::pop_event(c);
    ASSERT_EQ(e.index(), 1u);
    const auto& d = std::get<lsp::Event_Diagnostics>(e);
    EXPECT_EQ(d.uri, "file:///tmp/Foo.c");
    EXPECT_NE(d._arena, nullptr);
    // The rows with 1e30 and -1e300 matter because converting a double that does not fit the
    // integer type is undefined in C++; the range has to be checked before the conversion.
    struct Want {
        int64_t line, col_start, col_end;
        lsp::Severity severity;
        const char* message;
    } want[] = {
        {3, 5, 6, lsp::Severity::Warning, "multi line"},
        {1, 2, 2, lsp::Severity::Error, "empty end"},
        {0, 1, 4, lsp::Severity::Info, "zero"},
        {0, 1, 9, lsp::Severity::Info, "seven"},
        {0, 1, 2, lsp::Severity::Info, "huge"},
        {0, 1, 2, lsp::Severity::Info, "huge negative"},
        {0, 1, 2, lsp::Severity::Hint, "float"},
        {2, 0, 1, lsp::Severity::Error, ""},
        {2, 0, 1, lsp::Severity::Error, "text severity"},
    };
    // An ASSERT, because the loop below indexes `d.items` by the length of `want`.
    ASSERT_EQ(d.items.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.items[i].line, want[i].line);
        EXPECT_EQ(d.items[i].col_start, want[i].col_start);
        EXPECT_EQ(d.items[i].col_end, want[i].col_end);
        EXPECT_EQ(d.items[i].severity, want[i].severity);
        EXPECT_EQ(d.items[i].message, want[i].message);
    }

    lsp::feed(c, frame(R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics",)"
                       R"("params":{"uri":"file:///a","diagnostics":[]}})") +
                     frame(R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics",)"
                           R"("params":{"diagnostics":[]}})"));
    // This pop releases the arena behind `d`, so the checks on the first event have to come before
    // it. An empty list still makes an event, which is how a server says that a document's earlier
    // diagnostics are gone.
    const lsp::Event& empty = lsp::pop_event(c);
    ASSERT_EQ(empty.index(), 1u);
    EXPECT_TRUE(std::get<lsp::Event_Diagnostics>(empty).items.empty());
    EXPECT_EQ(lsp::pop_event(c).index(), 0u); // no uri: nothing queued
}

// Both methods give the same kind of event. A message that is not a string, or `params` that is
// not an object, yields no event and does not disturb the messages around it. The client is still
// in Starting here, so logs are taken before the handshake.
TEST_F(Client_Fixture, LogMessagesAndShowMessagesAreEvents) {
    lsp::feed(
        c, frame(R"({"jsonrpc":"2.0","method":"window/showMessage","params":{"message":"a"}})") +
               frame(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"message":1}})") +
               frame(R"({"jsonrpc":"2.0","method":"window/logMessage","params":[]})") +
               frame(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"message":"b"}})"));
    std::vector<std::string> got;
    for (;;) {
        const lsp::Event& e = lsp::pop_event(c);
        if (e.index() == 0) break;
        // Copies the text into a `std::string`, since the view points into an arena that the next
        // pop releases.
        got.emplace_back(std::get<lsp::Event_Log>(e).message);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

// Each pop releases the arena of the event handed out before; the pool keeps at most 8.
TEST_F(Client_Fixture, ArenasTravelWithEventsAndArePooled) {
    std::string log =
        frame(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"message":"m"}})");
    lsp::feed(c, log + log + log);
    EXPECT_EQ(c->events.size(), 3u);
    EXPECT_TRUE(c->arena_pool.empty());
    lsp::pop_event(c);
    // The first pop has no earlier event to release, so the pool stays empty. From then on the
    // pool runs one behind the pops.
    EXPECT_EQ(c->arena_pool.size(), 0u);
    lsp::pop_event(c);
    EXPECT_EQ(c->arena_pool.size(), 1u);
    lsp::pop_event(c);
    EXPECT_EQ(c->arena_pool.size(), 2u);
    // A pop that finds the queue empty still releases the last event, which brings back the third
    // arena and clears `has_current`.
    EXPECT_EQ(lsp::pop_event(c).index(), 0u);
    EXPECT_EQ(c->arena_pool.size(), 3u);
    EXPECT_FALSE(c->has_current);

    std::string many;
    for (int i = 0; i < 12; i++) many += log;
    lsp::feed(c, many); // takes the 3 pooled arenas, makes 9 more
    EXPECT_TRUE(c->arena_pool.empty());
    // Goes on until the empty event, because that last pop is what releases the twelfth arena.
    // Twelve come back and the pool stops at eight.
    while (lsp::pop_event(c).index() != 0) {
    }
    EXPECT_EQ(c->arena_pool.size(), lsp::arena_pool_limit);

    // A message that queues nothing gives its arena straight back.
    lsp::feed(c, frame(R"({"jsonrpc":"2.0","method":"$/progress"})"));
    // The message borrows an arena from the full pool and returns it, so the count is the same as
    // before.
    EXPECT_EQ(c->arena_pool.size(), lsp::arena_pool_limit);
}

// The first address meets `arena_alignment` even though the caller asked for an alignment of 1.
// About 100 KB in small pieces needs at least two blocks, and the same load after a reset must end
// with the same number of blocks, not add to the old ones.
TEST(MessageArena, BlocksAreKeptAcrossResets) {
    lsp::Message_Arena a;
    void* p = a.allocate(10, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % lsp::arena_alignment, 0u);
    for (int i = 0; i < 100; i++) a.allocate(1000, 8);
    size_t blocks = a.block_count();
    EXPECT_GE(blocks, 2u);
    void* big = a.allocate(100000, 8);
    EXPECT_NE(big, nullptr);
    EXPECT_EQ(a.block_count(), blocks); // a large allocation has a block of its own
    a.reset();
    for (int i = 0; i < 100; i++) a.allocate(1000, 8);
    EXPECT_EQ(a.block_count(), blocks);
}

// A reset keeps the first block and gives the rest back; through the client, a large message
// leaves no arena holding more than one block once its event is consumed.
TEST(MessageArena, AResetKeepsOnlyTheFirstBlock) {
    lsp::Message_Arena a;
    void* first = a.allocate(10, 1);
    for (int i = 0; i < 1000; i++) a.allocate(1000, 8);
    EXPECT_GT(a.block_count(), 10u);
    a.reset();
    EXPECT_EQ(a.block_count(), 1u);
    EXPECT_EQ(a.allocate(10, 1), first); // the kept block is reused from its start
    for (int i = 0; i < 200; i++) a.allocate(1000, 8);
    EXPECT_GE(a.block_count(), 3u);
}

// Checks the same rule through the client: 20000 diagnostics make their arena grow, and it has to
// shrink again on its way back to the pool, or one large message would hold that memory for as
// long as the arena stays pooled.
TEST_F(Client_Fixture, ArenasHoldOneBlockAfterALargeMessage) {
    make_ready();
    std::string items;
    for (int i = 0; i < 20000; i++) {
        if (i) items += ",";
        items +=
            R"({"range":{"start":{"line":1,"character":2},"end":{"line":1,"character":3}},"message":"m"})";
    }
    lsp::feed(
        c,
        frame(
            R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"file:///a.c","diagnostics":[)" +
            items + "]}}"));
    // Copying the event copies the span, not the diagnostics behind it. `ev` can therefore be read
    // up to the next pop, and its items must not be touched after the loop below.
    lsp::Event ev = lsp::pop_event(c);
    ASSERT_TRUE(std::holds_alternative<lsp::Event_Diagnostics>(ev));
    EXPECT_EQ(std::get<lsp::Event_Diagnostics>(ev).items.size(), 20000u);
    while (lsp::pop_event(c).index() != 0) {
    }
    // Without this check an empty pool would let the loop pass without testing anything.
    ASSERT_FALSE(c->arena_pool.empty());
    for (lsp::Message_Arena* a : c->arena_pool) EXPECT_LE(a->block_count(), 1u);
}

// Boost.JSON limits nesting to 32 levels by default, so 200 nested arrays parse only if the client
// raises that limit. The state is enough to tell: a parse error would have moved it to Error.
TEST_F(Client_Fixture, DeepMessagesParse) {
    make_ready();
    std::string nested;
    for (int i = 0; i < 200; i++) nested += "[";
    for (int i = 0; i < 200; i++) nested += "]";
    lsp::feed(c, frame(R"({"jsonrpc":"2.0","method":"x","params":)" + nested + "}"));
    EXPECT_EQ(c->state, lsp::State::Ready);
}

} // namespace
