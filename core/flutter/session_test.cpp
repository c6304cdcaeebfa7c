// Byte transcripts of the run session: stdout chunks in, the log, the events, the session's
// fields and the daemon request bytes out.
#include "core/flutter/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using flutter::Event_Kind;
using flutter::State;

// Drives one session through its calls and compares the bytes it gives back, its events and its
// fields with literal expectations. gtest builds a new fixture for each test, so tests share no
// session, but the rows of a table inside one test do; the loops that feed rows therefore begin a
// new run first, to clear what the previous row left. The usual order is reset, discard the events
// and log of the setup, feed stdout bytes, then compare.
struct Session_Fixture : ::testing::Test {
    flutter::Session* s = flutter::create();
    void TearDown() override { flutter::destroy(s); }

    // The events queued since the last call, oldest first, without the log notices.
    std::vector<Event_Kind> events() {
        // Popping takes events off the queue, so a second call returns an empty vector until
        // something new is queued. Tests also call this and ignore the result, to throw away what
        // their setup queued.
        std::vector<Event_Kind> out;
        for (flutter::Popped p; (p = flutter::pop_event(s)).ok;)
            if (p.kind != Event_Kind::LogAppended) out.push_back(p.kind);
        return out;
    }
    std::string log() { return std::string(flutter::log_view(s)); }
    // Writes the fields directly, so no notice is queued and log_version stays as it was.
    // log_start must return to 0 with the new text, or an offset left by an earlier cut would hide
    // its beginning.
    void set_log(std::string text) {
        s->log_buf = std::move(text);
        s->log_start = 0;
    }
    void clear_log() { set_log(""); }
    std::string outbound() {
        std::string out;
        char buf[4096];
        // pop_outbound returns the number of bytes it put in buf, and 0 once nothing is left.
        // Joining the pieces keeps the comparison independent of how the requests are spread over
        // the calls.
        for (size_t n; (n = flutter::pop_outbound(s, buf)) != 0;) out.append(buf, n);
        return out;
    }
    // A flutter run whose app started with the id "A1".
    void running_app() {
        // Leaves the session Running with an empty log and no queued events, so a test sees just
        // what it causes itself. As begin_session also empties pending and the addresses, a loop
        // can call this once per row.
        flutter::begin_session(s);
        flutter::feed_bytes(s, "[{\"event\":\"app.start\",\"params\":{\"appId\":\"A1\"}}]\n");
        events();
        clear_log();
    }
};

TEST_F(Session_Fixture, LinesAreSplitAcrossChunksAndCarriageReturnsDropped) {
    flutter::begin_session(s);
    clear_log();
    // Blank lines leave no trace in the log, and a carriage return is dropped even when its line
    // feed comes in the next chunk. A line counts as a daemon message when it is a complete JSON
    // array with something in it: a bare object, "[]" and a broken array are logged as plain text.
    struct Row {
        std::vector<std::string> chunks;
        std::string log;
    } rows[] = {
        {{"hel", "lo\nwor", "ld\n"}, "hello\nworld\n"},
        {{"a\r\n", "\r\n", "\n", "b\r", "\n"}, "a\nb\n"},
        {{"partial"}, ""},
        {{"part", "ial", "\n"}, "partial\n"},
        {{"", "x\n"}, "x\n"},
        {{" [not json\n"}, " [not json\n"},
        {{"[not json\n"}, "[not json\n"},
        {{"{\"event\":\"app.stop\"}\n"}, "{\"event\":\"app.stop\"}\n"},
        {{"[{\"event\":\"app.stop\"}]\n"}, "[flutter] app stopped\n"},
        {{"[]\n"}, "[]\n"},
        {{"[{\"id\":1}\n"}, "[{\"id\":1}\n"},
    };
    for (const Row& r : rows) {
        // The new run also empties the partial line. Without it the row that ends in "partial"
        // would leak into the next one, which would then log "partialpartial".
        flutter::begin_session(s);
        clear_log();
        for (const std::string& c : r.chunks) flutter::feed_bytes(s, c);
        EXPECT_EQ(log(), r.log) << r.chunks[0];
    }
}

