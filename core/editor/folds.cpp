/*
 * Works out the gutter's fold markers and carries out the commands that open and close folds. For
 * markers, fold_markers_begin brings a per-editor memo of open brackets up to the buffer, and
 * fold_marker then answers line by line, catching up again if the text changed in between. For
 * closing, a region is looked up around a line, the cursors inside are moved to its head, and only
 * then are its lines hidden. The memo must be in step with the rope before it is read, since its
 * entries are stored by line number.
 */
#include "core/editor/folds.h"

#include <algorithm>

#include "core/buffer/cursor.h"
#include "core/buffer/fold.h"
#include "core/buffer/journal.h"
#include "core/editor/arena.h"
#include "core/editor/brackets.h"
#include "core/editor/comments.h"
#include "core/editor/editor.h"
#include "core/editor/indent.h"
#include "core/editor/line_states.h"
#include "core/editor/operators.h"
#include "core/editor/process_settings.h"
#include "core/editor/status.h"

namespace editor {

namespace {

bool starts_with_quote(const Editor* e, int64_t line) {
    return _line_starts_with_quote(e, line).quote;
}

bool starts_in_comment(const Fold_Markers& f, int64_t line) {
    // The first line has nothing before it that could have left a comment open. For the others,
    // the low bit of the lexer state at the line's start says whether a comment is still running.
    if (line <= 0 || line > f.last_line) return false;
    return line_state_lexer(_line_state_at(f.e, line, f.path_hash, &f.e->arena)) & 1;
}

// The memo covers at most this many lines; a line outside starts a new window around it.
constexpr int64_t opener_window = 4096;

// Moves the memo through one edit that replaced lines first..old_last by first..new_last; the
// values of those lines are no longer known.
void memo_apply(Fold_Opener_Memo& m, const buffer::Edit_Record& r) {
    auto& v = m.values;
    auto [first, old_last, new_last] = buffer::record_lines(r);
    int64_t size = static_cast<int64_t>(v.size());
    if (old_last < m.first) {
        m.first += new_last - old_last;
        return;
    }
    // The edit runs across the window's start, so the values after it can't be placed simply; all
    // are dropped.
    if (first < m.first) {
        v.clear();
        return;
    }
    int64_t a = first - m.first, b = old_last - m.first;
    if (a >= size) return;
    // The edit reaches past the known values, so only those before its first line survive.
    if (b >= size) {
        v.resize(static_cast<size_t>(a));
        return;
    }
    v.erase(v.begin() + a, v.begin() + b + 1);
    v.insert(v.begin() + a, static_cast<size_t>(new_last - first + 1), int8_t{-1});
    if (static_cast<int64_t>(v.size()) > opener_window)
        v.resize(static_cast<size_t>(opener_window));
}

// Brings the memo up to the buffer's text and path.
void sync_openers(Editor* e) {
    Fold_Opener_Memo& m = e->fold_openers;
    uint64_t hash = _path_hash(e);
    buffer::Rope_Tag root = buffer::rope_tag(e->rope);
    // Brackets are read according to the language, so a new path makes every value doubtful even
    // when the text is the same.
    if (hash != m.path_hash) {
        m.values.clear();
    } else if (root != m.root && !m.values.empty()) {
        buffer::Catch_Up walk = buffer::journal_catch_up(m.seq, m.root, buffer::edit_seq_now(),
                                                         root, [&](const buffer::Edit_Record& r) {
                                                             if (!m.values.empty())
                                                                 memo_apply(m, r);
                                                         });
        // If the recorded edits don't lead to the present rope, the line numbers can't be trusted
        // and the memo starts over.
        if (!walk.in_step || walk.root != root) m.values.clear();
    }
    m.path_hash = hash;
    m.root = root;
    m.seq = buffer::edit_seq_now();
}

// Whether the line leaves a bracket open at its end. The answer depends on the line's text and the
// language only, so it is kept until the line is edited. The memo is in step with the buffer.
bool leaves_opener(Editor* e, int64_t line) {
    Fold_Opener_Memo& m = e->fold_openers;
    // The memo already matches the buffer, so moving its sequence number forward lets the next
    // catch-up start from here.
    m.seq = buffer::edit_seq_now();
    if (m.values.empty() || line < m.first || line >= m.first + opener_window) {
        m.values.clear();
        m.first = std::max<int64_t>(0, line - opener_window / 4);
    }
    size_t at = static_cast<size_t>(line - m.first);
    if (at >= m.values.size()) m.values.resize(at + 1, int8_t{-1});
    // -1 means not yet known; 0 and 1 are kept answers. The scan runs only for lines that are
    // asked about.
    if (m.values[at] < 0) m.values[at] = _first_unclosed_opener(e, line).found ? 1 : 0;
    return m.values[at] == 1;
}

int marker(const Fold_Markers& f, int64_t line) {
    Editor* e = f.e;
    // The order matters. A hidden line shows nothing whatever it holds, and a closed head usually
    // leaves a bracket open too, so it has to be recognised before the opener test.
    if (buffer::folds_is_hidden(&e->folds, line)) return 0;
    if (buffer::folds_is_closed_head(&e->folds, line)) return 2;
    if (leaves_opener(e, line)) return 1;
    bool has_next = line < f.last_line;
    if (f.markdown)
        return starts_with_quote(e, line) && has_next && starts_with_quote(e, line + 1) &&
               !starts_with_quote(e, line - 1);
    // The next line's state first: it rules out almost every line.
    return has_next && starts_in_comment(f, line + 1) && !starts_in_comment(f, line);
}

void close_region(Editor* e, int64_t first, int64_t last, buffer::Fold_Kind kind) {
    // Moving the cursors first keeps any of them from ending up on a line that is about to be
    // hidden.
    _cursors_to_fold_head(e, first, last);
    buffer::folds_close(&e->folds, first, last, kind);
    buffer::cursor_set(e->cursor, e->rope, e->cursor->line, e->cursor->col, true);
}

} // namespace

Fold_Markers fold_markers_begin(Editor* e) {
    Fold_Markers f;
    if (!e || !e->rope) return f;
    sync_openers(e);
    f.e = e;
    f.root = buffer::rope_tag(e->rope);
    f.last_line = buffer::rope_newlines(e->rope);
    f.markdown = is_markdown_buffer(e);
    f.path_hash = e->fold_openers.path_hash;
    return f;
}

int fold_marker(Fold_Markers& f, int64_t line) {
    Editor* e = f.e;
    if (!e || !e->rope) return 0;
    // An edit made during the frame changes the rope's tag; beginning again also refreshes
    // last_line before the range check.
    if (buffer::rope_tag(e->rope) != f.root) f = fold_markers_begin(e);
    if (line < 0 || line > f.last_line) return 0;
    // Scratch memory taken while lexing is given back after each line, so painting many rows
    // doesn't pile it up.
    Arena_Region region = arena_begin(&e->arena);
    int m = marker(f, line);
    arena_end(region);
    return m;
}

int fold_marker_at(Editor* e, int64_t line) {
    Fold_Markers f = fold_markers_begin(e);
    return fold_marker(f, line);
}

bool fold_toggle_at_line(Editor* e, int64_t line) {
    if (!e || !e->rope || !e->cursor || line < 0 || line > buffer::rope_newlines(e->rope) ||
        buffer::folds_is_hidden(&e->folds, line))
        return false;
    bool done = false;
    if (buffer::folds_is_closed_head(&e->folds, line)) {
        done = buffer::folds_open_at(&e->folds, line);
    } else {
        Fold_Region r = _zig_enclosing_open(e, line, false);
        // Only a region that starts on the clicked line counts. A click on the second line of a
        // comment finds no head there and changes nothing.
        if (r.found && r.first == line) {
            _cursors_to_fold_head(e, line, r.last);
            if (buffer::folds_close(&e->folds, line, r.last, r.kind) &&
                buffer::folds_is_hidden(&e->folds, e->cursor->top)) {
                // The first visible line must not be a hidden one. A top of 2 inside a fold 0-3
                // becomes 0, without its offset into a wrapped line.
                e->cursor->top = buffer::folds_closed_start(&e->folds, e->cursor->top);
                e->cursor->top_sub = 0;
            }
            done = true;
        }
    }
    // The whole arena may be rewound only when neither an edit batch nor a temporary region is
    // using it.
    if (e->edit_depth == 0 && e->arena.temp_count == 0) e->arena.rewind(0);
    return done;
}

void _cursors_to_fold_head(Editor* e, int64_t start, int64_t end) {
    if (!e || !e->rope) return;
    auto onto_head = [&](buffer::Cursor* c) {
        if (c->line <= start || c->line > end) return;
        c->line = start;
        buffer::cursor_clamp_col(c, e->rope, true);
    };
    if (e->cursor) onto_head(e->cursor);
    for (buffer::Cursor& c : e->cursors) onto_head(&c);
    // Outside Visual mode the anchor has no meaning and is left alone. Its column may equal the
    // head's length, one past the last character.
    if (is_visual(e->mode) && e->visual_anchor_line > start && e->visual_anchor_line <= end) {
        e->visual_anchor_line = start;
        e->visual_anchor_col =
            std::min(e->visual_anchor_col, buffer::rope_line_len(e->rope, start));
    }
}

void _cmd_fold_toggle(Editor* e) {
    if (!e || !e->rope || !e->cursor) return;
    if (buffer::folds_is_closed_head(&e->folds, e->cursor->line))
        buffer::folds_open_at(&e->folds, e->cursor->line);
    else
        _cmd_fold_close(e);
}

void _cmd_fold_open(Editor* e) {
    if (!e || !e->cursor) return;
    if (!buffer::folds_open_at(&e->folds, e->cursor->line))
        editor_set_status(e, "no fold under cursor");
}

void _cmd_fold_close(Editor* e) {
    if (!e || !e->rope || !e->cursor) return;
    // The region may begin above the cursor, in which case close_region takes the cursor up to its
    // head.
    Fold_Region r = _zig_enclosing_open(e, e->cursor->line, true);
    if (!r.found) {
        editor_set_status(e, "no fold region here");
        return;
    }
    close_region(e, r.first, r.last, r.kind);
}

void _cmd_fold_open_all(Editor* e) {
    if (e) buffer::folds_clear(&e->folds);
}

void _cmd_fold_create(Editor* e) {
    if (!e) return;
    if (is_visual(e->mode) && e->rope && e->cursor) {
        // The anchor can lie on either side of the cursor. A selection within one line creates no
        // fold, since nothing would be hidden, but Visual mode is still left.
        int64_t first = std::min(e->visual_anchor_line, e->cursor->line);
        int64_t last = std::max(e->visual_anchor_line, e->cursor->line);
        if (last > first) close_region(e, first, last, buffer::Fold_Kind::Manual);
        _leave_visual(e);
        return;
    }
    e->mode = Mode::Normal;
}

} // namespace editor
