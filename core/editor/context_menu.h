#pragma once
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/editor/commands.h"
#include "core/float/float.h"

// The right-click menus of the text area, the line-number gutter, the tab bar or a pane's buffer
// strip, and the file tree. A row names what it runs: an editor command by name, or a ':' command
// line starting with ":".
namespace editor {

struct Editor;

// Whether a ready language server serves the editor. Empty: none does.
extern bool (*lsp_attached_hook)(Editor* e);
// Whether a "tags" file lies in the directory of the editor's file or above. Empty: none does.
extern bool (*tags_available_hook)(Editor* e);

constexpr size_t context_menu_max_rows = 24;

enum class Menu : uint8_t { Text, Gutter, Tabs, Tree };

// What the rows' conditions look at; each menu reads only its own fields.
struct Menu_Facts {
    // Text area.
    bool visual = false;
    bool writable = false;
    bool has_word = false;
    bool lsp_ready = false;
    bool tags = false;
    bool can_undo = false;
    bool can_redo = false;
    // Gutter.
    bool has_name = false;
    bool fold_here = false;
    bool diff_view = false;
    int64_t line_numbers = 0; // 0 none, 1 absolute, 2 relative
    // Tab bar and buffer strip.
    bool saveable = false; // modified and named
    bool on_strip = false;
    int32_t tab_count = 0;
    int32_t buffer_count = 0;
    // File tree.
    bool on_row = false;
    bool is_dir = false;
};

// How a row shows the word under the cursor.
enum class Word_Use : uint8_t {
    None,
    Label,             // the label is followed by the word in double quotes
    Label_And_Payload, // and the payload is followed by the word
};

struct Menu_Row {
    std::string_view label;
    std::string_view hint;
    std::string_view payload;
    bool (*shown)(const Menu_Facts& f) = nullptr;
    Word_Use word = Word_Use::None;
};

// Every row a menu can hold, in the order shown.
std::span<const Menu_Row> context_menu_table(Menu menu);

// The rows of the menu whose conditions hold, at most 24, from `allocator`.
std::pmr::vector<float_::Item> _ctx_rows(Menu menu, const Menu_Facts& facts, std::string_view word,
                                         std::pmr::memory_resource* allocator);

// Opens the rows (at most 24) as a context menu at the given position; false, opening nothing,
// for no rows or when a float of higher priority is up.
bool open_float_at_cursor(Editor* e, int32_t row, int32_t col, std::span<const float_::Item> rows,
                          float_::Anchor anchor);

// The builders: each opens its menu, and does nothing for an editor without a buffer.
void _ctx_items_text(Editor* e, int32_t row, int32_t col);
void _ctx_items_gutter(Editor* e, int64_t line);
void _ctx_items_tabs(Editor* e, int32_t screen_col, int32_t screen_row, int32_t tab_count,
                     int32_t group_buffer_count, bool on_buffer_strip);
void _ctx_items_tree(Editor* e, int32_t screen_col, int32_t screen_row, bool is_directory,
                     bool on_row);

// A click on a menu row: runs it in an edit batch of the editor and hands back its action.
Action accept_context_menu(Editor* e);

} // namespace editor