// A line past the cap is logged as its start and the marker, whichever way the pipe cut it, and
// the lines after it are handled as usual; a line of exactly the cap is kept whole.
TEST_F(Session_Fixture, ALongLineIsCutAtTheCapHoweverItArrives) {
    const std::string cap_line(flutter::line_cap, 'y');
    const std::string cut = std::string(flutter::line_cap, 'x');
    const std::string cut_log = cut + std::string(flutter::line_cut_marker) + "\n";
    // A two-byte character straddling the cap goes whole to the dropped part.
    const std::string wide = std::string(flutter::line_cap - 1, 'x') + "\xC3\xA9" + "zz";
    // One byte shorter than the cap: the first byte of the character would still fit, but keeping
    // it alone would leave broken UTF-8 in the log.
    const std::string wide_log =
        std::string(flutter::line_cap - 1, 'x') + std::string(flutter::line_cut_marker) + "\n";
    // The row without a line feed shows that the start and the marker are logged as soon as the
    // cap is passed, not when the line ends. In the JSON row the array is complete on the wire,
    // yet it is logged as text because its end was dropped before it could be parsed.
    struct Row {
        const char* name;
        std::string bytes;
        size_t piece; // the stdout chunk size, 0: all at once
        std::string log;
    } rows[] = {
        {"whole", cut + "more\nnext\n", 0, cut_log + "next\n"},
        {"in 4 KiB pieces", cut + "more\nnext\n", 4096, cut_log + "next\n"},
        {"byte by byte at the end", cut + "m\r\nnext\n", 1, cut_log + "next\n"},
        {"no line feed yet", cut + std::string(100000, 'z'), 65536, cut_log},
        {"exactly the cap", cap_line + "\r\nnext\n", 65536, cap_line + "\nnext\n"},
        {"a character at the cap", wide + "\nnext\n", 65536, wide_log + "next\n"},
        {"json is not parsed once cut",
         "[{\"event\":\"app.log\",\"params\":{\"log\":\"" + cut + "\"}}]\nnext\n", 65536,
         ("[{\"event\":\"app.log\",\"params\":{\"log\":\"" + cut).substr(0, flutter::line_cap) +
             std::string(flutter::line_cut_marker) + "\nnext\n"},
    };
    for (const Row& r : rows) {
        flutter::begin_session(s);
        clear_log();
        std::string_view rest = r.bytes;
        // A piece of 0 would take nothing from rest and loop forever, so it is replaced by the
        // full size.
        size_t piece = r.piece ? r.piece : rest.size();
        while (!rest.empty()) {
            flutter::feed_bytes(s, rest.substr(0, piece));
            // The last piece may be shorter than the others, and remove_prefix past the end of a
            // view is undefined.
            rest.remove_prefix(std::min(piece, rest.size()));
            // Holds after each chunk, not just at the end: a process that prints without line
            // feeds must not make the buffer grow beyond the cap and the chunk just received.
            EXPECT_LE(s->line_buf.size(), flutter::line_cap + piece) << r.name;
        }
        EXPECT_EQ(log(), r.log) << r.name;
    }
}

// The queue hands events back oldest first however many a chunk queued.
TEST_F(Session_Fixture, ManyEventsComeBackInOrder) {
    flutter::begin_session(s);
    // The 3000 lines are 1000 stops, 1000 starts and 1000 plain lines. The plain ones queue log
    // notices in between, which events() filters out, leaving 2000 events that alternate from
    // AppStopped at index 0.
    std::string bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += i % 3 == 0   ? "[{\"event\":\"app.stop\"}]\n"
                 : i % 3 == 1 ? "[{\"event\":\"app.start\",\"params\":{\"appId\":\"A\"}}]\n"
                              : "plain\n";
    events();
    flutter::feed_bytes(s, bytes);
    std::vector<Event_Kind> got = events();
    // Stops the test on a wrong count, so that the loop below doesn't report shifted events one by
    // one.
    ASSERT_EQ(got.size(), 2000u);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], i % 2 == 0 ? Event_Kind::AppStopped : Event_Kind::AppStarted) << i;
    EXPECT_FALSE(flutter::pop_event(s).ok);
}

TEST_F(Session_Fixture, EveryLogAppendQueuesOneNotice) {
    flutter::begin_dart_session(s);
    // Read after the run has begun, so that the starting line isn't counted in the difference.
    int64_t before = s->log_version;
    // Pops by hand here and below, because events() would drop the very notices this test counts.
    while (flutter::pop_event(s).ok) {
    }
    flutter::feed_bytes(s, "one\n");
    int notices = 0;
    for (flutter::Popped p; (p = flutter::pop_event(s)).ok;)
        notices += p.kind == Event_Kind::LogAppended;
    EXPECT_EQ(notices, 2) << "the line and its line feed";
    EXPECT_EQ(s->log_version, before + 2);
    // Log notices don't count as a last event, so after a run that has queued nothing else the
    // flag is still false.
    EXPECT_FALSE(s->has_last_event);
}

