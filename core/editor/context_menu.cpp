/*
 * Builds the right-click menus and runs the row that is picked. Each builder collects facts about
 * the editor, filters the menu's table by them and opens the remaining rows as a float. Nothing
 * but a payload string links a row to its action: when a row is accepted, the payload is read back
 * and run either as a ':' command line or as a named editor command.
 */
#include "core/editor/context_menu.h"

#include <algorithm>

#include "core/app_memory/app_memory.h"
#include "core/editor/arena.h"
#include "core/editor/command_names.h"
#include "core/editor/editor.h"
#include "core/editor/execute.h"
#include "core/editor/float_keys.h"
#include "core/editor/folds.h"
#include "core/editor/motions.h"
#include "core/editor/palettes.h"
#include "core/editor/run_command.h"
#include "core/editor/status.h"

namespace editor {

// Both hooks are shared by all editors and are tested for null before each call.
bool (*lsp_attached_hook)(Editor* e) = nullptr;
bool (*tags_available_hook)(Editor* e) = nullptr;

namespace {

bool has_buffer(const Editor* e) {
    return e && e->cursor;
}

// Asked once per editor: the answer stays until the editor's content is replaced.
bool tags_available(Editor* e) {
    // 0 means not asked yet, 1 yes and -1 no. A missing hook is stored as -1 too, so the hook has
    // to be set before the first question.
    if (e->tags_available == 0)
        e->tags_available = tags_available_hook && tags_available_hook(e) ? 1 : -1;
    return e->tags_available > 0;
}

// Builds the rows in the editor's arena and opens them; the float keeps its own copies.
void open_menu(Editor* e, Menu menu, const Menu_Facts& facts, std::string_view word, int32_t row,
               int32_t col, float_::Anchor anchor) {
    // The inner block destroys the rows before the region ends; otherwise their destructor would
    // run on memory the arena has already taken back.
    Arena_Region region = arena_begin(&e->arena);
    {
        std::pmr::vector<float_::Item> rows = _ctx_rows(menu, facts, word, &e->arena);
        open_float_at_cursor(e, row, col, rows, anchor);
    }
    arena_end(region);
}

} // namespace

std::pmr::vector<float_::Item> _ctx_rows(Menu menu, const Menu_Facts& facts, std::string_view word,
                                         std::pmr::memory_resource* allocator) {
    std::pmr::vector<float_::Item> rows(allocator);
    for (const Menu_Row& r : context_menu_table(menu)) {
        // Only rows that were added count toward the limit, so hidden table rows use up no place.
        if (rows.size() >= context_menu_max_rows) break;
        // Called without a null test, so each table row must set `shown`, whose default is null.
        if (!r.shown(facts)) continue;
        float_::Item& it = rows.emplace_back();
        it.label = r.label;
        it.detail = r.hint;
        it.payload = r.payload;
        // No space is added here: any gap before the word must be part of the row's own label or
        // payload. A label L with the word foo reads L"foo".
        if (r.word != Word_Use::None) {
            it.label += '"';
            it.label += word;
            it.label += '"';
        }
        if (r.word == Word_Use::Label_And_Payload) it.payload += word;
    }
    return rows;
}

bool open_float_at_cursor(Editor* e, int32_t row, int32_t col, std::span<const float_::Item> rows,
                          float_::Anchor anchor) {
    if (!has_buffer(e) || rows.empty()) return false;
    // first() must not be asked for more rows than there are, hence the smaller of the two counts.
    rows = rows.first(std::min(rows.size(), context_menu_max_rows));
    int64_t offset = buffer::cursor_offset(e->cursor, e->rope);
    return float_::open(float_::Kind::ContextMenu, e, row, col, offset, rows,
                        static_cast<int32_t>(rows.size()), 0, anchor,
                        float_::FilterKind::Substring);
}

void _ctx_items_text(Editor* e, int32_t row, int32_t col) {
    if (!has_buffer(e)) return;
    std::pmr::string word = word_under_cursor(e);
    Menu_Facts f;
    f.visual = is_visual(e->mode);
    f.writable = !e->read_only;
    f.has_word = !word.empty();
    f.lsp_ready = f.has_word && lsp_attached_hook && lsp_attached_hook(e);
    // Tags are looked up only when no language server is ready, so lsp_ready and tags are not both
    // true and the hook is spared.
    f.tags = f.has_word && !f.lsp_ready && tags_available(e);
    f.can_undo = !e->undo.empty();
    f.can_redo = !e->redo.empty();
    open_menu(e, Menu::Text, f, word, row, col, float_::Anchor::CursorCell);
}

void _ctx_items_gutter(Editor* e, int64_t line) {
    if (!has_buffer(e)) return;
    Menu_Facts f;
    f.has_name = !editor_path(e).empty();
    f.fold_here = fold_marker_at(e, line) != 0;
    f.diff_view = e->diff_on;
    f.line_numbers = e->line_numbers;
    int32_t row = static_cast<int32_t>(std::clamp<int64_t>(line, INT32_MIN, INT32_MAX));
    open_menu(e, Menu::Gutter, f, {}, row, 0, float_::Anchor::CursorCell);
}

void _ctx_items_tabs(Editor* e, int32_t screen_col, int32_t screen_row, int32_t tab_count,
                     int32_t group_buffer_count, bool on_buffer_strip) {
    if (!has_buffer(e)) return;
    Menu_Facts f;
    f.saveable = e->modified && !editor_path(e).empty();
    f.on_strip = on_buffer_strip;
    f.tab_count = tab_count;
    f.buffer_count = group_buffer_count;
    // The row goes before the column here, the reverse of this function's own parameters. Window
    // is passed because the position is in screen cells, unlike the text and gutter menus.
    open_menu(e, Menu::Tabs, f, {}, screen_row, screen_col, float_::Anchor::Window);
}

void _ctx_items_tree(Editor* e, int32_t screen_col, int32_t screen_row, bool is_directory,
                     bool on_row) {
    if (!has_buffer(e)) return;
    Menu_Facts f;
    f.on_row = on_row;
    f.is_dir = is_directory;
    open_menu(e, Menu::Tree, f, {}, screen_row, screen_col, float_::Anchor::Window);
}

Action _run_context_menu_item(Editor* e) {
    // The payload is taken as a separate string before the float closes, and the float is closed
    // before the command runs, so a command may open a float of its own.
    std::pmr::string payload = float_::accept_payload(app_memory::pool_resource());
    float_::close();
    if (!e || payload.empty()) return Action::None;
    // The empty test above makes front() valid. The leading ':' is cut off, so ":w" runs as "w".
    if (payload.front() == ':') return run_command(e, std::string_view(payload).substr(1));
    // Only bindable names are found, with exact case; other payloads end in the status message.
    if (std::optional<Command> c = command_from_name(payload)) return _execute_command(e, *c, 0);
    editor_set_status(e, "E: unknown menu command");
    return Action::None;
}

Action accept_context_menu(Editor* e) {
    // The runner is handed over as a callback together with the kind of float it belongs to.
    return _accept_float_click(e, float_::Kind::ContextMenu, _run_context_menu_item);
}

} // namespace editor
