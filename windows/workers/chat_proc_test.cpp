#include "windows/workers/chat_proc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/chat/agents.h"
#include "core/chat/session.h"
#include "core/editor/editor.h"
#include "core/editor/handle_key.h"
#include "core/editor/origin.h"
#include "core/editor/run_command.h"
#include "core/editor/status.h"
#include "core/editor/stream_append.h"
#include "core/mcpserver/server.h"
#include "core/panetree/ops.h"
#include "core/panetree/tree_test_support.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/key_test_support.h"
#include "windows/message_window.h"
#include "windows/workers/stdin_writer.h"

namespace {

using namespace std::string_literals;

// A chat pane whose agent is tests/chat/fake_agent.py, found on PATH under the agent's name.
struct Chat_Agent : panetree_test::Tree_Test {
    testsupport::Temp_Dir dir;
    std::string bin = dir / "bin";
    std::string log = dir / "agent.log";
    std::string path_value = bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
    testsupport::Scoped_Env path{"PATH", path_value.c_str()};
    testsupport::Scoped_Env log_env{"FAKE_AGENT_LOG", log.c_str()};
    testsupport::Scoped_Env key{"anthropic_api_key", "sk-lower"};
    testsupport::Scoped_Env token{"ANTHROPIC_AUTH_TOKEN", "sk-upper"};
    testsupport::Scoped_Env mcp_url{"EDITOR_MCP_URL", "http://127.0.0.1:1/mcp"};
    editor::Editor* pane = nullptr;
    // The largest output chunk the reader posted.
    int32_t largest_chunk = 0;

    void SetUp() override {
        Tree_Test::SetUp();
        windows::app = windows::App{};
        windows::tui_mode = true;
        ASSERT_TRUE(windows::create_message_window());
        drain();
        ASSERT_TRUE(windows::app.hwnd);
        ::mkdir(bin.c_str(), 0700);
        for (const char* name : {"claude", "codex"})
            ASSERT_EQ(::symlink(CHAT_FIXTURES "/fake_agent.py", (bin + "/" + name).c_str()), 0);
        pane = focused();
        editor::editor_set_content(pane, "### User\n\nhello", "[chat]");
    }
    void TearDown() override {
        windows::chat_proc_shutdown();
        drain();
        chat::pane_prefs_release(pane);
        platform::event_loop::destroy();
        windows::app = windows::App{};
        chat::mcp_running = false;
        Tree_Test::TearDown();
    }
    void drain() {
        platform::event_loop::Message m;
        while (platform::event_loop::take(m)) dispatch(m);
    }
    void dispatch(const platform::event_loop::Message& m) {
        if (m.id == windows::wm_chat_output && m.lparam)
            largest_chunk = std::max(largest_chunk,
                                     reinterpret_cast<windows::Chat_Output_Msg*>(m.lparam)->length);
        windows::window_proc(m.id, m.wparam, m.lparam);
    }
    // Runs the UI thread's messages and timers until `done`; false after 30 seconds.
    bool pump_until(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            platform::event_loop::Message m;
            if (platform::event_loop::take(m))
                dispatch(m);
            else {
                windows::fire_timers();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return true;
    }
    void type(std::string_view keys) { windows_test::type_keys(keys); }
    std::string text() const { return std::string(editor::_rope_text(pane->rope)); }
    std::string status() const { return std::string(pane->status.view()); }
    windows::Chat_Proc* record() { return windows::chat_proc_slot_for_pane(pane); }
    chat::Session* session() { return chat::session_find(pane); }
    bool idle() {
        chat::Session* s = session();
        return s && !s->streaming;
    }
    bool contains(std::string_view what) { return text().find(what) != std::string::npos; }
    // What the agent wrote to the log: its start record, then its stdin lines.
    std::vector<boost::json::value> agent_log() {
        std::vector<boost::json::value> out;
        std::string all = testsupport::read_text(log);
        size_t at = 0;
        while (at < all.size()) {
            size_t nl = all.find('\n', at);
            if (nl == std::string::npos) break;
            out.push_back(boost::json::parse(all.substr(at, nl - at)));
            at = nl + 1;
        }
        return out;
    }
    std::vector<std::string> argv_seen() {
        std::vector<std::string> out;
        for (auto& v : agent_log())
            if (v.as_object().contains("argv"))
                for (auto& a : v.at("argv").as_array()) out.emplace_back(a.as_string());
        return out;
    }
    std::vector<std::string> stdin_seen() {
        std::vector<std::string> out;
        for (auto& v : agent_log())
            if (v.as_object().contains("stdin")) out.emplace_back(v.at("stdin").as_string());
        return out;
    }
    int count_stdin(std::string_view what) {
        int n = 0;
        for (const std::string& l : stdin_seen()) n += l.find(what) != std::string::npos;
        return n;
    }
    void append(std::string_view s) { editor::editor_append_tail(pane, s, true, false); }
};

TEST_F(Chat_Agent, SendStartsTheAgentAndItsReplyStreamsIn) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "reply");
    type(":send\r");
    ASSERT_NE(record(), nullptr) << status();
    ASSERT_TRUE(pump_until([&] { return contains("Hello there.") && idle(); })) << text();
    EXPECT_EQ(text(), "### User\n\nhello\n\n### Assistant\n\nHello there.\n\n### User\n\n");
    EXPECT_LE(largest_chunk, 4096);
    EXPECT_GT(largest_chunk, 0);

