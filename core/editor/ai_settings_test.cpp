/*
 * Runs `set` commands for the inline suggestion settings and checks the status text along with the
 * stored value. A test drives one editor through a sequence of commands, so a later expectation
 * often rests on what an earlier command stored. The settings and hooks belong to the editor
 * namespace rather than to one editor, which is why start values are assigned where a test needs
 * them. config_text() shows that a plain `set` leaves the config alone and that the form with '!'
 * can write it.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/editor/cmd_test_support.h"

using editor::Action;
using editor::Inline_Suggestions;
using editor_test::Command_Fixture;
using editor_test::Editor_Ptr;
using editor_test::typed;

namespace {

using AiSettings = Command_Fixture;

// Raised by the ghost_cancel_hook lambda, which captures nothing and so needs a variable outside
// the test body.
int cancels = 0;
std::string model_set;

} // namespace

TEST_F(AiSettings, InlineSuggestionSource) {
    cancels = 0;
    editor::ghost_cancel_hook = [] { ++cancels; };
    Editor_Ptr e("ab\n", "/tmp/p/a.c");
    editor::inline_suggestions = Inline_Suggestions::Off;
    typed(e, "set inline_suggestions");
    EXPECT_EQ(e->status.view(), "inline_suggestions: off");

    // Values are compared with their case, so "AI" is refused and the setting stays Off.
    typed(e, "set inline_suggestions AI");
    EXPECT_EQ(e->status.view(), "unknown inline_suggestions: AI (use off, lsp or ai)");
    EXPECT_EQ(editor::inline_suggestions, Inline_Suggestions::Off);

    // Given as text: typing ':' would already drop the suggestion.
    editor::editor_set_ghost(e, "cd", editor::Ghost_Ai);
    // The doubled and trailing blanks show that the value is trimmed before it is compared.
    editor::run_command(e, "set inline_suggestions  lsp ");
    EXPECT_EQ(e->status.view(), "inline_suggestions: lsp");
    EXPECT_EQ(editor::inline_suggestions, Inline_Suggestions::Lsp);
    EXPECT_EQ(e->ghost.view(), "cd") << "switching between sources keeps the suggestion";
    editor::run_command(e, "set inline_suggestions ai");
    EXPECT_EQ(editor::inline_suggestions, Inline_Suggestions::Ai);
    EXPECT_EQ(e->ghost.view(), "cd");
    EXPECT_EQ(cancels, 0);

    // Off is the one switch here that clears the suggestion's text and kind and calls the cancel
    // hook.
    editor::run_command(e, "set inline_suggestions off");
    EXPECT_EQ(editor::inline_suggestions, Inline_Suggestions::Off);
    EXPECT_EQ(e->ghost.len, 0);
    EXPECT_EQ(e->ghost_kind, editor::Ghost_None);
    EXPECT_EQ(cancels, 1) << "a request in flight is dropped";
    EXPECT_EQ(config_text(), "");
}

// The rows run in order and share one setting. 100 is held down to 64 while the status repeats the
// number typed; the query in the next row shows the 64. Later the refused values leave the 7 in
// place, and 0 is accepted.
TEST_F(AiSettings, RateLimit) {
    Editor_Ptr e("a\n");
    struct Case {
        const char* text;
        const char* status;
        int64_t stored;
    } cases[] = {
        {"set ai_suggestions_max_per_minute", "ai_suggestions_max_per_minute: 20", 20},
        {"set ai_suggestions_max_per_minute 100", "ai_suggestions_max_per_minute: 100", 64},
        {"set ai_suggestions_max_per_minute", "ai_suggestions_max_per_minute: 64", 64},
        {"set ai_suggestions_max_per_minute  7 ", "ai_suggestions_max_per_minute: 7", 7},
        {"set ai_suggestions_max_per_minute -1", "ai_suggestions_max_per_minute: bad value \"-1\"",
         7},
        {"set ai_suggestions_max_per_minute many",
         "ai_suggestions_max_per_minute: bad value \"many\"", 7},
        {"set ai_suggestions_max_per_minute 0", "ai_suggestions_max_per_minute: 0", 0},
    };
    editor::ai_suggestions_max_per_minute = 20;
    for (const Case& c : cases) {
        typed(e, c.text);
        EXPECT_EQ(e->status.view(), c.status) << c.text;
        EXPECT_EQ(editor::ai_suggestions_max_per_minute, c.stored) << c.text;
    }
    EXPECT_EQ(config_text(), "");
    typed(e, "set ai_suggestions_max_per_minute! bad");
    EXPECT_EQ(config_text(), "") << "a bad value writes nothing";
}

// The first two commands need both model hooks uninstalled, so the hooks are set only after them.
TEST_F(AiSettings, ModelOverride) {
    Editor_Ptr e("a\n");
    typed(e, "set ai_suggestions_model");
    EXPECT_EQ(e->status.view(), "ai_suggestions_model: (hook not installed)");
    typed(e, "set ai_suggestions_model m1");
    EXPECT_EQ(e->status.view(), "ai_suggestions_model: m1") << "reported though nothing uses it";

    // Starts with a value no command here sends, so a hook that is not called would show.
    model_set = "unset";
    editor::set_ghost_model_hook = [](std::string_view m) { model_set = m; };
    editor::ghost_model_hook = [] { return model_set; };
    typed(e, "set ai_suggestions_model  claude-x ");
    EXPECT_EQ(model_set, "claude-x");
    typed(e, "set ai_suggestions_model");
    EXPECT_EQ(e->status.view(), "ai_suggestions_model: claude-x");
    typed(e, "set ai_suggestions_model   ");
    EXPECT_EQ(model_set, "") << "blanks only clear the override";
    EXPECT_EQ(e->status.view(), "ai_suggestions_model: ");
}

TEST_F(AiSettings, EndpointUrl) {
    Editor_Ptr e("a\n");
    typed(e, "set ai_suggestions_url");
    EXPECT_EQ(e->status.view(), "ai_suggestions_url: https://api.anthropic.com/v1/messages");
    struct Case {
        const char* url;
        bool taken;
    } cases[] = {
        {"https://example.test/v1/messages", true},
        {"http://127.0.0.1:8080/v1/messages", true},
        {"http://localhost/v1/messages", true},
        {"http://[::1]:9/v1/messages", true},
        // The key goes with each request: no plain http to another host.
        {"http://example.test/v1/messages", false},
        {"http://127.0.0.1.example.test/v1/messages", false},
        {"http://localhost.example.test/", false},
        {"http://[::1].x/", false},
        // Taken for an option by the program that sends the request.
        {"-K/etc/passwd", false},
        {"ftp://127.0.0.1/", false},
        {"https://", false},
        {"https://a b/", false},
    };
    // Follows the last accepted URL. Once the fourth row is taken, the eight refused rows after it
    // must leave that URL stored.
    std::string current = "https://api.anthropic.com/v1/messages";
    for (const Case& c : cases) {
        typed(e, std::string("set ai_suggestions_url ") + c.url);
        if (c.taken) current = c.url;
        EXPECT_EQ(e->status.view(),
                  c.taken ? "ai_suggestions_url: " + current
                          : "ai_suggestions_url: bad value \"" + std::string(c.url) + "\"")
            << c.url;
        EXPECT_EQ(editor::ai_suggestions_url, current) << c.url;
    }
    EXPECT_EQ(config_text(), "");
    typed(e, "set ai_suggestions_url! https://b.test/v1/messages");
    EXPECT_EQ(config_text(), "set ai_suggestions_url https://b.test/v1/messages\n");
    // The test begins by expecting the default, so the shared setting is put back for whatever
    // runs next in the process.
    editor::ai_suggestions_url = editor::ai_suggestions_default_url;
}
