#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/filetree/model.h"

namespace editor {
struct Editor;
}

// The file tree as a sidebar pane: a generated editor (one empty line for the header and one per
// row) whose cursor line is the selection, the per-row decorations the painter reads, the shared
// steps of the row operations, the file operations and the row actions. UI thread only.
namespace filetree {

// The editor of the open tree pane; nil while the sidebar is closed.
extern editor::Editor* tree_editor;
// The editor focused when the sidebar opened: where files open first.
extern editor::Editor* target_editor;
// The tree pane line under the mouse pointer; -1 for none.
extern int64_t hover_row;
// Rows that fit below the header at the last sync_view.
extern int64_t visible_rows;

// Per row: the low byte is its Git_Kind, the high byte these flags.
using Deco = uint16_t;
constexpr Deco deco_open = 1 << 8;
constexpr Deco deco_focused_open = 2 << 8;
constexpr Deco deco_dotfile = 4 << 8;
constexpr Deco deco_last_child = 8 << 8;
extern std::vector<Deco> deco;

// Opens the sidebar at the left of the active tab, or closes it.
void toggle();
// The tree editor's text from the rows.
void _refresh_content();
// Before drawing: clamps cursor and scroll to the pane, re-marks open files when needed.
void sync_view(float pane_height, float row_height);
void sync_deco();
void mark_open_rows();
// For every editor about to be destroyed.
void forget_editor(editor::Editor* e);

// Shared steps.
// Forgets the tree and target editors once closed; false when no tree editor remains.
bool _check_stale();
// The selected row: the tree cursor line − 1 (0 without a cursor); < 0 the header.
int64_t _selected_index();
bool _row_selected();
void _move_cursor_to_row(int64_t index);
// The row the rename prompt was opened for: the rename's source, whatever row is selected by the
// time the prompt is answered (a click on the tree does not close it). Empty once another prompt
// opens.
std::string& _rename_source();
void _prompt(std::string_view text);
void _report(std::string_view message);
void _popup(std::string_view message);
editor::Editor* _focused_editor();

// File operations.
void prompt_add();
void prompt_add_dir();
void prompt_rename();
void prompt_delete();
void do_add(editor::Editor* e);
void do_mkdir(editor::Editor* e);
void do_rename(editor::Editor* e);
void do_delete(editor::Editor* e);
void yank_path();
void cd_up();
void set_root_to_cursor();

// Row actions. The pattern of the last tree-find.
extern std::string find_pattern;
void _open_into_target();
void expand_at_cursor();
void collapse_or_parent();
void collapse_all();
void prompt_find();
void do_find(editor::Editor* e);
void find_step(int direction);
void _select_path(std::string_view rel);

} // namespace filetree