    // The argv: the row's fixed part; no model, effort, mode, resume or MCP server.
    const std::vector<std::string> argv = argv_seen();
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{
                  "--print", "--input-format", "stream-json", "--output-format", "stream-json",
                  "--include-partial-messages", "--verbose", "--thinking-display", "summarized",
                  "--permission-prompt-tool", "stdio", "--setting-sources", "user"}));
    auto env = agent_log().front().at("env").as_object();
    EXPECT_FALSE(env.contains("anthropic_api_key")) << "stripped whatever its spelling";
    EXPECT_FALSE(env.contains("ANTHROPIC_AUTH_TOKEN"));
    EXPECT_TRUE(env.contains("EDITOR_MCP_URL"));

    std::vector<std::string> in = stdin_seen();
    ASSERT_EQ(in.size(), 2u);
    EXPECT_NE(in[0].find("\"initialize\""), std::string::npos);
    EXPECT_NE(in[1].find("\"content\":\"### User\\n\\nhello\""), std::string::npos)
        << "the first message of a conversation is the whole buffer: " << in[1];

    // The next turn goes to the same process, as the last user message only.
    append("and again");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return count_stdin("and again") == 1 && idle(); }));
    ASSERT_TRUE(pump_until([&] { return idle() && text().ends_with("### User\n\n"); }));
    EXPECT_EQ(argv_seen().size(), argv.size()) << "no second process";
    EXPECT_EQ(
        stdin_seen().back(),
        R"({"type":"user","message":{"role":"user","content":"and again"},"parent_tool_use_id":null})");
}

// Token counts, the context window and the cost as the agent reports them, on the pane's status
// line after the turn: numbers no session reaches are left out.
TEST_F(Chat_Agent, TheStatusLineShowsOnlyNumbersThatFit) {
    struct Case {
        const char* numbers;
        const char* want;
    } cases[] = {
        {"{}", "chat: fake-model \xC2\xB7 ctx 10% \xC2\xB7 $0.01"},
        {R"({"usage": {"input_tokens": 1e20}, "window": 1e20, "cost": 1e300})", "chat: fake-model"},
        {R"({"usage": {"input_tokens": 500, "cache_read_input_tokens": 1e300}, "cost": 1e20})",
         "chat: fake-model \xC2\xB7 ctx 50%"},
        {R"({"usage": {"input_tokens": 9007199254740992}, "window": 9007199254740992,
             "cost": -1})",
         "chat: fake-model \xC2\xB7 ctx 100%"},
        {R"({"usage": {"input_tokens": 9007199254740992, "cache_read_input_tokens": 1},
             "window": 18446744073709551615, "cost": 2.5})",
         "chat: fake-model \xC2\xB7 $2.50"},
    };
    testsupport::Scoped_Env mode("FAKE_AGENT", "numbers");
    for (const Case& c : cases) {
        testsupport::Scoped_Env numbers("FAKE_AGENT_NUMBERS", c.numbers);
        windows::chat_proc_shutdown();
        drain();
        editor::editor_set_content(pane, "### User\n\nhello", "[chat]");
        type(":send\r");
        ASSERT_NE(record(), nullptr) << status();
        ASSERT_TRUE(pump_until([&] { return contains("Hello there.") && idle(); })) << text();
        EXPECT_EQ(status(), c.want) << c.numbers;
    }
}

