/*
 * Turns the hunks of the buffer's git diff into rows that show removed lines of the base, and
 * handles hiding them and moving between hunks. Toggling and clicks change flags and collapse
 * marks and set diff_dirty; editor_sync_diff_rows then recomputes the hunks, refills the table in
 * the editor's vrows if something moved, and points the cursor at it. Collapse marks are keyed by
 * a hunk's first base line, so they can survive edits that shift the buffer but mean nothing
 * against another base.
 */
#include "core/editor/diff_view.h"

#include <cstdio>
#include <new>

#include "core/buffer/cursor.h"
#include "core/buffer/fold.h"
#include "core/buffer/wrap.h"
#include "core/editor/status.h"

namespace editor {

namespace {

bool usable(const Editor* e) {
    return e->gitdiff.has_head && !e->gitdiff.disabled;
}

void recompute(Editor* e) {
    gitdiff::myers_diff(e->gitdiff, e->rope, e->edit_count);
}

int32_t deleted_count(const gitdiff::Hunk& h) {
    return h.old_end - h.old_start;
}

// A Deleted hunk has no line of its own in the buffer, so it is reached from the line above:
// new_start 6 gives 5, while 0 and 1 both give 0.
int64_t anchor_line(const gitdiff::Hunk& h) {
    if (h.kind == gitdiff::HunkKind::Deleted) return h.new_start <= 1 ? 0 : h.new_start - 1;
    return h.new_start;
}

bool collapsed(const Editor* e, int32_t base_line) {
    auto it = e->diff_collapsed.find(base_line);
    // A second click leaves the entry in place with the value false, so finding it is not enough.
    return it != e->diff_collapsed.end() && it->second;
}

void detach_rows(Editor* e) {
    e->cursor->vrows = nullptr;
    e->cursor->top_vrows = 0;
}

// False when memory ran out: the table is then left empty and still dirty.
bool rebuild_rows(Editor* e) {
    buffer::Vrows& v = e->vrows.rows;
    v.entries.clear();
    try {
        for (const gitdiff::Hunk& h : e->gitdiff.hunks) {
            if (deleted_count(h) <= 0 || collapsed(e, h.old_start)) continue;
            // A fold's head line stays visible, so only hunks behind it are left out.
            if (buffer::folds_is_hidden(&e->folds, h.new_start)) continue;
            buffer::vrows_push(&v, h.new_start, deleted_count(h), h.old_start);
        }
        buffer::vrows_finish(&v);
    } catch (const std::bad_alloc&) {
        v.entries.clear();
        // prefix has one element more than entries, so even an empty table keeps its leading 0.
        v.prefix.resize(1);
        v.prefix[0] = 0;
        return false;
    }
    e->vrows.rebuilds++;
    // Noted only after success: a failed build stays dirty and the next sync tries again.
    e->vrows.gitdiff_changes = e->gitdiff.generation;
    e->vrows.fold_changes = e->folds.changes;
    e->diff_dirty = false;
    return true;
}

} // namespace

Action inline_diff_toggle(Editor* e) {
    if (e->diff_on) {
        e->diff_on = false;
        editor_set_status(e, "inline diff off");
        return Action::None;
    }
    e->diff_on = true;
    e->diff_dirty = true;
    e->gitdiff.disabled = false;
    std::string_view base = "HEAD";
    if (e->diff_base_kind == Diff_Base_Kind::Revision && e->diff_base_name.len > 0)
        base = e->diff_base_name.view();
    // Fits the longest name: 19 bytes before it, 1023 of name, the bracket and the final zero make
    // 1044.
    char msg[1100];
    std::snprintf(msg, sizeof msg, "inline diff on (vs %.*s)", static_cast<int>(base.size()),
                  base.data());
    editor_set_status(e, msg);
    return Action::GitdiffRefresh;
}

void inline_diff_set_base(Editor* e, Diff_Base_Kind kind, std::string_view name) {
    e->diff_base_kind = kind;
    e->diff_base_name.set(name, 1023);
    e->diff_collapsed.clear();
    e->diff_dirty = true;
}

void inline_diff_reset(Editor* e) {
    e->diff_on = false;
    e->diff_base_kind = Diff_Base_Kind::Head;
    e->diff_base_name.clear();
    e->diff_collapsed.clear();
    e->diff_dirty = true;
    if (e->cursor) detach_rows(e);
}

bool editor_diff_gutter_click(Editor* e, int64_t line, int64_t vrow) {
    if (!usable(e)) return false;
    recompute(e);
    const gitdiff::Hunk* hit = nullptr;
    for (const gitdiff::Hunk& h : e->gitdiff.hunks) {
        // Virtual rows stand before new_start, so any row number from 0 up belongs to that hunk;
        // its value is not compared with the count.
        bool on_rows = deleted_count(h) > 0 && vrow >= 0 && line == h.new_start;
        bool on_lines = h.kind == gitdiff::HunkKind::Deleted
                            ? line == anchor_line(h)
                            : h.new_start <= line && line < h.new_end;
        if (on_rows || on_lines) {
            hit = &h;
            break;
        }
    }
    if (!hit) return false;
    if (e->diff_on) {
        // A missing mark is created as false, meaning shown, so the first click hides.
        bool& hidden = e->diff_collapsed[hit->old_start];
        hidden = !hidden;
    } else {
        e->diff_on = true;
        e->gitdiff.disabled = false;
        e->diff_collapsed.clear();
        for (const gitdiff::Hunk& h : e->gitdiff.hunks)
            if (deleted_count(h) > 0 && h.old_start != hit->old_start)
                e->diff_collapsed[h.old_start] = true;
    }
    e->diff_dirty = true;
    return true;
}

void hunk_toggle(Editor* e) {
    if (!editor_diff_gutter_click(e, e->cursor->line, -1))
        editor_set_status(e, "diff: no hunk here");
}

void hunk_jump(Editor* e, int64_t direction) {
    if (usable(e)) recompute(e);
    const auto& hunks = e->gitdiff.hunks;
    if (!usable(e) || hunks.empty()) {
        editor_set_status(e, "diff: no hunks");
        return;
    }
    const int64_t n = static_cast<int64_t>(hunks.size());
    const int64_t line = e->cursor->line;
    int64_t index = -1;
    if (direction >= 1) {
        // Relies on the hunks being in buffer order, so the first anchor past the cursor is the
        // nearest.
        for (int64_t i = 0; i < n && index < 0; ++i)
            if (anchor_line(hunks[i]) > line) index = i;
        if (index < 0) index = 0;
    } else {
        for (int64_t i = n - 1; i >= 0 && index < 0; --i)
            if (anchor_line(hunks[i]) < line) index = i;
        if (index < 0) index = n - 1;
    }
    buffer::cursor_set(e->cursor, e->rope, anchor_line(hunks[index]), 0, true);
    char msg[64];
    std::snprintf(msg, sizeof msg, "diff: hunk %lld/%lld", static_cast<long long>(index + 1),
                  static_cast<long long>(n));
    editor_set_status(e, msg);
}

void editor_sync_diff_rows(Editor* e) {
    if (!e->cursor) return;
    recompute(e);
    if (!e->diff_on || !usable(e)) {
        detach_rows(e);
        return;
    }
    bool rebuilt = false;
    if (e->diff_dirty || e->vrows.gitdiff_changes != e->gitdiff.generation ||
        e->vrows.fold_changes != e->folds.changes)
        rebuilt = rebuild_rows(e);
    buffer::Cursor* c = e->cursor;
    c->vrows = &e->vrows.rows;
    int64_t top_rows = buffer::vrows_at(c->vrows, c->top);
    if (c->top_vrows > top_rows) c->top_vrows = top_rows;
    if (c->top_vrows < 0) c->top_vrows = 0;
    // Scrolls only after a rebuild, so that a view moved away from the cursor is not pulled back
    // here at each draw.
    if (rebuilt && c->height > 0) {
        if (c->wrap_width > 0 || buffer::cursor_has_vrows(c))
            buffer::cursor_keep_visible_wrapped(c, e->rope);
        else
            buffer::cursor_keep_visible(c, e->rope);
    }
}

} // namespace editor
