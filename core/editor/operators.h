#pragma once
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>

#include "core/buffer/cursor.h"
#include "core/editor/commands.h"

// The operators that change text from the keyboard beyond plain typing, the Visual-mode
// operators, the Insert-mode keys that do more than insert, and batches of byte-range edits.
// The `_cmd_` procedures are whole commands: they refuse a read-only buffer and push one undo
// snapshot for however many cursors they touch (none when nothing changes); the Insert-mode keys
// push none, the stay in Insert mode having taken its own.
namespace editor {

struct Editor;

// Pushes the command's undo snapshot the first time it is asked.
void _snapshot_once(Editor* e, bool& taken);

struct Char_Len {
    bool ok = false;
    int64_t length = 0;
};
Char_Len _char_len_on_line(Editor* e, int64_t offset);

void _delete_line(Editor* e, buffer::Cursor* cursor);
// Bytes removed.
int64_t _delete_to_line_end(Editor* e, buffer::Cursor* cursor, bool& snapshot);

struct Join_Result {
    bool joined = false;
    int64_t line = 0;
    int64_t col = 0;     // where the joined text begins, the space included
    int64_t removed = 0; // blanks cut from the start of the joined line
};
Join_Result _join_lines(Editor* e, buffer::Cursor* cursor, bool& snapshot);

void _toggle_case_at(Editor* e, buffer::Cursor* cursor, bool& snapshot);
void _toggle_case_visual(Editor* e);

struct Replace_Result {
    bool replaced = false;
    int64_t delta = 0;
};
Replace_Result _replace_char(Editor* e, buffer::Cursor* cursor, char32_t rune, bool& snapshot);

void _delete_visual(Editor* e);
void _move_sel_lines(Editor* e, int64_t direction);
void _emit_line(Editor* e, std::pmr::string& out, int64_t line, bool first);

void _open_line_below(Editor* e);
void _open_line_above(Editor* e);
void _insert_newline(Editor* e, buffer::Cursor* cursor);
bool _strip_blank_line(Editor* e, int64_t line);
void _cursor_after_backspace(buffer::Cursor* cursor, const buffer::Rope_Node* rope, bool joined,
                             int64_t removed, int64_t prev_line_len);

struct Delete_Char_Result {
    int64_t removed = 0;
    bool did_remove = false;
    bool was_newline = false;
};
Delete_Char_Result _delete_char_at(Editor* e, buffer::Cursor* cursor);

// One edit of a batch: delete [offset, offset + delete_len), then insert `text` at offset.
struct Edit {
    int64_t offset = 0;
    int64_t delete_len = 0;
    std::string_view text;
};
// All or nothing: false and no change when the edits are not in order, overlap, have a negative
// offset or length, or reach past the text.
bool editor_apply_edits(Editor* e, std::span<const Edit> edits);

// Whole commands.
void _cmd_delete_char_forward(Editor* e);         // x
void _cmd_delete_to_line_end(Editor* e);          // D
void _cmd_delete_line(Editor* e);                 // dd
void _cmd_join_lines(Editor* e);                  // J
void _cmd_toggle_case(Editor* e);                 // ~ (Normal and Visual)
void _cmd_replace_char(Editor* e, char32_t rune); // r
void _cmd_substitute_char(Editor* e);             // s
void _cmd_change_line(Editor* e);                 // cc, S
void _cmd_change_to_line_end(Editor* e);          // C, c$
void _cmd_change_word(Editor* e, Command change); // cw cW cb cB ce cE
void _cmd_yank_visual(Editor* e);                 // y (Visual)
void _cmd_delete_visual(Editor* e);               // d (Visual)
void _cmd_change_visual(Editor* e);               // c (Visual)
void _cmd_move_sel(Editor* e, int64_t direction); // K, J (Visual)
void _cmd_open_line(Editor* e, bool below);       // o, O
bool _cmd_leave_insert(Editor* e);                // Esc; true when the text changed
void _cmd_insert_newline(Editor* e);              // Return
void _cmd_insert_backspace(Editor* e);            // Backspace
void _cmd_insert_delete(Editor* e);               // Delete
// Leaves a Visual mode for Normal, or for Results when Visual was entered from there.
void _leave_visual(Editor* e);
// Enters Insert mode, pushing the stay's undo snapshot when none was taken yet.
void _enter_insert(Editor* e);

} // namespace editor