TEST_F(Session_Fixture, DaemonEvents) {
    // Values are read by their JSON type: a finished of "true" is a string and so doesn't silence
    // the progress line, a log of 7 is ignored, and a port of "x" becomes 0 while 8181.9 is cut to
    // 8181. An array element that isn't an object is skipped and the next one is still handled.
    // app.started queues AppStarted just when it moves the state to Running, and app.stop leaves
    // the state alone.
    struct Row {
        const char* line;
        State state_before;
        std::string log;
        std::vector<Event_Kind> events;
        State state_after;
    } rows[] = {
        {R"([{"event":"daemon.connected","params":{"version":"0.6.1"}}])",
         State::Starting,
         "",
         {},
         State::Starting},
        {R"([{"event":"app.start","params":{"appId":"X9"}}])",
         State::Starting,
         "[flutter] app started (X9)\n",
         {Event_Kind::AppStarted},
         State::Running},
        {R"([{"event":"app.start"}])",
         State::Starting,
         "[flutter] app started ()\n",
         {Event_Kind::AppStarted},
         State::Running},
        {R"([{"event":"app.started","params":{}}])",
         State::Starting,
         "[flutter] app ready\n",
         {Event_Kind::AppStarted},
         State::Running},
        {R"([{"event":"app.started"}])",
         State::Running,
         "[flutter] app ready\n",
         {},
         State::Running},
        {R"([{"event":"app.log","params":{"log":"hello"}}])",
         State::Running,
         "hello\n",
         {},
         State::Running},
        {R"([{"event":"app.log","params":{"log":"hi\n"}}])",
         State::Running,
         "hi\n",
         {},
         State::Running},
        {R"([{"event":"app.log","params":{"log":""}}])", State::Running, "", {}, State::Running},
        {R"([{"event":"app.log","params":{"log":7}}])", State::Running, "", {}, State::Running},
        {R"([{"event":"app.progress","params":{"message":"Building","finished":false}}])",
         State::Starting,
         "[flutter] Building\n",
         {},
         State::Starting},
        {R"([{"event":"app.progress","params":{"message":"Built","finished":true}}])",
         State::Starting,
         "",
         {},
         State::Starting},
        {R"([{"event":"app.progress","params":{"message":"Built","finished":"true"}}])",
         State::Starting,
         "[flutter] Built\n",
         {},
         State::Starting},
        {R"([{"event":"app.debugPort","params":{"port":8181.9,"wsUri":"ws://h:1/a=/ws"}}])",
         State::Running,
         "[flutter] debug port 8181 (ws://h:1/a=/ws)\n",
         {Event_Kind::VmServiceReady},
         State::Running},
        {R"([{"event":"app.debugPort","params":{"port":"x"}}])",
         State::Running,
         "[flutter] debug port 0 ()\n",
         {},
         State::Running},
        {R"([{"event":"app.webLaunchUrl","params":{"url":"http://l:1"}}])",
         State::Running,
         "[flutter] url http://l:1\n",
         {},
         State::Running},
        {R"([1,{"event":"app.stop","params":{}}])",
         State::Running,
         "[flutter] app stopped\n",
         {Event_Kind::AppStopped},
         State::Running},
        {R"([{"event":5,"params":{}}])", State::Running, "", {}, State::Running},
        {R"([{"event":"app.unknown","params":{}}])", State::Running, "", {}, State::Running},
    };
    for (const Row& r : rows) {
        flutter::begin_session(s);
        // An id from before the message, so that the row without params proves that the log line
        // prints the id in the message, here empty, and not the one the session holds.
        s->app_id = "OLD";
        // begin_session leaves the state at Starting; rows that need a running app set it
        // directly, without the log line and event that a real start would add.
        s->state = r.state_before;
        events();
        clear_log();
        flutter::feed_bytes(s, std::string(r.line) + "\n");
        EXPECT_EQ(log(), r.log) << r.line;
        EXPECT_EQ(events(), r.events) << r.line;
        EXPECT_EQ(s->state, r.state_after) << r.line;
    }
}

TEST_F(Session_Fixture, StartKeepsAnEarlierAppIdWhenNoneIsGiven) {
    running_app();
    // An empty id must not replace a known one, because restart and stop requests name the app by
    // it and aren't sent without it.
    flutter::feed_bytes(s, "[{\"event\":\"app.start\",\"params\":{\"appId\":\"\"}}]\n");
    EXPECT_EQ(s->app_id, "A1");
    // The address is stored even though the message has no port.
    flutter::feed_bytes(s,
                        "[{\"event\":\"app.debugPort\",\"params\":{\"wsUri\":\"ws://x/ws\"}}]\n");
    EXPECT_EQ(s->vm_uri, "ws://x/ws");
}

