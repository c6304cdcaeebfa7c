/*
 * Covers where reply text lands in a transcript, what happens to cursors and folds around it, how
 * settings are resolved, and the limits of the slot tables. Most transcript tests build a Pane
 * from literal text, call the functions or feed it agent events, and compare the whole text or
 * exact line numbers. The last two tests work on the configuration and the global tables instead,
 * so they release the slots they take.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/chat/chat_test_support.h"
#include "core/chat/session.h"
#include "core/editor/process_settings.h"

namespace {

using chat_test::Pane;

TEST(ChatTranscript, AReplyLandsAboveTheTrailingUserTurn) {
    Pane p;
    chat::Anchor a = chat::_reply_anchor(*p.s);
    EXPECT_TRUE(a.found);
    // The anchor is byte 12, right after "hi", so the blank line before the user heading stays
    // below the reply.
    EXPECT_EQ(a.offset, int64_t(std::string_view("### User\n\nhi").size()));
    p.s->assistant_heading_pending = true;
    chat::_text_append(*p.s, "Hello");
    // The second piece has to join the first without another heading, which depends on the pending
    // flag having been cleared.
    chat::_text_append(*p.s, " there");
    EXPECT_EQ(p.text(), "### User\n\nhi\n\n### Assistant\n\nHello there\n\n### User\n\n");
    EXPECT_FALSE(p.s->assistant_heading_pending);
}

// Blanks, tabs and a carriage return around a heading are ignored, but the text between them must
// match exactly.
TEST(ChatTranscript, WhatCountsAsAHeading) {
    struct Case {
        const char* line;
        bool heading;
    };
    const Case cases[] = {
        {"### User", true},
        {"   ### User\t", true},
        {"### User\r", true},
        {"### User:", false},
        {"#### User", false},
        {"### User                      ", false}, // 30 bytes: too long to be a heading
        {"###User", false},
    };
    for (const Case& c : cases) {
        // The intro line puts the tested line at index 1, so a hit on it cannot be confused with
        // the default of 0 or the -1 of a miss.
        Pane p(std::string("intro\n") + c.line + "\ndraft");
        EXPECT_EQ(chat::_last_heading_line(p.e, false), c.heading ? 1 : -1) << '"' << c.line << '"';
    }
}

// The last heading is the assistant's, so the search for an anchor stops there and the text goes
// to the end of the buffer.
TEST(ChatTranscript, WithoutAUserTurnAfterTheLastAssistantRepliesGoToTheEnd) {
    Pane p("### User\n\nq\n\n### Assistant\n\nold");
    EXPECT_FALSE(chat::_reply_anchor(*p.s).found);
    p.begin_turn();
    // Without the pending flag no new heading is written, and " more" continues the old reply on
    // its own line.
    p.s->assistant_heading_pending = false;
    p.text_delta(" more");
    p.result();
    EXPECT_EQ(p.text(), "### User\n\nq\n\n### Assistant\n\nold more\n\n### User\n\n");
    // A user heading above the assistant one does not count.
    EXPECT_EQ(chat::_last_heading_line(p.e, true), 8);
    EXPECT_EQ(chat::_last_heading_line(p.e, false), 8);
}

TEST(ChatTranscript, AnchorRules) {
    struct Case {
        const char* text;
        int64_t offset;
    };
    // In the last case the heading starts at byte 4 and bytes 2 and 3 are newlines, so the anchor
    // is 2 and the newline at byte 1 stays above the reply. In the third the heading starts at
    // byte 2 after a single newline, which gives 2 - 1 = 1.
    const Case cases[] = {
        {"### User\n", 0},        // heading on line 0
        {"\n### User\n", 0},      // a = 1
        {"x\n### User\n", 1},     // before the newline that ends the line above
        {"x\n\n### User\n", 1},   // before the blank line
        {"x\n\n\n### User\n", 2}, // only one blank line is stepped over
    };
    for (const Case& c : cases) {
        Pane p(c.text);
        chat::Anchor a = chat::_reply_anchor(*p.s);
        EXPECT_TRUE(a.found) << c.text;
        EXPECT_EQ(a.offset, c.offset) << c.text;
    }
}

TEST(ChatTranscript, StreamedTextLeavesEveryCursorOnItsText) {
    Pane p("### User\n\nhi\n\n### User\n\ndraft one\ndraft two");
    editor::Editor* e = p.e;
    e->cursor->height = 3;
    e->cursor->top = 5;
    e->cursor->line = 7; // in "draft two", on screen
    e->cursor->col = 3;
    e->visual_anchor_line = 6;
    e->visual_anchor_col = 2;
    buffer::Cursor above{};
    above.line = 2;
    above.col = 1; // inside "hi", above the anchor
    buffer::Cursor below{};
    below.line = 6;
    below.col = 6;
    e->cursors.push_back(above);
    e->cursors.push_back(below);
    p.s->assistant_heading_pending = true;
    chat::_text_append(*p.s, "line a\nline b");
    EXPECT_EQ(p.text(), "### User\n\nhi\n\n### Assistant\n\nline a\nline b\n\n### User\n\n"
                        "draft one\ndraft two");
    // The heading brings four newlines and the text one, so positions below the anchor move down
    // five lines: 7 to 12, and 6 to 11. Columns stay as they were.
    EXPECT_EQ(e->cursor->line, 12);
    EXPECT_EQ(e->cursor->col, 3);
    EXPECT_EQ(e->visual_anchor_line, 11);
    EXPECT_EQ(e->visual_anchor_col, 2);
    EXPECT_EQ(e->cursors[0].line, 2);
    EXPECT_EQ(e->cursors[0].col, 1);
    EXPECT_EQ(e->cursors[1].line, 11);
    EXPECT_EQ(e->cursors[1].col, 6);
    // The top moves by the same five lines, from 5 to 10, which keeps the draft at the same height
    // on screen.
    EXPECT_EQ(e->cursor->top, 10) << "the view followed the draft";
}

TEST(ChatTranscript, AutoscrollFollowsOnlyACursorThatWasOnScreen) {
    struct Case {
        bool autoscroll;
        int64_t top;
        int64_t want_top;
    };
    const Case cases[] = {
        {true, 4, 7},  // on screen: followed
        {true, 0, 0},  // off screen: the view stays
        {false, 4, 4}, // autoscroll off: the view stays
    };
    for (const Case& c : cases) {
        Pane p("### User\n\nhi\n\n### User\n\ndraft one\ndraft two");
        // The setting is global, so it is saved here and put back before the checks.
        bool saved = editor::chat_autoscroll;
        editor::chat_autoscroll = c.autoscroll;
        p.e->cursor->height = 3;
        p.e->cursor->top = c.top;
        p.e->cursor->line = 6;
        // Three newlines are inserted, so the cursor goes from 6 to 9 in each case, and a view
        // that follows goes from 4 to 7.
        chat::_text_append(*p.s, "a\nb\nc\nd");
        editor::chat_autoscroll = saved;
        EXPECT_EQ(p.e->cursor->line, 9);
        EXPECT_EQ(p.e->cursor->top, c.want_top) << c.autoscroll << " " << c.top;
    }
}

TEST(ChatTranscript, ThinkingBlocksFoldUnlessTheSettingSaysOpen) {
    struct Case {
        const char* config;
        bool folded;
    };
    // Only the value "open" keeps a block unfolded. In the last case the later line wins, and its
    // value x is not "open".
    const Case cases[] = {
        {"", true},
        {"set chat_thinking open\n", false},
        {"set chat_thinking closed\n", true},
        {"set chat_thinking open\nset chat_thinking x\n", true},
    };
    for (const Case& c : cases) {
        Pane p;
        p.home.set_config(c.config);
        p.begin_turn();
        p.block_start("thinking");
        // The doubled backslash passes a JSON escape through, which becomes a line break in the
        // thinking text.
        p.thinking_delta("one\\ntwo");
        p.block_stop();
        p.text_delta("answer", 1);
        EXPECT_EQ(p.text(), "### User\n\nhi\n\n### Assistant\n\n> [thinking]\n> one\n> two\n\n"
                            "answer\n\n### User\n\n");
        // This must stop the test on a mismatch, since the checks below index the first fold.
        ASSERT_EQ(p.e->folds.folds.size(), c.folded ? 1u : 0u) << c.config;
        if (c.folded) {
            EXPECT_EQ(p.e->folds.folds[0].start, 6);
            EXPECT_EQ(p.e->folds.folds[0].end, 8);
            EXPECT_EQ(p.e->folds.folds[0].kind, buffer::Fold_Kind::Manual);
        }
    }
}

TEST(ChatTranscript, TheLastUserMessage) {
    struct Case {
        const char* text;
        const char* want;
    };
    // The first case keeps the blank line inside the message and drops those around it. The last
    // shows that the message runs to the end of the buffer, even across an assistant heading.
    const Case cases[] = {
        {"### User\n\n\n  \nfirst\n\nsecond  \n\n", "first\n\nsecond"},
        {"### User\n\nold\n\n### Assistant\n\nreply\n\n### User\n\n  new\n", "new"},
        {"### User\n\n", ""},
        {"no heading", ""},
        {"### User\n\nq\n\n### Assistant\n\nreply", "q\n\n### Assistant\n\nreply"},
    };
    for (const Case& c : cases) {
        Pane p(c.text);
        EXPECT_EQ(chat::_last_user_msg(p.e), c.want) << c.text;
    }
}

TEST(ChatSettings, ValuesFromTheConfigurationFile) {
    chat_test::Home home;
    // The lines cover the parsing rules: the later chat_model wins, the one without a value does
    // not erase it, and "set" may be left out. The longer key chat_effortless must not match
    // chat_effort, and a line starting with # matches no key.
    home.set_config("set chat_model first\n"
                    "  set   chat_model   second  \n"
                    "set chat_model\n"
                    "chat_effort  high\n"
                    "set chat_effortless yes\n"
                    "set chat_mode sideways\n"
                    "# set chat_thinking open\n");
    EXPECT_EQ(chat::config_value("chat_model"), "second");
    EXPECT_EQ(chat::model(), "second");
    EXPECT_EQ(chat::config_value("chat_effort"), "high");
    EXPECT_EQ(chat::config_value("chat_thinking"), "");
    editor_test::Editor_Ptr pane("", "[chat]");
    EXPECT_EQ(chat::pane_model(pane), "second");
    EXPECT_EQ(chat::pane_effort(pane), "high");
    EXPECT_EQ(chat::pane_mode(pane), "") << "a mode outside the four is ignored";
    // The file is rewritten under the same pane, so the new values must show without any reload
    // call. Effort accepts any text, unlike mode.
    home.set_config("set chat_mode acceptEdits\nset chat_effort anything at all\n");
    EXPECT_EQ(chat::pane_mode(pane), "acceptEdits");
    EXPECT_EQ(chat::pane_effort(pane), "anything at all");
    chat::Pane_Prefs* prefs = chat::_pane_prefs(pane);
    ASSERT_NE(prefs, nullptr);
    // Values in the pane's own slot hide the configured ones.
    prefs->model = "own";
    prefs->mode = "plan";
    prefs->effort = "low";
    EXPECT_EQ(chat::pane_model(pane), "own");
    EXPECT_EQ(chat::pane_mode(pane), "plan");
    EXPECT_EQ(chat::pane_effort(pane), "low");
    chat::pane_prefs_release(pane);
    // With the slot released, the model falls through the configuration, which no longer names
    // one, to the default of the selected agent, which is empty here.
    EXPECT_EQ(chat::pane_model(pane), "");
}

// The tables are global, so this test relies on all sixteen slots of each being free at the start.
TEST(ChatSessions, SixteenSlotsOfEach) {
    std::vector<std::unique_ptr<editor_test::Editor_Ptr>> panes;
    std::vector<chat::Session*> taken;
    for (int i = 0; i < 17; ++i) {
        panes.push_back(std::make_unique<editor_test::Editor_Ptr>("", "[chat]"));
        taken.push_back(chat::session_new(*panes.back(), chat::Parser_Kind::Plain_Text));
    }
    for (int i = 0; i < 16; ++i) {
        ASSERT_NE(taken[i], nullptr);
        EXPECT_EQ(chat::session_find(*panes[i]), taken[i]);
        EXPECT_FALSE(taken[i]->stream_json);
        // Asking for preferences claims a slot, so this loop fills the second table too.
        EXPECT_NE(chat::_pane_prefs(*panes[i]), nullptr);
    }
    EXPECT_EQ(taken[16], nullptr) << "the seventeenth chat gets no session";
    EXPECT_EQ(chat::_pane_prefs(*panes[16]), nullptr);
    EXPECT_EQ(chat::session_find(nullptr), nullptr);
    chat::session_free(taken[3]);
    EXPECT_EQ(chat::session_find(*panes[3]), nullptr);
    // The scan takes the first free slot, and the one just freed is the only one, so the same
    // address comes back.
    EXPECT_EQ(chat::session_new(*panes[16], chat::Parser_Kind::Claude_Stream_Json), taken[3]);
    // Slots hold plain editor pointers, so they are given back while the panes still exist.
    // Otherwise later tests would find the tables full.
    for (auto& p : panes) chat::pane_prefs_release(*p);
    for (auto& s : chat::sessions) chat::session_free(&s);
}

} // namespace
