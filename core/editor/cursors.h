#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "core/buffer/cursor.h"
#include "core/buffer/journal.h"

// Secondary cursors beside the view cursor, and the walk that applies one edit at every cursor
// from the greatest offset down so that the positions not yet handled never go stale.
namespace editor {

struct Editor;

constexpr size_t max_secondary_cursors = 32;

// One flag per cursor for the length of one command: the secondary cursors by index, the view
// cursor at index = number of secondary cursors.
struct Processed {
    std::array<bool, max_secondary_cursors + 1> flags{};
};

// A secondary cursor at (line, col) that shares the view cursor's layout and never scrolls.
buffer::Cursor _new_secondary(const Editor* e, int64_t line, int64_t col);

void editor_add_cursor_at(Editor* e, int64_t line, int64_t col);
// AddCursorAbove, AddCursorBelow, AddCursorWordNext.
void _add_cursor_above(Editor* e);
void _add_cursor_below(Editor* e);
void _add_cursor_word_next(Editor* e);

// The unprocessed cursor with the greatest offset (the view cursor first on a tie), marked
// processed; nullptr when every cursor is processed.
buffer::Cursor* _next_cursor_by_offset(Editor* e, Processed& done);
void _dedupe_cursors(Editor* e);
void _one_cursor_per_line(Editor* e);

// Moves the processed cursors after an edit; `except` is the cursor that made it.
void _shift_cursors_on_line(Editor* e, const Processed& done, int64_t line, int64_t col,
                            int64_t delta, const buffer::Cursor* except = nullptr);
void _cursors_after_join(Editor* e, const Processed& done, int64_t line, int64_t base_col,
                         int64_t removed, const buffer::Cursor* except = nullptr);
// After line `line` was removed whole: processed cursors below it move up one line.
void _cursors_after_line_delete(Editor* e, const Processed& done, int64_t line,
                                const buffer::Cursor* except = nullptr);
// After a line break was inserted at (line, col) and the rest of the line now starts at column
// `new_col` of line + 1: processed cursors beyond the break follow it, those below move down.
void _cursors_after_break(Editor* e, const Processed& done, int64_t line, int64_t col,
                          int64_t new_col, const buffer::Cursor* except = nullptr);

// Inserts text at every cursor (Insert-mode typing), each cursor ending after its insertion.
void _insert_at_cursors(Editor* e, std::string_view text);

// For a command that edits only at the view cursor: the secondary cursors follow the edits made
// since `from` (a cursor inside a deleted range lands at its start); then, for every command,
// each one is clamped onto a character start inside the text with the rule of the current mode,
// and cursors that now coincide are dropped.
void _secondaries_follow_edits(Editor* e, buffer::Journal_Reader from);
void _secondaries_clamp(Editor* e);

} // namespace editor