TEST_F(Session_Fixture, RequestsAreWrittenByteForByte) {
    running_app();
    s->app_id = "a\"b\\c\td\x01\x7f\xC3\xA9";
    ASSERT_TRUE(flutter::_send_restart(s, false));
    ASSERT_TRUE(flutter::_send_restart(s, true));
    flutter::request_devtools(s);
    flutter::request_devtools(s); // one is already waiting for its answer
    flutter::stop(s);
    // Ids count up from 1 in the order of the calls. The second request_devtools uses none, so the
    // stop request gets 4 and not 5, and it adds no log line either.
    EXPECT_EQ(outbound(),
              "[{\"id\":1,\"method\":\"app.restart\",\"params\":{\"appId\":"
              "\"a\\\"b\\\\c\\td\\u0001\x7f\xC3\xA9\",\"fullRestart\":false,\"pause\":false,"
              "\"reason\":\"manual\"}}]\n"
              "[{\"id\":2,\"method\":\"app.restart\",\"params\":{\"appId\":"
              "\"a\\\"b\\\\c\\td\\u0001\x7f\xC3\xA9\",\"fullRestart\":true,\"pause\":false,"
              "\"reason\":\"manual\"}}]\n"
              "[{\"id\":3,\"method\":\"devtools.serve\"}]\n"
              "[{\"id\":4,\"method\":\"app.stop\",\"params\":{\"appId\":"
              "\"a\\\"b\\\\c\\td\\u0001\x7f\xC3\xA9\"}}]\n");
    EXPECT_EQ(log(), "[flutter] hot reload\xE2\x80\xA6\n[flutter] hot restart\xE2\x80\xA6\n"
                     "[flutter] starting DevTools\xE2\x80\xA6\n[flutter] stop requested\n");
    EXPECT_EQ(s->state, State::Stopping);
    // Two restarts, one DevTools request and the stop. They stay here until an answer with their
    // id arrives.
    EXPECT_EQ(s->pending.size(), 4u);
    EXPECT_FALSE(flutter::_send_restart(s, false)) << "not while stopping";
}

TEST_F(Session_Fixture, NothingIsSentWithoutARunningApp) {
    // Sending needs both a Running state and an app id. The first half has neither; app.started
    // then supplies the state alone, which is still not enough. A refused stop must not move the
    // state to Stopping, since no answer would follow.
    flutter::begin_session(s);
    EXPECT_FALSE(flutter::_send_restart(s, false));
    flutter::stop(s);
    EXPECT_EQ(s->state, State::Starting);
    flutter::feed_bytes(s, "[{\"event\":\"app.started\"}]\n"); // running, but without an id
    EXPECT_FALSE(flutter::_send_restart(s, true));
    flutter::stop(s);
    EXPECT_EQ(outbound(), "");
    // A refused request must leave no entry behind, as nothing would ever answer it.
    EXPECT_TRUE(s->pending.empty());
}