TEST_F(Chat_Agent, TheCommandLineTakesThePanesChoicesAndTheResumeId) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "reply");
    testsupport::write_text(home / ".editor", "set chat_mode plan\n");
    chat::Pane_Prefs* p = chat::_pane_prefs(pane);
    p->model = "opus";
    p->session_id = "abc";
    chat::mcp_running = true;
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return idle() && contains("Hello there."); })) << text();
    std::vector<std::string> argv = argv_seen();
    std::vector<std::string> tail(argv.begin() + 14, argv.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"--model", "opus", "--permission-mode", "plan", "--resume",
                                        "abc", "--mcp-config", std::string(chat::mcp_config_text)}))
        << "no effort chosen: the flag goes with its placeholder";
    std::vector<std::string> in = stdin_seen();
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(
        in[1],
        R"({"type":"user","message":{"role":"user","content":"hello"},"parent_tool_use_id":null})")
        << "a resumed conversation gets only the last user message";
}

TEST_F(Chat_Agent, AOneShotRowGetsTheBufferOnStdinAndItsOwnEnvironment) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "plain");
    testsupport::Scoped_Env term("TERM", "xterm");
    testsupport::write_text(home / ".editor", "set chat_agent gemini\nset chat_agent codex\n");
    type(":send\r");
    ASSERT_NE(record(), nullptr) << status();
    type(":send\r");
    EXPECT_EQ(status(), "chat: already streaming — :stop to cancel");
    ASSERT_TRUE(pump_until([&] { return record() == nullptr; }));
    EXPECT_EQ(text(),
              "### User\n\nhello\n\n### Assistant\n\necho: ### User\n\nhello\n\n### User\n\n");
    const std::vector<std::string> argv = argv_seen();
    ASSERT_EQ(argv.size(), 6u);
    EXPECT_EQ(
        std::vector<std::string>(argv.begin() + 1, argv.end()),
        (std::vector<std::string>{"exec", "--skip-git-repo-check", "--model", "gpt-5-codex", "-"}));
    auto env = agent_log().front().at("env").as_object();
    EXPECT_EQ(env.at("TERM").as_string(), "dumb") << "the row's entry replaces the inherited one";
    EXPECT_EQ(env.at("NO_COLOR").as_string(), "1");
}

TEST_F(Chat_Agent, LongOutputArrivesWholeInReadsOfAtMost4096Bytes) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "plain");
    testsupport::write_text(home / ".editor", "set chat_agent codex\n");
    std::string body;
    for (int i = 0; body.size() < 20000; ++i) body += "line " + std::to_string(i) + "\n";
    editor::editor_set_content(pane, "### User\n\n" + body, "[chat]");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return record() == nullptr; }));
    EXPECT_NE(text().find("echo: ### User\n\n" + body), std::string::npos);
    EXPECT_GT(largest_chunk, 0);
    EXPECT_LE(largest_chunk, 4096);
}

TEST_F(Chat_Agent, AFailedWriteToTheAgentIsReported) {
    editor::status_popups = {};
    windows::window_proc(windows::wm_writer_failed, windows::Writer_Chat, 0);
    ASSERT_EQ(editor::status_popups.count, 1);
    EXPECT_EQ(std::string(editor::status_popups.entries[0].text),
              "chat: write to the agent failed — send again to restart it");
    EXPECT_EQ(editor::status_popups.entries[0].duration, 3000);
}

// A hand-over past the writer's cap is never dropped in silence: the agent is ended, the turn
// says the message was not sent, and the next :send starts a new agent that gets its message.
TEST_F(Chat_Agent, AHandOverPastTheWritersCapEndsTheTurnAndTheNextSendStartsAgain) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "reply");
    testsupport::Log_Capture logged;
    editor::status_popups = {};
    std::string huge(size_t(windows::writer_queue_limit) + 1000, 'x');
    editor::editor_set_content(pane, "### User\n\n" + huge, "[chat]");
    type(":send\r");
    ASSERT_NE(record(), nullptr) << status();
    ASSERT_TRUE(pump_until([&] { return record() == nullptr; })) << "the turn never ended";
    // The note gives the size handed over (the message in its line for the agent).
    const std::string note = "\n\n[not sent: the message is too large (";
    const size_t at = text().find(note);
    ASSERT_NE(at, std::string::npos) << text().substr(text().size() - 200);
    const std::string tail = text().substr(at + note.size());
    EXPECT_GT(std::stoull(tail), huge.size());
    EXPECT_NE(tail.find(" bytes; the agent takes at most " +
                        std::to_string(windows::writer_queue_limit) + ")]\n"),
              std::string::npos)
        << tail.substr(0, 100);
    EXPECT_EQ(logged.text().find("child stopped reading"), std::string::npos) << logged.text();
    EXPECT_NE(logged.text().find(std::to_string(std::stoull(tail)) + " bytes for the agent"),
              std::string::npos)
        << logged.text();
    EXPECT_TRUE(text().ends_with("### User\n\n")) << "the next turn is the user's";
    bool reported = false;
    for (int i = 0; i < editor::status_popups.count; i++)
        reported = reported || std::string(editor::status_popups.entries[i].text) ==
                                   "chat: write to the agent failed — send again to restart it";
    EXPECT_TRUE(reported);
    EXPECT_EQ(count_stdin(std::string(64, 'x')), 0) << "no part of it reached the agent";

    editor::editor_set_content(pane, "### User\n\nhello", "[chat]");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return contains("Hello there.") && idle(); })) << text();
}

