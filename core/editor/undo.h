#pragma once
#include <cstdint>
#include <memory_resource>

#include "core/buffer/rope.h"
#include "core/editor/editor.h"

namespace editor {

// Where a snapshot asks for the room of its entry (nothing is asked when null); tests put a
// failing one here to stand for a pool that has nothing left.
extern std::pmr::memory_resource* _undo_text_resource;

// Pushes a snapshot of the current state onto `undo` and empties `redo`.
void _push_undo(Editor* e);
// The same with a snapshot taken earlier by _undo_snapshot, for a command that knows only after
// its work whether it changed anything; null stands for a snapshot that could not be taken.
void _push_undo_snapshot(Editor* e, Undo_Entry* snapshot);
// A copy of the current state; false when there was no memory for the text.
bool _undo_snapshot(Editor* e, Undo_Entry& out);
// False (nothing changed) when there is no memory to rebuild the text.
bool _restore_snapshot(Editor* e, const Undo_Entry& entry);
void _undo_clear_stack(Pool_Vector<Undo_Entry>& stack);

// Entering Insert mode: one snapshot per stay, taken only when none was taken for it yet.
void _enter_insert_undo(Editor* e);
// Leaving Insert mode (EnterNormal): the next stay takes its own snapshot.
inline void _leave_insert_undo(Editor* e) {
    e->insert_undo_taken = false;
}

// The language server's semantic tokens for a request made at `request_edit_count`: taken when
// that count is not older than the tokens held, or nothing is held. True when taken.
bool editor_offer_sem_tokens(Editor* e, Pool_Vector<Sem_Token>&& tokens,
                             int64_t request_edit_count);

// The Undo and Redo commands.
void _undo(Editor* e);
void _redo(Editor* e);

// Closes one edit batch; `root_before` is the tag of the rope when the batch was opened. Only the
// outermost close brings the derived data up to date.
void editor_end_edit(Editor* e, buffer::Rope_Tag root_before);

// Opens a batch: raises the depth and answers the tag to hand to editor_end_edit.
inline buffer::Rope_Tag editor_begin_edit(Editor* e) {
    e->edit_depth += 1;
    return buffer::rope_tag(e->rope);
}

// Shifts the semantic tokens by one journal record.
void _sem_tokens_apply_op(Pool_Vector<Sem_Token>& tokens, const buffer::Edit_Record& r);

} // namespace editor
