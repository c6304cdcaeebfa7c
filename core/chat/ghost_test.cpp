/*
 * Checks how the suggestion model is chosen, the exact bytes of the request body, and how replies
 * of every expected shape are sorted into text, API error or neither. The model tests change an
 * override kept outside the test, so they set it back to empty when done.
 */
#include "core/chat/ghost.h"

#include "core/chat/agents.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace {

// The override comes first, then the first configuration line with a value, then the built-in
// name. A line with an empty value does not end the search, and a key must match in full.
TEST(GhostModel, OverrideThenFirstConfigLineThenDefault) {
    struct Case {
        const char* name;
        std::string override_model;
        std::vector<std::string_view> lines;
        std::string model;
    };
    const Case cases[] = {
        {"nothing", "", {}, "claude-haiku-4-5-20251001"},
        {"first line wins",
         "",
         {"set ai_suggestions_model a1", "set ai_suggestions_model b2"},
         "a1"},
        {"blanks after set and around the value",
         "",
         {"set  \tai_suggestions_model\t  m3  "},
         "m3"},
        {"without set", "", {"ai_suggestions_model m4"}, "m4"},
        {"an empty value is passed over",
         "",
         {"set ai_suggestions_model   ", "set ai_suggestions_model m5"},
         "m5"},
        {"a longer key is another key",
         "",
         {"set ai_suggestions_modelx m6"},
         "claude-haiku-4-5-20251001"},
        {"the key alone", "", {"set ai_suggestions_model"}, "claude-haiku-4-5-20251001"},
        {"other settings",
         "",
         {"set rnu", "set ai_suggestions_max_per_minute 3"},
         "claude-haiku-4-5-20251001"},
        {"the override over the file", "over", {"set ai_suggestions_model m7"}, "over"},
    };
    for (const Case& c : cases) {
        std::vector<std::pmr::string> lines(c.lines.begin(), c.lines.end());
        // Set for each row, also when empty, so that an override from the previous row cannot
        // carry over.
        chat::set_ghost_model_override(c.override_model);
        EXPECT_EQ(chat::agent_ghost_model_from_lines(lines), c.model) << c.name;
    }
    chat::set_ghost_model_override("");
}

TEST(GhostModel, ReadsTheConfigurationFileEachTime) {
    testsupport::Scoped_Home home;
    const auto file = home.dir / ".editor";
    // The temporary stream is destroyed at the end of the statement, which writes the file out
    // before the model is read.
    std::ofstream(file) << "set ai_suggestions_model first\nset ai_suggestions_model second\n";
    EXPECT_EQ(chat::agent_ghost_model(), "first");
    chat::set_ghost_model_override("mine");
    EXPECT_EQ(chat::agent_ghost_model(), "mine");
    chat::set_ghost_model_override("");
    // Opening the file again truncates it, so both earlier model lines are gone and the default
    // returns without any reload step.
    std::ofstream(file) << "set rnu\n";
    EXPECT_EQ(chat::agent_ghost_model(), "claude-haiku-4-5-20251001");
}

TEST(GhostBody, IsExactWithBothStringsEscaped) {
    EXPECT_EQ(chat::agent_ghost_body("m", "p"),
              R"({"model":"m","max_tokens":256,"messages":[{"role":"user","content":"p"}]})");
    EXPECT_EQ(chat::agent_ghost_body("a\"b", "x\n\ty\\\x01 \xE2\x80\x94 \xff"),
              R"({"model":"a\"b","max_tokens":256,"messages":[{"role":"user","content":)"
              R"("x\n\ty\\\u0001 )"
              "\xE2\x80\x94 \xEF\xBF\xBD\"}]}");
}

TEST(GhostExtract, Replies) {
    struct Case {
        const char* output;
        bool ok;
        std::string text;
        bool api_error;
        std::string message;
    };
    // Only the first content element counts, and its leading line feed and blanks are kept. An
    // error reply without a message still sets api_error. Curl's own message and a reply cut short
    // are not JSON, so they set neither flag.
    const Case cases[] = {
        {R"({"content":[{"type":"text","text":"x = 1;"}]})", true, "x = 1;", false, ""},
        {R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})", true, "a", false,
         ""},
        {R"({"content":[{"type":"text","text":"\n  y\u00e9"}]})", true, "\n  y\xC3\xA9", false, ""},
        {R"({"content":[{"type":"tool_use","id":"t","name":"n","input":{}}]})", false, "", false,
         ""},
        {R"({"content":[]})", false, "", false, ""},
        {R"({"content":"text"})", false, "", false, ""},
        {R"({"content":[{"text":5}]})", false, "", false, ""},
        {R"({"content":["text"]})", false, "", false, ""},
        {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", false,
         "", true, "Overloaded"},
        {R"({"type":"error","error":{"type":"x"},"content":[{"text":"t"}]})", false, "", true, ""},
        {R"({"type":"error"})", false, "", true, ""},
        {R"(["content"])", false, "", false, ""},
        {"curl: (7) Failed to connect to 127.0.0.1 port 9: Connection refused\n", false, "", false,
         ""},
        {R"({"content":[{"text":"cut)", false, "", false, ""},
    };
    for (const Case& c : cases) {
        const chat::Ghost_Extract got = chat::agent_ghost_extract(c.output);
        EXPECT_EQ(got.ok, c.ok) << c.output;
        EXPECT_EQ(got.text, c.text) << c.output;
        EXPECT_EQ(got.api_error, c.api_error) << c.output;
        EXPECT_EQ(got.error_message, c.message) << c.output;
    }
}

} // namespace
