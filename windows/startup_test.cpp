// The program as start-up leaves it: every slot the core offers, and the features that reach the
// host through them. One process, one start-up, as in the running editor.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/api/load_file.h"
#include "core/api/queue.h"
#include "core/app_memory/app_memory.h"
#include "core/chat/session.h"
#include "core/debug/breakpoints.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/editor/cmd_project.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/cmdline_pickers.h"
#include "core/editor/context_menu.h"
#include "core/editor/editor.h"
#include "core/editor/ghost.h"
#include "core/editor/host_slots.h"
#include "core/editor/swap.h"
#include "core/files/files.h"
#include "core/files/files_internal.h"
#include "core/filetree/model.h"
#include "core/interrupt/interrupt.h"
#include "core/lsp/drain.h"
#include "core/lsp/requests.h"
#include "core/lsp/sync.h"
#include "core/marks/marks.h"
#include "core/mcp/protocol.h"
#include "core/mcp/tools.h"
#include "core/mcpserver/relay.h"
#include "core/mcpserver/server.h"
#include "core/panetree/panetree.h"
#include "core/plugin/plugin.h"
#include "core/script/script.h"
#include "core/update/update.h"
#include "platform/clipboard.h"
#include "platform/event_loop.h"
#include "tests/support/temp_dir.h"
#include "tui/input.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/host_hooks.h"
#include "windows/main.h"
#include "windows/message_window.h"
#include "windows/program_test_support.h"
#include "windows/service_tick.h"
#include "windows/shutdown.h"
#include "windows/tui_main.h"
#include "windows/workers/chat_ghost.h"
#include "windows/workers/dbg_test_build.h"

