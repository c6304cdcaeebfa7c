/*
 * Checks the status line through session_status by setting session fields directly and comparing
 * the whole text. The busy cases pin the priority among flags that are set together, the spinner
 * test walks the frames tick by tick, and the idle cases pin which parts appear and how numbers
 * are rounded. Since spinner_tick is global, the tests that change it hold a Tick guard.
 */
#include "core/chat/status.h"

#include <gtest/gtest.h>

#include <set>

#include "core/chat/chat_test_support.h"

namespace {

using chat_test::Pane;

// Saves the global tick on construction and puts it back on destruction, so the value is restored
// however the test body is left.
struct Tick {
    int64_t saved = chat::spinner_tick;
    ~Tick() { chat::spinner_tick = saved; }
};

// The status without its spinner frame, which the test checks apart.
std::string text_of(const chat::Session& s) {
    std::string t = chat::session_status(&s);
    std::string_view frame = chat::spinner_frames[size_t(chat::spinner_tick % 10)];
    // The frame is removed when it really is at the end, so an idle summary would come through
    // whole. The space before the frame stays, which is why the expected busy texts end in one.
    if (t.ends_with(frame)) t.resize(t.size() - frame.size());
    return t;
}

TEST(ChatStatus, WhatABusySessionIsDoing) {
    Tick tick;
    // Tick 40 selects frame 0 and sits on the edge of the two flash cases below, whose limits are
    // 41 and 40.
    chat::spinner_tick = 40;
    struct Case {
        void (*set)(chat::Session&);
        const char* want;
    } cases[] = {
        {[](chat::Session& s) { s.streaming = true; }, "chat: waiting for response "},
        {[](chat::Session& s) { s.streaming = s.thinking_open = true; }, "chat: thinking "},
        {[](chat::Session& s) { s.streaming = s.auto_allow_turn = true; },
         "chat: auto-approving (prompt) — :revoke to stop "},
        {[](chat::Session& s) { s.streaming = s.auto_allow_session = s.auto_allow_turn = true; },
         "chat: auto-approving (session) — :revoke to stop "},
        {[](chat::Session& s) {
             // Streaming is left off here: a pending permission is enough to make the session
             // busy.
             s.permission_pending = true;
             s.permissions.push_back({"r1", "Write", "{}"});
         },
         "chat: tool approval needed — :allow or :deny "},
        {[](chat::Session& s) {
             s.permission_pending = true;
             // The tool name of the oldest permission in the queue selects the plan wording.
             s.permissions.push_back({"r1", "ExitPlanMode", "{}"});
         },
         "chat: plan ready — :allow to proceed, :deny <feedback> to keep planning "},
        {[](chat::Session& s) { s.permission_pending = s.question_pending = true; },
         "chat: question pending — :answer <text> or :deny "},
        {[](chat::Session& s) { s.streaming = s.applying = s.question_pending = true; },
         "chat: applying "},
        {[](chat::Session& s) { s.streaming = s.cancelled = s.applying = true; },
         "chat: stopping "},
        {[](chat::Session& s) {
             s.streaming = s.cancelled = true;
             s.flash_text = "chat: the turn is ending — send again";
             // 40 is below 41, so the flash still shows and outranks the cancelled text.
             s.flash_until = 41;
         },
         "chat: the turn is ending — send again "},
        {[](chat::Session& s) {
             s.streaming = s.cancelled = true;
             s.flash_text = "old note";
             // 40 is not below 40, so the flash has expired and the cancelled text returns,
             // although flash_text is still filled.
             s.flash_until = 40;
         },
         "chat: stopping "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // Each case gets its own pane, so flags set by one case cannot reach the next.
        Pane p;
        c.set(*p.s);
        EXPECT_EQ(text_of(*p.s), c.want);
    }
    // No flag is set on this session. It reads as busy because a Plain_Text parser leaves
    // stream_json false.
    Pane one_shot("### User\n\nhi\n", chat::Parser_Kind::Plain_Text);
    EXPECT_EQ(text_of(*one_shot.s), "chat: waiting for response ")
        << "an agent run per message is busy while it lives";
}

TEST(ChatStatus, TheSpinnerMovesOncePerTick) {
    Tick tick;
    Pane p;
    p.s->streaming = true;
    std::set<std::string> seen;
    std::string last;
    // Twenty ticks go round the ten frames twice. Comparing with the previous text proves a change
    // on each tick, and the set proves that the second round brings nothing new.
    for (int64_t t = 0; t < 20; ++t) {
        chat::spinner_tick = t;
        std::string now = chat::session_status(p.s);
        EXPECT_NE(now, last) << "tick " << t;
        EXPECT_EQ(now, "chat: waiting for response " +
                           std::string(chat::spinner_frames[size_t(t % 10)]));
        seen.insert(now);
        last = now;
    }
    EXPECT_EQ(seen.size(), 10u) << "ten frames, then round again";
    EXPECT_EQ(chat::spinner_frames[0], "\xE2\xA0\x8B");
    EXPECT_EQ(chat::spinner_frames[9], "\xE2\xA0\x8F");
}

TEST(ChatStatus, TheIdleSummary) {
    // The context rows sit at the rounding edges: 124 of 1000 gives 12900 / 1000 = 12 and 125
    // gives 13, while 1 of 300 gives 250 / 300 = 0 and 2 gives 350 / 300 = 1. A window of 0 drops
    // the part, which also avoids dividing by zero. A cost of 0.004 is above zero, so it is
    // printed, as $0.00.
    struct Case {
        const char* model;
        const char* mode;
        const char* effort_config;
        int64_t tokens, window;
        double cost;
        const char* want;
    } cases[] = {
        {"m-1", "default", "", 12000, 100000, 0, "chat: m-1 · ctx 12%"},
        {"", "", "", 0, 0, 0, ""},
        {"", "default", "", 5, 0, 0, ""},
        {"", "plan", "", 0, 0, 0, "chat: plan"},
        {"", "", "high", 125, 1000, 0, "chat: effort high · ctx 13%"},
        {"m-1", "acceptEdits", "low", 124, 1000, 0.456,
         "chat: m-1 · acceptEdits · effort low · ctx 12% · $0.46"},
        {"", "", "", 1, 300, 0, "chat: ctx 0%"},
        {"", "", "", 2, 300, 0, "chat: ctx 1%"},
        {"", "", "", 0, 0, 0.004, "chat: $0.00"},
        {"m-2", "", "", 250000, 200000, 0, "chat: m-2 · ctx 125%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        Pane p;
        // Effort is not a session field, so it has to come through the configuration. An empty
        // effort writes a lone newline and leaves the key unset.
        p.home.set_config(std::string(*c.effort_config ? "set chat_effort " : "") +
                          c.effort_config + "\n");
        p.s->model = c.model;
        p.s->permission_mode = c.mode;
        p.s->context_tokens = c.tokens;
        p.s->context_window = c.window;
        p.s->total_cost_usd = c.cost;
        EXPECT_EQ(chat::session_status(p.s), c.want);
    }
}

TEST(ChatStatus, ASessionNotInUseHasNone) {
    // A default Session has in_use false, which wins over the streaming flag.
    chat::Session s;
    s.streaming = true;
    EXPECT_EQ(chat::session_status(&s), "");
    EXPECT_EQ(chat::session_status(nullptr), "");
}

} // namespace
