/*
 * Picks the agent program for a chat pane and turns its table row into what a launch needs. Config
 * lines lead to a row through agent_from_lines, agent_argv fills that row's command template, and
 * agent_environment builds the matching environment from the inherited one. The suggestion row
 * stands apart from the table, and agent_ghost_model_from_lines settles its model. Rows and
 * templates are constants with static storage, so references to them stay valid; the state that
 * changes is mcp_running and the ghost model override.
 */
#include "core/chat/agents.h"

#include <algorithm>

#include "core/chat/session.h"
#include "core/config/config.h"

namespace chat {

// agent_argv does not read this flag; the MCP pair follows the mcp_up field of the options it is
// given.
bool mcp_running = false;

namespace {

using namespace std::string_view_literals;

// Each optional value directly follows its flag, because agent_argv drops an empty placeholder
// together with the one element before it.
constexpr std::array claude_argv = {
    "claude"sv,
    "--print"sv,
    "--input-format"sv,
    "stream-json"sv,
    "--output-format"sv,
    "stream-json"sv,
    "--include-partial-messages"sv,
    "--verbose"sv,
    "--thinking-display"sv,
    "summarized"sv,
    "--permission-prompt-tool"sv,
    "stdio"sv,
    // The user's own settings only: a folder's settings can name hooks and a key helper that
    // the agent would run.
    "--setting-sources"sv,
    "user"sv,
    "--model"sv,
    "%model%"sv,
    "--effort"sv,
    "%effort%"sv,
    "--permission-mode"sv,
    "%mode%"sv,
    "--resume"sv,
    "%resume%"sv,
    "--mcp-config"sv,
    "%mcp%"sv,
};
// The closing dash is a plain element after the model pair, so it stays last when an empty model
// removes that pair.
constexpr std::array codex_argv = {"codex"sv,   "exec"sv,    "--skip-git-repo-check"sv,
                                   "--model"sv, "%model%"sv, "-"sv};
constexpr std::array gemini_argv = {"gemini"sv, "--yolo"sv, "--model"sv, "%model%"sv};
// With no %model% element here, agent_traits reports that this agent has no model setting.
constexpr std::array apple_argv = {"quenwick"sv};
constexpr std::array plain_env = {"NO_COLOR=1"sv, "TERM=dumb"sv};

// %anth_key% sits inside a longer element, so agent_argv would copy it as it stands. @- makes curl
// read the request body from standard input.
constexpr std::array ghost_argv = {
    "curl"sv,
    "-sS"sv,
    "-X"sv,
    "POST"sv,
    "https://api.anthropic.com/v1/messages"sv,
    "-H"sv,
    "x-api-key: %anth_key%"sv,
    "-H"sv,
    "anthropic-version: 2023-06-01"sv,
    "-H"sv,
    "content-type: application/json"sv,
    "--data-binary"sv,
    "@-"sv,
};

std::string ghost_model_override;

// The environment entry's name with its equals sign, or the whole entry when it has none.
std::string_view name_part(std::string_view entry) {
    // The equals sign stays in the name so that whole names are compared: TERM=xterm gives TERM=,
    // which differs from TERMINFO=.
    size_t eq = entry.find('=');
    return eq == std::string_view::npos ? entry : entry.substr(0, eq + 1);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// The keys end in the equals sign, so ANTHROPIC_API_KEYS=x does not match: its 18th character is S
// where the key has the sign.
bool is_api_key_entry(std::string_view entry) {
    for (std::string_view key : {"ANTHROPIC_API_KEY="sv, "ANTHROPIC_AUTH_TOKEN="sv})
        if (entry.size() >= key.size() && ascii_iequal(entry.substr(0, key.size()), key))
            return true;
    return false;
}

} // namespace

const std::array<Agent, 4> agent_table = {{
    {0,
     "claude",
     "claude",
     false,
     "",
     Parser_Kind::Claude_Stream_Json,
     false,
     true,
     claude_argv,
     {}},
    {1, "codex", "codex", false, "gpt-5-codex", Parser_Kind::Plain_Text, false, false, codex_argv,
     plain_env, true},
    {2, "gemini", "gemini", false, "gemini-2.5-pro", Parser_Kind::Plain_Text, false, false,
     gemini_argv, plain_env, true},
    {3, "apple", "quenwick", true, "", Parser_Kind::Plain_Text, false, false, apple_argv, {}},
}};

const Agent ghost_agent = {
    0,     "ghost", "curl",     false, "claude-haiku-4-5-20251001", Parser_Kind::Plain_Text,
    false, false,   ghost_argv, {}};

// Names are compared exactly, so Codex with a capital falls back to row 0. The result refers to
// the static table and outlives the lines.
const Agent& agent_from_lines(std::span<const std::pmr::string> lines) {
    std::string value = config_value_of("chat_agent", lines);
    for (const Agent& row : agent_table)
        if (row.name == value) return row;
    return agent_table[0];
}

const Agent& agent_current() {
    std::pmr::vector<std::pmr::string> lines =
        config::read_apply_lines(std::pmr::new_delete_resource());
    return agent_from_lines(lines);
}

std::pmr::vector<std::pmr::string> agent_argv(const Agent& row, std::string_view model,
                                              std::string_view settings_path,
                                              const Agent_Options& options,
                                              std::pmr::memory_resource* alloc) {
    std::pmr::vector<std::pmr::string> out(alloc);
    out.reserve(row.argv.size());
    // With an empty model, --model is appended first, then %model% finds an empty value and pops
    // it again. The row's default_model is not consulted here, so a caller who wants it has to
    // pass it as the model.
    for (std::string_view element : row.argv) {
        const bool placeholder =
            element.size() >= 3 && element.front() == '%' && element.back() == '%';
        const std::string_view* value = nullptr;
        // A named local, since value may point to it until the element is appended.
        std::string_view mcp = options.mcp_up ? mcp_config_text : std::string_view{};
        if (placeholder) {
            if (element == "%model%")
                value = &model;
            else if (element == "%effort%")
                value = &options.effort;
            else if (element == "%mode%")
                value = &options.mode;
            else if (element == "%resume%")
                value = &options.resume;
            else if (element == "%mcp%")
                value = &mcp;
            else if (element == "%settings%")
                value = &settings_path;
        }
        // Null means that no known placeholder matched, and the element is copied literally,
        // %unknown% included. An empty value is the other case, which drops the flag.
        if (!value) {
            out.emplace_back(element);
        } else if (!value->empty()) {
            out.emplace_back(*value);
        } else if (!out.empty()) {
            out.pop_back();
        }
    }
    return out;
}

std::vector<std::string> agent_environment(std::span<const std::string_view> inherited,
                                           const Agent& row, std::string_view hook_sock) {
    std::vector<std::string> added;
    if (row.uses_hook) added.push_back("EDITOR_HOOK_SOCK=" + std::string(hook_sock));
    for (std::string_view entry : row.env) added.emplace_back(entry);
    // This comparison respects case, unlike the key filter. NO_COLOR=1 in added removes an
    // inherited NO_COLOR=0, and any inherited duplicate of it.
    auto replaced = [&](std::string_view entry) {
        std::string_view name = name_part(entry);
        return std::any_of(added.begin(), added.end(),
                           [&](const std::string& a) { return name_part(a) == name; });
    };
    std::vector<std::string> out;
    out.reserve(inherited.size() + added.size());
    for (std::string_view entry : inherited)
        if (!is_api_key_entry(entry) && !replaced(entry)) out.emplace_back(entry);
    for (std::string& entry : added) out.push_back(std::move(entry));
    return out;
}

std::string agent_ghost_model_from_lines(std::span<const std::pmr::string> lines) {
    if (!ghost_model_override.empty()) return ghost_model_override;
    for (const std::pmr::string& line : lines) {
        // Asked one line at a time, so that the first line with a value wins and a line with a
        // blank value is passed over.
        std::string value = config_value_of("ai_suggestions_model", std::span(&line, 1));
        if (!value.empty()) return value;
    }
    return std::string(ghost_agent.default_model);
}

std::string agent_ghost_model() {
    std::pmr::vector<std::pmr::string> lines =
        config::read_apply_lines(std::pmr::new_delete_resource());
    return agent_ghost_model_from_lines(lines);
}

void set_ghost_model_override(std::string_view model) {
    ghost_model_override.assign(model);
}

// The pane's status and the session's own line are cut separately, at 512 and at flash_capacity. A
// note set at tick 100 gets the bound 125; a newer note replaces both text and bound.
void session_flash(Session* s, std::string_view text) {
    if (!s) return;
    if (s->editor) _pane_status(s->editor, _cut(text, 512));
    s->flash_text = _cut(text, flash_capacity);
    s->flash_until = spinner_tick + 25;
}

} // namespace chat