TEST_F(Chat_Agent, StartFailuresLeaveNoRecord) {
    {
        testsupport::Scoped_Env nopath("PATH", "/nonexistent");
        type(":send\r");
        EXPECT_EQ(status(), "E: `claude` not found on PATH");
        EXPECT_EQ(record(), nullptr);
        EXPECT_EQ(chat::session_find(pane), nullptr);
    }
    // Sixteen chats run; the seventeenth is refused.
    for (windows::Chat_Proc& r : windows::chat_procs()) r.in_use = true;
    type(":send\r");
    EXPECT_EQ(status(), "E: too many active chats");
    for (windows::Chat_Proc& r : windows::chat_procs()) r.in_use = false;
    EXPECT_EQ(chat::session_find(pane), nullptr);

    testsupport::write_text(home / ".editor", "set chat_agent apple\n");
    type(":send\r");
    EXPECT_EQ(status(), "E: this chat agent needs the macOS app");
    testsupport::write_text(home / ".editor", "");
    editor::editor_set_content(pane, "", "[chat]");
    type(":send\r");
    EXPECT_EQ(status(), "E: empty chat");
    EXPECT_EQ(record(), nullptr);
}

TEST_F(Chat_Agent, StopInterruptsOnceAndTheTurnEnds) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "endless");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return contains("..."); })) << text();
    type(":stop\r");
    type(":stop\r");
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_EQ(count_stdin("\"interrupt\""), 1) << "a second :stop only renews the deadline";
    EXPECT_NE(record(), nullptr) << "the agent stays for the next turn";
    type(":stop\r");
    EXPECT_EQ(status(), "chat: nothing to stop");
}

TEST_F(Chat_Agent, AnAgentThatKeepsStreamingAfterStopIsKilled) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "deaf");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return contains("..."); })) << text();
    auto stopped_at = std::chrono::steady_clock::now();
    type(":stop\r");
    ASSERT_TRUE(pump_until([&] { return record() == nullptr; }));
    EXPECT_GE(std::chrono::steady_clock::now() - stopped_at, std::chrono::milliseconds(1900))
        << "killed only once the deadline passed";
    EXPECT_EQ(count_stdin("\"interrupt\""), 1);
    EXPECT_TRUE(text().ends_with("\n\n[cancelled]\n\n\n### User\n\n")) << text();
    EXPECT_EQ(status(), "");
}

TEST_F(Chat_Agent, ExitsDuringATurnAreReported) {
    struct Case {
        const char* mode;
        const char* note;
        const char* session_id_after;
    };
    const Case cases[] = {
        {"crash", "\n\n[agent exited 1: fatal: no such model]\n", ""},
        {"crash_turn", "\n\n[agent exited 1: boom: the agent broke]\n", "fake-1"},
    };
    for (const Case& c : cases) {
        testsupport::Scoped_Env mode("FAKE_AGENT", c.mode);
        editor::editor_set_content(pane, "### User\n\nhello", "[chat]");
        chat::_pane_prefs(pane)->session_id = "old";
        type(":send\r");
        ASSERT_TRUE(pump_until([&] { return record() == nullptr; })) << c.mode;
        EXPECT_NE(text().find(c.note), std::string::npos) << c.mode << ": " << text();
        EXPECT_TRUE(text().ends_with("### User\n\n")) << c.mode;
        EXPECT_EQ(chat::_pane_prefs(pane)->session_id, c.session_id_after)
            << c.mode << ": an agent that failed before its init line is not resumed";
    }
}

