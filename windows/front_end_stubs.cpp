#include "windows/front_end_stubs.h"

#include "core/editor/editor.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "windows/message_window.h"

namespace editor {
Editor* mcp_mention_pending = nullptr;
bool mcp_setting = true;
} // namespace editor

namespace tui {

Screen screen;

void screen_resize() {
    platform::terminal::Size s = platform::terminal::size();
    screen.width = s.width > 0 ? s.width : 1;
    screen.height = s.height;
    screen.front_valid = false;
    dirty = true;
}

void screen_destroy() {
    screen = Screen{};
}

// A blank frame of the screen's size: the terminal is cleared once after each resize.
void frame() {
    if (!running || !dirty) return;
    dirty = false;
    redraw_deadline = 0;
    if (!screen.front_valid) {
        platform::terminal::write_all("\x1b[0m\x1b[H\x1b[2J");
        screen.front_valid = true;
    }
}

// Keys are not decoded yet: input is dropped, except that ":q" and Return end the program.
void _drain(bool) {
    static std::string typed;
    typed += input_queue.pending();
    if (typed.size() > 16) typed.erase(0, typed.size() - 16);
    input_queue.clear();
    esc_since = 0;
    if (typed.size() >= 3 && typed.compare(typed.size() - 3, 3, ":q\r") == 0) {
        typed.clear();
        windows::destroy_message_window();
    }
}

void clipboard_set() {}

} // namespace tui

namespace panetree {
editor::Editor* tab_new() {
    return nullptr;
}
} // namespace panetree

namespace windows {

void _tui_on_key(editor::Key, char32_t, uint32_t) {}
void _tui_paste(editor::Editor*, std::string_view) {}
void handle_action(App&, editor::Editor*, editor::Action) {}

void load_file_into_editor(editor::Editor* e, std::string_view path) {
    if (!e) return;
    std::pmr::string text;
    if (!platform::fs::read_file(std::string(path), text)) text.clear();
    editor::editor_set_content(e, text, path);
}

tui::Clipboard_Text read_clipboard_text(std::pmr::memory_resource* allocator) {
    return {std::pmr::string(allocator), false};
}

bool lsp_enabled = false;
void lsp_pump(App&) {}
void lsp_stop_all() {
    lsp_enabled = false;
}
void dbg_auto_eval_at_cursor(App&) {}
void file_watch_check(App&) {}
void busy_tick(App&) {}

Assoc_Result register_assoc() {
    return {"assoc: file associations are not built", false};
}
Assoc_Result unregister_assoc() {
    return {"assoc: file associations are not built", false};
}
int render_snapshot_diff_files(std::string_view) {
    return 1;
}

} // namespace windows

namespace api {
void tick() {}
} // namespace api

namespace mcpserver {
bool running = false;
int32_t port = 0;
bool start_failed = false;
void start(std::string_view) {}
void stop() {
    running = false;
    port = 0;
}
void run_stdio_shim() {}
} // namespace mcpserver

namespace mcp {
void tick() {}
size_t proposal_count() {
    return 0;
}
} // namespace mcp

namespace chat {
bool mcp_running = false;
}

namespace update {

// Without the release check the program carries no release version, so it never checks.
std::string_view running_version = "";
bool check_forced = false;
int64_t next_check_at = 0;
int64_t fetch_started_at = 0;
bool fetch_forced = false;
uint64_t fetch_generation = 0;
bool updatecheck = true;
bool (*post_to_ui_hook)(void (*proc)(void*), void* arg) = nullptr;
void (*repaint_hook)() = nullptr;

Version parse_version(std::string_view) {
    return {};
}
State load_state(const std::string&) {
    return {};
}
std::string format_state(const State&) {
    return {};
}
bool _adopt(const State&) {
    return false;
}
bool start_fetch(uint64_t) {
    return false;
}

} // namespace update

namespace project {
bool loaded = false;
int64_t loading = 0;
std::string root;
void save() {}
std::string _walk_up(std::string_view) {
    return {};
}
void load(std::string_view) {}
} // namespace project

namespace files {
void prefetch_for_path(std::string_view) {}
} // namespace files

namespace plugin {
void scan_default_dir() {}
void shutdown_all() {}
} // namespace plugin
