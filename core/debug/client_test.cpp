/*
 * Plays the debug adapter against a client and compares what comes back: request bytes, state,
 * events and the output log. Messages go in through the fixture's helpers or through Deliver,
 * which can take the same bytes down either input route. Reading the sent requests or the events
 * also empties them, so a check sees only what came since the last one. Replies are matched to
 * requests by seq, which counts up from 1 for a new client.
 */
#include "core/debug/client.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

#include "core/debug/inbound.h"
#include "core/debug/test_support.h"

using namespace debug_test;

namespace {

// Adds nothing to the fixture but the suite's name. Inside this file the plain name means the
// fixture, so the type under test is written debug::Client.
struct Client : Dap {};

// Compared byte for byte, so the order of the fields matters as much as their values.
constexpr std::string_view expected_initialize =
    R"({"seq":1,"type":"request","command":"initialize","arguments":{"clientID":"editor","clientName":"editor","adapterID":"lldb","locale":"en-us","linesStartAt1":true,"columnsStartAt1":true,"pathFormat":"path","supportsVariableType":true,"supportsMemoryReferences":true,"supportsRunInTerminalRequest":false}})";

} // namespace

// Both requests go out at once, launch without waiting for the initialize reply, while the
// breakpoints are held back until the adapter says it is initialized.
TEST_F(Client, StartsWithInitializeAndLaunchThenConfiguresOnInitialized) {
    // Lines are zero-based here and one-based on the wire: 9 is sent as 10 below.
    debug::toggle_breakpoint("/src/a.c", 9);
    debug::toggle_breakpoint("/src/b.c", 0);
    std::string_view args[] = {"--port", "8080", "two words"};
    debug::initialize(c, "/work/app", "/work", args);
    std::string bytes = drain(c);
    // The exact bytes on the wire: header, then the envelope in its fixed order.
    std::string first = framed(expected_initialize);
    // Checked before substr, so that output that is too short stops the test here.
    ASSERT_GE(bytes.size(), first.size());
    EXPECT_EQ(bytes.substr(0, first.size()), first);
    auto b = bodies(bytes);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(seq_of(b[1]), 2);
    EXPECT_EQ(command_of(b[1]), "launch");
    EXPECT_EQ(c->initialize_seq, 1);
    EXPECT_EQ(c->launch_seq, 2);
    std::string_view launch = b[1];
    // Only the two ends of the launch body are compared; the long script between them is pinned by
    // its decoded length in the next test.
    EXPECT_TRUE(launch.starts_with(
        R"({"seq":2,"type":"request","command":"launch","arguments":{"program":"/work/app","cwd":"/work","args":["--port","8080","two words"],"initCommands":["script exec(\"def __odin_str(valobj, d):\\n dch = )"));
    EXPECT_TRUE(
        launch.ends_with(R"(","type summary add string -F __odin_str"],"stopOnEntry":false}})"));
    EXPECT_EQ(c->state, debug::State::Starting);

    // The adapter talks before it is initialized; every message it sends carries seq 0.
    event("output", R"({"category":"console","output":"Running initCommands:\n"})");
    // Answers seq 1, the initialize request. The capabilities are stored, but the reply alone
    // makes the client send nothing.
    reply(1, "initialize",
          R"({"supportsSetVariable":true,"supportsConfigurationDoneRequest":true})");
    EXPECT_TRUE(sent().empty());
    event("initialized");
    auto s = sent();
    // One setBreakpoints for each file with breakpoints, then configurationDone last, so the
    // program cannot start before its breakpoints are known. The numbers run on from the launch:
    // 3, 4, 5.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(
        s[0],
        R"({"seq":3,"type":"request","command":"setBreakpoints","arguments":{"source":{"path":"/src/a.c"},"breakpoints":[{"line":10}],"sourceModified":false}})");
    EXPECT_EQ(command_of(s[1]), "setBreakpoints");
    EXPECT_EQ(seq_of(s[1]), 4);
    EXPECT_EQ(s[2], R"({"seq":5,"type":"request","command":"configurationDone","arguments":{}})");
    EXPECT_EQ(c->configuration_done_seq, 5);
    // Running is entered once configurationDone is queued; no reply to it has been fed.
    EXPECT_EQ(c->state, debug::State::Running);
    EXPECT_TRUE(c->supports_set_variable);
    EXPECT_FALSE(c->supports_read_memory); // lldb-dap does not announce readMemory
    EXPECT_EQ(events(), std::vector<std::string>{"output console:Running initCommands:\n"});
}

