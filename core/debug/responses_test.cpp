/*
 * Feeds adapter replies and events to a debug client and checks the requests it sends, the events
 * it queues and the rows it keeps. Most tests start a session, stop it with a canned stack, and
 * then answer the captured requests by their sequence numbers. Calls to sent() and events()
 * between steps discard what is already known, so that later checks see only what the next reply
 * caused. The cases cover the chain from stop to locals, outdated replies, failures by kind,
 * evaluation, assignment, expansion and memory reads, and end with address parsing, which needs no
 * session.
 */
#include "core/debug/responses.h"

#include <gtest/gtest.h>

#include "core/debug/memview.h"
#include "core/debug/test_support.h"

using namespace debug_test;

namespace {

// Adds a lookup to the shared fixture, so that a test can answer a captured request without
// counting sequence numbers.
struct Responses : Dap {
    // The seq of the last request of that command among `s`.
    static int64_t seq(const std::vector<std::string>& s, std::string_view command) {
        // Walks from the back so that the newest request wins. The decrement sits in the condition
        // because i is unsigned: the body sees size-1 down to 0, and an empty list is never
        // indexed.
        for (size_t i = s.size(); i-- > 0;)
            if (command_of(s[i]) == command) return seq_of(s[i]);
        return -1;
    }
};

constexpr const char* one_frame =
    R"([{"id":11,"name":"main","line":7,"source":{"path":"C:\\src\\main.c"}},{"id":12,"name":"start","line":1}])";

} // namespace

// Follows one stop through the whole chain: frames, then scopes, then variables, and finally the
// value of a watch.
TEST_F(Responses, AStopFillsFramesLocalsAndWatches) {
    start();
    debug::add_watch(c, "count");
    auto s = stop_with(one_frame, "step", 5);
    EXPECT_EQ(c->state, debug::State::Paused);
    ASSERT_EQ(c->frames.size(), 2u);
    EXPECT_EQ(c->frames[0].file, "C:/src/main.c");
    EXPECT_EQ(c->frames[0].line, 6);
    EXPECT_EQ(c->frames[1].file, "");
    EXPECT_EQ(c->frames[1].line, 0);
    EXPECT_EQ(c->selected_frame_id, 11);
    EXPECT_EQ(c->selected_frame_name, "main");
    EXPECT_EQ(debug::status_string(c), "dbg: paused at main.c:7");
    EXPECT_EQ(events(), std::vector<std::string>{"paused C:/src/main.c:6 t5 step frames 2"});
    // One scopes request and one evaluate for the single watch, in that order. Both use frame 11,
    // the top of the stack.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(arguments_of(s[0]), R"({"frameId":11})");
    EXPECT_EQ(arguments_of(s[1]), R"({"expression":"count","frameId":11,"context":"watch"})");

    // Globals comes first and has a usable reference, so asking for 5 shows that the name match
    // beats the fallback.
    reply(
        seq(s, "scopes"), "scopes",
        R"({"scopes":[{"name":"Globals","variablesReference":4},{"name":"Locals","variablesReference":5}]})");
    auto v = sent();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(arguments_of(v[0]), R"({"variablesReference":5})");
    // The bare 7 between the two variables is not an object and must be skipped, which is why two
    // rows are expected and p is at index 1.
    reply(
        seq(v, "variables"), "variables",
        R"({"variables":[{"name":"i","value":"3","type":"int","variablesReference":0},7,{"name":"p","value":"0x10","type":"int *","variablesReference":9}]})");
    ASSERT_EQ(debug::locals().size(), 2u);
    EXPECT_EQ(debug::locals()[1].name, "p");
    EXPECT_EQ(debug::locals()[1].var_ref, 9);
    // The container is the scope's reference, 5, taken from the earlier scopes reply. The
    // variables reply itself does not contain it.
    EXPECT_EQ(debug::locals()[1].container_ref, 5);
    EXPECT_NE(debug::locals()[0].id, debug::locals()[1].id);

    // The watch was requested before the locals and is answered after them; the order of these
    // replies does not matter.
    reply(seq(s, "evaluate"), "evaluate", R"({"result":"42","type":"int","variablesReference":0})");
    EXPECT_EQ(debug::watches()[0].value, "42");
    EXPECT_EQ(debug::watches()[0].type, "int");
    EXPECT_FALSE(debug::watches()[0].is_error);
}

