// Chat panes on a real terminal: :chat opens a float at the right seeded with the file shown, the
// prompt is typed under the user heading, and :float chat hides and shows it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::write_text;

// The chat float of an 80 x 24 terminal: the right 32 columns of the float area, full height.
std::vector<std::string> with_chat(std::vector<std::string> top, const std::string& status,
                                   const std::string& bottom) {
    while (top.size() < 22)
        top.push_back(
            "                                                │                              │");
    top.push_back(status);
    top.push_back(bottom);
    return top;
}

TEST(ChatScreen, ChatOpensASeededPaneAtTheRight) {
    screen::Session s;
    write_text(s.home / "notes.txt", "alpha\nbeta\n");
    ASSERT_TRUE(s.start({"-t", "notes.txt"}));
    ASSERT_TRUE(screen::shows_text(s, "alpha"));
    s.send(":chat\r");
    s.send("what is beta?");
    const std::string file_status =
        " -- NORMAL --  notes.txt                                                    1:1";
    s.expect_screen(with_chat(
        {
            "alpha                                           ┌──────────────────────────────┐",
            "beta                                            │```txt notes.txt              │",
            "                                                │alpha                         │",
            "                                                │beta                          │",
            "                                                │```                           │",
            "                                                │                              │",
            "                                                │### User                      │",
            "                                                │                              │",
            "                                                │what is beta?^                 │",
        },
        "                                                │ -- INSERT -- [+]        8:14 │",
        file_status));

    // Hidden, the file shows whole; shown again, the prompt is still there.
    s.send("\x1b");
    ASSERT_TRUE(screen::shows_text(s, "│ -- NORMAL -- [+]")) << s.screen_as_expectation();
    s.send(":float chat\r");
    s.expect_screen({"^alpha", "beta", "", "", "", "", "", "", "", "", "", "",
                     "",       "",     "", "", "", "", "", "", "", "", "", file_status});
    s.send(":float chat\r");
    ASSERT_TRUE(screen::shows_text(s, "what is beta?")) << s.screen_as_expectation();
    ASSERT_TRUE(screen::shows_text(s, "│ -- NORMAL -- [+]        8:13 │"))
        << s.screen_as_expectation();
}

// With an agent that reads the folder's own settings, the pane says so as it opens, before the
// first send.
TEST(ChatScreen, ThePaneNamesTheFoldersAgentSettingsBeforeTheFirstSend) {
    screen::Session s;
    write_text(s.home / ".editor", "memorylimit 64\nset chat_agent gemini\n");
    ASSERT_TRUE(s.start({"-t"}));
    ASSERT_TRUE(screen::shows_text(s, "[No Name]"));
    s.send(":chat\r");
    ASSERT_TRUE(screen::shows_text(s, "gemini will use this folder's agent settings"))
        << s.screen_as_expectation();
}

// A home whose agent on PATH is the scripted stand-in, under the default agent's name.
struct Fake_Agent_Session : screen::Session {
    explicit Fake_Agent_Session(const std::string& behaviour, int rows = 30, int cols = 120)
        : screen::Session(rows, cols) {
        std::string bin = home / "bin";
        EXPECT_EQ(::mkdir(bin.c_str(), 0700), 0);
        EXPECT_EQ(::symlink(CHAT_FIXTURES "/fake_agent.py", (bin + "/claude").c_str()), 0);
        for (std::string& v : env)
            if (v.starts_with("PATH=")) v = "PATH=" + bin + ":/usr/bin:/bin";
        env.push_back("FAKE_AGENT=" + behaviour);
    }
    // Opens a chat in the empty buffer the editor starts with and sends the prompt.
    bool start_and_send(const std::string& prompt) {
        if (!start({"-t"}) || !screen::shows_text(*this, "[No Name]")) return false;
        send(":chat\r");
        if (!screen::shows_text(*this, "│ -- INSERT --")) return false;
        send(prompt);
        send("\x1b");
        if (!screen::shows_text(*this, "│ -- NORMAL --  [chat] [+]")) return false;
        send(":send\r");
        return true;
    }
};