// Reads the launch arguments as decoded JSON: an empty working directory leaves the key out, while
// an empty argument list is still sent as an empty array.
TEST_F(Client, TheInitCommandsAreSentAsGiven) {
    debug::initialize(c, "p", "", {});
    auto b = bodies(drain(c));
    ASSERT_EQ(b.size(), 2u);
    auto launch = parsed(b[1]);
    const auto& a = launch["arguments"].as_object();
    EXPECT_FALSE(a.contains("cwd"));
    EXPECT_TRUE(a.at("args").as_array().empty());
    const auto& cmds = a.at("initCommands").as_array();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].as_string().size(), 498u);
    EXPECT_EQ(cmds[1].as_string(), "type summary add string -F __odin_str");
    // Only while starting.
    c->state = debug::State::Running;
    // A second initialize outside the starting state queues no request at all.
    debug::initialize(c, "p", "", {});
    EXPECT_TRUE(drain(c).empty());
}

TEST_F(Client, JsonStringsEscapeControlBytesAndKeepUtf8) {
    std::pmr::string out;
    debug::_write_json_string(out, std::string_view("a\tb\nc\rd\"e\\f\x01g\x1fh\x7f\xc3\xa9", 18));
    EXPECT_EQ(out, "\"a\\tb\\nc\\rd\\\"e\\\\f\\u0001g\\u001fh\x7f\xc3\xa9\"");
}

// The two ways a client is handed an adapter's bytes: framed and parsed by the client itself, or
// framed and parsed where they are read (the reader thread's Inbound) and carried out with
// feed_decoded. Each behaviour below holds for both.
enum class Route { Feed, Decoded };
constexpr Route routes[] = {Route::Feed, Route::Decoded};
const char* name_of(Route r) {
    return r == Route::Feed ? "feed" : "decoded";
}
// Hides the route from the tests. The Inbound lives as long as the Deliver, so a message split
// over several calls is completed on the decoded route too; use one Deliver for one client's
// stream.
struct Deliver {
    Route route;
    debug::Inbound in;
    explicit Deliver(Route r) : route(r) {}
    void operator()(debug::Client* c, std::string_view bytes) {
        if (route == Route::Feed) return debug::feed(c, bytes);
        // Everything the bytes complete is collected first and carried out afterwards in the same
        // order. feed_decoded takes each message, so nothing is freed here.
        std::vector<debug::Decoded*> got;
        debug::inbound_feed(
            in, bytes,
            [](void* v, debug::Decoded* d) {
                // The sink is a plain function pointer, so the lambda captures nothing and reaches
                // the vector through the context.
                static_cast<std::vector<debug::Decoded*>*>(v)->push_back(d);
            },
            &got);
        for (debug::Decoded* d : got) debug::feed_decoded(c, d);
    }
    // Unfinished bytes wait in the client's own framer on one route and in the Inbound's on the
    // other.
    size_t buffered(const debug::Client* c) const {
        return jsonrpc::buffered(route == Route::Feed ? c->framer : in.framer);
    }
};

TEST_F(Client, MessagesAreHandledWhenWholeWhateverTheChunks) {
    for (Route route : routes) {
        // A fresh client for each route; otherwise the log checked at the end would still hold the
        // first route's text.
        debug::destroy(c);
        c = debug::create();
        start();
        Deliver deliver(route);
        std::string one =
            framed(R"({"seq":0,"type":"event","event":"output","body":{"output":"one"}})");
        std::string two =
            framed(R"({"seq":0,"type":"event","event":"output","body":{"output":"two"}})");
        deliver(c, one + two);
        EXPECT_EQ(events(), (std::vector<std::string>{"output :one", "output :two"}))
            << name_of(route);
        // The cuts at 5 and 25 fall inside the 22-byte header and then three bytes into the body,
        // so neither a partial header nor a partial body may produce an event.
        deliver(c, two.substr(0, 5));
        deliver(c, two.substr(5, 20));
        EXPECT_TRUE(events().empty()) << name_of(route);
        deliver(c, two.substr(25));
        EXPECT_EQ(events(), std::vector<std::string>{"output :two"}) << name_of(route);
        // Popping events does not take text out of the log: it holds both messages of the first
        // chunk and the one sent in pieces.
        EXPECT_EQ(debug::output_text(c), "onetwotwo") << name_of(route);
    }
}