// Each case gives a list of scopes and the reference that should be requested next. In "hint wins"
// the expected 2 belongs to the scope named Local, which comes before the hinted one: the first
// match in the list is taken, whether by name or by hint.
TEST_F(Responses, ScopesChoiceOfTheLocals) {
    struct Case {
        const char* name;
        const char* scopes;
        int64_t ref; // 0: nothing requested
    } cases[] = {
        {"named Locals second",
         R"([{"name":"Registers","variablesReference":3},{"name":"Locals","variablesReference":4}])",
         4},
        {"first non-zero",
         R"([{"name":"A","variablesReference":0},{"name":"B","variablesReference":6},{"name":"C","variablesReference":7}])",
         6},
        {"hint wins",
         R"([{"name":"Local","variablesReference":2},{"name":"x","presentationHint":"locals","variablesReference":8}])",
         2},
        {"hint whatever the name",
         R"([{"name":"Statics","variablesReference":2},{"name":"x","presentationHint":"locals","variablesReference":8}])",
         8},
        {"lower case is not a name match",
         R"([{"name":"G","variablesReference":2},{"name":"locals","variablesReference":8}])", 2},
        {"Local is enough",
         R"([{"name":"G","variablesReference":2},{"name":"Local","variablesReference":8}])", 8},
        {"all zero", R"([{"name":"Locals","variablesReference":0}])", 0},
        {"not an array", R"(5)", 0},
    };
    for (const Case& k : cases) {
        start();
        auto s = stop_with(one_frame);
        // A leftover row, so that the cases with no usable scope prove that the locals are cleared
        // and were not merely empty from the start.
        debug::locals().push_back(debug::Var_Row{});
        // The scopes text is pasted in raw, which lets one case send the number 5 in place of an
        // array. It has to behave like an empty list.
        reply(seq(s, "scopes"), "scopes", std::string("{\"scopes\":") + k.scopes + "}");
        auto v = sent();
        if (k.ref) {
            ASSERT_EQ(v.size(), 1u) << k.name;
            EXPECT_EQ(arguments_of(v[0]), "{\"variablesReference\":" + std::to_string(k.ref) + "}")
                << k.name;
        } else {
            EXPECT_TRUE(v.empty()) << k.name;
            EXPECT_TRUE(debug::locals().empty()) << k.name;
        }
        // Every case gets a new client, so no frames, pending requests or generation numbers carry
        // over from the case before.
        debug::destroy(c);
        c = debug::create();
    }
}

// Checks that replies to requests from an earlier stop neither fill the locals nor cause further
// requests.
TEST_F(Responses, LateScopesAndVariablesRepliesAreDropped) {
    start();
    auto s = stop_with(one_frame);
    reply(seq(s, "scopes"), "scopes", R"({"scopes":[{"name":"Locals","variablesReference":5}]})");
    int64_t vars = seq(sent(), "variables");
    // The program runs on while the variables request is still unanswered, so its reply no longer
    // describes the current state.
    event("continued", R"({"threadId":1})");
    reply(vars, "variables", R"({"variables":[{"name":"i","value":"3"}]})");
    EXPECT_TRUE(debug::locals().empty());
    // A scopes reply of an older stop is dropped as well.
    auto s2 = stop_with(one_frame);
    // The second stop raises the generation, so the scopes request in s2 now carries an old number
    // while the one in s3 carries the current one.
    auto s3 = stop_with(one_frame);
    reply(seq(s2, "scopes"), "scopes", R"({"scopes":[{"name":"Locals","variablesReference":5}]})");
    EXPECT_TRUE(sent().empty());
    reply(seq(s3, "scopes"), "scopes", R"({"scopes":[{"name":"Locals","variablesReference":5}]})");
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Responses, AnEmptyStackStillPauses) {
    start();
    debug::add_watch(c, "x");
    auto s = stop_with("[]");
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(c->state, debug::State::Paused);
    EXPECT_EQ(c->selected_frame, -1);
    EXPECT_EQ(events(), std::vector<std::string>{"paused :0 t1 step frames 0"});
}

