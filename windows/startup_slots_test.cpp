// The order in which start-up fills the core's slots: the first editor runs its ~/.editor lines
// with the slots that need a running front end still empty, so those lines behave as with the
// feature off.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "core/api/load_file.h"
#include "core/api/queue.h"
#include "core/app_memory/app_memory.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/editor/cmd_project.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/editor.h"
#include "core/editor/ghost.h"
#include "core/editor/host_slots.h"
#include "core/filetree/model.h"
#include "core/lsp/requests.h"
#include "core/mcp/protocol.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/plugin/plugin.h"
#include "core/tags/tags.h"
#include "core/update/update.h"
#include "tests/support/temp_dir.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/main.h"

namespace {

struct Slot_Row {
    const char* name;
    bool (*filled)();
};

// The front end's slots of the core that exist in this program, filled after the first editor.
const Slot_Row late_slots[] = {
    {"mcp::repaint_hook", [] { return mcp::repaint_hook != nullptr; }},
    {"api::handle_action_hook", [] { return api::handle_action_hook != nullptr; }},
    {"api::repaint_hook", [] { return api::repaint_hook != nullptr; }},
    {"api::wake_hook", [] { return api::wake_hook != nullptr; }},
    {"editor::mcp_status_hook", [] { return editor::mcp_status_hook != nullptr; }},
    {"update::post_to_ui_hook", [] { return update::post_to_ui_hook != nullptr; }},
    {"update::repaint_hook", [] { return update::repaint_hook != nullptr; }},
    {"update::open_url_hook", [] { return update::open_url_hook != nullptr; }},
    {"lsp::push_tag_hook", [] { return lsp::push_tag_hook == tags::push_hook; }},
    {"api::load_file_hook", [] { return api::load_file_hook != nullptr; }},
    {"debug::open_file_hook", [] { return debug::open_file_hook == windows::open_file_in_pane; }},
    {"filetree::git_status_refresh_hook",
     [] { return filetree::git_status_refresh_hook != nullptr; }},
};

// Filled before the plugins and the first editor.
const Slot_Row early_slots[] = {
    {"editor::cd_hook", [] { return editor::cd_hook != nullptr; }},
    {"editor::cwd_hook", [] { return editor::cwd_hook != nullptr; }},
    {"editor::find_modified_hook", [] { return editor::find_modified_hook != nullptr; }},
    {"editor::last_window_hook", [] { return editor::last_window_hook != nullptr; }},
    {"editor::debug_row_spans_hook", [] { return editor::debug_row_spans_hook != nullptr; }},
    {"editor::debug_tip_close_hook", [] { return editor::debug_tip_close_hook != nullptr; }},
    {"debug::tip_refresh_hook", [] { return debug::tip_refresh_hook != nullptr; }},
    // One procedure, never replaced by another later on.
    {"panetree::editor_closing_hook",
     [] { return panetree::editor_closing_hook == plugin::detach_editor; }},
};

struct Seen {
    bool ran = false;
    int64_t line_numbers = -1;
    std::vector<std::string> late_filled;
    std::vector<std::string> early_empty;
};
Seen seen;

void look_at_the_slots(editor::Editor* e) {
    seen.ran = true;
    seen.line_numbers = e->line_numbers;
    for (const Slot_Row& r : late_slots)
        if (r.filled()) seen.late_filled.emplace_back(r.name);
    for (const Slot_Row& r : early_slots)
        if (!r.filled()) seen.early_empty.emplace_back(r.name);
}

// A slot start-up leaves to the terminal loop's set-up, reached from a line of ~/.editor: it
// looks at every slot while the first editor runs its configuration lines.
void look_at_the_slots_from_a_config_line() {
    seen.ran = true;
    for (const Slot_Row& r : late_slots)
        if (r.filled()) seen.late_filled.emplace_back(r.name);
    for (const Slot_Row& r : early_slots)
        if (!r.filled()) seen.early_empty.emplace_back(r.name);
}

// The first editor's Lua start-up file runs from the editor-created slot, right after its
// ~/.editor lines: what its commands answer there shows which slots are filled at that moment.
TEST(StartUpSlots, LateSlotsAreEmptyWhileTheFirstEditorRunsItsConfigLines) {
    testsupport::Scoped_Home home;
    testsupport::write_text(home.dir / ".editor", "set rnu\nset inline_suggestions off\n");
    testsupport::write_text(home.dir / ".editor.lua", R"(
        local seen = {}
        for _, command in ipairs({"pwd", "mcp", "checkupdate"}) do
            editor.run_command(command)
            seen[#seen + 1] = editor.api.status.get().status
        end
        editor.status(table.concat(seen, "|"))
    )");
    mcp::repaint_hook = nullptr;
    api::handle_action_hook = nullptr;
    api::repaint_hook = nullptr;
    api::wake_hook = nullptr;
    editor::mcp_status_hook = nullptr;
    update::post_to_ui_hook = nullptr;
    update::repaint_hook = nullptr;
    update::open_url_hook = nullptr;
    lsp::push_tag_hook = nullptr;
    api::load_file_hook = nullptr;
    debug::open_file_hook = nullptr;
    filetree::git_status_refresh_hook = nullptr;
    editor::cd_hook = nullptr;
    editor::cwd_hook = nullptr;
    editor::debug_row_spans_hook = nullptr;
    editor::debug_tip_close_hook = nullptr;
    debug::tip_refresh_hook = nullptr;
    panetree::editor_closing_hook = nullptr;
    seen = {};
    editor::ghost_cancel_hook = look_at_the_slots_from_a_config_line;

    windows::create_front_end();
    ASSERT_NE(panetree::state, nullptr);
    EXPECT_TRUE(windows::frontend_ready);
    ASSERT_TRUE(seen.ran) << "start-up filled the cancel slot; look at the slots from another "
                             "slot a configuration line reaches";
    EXPECT_TRUE(seen.late_filled.empty()) << seen.late_filled.front();
    EXPECT_TRUE(seen.early_empty.empty()) << seen.early_empty.front();
    seen = {};
    editor::Editor* first = panetree::focused_editor();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->line_numbers, 2) << "the config lines ran";
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // ":pwd" reaches the early cd slots; ":mcp" and ":checkupdate" find their late slots empty.
    EXPECT_EQ(first->status.view(), std::string("cwd: ") + cwd +
                                        "|MCP server: not available in this build"
                                        "|E: this build does not check for updates");

    look_at_the_slots(first);
    // The ones this host fills are filled once start-up is done.
    for (const Slot_Row& r : early_slots) EXPECT_TRUE(r.filled()) << r.name;
    for (const Slot_Row& r : late_slots) EXPECT_TRUE(r.filled()) << r.name;
    EXPECT_TRUE(seen.early_empty.empty());

    panetree::destroy();
    windows::frontend_ready = false;
    editor::ghost_cancel_hook = nullptr;
}

} // namespace
