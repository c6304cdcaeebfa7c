/*
 * Puts text into an editor's rope in a single insertion and carries folds, marks, cached line
 * states and cursors along with it. One function does the edit and applies its one journal record;
 * its two callers handle the cursors around it. Both judge visibility against the old rope, and
 * the mid-buffer caller also turns line and column pairs into byte offsets first, since those
 * pairs can point at other text once the insertion is made.
 */
#include "core/editor/stream_append.h"

#include <algorithm>

#include "core/buffer/cursor.h"
#include "core/buffer/fold.h"
#include "core/buffer/journal.h"
#include "core/editor/editor.h"
#include "core/marks/marks.h"

namespace editor {

void _stream_insert(Editor* e, int64_t offset, std::string_view text) {
    if (!e || !e->rope || text.empty()) return;
    buffer::Rope_Node* old = e->rope;
    buffer::Rope_Tag old_tag = buffer::rope_tag(old);
    // Read before the edit, which changes both the count and the root that the cache is compared
    // with.
    bool states_in_step = e->line_states_version == e->edit_count && e->line_states_root == old_tag;

    e->rope = buffer::rope_insert(old, offset, text, rope_alloc(e));
    e->modified = true;
    e->edit_count += 1;
    int64_t now = buffer::edit_seq_now();
    e->last_edit_seq = now;
    buffer::Rope_Tag new_tag = buffer::rope_tag(e->rope);

    const buffer::Edit_Record& r = buffer::journal[now & (buffer::journal_size - 1)];
    // Journal slots are reused as the numbers wrap around, so the record counts only if it leads
    // from the old root to the new one. Without it the changed line is unknown and the whole
    // line-state cache is dropped.
    if (r.seq == now && r.old_root == old_tag && r.new_root == new_tag) {
        if (!e->folds.folds.empty()) {
            ++e->folds.changes;
            buffer::folds_apply_record(&e->folds, r);
        }
        marks::track_edits(e, old_tag, now - 1, now);
        if (states_in_step) {
            // The states of the lines after the first changed one must be lexed again.
            size_t keep = static_cast<size_t>(r.start_line) + 1;
            if (e->line_states.size() > keep) e->line_states.resize(keep);
            e->line_states_root = new_tag;
            e->line_states_seq = now;
        }
    } else {
        e->line_states.clear();
    }
    e->line_states_version = e->edit_count;
}

void editor_append_tail(Editor* e, std::string_view text, bool force, bool follow_visible) {
    if (!e || !e->rope || !e->cursor || text.empty()) return;
    buffer::Cursor* c = e->cursor;
    bool follow = force;
    if (!force) {
        if (c->line < buffer::rope_newlines(e->rope)) {
            _stream_insert(e, buffer::rope_len(e->rope), text);
            return;
        }
        follow = follow_visible && buffer::cursor_in_view(c, e->rope);
    }
    _stream_insert(e, buffer::rope_len(e->rope), text);
    c->line = buffer::rope_newlines(e->rope);
    c->col = buffer::rope_line_len(e->rope, c->line);
    if (follow && c->height > 0) buffer::cursor_follow(c, e->rope);
}

void editor_insert_streamed(Editor* e, int64_t offset, std::string_view text, bool follow) {
    if (!e || !e->rope || !e->cursor || text.empty()) return;
    const buffer::Rope_Node* before = e->rope;
    auto offset_of = [&](int64_t line, int64_t col) {
        return buffer::rope_line_start(before, line) + col;
    };
    buffer::Cursor* c = e->cursor;
    int64_t main_at = offset_of(c->line, c->col);
    int64_t anchor_at = offset_of(e->visual_anchor_line, e->visual_anchor_col);
    std::pmr::vector<int64_t> others(app_memory::pool_resource());
    others.reserve(e->cursors.size());
    for (const buffer::Cursor& o : e->cursors) others.push_back(offset_of(o.line, o.col));
    bool keep_visible = follow && main_at >= offset && buffer::cursor_in_view(c, before);

    int64_t k = static_cast<int64_t>(text.size());
    _stream_insert(e, offset, text);

    if (auto p = _cursor_after_insert(e->rope, main_at, offset, k)) {
        c->line = p->line;
        c->col = p->col;
    }
    if (auto p = _cursor_after_insert(e->rope, anchor_at, offset, k)) {
        e->visual_anchor_line = p->line;
        e->visual_anchor_col = p->col;
    }
    // Offsets and cursors pair up by index, so the cursor list must not change across the
    // insertion.
    for (size_t i = 0; i < others.size(); ++i) {
        if (auto p = _cursor_after_insert(e->rope, others[i], offset, k)) {
            e->cursors[i].line = p->line;
            e->cursors[i].col = p->col;
        }
    }
    if (keep_visible) buffer::cursor_follow(c, e->rope);
}

std::optional<buffer::Line_Col> _cursor_after_insert(const buffer::Rope_Node* rope, int64_t p,
                                                     int64_t q, int64_t k) {
    // A cursor exactly at q moves: with q = 3 and k = 2, offset 3 becomes 5 while offset 2 stays.
    if (p < q) return std::nullopt;
    // Clamped, so that a stale cursor never lands past the last line's end.
    return buffer::line_col_of_offset(rope, std::min(p + k, buffer::rope_len(rope)));
}

} // namespace editor