// Goes through a failed stack trace, a failed step and replies that match no request, checking the
// state and the log after each.
TEST_F(Responses, FailureRepliesAreLoggedAndHandledByKind) {
    start();
    event("stopped", R"({"reason":"step","threadId":1})");
    int64_t st = seq(sent(), "stackTrace");
    // The text comes from body.error.format here, while the failed step below uses the top-level
    // message, so both sources are covered.
    reply(st, "stackTrace", R"({"error":{"id":1,"format":"no thread"}})", false);
    EXPECT_EQ(c->state, debug::State::Paused);
    EXPECT_FALSE(c->stop_pending);
    // The log line is the only event: the client is paused, but no paused event is queued without
    // frames.
    EXPECT_EQ(events(),
              std::vector<std::string>{"output console:dap stackTrace failed: no thread"});
    EXPECT_TRUE(debug::output_text(c).ends_with("dap stackTrace failed: no thread\n"));

    // A failed step leaves the client paused with an empty stack until the next stop.
    stop_with(one_frame);
    debug::resume(c, "stepIn", debug::Request_Kind::StepIn);
    EXPECT_EQ(c->state, debug::State::Running);
    int64_t step = seq(sent(), "stepIn");
    // Written out in full because the error text has to sit in the top-level message field,
    // outside the body.
    feed(R"({"seq":0,"type":"response","request_seq":)" + std::to_string(step) +
         R"(,"success":false,"command":"stepIn","message":"cannot step"})");
    EXPECT_EQ(c->state, debug::State::Paused);
    EXPECT_TRUE(c->frames.empty());

    // Replies to nothing: a success does nothing, a failure is still logged.
    events();
    reply(0, "threads", R"({"threads":[]})");
    // No request has this number and the body holds no error text, so the log line ends right
    // after the colon.
    reply(4242, "evaluate", "{}", false);
    EXPECT_EQ(events(), std::vector<std::string>{"output console:dap evaluate failed: "});
    EXPECT_EQ(c->state, debug::State::Paused);
}

// A refused launch ends in the Error state, unlike a failed step, which returns to Paused. The
// status text joins the command and the adapter's message.
TEST_F(Responses, AFailedLaunchIsFatal) {
    debug::initialize(c, "/no/such", "/", {});
    sent();
    reply(1, "initialize", R"({"supportsSetVariable":false})");
    feed(
        R"({"seq":0,"type":"response","request_seq":2,"success":false,"command":"launch","message":"the program does not exist"})");
    EXPECT_EQ(c->state, debug::State::Error);
    EXPECT_EQ(debug::status_string(c), "dbg: error (launch: the program does not exist)");
}