TEST_F(Session_Fixture, Responses) {
    // The kind stored with the id decides how a result is read. For a restart, a missing code or
    // one that isn't a number counts as success, and a nonzero code prints the message or, if that
    // is empty, "reload failed". The error key alone makes the answer an error, even with null,
    // and then no ReloadComplete is queued. DevTools needs both a host and a nonzero port.
    struct Row {
        flutter::Pending_Kind kind;
        const char* reply; // with the id 1
        std::string log;
        std::vector<Event_Kind> events;
    } rows[] = {
        {flutter::Pending_Kind::Restart,
         R"({"id":1,"result":{"code":0}})",
         "[flutter] reload ok\n",
         {Event_Kind::ReloadComplete}},
        {flutter::Pending_Kind::Restart,
         R"({"id":1.0,"result":{}})",
         "[flutter] reload ok\n",
         {Event_Kind::ReloadComplete}},
        {flutter::Pending_Kind::Restart,
         R"({"id":1,"result":{"code":"1"}})",
         "[flutter] reload ok\n",
         {Event_Kind::ReloadComplete}},
        {flutter::Pending_Kind::Restart,
         R"({"id":1,"result":{"code":1,"message":""}})",
         "[flutter] reload failed\n",
         {Event_Kind::ReloadComplete}},
        {flutter::Pending_Kind::Restart,
         R"({"id":1,"result":{"code":2,"message":"no"}})",
         "[flutter] no\n",
         {Event_Kind::ReloadComplete}},
        {flutter::Pending_Kind::Restart,
         R"({"id":1,"error":"boom"})",
         "[flutter] request #1 error: boom\n",
         {}},
        {flutter::Pending_Kind::Restart,
         R"({"id":1,"error":""})",
         "[flutter] request #1 error: \n",
         {}},
        {flutter::Pending_Kind::Restart,
         R"({"id":1,"error":{"message":"bad"}})",
         "[flutter] request #1 error: bad\n",
         {}},
        {flutter::Pending_Kind::Restart,
         R"({"id":1,"error":{"code":3}})",
         "[flutter] request #1 error: unknown error\n",
         {}},
        {flutter::Pending_Kind::Restart,
         R"({"id":1,"error":null})",
         "[flutter] request #1 error: unknown error\n",
         {}},
        {flutter::Pending_Kind::Stop, R"({"id":1,"result":true})", "[flutter] stop ack\n", {}},
        {flutter::Pending_Kind::Devtools_Serve,
         R"({"id":1,"result":{"host":"::1","port":9100.0}})",
         "[flutter] DevTools http://[::1]:9100/?uri=ws%3A%2F%2FH%3A1%2Fa%3D%2Fws\n",
         {Event_Kind::DevToolsReady}},
        {flutter::Pending_Kind::Devtools_Serve,
         R"({"id":1,"result":{"host":"h","port":0}})",
         "[flutter] DevTools unavailable\n",
         {}},
        {flutter::Pending_Kind::Devtools_Serve,
         R"({"id":1,"result":{"port":5}})",
         "[flutter] DevTools unavailable\n",
         {}},
    };
    for (const Row& r : rows) {
        // Also clears the DevTools address, which matters after the row that succeeds: with an
        // address already known, the later DevTools answers would be ignored and log nothing.
        running_app();
        s->vm_uri = "ws://H:1/a=/ws";
        // Entered by hand under the id that the replies use, so a row needs no request to be sent
        // first.
        s->pending[1] = flutter::Pending{1, r.kind};
        flutter::feed_bytes(s, std::string("[") + r.reply + "]\n");
        EXPECT_EQ(log(), r.log) << r.reply;
        EXPECT_EQ(events(), r.events) << r.reply;
        // The entry is used up by errors and unusable results too, so a failed request doesn't
        // block a later one.
        EXPECT_TRUE(s->pending.empty()) << r.reply;
        EXPECT_EQ(s->state, State::Running) << r.reply;
    }
}

TEST_F(Session_Fixture, ResponsesWithoutAPendingIdAreIgnoredSilently) {
    // The number 2 and -1 match no entry, and the string "1" isn't converted to a number, although
    // 1.0 does match in the test above.
    for (const char* reply : {R"({"id":2,"result":{}})", R"({"id":-1,"result":{}})",
                              R"({"id":"1","result":{}})", R"({"id":null})"}) {
        running_app();
        s->pending[1] = flutter::Pending{1, flutter::Pending_Kind::Restart};
        flutter::feed_bytes(s, std::string("[") + reply + "]\n");
        EXPECT_EQ(log(), "") << reply;
        // The real request must survive a stray answer, or its own answer would later find nothing
        // to match.
        EXPECT_EQ(s->pending.size(), 1u) << reply;
        EXPECT_EQ(events(), std::vector<Event_Kind>{}) << reply;
    }
}

TEST_F(Session_Fixture, DevToolsUrlFromEventOrAnswer) {
    running_app();
    s->vm_uri = "ws://H:1/a=/ws";
    flutter::request_devtools(s);
    // Discards the request bytes; this test is about what comes back.
    outbound();
    flutter::feed_bytes(s, R"([{"event":"app.devTools","params":{"uri":"http://d:1/"}}])"
                           "\n");
    EXPECT_EQ(s->devtools_url, "http://d:1/");
    EXPECT_EQ(events(), std::vector<Event_Kind>{Event_Kind::DevToolsReady});
    EXPECT_TRUE(s->pending.empty()) << "the event answers the waiting request";

    // An answer after the event changes nothing.
    s->pending[9] = flutter::Pending{9, flutter::Pending_Kind::Devtools_Serve};
    clear_log();
    flutter::feed_bytes(s, R"([{"id":9,"result":{"host":"h","port":2}}])"
                           "\n");
    // The address from the event wins. Taking the one in the answer would have given a URL with h
    // and port 2.
    EXPECT_EQ(s->devtools_url, "http://d:1/");
    EXPECT_EQ(log(), "");
    EXPECT_EQ(events(), std::vector<Event_Kind>{});

    // Without a waiting request the event only records the address.
    s->devtools_url.clear();
    // Relies on the answer above having removed id 9 from pending. Were it still there, the event
    // would count as the answer to it and queue DevToolsReady.
    flutter::feed_bytes(s, R"([{"event":"app.devTools","params":{"uri":"http://e:2/"}}])"
                           "\n");
    EXPECT_EQ(s->devtools_url, "http://e:2/");
    EXPECT_EQ(events(), std::vector<Event_Kind>{});
}

