// Project, swap-file, release, MCP, plugin, Lua and working-directory commands: their rows of the
// ':' chain.
#include "core/app_memory/app_memory.h"
#include "core/backup/backup.h"
#include "core/editor/editor.h"
#include "core/editor/exec_chain.h"
#include "core/editor/status.h"
#include "core/editor/swap.h"

namespace editor::chain {

namespace {

constexpr std::string_view no_prompt = "no swap prompt active";

Action swap_recover(Editor* e, std::string_view) {
    if (!e->backup_pending) {
        editor_set_status(e, no_prompt);
        return Action::None;
    }
    std::string_view path = editor_path(e);
    if (!_swap_path_is_real(path)) return Action::None;
    backup::Read_Result r = backup::read(path, app_memory::pool_resource());
    if (!r.ok) {
        editor_set_status(e, "E: swap file unreadable");
        return Action::None;
    }
    if (r.header_path != path) {
        editor_set_status(e, "E: swap header is for a different path \xE2\x80\x94 not recovering");
        return Action::None;
    }
    _swap_recover(e, r.body);
    return Action::None;
}

Action swap_discard(Editor* e, std::string_view) {
    if (!e->backup_pending)
        editor_set_status(e, no_prompt);
    else
        _swap_discard(e);
    return Action::None;
}

Action swap_keep(Editor* e, std::string_view) {
    if (!e->backup_pending)
        editor_set_status(e, no_prompt);
    else
        _swap_keep(e);
    return Action::None;
}

const Exec_Entry swap_abort_rows[] = {
    {Exec_Entry::Kind::Exact, "swap-abort", false, swap_keep},
};

} // namespace

const Run run_project = nullptr;
const Run run_project_sub = nullptr;
const Run run_swap_recover = swap_recover;
const Run run_swap_discard = swap_discard;

const Group swap_abort{swap_abort_rows};
const Group mcp_command{};
const Group release{};
const Group plugins_lua{};
const Group cwd{};

} // namespace editor::chain