TEST_F(Client, BadInputPutsTheClientInError) {
    // One failure for each stage: no length to frame by, a whole frame whose JSON breaks off, and
    // valid JSON of the wrong kind.
    struct Case {
        std::string bytes;
        std::string error;
    } cases[] = {
        {"Content-Type: x\r\n\r\n{}", "missing Content-Length header"},
        {framed("{\"type\":"), "json parse error: "},
        {framed("[1,2]"), "message is not a JSON object"},
    };
    for (Route route : routes) {
        for (const Case& k : cases) {
            debug::Client* d = debug::create();
            Deliver deliver(route);
            deliver(d, k.bytes);
            EXPECT_EQ(d->state, debug::State::Error) << k.error << " " << name_of(route);
            // Only the start is compared, since the parser's own wording follows the JSON prefix.
            EXPECT_TRUE(d->error_text.starts_with(k.error)) << d->error_text;
            EXPECT_EQ(debug::status_string(d), "dbg: error (" + std::string(d->error_text) + ")");
            debug::destroy(d);
        }
        // After a bad body the messages that follow are still handled.
        debug::destroy(c);
        c = debug::create();
        Deliver deliver(route);
        // The length of the bad body is known, so the next frame is still found. Its event is
        // queued although the state stays Error.
        deliver(c, framed("nope") +
                       framed(R"({"type":"event","event":"exited","body":{"exitCode":3}})"));
        EXPECT_EQ(c->state, debug::State::Error) << name_of(route);
        EXPECT_EQ(events(), std::vector<std::string>{"exited 3"}) << name_of(route);
    }
}

// A header no frame can follow (a length of 2^62, a header block that never ends): the client
// fails with the framer's reason at once, and what the adapter sends after it is dropped, not
// held, however much it is.
TEST_F(Client, AnUnusableHeaderFailsAtOnceAndNothingAfterItIsHeld) {
    // The second length overflows 64 bits and must give the same reason as one that merely is too
    // large. The third header is already over the limit, so it fails without waiting for its end.
    struct Case {
        std::string bytes;
        std::string error;
    } cases[] = {
        {"Content-Length: 4611686018427387904\r\n\r\n",
         "Content-Length exceeds maximum frame size"},
        {"Content-Length: 99999999999999999999999\r\n\r\n{}",
         "Content-Length exceeds maximum frame size"},
        {"X-Pad: " + std::string(jsonrpc::max_header_size, 'x'),
         "header block exceeds maximum size"},
    };
    const std::string more(size_t{1} << 20, 'm');
    for (Route route : routes) {
        for (const Case& k : cases) {
            debug::Client* d = debug::create();
            Deliver deliver(route);
            deliver(d, k.bytes);
            EXPECT_EQ(d->state, debug::State::Error) << k.error << " " << name_of(route);
            EXPECT_EQ(std::string(d->error_text), k.error);
            // Fifteen mebibytes of filler with one well-formed frame in the middle: even that
            // frame must not bring the stream back.
            for (int i = 0; i < 16; ++i)
                deliver(d,
                        i == 8 ? framed(R"({"type":"event","event":"exited","body":{}})") : more);
            EXPECT_EQ(deliver.buffered(d), 0u) << k.error << " " << name_of(route);
            // The first reason is kept; later bytes do not replace it.
            EXPECT_EQ(std::string(d->error_text), k.error);
            EXPECT_EQ(debug::pop_event(d), nullptr) << "nothing after the bad header is framed";
            debug::destroy(d);
        }
    }
}

TEST_F(Client, StoppedAsksForTheStackOfItsThread) {
    // A missing or unusable threadId falls back to thread 1, while a float with a whole value,
    // such as 7.0, is accepted.
    struct Case {
        const char* body;
        int64_t thread;
    } cases[] = {
        {R"({"reason":"step"})", 1},
        {R"({"reason":"step","threadId":7.0})", 7},
        {R"({"reason":"step","threadId":"x"})", 1},
        // A float no integer can hold reads as missing rather than as an undefined value.
        {R"({"reason":"step","threadId":1e300})", 1},
        // lldb-dap gives the operating system's thread id.
        {R"({"reason":"breakpoint","threadId":2147483,"hitBreakpointIds":[1]})", 2147483},
    };
    start();
    // The stops follow one another with no reply and no continue between them, and each still asks
    // for its own stack.
    for (const Case& k : cases) {
        event("stopped", k.body);
        auto s = sent();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(arguments_of(s[0]),
                  "{\"threadId\":" + std::to_string(k.thread) + ",\"startFrame\":0,\"levels\":32}");
        EXPECT_EQ(c->thread_id, k.thread);
        EXPECT_TRUE(c->stop_pending);
    }
    reply(999, "stackTrace", R"({"stackFrames":[]})"); // a seq never sent: no stop completes
    // A stop becomes Paused only with its stack reply, so after all these stops the client still
    // counts as running.
    EXPECT_EQ(c->state, debug::State::Running);
}