// Runs evaluations of the three user kinds and compares each queued result in its printed form:
// outcome, hover or inline mark, text, type in brackets, then the reference. Missing fields show
// up as an empty type and reference 0.
TEST_F(Responses, UserEvaluationsBecomeResults) {
    start();
    stop_with(one_frame);
    // Drops the paused event of the stop, so that the not-empty check in the loop concerns this
    // evaluation alone.
    events();
    struct Case {
        debug::Request_Kind kind;
        const char* body;
        bool success;
        const char* seen;
    } cases[] = {
        {debug::Request_Kind::EvaluateUser, R"({"result":"5","type":"int","variablesReference":0})",
         true, "eval ok 5 (int) ref 0"},
        {debug::Request_Kind::EvaluateHover,
         R"({"result":"{...}","type":"S","variablesReference":7})", true,
         "eval ok hover {...} (S) ref 7"},
        {debug::Request_Kind::EvaluateInline, R"({"result":"3"})", true,
         "eval ok inline 3 () ref 0"},
        {debug::Request_Kind::EvaluateUser, R"({"error":{"format":"no such variable"}})", false,
         "eval fail no such variable () ref 0"},
        {debug::Request_Kind::EvaluateHover, R"({})", false, "eval fail hover  () ref 0"},
        // The repl's own result line gives way to its value.
        {debug::Request_Kind::EvaluateUser, R"({"result":"(int) $0 = 7","type":"int"})", true,
         "eval ok 7 (int) ref 0"},
        {debug::Request_Kind::EvaluateUser,
         R"({"result":"(char (*)[3]) $12 = 0x7ffc","type":"char (*)[3]"})", true,
         "eval ok 0x7ffc (char (*)[3]) ref 0"},
        {debug::Request_Kind::EvaluateUser, R"({"result":"(x) $ = 1"})", true,
         "eval ok (x) $ = 1 () ref 0"},
        {debug::Request_Kind::EvaluateUser, R"({"result":"(a) $1 == 2"})", true,
         "eval ok (a) $1 == 2 () ref 0"},
        {debug::Request_Kind::EvaluateHover, R"({"result":"(int) $0 = 7"})", true,
         "eval ok hover (int) $0 = 7 () ref 0"},
    };
    for (const Case& k : cases) {
        int64_t s = debug::_request(c, "evaluate", "{}", k.kind);
        reply(s, "evaluate", k.body, k.success);
        auto e = events();
        ASSERT_FALSE(e.empty());
        // A failure queues its log line first and the result after it, so the last event is the
        // one to compare.
        EXPECT_EQ(e.back(), k.seen);
    }
}

// Edits a local and then a watch, checking what the reply writes into the row and which requests
// follow.
TEST_F(Responses, SetRepliesUpdateTheirRowsAndRefresh) {
    start();
    debug::add_watch(c, "w");
    auto s = stop_with(one_frame);
    reply(seq(s, "scopes"), "scopes", R"({"scopes":[{"name":"Locals","variablesReference":5}]})");
    reply(seq(sent(), "variables"), "variables",
          R"({"variables":[{"name":"i","value":"3","type":"int","variablesReference":4}]})");
    // Set directly, because the adapter's initialize reply is not what this test is about.
    c->supports_set_variable = true;
    uint32_t id = debug::locals()[0].id;
    ASSERT_TRUE(debug::set_variable(c, 5, "i", "9", debug::Row_Ref_Kind::Local, id));
    auto set = sent();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(arguments_of(set[0]), R"({"variablesReference":5,"name":"i","value":"9"})");
    // The reply has no type and a reference of 0, so only the value may change in the row.
    reply(seq_of(set[0]), "setVariable", R"({"value":"9","variablesReference":0})");
    EXPECT_EQ(debug::locals()[0].value, "9");
    EXPECT_EQ(debug::locals()[0].type, "int"); // an empty type keeps the old one
    EXPECT_EQ(debug::locals()[0].var_ref, 4);  // a reference of 0 keeps the old one
    // The assignment triggers a refresh: scopes for the selected frame, then one evaluate for the
    // one watch.
    EXPECT_EQ(commands(), (std::vector<std::string>{"scopes", "evaluate"}));

    c->supports_set_expression = true;
    uint32_t wid = debug::watches()[0].id;
    ASSERT_TRUE(debug::set_expression(c, "w", "1", wid));
    auto se = sent();
    EXPECT_EQ(arguments_of(se[0]), R"({"expression":"w","value":"1","frameId":11})");
    reply(seq_of(se[0]), "setExpression", R"({"value":"1","type":"long","variablesReference":3})");
    EXPECT_EQ(debug::watches()[0].value, "1");
    // The watch takes the reference 3 from the reply, so it can be expanded with it.
    EXPECT_EQ(debug::watches()[0].var_ref, 3);
}