// The chat float of a 30 x 120 terminal: 46 columns wide at the right, full height; `rows` are
// the pane's text rows, the pane's own status row follows.
std::vector<std::string> chat_float(std::vector<std::string> rows, const std::string& status,
                                    const std::string& cursor_row_mark = "") {
    const std::string left(72, ' ');
    auto cell = [&](const std::string& text) {
        size_t width = 0;
        for (unsigned char c : text)
            if ((c & 0xC0) != 0x80) ++width;
        if (!cursor_row_mark.empty() && text.find(cursor_row_mark) != std::string::npos) --width;
        return left + "│" + text + std::string(46 - width, ' ') + "│";
    };
    std::vector<std::string> out = {left + "┌" + [] {
        std::string line;
        for (int i = 0; i < 46; ++i) line += "─";
        return line;
    }() + "┐"};
    for (const std::string& r : rows) out.push_back(cell(r));
    while (out.size() < 28) out.push_back(cell(""));
    out.push_back(cell(status));
    out.push_back(" -- NORMAL --  [No Name]" + std::string(92, ' ') + "1:1");
    return out;
}

TEST(ChatScreen, ATurnStreamsTheStatusSumsItUpAndClearStartsAfresh) {
    Fake_Agent_Session s("reply");
    ASSERT_TRUE(s.start_and_send("say hello"));
    // The reply lands above a new user heading; after the turn the status line sums it up.
    ASSERT_TRUE(screen::shows_text(s, "chat: fake-model · ctx 10% · $0.01"))
        << s.screen_as_expectation();
    s.expect_screen(chat_float({"### User", "", "say hello", "", "### Assistant", "",
                                "Hello there.", "", "### User", "", "^"},
                               " -- NORMAL --  [chat] [+]                11:1 ", "^"));

    // The agent's own models, from its answer to the first message.
    s.send(":chat-model ");
    ASSERT_TRUE(screen::shows_text(s, "fake-model")) << s.screen_as_expectation();
    ASSERT_TRUE(screen::shows_text(s, "fake-model     Fake — a stan")) << s.screen_as_expectation();
    s.send("\x1b");
    s.send("\x1b");
    ASSERT_TRUE(screen::shows_text(s, "│ -- NORMAL --  [chat] [+]")) << s.screen_as_expectation();

    // /clear typed as the next message: the transcript is reset and the agent ends.
    s.send("i/clear");
    ASSERT_TRUE(screen::shows_text(s, "/clear")) << s.screen_as_expectation();
    s.send("\x1b");
    s.send("\x1b");
    ASSERT_TRUE(screen::shows_text(s, "│ -- NORMAL --  [chat] [+]")) << s.screen_as_expectation();
    s.send(":send\r");
    s.expect_screen(
        chat_float({"### User", "", "^"}, " -- NORMAL --  [chat] [+]                 3:1 ", "^"));
}

TEST(ChatScreen, TheSpinnerTurnsWhileATurnRunsAndStopCancelsIt) {
    Fake_Agent_Session s("endless");
    ASSERT_TRUE(s.start_and_send("count"));
    const std::vector<std::string> frames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
    std::vector<bool> seen(frames.size());
    size_t distinct = 0;
    EXPECT_TRUE(s.wait_until([&] {
        for (const std::string& row : s.rows())
            for (size_t i = 0; i < frames.size(); ++i)
                if (!seen[i] &&
                    row.find("chat: waiting for response " + frames[i]) != std::string::npos) {
                    seen[i] = true;
                    ++distinct;
                }
        return distinct >= 3;
    })) << "the frame moves on with the poll ticks\n"
        << s.screen_as_expectation();
    s.send(":stop\r");
    ASSERT_TRUE(screen::shows_text(s, "[cancelled]")) << s.screen_as_expectation();
}

} // namespace
