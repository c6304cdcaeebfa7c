/*
 * Keeps undo and redo as stacks of retained rope roots with cursor positions, and closes edit
 * batches. An undo or redo snapshots the current state, makes room for it on the opposite stack
 * and swaps the saved root in. When the outermost batch closes, editor_end_edit walks the journal
 * records since last_edit_seq to move semantic tokens, folds and marks, may re-indent the touched
 * lines, then walks the records the re-indent wrote. Restoring a root sets skip_reindent, which
 * that close consumes, so restoring belongs inside a batch.
 */
#include "core/editor/undo.h"

#include <algorithm>
#include <new>

#include "core/app_memory/app_memory.h"
#include "core/buffer/journal.h"
#include "core/editor/indent.h"
#include "core/editor/origin.h"
#include "core/editor/status.h"
#include "core/editor/swap.h"
#include "core/marks/marks.h"

namespace editor {

namespace {

constexpr int64_t reindent_follow_limit = 4096;

// Called before a push, so that a stack does not grow past undo_limit; the price is the oldest
// snapshot.
void drop_oldest_when_full(Pool_Vector<Undo_Entry>& stack) {
    if (stack.size() >= undo_limit) stack.erase(stack.begin());
}

// Reports once per run of failures. The flag is lowered by the next snapshot that is pushed
// successfully, after which a new failure is reported again.
void report_no_memory(Editor* e) {
    if (e->undo_failure_reported) return;
    e->undo_failure_reported = true;
    editor_set_status(e, "E: not enough editor memory for undo");
}

// The journal window of a batch: from last + 1, or the newest 512 numbers when more lie between.
template <class Apply>
buffer::Catch_Up walk_batch(buffer::Rope_Tag root_before, int64_t last, int64_t seq,
                            const buffer::Rope_Node* rope, Apply&& apply) {
    return buffer::journal_catch_up(last, root_before, seq, buffer::rope_tag(rope), apply);
}

struct Line_Range {
    int64_t first = 0;
    int64_t last = 0;
    bool any = false;
};

void merge_record(Line_Range& range, const buffer::Edit_Record& r) {
    int64_t s = r.start_line, e = r.old_end_line, n = r.new_lines;
    if (!range.any) {
        range = {s, s + n, true};
        return;
    }
    int64_t delta = n - (e - s);
    // When the old range ends within the replaced lines, its end is gone and the record's new end
    // takes over; otherwise the old end shifts by the change in line count.
    range.last = range.last <= e ? s + n : std::max(range.last + delta, s + n);
    if (range.first > e) range.first += delta;
    range.first = std::min(range.first, s);
}

// Drops extra cursors that sit on the main one, then later duplicates among the rest.
void remove_coinciding_cursors(Editor* e) {
    auto& cs = e->cursors;
    cs.erase(std::remove_if(cs.begin(), cs.end(),
                            [&](const buffer::Cursor& c) {
                                return c.line == e->cursor->line && c.col == e->cursor->col;
                            }),
             cs.end());
    for (size_t i = 0; i < cs.size(); ++i)
        for (size_t j = cs.size(); j-- > i + 1;)
            if (cs[j].line == cs[i].line && cs[j].col == cs[i].col) cs.erase(cs.begin() + j);
}

void reindent_batch(Editor* e, buffer::Rope_Tag root_before, int64_t last, int64_t seq) {
    Line_Range range;
    buffer::Catch_Up walk =
        walk_batch(root_before, last, seq, e->rope,
                   [&](const buffer::Edit_Record& r) { merge_record(range, r); });
    // Without an unbroken chain of records the touched lines are not known, so nothing is
    // re-indented.
    if (!range.any || !walk.in_step) return;
    // A batch closed while this is set does not start a re-indent of its own, which would
    // otherwise recurse.
    e->reindenting = true;
    int64_t max_line = buffer::rope_newlines(e->rope);
    int64_t first = std::clamp<int64_t>(range.first, 0, max_line);
    int64_t last_line = std::clamp<int64_t>(range.last, 0, max_line);
    int64_t changed = _reindent_range(e, first, last_line);
    changed += _reindent_following(e, last_line, reindent_follow_limit);
    if (changed > 0) {
        e->modified = true;
        // Re-indenting can shorten the cursor's line, and can bring two cursors onto the same
        // column.
        buffer::cursor_clamp_col(e->cursor, e->rope, e->mode != Mode::Insert);
        remove_coinciding_cursors(e);
    }
    e->reindenting = false;
}

} // namespace

std::pmr::memory_resource* _undo_text_resource = nullptr;

void _undo_clear_stack(Pool_Vector<Undo_Entry>& stack) {
    stack.clear();
}

// Takes a reference to the rope instead of copying its text, so the cost does not depend on the
// length of the text. An editor without a cursor is recorded at line, column and top 0.
bool _undo_snapshot(Editor* e, Undo_Entry& out) {
    if (_undo_text_resource) {
        // A snapshot needs only its entry: a pool that cannot even give that refuses it.
        try {
            void* p = _undo_text_resource->allocate(sizeof(Undo_Entry), alignof(Undo_Entry));
            // The room is only probed for and given back at once; the entry itself lives with the
            // caller.
            _undo_text_resource->deallocate(p, sizeof(Undo_Entry), alignof(Undo_Entry));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    out.root = buffer::Rope_Handle(buffer::rope_retain(e->rope), rope_alloc(e));
    out.line = e->cursor ? e->cursor->line : 0;
    out.col = e->cursor ? e->cursor->col : 0;
    out.top = e->cursor ? e->cursor->top : 0;
    return true;
}

void _push_undo(Editor* e) {
    Undo_Entry entry;
    bool taken = _undo_snapshot(e, entry);
    _push_undo_snapshot(e, taken ? &entry : nullptr);
}

// Moves the snapshot out, so the caller's entry is spent afterwards. A missing snapshot or a
// failed push is reported but does not stop the caller's edit.
void _push_undo_snapshot(Editor* e, Undo_Entry* snapshot) {
    drop_oldest_when_full(e->undo);
    bool ok = snapshot != nullptr;
    if (ok) {
        try {
            e->undo.push_back(std::move(*snapshot));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (ok)
        e->undo_failure_reported = false;
    else
        report_no_memory(e);
    // Done even when the push failed: the redo entries continue from a text that the new change
    // leaves behind.
    _undo_clear_stack(e->redo);
}

namespace {

// Makes the text of `target` (a reference the caller hands over) current, with the entry's cursor;
// answers a root of the text it replaced.
buffer::Rope_Node* restore_root(Editor* e, buffer::Rope_Node* target, const Undo_Entry& entry) {
    buffer::Allocator alloc = rope_alloc(e);
    buffer::Root_Swap swap = buffer::rope_swap_root(e->rope, target, alloc);
    e->rope = swap.current;
    // Height and keep_out_of_indent belong to the view and not to the snapshot, so they are saved
    // across the cursor reset below.
    int64_t height = e->cursor ? e->cursor->height : 24;
    bool keep_out = e->cursor && e->cursor->keep_out_of_indent;
    if (!e->cursor) e->cursor = buffer::cursor_create(alloc, &e->folds);
    // A fresh view cursor over the restored text.
    *e->cursor = buffer::Cursor{};
    e->cursor->folds = &e->folds;
    e->cursor->height = height;
    e->cursor->keep_out_of_indent = keep_out;
    // The restored text must come back exactly as it was; editor_end_edit sees this flag, skips
    // the re-indent once and clears it.
    e->skip_reindent = true;
    e->cursor->line = entry.line;
    e->cursor->col = entry.col;
    e->cursor->top = entry.top;
    e->cursor->top_vrows = 0;
    // The saved position is clamped to the restored text, with the column limit used outside
    // Insert mode, since the mode becomes Normal below.
    buffer::cursor_clamp_to_buffer(e->cursor, e->rope);
    buffer::cursor_clamp_col(e->cursor, e->rope, true);
    e->cursors.clear();
    e->modified = true;
    e->mode = Mode::Normal;
    return swap.previous;
}

} // namespace

bool _restore_snapshot(Editor* e, const Undo_Entry& entry) {
    // Retains a reference of its own for the swap, so the entry stays valid and can be restored
    // again. The root of the replaced text comes back from restore_root and is released, as no
    // stack keeps it.
    buffer::Rope_Node* target = buffer::rope_retain(entry.root.get());
    buffer::rope_release(restore_root(e, target, entry), rope_alloc(e));
    return true;
}

namespace {

// Moves the current state onto `to` and restores the newest entry of `from`.
void swap_state(Editor* e, Pool_Vector<Undo_Entry>& from, Pool_Vector<Undo_Entry>& to) {
    // Everything that can fail happens before the text is touched: undoing without a snapshot
    // of the current state would lose it for good.
    Undo_Entry current;
    if (!_undo_snapshot(e, current)) {
        report_no_memory(e);
        return;
    }
    drop_oldest_when_full(to);
    try {
        // An empty entry takes the slot now, because growing the stack is a step that can fail; it
        // is filled in after the swap. The caller must have checked that `from` is not empty.
        to.push_back(Undo_Entry{});
    } catch (const std::bad_alloc&) {
        report_no_memory(e);
        return;
    }
    Undo_Entry entry = std::move(from.back());
    from.pop_back();
    // The snapshot's own reference is not needed: the swap hands back a root of the old text.
    current.root.reset();
    Undo_Entry& kept = to.back();
    kept.line = current.line;
    kept.col = current.col;
    kept.top = current.top;
    // take() hands the entry's reference to the swap, and the returned root of the old text moves
    // into the slot kept for it, so each reference has one owner throughout.
    buffer::Rope_Node* previous = restore_root(e, entry.root.take(), entry);
    kept.root = buffer::Rope_Handle(previous, rope_alloc(e));
}

} // namespace

void _enter_insert_undo(Editor* e) {
    if (e->insert_undo_taken) return;
    _push_undo(e);
    // Set even when the snapshot failed, so a stay in Insert mode tries once and not at every
    // change.
    e->insert_undo_taken = true;
}

bool editor_offer_sem_tokens(Editor* e, Pool_Vector<Sem_Token>&& tokens,
                             int64_t request_edit_count) {
    // An equal count is accepted, so a second reply for the same text replaces the first.
    if (!(request_edit_count >= e->sem_tokens_version || e->sem_tokens.empty())) return false;
    e->sem_tokens = std::move(tokens);
    e->sem_tokens_version = request_edit_count;
    return true;
}

void _undo(Editor* e) {
    if (e->undo.empty()) {
        editor_set_status(e, "Already at oldest change");
        return;
    }
    swap_state(e, e->undo, e->redo);
}

void _redo(Editor* e) {
    if (e->redo.empty()) {
        editor_set_status(e, "Already at newest change");
        return;
    }
    swap_state(e, e->redo, e->undo);
}

// Treats the record as replacing the text from (sL, sC) to (eL, eC) and handles each token by
// where it lies. Tokens before the start stay, tokens after the end shift, a token strictly around
// a one-line insertion grows, and others that overlap the change are dropped. A token that ends
// exactly at the insertion point counts as before, one that starts there as after.
void _sem_tokens_apply_op(Pool_Vector<Sem_Token>& tokens, const buffer::Edit_Record& r) {
    int64_t sL = r.start_line, sC = r.start_col, eL = r.old_end_line, eC = r.old_end_col;
    int64_t n = r.new_lines, b = r.new_bytes;
    int64_t new_end_line = sL + n;
    int64_t new_end_col = n > 0 ? r.new_tail : sC + b;
    bool pure_insert = sL == eL && sC == eC && n == 0;
    size_t kept = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        Sem_Token t = tokens[i];
        bool before = t.line < sL || (t.line == sL && t.col + t.length <= sC);
        bool after = t.line > eL || (t.line == eL && t.col >= eC);
        if (before) {
        } else if (after) {
            if (t.line == eL) {
                t.line = static_cast<int32_t>(new_end_line);
                // Keeps the distance from the end of the change. Inserting "a\nbc" at column 4
                // ends at column 2 of the next line, so a token at column 6 moves there to 6 + (2
                // - 4) = 4.
                t.col = static_cast<int32_t>(t.col + (new_end_col - eC));
            } else {
                t.line = static_cast<int32_t>(t.line + (sL + n - eL));
            }
        } else if (pure_insert) {
            t.length = static_cast<int32_t>(t.length + b);
        } else {
            continue;
        }
        // Survivors are packed to the front in place; kept never runs ahead of i, so no unread
        // token is overwritten.
        tokens[kept++] = t;
    }
    tokens.resize(kept);
}

namespace {

// The defaults describe a walk that was not needed: it did not run and broke nothing, so a skipped
// re-indent pass leaves the combined verdict to the first pass.
struct Catch_Up_Result {
    bool tokens_ran = false;
    bool tokens_in_step = true;
};

// Brings the tokens, folds and marks from (root_seen, seq_seen) to (`current`, `now`).
// `drop_folds` says what a broken chain does to the folds: drop them, or keep them (re-indent
// records never change the line structure the folds stand on).
Catch_Up_Result catch_up(Editor* e, buffer::Rope_Tag root_seen, int64_t seq_seen, int64_t now,
                         buffer::Rope_Tag current, bool tokens_wanted, bool drop_folds) {
    Catch_Up_Result r;
    if (tokens_wanted) {
        r.tokens_ran = true;
        buffer::Catch_Up walk = buffer::journal_catch_up(
            seq_seen, root_seen, now, current,
            [&](const buffer::Edit_Record& rec) { _sem_tokens_apply_op(e->sem_tokens, rec); });
        r.tokens_in_step = walk.in_step;
    }
    // With more numbers in between than the journal holds, the chain is broken. The folds are then
    // left untouched when drop_folds is false, as they would be dropped otherwise.
    bool window_holds = now - seq_seen <= buffer::journal_size;
    if (drop_folds || window_holds)
        buffer::folds_track_edits(&e->folds, root_seen, seq_seen, now, current);
    marks::track_edits(e, root_seen, seq_seen, now);
    return r;
}

} // namespace

namespace {

// A proposal's text is the agent's as shown, with the user's own edits: a change by anything
// else (a peer's script or call, or an edit between the user's batches) withdraws it.
void note_proposal_edit(Editor* e, buffer::Rope_Tag root_before) {
    if (e->proposal_verdict != 0) return;
    buffer::Rope_Tag now = buffer::rope_tag(e->rope);
    if (e->proposal_shown_tag == 0) e->proposal_shown_tag = root_before;
    // Two conditions: the batch must start from the text last accepted, and must leave it
    // unchanged or be made by user edits. If the user's batch ended at tag 9 and the next one
    // starts at 10, something wrote in between, and the proposal is withdrawn.
    bool by_user = root_before == e->proposal_shown_tag && (now == root_before || user_edits());
    if (by_user) {
        e->proposal_shown_tag = now;
        return;
    }
    e->proposal_verdict = proposal_withdrawn;
    constexpr std::string_view note =
        "proposal withdrawn: its text was changed by something other than your keys";
    editor_set_status(e, note);
    status_popup_push(note, 3000);
}

} // namespace

void editor_end_edit(Editor* e, buffer::Rope_Tag root_before) {
    e->edit_depth -= 1;
    // An inner close only lowers the depth, so its records wait for the outermost close and are
    // handled together.
    if (e->edit_depth != 0) return;
    int64_t seq = buffer::edit_seq_now();
    int64_t last = e->last_edit_seq;
    // Either sign is enough: a root swapped in without a journal record still counts as a change.
    bool changed = buffer::rope_tag(e->rope) != root_before || seq != last;
    if (changed) {
        // Tokens are moved only when they match the text before this batch. Older ones are left
        // alone, since shifting them by these records would put them in the wrong place.
        bool tokens_wanted = !e->sem_tokens.empty() && e->sem_tokens_version == e->edit_count;
        // The batch's own records first, then whatever the re-indent wrote on top of them: a
        // re-indent of many lines would otherwise push the batch's records out of the journal.
        buffer::Rope_Tag before_reindent = buffer::rope_tag(e->rope);
        Catch_Up_Result own =
            catch_up(e, root_before, last, seq, before_reindent, tokens_wanted, true);
        if (!e->reindenting) {
            if (e->skip_reindent)
                e->skip_reindent = false;
            else if (uses_brace_indent(e) && seq > last)
                reindent_batch(e, root_before, last, seq);
        }
        int64_t after = buffer::edit_seq_now();
        Catch_Up_Result reindent;
        if (after != seq)
            reindent = catch_up(e, before_reindent, seq, after, buffer::rope_tag(e->rope),
                                tokens_wanted && own.tokens_in_step, false);
        seq = after;
        // Comes after both passes, when folds and cursors share the final line numbers; a cursor
        // must not end up inside a closed fold.
        if (e->cursor) buffer::folds_open_hiding(&e->folds, e->cursor->line);
        for (const buffer::Cursor& c : e->cursors) buffer::folds_open_hiding(&e->folds, c.line);
        e->edit_count += 1;
        // If a walk ran, both passes must have followed the journal. If none ran, the version
        // moves on only when the rope's tag is still the one from before the batch.
        bool in_step = own.tokens_ran ? own.tokens_in_step && reindent.tokens_in_step
                                      : buffer::rope_tag(e->rope) == root_before;
        if (in_step) e->sem_tokens_version = e->edit_count;
        if (e->modified) e->swap_dirty = true;
    }
    // Includes the re-indent's own records, so the next batch does not process them a second time.
    e->last_edit_seq = seq;
    if (e->proposal_id != 0) note_proposal_edit(e, root_before);
    if (e->swap_dirty) _swap_flush(e);
}

} // namespace editor