TEST_F(Session_Fixture, DevToolsUrlBuild) {
    // A host with colons gets brackets, but one that already has them doesn't get a second pair.
    // In the query, letters, digits and - . _ ~ stay as they are and other bytes become %XX one at
    // a time, so the two bytes of the last character give %C3%A9.
    struct Row {
        const char* host;
        int64_t port;
        const char* uri;
        const char* url;
    } rows[] = {
        {"::1", 9100, "ws://H:1/a=/ws", "http://[::1]:9100/?uri=ws%3A%2F%2FH%3A1%2Fa%3D%2Fws"},
        {"[::1]", 1, "", "http://[::1]:1/?uri="},
        {"127.0.0.1", 80, "A-z.0_~ \xC3\xA9", "http://127.0.0.1:80/?uri=A-z.0_~%20%C3%A9"},
    };
    for (const Row& r : rows) EXPECT_EQ(flutter::devtools_url_build(r.host, r.port, r.uri), r.url);
}

TEST_F(Session_Fixture, DartBanners) {
    const std::string vm = "The Dart VM service is listening on ";
    const std::string dt = "The Dart DevTools debugger and profiler is available at: ";
    // The VM address changes its scheme, http to ws and https to wss, and gets "ws" as a last path
    // part: "/abc=/" becomes "/abc=/ws" and "/x" becomes "/x/ws", with no doubled slash. The
    // DevTools address is kept as printed. Both end at the first blank, and blanks before the
    // address are skipped, the no-break space included.
    struct Row {
        std::string line;
        std::string vm_uri;
        std::string devtools;
    } rows[] = {
        {vm + "http://127.0.0.1:8181/abc=/", "ws://127.0.0.1:8181/abc=/ws", ""},
        {vm + "https://H:1/x", "wss://H:1/x/ws", ""},
        {"  " + vm + "\xC2\xA0 http://h:2/p=/ extra\xE2\x80\x83", "ws://h:2/p=/ws", ""},
        {vm + "ftp://h:1/", "", ""},
        {vm + "http://", "", ""},
        {vm + "https://", "", ""},
        {vm, "", ""},
        {dt + "http://127.0.0.1:9100?uri=x more", "", "http://127.0.0.1:9100?uri=x"},
        {dt + "ws://x", "", ""},
        {dt + "http:/", "", ""},
        {dt + "http://", "", "http://"},
        {dt + "https:/x", "", ""},
        {"dart vm is listening on http://h/", "", ""},
    };
    for (const Row& r : rows) {
        // Needed for each row, because a VM banner is ignored once vm_uri is set.
        flutter::begin_dart_session(s);
        events();
        clear_log();
        flutter::feed_bytes(s, r.line + "\n");
        EXPECT_EQ(s->vm_uri, r.vm_uri) << r.line;
        EXPECT_EQ(s->devtools_url, r.devtools) << r.line;
        // A banner is still program output, so its line is logged unchanged before the session's
        // own ready line. A DevTools banner adds no such line and queues no event.
        std::string want_log = r.line + "\n";
        if (!r.vm_uri.empty()) want_log += "[dart] debug service ready (" + r.vm_uri + ")\n";
        EXPECT_EQ(log(), want_log) << r.line;
        std::vector<Event_Kind> want;
        if (!r.vm_uri.empty()) want.push_back(Event_Kind::VmServiceReady);
        EXPECT_EQ(events(), want) << r.line;
    }
}

TEST_F(Session_Fixture, ASecondVmBannerIsIgnored) {
    flutter::begin_dart_session(s);
    // Both banners arrive in one chunk, so the first must be stored before the second line is
    // looked at.
    flutter::feed_bytes(s, "The Dart VM service is listening on http://a:1/\n"
                           "The Dart VM service is listening on http://b:2/\n");
    EXPECT_EQ(s->vm_uri, "ws://a:1/ws");
    EXPECT_EQ(events(), std::vector<Event_Kind>{Event_Kind::VmServiceReady});
    // A dart run reads no daemon lines.
    flutter::feed_bytes(s, "[{\"event\":\"app.stop\"}]\n");
    EXPECT_EQ(events(), std::vector<Event_Kind>{});
}