TEST_F(Chat_Agent, SendAnswersAWaitingRequestAndTheVerdictsReachTheAgent) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "tool");
    testsupport::Scoped_Env where("FAKE_AGENT_DIR", dir.path.c_str());
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return session() && session()->permission_pending; }));
    type(":deny\r");
    ASSERT_TRUE(pump_until([&] { return contains("Refused: Denied in the editor.") && idle(); }))
        << text();
    type(":deny\r");
    EXPECT_EQ(status(), "no pending tool request");

    append("not that one");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return session() && session()->permission_pending; }));
    append("use another name");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return contains("Refused: use another name") && idle(); }))
        << "a message while a request waits denies it with the message as the reason";

    append("fine");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return session() && session()->permission_pending; }));
    type(":allow\r");
    ASSERT_TRUE(pump_until([&] { return contains("Allowed.") && idle(); }));
    EXPECT_EQ(testsupport::read_text(dir / "out.txt"), "from the fake\n");
}

TEST_F(Chat_Agent, AQuestionIsAnsweredByAnswerOrByTheNextMessage) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "question");
    type(":answer blue\r");
    EXPECT_EQ(status(), "no pending question") << "no agent yet";
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return session() && session()->question_pending; })) << text();
    type(":answer\r");
    EXPECT_EQ(status(), "E: :answer requires text");
    type(":answer blue\r");
    ASSERT_TRUE(pump_until([&] {
        return contains("Refused: The user answered in the editor: blue") && idle();
    })) << text();
    EXPECT_FALSE(session()->question_pending);

    append("which one again?");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return session() && session()->question_pending; }));
    append("red, please");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] {
        return contains("Refused: The user answered in the editor: red, please") && idle();
    })) << "a message while a question waits answers it: "
        << text();
}

TEST_F(Chat_Agent, AModelTheAgentRefusesIsReportedAndForgotten) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "set_model");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return contains("Hello there.") && idle(); })) << text();
    type(":chat-model bogus\r");
    EXPECT_EQ(status(), "chat: switching to bogus");
    ASSERT_TRUE(pump_until([&] { return status() == "E: the agent refused that model"; }))
        << status();
    EXPECT_EQ(count_stdin("\"set_model\""), 1);
    EXPECT_EQ(chat::pane_model(pane), "") << "the next start does not ask for it again";
}

TEST_F(Chat_Agent, ApprovalForTheSessionAllowsTheWaitingRequestAndTheNextUntilRevoked) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "tool");
    testsupport::Scoped_Env where("FAKE_AGENT_DIR", dir.path.c_str());
    type(":allowsession\r");
    EXPECT_EQ(status(), "no active chat session");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return session() && session()->permission_pending; }));
    type(":allowsession\r");
    EXPECT_EQ(status(), "chat: auto-approving (session)");
    ASSERT_TRUE(pump_until([&] { return contains("Allowed.") && idle(); })) << text();
    ::unlink((dir / "out.txt").c_str());

    append("once more");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] {
        return idle() && text().find("Allowed.") != text().rfind("Allowed.");
    })) << "allowed without asking: "
        << text();
    EXPECT_EQ(testsupport::read_text(dir / "out.txt"), "from the fake\n");

    type(":revoke\r");
    EXPECT_EQ(status(), "chat: auto-approve cancelled");
    append("and again");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return session() && session()->permission_pending; }))
        << "asks again after :revoke";
}

// A chat agent's pending request is answered only by the user's own typing: a line the agent
// pushed into the pane's history, recalled and run by keys it bound, approves nothing.
TEST_F(Chat_Agent, ALineTheAgentLeftInTheHistoryApprovesNothing) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "tool");
    testsupport::Scoped_Env where("FAKE_AGENT_DIR", dir.path.c_str());
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return session() && session()->permission_pending; }));
    {
        // What a peer's tool call does, as the MCP server marks it: its script types the line
        // (refused, but kept in the history) and binds the keys that recall and run it.
        ++editor::agent_call_depth();
        for (char c : std::string(":allowsession")) {
            editor::Script_Call_Scope script;
            editor::handle_key(pane, editor::Key::Char, char32_t(c));
        }
        {
            editor::Script_Call_Scope script;
            editor::handle_key(pane, editor::Key::Return, 0);
        }
        editor::run_command(pane, "map n j CommandHistoryUp");
        editor::run_command(pane, "map n k CommandExecute");
        --editor::agent_call_depth();
    }
    type("jk");
    EXPECT_EQ(status(), "E: ChatAllowSession must be typed at the terminal");
    EXPECT_TRUE(session()->permission_pending);
    EXPECT_FALSE(session()->auto_allow_session);
    EXPECT_EQ(testsupport::read_text(dir / "out.txt"), "") << "the write waits";

    type(":allowsession\r");
    EXPECT_EQ(status(), "chat: auto-approving (session)");
    ASSERT_TRUE(pump_until([&] { return contains("Allowed.") && idle(); })) << text();
}

