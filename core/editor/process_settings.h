#pragma once
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace editor {

struct Editor;

// The windowed front end's font family (empty: its default) and the counter front ends compare
// to notice that fonts must be measured again.
std::string_view font_family();
extern uint64_t font_changes;
void _set_font_family(std::string_view name);

// A user's language-server command for one LSP language id.
struct Lsp_Server_Override {
    std::pmr::string language;
    std::pmr::string name; // the command's file name
    std::pmr::string command;
    std::pmr::vector<std::pmr::string> args;
};
std::pmr::vector<Lsp_Server_Override>& lsp_server_overrides();
extern uint64_t lsp_server_override_changes;
void lsp_server_override_set(std::string_view language, std::string_view command,
                             std::span<const std::string_view> args);
bool lsp_server_override_clear(std::string_view language);
// Frees every override and empties the list (at shutdown).
void lsp_server_overrides_free_all();

bool is_chat_buffer(const Editor* e);
bool is_markdown_buffer(const Editor* e);

// Chat autoscroll, one setting for every chat pane (on at start).
extern bool chat_autoscroll;
void chat_scroll_toggle(Editor* e, bool on, bool mark_by_hand, bool persist);

} // namespace editor
