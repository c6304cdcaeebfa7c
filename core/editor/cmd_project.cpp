// Project, swap-file, release, MCP, plugin, Lua and working-directory commands: their rows of the
// ':' chain.
#include "core/editor/exec_chain.h"

namespace editor::chain {

const Run run_project = nullptr;
const Run run_project_sub = nullptr;
const Run run_swap_recover = nullptr;
const Run run_swap_discard = nullptr;

const Group swap_abort{};
const Group mcp_command{};
const Group release{};
const Group plugins_lua{};
const Group cwd{};

} // namespace editor::chain