namespace {

// Who fills a slot, and when.
enum class Filled_By {
    Start_Up,  // start-up's two groups or the terminal loop's set-up
    Later,     // the code that needs it, at run time (the reason says which)
    Not_Built, // the feature that fills it is not in the program yet (the reason names it)
    Default,   // a clock or test seam that holds its own procedure from the start
};

struct Slot {
    const char* header; // where it is declared, from the source root
    const char* key;    // its name there (a table member as Type::member)
    const char* name;   // how the program names it
    Filled_By by;
    const char* why; // for every slot that start-up leaves alone
    bool (*filled)();
};

#define SLOT(header, ns, member, by, why)                                                          \
    Slot {                                                                                         \
        header, #member, #ns "::" #member, by, why, [] { return ns::member != nullptr; }           \
    }
#define STARTUP(header, ns, member) SLOT(header, ns, member, Filled_By::Start_Up, "")
#define HOST_HOOK(member)                                                                          \
    Slot {                                                                                         \
        "tui/tui.h", "Host_Hooks::" #member, "tui::host_hooks." #member, Filled_By::Start_Up, "",  \
            [] { return tui::host_hooks.member != nullptr; }                                       \
    }

// Every slot of the program. A slot added anywhere must be added here: the scan below fails
// until it is, and a slot listed as filled at start-up fails while start-up leaves it empty.
const std::vector<Slot>& all_slots() {
    using B = Filled_By;
    static const std::vector<Slot> slots = {
        // The editor core.
        STARTUP("core/editor/host_slots.h", editor, find_modified_hook),
        STARTUP("core/editor/host_slots.h", editor, last_window_hook),
        STARTUP("core/editor/host_slots.h", editor, debug_tip_close_hook),
        STARTUP("core/editor/host_slots.h", editor, debug_row_spans_hook),
        STARTUP("core/editor/cmd_project.h", editor, cd_hook),
        STARTUP("core/editor/cmd_project.h", editor, cwd_hook),
        STARTUP("core/editor/cmd_project.h", editor, mcp_status_hook),
        STARTUP("core/editor/cmd_project.h", editor, project_new_hook),
        STARTUP("core/editor/cmd_project.h", editor, project_loaded_hook),
        STARTUP("core/editor/cmd_project.h", editor, project_load_hook),
        STARTUP("core/editor/cmd_project.h", editor, project_close_hook),
        STARTUP("core/editor/cmd_project.h", editor, project_delete_hook),
        STARTUP("core/editor/cmd_project.h", editor, project_save_hook),
        STARTUP("core/editor/cmd_project.h", editor, project_root_hook),
        STARTUP("core/editor/cmd_project.h", editor, plugin_load_hook),
        STARTUP("core/editor/cmd_project.h", editor, plugin_status_hook),
        STARTUP("core/editor/cmd_settings.h", editor, ghost_model_hook),
        STARTUP("core/editor/cmd_settings.h", editor, set_ghost_model_hook),
        STARTUP("core/editor/ghost.h", editor, ghost_schedule_hook),
        STARTUP("core/editor/ghost.h", editor, ghost_cancel_hook),
        STARTUP("core/editor/cmdline_pickers.h", editor, chat_picker_items_hook),
        STARTUP("core/editor/cmdline_pickers.h", editor, default_app_launch_hook),
        STARTUP("core/editor/context_menu.h", editor, lsp_attached_hook),
        STARTUP("core/editor/context_menu.h", editor, tags_available_hook),
        STARTUP("core/editor/swap.h", editor, swap_post_hook),
        STARTUP("core/editor/swap.h", editor, swap_deferred_hook),
        STARTUP("core/editor/swap.h", editor, swap_before_script_hook),
        STARTUP("core/script/script.h", script, interruptible_hook),
        STARTUP("core/interrupt/interrupt.h", interrupt, hook),
        STARTUP("core/marks/marks.h", editor, breakpoints_shift_hook),
        STARTUP("core/marks/marks.h", editor, breakpoints_flush_hook),
        STARTUP("core/marks/marks.h", editor, breakpoints_any_hook),
        STARTUP("core/debug/rows.h", debug, tip_refresh_hook),
        STARTUP("core/debug/session.h", debug, open_file_hook),
        // Panes.
        STARTUP("core/script/script.h", script, editor_closed_hook),
        STARTUP("core/script/script.h", script, shell_start_hook),
        STARTUP("core/script/script.h", script, shell_wait_hook),
        STARTUP("core/script/script.h", script, shell_release_hook),
        STARTUP("core/panetree/panetree.h", panetree, editor_created_hook),
        STARTUP("core/panetree/panetree.h", panetree, editor_closing_hook),
        STARTUP("core/filetree/model.h", filetree, open_file_hook),
        STARTUP("core/filetree/model.h", filetree, project_root_hook),
        STARTUP("core/filetree/model.h", filetree, git_status_refresh_hook),
        // Native plugins.
        STARTUP("core/plugin/plugin.h", plugin, editor_closed_hook),
        // The language servers.
        STARTUP("core/lsp/drain.h", lsp, open_path_hook),
        STARTUP("core/lsp/requests.h", lsp, push_tag_hook),
        STARTUP("core/lsp/sync.h", lsp, unsent_bytes_hook),
        // Projects.
        SLOT("core/files/files_internal.h", files, _walk_hook, B::Default, "the project walk"),
        STARTUP("core/files/files.h", files, list_walked_hook),
        // The editor API, the MCP protocol and server.
        STARTUP("core/api/load_file.h", api, load_file_hook),
        STARTUP("core/api/queue.h", api, wake_hook),
        STARTUP("core/api/queue.h", api, handle_action_hook),
        STARTUP("core/api/queue.h", api, repaint_hook),
        STARTUP("core/mcp/protocol.h", mcp, repaint_hook),
        STARTUP("core/mcp/tools.h", mcp, handle_action_hook),
        SLOT("core/mcpserver/relay.h", mcpserver, shim_output, B::Default,
             "the relay's standard output"),
        SLOT("core/mcp/protocol.h", mcp, send_hook, B::Later,
             "the MCP server's start, emptied by its stop"),
        SLOT("core/mcpserver/server.h", mcpserver, post_hook, B::Later,
             "the MCP server's start, with the procedure start-up gives it"),
        // The release check.
        STARTUP("core/update/update.h", update, post_to_ui_hook),
        STARTUP("core/update/update.h", update, repaint_hook),
        STARTUP("core/update/update.h", update, open_url_hook),
        STARTUP("core/update/update.h", update, popup_hook),
        STARTUP("core/update/update.h", update, updatecheck_hook),
        STARTUP("core/update/update.h", update, run_hook),
        SLOT("core/update/update.h", update, now_hook, B::Later,
             "tests' clock; empty: the system's"),
        // The terminal front end.
        STARTUP("tui/input.h", tui, mouse_hook),
        HOST_HOOK(on_key),
        HOST_HOOK(on_paste),
        HOST_HOOK(on_action),
        HOST_HOOK(after_key),
        HOST_HOOK(clipboard_set),
        HOST_HOOK(debug_session),
        HOST_HOOK(debug_flush),
        HOST_HOOK(canon_path),
        HOST_HOOK(clipboard_get),
        // The host's own.
        STARTUP("windows/base/files.h", windows, file_loaded_hook),
        STARTUP("windows/base/files.h", windows, file_saved_hook),
        SLOT("windows/actions.h", windows, quit_hook, B::Default, "the message window's end"),
        SLOT("windows/service_tick.h", windows, service_tick_now, B::Default, "the system clock"),
        SLOT("windows/workers/chat_ghost.h", windows, ghost_clock_ns, B::Default,
             "the monotonic clock"),
        SLOT("windows/workers/dbg_test_build.h", windows, dbg_test_post_hook, B::Default,
             "post_to_ui"),
    };
    return slots;
}

#undef SLOT
#undef STARTUP
#undef HOST_HOOK

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool is_word(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    return s;
}

// The name of a procedure pointer a declaration holds ("... (*name)(...)"); empty when none.
std::string pointer_name(std::string_view decl) {
    for (size_t at = decl.find("(*"); at != std::string_view::npos; at = decl.find("(*", at + 1)) {
        std::string_view rest = skip_blanks(decl.substr(at + 2));
        size_t n = 0;
        while (n < rest.size() && is_word(rest[n])) ++n;
        if (n == 0) continue;
        std::string_view after = skip_blanks(rest.substr(n));
        if (after.empty() || after.front() != ')') continue;
        after = skip_blanks(after.substr(1));
        if (!after.empty() && after.front() == '(') return std::string(rest.substr(0, n));
    }
    return {};
}

// Every slot a header declares: each global procedure pointer, each procedure kept in an atomic,
// and each member of the front end's table of host procedures (a member as Type::member).
std::vector<std::string> slots_in(std::string_view text) {
    std::vector<std::string> out;
    for (size_t at = text.find("extern "); at != std::string_view::npos;
         at = text.find("extern ", at + 1)) {
        size_t end = text.find(';', at);
        if (end == std::string_view::npos) break;
        std::string_view decl = text.substr(at, end - at);
        if (std::string name = pointer_name(decl); !name.empty()) {
            out.push_back(name);
        } else if (decl.starts_with("extern std::atomic<") &&
                   decl.substr(0, decl.find('>')).ends_with("Proc")) {
            size_t n = decl.size();
            while (n > 0 && is_word(decl[n - 1])) --n;
            out.emplace_back(decl.substr(n));
        }
    }
    constexpr std::string_view table = "struct Host_Hooks {";
    if (size_t at = text.find(table); at != std::string_view::npos) {
        std::string_view body = text.substr(at + table.size());
        body = body.substr(0, body.find("};"));
        for (size_t from = 0; from < body.size();) {
            size_t end = body.find(';', from);
            if (end == std::string_view::npos) break;
            if (std::string name = pointer_name(body.substr(from, end - from)); !name.empty())
                out.push_back("Host_Hooks::" + name);
            from = end + 1;
        }
    }
    return out;
}

// Every slot the sources declare, as "header name".
std::set<std::string> declared_slots() {
    const std::filesystem::path root = EDITOR_SOURCE_DIR;
    std::set<std::string> out;
    for (const char* dir : {"core", "platform", "tui", "windows"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / dir)) {
            const std::string header = std::filesystem::relative(entry.path(), root).string();
            const std::string stem = entry.path().stem().string();
            // Helpers of the tests declare no slots of the program.
            if (entry.path().extension() != ".h" || stem.starts_with("test_") ||
                stem.ends_with("_test") || stem.find("test_support") != std::string::npos)
                continue;
            for (const std::string& name : slots_in(read_file(entry.path().string())))
                out.insert(header + " " + name);
        }
    }
    return out;
}