TEST_F(Session_Fixture, ResetsForANewRun) {
    running_app();
    s->vm_uri = "ws://v";
    s->devtools_url = "http://d";
    s->error = "old error";
    s->pending[1] = flutter::Pending{1, flutter::Pending_Kind::Stop};
    // Has no line feed, so it stays in line_buf and would be glued to the first output of the next
    // run.
    flutter::feed_bytes(s, "partial");
    int64_t version = s->log_version;
    flutter::begin_dart_session(s);
    // Mode 1 is a dart run and 0 a flutter run. A dart run is Running at once, since it has no
    // app.start message to wait for.
    EXPECT_EQ(s->mode, 1);
    EXPECT_EQ(s->state, State::Running);
    EXPECT_EQ(log(), "[dart] starting\xE2\x80\xA6\n");
    EXPECT_TRUE(s->app_id.empty() && s->vm_uri.empty() && s->devtools_url.empty());
    EXPECT_TRUE(s->pending.empty() && s->line_buf.empty());
    // The error outlives the reset, so code that tests for a new error has to clear the field
    // itself.
    EXPECT_EQ(s->error, "old error");
    // The version goes on counting over a reset instead of returning to 0, so a reader that
    // compares versions notices that the log was replaced.
    EXPECT_EQ(s->log_version, version + 2) << "the reset and the first line";
    flutter::begin_session(s);
    EXPECT_EQ(s->mode, 0);
    EXPECT_EQ(s->state, State::Starting);
    EXPECT_EQ(log(), "[flutter] starting\xE2\x80\xA6\n");

    flutter::end_session(s, "[flutter] process exited (code 3)\n");
    EXPECT_EQ(s->state, State::Off);
    EXPECT_EQ(log(), "[flutter] starting\xE2\x80\xA6\n[flutter] process exited (code 3)\n");
    // Exited comes last, after whatever the run had queued before it.
    EXPECT_EQ(events().back(), Event_Kind::Exited);
}

TEST_F(Session_Fixture, TheLogIsCutAtALineStartNearOneMebibyte) {
    flutter::begin_session(s);
    // 1,048,570 bytes: "ab\ncd\n" then filling; receiving 10 bytes drops at least 4, up to and
    // including the first line feed at or after index 3.
    set_log("ab\ncd\n" + std::string(flutter::log_cap - 6 - 6, 'x'));
    ASSERT_EQ(log().size(), 1048570u);
    flutter::_append_log_bytes(s, "0123456789");
    // The line feed at index 2 would free just 3 bytes, so the one at index 5 is used and 6 bytes
    // go. The result is 1,048,574 bytes, still under the cap.
    EXPECT_EQ(log().size(), 1048570u - 6 + 10);
    EXPECT_TRUE(log().starts_with("xxx"));
    EXPECT_TRUE(log().ends_with("x0123456789"));

    // No line feed after the cut point: the whole old log goes.
    set_log(std::string(flutter::log_cap, 'y'));
    flutter::_append_log_bytes(s, "z\n");
    EXPECT_EQ(log(), "z\n");

    // A single append larger than the cap stays whole.
    std::string big(flutter::log_cap + 5, 'b');
    // The old "z\n" goes first, as the new bytes alone already fill the cap. The log may therefore
    // exceed the cap after one large append.
    flutter::_append_log_bytes(s, big);
    EXPECT_EQ(log(), big);

    // Under the cap nothing is dropped; an empty append does nothing.
    set_log("keep\n");
    int64_t version = s->log_version;
    flutter::_append_log_bytes(s, "");
    EXPECT_EQ(s->log_version, version);
    flutter::_append_log_bytes(s, "more\n");
    EXPECT_EQ(log(), "keep\nmore\n");
}

// Many appends at the cap, whole lines and pieces of lines, against the rule applied to a plain
// string: the log stays exactly what the rule keeps, however its cut bytes are dropped.
TEST_F(Session_Fixture, TheLogAtItsCapKeepsExactlyWhatTheRuleKeeps) {
    flutter::begin_session(s);
    std::string model(log());
    // The plain form of the rule. With e bytes too many, a line feed at index e - 1 is the
    // earliest that frees enough, since erasing through it removes exactly e. e is at least 1
    // inside the branch, so e - 1 can't wrap, and when e reaches the size of the old text all of
    // it goes.
    auto rule = [](std::string& m, std::string_view add) {
        if (m.size() + add.size() > flutter::log_cap) {
            size_t e = m.size() + add.size() - flutter::log_cap;
            size_t nl = e < m.size() ? m.find('\n', e - 1) : std::string::npos;
            m.erase(0, nl == std::string::npos ? m.size() : nl + 1);
        }
        m.append(add);
    };
    // A fixed seed gives the same appends in each run, so a failure can be repeated. The unsigned
    // product wraps, which is well defined.
    uint32_t seed = 7;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        size_t n = 1 + (seed >> 16) % 300;
        std::string add(n, char('a' + i % 26));
        // About a quarter of the pieces end without a line feed, so cuts also meet lines built
        // from several appends.
        if ((seed >> 8) % 4 != 0) add.back() = '\n';
        // Happens at i = 0, 9973 and 19946. The piece has no line feed, so a cut that starts
        // inside it has to go on to the next line end after it.
        if (i % 9973 == 0) add.assign(flutter::log_cap / 3, 'L'); // a long piece now and then
        flutter::_append_log_bytes(s, add);
        rule(model, add);
        // Comparing about a mebibyte after each of 20000 appends would be slow, so it is done now
        // and then, and once more at the end.
        if (i % 997 == 0) {
            ASSERT_EQ(log(), model) << "after append " << i;
        }
    }
    EXPECT_EQ(log(), model);
    // log_view shows just the kept text, while log_buf may still hold cut bytes in front of it.
    // They may pile up, but not without limit.
    EXPECT_LE(s->log_buf.size(), 2 * flutter::log_cap + 300) << "the cut bytes are dropped";
}

