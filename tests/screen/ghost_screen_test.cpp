// Inline AI suggestions as the user sees them: a pause in typing shows the suggestion the scripted
// endpoint gave after the cursor, and Tab takes it into the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/screen/screen_harness.h"
#include "tests/support/scripted_endpoint.h"

namespace {

TEST(GhostScreen, APauseShowsTheSuggestionAndTabTakesIt) {
    testsupport::Scripted_Endpoint endpoint;
    endpoint.queue({200, R"({"content":[{"type":"text","text":" = 42;"}]})", false});
    screen::Session s;
    testsupport::write_text(s.home / ".editor", "memorylimit 64\nset inline_suggestions ai\n"
                                                "set ai_suggestions_url " +
                                                    endpoint.url() + "\n");
    testsupport::write_text(s.home / "a.c", "int\n");
    s.env.push_back("ANTHROPIC_API_KEY=sk-screen-test");
    ASSERT_TRUE(s.start({"-t", "a.c"}));
    ASSERT_TRUE(s.wait_until([&] { return s.rows()[0].starts_with("int"); }));
    s.send("A x");
    ASSERT_TRUE(endpoint.wait_count(1));
    EXPECT_EQ(endpoint.request(0).headers.at("x-api-key"), "sk-screen-test");
    EXPECT_TRUE(s.wait_until([&] { return s.rows()[0].starts_with("int x = 42;"); }))
        << s.screen_as_expectation();
    EXPECT_EQ(s.cursor_col(), 5) << "the cursor stays before the suggestion";
    s.send("\t");
    EXPECT_TRUE(s.wait_until([&] { return s.cursor_col() == 11; })) << s.screen_as_expectation();
    s.send("\x1b");
    // Normal mode puts the cursor on the last character.
    EXPECT_TRUE(s.wait_until([&] { return s.cursor_col() == 10; })) << s.screen_as_expectation();
    s.send(":w\r");
    EXPECT_TRUE(s.wait_until([&] {
        return testsupport::read_text(s.home / "a.c") == "int x = 42;\n";
    })) << s.screen_as_expectation();
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

} // namespace