// A watch that can't be evaluated in one frame shows the error and loses its type, but keeps its
// last reference.
TEST_F(Responses, WatchFailuresKeepTheReference) {
    start();
    debug::add_watch(c, "p");
    auto s = stop_with(one_frame);
    reply(seq(s, "evaluate"), "evaluate",
          R"({"result":"0x1","type":"int *","variablesReference":8})");
    EXPECT_EQ(debug::watches()[0].var_ref, 8);
    // Selecting the other frame makes the client evaluate the watch again, which gives the test a
    // second request to fail.
    debug::select_frame(c, 1);
    auto again = sent();
    reply(seq(again, "evaluate"), "evaluate", R"({"error":{"format":"not in scope"}})", false);
    const debug::Watch& w = debug::watches()[0];
    EXPECT_TRUE(w.is_error);
    EXPECT_EQ(w.value, "not in scope");
    EXPECT_EQ(w.type, "");
    EXPECT_EQ(w.var_ref, 8);
}

// A good reply puts the children directly below their row; a failed one takes back the pending
// mark so that the row is no longer waiting.
TEST_F(Responses, ExpansionRepliesSpliceOrCancel) {
    start();
    auto s = stop_with(one_frame);
    reply(seq(s, "scopes"), "scopes", R"({"scopes":[{"name":"Locals","variablesReference":5}]})");
    reply(
        seq(sent(), "variables"), "variables",
        R"({"variables":[{"name":"s","value":"{...}","variablesReference":21},{"name":"t","value":"{...}","variablesReference":22}]})");
    debug::Var_Row& row = debug::locals()[0];
    // Marked by hand before the request, because the reply finds its row by the pending flag and
    // the token together. The same token goes out as the request's key.
    row.pending_expand = true;
    row.token = debug::_new_row_id();
    debug::_request_variables(c, 21, row.token, debug::Request_Kind::ExpandLocal);
    int64_t ex = seq(sent(), "variables");
    reply(
        ex, "variables",
        R"({"variables":[{"name":"a","value":"1","type":"int"},{"name":"b","value":"2","variablesReference":30}]})");
    // Two rows plus two children: s, a, b, t. The child's container is 21, the reference of s, and
    // t has moved from index 1 to 3.
    ASSERT_EQ(debug::locals().size(), 4u);
    EXPECT_TRUE(debug::locals()[0].expanded);
    EXPECT_EQ(debug::locals()[1].name, "a");
    EXPECT_EQ(debug::locals()[1].depth, 1);
    EXPECT_EQ(debug::locals()[2].container_ref, 21);
    EXPECT_EQ(debug::locals()[3].name, "t");

    debug::Var_Row& t = debug::locals()[3];
    t.pending_expand = true;
    t.token = debug::_new_row_id();
    debug::_request_variables(c, 22, t.token, debug::Request_Kind::ExpandLocal);
    reply(seq(sent(), "variables"), "variables", "{}", false);
    // Read through the list again by index. The token is back at 0, so a later reply with the old
    // token matches nothing.
    EXPECT_FALSE(debug::locals()[3].pending_expand);
    EXPECT_EQ(debug::locals()[3].token, 0u);
}