TEST_F(Session_Fixture, DeviceJson) {
    // The array is found behind a line of other output. Of its nine elements six are kept: those
    // without a string id and the bare string are dropped. A given category wins; otherwise
    // android and ios give mobile, web gives web, and the rest, even an empty platform, gives
    // desktop. "platform" is read when "targetPlatform" is missing.
    const char* text = "Waiting for another flutter command...\n"
                       R"([{"id":"abc","name":"Pixel","targetPlatform":"android-arm64",)"
                       R"("emulator":true},)"
                       R"({"id":"chrome","name":"Chrome","targetPlatform":"web-javascript"},)"
                       R"({"id":"linux","name":"Linux","platform":"windows-x64"},)"
                       R"({"id":"mac","name":"Mac","targetPlatform":"ios","category":"custom"},)"
                       R"({"id":"iphone","targetPlatform":"ios"},)"
                       R"({"name":"no id"},{"id":5,"name":"number id"},"str",)"
                       R"({"id":"bare"}])";
    ASSERT_TRUE(flutter::set_devices_json(s, text));
    struct Want {
        const char* id;
        const char* name;
        const char* platform;
        const char* category;
        bool emulator;
    } want[] = {
        {"abc", "Pixel", "android-arm64", "mobile", true},
        {"chrome", "Chrome", "web-javascript", "web", false},
        {"linux", "Linux", "windows-x64", "desktop", false},
        {"mac", "Mac", "ios", "custom", false},
        {"iphone", "", "ios", "mobile", false},
        {"bare", "", "", "desktop", false},
    };
    // Must stop the test on a mismatch, since the loop below indexes devices by the size of want.
    ASSERT_EQ(s->devices.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(s->devices[i].id, want[i].id);
        EXPECT_EQ(s->devices[i].name, want[i].name);
        EXPECT_EQ(s->devices[i].platform, want[i].platform);
        EXPECT_EQ(s->devices[i].category, want[i].category);
        EXPECT_EQ(s->devices[i].emulator, want[i].emulator);
    }
    EXPECT_EQ(events(), std::vector<Event_Kind>{Event_Kind::DevicesReady});

    // An empty array is a valid answer: it replaces the earlier list and is announced like a full
    // one.
    ASSERT_TRUE(flutter::set_devices_json(s, "[]"));
    EXPECT_TRUE(s->devices.empty());
    EXPECT_EQ(events(), std::vector<Event_Kind>{Event_Kind::DevicesReady});
}

TEST_F(Session_Fixture, DeviceJsonFailures) {
    // Text without an array is turned down quietly. Once an array has begun, a parse error is
    // reported, and text after its end counts as one.
    struct Row {
        const char* text;
        const char* error; // empty: the session is not touched
    } rows[] = {
        {"no array here", ""},
        {"x [1,", "device enumerate: "},
        {"[ {\"id\":\"a\"} ] trailing", "device enumerate: "},
    };
    for (const Row& r : rows) {
        flutter::begin_session(s);
        // begin_session keeps the error, so the previous row's text would otherwise still be
        // there.
        s->error.clear();
        events();
        EXPECT_FALSE(flutter::set_devices_json(s, r.text)) << r.text;
        if (*r.error) {
            EXPECT_TRUE(s->error.starts_with(r.error)) << s->error;
            EXPECT_GT(s->error.size(), std::string_view(r.error).size()) << "the parser's error";
            EXPECT_EQ(s->state, State::Error);
            EXPECT_NE(log().find("[flutter] error: device enumerate: "), std::string::npos);
        } else {
            EXPECT_EQ(s->state, State::Starting) << r.text;
        }
        for (Event_Kind k : events()) EXPECT_NE(k, Event_Kind::DevicesReady) << r.text;
    }
}

} // namespace
