#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/chat/parser.h"

// The agent programs a chat pane can talk to, as rows of one table: which program, how its
// command line is built from a template, what it adds to its environment and how its output is
// read. The chat logic only reads a row.
namespace chat {

// Whether the editor's MCP server runs, published once per pass by the host's service tick;
// an agent's command line names the server only while it holds.
extern bool mcp_running;

struct Agent {
    int64_t id = 0;
    std::string_view name;
    std::string_view executable;
    bool needs_macos_app = false;
    std::string_view default_model;
    Parser_Kind parser = Parser_Kind::Plain_Text;
    bool uses_hook = false;
    bool persistent = false;
    std::span<const std::string_view> argv;
    std::span<const std::string_view> env;
    // The agent reads the settings of the folder it works in, which can name programs it runs,
    // and its command line cannot turn that off: the chat pane says so when it opens.
    bool folder_settings = false;
};

extern const std::array<Agent, 4> agent_table;
extern const Agent ghost_agent;

// What tells an agent where the editor's MCP server is; the agent expands the two references
// from the environment the server sets.
inline constexpr std::string_view mcp_config_text =
    R"({"mcpServers":{"editor":{"type":"http","url":"${EDITOR_MCP_URL}","headers":{"Authorization":"Bearer ${EDITOR_MCP_TOKEN}"}}}})";

// The row the `chat_agent` setting of ~/.editor selects (read afresh each call); row 0 when the
// setting is missing or names no row.
const Agent& agent_current();
const Agent& agent_from_lines(std::span<const std::pmr::string> lines);

struct Agent_Options {
    std::string_view effort;
    std::string_view mode;
    std::string_view resume;
    bool mcp_up = false; // the editor's MCP server is listening
};

// The row's template expanded for one pane. A placeholder with an empty value disappears
// together with the element before it (its option flag).
std::pmr::vector<std::pmr::string> agent_argv(const Agent& row, std::string_view model,
                                              std::string_view settings_path,
                                              const Agent_Options& options,
                                              std::pmr::memory_resource* alloc);

// The agent's environment: the editor's own entries in order without the API key variables
// (whose names are compared case-insensitively), then the hook socket entry when there is one,
// then the row's entries. An added entry replaces an inherited one of the same name.
std::vector<std::string> agent_environment(std::span<const std::string_view> inherited,
                                           const Agent& row, std::string_view hook_sock);

// The model of inline suggestions: the override, else the first `ai_suggestions_model` line of
// ~/.editor, else the suggestion row's default.
std::string agent_ghost_model();
std::string agent_ghost_model_from_lines(std::span<const std::pmr::string> lines);
// An empty model clears the override.
void set_ghost_model_override(std::string_view model);

// A short note: the pane's status and a 3000 ms popup when the session has a pane, and the
// session's status line for about 2 s of polling.
struct Session;
void session_flash(Session* s, std::string_view text);

} // namespace chat
