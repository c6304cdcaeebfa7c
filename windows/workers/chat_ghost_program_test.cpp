// Inline AI suggestions in the program as start-up leaves it: keys typed through the terminal
// decoder and the key path, the debounce timer of the message window, curl against a scripted
// endpoint, and the reply through the message window to the ghost text that Tab accepts.
#include <signal.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/chat/ghost.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/editor.h"
#include "core/editor/ghost.h"
#include "core/editor/status.h"
#include "core/elog/elog.h"
#include "platform/event_loop.h"
#include "platform/timers.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_endpoint.h"
#include "tests/support/temp_dir.h"
#include "tui/input.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/message_window.h"
#include "windows/program_test_support.h"
#include "windows/workers/chat_ghost.h"

namespace json = boost::json;

namespace {

using testsupport::dispatch_posted;
using testsupport::pump_until;
using testsupport::type;

using testsupport::Endpoint_Reply;

const std::string key = "sk-test-0123456789abcdef";

// A copy of the program's text, so that a change to either one alone fails the prompt test.
const std::string instruction =
    "You are an inline code-completion engine. The user is typing in a code editor; finish what "
    "they were about to write.\nReply with the raw continuation text only \xE2\x80\x94 no fences, "
    "no commentary, no labels.\nKeep it short (\xE2\x89\xA4 6 lines). Preserve the surrounding "
    "indentation and language.\nThe cursor is marked with <CURSOR>. Continue from there.\n\n";

editor::Editor* focused() {
    return windows::focused_editor();
}

std::string text_of(editor::Editor* e) {
    return std::string(editor::_rope_text(e->rope));
}

// The timers due at `at` fire, as the loop would fire them then.
void fire_timers_at(int64_t at) {
    // Takes the time as an argument, so a test can jump to the moment a timer is due instead of
    // sleeping until then.
    platform::timers::fire_due(at,
                               [](uint32_t id) { windows::window_proc(windows::WM_TIMER, id, 0); });
}

// The debounce timer's turn comes.
void fire_ghost_timer() {
    // A failed assertion leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(platform::timers::armed(windows::TIMER_GHOST));
    fire_timers_at(platform::timers::due(windows::TIMER_GHOST));
}

// Signal 0 sends nothing and just asks whether the process exists. One that has exited but was not
// waited for still exists, so this turns true only after the child is reaped. Values of 0 and
// below would address process groups and are ruled out.
bool gone(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) != 0;
}

// Wraps the text in the smallest reply that the extraction accepts, one text element in the
// content array.
std::string reply_text(std::string_view text) {
    json::object block{{"type", "text"}, {"text", text}};
    json::object reply{{"content", json::array{block}}};
    return json::serialize(reply);
}

// What the prompt holds between its fences.
std::string code_of(const testsupport::Endpoint_Request& r) {
    const json::value body = json::parse(r.body);
    const std::string prompt(body.at("messages").at(0).at("content").as_string());
    // Takes the first and the last fence, so the code between them is returned whole; 4 is the
    // length of three backquotes and a line break.
    const size_t open = prompt.find("```\n");
    const size_t close = prompt.rfind("```\n");
    return prompt.substr(open + 4, close - open - 4);
}

// Works on the program's focused editor, which the tests share, so set-up and tear-down bring
// mode, settings, clock and limit back to known values.
struct Ghost : ::testing::Test {
    testsupport::Temp_Dir dir;
    testsupport::Scoped_Env key_env{"ANTHROPIC_API_KEY", key.c_str()};
    testsupport::Scripted_Endpoint endpoint;
    editor::Editor* e = nullptr;

    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(256));
        e = focused();
        ASSERT_NE(e, nullptr);
        // Leaves whatever mode an earlier test ended in, so that the ":" commands below are read
        // as commands.
        type("\x1b");
        editor::ai_suggestions_max_per_minute = 20;
        // Requests of earlier tests would otherwise count against this test's minute.
        windows::ghost_reset_limit();
        type(":set inline_suggestions ai\r");
        type(":set ai_suggestions_url " + endpoint.url() + "\r");
        // Shows that the typed command took effect; requests would otherwise not go to the
        // scripted endpoint.
        ASSERT_EQ(e->status.view(), "ai_suggestions_url: " + endpoint.url());
    }
    void TearDown() override {
        type("\x1b");
        windows::editor_chat_ghost_cancel();
        // Cancelling does not wait for the threads, and one still running would reach into the
        // next test.
        pump_until([] { return windows::ghost_requests_alive() == 0; });
        editor::inline_suggestions = editor::Inline_Suggestions::Off;
        editor::ai_suggestions_url = editor::ai_suggestions_default_url;
        editor::ai_suggestions_max_per_minute = 20;
        windows::ghost_clock_ns = platform::clock::monotonic_ns;
        // A reader posts its message before it lets go, so with no request alive the last messages
        // are already queued and are used up here.
        dispatch_posted();
    }

    // A file of its own each time: a file edited before would have a backup to offer.
    int opened = 0;
    std::string path_of_last;
    void open_text(const std::string& text) {
        path_of_last = dir / ("a" + std::to_string(++opened) + ".c");
        editor::editor_set_content(e, text, path_of_last);
        // The content counts as saved, so that each case starts from an unedited buffer.
        e->modified = false;
    }
    // The request the tick starts reaches the endpoint; its reply reaches the editor.
    bool reply_handled() {
        // The process id turns negative when the handler releases the current request, whether or
        // not its reply was used.
        return pump_until([] { return windows::ghost_current_pid() < 0; });
    }
};