TEST_F(Client, AStackReplyAfterContinuedIsDropped) {
    start();
    event("stopped", R"({"reason":"step","threadId":3})");
    // The seq is a real one, so it is the continued event, not an unknown number, that makes the
    // reply stale.
    int64_t seq = seq_of(sent()[0]);
    event("continued", R"({"threadId":3})");
    reply(seq, "stackTrace",
          R"({"stackFrames":[{"id":1,"name":"main","line":4,"source":{"path":"/a.c"}}]})");
    EXPECT_EQ(c->state, debug::State::Running);
    EXPECT_TRUE(c->frames.empty());
    EXPECT_TRUE(events().empty());
    // A dropped stack must not lead to any follow-up request either.
    EXPECT_TRUE(sent().empty());
}

TEST_F(Client, ExitedTerminatedAndOutputAfterTheEnd) {
    start();
    stop_with(R"([{"id":1,"name":"main","line":5,"source":{"path":"/a.c"}}])");
    // Kept to show that ending the session raises the generation, as its frames and stop position
    // are cleared.
    int64_t generation = c->stop_generation;
    // Throws away the events of the stop, so the list compared at the end holds only what follows.
    events();
    // A fractional exit code is cut to 2. Exited alone leaves the client paused; terminated is
    // what ends the session.
    event("exited", R"({"exitCode":2.9})");
    EXPECT_EQ(c->state, debug::State::Paused);
    event("terminated");
    EXPECT_EQ(c->state, debug::State::Stopped);
    EXPECT_GT(c->stop_generation, generation);
    EXPECT_TRUE(c->stop_file.empty());
    EXPECT_TRUE(c->frames.empty());
    EXPECT_EQ(c->selected_frame, -1);
    // A crash report may still come as output once the session has ended.
    event("output", R"({"category":"stderr","output":"crash report\n"})");
    event("breakpoint", R"({"reason":"changed"})");
    EXPECT_EQ(events(),
              (std::vector<std::string>{"exited 2", "terminated", "output stderr:crash report\n"}));
    EXPECT_TRUE(debug::output_text(c).ends_with("crash report\n"));
}

// A value that is not a string counts as empty text. Neither message moves the serial or queues an
// event.
TEST_F(Client, EmptyOutputQueuesNothing) {
    int64_t serial = c->output_serial;
    event("output", R"({"category":"stdout","output":""})");
    event("output", R"({"category":"stdout","output":5})");
    EXPECT_EQ(c->output_serial, serial);
    EXPECT_TRUE(events().empty());
}

TEST_F(Client, TheOutputLogDropsEscapeSequencesAcrossChunks) {
    // An escape cut off at the end of a chunk is held until the next one. In the split CSI case
    // the blanks on both sides survive, hence two spaces. Once an oversized tail is dropped, the
    // text after it is logged as plain text instead of being swallowed by the open sequence.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string logged;
    } cases[] = {
        {"colours", {"a\x1b[31mred\x1b[0m"}, "ared"},
        {"split CSI", {"ok \x1b[3", "1m X"}, "ok  X"},
        {"lone ESC at the end", {"a\x1b", "[1mb"}, "ab"},
        {"OSC with BEL", {"\x1b]0;title\x07z"}, "z"},
        {"OSC with ST", {"\x1b]0;title\x1b\\z"}, "z"},
        {"split OSC", {"\x1b]0;ti", "tle\x07z"}, "z"},
        {"DCS", {"\x1bPdata\x1b\\y"}, "y"},
        {"two-byte escape",
         {"\x1b"
          "7q"},
         "q"},
        {"unfinished tail over 4096 bytes is dropped",
         {"a\x1b]" + std::string(5000, 'x'), "b"},
         "ab"},
    };
    for (const Case& k : cases) {
        // A held tail belongs to its client, so each case needs a new one.
        debug::Client* d = debug::create();
        for (const std::string& ch : k.chunks) debug::_append_log_output(d, ch);
        EXPECT_EQ(debug::output_text(d), k.logged) << k.name;
        debug::destroy(d);
    }
}

