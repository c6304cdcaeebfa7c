// An agent's proposal as the user sees it: an agent connected over WebSocket (as the lock file
// says) proposes a new version of the open file; the proposal pane shows it with its message and
// the inline diff; the user accepts it with typed keys and the agent's call is answered.
#include <gtest/gtest.h>

#include <dirent.h>

#include <csignal>
#include <string>

#include "tests/screen/screen_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ws_client.h"

namespace {

bool screen_has(const screen::Session& s, std::string_view text) {
    for (const std::string& row : s.rows())
        if (row.find(text) != std::string::npos) return true;
    return false;
}

// The lock file's port and token, once the editor has written it.
bool read_lock(const std::string& home, int& port, std::string& token) {
    std::string dir = home + "/.claude/ide";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    std::string name;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 5 && n.ends_with(".lock")) name = n;
    }
    ::closedir(d);
    if (name.empty()) return false;
    std::string text = testsupport::read_text(dir + "/" + name);
    size_t at = text.find("\"authToken\":\"");
    if (at == std::string::npos) return false;
    token = text.substr(at + 13, 64);
    port = std::stoi(name.substr(0, name.size() - 5));
    return token.size() == 64;
}

// Starts the editor on notes.txt holding `text` and connects `agent` as the lock file says, with
// `extra` head lines; the lock file's port and token in `port` and `token`.
void start_and_connect(screen::Session& s, const std::string& text, testsupport::Ws_Client& agent,
                       std::string_view extra, int& port, std::string& token) {
    testsupport::write_text(s.home / "notes.txt", text);
    s.env.push_back("USERPROFILE=" + s.home.path);
    ASSERT_TRUE(s.start({"-t", "notes.txt"}));
    ASSERT_TRUE(s.wait_until([&] { return read_lock(s.home.path, port, token); }));
    ASSERT_EQ(agent.open(port, token, extra).rfind("HTTP/1.1 101", 0), 0u);
}

} // namespace

TEST(McpScreen, AProposalIsShownWithItsDiffAndAcceptedByTheUser) {
    screen::Session s(24, 80);
    const std::string file = s.home / "notes.txt";
    int port = 0;
    std::string token;
    testsupport::Ws_Client agent;
    start_and_connect(s, "first line\nsecond line\nthird line\n", agent,
                      "Sec-WebSocket-Protocol: mcp\r\n", port, token);
    if (HasFatalFailure()) return;
    agent.send_text(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"openDiff","arguments":{"new_file_path":"notes.txt","new_file_contents":"first line\nSECOND LINE\nthird line\n"}}})");
    ASSERT_TRUE(s.wait_until([&] {
        return screen_has(s, "[proposal]") && screen_has(s, "agent proposes this change") &&
               screen_has(s, "SECOND LINE") && screen_has(s, "second line");
    })) << s.screen_as_expectation();

    s.send("\x1b");
    s.send(":accept\r");
    std::string reply;
    ASSERT_TRUE(s.wait_until([&] {
        agent.more(5);
        for (auto f = agent.take_frame(); f.first >= 0; f = agent.take_frame())
            if (f.payload.find("\"id\":1,") != std::string::npos) reply = f.payload;
        return !reply.empty() && !screen_has(s, "[proposal]");
    })) << s.screen_as_expectation();
    EXPECT_NE(reply.find(R"({"type":"text","text":"FILE_SAVED"})"), std::string::npos) << reply;
    EXPECT_EQ(testsupport::read_text(file), "first line\nSECOND LINE\nthird line\n");
    EXPECT_FALSE(screen_has(s, "second line")) << "the file pane shows the accepted text";
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// A line the agent left in the proposal pane's history, run by a key the agent bound, is refused
// on the status line while the proposal stays; the user's own typed :accept saves it.
TEST(McpScreen, AnAnswerTheAgentSetUpIsRefusedAndTheUsersTypedOneCounts) {
    screen::Session s(24, 80);
    const std::string file = s.home / "notes.txt";
    int port = 0;
    std::string token;
    testsupport::Ws_Client agent;
    start_and_connect(s, "one\n", agent, "Sec-WebSocket-Protocol: mcp\r\n", port, token);
    if (HasFatalFailure()) return;
    std::string replies;
    auto wait_reply = [&](int id) {
        const std::string mark = "\"id\":" + std::to_string(id) + ",";
        return s.wait_until([&] {
            agent.more(5);
            for (auto f = agent.take_frame(); f.first >= 0; f = agent.take_frame())
                replies += f.payload + "\n";
            return replies.find(mark) != std::string::npos;
        });
    };
    auto run_command = [&](int id, const std::string& command_json) {
        agent.send_text(
            R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
            R"(,"method":"tools/call","params":{"name":"runCommand","arguments":{"command":)" +
            command_json + "}}}");
        ASSERT_TRUE(wait_reply(id)) << replies;
    };
    agent.send_text(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"openDiff","arguments":{"new_file_path":"notes.txt","new_file_contents":"ONE\n"}}})");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "[proposal]"); }))
        << s.screen_as_expectation();
    run_command(
        2,
        R"j("lua for c in (\":accept\"):gmatch(\".\") do editor.handle_key(8, c:byte()) end editor.handle_key(2, 0)")j");
    run_command(3, R"("map n j CommandHistoryUp")");
    run_command(4, R"("map n k CommandExecute")");
    if (HasFatalFailure()) return;

    s.send("jk");
    ASSERT_TRUE(s.wait_until([&] {
        return screen_has(s, "E: accept must be typed at the terminal");
    })) << s.screen_as_expectation();
    EXPECT_TRUE(screen_has(s, "[proposal]"));
    EXPECT_EQ(testsupport::read_text(file), "one\n");
    EXPECT_EQ(replies.find("\"id\":1,"), std::string::npos) << "the proposal still waits";

    s.send(":accept\r");
    ASSERT_TRUE(wait_reply(1)) << replies;
    EXPECT_NE(replies.find(R"({"type":"text","text":"FILE_SAVED"})"), std::string::npos) << replies;
    EXPECT_EQ(testsupport::read_text(file), "ONE\n");
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// The editor's end stops the server before anything else goes: an agent's connection ends, and
// the lock file that pointed agents at the editor is gone.
TEST(McpScreen, TheEndClosesAnAgentsConnectionAndRemovesTheLockFile) {
    screen::Session s(24, 80);
    int port = 0;
    std::string token;
    testsupport::Ws_Client agent;
    start_and_connect(s, "text\n", agent, "", port, token);
    if (HasFatalFailure()) return;
    agent.send_text(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    std::string pong;
    while (pong.empty()) {
        testsupport::Ws_Client::Frame f = agent.read_frame();
        if (f.first < 0) break;
        if (f.payload.find(R"("id":1,)") != std::string::npos) pong = f.payload;
    }
    EXPECT_EQ(pong, R"({"jsonrpc":"2.0","id":1,"result":{}})");
    s.signal(SIGHUP);
    EXPECT_EQ(s.wait_exit(), 0);
    // What was sent before the end may still be read; then the connection ends.
    for (auto f = agent.read_frame(); f.first >= 0; f = agent.read_frame())
        EXPECT_NE(f.first & 0x0F, 8) << "no Close frame";
    EXPECT_EQ(agent.more(1000), testsupport::Ws_Client::Got::End);
    EXPECT_FALSE(read_lock(s.home.path, port, token)) << "the lock file is removed";
}
