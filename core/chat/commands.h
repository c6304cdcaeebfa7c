#pragma once
#include <array>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "core/float/float.h"

namespace editor {
struct Editor;
}

// What a chat pane's own commands do: the `:chat-*` pane commands, the slash commands typed as a
// message, and the rows of the chat pickers. UI thread only.
namespace chat {

struct Slash_Command {
    std::string_view name;
    std::string_view description;
    std::string_view argument_hint; // empty: takes no argument
};

extern const std::array<Slash_Command, 6> slash_commands;
extern const std::array<std::string_view, 5> effort_levels;

struct Default_Model {
    std::string_view value;
    std::string_view display_name;
    std::string_view description;
};
extern const std::array<Default_Model, 4> default_models;

struct Permission_Mode {
    std::string_view name;
    std::string_view description;
};
extern const std::array<Permission_Mode, 4> permission_modes;

// What the pane commands need to know of the selected agent row.
struct Agent_Traits {
    bool persistent = false;    // one long-lived process with settings (effort, modes)
    bool model_setting = false; // its command line takes a model
};
Agent_Traits agent_traits();

// Runs one pane command ("model opus", "effort", "plan", "deny reason" ...). The result is a new
// message: empty when there is nothing to report, "E: ..." for a refusal.
std::string pane_command(editor::Editor* pane, std::string_view text);
std::string _pane_command(editor::Editor* pane, std::string_view text, Agent_Traits agent);

// True when the pane's last user message is one of the editor's slash commands and has been
// handled; false when the message is for the agent.
bool slash_command(editor::Editor* pane);
bool _slash_command(editor::Editor* pane, Agent_Traits agent);
void _cmd_help(editor::Editor* pane, Agent_Traits agent);

// The chat picker rows of one kind: "model", "effort", "mode" or "slash"; any other kind has none.
std::pmr::vector<float_::Item> picker_items(std::string_view kind,
                                            std::pmr::memory_resource* alloc);
std::pmr::vector<float_::Item> _picker_items(std::string_view kind, Agent_Traits agent,
                                             std::pmr::memory_resource* alloc);

} // namespace chat