// Covers the request a read sends, the decoding of its reply, and the generation check.
TEST_F(Responses, ReadMemoryRepliesAreDecoded) {
    start();
    stop_with(one_frame);
    events();
    c->supports_read_memory = true;
    c->mem_count = 16;
    // Address 0x10 is 16, and 16 - 32 would be -16. The request expects 0x0, so the start is held
    // at zero and does not wrap round to a huge address.
    c->mem_offset = -32;
    debug::_mem_read(c, 0x10);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(arguments_of(s[0]), R"({"memoryReference":"0x0","offset":0,"count":16})");
    struct Case {
        const char* body;
        const char* seen;
    } cases[] = {
        {R"({"address":"0x1000","data":"aGVsbG8=","unreadableBytes":3})",
         "mem ok 4096 5 bytes 3 unreadable "},
        {R"({"address":"zz","data":""})", "mem ok 0 0 bytes 0 unreadable "},
        // Counts and data beyond the 16 bytes asked for are cut to them.
        {R"({"address":"0x1000","data":"aGVsbG8=","unreadableBytes":4611686018427387904})",
         "mem ok 4096 5 bytes 11 unreadable "},
        {R"({"address":"0x1000","data":"aGVsbG8=","unreadableBytes":-4611686018427387904})",
         "mem ok 4096 5 bytes 0 unreadable "},
        {R"({"address":"0x1000","data":"QUJDREVGR0hJSktMTU5PUFFSU1RVVldY","unreadableBytes":9})",
         "mem ok 4096 16 bytes 0 unreadable "},
        {R"({"address":"0x1000","data":"aGVsb"})",
         "mem fail 0 0 bytes 0 unreadable readMemory: undecodable data"},
        {R"({"address":"0x1000","data":"aG!s"})",
         "mem fail 0 0 bytes 0 unreadable readMemory: undecodable data"},
    };
    // The reads are all for 16 bytes. Five decoded bytes leave room for 11 unreadable ones, so the
    // huge count is cut to 11 and the negative one to 0; a full 16 bytes leave room for none. An
    // unparsable address is reported as 0 without failing the read, but bad base64 fails it: one
    // text has five characters, which is no multiple of four, and the other contains a character
    // outside the alphabet.
    for (const Case& k : cases) {
        int64_t r = debug::_request(c, "readMemory", "{}", debug::Request_Kind::ReadMemory,
                                    c->mem_generation);
        reply(r, "readMemory", k.body);
        EXPECT_EQ(events(), std::vector<std::string>{k.seen});
    }
    // A reply for an older read is dropped, success or failure.
    int64_t r =
        debug::_request(c, "readMemory", "{}", debug::Request_Kind::ReadMemory, c->mem_generation);
    // Stands in for a newer read, leaving the request just made one generation behind.
    ++c->mem_generation;
    reply(r, "readMemory", R"({"address":"0x1","data":"AA=="})");
    EXPECT_TRUE(events().empty());
    int64_t f =
        debug::_request(c, "readMemory", "{}", debug::Request_Kind::ReadMemory, c->mem_generation);
    // This request was made after the change and carries the current generation, so its failure is
    // reported, with empty text.
    reply(f, "readMemory", "{}", false);
    EXPECT_EQ(events().back(), "mem fail 0 0 bytes 0 unreadable ");
}

// Lists the accepted spellings: surrounding spaces, a plus sign, underscores between digits, and
// base prefixes, where 0z10 gives 12. The largest 64-bit value still parses and one more is
// refused, as are an empty text, a prefix without digits, a stray letter and a minus sign.
TEST_F(Responses, AddressesParseInEveryBase) {
    struct Case {
        const char* text;
        uint64_t value;
        bool ok;
    } cases[] = {
        {" 0x1F ", 31, true},
        {"+42", 42, true},
        {"0b101", 5, true},
        {"0o17", 15, true},
        {"0d19", 19, true},
        {"0z10", 12, true},
        {"1_000", 1000, true},
        {"0xffffffffffffffff", UINT64_MAX, true},
        {"0x10000000000000000", 0, false},
        {"", 0, false},
        {"0x", 0, false},
        {"12a", 0, false},
        {"-1", 0, false},
    };
    for (const Case& k : cases) {
        debug::Parsed_Address a = debug::_parse_address(k.text);
        EXPECT_EQ(a.ok, k.ok) << k.text;
        // The value is compared only for a successful parse, so what a failed one leaves in it is
        // not laid down here.
        if (k.ok) {
            EXPECT_EQ(a.value, k.value) << k.text;
        }
    }
}