TEST_F(Client, TheLogKeepsOneMebibyteOfWholeLines) {
    // Six bytes short of the cap of 1048576, with its only line break at index 99.
    std::string log(1048570, 'x');
    log[99] = '\n';
    debug::_append_log_bytes(c, log);
    debug::_append_log_bytes(c, "0123456789");
    // Ten more bytes are four too many, but the cut moves on to the end of the line: 100 bytes go,
    // and 1048480 stay.
    EXPECT_EQ(debug::output_text(c).size(), 1048570u - 100 + 10);
    EXPECT_EQ(c->output_dropped_lines, 1);
    EXPECT_EQ(debug::output_text(c).substr(0, 3), "xxx");
    EXPECT_TRUE(debug::output_text(c).ends_with("x0123456789"));
    // No line break after the excess: the whole old log goes.
    debug::_append_log_bytes(c, std::string(200, 'y'));
    EXPECT_EQ(debug::output_text(c), std::string(200, 'y'));
    // Many appends of whole lines keep the cap and count every dropped line.
    std::string line(1000, 'z');
    line.back() = '\n';
    for (int i = 0; i < 3000; ++i) debug::_append_log_bytes(c, line);
    EXPECT_LE(debug::output_text(c).size(), debug::output_cap);
    EXPECT_GT(debug::output_text(c).size(), debug::output_cap - 1000);
    int64_t kept = int64_t(debug::output_text(c).size() / 1000);
    // The 200 bytes without a line break run into the first z line and go with it as one line. At
    // most 1048 lines of 1000 bytes fit, so the count ends at 1 + 3000 - 1048 = 1953.
    EXPECT_EQ(c->output_dropped_lines, 1 + 3000 - kept);
}

// An output far longer than the whole log (an adapter's 200 MB message) keeps only the whole
// lines that start in its last mebibyte, with escapes dropped, and counts every line before them
// and the old log's as dropped; a single longer line keeps its last mebibyte.
TEST_F(Client, AnOutputLongerThanTheLogKeepsItsLastLines) {
    start();
    // With a cap of 1048576 this gives 10485 + 50 = 10535 lines.
    const size_t line_bytes = 100, lines = debug::output_cap / line_bytes + 50;
    // Starts each line with its index and pads it to 99 bytes, so that the first line kept can be
    // told by its text.
    auto line_of = [&](size_t i) {
        std::string number = std::to_string(i);
        return number + std::string(line_bytes - 1 - number.size(), '.');
    };
    std::string plain, coloured;
    for (size_t i = 0; i < lines; ++i) {
        // The line break is written as a JSON escape: two characters in the message, one byte once
        // parsed.
        plain += line_of(i) + "\\n";
        coloured += "\\u001b[32m" + line_of(i) + "\\u001b[0m\\n";
    }
    struct Case {
        const char* name;
        std::string output;
        size_t kept_lines; // of `lines`, the last ones
    } cases[] = {
        {"plain lines", plain, debug::output_cap / line_bytes},
        // Nine bytes of escapes on each line: fewer lines start in the last mebibyte.
        {"lines with colour escapes", coloured, debug::output_cap / (line_bytes + 9)},
    };
    for (const Case& k : cases) {
        // Leaves a whole line and an unfinished one in the log. The unfinished one joins the
        // output's first line, so it adds nothing to the count of dropped lines.
        debug::_append_log_bytes(c, "old\nline");
        std::string_view before = debug::output_text(c);
        // Taken before the event changes the log: the lines dropped so far plus those the old log
        // is about to lose.
        const int64_t dropped =
            c->output_dropped_lines + int64_t(std::count(before.begin(), before.end(), '\n'));
        event("output", R"({"category":"stdout","output":")" + k.output + R"("})");
        std::string_view log = debug::output_text(c);
        EXPECT_LE(log.size(), debug::output_cap) << k.name;
        EXPECT_EQ(size_t(std::count(log.begin(), log.end(), '\n')), k.kept_lines) << k.name;
        EXPECT_TRUE(log.starts_with(line_of(lines - k.kept_lines) + "\n")) << k.name;
        EXPECT_TRUE(log.ends_with("\n" + line_of(lines - 1) + "\n")) << k.name;
        EXPECT_EQ(log.find('\x1b'), std::string_view::npos) << k.name;
        // The old log's lines and the output's before the kept ones.
        EXPECT_EQ(c->output_dropped_lines - dropped, int64_t(lines - k.kept_lines)) << k.name;
    }
    event("output",
          R"({"category":"stdout","output":")" + std::string(debug::output_cap + 10, 'y') + "z\"}");
    // The text is 11 bytes over the cap, so its first 11 are cut and the closing z shows that the
    // end was kept.
    EXPECT_EQ(debug::output_text(c), std::string(debug::output_cap - 1, 'y') + "z");
    events();
}

