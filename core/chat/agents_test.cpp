/*
 * Checks how an agent row becomes a command line and an environment, and how config lines choose
 * the row and the suggestion model. Most tests hand made-up options or config lines straight to
 * the functions and compare whole lists, so order counts as well as content. One test reads a real
 * settings file, inside a home folder of its own. The ghost model override is process-wide, so the
 * test that sets it clears it before and after.
 */
#include "core/chat/agents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/chat/chat_test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Copies the pmr strings into plain ones, so that a result compares directly with a Strings list
// and prints in a failure.
Strings expand(const chat::Agent& row, std::string_view model, std::string_view settings,
               const chat::Agent_Options& o) {
    std::pmr::vector<std::pmr::string> got =
        chat::agent_argv(row, model, settings, o, std::pmr::new_delete_resource());
    return Strings(got.begin(), got.end());
}

std::vector<std::pmr::string> lines(std::initializer_list<const char*> l) {
    return std::vector<std::pmr::string>(l.begin(), l.end());
}

// The part of the claude template before its first placeholder pair. A fixed element added to
// claude_argv has to be added here at the same place.
const Strings claude_fixed = {"claude",
                              "--print",
                              "--input-format",
                              "stream-json",
                              "--output-format",
                              "stream-json",
                              "--include-partial-messages",
                              "--verbose",
                              "--thinking-display",
                              "summarized",
                              "--permission-prompt-tool",
                              "stdio",
                              "--setting-sources",
                              "user"};

