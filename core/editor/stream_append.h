#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/buffer/rope.h"

// Streamed text (chat transcripts, process output) added outside edit batches: no undo snapshot,
// no swap write, no re-indent; folds, marks and the line-state cache follow that one insertion.
namespace editor {

struct Editor;

// Appends at the end. A cursor above the last line stays where it is; on the last line it moves
// to the new end, and the view follows when `force`, or when `follow_visible` and the cursor was
// on screen.
void editor_append_tail(Editor* e, std::string_view text, bool force, bool follow_visible);
// Inserts one piece at a byte offset and accounts for it, so that the next batch does not replay
// it.
void _stream_insert(Editor* e, int64_t offset, std::string_view text);
// Inserts text inside the buffer keeping every cursor (main, secondary, the Visual anchor) on
// its text: a cursor at or after the offset moves by the inserted length, one before it stays.
// With `follow`, a main cursor at or after the offset that was on screen is kept visible.
void editor_insert_streamed(Editor* e, int64_t offset, std::string_view text, bool follow);
// Where a cursor at offset p lands after k bytes went in at offset q; nothing when p < q (it
// stays as it was).
std::optional<buffer::Line_Col> _cursor_after_insert(const buffer::Rope_Node* rope, int64_t p,
                                                     int64_t q, int64_t k);

} // namespace editor
