/*
 * Adds, removes and moves the secondary cursors and keeps them valid while text changes. A command
 * that edits at several cursors takes them from _next_cursor_by_offset, greatest offset first, so
 * an edit does not disturb the cursors still waiting. The cursors already handled lie at or after
 * the edit, and the _shift and _cursors_after helpers move those, picked out by the Processed
 * flags. Commands that edit only at the view cursor instead replay the edit journal over the
 * secondaries. Clamping and deduplication then bring the list back to distinct positions inside
 * the text.
 */
#include "core/editor/cursors.h"

#include <algorithm>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rows.h"
#include "core/editor/editor.h"
#include "core/editor/motions.h"
#include "core/editor/status.h"

namespace editor {

namespace {

using buffer::Cursor;

int64_t offset_of(const Editor* e, const Cursor& c) {
    return buffer::cursor_offset(&c, e->rope);
}

// Flags go by index, with the view cursor at index n, so the cursor list must not grow, shrink or
// be reordered during a walk. The bounds keep i and n inside the max_secondary_cursors + 1 flags.
template <class F>
void each_processed(Editor* e, const Processed& done, const Cursor* except, F f) {
    size_t n = e->cursors.size();
    for (size_t i = 0; i < n && i < max_secondary_cursors; ++i)
        if (done.flags[i] && &e->cursors[i] != except) f(e->cursors[i]);
    if (n <= max_secondary_cursors && done.flags[n] && e->cursor != except) f(*e->cursor);
}

} // namespace

Cursor _new_secondary(const Editor* e, int64_t line, int64_t col) {
    Cursor c;
    const Cursor* p = e->cursor;
    c.line = line;
    c.col = col;
    c.top = 0;
    c.top_sub = 0;
    c.height = 0;
    c.top_vrows = 0;
    if (p) {
        c.wrap_width = p->wrap_width;
        c.tab_width = p->tab_width;
        c.folds = p->folds;
        c.vrows = p->vrows;
        c.keep_out_of_indent = p->keep_out_of_indent;
    }
    return c;
}

// Works as a toggle: a position that already has a secondary cursor loses it. A position on the
// view cursor changes nothing. The search comes before the limit check, so a full list can still
// be reduced.
void editor_add_cursor_at(Editor* e, int64_t line, int64_t col) {
    if (!e || !e->rope || !e->cursor) return;
    line = std::clamp<int64_t>(line, 0, buffer::rope_newlines(e->rope));
    Cursor probe = _new_secondary(e, line, std::max<int64_t>(col, 0));
    // Clamping comes before the comparisons, so a request past the end of a line matches a cursor
    // already at the place where it would land.
    buffer::cursor_clamp_col(&probe, e->rope, e->mode != Mode::Insert);
    if (probe.line == e->cursor->line && probe.col == e->cursor->col) return;
    int64_t at = offset_of(e, probe);
    for (size_t i = 0; i < e->cursors.size(); ++i) {
        if (offset_of(e, e->cursors[i]) == at) {
            e->cursors.erase(e->cursors.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
    if (e->cursors.size() < max_secondary_cursors) e->cursors.push_back(probe);
}

namespace {

// The view cursor moves and leaves a secondary at its old place, so repeated calls grow a column
// of cursors.
void add_vertical(Editor* e, int64_t dir) {
    if (!e || !e->rope || !e->cursor) return;
    Cursor* p = e->cursor;
    int64_t target = p->line + dir;
    if (target < 0 || target > buffer::rope_newlines(e->rope)) return;
    for (size_t i = 0; i < e->cursors.size(); ++i) {
        if (e->cursors[i].line != target) continue;
        e->cursors.erase(e->cursors.begin() + static_cast<std::ptrdiff_t>(i));
        dir < 0 ? buffer::cursor_row_up(p, e->rope) : buffer::cursor_row_down(p, e->rope);
        return;
    }
    if (e->cursors.size() >= max_secondary_cursors) return;
    e->cursors.push_back(_new_secondary(e, p->line, p->col));
    dir < 0 ? buffer::cursor_row_up(p, e->rope) : buffer::cursor_row_down(p, e->rope);
}

} // namespace

void _add_cursor_above(Editor* e) {
    add_vertical(e, -1);
}

void _add_cursor_below(Editor* e) {
    add_vertical(e, 1);
}

void _add_cursor_word_next(Editor* e) {
    if (!e || !e->rope || !e->cursor) return;
    if (e->cursors.size() >= max_secondary_cursors) {
        editor_set_status(e, "E: cursor limit reached");
        return;
    }
    Cursor* p = e->cursor;
    int64_t len = buffer::rope_len(e->rope);
    // An offset at the very end of the text has no byte under it, so the last byte is used; empty
    // text is handled apart because len - 1 would be -1.
    Word_Bounds w = len ? _word_bounds(e, std::min(offset_of(e, *p), len - 1)) : Word_Bounds{};
    if (!w.found) {
        editor_set_status(e, "E: no word under cursor");
        return;
    }
    std::pmr::string word =
        buffer::rope_substring(e->rope, w.start, w.end - w.start, app_memory::pool_resource());
    int64_t n = w.end - w.start;
    // Searching from the word's last byte keeps the word under the cursor from being the first
    // match found.
    buffer::Line_Col from = buffer::line_col_of_offset(e->rope, w.end - 1);
    buffer::Find_Result first;
    // Bounds the loop in case the first match never comes round again.
    int64_t tries = buffer::rope_line_count(e->rope) + 2;
    for (int64_t i = 0; i < tries; ++i) {
        buffer::Find_Result m = buffer::rope_find_next(e->rope, from.line, from.col, word);
        if (!m.found) {
            editor_set_status(e, "E: no more occurrences");
            return;
        }
        // Meeting the first match again means the search has gone round the whole text without
        // finding a free one.
        if (first.found && m.line == first.line && m.col == first.col) break;
        if (!first.found) first = m;
        from = {m.line, m.col};
        int64_t s = buffer::rope_line_start(e->rope, m.line) + m.col;
        // Whole words only: for "foo", the match in "foobar" has a word byte right after it and is
        // skipped.
        if (is_word_byte(_byte_at(e->rope, s - 1)) || is_word_byte(_byte_at(e->rope, s + n)))
            continue;
        // A cursor anywhere inside the match counts as holding it, not just one at its start.
        auto holds = [&](const Cursor& c) {
            return c.line == m.line && c.col >= m.col && c.col < m.col + n;
        };
        if (holds(*p) || std::any_of(e->cursors.begin(), e->cursors.end(), holds)) continue;
        // The old position must be saved before cursor_set moves the view cursor to the match.
        e->cursors.push_back(_new_secondary(e, p->line, p->col));
        buffer::cursor_set(p, e->rope, m.line, m.col, true);
        buffer::cursor_center_view(p);
        p->top_sub = 0;
        p->top_vrows = 0;
        return;
    }
    editor_set_status(e, "E: no free occurrence");
}

// The returned pointer points into e->cursors or at the view cursor, so it is good only while that
// list is not resized.
Cursor* _next_cursor_by_offset(Editor* e, Processed& done) {
    size_t n = e->cursors.size();
    if (n > max_secondary_cursors) n = max_secondary_cursors;
    Cursor* best = nullptr;
    size_t best_index = 0;
    int64_t best_off = -1;
    if (e->cursor && !done.flags[n]) {
        int64_t off = offset_of(e, *e->cursor);
        if (off >= 0) {
            best = e->cursor;
            best_index = n;
            best_off = off;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (done.flags[i]) continue;
        int64_t off = offset_of(e, e->cursors[i]);
        // Only a strictly greater offset replaces the best so far, which is what lets the view
        // cursor win a tie.
        if (!best || off > best_off) {
            best = &e->cursors[i];
            best_index = i;
            best_off = off;
        }
    }
    if (best) done.flags[best_index] = true;
    return best;
}

void _dedupe_cursors(Editor* e) {
    // Every typed key comes here; with no secondary cursors there is nothing to compare.
    if (!e || !e->cursor || e->cursors.empty()) return;
    // Built with the list's own allocator because the swap at the end needs matching ones. The
    // view cursor's position counts as taken, and of equal secondaries the first one stays.
    Pool_Vector<Cursor> kept(e->cursors.get_allocator());
    int64_t primary = offset_of(e, *e->cursor);
    for (const Cursor& c : e->cursors) {
        int64_t off = offset_of(e, c);
        bool dup = off == primary || std::any_of(kept.begin(), kept.end(), [&](const Cursor& k) {
                       return offset_of(e, k) == off;
                   });
        if (!dup) kept.push_back(c);
    }
    e->cursors.swap(kept);
}

// For commands that act on whole lines, where two cursors on a line would act twice. Secondaries
// on the view cursor's line are dropped; on other lines the smallest column is kept, so (2,5) and
// (2,1) become (2,1).
void _one_cursor_per_line(Editor* e) {
    if (!e || !e->cursor) return;
    Pool_Vector<Cursor> kept(e->cursors.get_allocator());
    for (const Cursor& c : e->cursors) {
        if (c.line == e->cursor->line) continue;
        auto same = std::find_if(kept.begin(), kept.end(),
                                 [&](const Cursor& k) { return k.line == c.line; });
        if (same != kept.end())
            same->col = std::min(same->col, c.col);
        else
            kept.push_back(c);
    }
    e->cursors.swap(kept);
}

void _shift_cursors_on_line(Editor* e, const Processed& done, int64_t line, int64_t col,
                            int64_t delta, const Cursor* except) {
    each_processed(e, done, except, [&](Cursor& c) {
        // A cursor exactly at col stays put; only those beyond it move by delta, which may be
        // negative.
        if (c.line == line && c.col > col) c.col += delta;
    });
}

void _cursors_after_join(Editor* e, const Processed& done, int64_t line, int64_t base_col,
                         int64_t removed, const Cursor* except) {
    each_processed(e, done, except, [&](Cursor& c) {
        if (c.line == line + 1) {
            c.line = line;
            // removed is the number of bytes dropped from the start of the joined line. With
            // base_col 5 and removed 2, column 4 becomes 7, while column 1, inside the dropped
            // part, stops at 5.
            c.col = std::max(base_col, base_col + (c.col - removed));
        } else if (c.line > line + 1) {
            c.line -= 1;
        }
    });
}

void _cursors_after_line_delete(Editor* e, const Processed& done, int64_t line,
                                const Cursor* except) {
    each_processed(e, done, except, [&](Cursor& c) {
        if (c.line > line) c.line -= 1;
    });
}

void _cursors_after_break(Editor* e, const Processed& done, int64_t line, int64_t col,
                          int64_t new_col, const Cursor* except) {
    each_processed(e, done, except, [&](Cursor& c) {
        if (c.line > line) {
            c.line += 1;
        } else if (c.line == line && c.col >= col) {
            c.line += 1;
            // Keeps the distance from the break: for a break at column 3 with new_col 2, a cursor
            // at column 5 goes to column 4 of the next line.
            c.col = new_col + (c.col - col);
        }
    });
}

void _insert_at_cursors(Editor* e, std::string_view text) {
    if (!e || !e->rope || !e->cursor || text.empty()) return;
    int64_t n = static_cast<int64_t>(text.size());
    int64_t newlines = std::count(text.begin(), text.end(), '\n');
    // Bytes after the last newline, 1 for "x\ny". Used only when the text has a newline.
    int64_t tail = static_cast<int64_t>(text.size() - 1 - text.rfind('\n'));
    _dedupe_cursors(e);
    Processed done;
    while (Cursor* c = _next_cursor_by_offset(e, done)) {
        // Saved first, because cursor_set below overwrites the cursor's line and column and the
        // shift needs the place of insertion.
        int64_t at = offset_of(e, *c), line = c->line, col = c->col;
        e->rope = buffer::rope_insert(e->rope, at, text, rope_alloc(e));
        e->modified = true;
        buffer::Line_Col after = buffer::line_col_of_offset(e->rope, at + n);
        buffer::cursor_set(c, e->rope, after.line, after.col, false);
        each_processed(e, done, c, [&](Cursor& h) {
            if (h.line > line) {
                h.line += newlines;
            } else if (h.line == line && h.col >= col) {
                // With "ab" typed at columns 1 and 4, the later cursor ends at 6 and then moves to
                // 8 when the earlier one inserts. With "x\ny" inserted at column 2, a handled
                // cursor at column 5 goes to 1 + 3 = 4 on the next line.
                h.col = newlines ? tail + (h.col - col) : h.col + n;
                h.line += newlines;
            }
        });
    }
    _dedupe_cursors(e);
}

namespace {

// Where a position ends up after one journal record, as marks follow edits.
void follow_record(const buffer::Edit_Record& r, int64_t& line, int64_t& col) {
    auto before = [](int64_t l, int64_t c, int64_t l2, int64_t c2) {
        return l < l2 || (l == l2 && c < c2);
    };
    if (before(line, col, r.start_line, r.start_col)) return;
    if (before(line, col, r.old_end_line, r.old_end_col)) {
        line = r.start_line;
        col = r.start_col;
        return;
    }
    if (line == r.old_end_line) {
        col = buffer::record_new_end_col(r) + (col - r.old_end_col);
        line = buffer::record_new_end_line(r);
    } else {
        line += buffer::record_line_delta(r);
    }
}

} // namespace

// Records are applied to each cursor in the order the journal hands them over, as each one
// describes the text left by those before it. The clamp runs whatever was replayed, so the cursors
// end up inside the text.
void _secondaries_follow_edits(Editor* e, buffer::Journal_Reader from) {
    if (!e || !e->rope || e->cursors.empty()) return;
    buffer::journal_catch_up(from.last_seq, from.root, buffer::edit_seq_now(),
                             buffer::rope_tag(e->rope), [&](const buffer::Edit_Record& r) {
                                 for (Cursor& c : e->cursors) follow_record(r, c.line, c.col);
                             });
    _secondaries_clamp(e);
}

void _secondaries_clamp(Editor* e) {
    if (!e || !e->rope || e->cursors.empty()) return;
    int64_t last = buffer::rope_newlines(e->rope);
    for (Cursor& c : e->cursors) {
        c.line = std::clamp<int64_t>(c.line, 0, last);
        buffer::cursor_clamp_col(&c, e->rope, e->mode != Mode::Insert);
    }
    // Clamping can push two cursors onto one spot, for instance when the lines they were on are
    // gone, so duplicates are dropped last.
    _dedupe_cursors(e);
}

} // namespace editor