TEST_F(Client, ArenasArePooledUpToEight) {
    start();
    // Each queued event holds its own arena, so nine are alive at once, one more than the pool
    // keeps.
    for (int i = 0; i < 9; ++i) event("output", R"({"category":"stdout","output":"line"})");
    EXPECT_EQ(debug::queued_events(c), 9u);
    // Each popped event keeps its strings until the next pop.
    debug::Event* e = debug::pop_event(c);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::get<debug::Event_Output>(*e).text, "line");
    // The last pop, which returns null, also gives back the arena of the event before it.
    while (debug::pop_event(c)) {
    }
    EXPECT_EQ(c->arena_pool.size(), 8u);
    EXPECT_FALSE(c->has_current);
}

TEST_F(Client, AReusedArenaDoesNotGrow) {
    // Thousands of messages through the same few arenas: each starts again from a small block.
    std::string big = R"({"type":"event","event":"output","body":{"output":")" +
                      std::string(70000, 'x') + R"("}})";
    std::vector<size_t> asked; // what the reused arena asked of the pool for each message
    for (int i = 0; i < 64; ++i) {
        // The counter only grows, so the difference is what this one message asked for.
        size_t before = c->arena_pool.empty() ? 0 : c->arena_pool[0]->upstream.requested;
        feed(big);
        while (debug::pop_event(c)) {
        }
        ASSERT_EQ(c->arena_pool.size(), 1u);
        asked.push_back(c->arena_pool[0]->upstream.requested - before);
    }
    EXPECT_GT(asked[1], 70000u);
    // The first message creates the arena, so the second, the first to reuse it, is the measure
    // for the rest.
    for (size_t i = 2; i < asked.size(); ++i) EXPECT_EQ(asked[i], asked[1]) << "message " << i;
    // The text has no line break, so a message that would pass the cap drops the whole old log: 14
    // fit, and the fifteenth starts again at 70000 bytes.
    EXPECT_EQ(debug::output_text(c).size() % 70000, 0u);
}

TEST_F(Client, StatusStrings) {
    EXPECT_EQ(debug::status_string(nullptr), "dbg: idle");
    // Paused shows only the file's last path part and a one-based line, so 41 reads as 42. Without
    // a file or an error text that part is left out, and a value outside the enum gives a question
    // mark.
    struct Case {
        debug::State state;
        const char* file;
        int64_t line;
        const char* error;
        const char* text;
    } cases[] = {
        {debug::State::Stopped, "", 0, "", "dbg: stopped"},
        {debug::State::Starting, "", 0, "", "dbg: booting"},
        {debug::State::Running, "", 0, "", "dbg: running"},
        {debug::State::Paused, "C:/src/app/main.c", 41, "", "dbg: paused at main.c:42"},
        {debug::State::Paused, "", 0, "", "dbg: paused"},
        {debug::State::Stopping, "", 0, "", "dbg: shutting down"},
        {debug::State::Error, "", 0, "boom", "dbg: error (boom)"},
        {debug::State::Error, "", 0, "", "dbg: error"},
        {debug::State(9), "", 0, "", "dbg: ?"},
    };
    // All four fields are set each time, so no case sees what the one before it left.
    for (const Case& k : cases) {
        c->state = k.state;
        c->stop_file = k.file;
        c->stop_line = k.line;
        c->error_text = k.error;
        EXPECT_EQ(debug::status_string(c), k.text);
    }
}

TEST_F(Client, ClonedPathsUseSlashes) {
    EXPECT_EQ(debug::_clone_path("C:\\src\\a.c"), "C:/src/a.c");
}

TEST_F(Client, DestroyingTheSessionUnregistersIt) {
    debug::Client* d = debug::create();
    // The global is set by hand; destroying the client it points to must clear it, or it would be
    // left dangling.
    debug::session = d;
    debug::feed(d, framed(R"({"type":"event","event":"output","body":{"output":"x"}})"));
    debug::destroy(d); // its queued event's arena goes with it
    EXPECT_EQ(debug::session, nullptr);
}