TEST_F(Ghost, APauseFetchesASuggestionThatTabAccepts) {
    open_text("int main() {\n    return\n}\n");
    // Goes down to the second line and appends at its end, before any text is typed.
    type("jA");
    ASSERT_EQ(e->mode, editor::Mode::Insert);
    // Queued before the timer fires, so that the endpoint has its answer ready. The line breaks
    // around ";" must be trimmed away.
    endpoint.queue({200, reply_text("\n;\n"), false});
    type(" 0");
    fire_ghost_timer();
    EXPECT_EQ(e->status.view(), "ghost: requesting...");
    // Read while the request is in flight; once the reply is handled the id is no longer
    // available.
    const pid_t curl = windows::ghost_current_pid();
    ASSERT_GT(curl, 0);
    ASSERT_TRUE(endpoint.wait_count(1));
    ASSERT_TRUE(reply_handled());

    const testsupport::Endpoint_Request r = endpoint.request(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/messages");
    EXPECT_EQ(r.headers.at("x-api-key"), key);
    EXPECT_EQ(r.headers.at("anthropic-version"), "2023-06-01");
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    const std::string path = path_of_last;
    // Compared as a whole, so the order of the fields counts too. The text ends in a line break,
    // so an empty last line stands between the brace and the closing fence.
    EXPECT_EQ(r.body, "{\"model\":\"claude-haiku-4-5-20251001\",\"max_tokens\":256,\"messages\":"
                      "[{\"role\":\"user\",\"content\":\"You are an inline code-completion engine. "
                      "The user is typing in a code editor; finish what they were about to "
                      "write.\\nReply with the raw continuation text only \xE2\x80\x94 no fences, "
                      "no commentary, no labels.\\nKeep it short (\xE2\x89\xA4 6 lines). Preserve "
                      "the surrounding indentation and language.\\nThe cursor is marked with "
                      "<CURSOR>. Continue from there.\\n\\nFile: " +
                          path +
                          "\\n\\n```\\nint main() {\\n    return 0<CURSOR>\\n}\\n\\n```\\n\"}]}");

    // The key reached curl through a descriptor: never on its command line or in its
    // environment.
    bool seen = false;
    // Looks for curl among the child processes recorded with the request; the checks would prove
    // nothing if it were missing, hence the flag.
    for (const auto& child : r.children) {
        if (child.pid != curl) continue;
        seen = true;
        EXPECT_EQ(child.cmdline.find(key), std::string::npos);
        EXPECT_EQ(child.environ.find(key), std::string::npos);
        // Arguments are separated by NUL bytes, so the length is given: 2 for -H, 1, 10 for the
        // file name with its @, and 1 make 14.
        EXPECT_NE(child.cmdline.find(std::string("-H\0@/dev/fd/3\0", 14)), std::string::npos);
    }
    EXPECT_TRUE(seen) << "curl was running while its request was served";

    EXPECT_EQ(e->ghost.view(), ";");
    EXPECT_EQ(e->ghost_kind, editor::Ghost_Ai);
    // Tab puts the suggestion into the text at the cursor.
    type("\t");
    EXPECT_EQ(text_of(e), "int main() {\n    return 0;\n}\n");
    EXPECT_TRUE(pump_until([&] { return gone(curl); }));
}

// Types three letters with the timer restarted by each, and expects a single request that holds
// all three.
TEST_F(Ghost, EachEditRestartsTheWaitAndOnlyThePauseAsks) {
    open_text("\n");
    type("i");
    type("a");
    const int64_t first_due = platform::timers::due(windows::TIMER_GHOST);
    // Puts real time between the two edits, so that the second due time is clearly later than the
    // first.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Read before the key, so the time up to the due moment can be no shorter than the full 250
    // ms, 250000000 ns.
    const int64_t before_b = platform::clock::monotonic_ns();
    type("b");
    const int64_t due = platform::timers::due(windows::TIMER_GHOST);
    EXPECT_GT(due, first_due);
    EXPECT_GE(due - before_b, windows::ghost_debounce_ms * 1'000'000);
    // Just before the wait ends: nothing.
    fire_timers_at(due - 1);
    // One nanosecond early the timer is still armed and no curl has been started.
    EXPECT_TRUE(platform::timers::armed(windows::TIMER_GHOST));
    EXPECT_LT(windows::ghost_current_pid(), 0);
    type("c");
    fire_ghost_timer();
    EXPECT_FALSE(platform::timers::armed(windows::TIMER_GHOST)) << "it fires once";
    ASSERT_TRUE(endpoint.wait_count(1));
    ASSERT_TRUE(reply_handled());
    EXPECT_EQ(endpoint.count(), 1u);
    // The empty line at the end is the text after the buffer's one line break.
    EXPECT_EQ(code_of(endpoint.request(0)), "abc<CURSOR>\n\n");
}

TEST_F(Ghost, RequestsStopAtTheLimitForAMinute) {
    // Without a key nothing starts, yet every request the limit lets through is counted and
    // reported.
    testsupport::Scoped_Env no_key{"ANTHROPIC_API_KEY", nullptr};
    // Static, because the clock is a plain function pointer and cannot capture a local.
    static int64_t fake_now = 0;
    windows::ghost_clock_ns = [] { return fake_now; };
    struct Case {
        const char* limit;
        int allowed;
    };
    // The limit as typed and the requests it should let through. For 100 the expected number is
    // 64, the size of the ring of start times.
    const Case cases[] = {{"20", 20}, {"0", 0}, {"64", 64}, {"100", 64}, {"1", 1}};
    for (const Case& c : cases) {
        windows::ghost_reset_limit();
        open_text("\n");
        type(std::string(":set ai_suggestions_max_per_minute ") + c.limit + "\r");
        type("i");
        // Must not begin at 0, which marks an unused slot in the ring.
        fake_now = 1'000'000'000'000;
        const int64_t first = fake_now;
        int counted = 0;
        // Three attempts more than allowed, 0.1 s apart: even 67 of them take 6.7 s, so none grows
        // older than a minute during the loop.
        for (int i = 0; i < c.allowed + 3; ++i) {
            // Emptied before each attempt, since a refused one leaves the status alone and an old
            // text would be counted again.
            editor::editor_set_status(e, "");
            type("x");
            fire_ghost_timer();
            if (e->status.view() == "ghost: no ANTHROPIC_API_KEY") ++counted;
            fake_now += 100'000'000; // 0.1 s
        }
        EXPECT_EQ(counted, c.allowed) << c.limit;
        // Once the first request is more than a minute old, one more may start.
        fake_now = first + 60'001'000'000;
        // The first start is now 60001 ms old and no longer counts, while the second, at 59901 ms,
        // still does, so exactly one place is free. With a limit of 0 there is still none.
        editor::editor_set_status(e, "");
        type("x");
        fire_ghost_timer();
        EXPECT_EQ(e->status.view(), c.allowed > 0 ? "ghost: no ANTHROPIC_API_KEY" : "") << c.limit;
        type("\x1b");
    }
}

TEST_F(Ghost, ThePromptHoldsTheLinesAroundTheCursor) {
    std::string thousand;
    for (int i = 0; i < 1000; ++i) thousand += "line " + std::to_string(i) + "\n";
    auto lines = [&](int from, int to, int cursor, const std::string& mark_at) {
        std::string out;
        for (int i = from; i <= to; ++i) {
            // The thousand lines each end in a break, so index 1000 is the empty line after the
            // last one.
            std::string l = i < 1000 ? "line " + std::to_string(i) : "";
            if (i == cursor) l = mark_at == "end" ? l + "x<CURSOR>" : "x<CURSOR>" + l;
            out += l + "\n";
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
        std::string keys;
        std::string code;
    };
    // The commands count lines from 1 and the ranges from 0: 501 is index 500 and gives 300 to
    // 550, 4 is index 3 and gives 0 to 53, and 990 is index 989 and gives 789 to 1000, where the
    // buffer ends before the 50 lines below are used up.
    const Case cases[] = {
        {"200 above, 50 below", thousand, ":501\rAx", lines(300, 550, 500, "end")},
        {"the start of the buffer", thousand, ":4\rIx", lines(0, 53, 3, "start")},
        // The line after the last line break is the last one.
        {"the end of the buffer", thousand, ":990\rAx", lines(789, 1000, 989, "end")},
        {"a buffer without a line break", "tail", "Ax", "tailx<CURSOR>\n"},
    };
    for (const Case& c : cases) {
        open_text(c.text);
        // The endpoint keeps its requests across the cases, so each case looks for the one after
        // those already there.
        const size_t before = endpoint.count();
        type(c.keys);
        fire_ghost_timer();
        ASSERT_TRUE(endpoint.wait_count(before + 1)) << c.name;
        ASSERT_TRUE(reply_handled()) << c.name;
        EXPECT_EQ(code_of(endpoint.request(before)), c.code) << c.name;
        type("\x1b");
    }
}

// Sends one scripted reply per case and checks the suggestion, the status and the log. A usable
// reply leaves the status at the request's own notice, because the handler writes a status only
// when it cannot read the reply.
TEST_F(Ghost, RepliesBecomeTheSuggestionOrAReport) {
    testsupport::Log_Capture log;
    struct Case {
        const char* name;
        Endpoint_Reply reply;
        std::string ghost;
        std::string status;
        std::string logged; // empty: no API error logged
    };
    // The first case loses its leading breaks and everything blank at its end but keeps its four
    // spaces. Blanks alone are a valid reply without a suggestion, not an error.
    const Case cases[] = {
        {"a line break first keeps the indentation after it",
         {200, reply_text("\r\n\n    x = 1;  \t\r\n"), false},
         "    x = 1;",
         "ghost: requesting...",
         ""},
        {"only blanks", {200, reply_text(" \t\n"), false}, "", "ghost: requesting...", ""},
        {"the first element only",
         {200, R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})", false},
         "a",
         "ghost: requesting...",
         ""},
        {"an API error",
         {529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded now"}})",
          false},
         "",
         "ghost: parse error",
         "API error: Overloaded now"},
        {"an API error without a message",
         {400, R"({"type":"error","error":{"type":"x"}})", false},
         "",
         "ghost: parse error",
         ""},
        {"a tool use first",
         {200, R"({"content":[{"type":"tool_use","id":"t","name":"n","input":{}}]})", false},
         "",
         "ghost: parse error",
         ""},
        {"not JSON", {502, "<html>bad gateway</html>", false}, "", "ghost: parse error", ""},
    };
    for (const Case& c : cases) {
        open_text("\n");
        type("i");
        endpoint.queue(c.reply);
        const size_t before = endpoint.count();
        // The log grows over all cases, so a case that should log nothing is compared with the
        // count before it.
        const size_t logged_before = log.count("API error:");
        type("y");
        fire_ghost_timer();
        ASSERT_TRUE(endpoint.wait_count(before + 1)) << c.name;
        ASSERT_TRUE(reply_handled()) << c.name;
        EXPECT_EQ(e->ghost.view(), c.ghost) << c.name;
        EXPECT_EQ(e->status.view(), c.status) << c.name;
        if (c.logged.empty()) {
            EXPECT_EQ(log.count("API error:"), logged_before) << c.name;
        } else {
            // The message belongs to a single case, so it must occur once in the whole log.
            EXPECT_EQ(log.count(c.logged), 1u) << c.name;
            EXPECT_NE(log.text().find("chat_ghost"), std::string::npos) << c.name;
        }
        type("\x1b");
    }
}

TEST_F(Ghost, AReplyToTextThatChangedSinceIsDropped) {
    open_text("\n");
    type("i");
    // The last field makes the endpoint hold its answer back until release_stalled.
    endpoint.queue({200, reply_text("late"), true});
    type("a");
    fire_ghost_timer();
    ASSERT_TRUE(endpoint.wait_count(1));
    type("b"); // the text moves on while the request is out; its own wait is not over
    endpoint.release_stalled();
    // The reply is refused for its text but still ends the current request, as that one carries
    // the same old edit counter.
    ASSERT_TRUE(reply_handled());
    EXPECT_EQ(e->ghost.view(), "");
    // Not even the notice that a request was under way may still be there.
    EXPECT_EQ(e->status.view().find("ghost:"), std::string_view::npos)
        << "dropped without a message";
    EXPECT_EQ(text_of(e), "ab\n");
}

TEST_F(Ghost, AStalledRequestIsCancelledByTheNextPauseOrBySwitchingSuggestionsOff) {
    open_text("\n");
    type("i");
    // Never released, so this curl can end only by being killed.
    endpoint.queue({200, "", true});
    type("a");
    fire_ghost_timer();
    ASSERT_TRUE(endpoint.wait_count(1));
    const pid_t stalled = windows::ghost_current_pid();
    ASSERT_GT(stalled, 0);

    endpoint.queue({200, reply_text("next"), false});
    type("b");
    fire_ghost_timer();
    // The tick kills the old curl before it starts the new one, but the process is reaped later by
    // its reader thread, so its end has to be waited for.
    EXPECT_TRUE(pump_until([&] { return gone(stalled); })) << "the stalled curl is ended";
    ASSERT_TRUE(endpoint.wait_count(2));
    ASSERT_TRUE(reply_handled());
    EXPECT_EQ(e->ghost.view(), "next");

    endpoint.queue({200, "", true});
    type("c");
    fire_ghost_timer();
    ASSERT_TRUE(endpoint.wait_count(3));
    const pid_t again = windows::ghost_current_pid();
    ASSERT_GT(again, 0);
    // Back to normal mode, where ":" begins a command.
    type("\x1b");
    type(":set inline_suggestions off\r");
    // The request is let go within the command itself; only the process takes a moment longer to
    // disappear.
    EXPECT_LT(windows::ghost_current_pid(), 0);
    EXPECT_TRUE(pump_until([&] { return gone(again); }));
    // Hands on a message the cancelled reader may have posted; it carries no output, so the
    // handler writes nothing over the status.
    dispatch_posted();
    EXPECT_EQ(e->status.view(), "inline_suggestions: off") << "the cancelled reply says nothing";
}

TEST_F(Ghost, EveryFailureToStartShowsOneTextAndLogsItsCause) {
    testsupport::Log_Capture log;
    // A directory without programs; as the whole PATH it makes curl impossible to find.
    testsupport::Temp_Dir empty_path;
    struct Case {
        const char* name;
        // A null key removes the variable, while an empty string sets it to nothing; both must
        // count as no key.
        const char* key;
        const char* path;
        std::string url;
        std::string logged;
    };
    // An empty logged text means that the log is not checked. The long address has 2021
    // characters, so the other arguments need to add just 27 to pass the cap of 2047.
    const Case cases[] = {
        {"no key", nullptr, nullptr, "", ""},
        {"an empty key", "", nullptr, "", ""},
        {"no curl", key.c_str(), empty_path.path.c_str(), "",
         "ghost: curl failed to start: No such file or directory"},
        {"a command line too long", key.c_str(), nullptr,
         "https://example.test/" + std::string(2000, 'p'), "ghost: command line too long"},
        {"a key with a line break", "k\nx-other: 1", nullptr, "",
         "ghost: ANTHROPIC_API_KEY holds a line break"},
    };
    // Copied, because the pointer from getenv may not survive the changes to PATH below.
    const std::string old_path = getenv("PATH");
    for (const Case& c : cases) {
        // Both variables are scoped to one round of the loop, so each case starts from the
        // fixture's values.
        testsupport::Scoped_Env k{"ANTHROPIC_API_KEY", c.key};
        testsupport::Scoped_Env p{"PATH", c.path ? c.path : old_path.c_str()};
        if (!c.url.empty()) editor::ai_suggestions_url = c.url;
        open_text("\n");
        type("i");
        type("z");
        fire_ghost_timer();
        // The user sees the same text whatever went wrong; the cause is told apart in the log
        // alone.
        EXPECT_EQ(e->status.view(), "ghost: no ANTHROPIC_API_KEY") << c.name;
        EXPECT_LT(windows::ghost_current_pid(), 0) << c.name;
        if (!c.logged.empty()) {
            EXPECT_EQ(log.count(c.logged), 1u) << c.name;
        }
        // Puts the endpoint back for the next case, as one case replaces the address.
        editor::ai_suggestions_url = endpoint.url();
        type("\x1b");
    }
    // Each failure comes before anything is sent.
    EXPECT_EQ(endpoint.count(), 0u);
    EXPECT_EQ(log.count(key), 0u) << "the key is never logged";
}

TEST(GhostPrompt, AColumnPastTheLineEndIsClamped) {
    ASSERT_TRUE(app_memory::initialize(256));
    // An editor of its own, outside the fixture: the prompt needs just its text, path and cursor.
    editor::Editor* e = editor::editor_create();
    // With an empty path the prompt has no "File:" part.
    editor::editor_set_content(e, "ab\ncd\n", "");
    buffer::cursor_set(e->cursor, e->rope, 1, 0, false);
    // Set directly, so that the column stays past the end of the line: 40 on "cd" must put the
    // marker after its 2 characters.
    e->cursor->col = 40;
    EXPECT_EQ(windows::editor_ai_assemble_prompt(e), instruction + "```\nab\ncd<CURSOR>\n\n```\n");
    editor::editor_destroy(e);
}

} // namespace
