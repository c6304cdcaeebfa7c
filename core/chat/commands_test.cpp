/*
 * Checks chat commands by running them against a test pane and comparing the reply, the stored
 * preferences, the transcript and the bytes queued for the agent. Most cases call the underscore
 * functions, which take the agent's traits as an argument; one table goes through the public
 * functions and lets the configuration choose the agent. A Pane starts with a live session and
 * Idle_Pane frees it, since the same command either acts on the session or is kept for the next
 * send. Requests are read back with pop_outbound, and p.agent feeds in what the agent would print.
 * The later tests compare picker rows and the status text.
 */
#include "core/chat/commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/chat/chat_test_support.h"
#include "core/chat/pump.h"

namespace {

using chat::Agent_Traits;
using chat_test::Pane;

// The values follow the field order of Agent_Traits, persistent first and then model_setting, so
// one_shot takes a model but has neither effort nor permission modes.
constexpr Agent_Traits persistent{true, true};
constexpr Agent_Traits one_shot{false, true};
constexpr Agent_Traits no_model{false, false};

// The traits passed here decide what is refused, whatever agent the configuration names. The
// configuration still matters for the model shown, as the first test relies on.
std::string run(Pane& p, std::string_view text, Agent_Traits agent = persistent) {
    return chat::_pane_command(p.e, text, agent);
}

// A pane whose agent is not running: its session ended.
struct Idle_Pane : Pane {
    // The pointer is cleared after the free so that nothing reaches the freed session through the
    // fixture.
    Idle_Pane() {
        chat::session_free(s);
        s = nullptr;
    }
};

TEST(ChatPaneCommands, ModelWithoutALiveAgentIsKeptForTheNextSend) {
    Idle_Pane p;
    // Blanks before, between and after the words are dropped, and the reply carries the bare name.
    EXPECT_EQ(run(p, "  model   opus  "), "chat: model opus from the next send");
    EXPECT_EQ(chat::_pane_prefs(p.e)->model, "opus");
    EXPECT_EQ(run(p, "model"), "chat: model opus");
    // The word default is stored as an empty string. Showing the model then falls back in steps:
    // the chat_model line, the default model of the selected agent row, and at last the word
    // default. The lines below walk through these steps by rewriting the configuration between
    // commands.
    EXPECT_EQ(run(p, "model default"), "chat: model default from the next send");
    EXPECT_EQ(chat::_pane_prefs(p.e)->model, "") << "\"default\" clears the pane's own model";
    EXPECT_EQ(run(p, "model"), "chat: model default");
    p.home.set_config("set chat_model from-config\n");
    EXPECT_EQ(run(p, "model"), "chat: model from-config");
    // Without a chat_model line the selected agent row's default model is the model.
    p.home.set_config("set chat_agent codex\n");
    EXPECT_EQ(run(p, "model"), "chat: model gpt-5-codex");
    p.home.set_config("set chat_agent codex\nset chat_model mine\n");
    EXPECT_EQ(run(p, "model"), "chat: model mine");
    p.home.set_config("");
    // A name of 200 bytes is stored as its first 96.
    std::string long_name(200, 'm');
    run(p, "model " + long_name);
    EXPECT_EQ(chat::_pane_prefs(p.e)->model, std::string(96, 'm'));
}

TEST(ChatPaneCommands, ModelOnALiveAgentSwitchesIt) {
    Pane p;
    // Both a reported model and a pane preference can exist; the show form prefers the report.
    p.s->model = "reported-1";
    EXPECT_EQ(run(p, "model"), "chat: model reported-1") << "the agent's own report comes first";
    // A model switch does not wait for the turn to end: the request is queued although the session
    // is streaming, unlike an effort change.
    p.s->streaming = true;
    chat::_pane_prefs(p.e)->model = "opus";
    EXPECT_EQ(run(p, "model default"), "chat: switching to default");
    EXPECT_EQ(chat::_pane_prefs(p.e)->model, "");
    // The preference is empty by now, yet the request spells out the word default.
    EXPECT_EQ(chat::pop_outbound(p.s),
              "{\"type\":\"control_request\",\"request_id\":\"ed-1\",\"request\":{\"subtype\":"
              "\"set_model\",\"model\":\"default\"}}\n");
    EXPECT_EQ(p.s->pending_set_model, 1);
    EXPECT_EQ(run(p, "model sonnet"), "chat: switching to sonnet");
    // The field holds the number from the request id, so it is 1 after ed-1 and moves to 2 with
    // ed-2. No answer to ed-1 is needed.
    EXPECT_EQ(p.s->pending_set_model, 2) << "the answer awaited is the newest request's";
    // The agent's answer to that request is what the pump waits for.
    p.agent(
        R"({"type":"control_response","response":{"subtype":"success","request_id":"ed-2","response":{"model":"sonnet"}}})"
        "\n");
    // Zero means that no switch is awaited. The show below then reports the confirmed model.
    EXPECT_EQ(p.s->pending_set_model, 0);
    EXPECT_EQ(run(p, "model"), "chat: model sonnet");
}

TEST(ChatPaneCommands, ASessionBeingStoppedIsNotLive) {
    Pane p;
    // The session object still exists here, so a check for a null session alone would not be
    // enough. Both commands store their value for the next send and queue nothing.
    p.s->stopping = true;
    EXPECT_EQ(run(p, "model opus"), "chat: model opus from the next send");
    EXPECT_EQ(run(p, "effort low"), "chat: effort low from the next send");
    EXPECT_EQ(p.s->outbound, "");
}

// Covers the refusals, a change during a turn, a change without an agent and the show form. Names
// are matched with case, so HIGH is refused although high is valid, and a refusal leaves the
// stored effort empty.
TEST(ChatPaneCommands, Effort) {
    struct Case {
        const char* text;
        bool live, streaming;
        const char* want;
        const char* stored; // the pane's effort afterwards
        bool pending;
    } cases[] = {
        {"effort HIGH", true, false, "E: effort is low, medium, high, xhigh or max", "", false},
        {"effort extreme", false, false, "E: effort is low, medium, high, xhigh or max", "", false},
        {"effort xhigh", true, true, "chat: effort xhigh after this turn", "xhigh", true},
        {"effort max", false, false, "chat: effort max from the next send", "max", false},
        {"effort", false, false, "chat: effort default", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Pane p;
        // Rows without a live agent free the session by hand, because one loop serves both kinds
        // of pane.
        if (!c.live) {
            chat::session_free(p.s);
            p.s = nullptr;
        } else {
            // Streaming is what makes the change wait: the effort is stored at once and
            // effort_pending marks that the session still has to be told.
            p.s->streaming = c.streaming;
        }
        EXPECT_EQ(run(p, c.text), c.want);
        chat::Pane_Prefs* prefs = chat::_pane_prefs(p.e);
        EXPECT_EQ(prefs->effort, c.stored);
        // Rows that freed their session have no pending flag or queue to look at.
        if (p.s) {
            EXPECT_EQ(p.s->effort_pending, c.pending);
            EXPECT_EQ(p.s->outbound, "") << "nothing is sent during a turn or for a refusal";
        }
    }
}

TEST(ChatPaneCommands, EffortOnAnIdleAgentIsAppliedAtOnce) {
    Pane p;
    // The session has already sent a user message and no turn is streaming. The effort then goes
    // out immediately, as a user message with the text /effort high and not as a control request,
    // and applying is set.
    p.s->user_messages_sent = 1;
    EXPECT_EQ(run(p, "effort high"), "chat: effort high");
    EXPECT_EQ(chat::pop_outbound(p.s),
              "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"/effort high\"},"
              "\"parent_tool_use_id\":null}\n");
    EXPECT_TRUE(p.s->applying);
    EXPECT_EQ(run(p, "effort"), "chat: effort high");
}

TEST(ChatPaneCommands, AgentsWithoutSettingsRefuse) {
    // The refusal depends on the traits and comes before anything is stored, which the two empty
    // preferences at the end confirm. Showing a setting is refused just like changing it, and plan
    // is refused on the same ground as mode.
    Idle_Pane p;
    EXPECT_EQ(run(p, "model opus", no_model), "E: this agent has no model setting");
    EXPECT_EQ(run(p, "model", no_model), "E: this agent has no model setting");
    EXPECT_EQ(run(p, "model opus", one_shot), "chat: model opus from the next send");
    EXPECT_EQ(run(p, "effort high", one_shot), "E: this agent has no effort setting");
    EXPECT_EQ(run(p, "mode plan", one_shot), "E: this agent has no permission modes");
    EXPECT_EQ(run(p, "mode", one_shot), "E: this agent has no permission modes");
    EXPECT_EQ(run(p, "plan", one_shot), "E: this agent has no permission modes");
    EXPECT_EQ(chat::_pane_prefs(p.e)->effort, "");
    EXPECT_EQ(chat::_pane_prefs(p.e)->mode, "");
}

TEST(ChatPaneCommands, Mode) {
    Pane p;
    EXPECT_EQ(run(p, "mode"), "chat: mode default");
    // Mode names are compared with case, and a refused one queues no request.
    EXPECT_EQ(run(p, "mode Plan"), "E: mode is default, plan, acceptEdits or auto");
    EXPECT_EQ(p.s->outbound, "");
    EXPECT_EQ(run(p, "mode acceptEdits"), "chat: mode acceptEdits");
    EXPECT_EQ(chat::pop_outbound(p.s),
              "{\"type\":\"control_request\",\"request_id\":\"ed-1\",\"request\":{\"subtype\":"
              "\"set_permission_mode\",\"mode\":\"acceptEdits\"}}\n");
    EXPECT_EQ(run(p, "mode"), "chat: mode acceptEdits");
    // Overwrites the session's mode so that it differs from the stored acceptEdits, which shows
    // which of the two is read first.
    p.s->permission_mode = "auto";
    EXPECT_EQ(run(p, "mode"), "chat: mode auto") << "what the agent reported wins";
}

// The first plan remembers the current mode and the second returns to it, here acceptEdits, then
// plan, then acceptEdits again.
TEST(ChatPaneCommands, PlanTogglesBackToTheModeBefore) {
    {
        Pane p;
        EXPECT_EQ(run(p, "mode acceptEdits"), "chat: mode acceptEdits");
        EXPECT_EQ(run(p, "plan"), "chat: mode plan");
        EXPECT_EQ(run(p, "plan"), "chat: mode acceptEdits");
        EXPECT_EQ(p.s->permission_mode, "acceptEdits");
    }
    {
        // With no mode set before, there is nothing to go back to and the toggle ends at default.
        // It works without a session too, on the preferences alone.
        Idle_Pane p;
        EXPECT_EQ(run(p, "plan"), "chat: mode plan");
        EXPECT_EQ(run(p, "plan"), "chat: mode default") << "a pane that never switched";
    }
    {
        Idle_Pane p;
        run(p, "plan");
        // The remembered mode passes the same check as a typed one. A bad value gives the usual
        // refusal and leaves the pane in plan.
        chat::_pane_prefs(p.e)->previous_mode = "bogus";
        EXPECT_EQ(run(p, "plan"), "E: mode is default, plan, acceptEdits or auto");
        EXPECT_EQ(chat::_pane_prefs(p.e)->mode, "plan");
    }
}

TEST(ChatPaneCommands, DenyAnswersTheWaitingRequest) {
    Pane p;
    // A running turn alone is not enough for deny; a tool request must be waiting. This reply has
    // neither the chat: nor the E: prefix.
    p.begin_turn();
    EXPECT_EQ(run(p, "deny too risky"), "no pending tool request");
    p.agent(
        R"({"type":"control_request","request_id":"w1","request":{"subtype":"can_use_tool","tool_name":"Write","input":{"file_path":"/tmp/x"}}})"
        "\n");
    ASSERT_TRUE(p.s->permission_pending);
    // The reason is trimmed before it is sent, and a successful deny returns an empty string
    // because there is nothing to report.
    EXPECT_EQ(run(p, "deny  too risky "), "");
    EXPECT_EQ(chat::pop_outbound(p.s),
              "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"request_id\":"
              "\"w1\",\"response\":{\"behavior\":\"deny\",\"message\":\"too risky\"}}}\n");
    EXPECT_FALSE(p.s->permission_pending);
    // Answering cleared the pending request, so a second deny finds none.
    EXPECT_EQ(run(p, "deny"), "no pending tool request");
}

TEST(ChatPaneCommands, UnknownWordsAndAFullPreferenceTable) {
    Idle_Pane p;
    // The whole word must match, case included. These two calls also take no preference slot for
    // the pane, or the full table below could not refuse it.
    EXPECT_EQ(run(p, "models opus"), "E: unknown chat command: models");
    EXPECT_EQ(run(p, "Model"), "E: unknown chat command: Model");
    // Every preference slot taken by other panes.
    std::vector<editor::Editor*> taken;
    for (chat::Pane_Prefs& slot : chat::pane_prefs)
        if (!slot.editor) {
            slot.editor = reinterpret_cast<editor::Editor*>(&slot);
            taken.push_back(slot.editor);
        }
    EXPECT_EQ(run(p, "model opus"), "E: too many chat panes");
    EXPECT_EQ(run(p, "effort low"), "E: too many chat panes");
    EXPECT_EQ(run(p, "model"), "chat: model default") << "showing needs no slot";
    // The table is shared by the whole test program. Slots left taken here would make later tests
    // fail with too many chat panes.
    for (editor::Editor* e : taken) chat::pane_prefs_release(e);
}

// Uses the public functions, so the traits come from the chat_agent line. An empty configuration
// selects a persistent agent.
TEST(ChatPaneCommands, TheSelectedAgentRowDecides) {
    struct Case {
        const char* config;
        bool persistent, model;
        const char* effort_reply;
    } cases[] = {
        {"", true, true, "chat: effort high from the next send"},
        {"set chat_agent codex\n", false, true, "E: this agent has no effort setting"},
        {"set chat_agent gemini\n", false, true, "E: this agent has no effort setting"},
        {"set chat_agent apple\n", false, false, "E: this agent has no effort setting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        Idle_Pane p;
        p.home.set_config(c.config);
        Agent_Traits t = chat::agent_traits();
        EXPECT_EQ(t.persistent, c.persistent);
        EXPECT_EQ(t.model_setting, c.model);
        EXPECT_EQ(chat::pane_command(p.e, "effort high"), c.effort_reply);
        // The command /compact is not one of the editor's own. A persistent agent is to receive
        // it, hence false, while for a one-shot agent the editor answers it itself and returns
        // true.
        editor::editor_set_content(p.e, "### User\n\n/compact\n", "[chat]");
        EXPECT_EQ(chat::slash_command(p.e), !c.persistent) << "only a one-shot agent refuses it";
    }
}

// Slash commands typed as the last user message.

bool slash(Pane& p, Agent_Traits agent = persistent) {
    return chat::_slash_command(p.e, agent);
}

TEST(ChatSlashCommands, ClearLeavesAnEmptyConversation) {
    Pane p("### User\n\nfix it\n\n### Assistant\n\ndone\n\n### User\n\n/clear\n");
    // Gives the pane a conversation to forget; the modified flag and the edit count are likewise
    // set up or saved so that the change made by /clear can be seen.
    chat::_pane_prefs(p.e)->session_id = "sess-1";
    p.e->modified = false;
    int64_t edits = p.e->edit_count;
    EXPECT_TRUE(slash(p));
    EXPECT_EQ(p.text(), "### User\n\n");
    EXPECT_EQ(p.e->cursor->line, 2);
    EXPECT_EQ(p.e->cursor->col, 0);
    EXPECT_TRUE(p.e->modified);
    EXPECT_GT(p.e->edit_count, edits);
    EXPECT_EQ(chat::_pane_prefs(p.e)->session_id, "") << "the next agent starts afresh";
    EXPECT_TRUE(p.s->stopping) << "the host ends the agent";
    EXPECT_EQ(p.s->outbound, "");
}

TEST(ChatSlashCommands, ClearWithoutAnAgent) {
    Idle_Pane p;
    // Text ahead of the first heading is removed as well, and blanks around the command do not
    // matter. The one-shot traits show that /clear needs no persistent agent.
    editor::editor_set_content(p.e, "```\nx\n```\n\n### User\n\n  /clear  \n", "[chat]");
    EXPECT_TRUE(slash(p, one_shot));
    EXPECT_EQ(p.text(), "### User\n\n");
}

// The reply of the pane command is rewritten as a note: the chat: prefix becomes square brackets,
// and E: becomes [error] in front of the text.
TEST(ChatSlashCommands, SettingsBecomeNotesInTheTranscript) {
    struct Case {
        const char* message;
        Agent_Traits agent;
        const char* note;
    } cases[] = {
        {"/model", persistent, "[model default]"},
        {"/model   opus  ", persistent, "[model opus from the next send]"},
        {"/effort \t high ", persistent, "[effort high from the next send]"},
        {"/effort HIGH", persistent, "[error] effort is low, medium, high, xhigh or max"},
        {"/mode auto", persistent, "[mode auto]"},
        {"/plan", persistent, "[mode plan]"},
        {"/mode", one_shot, "[error] this agent has no permission modes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Idle_Pane p;
        std::string before = "### User\n\n" + std::string(c.message) + "\n";
        editor::editor_set_content(p.e, before, "[chat]");
        EXPECT_TRUE(slash(p, c.agent));
        std::string after = before + "\n\n" + c.note + "\n\n### User\n\n";
        EXPECT_EQ(p.text(), after);
        EXPECT_EQ(p.e->cursor->line, buffer::rope_newlines(p.e->rope)) << "the cursor follows";
    }
}

TEST(ChatSlashCommands, AModelSwitchOnALiveAgentSaysSo) {
    Pane p("### User\n\n/model haiku\n");
    EXPECT_TRUE(slash(p));
    EXPECT_EQ(p.text(), "### User\n\n/model haiku\n\n\n[switching to haiku]\n\n### User\n\n");
    // Searches the queue for a fragment, so the test does not depend on the request id.
    EXPECT_NE(p.s->outbound.find("\"set_model\",\"model\":\"haiku\""), std::string::npos);
}

TEST(ChatSlashCommands, Help) {
    // Descriptions start 41 characters into the line: the longest entry, /mode with its hint, has
    // 37 characters and is followed by 4 blanks.
    std::string table;
    table += "/clear                                   clear the transcript and start a new "
             "conversation\n";
    table += "/model [name]                            show or set the model\n";
    table += "/effort [low|medium|high|xhigh|max]      show or set the reasoning effort\n";
    table += "/mode [default|plan|acceptEdits|auto]    show or set the permission mode\n";
    table += "/plan                                    toggle plan mode\n";
    table += "/help                                    list these commands\n";
    {
        // Help is written as a fenced block and not as a bracketed note. The closing paragraph
        // about other commands appears for a persistent agent; the one-shot cases end after the
        // table, since such an agent takes no commands of its own.
        Idle_Pane p;
        editor::editor_set_content(p.e, "### User\n\n/help\n", "[chat]");
        EXPECT_TRUE(slash(p));
        EXPECT_EQ(p.text(), "### User\n\n/help\n\n```\n" + table +
                                "\nAny other /command goes to the agent (its own commands and "
                                "skills);\ntype / at the start of your message to list them.\n"
                                "```\n\n### User\n\n");
    }
    {
        Idle_Pane p;
        editor::editor_set_content(p.e, "### User\n\n/help\n", "[chat]");
        EXPECT_TRUE(slash(p, one_shot));
        EXPECT_EQ(p.text(), "### User\n\n/help\n\n```\n" + table + "```\n\n### User\n\n");
    }
    {
        Idle_Pane p;
        editor::editor_set_content(p.e, "### User\n\n/help", "[chat]");
        EXPECT_TRUE(slash(p, one_shot));
        EXPECT_EQ(p.text(), "### User\n\n/help\n\n```\n" + table + "```\n\n### User\n\n")
            << "the blank line before the fence is there without a last line feed";
    }
}

TEST(ChatSlashCommands, OtherCommandsGoToAPersistentAgent) {
    Pane p("### User\n\n/compact keep the tests\n");
    // A false result must leave the transcript untouched, because the message still has to go to
    // the agent. The second call can therefore reuse the same pane.
    EXPECT_FALSE(slash(p));
    EXPECT_EQ(p.text(), "### User\n\n/compact keep the tests\n");
    EXPECT_TRUE(slash(p, one_shot));
    // The note names the command word alone, without its arguments.
    EXPECT_EQ(p.text(), "### User\n\n/compact keep the tests\n\n\n[unknown command: /compact "
                        "\xE2\x80\x94 try /help]\n\n### User\n\n");
}

TEST(ChatSlashCommands, AnOrdinaryMessageIsNotOne) {
    // The command must open the last user message. These texts have it after another word, not at
    // all, without a user heading, and on the second line of a message.
    for (const char* text : {"### User\n\nfix /clear\n", "### User\n\n", "no heading /clear\n",
                             "### User\n\nhello\n/clear\n"}) {
        SCOPED_TRACE(text);
        Pane p(text);
        EXPECT_FALSE(slash(p));
        EXPECT_EQ(p.text(), text);
        EXPECT_FALSE(p.s->stopping);
    }
}

// The picker rows.

struct Row {
    // Copies the three texts into owning strings, so rows stay valid after the returned items are
    // gone; the defaulted comparison lets whole lists be compared.
    std::string label, detail, payload;
    bool operator==(const Row&) const = default;
};

std::vector<Row> rows(std::string_view kind, Agent_Traits agent = persistent) {
    std::vector<Row> out;
    for (const float_::Item& it : chat::_picker_items(kind, agent, std::pmr::new_delete_resource()))
        out.push_back({std::string(it.label), std::string(it.detail), std::string(it.payload)});
    return out;
}

struct Agent_Lists : ::testing::Test {
    // The lists an agent reports are globals, so rows set by one test would otherwise appear in
    // the next.
    void TearDown() override { chat::_lists_clear(); }
};

TEST_F(Agent_Lists, ModelRows) {
    // The agent's list is empty at this point, which is when the built-in models are used.
    EXPECT_EQ(rows("model"),
              (std::vector<Row>{{"default", "Default — the agent's own default", "default"},
                                {"opus", "Opus", "opus"},
                                {"sonnet", "Sonnet", "sonnet"},
                                {"haiku", "Haiku", "haiku"}}));
    // One entry for each way to build the detail: name and description joined by a dash, the
    // description alone, equal texts shown once, the name alone, and nothing.
    chat::agent_models = {{"m-a", "Big", "the big one"},
                          {"m-b", "", "only a description"},
                          {"m-c", "Same", "Same"},
                          {"m-d", "Named", ""},
                          {"m-e", "", ""}};
    EXPECT_EQ(rows("model"), (std::vector<Row>{{"m-a", "Big — the big one", "m-a"},
                                               {"m-b", "only a description", "m-b"},
                                               {"m-c", "Same", "m-c"},
                                               {"m-d", "Named", "m-d"},
                                               {"m-e", "", "m-e"}}))
        << "the agent's own list replaces the built-in one";
}

TEST_F(Agent_Lists, EffortModeAndOtherRows) {
    // Effort rows have no detail, and choosing one yields the bare level.
    EXPECT_EQ(rows("effort"), (std::vector<Row>{{"low", "", "low"},
                                                {"medium", "", "medium"},
                                                {"high", "", "high"},
                                                {"xhigh", "", "xhigh"},
                                                {"max", "", "max"}}));
    std::vector<Row> modes = rows("mode");
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes[0], (Row{"default", "ask before edits and commands", "default"}));
    EXPECT_EQ(modes[1].label, "plan");
    EXPECT_EQ(modes[2].label, "acceptEdits");
    EXPECT_EQ(modes[3], (Row{"auto", "the agent decides what is safe to run", "auto"}));
    // The kind is matched with case, and an unknown or empty kind gives no rows.
    EXPECT_TRUE(rows("Model").empty());
    EXPECT_TRUE(rows("").empty());
}

TEST_F(Agent_Lists, SlashRows) {
    std::string hundred;
    for (int i = 0; i < 33; ++i) hundred += "d\xC3\xA9"; // 3-byte steps: byte 72 is a lead byte
    hundred += 'd';
    ASSERT_EQ(hundred.size(), 100u);
    // The two-byte character occupies bytes 71 and 72, so a cut at 72 would split it; the expected
    // text stops at 71 before the ellipsis.
    std::string cut_inside = std::string(71, 'x') + "\xC3\xA9" + "tail"; // byte 72 continues é
    // The agent's model and clear share names with the editor's commands and are left out, so
    // neither appears twice.
    chat::agent_commands = {{"compact", "summarise the conversation", ""},
                            {"model", "the agent's own model command", ""},
                            {"review", hundred, "[pr]"},
                            {"exact", std::string(72, 'e'), ""},
                            {"utf", cut_inside, ""},
                            {"clear", "", ""}};
    std::vector<Row> got = rows("slash");
    // Commands that can take an argument end in a blank, ready for typing. The agent's own
    // commands get it even with an empty hint, as /compact shows. A description of exactly 72
    // bytes is kept whole without an ellipsis.
    std::vector<Row> want = {
        {"/clear", "clear the transcript and start a new conversation", "/clear"},
        {"/model", "show or set the model", "/model "},
        {"/effort", "show or set the reasoning effort", "/effort "},
        {"/mode", "show or set the permission mode", "/mode "},
        {"/plan", "toggle plan mode", "/plan"},
        {"/help", "list these commands", "/help"},
        {"/compact", "summarise the conversation", "/compact "},
        {"/review", hundred.substr(0, 72) + "\xE2\x80\xA6", "/review "},
        {"/exact", std::string(72, 'e'), "/exact "},
        {"/utf", std::string(71, 'x') + "\xE2\x80\xA6", "/utf "},
    };
    EXPECT_EQ(got, want);
    // The agent's list is still filled here, so the six rows come from the traits and not from an
    // empty list.
    EXPECT_EQ(rows("slash", one_shot).size(), 6u) << "a one-shot agent has no commands of its own";
}

TEST(ChatStatus, AStatusTextIsCutAt512Bytes) {
    Idle_Pane p;
    // The sizes sit on both sides of the limit: 512 bytes are kept whole and 513 lose one.
    for (size_t n : {511u, 512u, 513u, 600u}) {
        chat::_pane_status(p.e, std::string(n, 's'));
        EXPECT_EQ(p.e->status.view(), std::string(std::min<size_t>(n, 512), 's')) << n;
    }
}

} // namespace