TEST(SlotScan, FindsEachFormOfSlot) {
    const std::string text = "extern bool (*plain_hook)(int x);\n"
                             "extern std::pmr::vector<int> (*spread_hook)(std::string_view a,\n"
                             "                                            int b);\n"
                             "extern std::atomic<Post_Proc> post_hook;\n"
                             "extern std::atomic<int> port;\n"
                             "extern int counter;\n"
                             "void take(void (*proc)(void*));\n"
                             "struct Host_Hooks {\n"
                             "    void (*on_key)(int key) = nullptr;\n"
                             "    bool native = false;\n"
                             "};\n";
    EXPECT_EQ(slots_in(text), (std::vector<std::string>{"plain_hook", "spread_hook", "post_hook",
                                                        "Host_Hooks::on_key"}));
}

editor::Editor* focused() {
    return windows::focused_editor();
}

// Keys as the terminal delivers them, through the real decoder and hooks.
void type(std::string_view bytes) {
    tui::running = true;
    tui::input_queue.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    tui::_drain(true, 1);
}

// Runs every message the queue holds, as the loop does.
int run_posted() {
    int n = 0;
    platform::event_loop::Message m;
    while (platform::event_loop::take(m)) {
        windows::window_proc(m.id, m.wparam, m.lparam);
        ++n;
    }
    return n;
}