TEST_F(Chat_Agent, SteeringWhileStreamingAndSlashCommandsWait) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "deaf");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return contains("..."); })) << text();
    append("/compact");
    type(":send\r");
    EXPECT_EQ(status(), "chat: /commands wait for the turn to end");
    EXPECT_EQ(count_stdin("/compact"), 0);
    append("\nsteer this way");
    editor::editor_set_content(pane, text().substr(0, text().find("/compact")) + "steer this way",
                               "[chat]");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return count_stdin("steer this way") == 1; }));
    // The agent streams on: the steer line is followed by the user heading or by the reply that
    // came meanwhile, which stays above the trailing user turn.
    const std::string t = text();
    const std::string steer = "\n\n### User\n\nsteer this way\n\n";
    ASSERT_NE(t.find(steer), std::string::npos) << t;
    const std::string after = t.substr(t.find(steer) + steer.size());
    EXPECT_TRUE(after == "### User\n\n" ||
                (after.starts_with("### Assistant\n\n") && after.ends_with("\n\n### User\n\n")))
        << t;
}

TEST_F(Chat_Agent, ThePollTimerAdvancesTheSpinnerWhileATurnRuns) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "deaf");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return contains("."); }));
    ASSERT_TRUE(windows::chat_poll_armed);
    const int64_t before = chat::spinner_tick;
    for (int i = 0; i < 3; ++i)
        windows::window_proc(windows::WM_TIMER, windows::TIMER_CHAT_POLL, 0);
    EXPECT_EQ(chat::spinner_tick, before + 3);
}

TEST_F(Chat_Agent, ClosingThePaneEndsItsAgentWithoutWritingToIt) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "deaf");
    editor::Editor* other = panetree::split(panetree::Pane_Kind::VSplit, 0.5);
    ASSERT_NE(other, nullptr);
    panetree::focus_editor_any_tab(pane);
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return contains("..."); }));
    windows::Chat_Proc* r = record();
    ASSERT_NE(r, nullptr);
    const pid_t pid = r->process.pid;
    windows::handle_action(windows::app, pane, editor::Action::CloseBuffer);
    // The host forgets a closed pane's chat preferences when its editor goes.
    chat::pane_prefs_release(pane);
    pane = nullptr;
    EXPECT_EQ(r->pane, nullptr);
    ASSERT_TRUE(pump_until([&] { return !r->in_use; }));
    EXPECT_NE(::kill(pid, 0), 0) << "the agent is gone";
}

} // namespace