// Takes the first list by value, so claude_fixed itself stays unchanged from case to case.
Strings plus(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The exact size catches a changed character anywhere in the text. The two references must still
// be unexpanded, since the agent replaces them itself.
TEST(ChatAgents, TheMcpTextIsTheOneTheAgentExpands) {
    EXPECT_EQ(chat::mcp_config_text.size(), 124u);
    EXPECT_NE(chat::mcp_config_text.find("\"url\":\"${EDITOR_MCP_URL}\""), std::string::npos);
    EXPECT_NE(chat::mcp_config_text.find("Bearer ${EDITOR_MCP_TOKEN}"), std::string::npos);
}

TEST(ChatAgents, ArgvOfTheRows) {
    const chat::Agent& claude = chat::agent_table[0];
    const std::string mcp(chat::mcp_config_text);
    // The row is held by reference, which works because agent_table outlives the cases.
    struct Case {
        const char* what;
        const chat::Agent& row;
        const char* model;
        chat::Agent_Options options;
        Strings want;
    };
    // The options change one at a time, so a wrong pop shows as a missing neighbour: with only the
    // effort empty, --effort must go while --model opus before it stays. The codex case passes
    // every option to a template that has only %model%.
    const Case cases[] = {
        {"everything filled",
         claude,
         "opus",
         {"high", "plan", "abc", true},
         plus(claude_fixed, {"--model", "opus", "--effort", "high", "--permission-mode", "plan",
                             "--resume", "abc", "--mcp-config", mcp})},
        {"only the effort empty",
         claude,
         "opus",
         {"", "plan", "abc", true},
         plus(claude_fixed, {"--model", "opus", "--permission-mode", "plan", "--resume", "abc",
                             "--mcp-config", mcp})},
        {"nothing chosen, MCP down", claude, "", {}, claude_fixed},
        {"resume only",
         claude,
         "",
         {"", "", "s-1", false},
         plus(claude_fixed, {"--resume", "s-1"})},
        {"a one-shot row never takes effort, mode or resume",
         chat::agent_table[1],
         "m",
         {"high", "plan", "abc", true},
         {"codex", "exec", "--skip-git-repo-check", "--model", "m", "-"}},
        {"gemini without a model loses the pair",
         chat::agent_table[2],
         "",
         {},
         {"gemini", "--yolo"}},
    };
    // The settings path is empty because no row of the table has a %settings% element.
    for (const Case& c : cases) EXPECT_EQ(expand(c.row, c.model, "", c.options), c.want) << c.what;
}

TEST(ChatAgents, PlaceholdersMatchWholeElementsOnly) {
    // First call: %model% is empty with nothing before it, so nothing is removed. %% is too short
    // to be a placeholder, %unknown% has no value of its own and %model lacks its closing sign, so
    // all three stay. %settings% becomes the path, and the empty %resume% takes --x away.
    static const std::string_view tmpl[] = {"%model%", "%%",         "%unknown%", "%model",
                                            "-s",      "%settings%", "--x",       "%resume%"};
    // Works on a copy, so that the shared table keeps its own template.
    chat::Agent row = chat::agent_table[0];
    row.argv = tmpl;
    EXPECT_EQ(expand(row, "", "/tmp/s.json", {}),
              (Strings{"%%", "%unknown%", "%model", "-s", "/tmp/s.json"}))
        << "an empty first placeholder removes nothing before it; an empty one later takes its "
           "flag with it";
    // Now the settings path is the empty one, so -s goes, while --x stays in front of its value r.
    EXPECT_EQ(expand(row, "m", "", {"", "", "r", false}),
              (Strings{"m", "%%", "%unknown%", "%model", "--x", "r"}));
}

TEST(ChatAgents, TheLastChatAgentLineSelectsTheRow) {
    struct Case {
        std::vector<std::pmr::string> config;
        const char* want;
    };
    // The leading set is optional, and blanks or tabs may separate the words. A later line with a
    // blank value does not undo an earlier choice, and chat_agents is a different setting. Codex
    // and nosuch match no row and end at claude.
    const Case cases[] = {
        {lines({"set chat_agent codex", "chat_agent gemini"}), "gemini"},
        {lines({"set chat_agent Codex"}), "claude"},
        {lines({"set chat_agent codex", "set chat_agent   "}), "codex"},
        {lines({"set chat_agent codex", "set chat_agents gemini"}), "codex"},
        {lines({"set   chat_agent\tgemini  "}), "gemini"},
        {lines({"chat_agent apple"}), "apple"},
        {lines({}), "claude"},
        {lines({"set chat_agent nosuch"}), "claude"},
    };
    // back() on an empty vector is undefined, hence the test before the message is built.
    for (const Case& c : cases)
        EXPECT_EQ(chat::agent_from_lines(c.config).name, c.want)
            << (c.config.empty() ? "" : c.config.back());
}

TEST(ChatAgents, AgentCurrentReadsTheConfigFileEachTime) {
    // Has to exist before the first call, or the answer would depend on the settings of whoever
    // runs the test. It starts without a config file, which gives row 0.
    chat_test::Home home;
    EXPECT_EQ(chat::agent_current().name, "claude");
    home.set_config("set chat_agent gemini\n");
    EXPECT_EQ(chat::agent_current().name, "gemini");
    home.set_config("set chat_agent codex\n");
    EXPECT_EQ(chat::agent_current().executable, "codex");
}

TEST(ChatAgents, Environment) {
    // Mixes both key variables in several spellings with near misses: a longer name, and other
    // variables that share the prefix.
    const std::string_view inherited[] = {
        "PATH=/bin",        "anthropic_api_key=lower", "ANTHROPIC_AUTH_TOKEN=t",
        "TERM=xterm",       "ANTHROPIC_API_KEYS=x",    "ANTHROPIC_BASE_URL=http://h",
        "EDITOR_MCP_URL=u", "Anthropic_Auth_Token=z",  "NO_COLOR=0",
    };
    // The claude row adds no entries and uses no hook, so what remains is the inherited list in
    // its order.
    const Strings claude = [&] {
        std::vector<std::string> e = chat::agent_environment(inherited, chat::agent_table[0], "");
        return Strings(e.begin(), e.end());
    }();
    EXPECT_EQ(claude, (Strings{"PATH=/bin", "TERM=xterm", "ANTHROPIC_API_KEYS=x",
                               "ANTHROPIC_BASE_URL=http://h", "EDITOR_MCP_URL=u", "NO_COLOR=0"}))
        << "both key variables go in any spelling; a longer name is another variable";

    // NO_COLOR=0 and TERM=xterm leave their places, and the new values stand at the end in the
    // row's order.
    std::vector<std::string> codex = chat::agent_environment(inherited, chat::agent_table[1], "");
    EXPECT_EQ(Strings(codex.begin(), codex.end()),
              (Strings{"PATH=/bin", "ANTHROPIC_API_KEYS=x", "ANTHROPIC_BASE_URL=http://h",
                       "EDITOR_MCP_URL=u", "NO_COLOR=1", "TERM=dumb"}))
        << "the row's entries replace the inherited ones of the same name";

    // No row of the table has uses_hook set, so a changed copy exercises that path.
    chat::Agent hooked = chat::agent_table[0];
    hooked.uses_hook = true;
    const std::string_view with_sock[] = {"EDITOR_HOOK_SOCK=stale", "A=1"};
    std::vector<std::string> h = chat::agent_environment(with_sock, hooked, "/run/s");
    EXPECT_EQ(Strings(h.begin(), h.end()), (Strings{"A=1", "EDITOR_HOOK_SOCK=/run/s"}));
}

TEST(ChatAgents, GhostModel) {
    chat::set_ghost_model_override("");
    EXPECT_EQ(chat::agent_ghost_model_from_lines(lines({})), "claude-haiku-4-5-20251001");
    // The first line has a blank value and is skipped, so the winner is the second line and not
    // the last, unlike chat_agent.
    auto two = lines({"set ai_suggestions_model  ", "set ai_suggestions_model first",
                      "ai_suggestions_model second"});
    EXPECT_EQ(chat::agent_ghost_model_from_lines(two), "first") << "the first line wins here";
    chat::set_ghost_model_override("mine");
    EXPECT_EQ(chat::agent_ghost_model_from_lines(two), "mine");
    chat::set_ghost_model_override("");
    EXPECT_EQ(chat::agent_ghost_model_from_lines(two), "first");
}

} // namespace