TEST(StartUp, FillsEverySlotItOwnsAndEverySlotIsListed) {
    std::set<std::string> listed;
    for (const Slot& s : all_slots()) {
        EXPECT_TRUE(listed.insert(std::string(s.header) + " " + s.key).second)
            << s.name << " is listed twice";
        if (s.by == Filled_By::Start_Up)
            EXPECT_TRUE(s.filled()) << s.name << " is empty after start-up";
        else
            EXPECT_STRNE(s.why, "") << s.name << " needs a reason start-up leaves it";
    }
    std::set<std::string> declared = declared_slots();
    ASSERT_FALSE(declared.empty()) << "no headers found under " << EDITOR_SOURCE_DIR;
    for (const std::string& d : declared)
        EXPECT_TRUE(listed.count(d)) << d << " is a slot the list does not name";
    for (const std::string& l : listed)
        EXPECT_TRUE(declared.count(l)) << l << " is listed but not declared there";

    // The server's connection threads post to the UI thread with the host's poster.
    EXPECT_EQ(mcpserver::post_procedure(), windows::post_to_ui);
}

// A command a script queues runs when the UI thread drains the queue: one wake-up message, and a
// save that really writes, or fails with the reason.
TEST(StartUp, QueuedCommandsRunFromTheWakeUpAndSaveForReal) {
    testsupport::Temp_Dir dir;
    editor::Editor* e = focused();
    ASSERT_NE(e, nullptr);
    run_posted();
    struct Outcome {
        int calls = 0;
        std::string status, error;
    } saved, refused;
    auto on_done = [](void* user, const api::Value* result, const std::string_view* error) {
        auto* o = static_cast<Outcome*>(user);
        ++o->calls;
        if (error) o->error = *error;
        if (result && result->tag == api::Tag::Object)
            if (const api::Field* f = api::find_field(result->fields, "status"))
                o->status = f->value.s;
    };
    const std::string good = dir / "saved.txt";
    editor::editor_set_content(e, "one\ntwo\n", good);
    e->modified = true;
    api::_push({api::Queue_Kind::Run_Command, e, e->id, "w", on_done, &saved});
    EXPECT_TRUE(testsupport::read_text(good).empty()) << "nothing runs inside the push";
    EXPECT_EQ(run_posted(), 1) << "one wake-up for the batch";
    EXPECT_EQ(saved.calls, 1);
    EXPECT_EQ(saved.error, "");
    EXPECT_EQ(testsupport::read_text(good), "one\ntwo\n");
    EXPECT_FALSE(e->modified);

    const std::string bad = dir / "no-such-dir/file.txt";
    editor::editor_set_content(e, "x\n", bad);
    e->modified = true;
    api::_push({api::Queue_Kind::Run_Command, e, e->id, "w", on_done, &refused});
    windows::service_tick(); // the loop's pass drains it too
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(refused.error.rfind("E: ", 0), 0u) << refused.error;
    EXPECT_TRUE(e->modified) << "a failed save keeps the buffer modified";
    run_posted();
}

