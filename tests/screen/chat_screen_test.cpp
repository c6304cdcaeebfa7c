// Chat panes on a real terminal: :chat opens a float at the right seeded with the file shown, the
// prompt is typed under the user heading, and :float chat hides and shows it.
#include <gtest/gtest.h>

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

} // namespace
