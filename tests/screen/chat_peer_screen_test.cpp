// The agent CLI itself in a chat pane of the running editor, offline: it talks to the scripted
// Messages API of tests/chat on 127.0.0.1, gets its key from a helper in its settings, and asks
// the editor before it writes a file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/screen/screen_harness.h"

namespace {

using testsupport::read_text;
using testsupport::write_text;

// Drives two turns of a chat with keystrokes, one write denied and one allowed, and checks the
// outcome outside the editor too: in the API server's log, in the file system and in /proc.
// set_up() has to run before start(), since it fills the home directory and changes env, where the
// editor and the agent below it find their settings. The test waits for the screen to show that a
// step took effect before it sends keys that depend on it, as the editor and the agent run at
// their own pace.
struct Real_Agent_Session : screen::Session {
    platform::process::Child api;
    std::string api_log = home / "api.log";
    std::string cli = CHAT_PEERS_BIN "/claude";

    Real_Agent_Session() : screen::Session(30, 120) {}
    ~Real_Agent_Session() {
        platform::process::kill_and_reap(api);
        platform::process::close_fd(api.stdout_fd);
    }
    // False when the scripted API does not start.
    bool set_up() {
        std::string bin = home / "bin";
        if (::mkdir(bin.c_str(), 0700) != 0 || ::symlink(cli.c_str(), (bin + "/claude").c_str()))
            return false;
        ::mkdir((home / ".claude").c_str(), 0700);
        write_text(home / ".claude/settings.json", R"({"apiKeyHelper":"echo sk-test-key"})");
        const std::string argv[] = {"python3", CHAT_FIXTURES "/scripted_api.py", "0", api_log,
                                    home.path};
        platform::process::Spawn_Options o;
        o.argv = argv;
        o.stdin_mode = platform::process::Stream::Null;
        o.stderr_mode = platform::process::Stream::Inherit;
        if (!platform::process::spawn(o, api).ok) return false;
        // The script prints its port as its first line. Reading byte by byte stops right after
        // that line; if the script ends without printing anything, port stays empty and the set-up
        // fails.
        std::string port;
        char c = 0;
        while (::read(api.stdout_fd, &c, 1) == 1 && c != '\n') port += c;
        if (port.empty()) return false;
        // bin comes first, so the linked CLI is found before one of the same name in the system
        // folders.
        for (std::string& v : env)
            if (v.starts_with("PATH=")) v = "PATH=" + bin + ":/usr/bin:/bin";
        // The last entry is there to be missed: the test later checks that this key is absent from
        // the API log, while the helper's key must appear in it.
        for (const char* e : {"DISABLE_AUTOUPDATER=1", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1",
                              "DISABLE_TELEMETRY=1", "ANTHROPIC_API_KEY=sk-from-the-editor"})
            env.push_back(e);
        env.push_back("ANTHROPIC_BASE_URL=http://127.0.0.1:" + port);
        timeout_ms = 60000;
        return true;
    }
    // Compares the content, so a file that is created but not yet filled does not count as
    // written.
    bool written() { return read_text(home / "notes.txt") == "hi\n"; }
};

TEST(ChatPeerScreen, TheAgentStreamsAskingBeforeItWritesDeniedOnceAllowedOnce) {
    Real_Agent_Session s;
    if (::access(s.cli.c_str(), X_OK) != 0)
        GTEST_SKIP() << "the agent CLI is not installed (scripts/setup puts it in "
                     << CHAT_PEERS_BIN << ")";
    ASSERT_TRUE(s.set_up());
    ASSERT_TRUE(s.start({"-t"}));
    ASSERT_TRUE(screen::shows_text(s, "[No Name]"));
    s.send(":chat\r");
    ASSERT_TRUE(screen::shows_text(s, "│ -- INSERT --")) << s.screen_as_expectation();
    s.send("Write notes.txt\x1b");
    ASSERT_TRUE(screen::shows_text(s, "│ -- NORMAL --  [chat] [+]")) << s.screen_as_expectation();
    s.send(":send\r");

    // The reply and its thinking stream in; the Write waits for the user.
    ASSERT_TRUE(screen::shows_text(s, "Writing notes.txt.")) << s.screen_as_expectation();
    ASSERT_TRUE(screen::shows_text(s, "> [thinking] ⋯ 2 lines")) << s.screen_as_expectation();
    ASSERT_TRUE(screen::shows_text(s, "[?] tool request — Write:")) << s.screen_as_expectation();
    s.send(":deny\r");
    ASSERT_TRUE(screen::shows_text(s, "Done.")) << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] {
        return read_text(s.api_log).find("Denied in the editor.") != std::string::npos;
    })) << "the denial reached the model as the tool's result";
    EXPECT_NE(::access((s.home / "notes.txt").c_str(), F_OK), 0) << "the denied write";

    // The next prompt under the new user heading; this time the write is allowed.
    s.send("Gi");
    ASSERT_TRUE(screen::shows_text(s, "│ -- INSERT --")) << s.screen_as_expectation();
    s.send("Try again\x1b");
    ASSERT_TRUE(screen::shows_text(s, "│ -- NORMAL --  [chat] [+]")) << s.screen_as_expectation();
    s.send(":send\r");
    // The request of the first turn may still be on the screen, so a request row counts only from
    // the row of the second prompt downwards. With the old request above "Try again", after_prompt
    // is still false there and the row is skipped; otherwise :allow could be sent before the new
    // request has arrived.
    ASSERT_TRUE(s.wait_until([&] {
        bool after_prompt = false;
        for (const std::string& row : s.rows()) {
            after_prompt |= row.find("│Try again") != std::string::npos;
            if (after_prompt && row.find("[?] tool request — Write:") != std::string::npos)
                return true;
        }
        return false;
    })) << s.screen_as_expectation();
    s.send(":allow\r");
    ASSERT_TRUE(s.wait_until([&] { return s.written(); })) << s.screen_as_expectation();
    // One "Done." belongs to each turn, and the first may still be visible, so finding a single
    // one would not prove that the second turn has ended.
    ASSERT_TRUE(s.wait_until([&] {
        int done = 0;
        for (const std::string& row : s.rows()) done += row.find("│Done.") != std::string::npos;
        return done == 2;
    })) << s.screen_as_expectation();

    const std::string api = read_text(s.api_log);
    EXPECT_NE(api.find("key=sk-test-key"), std::string::npos);
    EXPECT_EQ(api.find("sk-from-the-editor"), std::string::npos)
        << "the editor's own API key never reaches the agent";
    // Closing the chat pane ends its agent, and the editor goes on; then the editor ends.
    std::vector<pid_t> agent;
    // The processes are collected while the pane is open, because their ids are needed after it
    // has closed. The API server is a child of the test, not of the editor, so it is not among
    // them.
    for (pid_t p : screen::descendants(s.pid()))
        if (read_text("/proc/" + std::to_string(p) + "/cmdline").find("claude") !=
            std::string::npos)
            agent.push_back(p);
    // With an empty list the wait for the agent's end below would succeed at once and prove
    // nothing.
    ASSERT_FALSE(agent.empty()) << "the agent runs below the editor";
    s.send(":bd!\r");
    ASSERT_TRUE(s.wait_until([&] {
        for (const std::string& row : s.rows())
            if (row.find("[chat]") != std::string::npos) return false;
        return true;
    })) << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] {
        for (pid_t p : agent)
            if (screen::alive(p)) return false;
        return true;
    })) << "the agent's process outlived its pane";
    ASSERT_TRUE(screen::shows_text(s, "[No Name]")) << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

} // namespace