// ":mcp" names the running server's address, or says why there is none.
TEST(StartUp, McpStatusFollowsTheServer) {
    editor::Editor* e = focused();
    editor::mcp_enabled = false;
    windows::service_tick();
    type(":mcp\r");
    EXPECT_EQ(e->status.view(), "MCP server off (:set mcp)");

    editor::mcp_enabled = true;
    windows::service_tick();
    ASSERT_TRUE(editor::mcp_server_up);
    type(":mcp\r");
    EXPECT_EQ(e->status.view(),
              "MCP server: http://127.0.0.1:" + std::to_string(mcpserver::port.load()) +
                  "/mcp \xE2\x80\x94 `claude` finds it with /ide; other "
                  "clients: editor --mcp-stdio");
    editor::mcp_enabled = false;
    windows::service_tick();
    EXPECT_FALSE(editor::mcp_server_up);
    run_posted();
}

TEST(StartUp, AToolThatMayChangeTheEditorAsksForAFrame) {
    tui::dirty = false;
    mcp::on_message(
        1, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"getOpenEditors"}})");
    EXPECT_FALSE(tui::dirty) << "a read-only tool changes nothing";
    mcp::on_message(
        1,
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"saveDocument","arguments":{}}})");
    EXPECT_TRUE(tui::dirty);
}

// Typed lines above a breakpoint carry it down with its line.
TEST(StartUp, BreakpointsFollowTypedEdits) {
    testsupport::Temp_Dir dir;
    const std::string path = dir / "prog.c";
    editor::Editor* e = focused();
    editor::editor_set_content(e, "a\nb\nc\nd\n", path);
    ASSERT_TRUE(debug::toggle_breakpoint(path, 2));
    type("ggOnew\x1b");
    const debug::Breakpoint_List* list = debug::breakpoints_find(path);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].line, 3);
    debug::breakpoints_clear_all();
}

// Every pane gets a Lua state at start-up: ":lua" runs a line in it, and a key bound from Lua
// runs its function through the real key path; a split gets a state of its own.
TEST(StartUp, PanesHaveLuaStatesThatKeysAndLuaLinesReach) {
    editor::Editor* e = focused();
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->script, nullptr);
    editor::editor_set_content(e, "abc\n", "");
    type(":lua editor.register_command('stamp', function() editor.buffer.insert(0, 'X') end)\r");
    type(":lua editor.map_cmd('n', 'Q', 'stamp'); x = 7\r");
    type("Q");
    EXPECT_EQ(editor::editor_buffer_text(e, app_memory::pool_resource()), "Xabc\n");
    type(":lua 1 +\r");
    EXPECT_EQ(e->status.view().substr(0, 14), "(cmdline):1: u") << e->status.view();
    type(":sp\r");
    editor::Editor* below = focused();
    ASSERT_NE(below, e);
    ASSERT_NE(below->script, nullptr);
    type(":lua editor.status(tostring(x))\r");
    EXPECT_EQ(below->status.view(), "nil") << "the new pane's globals are its own";
    type(":bclose\r");
    EXPECT_EQ(focused(), e);
    type(":lua print('x is', x)\r");
    EXPECT_EQ(e->status.view(), "x is\t7");
}

