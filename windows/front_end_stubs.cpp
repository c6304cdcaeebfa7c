#include "windows/front_end_stubs.h"

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/panetree/panetree.h"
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

// The focused editor's lines from its top line as plain text, cut at the screen's width, and the
// cursor on its cell; no colours, no status row.
void frame() {
    if (!running || !dirty) return;
    dirty = false;
    redraw_deadline = 0;
    std::string out = "\x1b[0m\x1b[H\x1b[2J";
    screen.front_valid = true;
    const editor::Editor* e = nullptr;
    if (panetree::state) {
        const panetree::Pane_Tree& t = *panetree::state;
        e = panetree::leaf_active_editor(t.tabs[static_cast<size_t>(t.active_tab)].focus);
    }
    if (e && e->rope && e->cursor) {
        int64_t lines = buffer::rope_line_count(e->rope);
        for (int32_t r = 0; r + 1 < screen.height && e->cursor->top + r < lines; ++r) {
            buffer::Capped_Line line = buffer::rope_get_line_capped(
                e->rope, e->cursor->top + r, screen.width, app_memory::pool_resource());
            if (r > 0) out += "\r\n";
            const std::pmr::string& t = line.text;
            for (size_t i = 0; i < t.size(); ++i) {
                unsigned char c = static_cast<unsigned char>(t[i]);
                // Control bytes, and C1 controls written as UTF-8, never reach the terminal.
                bool c1 = c == 0xC2 && i + 1 < t.size() &&
                          static_cast<unsigned char>(t[i + 1]) >= 0x80 &&
                          static_cast<unsigned char>(t[i + 1]) <= 0x9F;
                if (c1) ++i;
                out += c < 0x20 || c == 0x7F || c1 ? '?' : static_cast<char>(c);
            }
        }
        out += "\x1b[" + std::to_string(e->cursor->line - e->cursor->top + 1) + ";" +
               std::to_string(e->cursor->col + 1) + "H";
    }
    platform::terminal::write_all(out);
}

// Keys are not decoded yet: input is dropped, except that ":q", ":q!", ":qa" or ":qa!" and Return
// end the program.
void _drain(bool) {
    static std::string typed;
    typed += input_queue.pending();
    if (typed.size() > 16) typed.erase(0, typed.size() - 16);
    input_queue.clear();
    esc_since = 0;
    for (std::string_view quit : {":q\r", ":q!\r", ":qa\r", ":qa!\r"}) {
        if (typed.size() >= quit.size() &&
            std::string_view(typed).substr(typed.size() - quit.size()) == quit) {
            typed.clear();
            windows::destroy_message_window();
            break;
        }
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