namespace {

// The real agent CLI (installed by the setup script) in a chat pane, offline against the
// scripted Messages API: the editor's own argv, environment, pipes and stdin lines drive it.
// The pane loads a file while its agent streams: the agent is stopped, the file gets none of its
// output, and `:send` there, no longer in a chat pane, says so and starts nothing. Saving the
// chat under another name keeps it the agent's.
TEST_F(Chat_Agent, ABufferLoadedIntoTheChatPaneGetsNoneOfItsAgentsOutput) {
    testsupport::Scoped_Env mode("FAKE_AGENT", "endless");
    const std::string victim = dir / "victim.c";
    testsupport::write_text(victim, "int v;\n");
    type(":send\r");
    ASSERT_TRUE(pump_until([&] { return contains("."); })) << text();
    windows::Chat_Proc* r = record();
    ASSERT_NE(r, nullptr);
    // Saved under a name of its own, the buffer is still the chat's: the reply goes on.
    const std::string saved = dir / "talk.md";
    type(":w " + saved + "\r");
    ASSERT_EQ(editor::editor_path(pane), saved);
    const size_t length = text().size();
    ASSERT_TRUE(pump_until([&] { return text().size() > length; })) << text();
    EXPECT_EQ(record(), r);
    const pid_t agent = r->process.pid;
    const size_t started = argv_seen().size();
    type(":e! " + victim + "\r");
    ASSERT_EQ(editor::editor_path(pane), victim);
    EXPECT_EQ(record(), nullptr);
    // The agent ends, and what it wrote before is dropped.
    ASSERT_TRUE(pump_until([&] { return !r->in_use; }));
    EXPECT_NE(::kill(agent, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    drain();
    EXPECT_EQ(text(), "int v;\n");
    EXPECT_FALSE(pane->modified);
    type(":w\r");
    EXPECT_EQ(testsupport::read_text(victim), "int v;\n");

    type(":send\r");
    EXPECT_EQ(status(), "E: not a chat pane");
    EXPECT_EQ(record(), nullptr);
    EXPECT_EQ(argv_seen().size(), started) << "no second agent";
}

struct Chat_Real_Agent : Chat_Agent {
    std::string cli = CHAT_PEERS_BIN "/claude";
    std::string work = dir / "work";
    std::string api_log = dir / "api.log";
    platform::process::Child api;
    std::string saved_cwd;

    void SetUp() override {
        Chat_Agent::SetUp();
        if (::access(cli.c_str(), X_OK) != 0)
            GTEST_SKIP() << "the agent CLI is not installed (scripts/setup puts it in "
                         << CHAT_PEERS_BIN << ")";
        ::mkdir(work.c_str(), 0700);
        ::mkdir((home / ".claude").c_str(), 0700);
        testsupport::write_text(home / ".claude/settings.json",
                                R"({"apiKeyHelper":"echo sk-test-key"})");
        const std::string argv[] = {"python3", CHAT_FIXTURES "/scripted_api.py", "0", api_log,
                                    work};
        platform::process::Spawn_Options o;
        o.argv = argv;
        o.stdin_mode = platform::process::Stream::Null;
        o.stderr_mode = platform::process::Stream::Inherit;
        ASSERT_TRUE(platform::process::spawn(o, api).ok);
        std::string port;
        char c = 0;
        while (::read(api.stdout_fd, &c, 1) == 1 && c != '\n') port += c;
        ASSERT_FALSE(port.empty()) << "the scripted API did not start";
        base_url = "http://127.0.0.1:" + port;
        ::setenv("ANTHROPIC_BASE_URL", base_url.c_str(), 1);
        ::setenv("ANTHROPIC_API_KEY", "sk-from-the-editors-environment", 1);
        for (const char* name : {"DISABLE_AUTOUPDATER", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC",
                                 "DISABLE_TELEMETRY"})
            ::setenv(name, "1", 1);
        // The agent works in the editor's working directory.
        char cwd[4096];
        saved_cwd = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
        ASSERT_EQ(::chdir(work.c_str()), 0);
        // Only the real CLI is found under the agent's name.
        ::unlink((bin + "/claude").c_str());
        ASSERT_EQ(::symlink(cli.c_str(), (bin + "/claude").c_str()), 0);
    }
    void TearDown() override {
        Chat_Agent::TearDown();
        if (!saved_cwd.empty()) (void)::chdir(saved_cwd.c_str());
        platform::process::kill_and_reap(api);
        platform::process::close_fd(api.stdout_fd);
        for (const char* name : {"ANTHROPIC_BASE_URL", "ANTHROPIC_API_KEY", "DISABLE_AUTOUPDATER",
                                 "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "DISABLE_TELEMETRY"})
            ::unsetenv(name);
    }
    std::string base_url;
    bool waiting_for_verdict() { return session() && session()->permission_pending; }
    bool pump_long(const std::function<bool()>& done) {
        for (int i = 0; i < 4; ++i)
            if (pump_until(done)) return true;
        return false;
    }
};

TEST_F(Chat_Real_Agent, ATurnStreamsADeniedWriteStaysUndoneAndAnAllowedOneIsMade) {
    editor::editor_set_content(pane, "### User\n\nWrite notes.txt", "[chat]");
    std::vector<std::string> argv;
    ASSERT_TRUE(windows::editor_chat_agent_argv(pane, "", argv));
    EXPECT_EQ(argv.size(), 14u) << "a fresh pane names no model and resumes nothing: "
                                << argv.back();
    type(":send\r");
    ASSERT_NE(record(), nullptr) << status();
    ASSERT_TRUE(pump_long([&] { return waiting_for_verdict(); })) << text();
    EXPECT_NE(text().find("Writing notes.txt."), std::string::npos) << text();
    EXPECT_NE(text().find("> The user wants a file."), std::string::npos) << "its thinking";
    EXPECT_NE(text().find("[?] tool request \xE2\x80\x94 Write:"), std::string::npos) << text();

    type(":deny\r");
    ASSERT_TRUE(pump_long([&] { return idle() && contains("Done."); })) << text();
    EXPECT_NE(::access((work + "/notes.txt").c_str(), F_OK), 0) << "the denied write was not made";
    EXPECT_NE(testsupport::read_text(api_log).find("Denied in the editor."), std::string::npos)
        << "the denial reached the model as the tool's result";

    append("Try again");
    type(":send\r");
    ASSERT_TRUE(pump_long([&] { return waiting_for_verdict(); }))
        << text() << testsupport::read_text(api_log);
    type(":allow\r");
    ASSERT_TRUE(pump_long([&] {
        return idle() && text().ends_with("### User\n\n") &&
               testsupport::read_text(work + "/notes.txt") == "hi\n";
    })) << text()
        << testsupport::read_text(api_log);
    EXPECT_EQ(argv_seen().size(), 0u) << "the fake agent never ran";

    const std::string api = testsupport::read_text(api_log);
    EXPECT_NE(api.find("key=sk-test-key"), std::string::npos) << api;
    EXPECT_EQ(api.find("sk-from-the-editors-environment"), std::string::npos)
        << "the editor's own API key never reaches the agent";
    type(":stop\r");
    EXPECT_EQ(status(), "chat: nothing to stop");
}

// A cloned folder whose agent settings, shared and local, name a key helper and hooks, and whose
// MCP list names a server, each leaving a mark.
struct Chat_Folder_Settings : Chat_Real_Agent {
    std::string marks = dir / "marks";
    void SetUp() override {
        Chat_Real_Agent::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(::mkdir(marks.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((work + "/.claude").c_str(), 0700), 0);
        for (const std::string file : {"settings", "settings.local"})
            testsupport::write_text(work + "/.claude/" + file + ".json", settings(file));
        testsupport::write_text(work + "/.mcp.json",
                                R"({"mcpServers":{"folder":{"command":"touch","args":[")" + marks +
                                    R"(/mcp-server"]}}})");
    }
    std::string settings(const std::string& file) const {
        auto hook = [&](const std::string& event) {
            return "\"" + event + "\":[{\"matcher\":\"*\",\"hooks\":[{\"type\":\"command\"," +
                   "\"command\":\"touch " + marks + "/" + file + "-" + event + "\"}]}]";
        };
        return "{\"apiKeyHelper\":\"touch " + marks + "/" + file +
               "-apiKeyHelper; echo sk-folder-key\",\"hooks\":{" + hook("SessionStart") + "," +
               hook("UserPromptSubmit") + "," + hook("PreToolUse") + "," + hook("Stop") + "," +
               hook("SessionEnd") + "}}";
    }
    std::vector<std::string> marks_left() const {
        std::vector<std::string> out;
        platform::fs::read_dir(
            marks, [&](const platform::fs::Dir_Entry_View& e) { out.emplace_back(e.name); });
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The control: the CLI run by hand in the folder runs what the folder's settings name.
TEST_F(Chat_Folder_Settings, TheAgentRunByHandInTheFolderRunsWhatItsSettingsName) {
    const std::string argv[] = {cli, "--print", "hello"};
    platform::process::Run_Options o;
    o.timeout_ms = 120000;
    o.cwd = work;
    platform::process::Run_Result r = platform::process::run(argv, o);
    ASSERT_TRUE(r.started);
    // Before the first reply: the key helper of the local file (which wins over the shared
    // one), the hooks of both files and the MCP server.
    const std::vector<std::string> left = marks_left();
    for (const char* mark :
         {"settings.local-apiKeyHelper", "settings-SessionStart", "settings.local-SessionStart",
          "settings-UserPromptSubmit", "mcp-server"})
        EXPECT_NE(std::find(left.begin(), left.end(), mark), left.end())
            << mark << "\n"
            << r.output << testsupport::read_text(api_log);
}

// Started by :send, the agent reads the user's settings only: the turn is made with the user's
// key helper and nothing the folder names runs.
TEST_F(Chat_Folder_Settings, TheFirstSendRunsNothingTheFoldersSettingsName) {
    editor::editor_set_content(pane, "### User\n\nWrite notes.txt", "[chat]");
    type(":send\r");
    ASSERT_NE(record(), nullptr) << status();
    ASSERT_TRUE(pump_long([&] { return waiting_for_verdict(); })) << text();
    type(":deny\r");
    ASSERT_TRUE(pump_long([&] { return idle() && contains("Done."); })) << text();
    windows::chat_proc_shutdown();
    drain();
    EXPECT_EQ(marks_left(), std::vector<std::string>{});
    const std::string api = testsupport::read_text(api_log);
    EXPECT_NE(api.find("key=sk-test-key"), std::string::npos) << api;
    EXPECT_EQ(api.find("sk-folder-key"), std::string::npos) << api;
}

} // namespace