// A script's command.run waits for the key press to end, then runs from the wake-up message and
// hands its outcome to the script's callback; the save really happens.
TEST(StartUp, ALuaCommandRunRunsAfterTheKeyAndCallsBack) {
    testsupport::Temp_Dir dir;
    editor::Editor* e = focused();
    ASSERT_NE(e, nullptr);
    run_posted();
    const std::string path = dir / "lua_saved.txt";
    editor::editor_set_content(e, "from lua\n", path);
    e->modified = true;
    type(":lua r = editor.api.command.run({command = 'w'}, function(res, err)"
         " editor.status('saved ' .. tostring(err)) end)\r");
    EXPECT_TRUE(testsupport::read_text(path).empty()) << "nothing runs inside the key press";
    EXPECT_EQ(run_posted(), 1);
    EXPECT_EQ(testsupport::read_text(path), "from lua\n");
    EXPECT_EQ(e->status.view(), "saved nil");
    type(":lua editor.status(tostring(r.queued))\r");
    EXPECT_EQ(e->status.view(), "true");
}

// ":cd" as Tab completes it from the command names, then Return: the bare form goes home.
TEST(StartUp, CdCompletedFromTheCommandNamesGoesHome) {
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    testsupport::Temp_Dir elsewhere;
    ASSERT_EQ(::chdir(elsewhere.path.c_str()), 0);
    type(":c");
    std::string line;
    for (int i = 0; i < 40 && line != "cd "; ++i) {
        type("\t");
        line = std::string(focused()->cmdline.view());
    }
    ASSERT_EQ(line, "cd ");
    type("\r");
    char now[4096];
    ASSERT_NE(::getcwd(now, sizeof now), nullptr);
    EXPECT_EQ(std::filesystem::canonical(now), std::filesystem::canonical(std::getenv("HOME")));
    EXPECT_EQ(focused()->status.view().substr(0, 5), "cwd: ");
    EXPECT_EQ(focused()->mode, editor::Mode::Normal);
    ASSERT_EQ(::chdir(before), 0);
}

TEST(StartUp, ClosingAPaneForgetsItsChatPreferences) {
    editor::Editor* e = focused();
    type(":sp\r");
    editor::Editor* below = focused();
    ASSERT_NE(below, e);
    chat::Pane_Prefs* prefs = chat::_pane_prefs(below);
    ASSERT_NE(prefs, nullptr);
    prefs->session_id = "resume-me";
    type(":bclose\r");
    EXPECT_EQ(focused(), e);
    EXPECT_EQ(prefs->editor, nullptr) << "a later pane at that address starts afresh";
    EXPECT_EQ(prefs->session_id, "");
}

// Closing a pane drops the host's references to its editor and to no other.
TEST(StartUp, AClosedPaneLeavesNoHostReferenceToItsEditor) {
    editor::Editor* first = focused();
    ASSERT_NE(first, nullptr);
    type(":vsp\r");
    editor::Editor* second = focused();
    ASSERT_NE(second, first);
    windows::app.remembered_editor = second;
    windows::app.busy_target = first;
    type(":bd\r");
    run_posted();
    ASSERT_FALSE(panetree::editor_is_open(second)) << focused()->status.view();
    EXPECT_EQ(windows::app.remembered_editor, nullptr);
    EXPECT_EQ(windows::app.busy_target, first);
    windows::app.busy_target = nullptr;
}

// Last: the program's end frees the debugger's tables.
TEST(StartUp, ShutdownFreesTheDebuggerTables) {
    ASSERT_TRUE(debug::toggle_breakpoint("/tmp/startup_test.c", 4));
    ASSERT_NE(debug::breakpoints_find("/tmp/startup_test.c"), nullptr);
    windows::shutdown();
    const debug::Breakpoint_List* list = debug::breakpoints_find("/tmp/startup_test.c");
    EXPECT_TRUE(!list || list->empty());
}

} // namespace
