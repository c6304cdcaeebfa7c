/*
 * Turns keyboard operators into edits of the text rope that the Editor holds. A multi-cursor
 * command typically merges its cursors, takes them from the greatest offset down, edits at one,
 * then passes the shift on to the cursors already handled; the low-to-high part of the text thus
 * stays put while work goes on. The edits go through two small helpers that store the new rope
 * root and mark the buffer modified. The undo snapshot has to come before the first edit and the
 * yank before the text it copies is erased. Visual operators work from the anchor and the view
 * cursor, and read the mode, so the mode changes last.
 */
#include "core/editor/operators.h"

#include "core/editor/swap.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/utf8.h"
#include "core/editor/cursors.h"
#include "core/editor/editor.h"
#include "core/editor/indent.h"
#include "core/editor/line_states.h"
#include "core/editor/motions.h"
#include "core/editor/register.h"
#include "core/editor/status.h"
#include "core/editor/undo.h"

namespace editor {

namespace {

using buffer::Cursor;

// Longest indentation, in bytes, carried over to a new line; deeper indentation is copied only in
// part.
constexpr int64_t max_indent_copy = 256;
// Limit in bytes on what opening a line below inserts. One line feed and 256 copied bytes leave
// 254 for the extra indent unit before the text is cut.
constexpr size_t max_open_line_insert = 511;

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

int64_t offset_of(Editor* e, const Cursor* c) {
    return buffer::cursor_offset(c, e->rope);
}

// The rope root is replaced by the edit, so offsets and line starts worked out earlier may be
// stale afterwards. A length of zero or less does nothing and leaves `modified` alone, which lets
// callers pass empty ranges.
void erase(Editor* e, int64_t at, int64_t n) {
    if (n <= 0) return;
    e->rope = buffer::rope_delete(e->rope, at, n, rope_alloc(e));
    e->modified = true;
}

void insert(Editor* e, int64_t at, std::string_view text) {
    if (text.empty()) return;
    e->rope = buffer::rope_insert(e->rope, at, text, rope_alloc(e));
    e->modified = true;
}

bool is_main(Editor* e, const Cursor* c) {
    return c == e->cursor;
}

bool is_space_or_tab(int b) {
    return b == ' ' || b == '\t';
}

// A negative byte value counts as no continuation, so scans stop there.
bool is_continuation_at(Editor* e, int64_t at) {
    int b = _byte_at(e->rope, at);
    return b >= 0 && buffer::utf8::is_continuation(static_cast<uint8_t>(b));
}

// The end of the cursor's line: its line feed, or the text length on the last line.
int64_t line_end(Editor* e, int64_t line) {
    return buffer::rope_line_range(e->rope, line).second;
}

// The result is a copy in the pool, so it stays valid while the rope is edited.
std::pmr::string indent_of(Editor* e, int64_t line) {
    int64_t n = std::min(buffer::line_indent_len(e->rope, line), max_indent_copy);
    return buffer::rope_substring(e->rope, buffer::rope_line_start(e->rope, line), n, pool());
}

// Detected afresh each time: the cached style belongs to the engine-owned indentation.
std::string indent_unit(const Editor* e) {
    Indent_Style style = _detect_indent(e);
    if (style.tabs) return "\t";
    // A width of zero or less falls back to four spaces.
    return std::string(static_cast<size_t>(style.width > 0 ? style.width : 4), ' ');
}

bool usable(Editor* e) {
    return e && e->rope && e->cursor;
}

// Places a cursor at an offset with the Insert rule (a change may leave it at the end of the
// text, where the Normal rule would pull it back over the last character).
void place_insert(Editor* e, Cursor* c, int64_t offset) {
    buffer::Line_Col lc = buffer::line_col_of_offset(e->rope, offset);
    buffer::cursor_set(c, e->rope, lc.line, lc.col, false);
}

// Marks the snapshot as taken because the change has already pushed one: the removal and the
// typing that follows are then undone together. Callers must have pushed before they get here.
void enter_insert_after_change(Editor* e) {
    e->insert_undo_taken = true;
    e->mode = Mode::Insert;
}

} // namespace

// The flag belongs to the caller and spans all cursors of one command. Call this just before the
// first edit at a cursor, when it is certain that something will change; a command that finds
// nothing to do then leaves no empty undo step.
void _snapshot_once(Editor* e, bool& taken) {
    if (taken) return;
    _push_undo(e);
    taken = true;
}

void _enter_insert(Editor* e) {
    if (!e->insert_undo_taken) {
        _push_undo(e);
        e->insert_undo_taken = true;
    }
    e->mode = Mode::Insert;
}

void _leave_visual(Editor* e) {
    // Operators that switch on the mode have to run before this.
    e->mode = e->visual_from_results ? Mode::Results : Mode::Normal;
    e->visual_from_results = false;
}

// Not ok at a line feed or outside the text, so callers cannot join lines by accident. Otherwise
// counts the lead byte and its continuation bytes: 1 for "a", 2 for "é". The offset has to be at
// the start of a character, or only the rest of it is counted.
Char_Len _char_len_on_line(Editor* e, int64_t p) {
    int64_t len = buffer::rope_len(e->rope);
    if (p < 0 || p >= len || _byte_at(e->rope, p) == '\n') return {};
    int64_t n = 1;
    while (p + n < len && is_continuation_at(e, p + n)) ++n;
    return {true, n};
}

// x --------------------------------------------------------------------------------------------

namespace {

// x and s at every cursor; answers whether anything was deleted.
bool delete_chars(Editor* e, bool& snap, bool normal) {
    _dedupe_cursors(e);
    bool any = false;
    Processed done;
    while (Cursor* c = _next_cursor_by_offset(e, done)) {
        int64_t p = offset_of(e, c);
        Char_Len cl = _char_len_on_line(e, p);
        if (!cl.ok) continue;
        _snapshot_once(e, snap);
        // Only the view cursor fills the register, and it has to do so before the bytes are gone.
        if (is_main(e, c)) _yank_bytes(e, p, cl.length, false);
        // Kept from before the clamp, which may move the cursor. In "abc" with the cursor on "c",
        // x clamps column 2 to 1, yet the other cursors must shift relative to 2.
        int64_t col = c->col;
        erase(e, p, cl.length);
        buffer::cursor_clamp_col(c, e->rope, normal);
        _shift_cursors_on_line(e, done, c->line, col, -cl.length, c);
        any = true;
    }
    // Deleting the text between two cursors can bring them to the same place.
    _dedupe_cursors(e);
    return any;
}

} // namespace

void _cmd_delete_char_forward(Editor* e) {
    if (!usable(e) || _refuse_read_only(e)) return;
    bool snap = false;
    delete_chars(e, snap, true);
}

void _cmd_substitute_char(Editor* e) {
    if (!usable(e) || _refuse_read_only(e)) return;
    bool snap = false;
    delete_chars(e, snap, false);
    // On an empty line nothing was deleted and no snapshot exists, but the typing to come still
    // needs one.
    if (!snap && !e->insert_undo_taken) _push_undo(e);
    enter_insert_after_change(e);
}

// D --------------------------------------------------------------------------------------------

int64_t _delete_to_line_end(Editor* e, Cursor* c, bool& snap) {
    int64_t p = offset_of(e, c), end = line_end(e, c->line);
    if (p >= end) return 0;
    _snapshot_once(e, snap);
    if (is_main(e, c)) _yank_bytes(e, p, end - p, false);
    erase(e, p, end - p);
    buffer::cursor_clamp_col(c, e->rope, true);
    return end - p;
}

void _cmd_delete_to_line_end(Editor* e) {
    if (!usable(e) || _refuse_read_only(e)) return;
    // Two cursors on one line would cut overlapping tails, so one per line is kept.
    _one_cursor_per_line(e);
    bool snap = false;
    Processed done;
    while (Cursor* c = _next_cursor_by_offset(e, done)) _delete_to_line_end(e, c, snap);
    _dedupe_cursors(e);
}

// dd -------------------------------------------------------------------------------------------

void _delete_line(Editor* e, Cursor* c) {
    int64_t s = buffer::rope_line_start(e->rope, c->line), end;
    if (c->line < buffer::rope_newlines(e->rope)) {
        end = buffer::rope_line_start(e->rope, c->line + 1);
    } else {
        end = buffer::rope_len(e->rope);
        if (s > 0) --s;
    }
    erase(e, s, end - s);
    buffer::cursor_clamp_to_buffer(c, e->rope);
    buffer::cursor_clamp_col(c, e->rope, true);
}

void _cmd_delete_line(Editor* e) {
    if (!usable(e) || _refuse_read_only(e)) return;
    _push_undo(e);
    // The register takes the view cursor's line alone, whatever the number of cursors, and takes
    // it before any line is removed.
    _yank_lines(e, e->cursor->line, e->cursor->line);
    // A second cursor on the same line number would delete the following line too.
    _one_cursor_per_line(e);
    Processed done;
    while (Cursor* c = _next_cursor_by_offset(e, done)) {
        // Saved because `_delete_line` may clamp the cursor onto another line.
        int64_t line = c->line;
        _delete_line(e, c);
        _cursors_after_line_delete(e, done, line, c);
    }
    // A cursor whose line was the last one may now stand on a shorter line that was deleted after
    // it: every cursor is put back onto the text.
    buffer::cursor_clamp_to_buffer(e->cursor, e->rope);
    buffer::cursor_clamp_col(e->cursor, e->rope, true);
    _secondaries_clamp(e);
}

// J --------------------------------------------------------------------------------------------

Join_Result _join_lines(Editor* e, Cursor* c, bool& snap) {
    int64_t l = c->line;
    if (l >= buffer::rope_newlines(e->rope)) return {};
    _snapshot_once(e, snap);
    // The old length must be read before the cut, since the line grows by the joined text.
    int64_t old_len = buffer::rope_line_len(e->rope, l);
    int64_t b = line_end(e, l);
    int64_t next = buffer::rope_line_start(e->rope, l + 1);
    while (is_space_or_tab(_byte_at(e->rope, next))) ++next;
    erase(e, b, next - b);
    int64_t col = old_len;
    // No space is added at the very start of the text, after a blank, or when nothing follows on
    // the joined line, so joining an empty line leaves no trailing blank.
    if (b > 0 && b < buffer::rope_len(e->rope) && !is_space_or_tab(_byte_at(e->rope, b - 1)) &&
        _byte_at(e->rope, b) != '\n') {
        insert(e, b, " ");
        ++col;
    }
    buffer::cursor_set(c, e->rope, l, std::max<int64_t>(old_len - 1, 0), true);
    return {true, l, col, next - b - 1};
}

void _cmd_join_lines(Editor* e) {
    if (!usable(e) || _refuse_read_only(e)) return;
    _one_cursor_per_line(e);
    bool snap = false;
    Processed done;
    while (Cursor* c = _next_cursor_by_offset(e, done)) {
        Join_Result r = _join_lines(e, c, snap);
        if (r.joined) _cursors_after_join(e, done, r.line, r.col, r.removed, c);
    }
    _dedupe_cursors(e);
}

// ~ --------------------------------------------------------------------------------------------

namespace {

// Changes ASCII letters only. Other bytes, those of multi-byte UTF-8 characters included, pass
// through, so the length stays the same.
char flip_case(char ch) {
    if (ch >= 'a' && ch <= 'z') return static_cast<char>(ch - 'a' + 'A');
    if (ch >= 'A' && ch <= 'Z') return static_cast<char>(ch - 'A' + 'a');
    return ch;
}

// Works on a half-open range and replaces it with text of equal length, so offsets outside it stay
// valid. A range without letters is left untouched.
void flip_range(Editor* e, int64_t from, int64_t to) {
    to = std::min(to, buffer::rope_len(e->rope));
    if (from >= to) return;
    std::pmr::string text = buffer::rope_substring(e->rope, from, to - from, pool());
    std::pmr::string flipped(text);
    for (char& ch : flipped) ch = flip_case(ch);
    if (flipped == text) return;
    erase(e, from, to - from);
    insert(e, from, flipped);
}

} // namespace

void _toggle_case_at(Editor* e, Cursor* c, bool& snap) {
    int64_t p = offset_of(e, c);
    int b = _byte_at(e->rope, p);
    char ch = static_cast<char>(b);
    // Bytes without another case take no snapshot and cause no edit, but the cursor still steps
    // right below.
    if (b >= 0 && flip_case(ch) != ch) {
        _snapshot_once(e, snap);
        erase(e, p, 1);
        insert(e, p, std::string(1, flip_case(ch)));
    }
    _move_right(e, c);
}

void _toggle_case_visual(Editor* e) {
    int64_t top = std::min(e->visual_anchor_line, e->cursor->line);
    int64_t bottom = std::max(e->visual_anchor_line, e->cursor->line);
    switch (e->mode) {
    case Mode::Visual_Line:
        flip_range(e, buffer::rope_line_start(e->rope, top), line_end(e, bottom));
        break;
    case Mode::Visual_Block: {
        int64_t left = std::min(e->visual_anchor_col, e->cursor->col);
        // The right column is inclusive, hence the `right + 1` below. Both ends are cut to the
        // line length: columns 2 to 5 on a line of 4 bytes flip bytes 2 and 3, and a line of 1
        // byte gives an empty range.
        int64_t right = std::max(e->visual_anchor_col, e->cursor->col);
        for (int64_t line = top; line <= bottom; ++line) {
            int64_t s = buffer::rope_line_start(e->rope, line);
            int64_t n = buffer::rope_line_len(e->rope, line);
            flip_range(e, s + std::min(left, n), s + std::min(right + 1, n));
        }
        break;
    }
    case Mode::Visual: {
        Visual_Span v = _visual_char_span(e);
        flip_range(e, v.start, v.end);
        break;
    }
    default: return;
    }
    e->modified = true;
}

void _cmd_toggle_case(Editor* e) {
    if (!usable(e) || _refuse_read_only(e)) return;
    if (e->mode == Mode::Visual || e->mode == Mode::Visual_Line || e->mode == Mode::Visual_Block) {
        _push_undo(e);
        // The cursor is put back where it was and the mode is not changed, so the selection stays
        // active.
        int64_t line = e->cursor->line, col = e->cursor->col;
        _toggle_case_visual(e);
        buffer::cursor_set(e->cursor, e->rope, line, col, true);
        return;
    }
    _dedupe_cursors(e);
    bool snap = false;
    Processed done;
    while (Cursor* c = _next_cursor_by_offset(e, done)) _toggle_case_at(e, c, snap);
    _dedupe_cursors(e);
}

// r --------------------------------------------------------------------------------------------

Replace_Result _replace_char(Editor* e, Cursor* c, char32_t rune, bool& snap) {
    int64_t p = offset_of(e, c);
    Char_Len cl = _char_len_on_line(e, p);
    if (!cl.ok) return {};
    _snapshot_once(e, snap);
    std::string enc = _encode_rune(rune);
    erase(e, p, cl.length);
    insert(e, p, enc);
    return {true, static_cast<int64_t>(enc.size()) - cl.length};
}

void _cmd_replace_char(Editor* e, char32_t rune) {
    // Control characters are turned away, a line feed among them, so a replacement cannot split a
    // line.
    if (!usable(e) || rune < 0x20 || _refuse_read_only(e)) return;
    _dedupe_cursors(e);
    bool snap = false;
    Processed done;
    while (Cursor* c = _next_cursor_by_offset(e, done)) {
        Replace_Result r = _replace_char(e, c, rune, snap);
        if (r.replaced) _shift_cursors_on_line(e, done, c->line, c->col, r.delta, c);
    }
    _dedupe_cursors(e);
}

// The change commands ---------------------------------------------------------------------------

namespace {

// Half-open byte range; when both ends are equal nothing is removed, but the cursor is still
// placed at `from`.
struct Span {
    int64_t from = 0, to = 0;
};

// One change at every cursor, from the greatest offset down: `span_at` names the text to remove
// at a cursor (it may move the cursor), the view cursor's text goes to the register, and every
// cursor ends at the start of its span with the Insert rule, in Insert mode.
template <class Span_At> void change_at_every_cursor(Editor* e, Span_At span_at) {
    // Pushed even if every span turns out empty, because Insert mode follows and relies on this
    // snapshot.
    _push_undo(e);
    _dedupe_cursors(e);
    // Where a handled cursor must end up. It is kept as an offset because later edits, at smaller
    // offsets, still move it.
    struct Placed {
        Cursor* cursor;
        int64_t offset;
    };
    std::vector<Placed> placed;
    placed.reserve(max_secondary_cursors + 1);
    Processed done;
    while (Cursor* c = _next_cursor_by_offset(e, done)) {
        Span span = span_at(c);
        if (span.from < span.to) {
            if (is_main(e, c)) _yank_bytes(e, span.from, span.to - span.from, false);
            erase(e, span.from, span.to - span.from);
            // Moves the recorded offsets over the text just removed. After cutting [4, 7), offset
            // 10 becomes 7, offset 5 falls back to 4, and offset 4 stays.
            for (Placed& p : placed)
                p.offset = p.offset >= span.to    ? p.offset - (span.to - span.from)
                           : p.offset > span.from ? span.from
                                                  : p.offset;
        }
        placed.push_back({c, span.from});
    }
    // Placed only when all edits are done, since line and column are worked out from the final
    // rope.
    for (const Placed& p : placed) place_insert(e, p.cursor, p.offset);
    enter_insert_after_change(e);
    // Merging has to wait until here: the pointers in `placed` refer to the cursors.
    _dedupe_cursors(e);
}

} // namespace

void _cmd_change_line(Editor* e) {
    if (!usable(e) || _refuse_read_only(e)) return;
    // The span covers the whole line, so a second cursor on it would have nothing left to change.
    _one_cursor_per_line(e);
    change_at_every_cursor(e, [&](Cursor* c) {
        return Span{buffer::rope_line_start(e->rope, c->line), line_end(e, c->line)};
    });
}

void _cmd_change_to_line_end(Editor* e) {
    if (!usable(e) || _refuse_read_only(e)) return;
    change_at_every_cursor(e, [&](Cursor* c) {
        int64_t p = offset_of(e, c);
        // The line feed is left out, so the line itself survives; `max` keeps the span from
        // running backwards.
        return Span{p, std::max(p, line_end(e, c->line))};
    });
}

void _cmd_change_word(Editor* e, Command change) {
    if (!usable(e) || _refuse_read_only(e)) return;
    change_at_every_cursor(e, [&](Cursor* c) {
        // The starting offset is taken before the motions below move the cursor.
        int64_t g = offset_of(e, c), len = buffer::rope_len(e->rope);
        switch (change) {
        case Command::ChangeWordForward:
        case Command::ChangeWordBigForward: {
            if (g >= len) return Span{g, g};
            // Running off the end takes the last word whole, not all of it but its last character.
            int64_t f = change == Command::ChangeWordForward ? _word_forward_target(e->rope, g)
                                                             : _bigword_forward_target(e->rope, g);
            return Span{g, std::max(g, std::min(f, len))};
        }
        case Command::ChangeWordBackward:
        case Command::ChangeWordBigBackward: {
            // The motion moves the real cursor, and its new offset becomes the start of the span.
            // At the start of the text it cannot move, and the span is empty.
            change == Command::ChangeWordBackward ? _word_backward(e, c) : _bigword_backward(e, c);
            int64_t h = offset_of(e, c);
            return h < g ? Span{h, g} : Span{h, h};
        }
        case Command::ChangeWordEnd:
        case Command::ChangeWordBigEnd: {
            change == Command::ChangeWordEnd ? _word_end(e, c) : _bigword_end(e, c);
            // The end motion lands on a character that belongs to the word, so the span runs to
            // the character after it. From the start of "foo" it is [0, 3).
            int64_t f = std::min(next_char_offset(e, c->line, c->col), len);
            return g < f ? Span{g, f} : Span{g, g};
        }
        default: return Span{g, g};
        }
    });
}

// Visual operators ------------------------------------------------------------------------------

void _delete_visual(Editor* e) {
    Cursor* c = e->cursor;
    int64_t top = std::min(e->visual_anchor_line, c->line);
    int64_t bottom = std::max(e->visual_anchor_line, c->line);
    switch (e->mode) {
    case Mode::Visual_Block: {
        int64_t left = std::min(e->visual_anchor_col, c->col);
        int64_t right = std::max(e->visual_anchor_col, c->col);
        for (int64_t line = bottom; line >= top; --line) {
            int64_t s = buffer::rope_line_start(e->rope, line);
            int64_t n = buffer::rope_line_len(e->rope, line);
            // Worked out for each line from its own length, and empty spans are skipped; line
            // feeds are kept, so line numbers hold throughout the loop.
            Column_Span span = _column_span(e->rope, s, n, left, right);
            if (span.start < span.end) erase(e, s + span.start, span.end - span.start);
        }
        buffer::cursor_set(c, e->rope, top, left, true);
        break;
    }
    case Mode::Visual_Line: {
        int64_t s = buffer::rope_line_start(e->rope, top), end;
        if (bottom < buffer::rope_newlines(e->rope)) {
            end = buffer::rope_line_start(e->rope, bottom + 1);
        } else {
            end = buffer::rope_len(e->rope);
            if (s > 0) --s;
        }
        erase(e, s, end - s);
        // The top line may no longer exist after the cut, so the clamps must follow.
        c->line = top;
        buffer::cursor_clamp_to_buffer(c, e->rope);
        buffer::cursor_clamp_col(c, e->rope, true);
        break;
    }
    case Mode::Visual: {
        Visual_Span v = _visual_char_span(e);
        if (v.start < v.end) {
            erase(e, v.start, v.end - v.start);
            _move_to_offset(e, c, v.start);
        }
        break;
    }
    default: break;
    }
}

// Needs no read-only check or snapshot, as the text does not change.
void _cmd_yank_visual(Editor* e) {
    if (!usable(e)) return;
    _yank_visual_block(e);
    _leave_visual(e);
}

void _cmd_delete_visual(Editor* e) {
    if (!usable(e) || _refuse_read_only(e)) return;
    _push_undo(e);
    _yank_visual_block(e);
    _delete_visual(e);
    _leave_visual(e);
}

void _cmd_change_visual(Editor* e) {
    if (!usable(e) || _refuse_read_only(e)) return;
    _push_undo(e);
    _yank_visual_block(e);
    bool linewise = e->mode == Mode::Visual_Line;
    // Must be read before the deletion, while anchor and cursor still bound the selection. Only
    // the characterwise case below uses it.
    int64_t start = linewise ? 0 : _visual_char_span(e).start;
    _delete_visual(e);
    // `_delete_visual` leaves the mode as it was, so this test still sees Visual. The cursor is
    // set again with the Insert rule: when the cut reached the end of the line, typing must begin
    // after the last remaining character.
    if (e->mode == Mode::Visual) place_insert(e, e->cursor, start);
    enter_insert_after_change(e);
}

void _emit_line(Editor* e, std::pmr::string& out, int64_t line, bool first) {
    // The separator goes before each line except the first, so the output has no final line feed;
    // the caller decides on that.
    if (!first) out.push_back('\n');
    out += buffer::rope_get_line(e->rope, line, pool());
}

// Swaps the selected lines with the neighbour above or below by rebuilding that whole stretch of
// text and writing it back in one erase and one insert.
void _move_sel_lines(Editor* e, int64_t dir) {
    Cursor* c = e->cursor;
    int64_t first = std::min(e->visual_anchor_line, c->line);
    int64_t last = std::max(e->visual_anchor_line, c->line);
    int64_t len = buffer::rope_len(e->rope), newlines = buffer::rope_newlines(e->rope);
    // Last line that can take part. A final line feed does not open another one: "a\nb\n" and
    // "a\nb" both give 1.
    int64_t L = newlines - (len > 0 && _byte_at(e->rope, len - 1) == '\n' ? 1 : 0);
    // Returns at the top or bottom edge before the snapshot, so a move that cannot happen adds no
    // undo step.
    if (first > L || (dir < 0 && first <= 0) || (dir > 0 && last >= L)) return;
    // Moving up, the selection may include the empty line after a final line feed; it is left out.
    last = std::min(last, L);
    int64_t from = buffer::rope_line_start(e->rope, dir < 0 ? first - 1 : first);
    // First line after the stretch: going down it holds the neighbour too, hence one more. If
    // there is no such line, the stretch ends with the text.
    int64_t end_line = dir < 0 ? last + 1 : last + 2;
    int64_t to = end_line <= newlines ? buffer::rope_line_start(e->rope, end_line) : len;
    std::pmr::string text(pool());
    bool first_out = true;
    auto emit = [&](int64_t line) {
        _emit_line(e, text, line, first_out);
        first_out = false;
    };
    if (dir < 0) {
        for (int64_t l = first; l <= last; ++l) emit(l);
        emit(first - 1);
    } else {
        emit(last + 1);
        for (int64_t l = first; l <= last; ++l) emit(l);
    }
    if (to > from && _byte_at(e->rope, to - 1) == '\n') text.push_back('\n');
    _push_undo(e);
    erase(e, from, to - from);
    insert(e, from, text);
    // Anchor and cursor move along with the lines, so the same text stays selected and the key can
    // be repeated.
    e->visual_anchor_line += dir;
    c->line += dir;
    buffer::cursor_clamp_to_buffer(c, e->rope);
    buffer::cursor_clamp_col(c, e->rope, true);
}

void _cmd_move_sel(Editor* e, int64_t direction) {
    if (!usable(e) || _refuse_read_only(e)) return;
    _move_sel_lines(e, direction < 0 ? -1 : 1);
}

// Opening lines ---------------------------------------------------------------------------------

void _open_line_below(Editor* e) {
    Cursor* c = e->cursor;
    int64_t line = c->line, end = line_end(e, line);
    buffer::cursor_set(c, e->rope, line, end - buffer::rope_line_start(e->rope, line), false);
    std::string text = "\n";
    text += indent_of(e, line);
    // A line ending in an opening brace indents the new line one unit deeper. The length check
    // keeps the lookup on this line.
    if (end > buffer::rope_line_start(e->rope, line) && _byte_at(e->rope, end - 1) == '{')
        text += indent_unit(e);
    if (text.size() > max_open_line_insert) text.resize(max_open_line_insert);
    insert(e, end, text);
    buffer::cursor_set(c, e->rope, line + 1, 0, false);
    // The line feed belongs to the line above, so the column is one less than the inserted size.
    // After "  if {" with a unit of 4 spaces, 7 bytes go in and the cursor stands at column 6.
    buffer::cursor_set(c, e->rope, line + 1, static_cast<int64_t>(text.size()) - 1, false);
}

void _open_line_above(Editor* e) {
    Cursor* c = e->cursor;
    std::pmr::string indent = indent_of(e, c->line);
    insert(e, buffer::rope_line_start(e->rope, c->line), std::string(indent) + "\n");
    // The new line takes over the old line's number, so `c->line` stays as it is.
    buffer::cursor_set(c, e->rope, c->line, static_cast<int64_t>(indent.size()), false);
}

void _cmd_open_line(Editor* e, bool below) {
    if (!usable(e) || _refuse_read_only(e)) return;
    // Taken before the line is inserted, so that undo removes the new line together with what is
    // typed on it.
    if (!e->insert_undo_taken) {
        _push_undo(e);
        e->insert_undo_taken = true;
    }
    below ? _open_line_below(e) : _open_line_above(e);
    e->mode = Mode::Insert;
}

// Insert-mode keys ------------------------------------------------------------------------------

bool _strip_blank_line(Editor* e, int64_t line) {
    int64_t n = buffer::rope_line_len(e->rope, line);
    if (n == 0 || buffer::line_indent_len(e->rope, line) != n) return false;
    int64_t s = buffer::rope_line_start(e->rope, line);
    erase(e, s, n);
    // Every cursor on the line, and the anchor, would otherwise point past its new end.
    if (e->cursor->line == line) e->cursor->col = 0;
    for (Cursor& c : e->cursors)
        if (c.line == line) c.col = 0;
    if (e->visual_anchor_line == line) e->visual_anchor_col = 0;
    // This anchor is a byte offset. With s = 10 and n = 4, offset 20 becomes 16, offset 12 falls
    // back to 10, and offset 9 stays.
    if (e->ghost_anchor >= s + n)
        e->ghost_anchor -= n;
    else if (e->ghost_anchor > s)
        e->ghost_anchor = s;
    return true;
}

bool _cmd_leave_insert(Editor* e) {
    if (!usable(e)) return false;
    if (e->mode != Mode::Insert) {
        // Outside Insert mode the key has one effect here: in Normal mode it drops the secondary
        // cursors.
        if (e->mode == Mode::Normal) e->cursors.clear();
        return false;
    }
    bool changed = false;
    if (!e->read_only) {
        // Indentation that was put in automatically and left without text does not stay behind as
        // trailing blanks.
        changed = _strip_blank_line(e, e->cursor->line);
        for (size_t i = 0; i < e->cursors.size(); ++i)
            changed = _strip_blank_line(e, e->cursors[i].line) || changed;
    }
    // An Insert cursor stands between characters, a Normal one on a character, so each steps back
    // one column and is clamped by the Normal rule.
    auto step_left = [&](Cursor& c) {
        if (c.col > 0) c.col -= 1;
        buffer::cursor_clamp_col(&c, e->rope, true);
    };
    step_left(*e->cursor);
    for (Cursor& c : e->cursors) step_left(c);
    // The next stay in Insert mode must push its own snapshot.
    e->insert_undo_taken = false;
    // Changing a selection goes from Visual straight to Insert without `_leave_visual`, so the way
    // back to Results is settled here.
    e->mode = e->visual_from_results ? Mode::Results : Mode::Normal;
    e->visual_from_results = false;
    e->pending = Command::None;
    return changed;
}

namespace {

// Return at one cursor; moves the cursors already handled.
void newline_at(Editor* e, Cursor* c, const Processed& done) {
    int64_t line = c->line, col = c->col;
    std::pmr::string indent = indent_of(e, line);
    int64_t s = buffer::rope_line_start(e->rope, line);
    if (col <= static_cast<int64_t>(indent.size())) {
        insert(e, s > 0 ? s - 1 : 0, "\n");
        buffer::cursor_set(c, e->rope, line + 1, col, false);
        _cursors_after_break(e, done, line, 0, 0, c);
        // Cursors further left, still to be handled, keep their line number. That line is now the
        // empty one, where only column 0 exists.
        auto to_line_start = [&](Cursor& o) {
            if (&o != c && o.line == line && o.col < col) o.col = 0;
        };
        to_line_start(*e->cursor);
        for (Cursor& o : e->cursors) to_line_start(o);
        return;
    }
    std::string text = "\n";
    text += indent;
    // The column is at least 1 here, so the byte before the cursor is on this line.
    if (_byte_at(e->rope, s + col - 1) == '{') text += indent_unit(e);
    insert(e, s + col, text);
    // Indentation without the line feed: splitting "  f{x" after the brace with a unit of 4 gives
    // column 6.
    int64_t new_col = static_cast<int64_t>(text.size()) - 1;
    buffer::cursor_set(c, e->rope, line + 1, new_col, false);
    _cursors_after_break(e, done, line, col, new_col, c);
}

} // namespace

// With nothing marked as handled, this is the form for a single cursor.
void _insert_newline(Editor* e, Cursor* c) {
    newline_at(e, c, Processed{});
}

void _cmd_insert_newline(Editor* e) {
    if (!usable(e) || _refuse_read_only(e)) return;
    _dedupe_cursors(e);
    Processed done;
    while (Cursor* c = _next_cursor_by_offset(e, done)) newline_at(e, c, done);
    _dedupe_cursors(e);
}

// Call after the erase but with the cursor still at its old position. For a join, `prev_line_len`
// must be the length before the erase, and `removed` is not used.
void _cursor_after_backspace(Cursor* c, const buffer::Rope_Node* rope, bool joined, int64_t removed,
                             int64_t prev_line_len) {
    if (joined) {
        buffer::cursor_set(c, rope, c->line - 1, prev_line_len, false);
        return;
    }
    c->col = std::max<int64_t>(c->col - removed, 0);
    buffer::cursor_clamp_col(c, rope, false);
    buffer::cursor_follow(c, rope);
}

void _cmd_insert_backspace(Editor* e) {
    if (!usable(e) || _refuse_read_only(e)) return;
    _dedupe_cursors(e);
    Processed done;
    while (Cursor* c = _next_cursor_by_offset(e, done)) {
        int64_t p = offset_of(e, c), line = c->line;
        if (p <= 0) continue;
        int64_t indent = buffer::line_indent_len(e->rope, line);
        if (_byte_at(e->rope, p - 1) == '\n') {
            // Read before the erase; it is the column where the two lines meet.
            int64_t prev_len = buffer::rope_line_len(e->rope, line - 1);
            erase(e, p - 1, 1);
            _cursor_after_backspace(c, e->rope, true, 1, prev_len);
            _cursors_after_join(e, done, line - 1, prev_len, 0, c);
        } else if (uses_brace_indent(e) && line > 0 && c->col >= 1 && c->col <= indent &&
                   _bracket_depth_at_line(e, line, pool()) >= 0) {
            int64_t prev_len = buffer::rope_line_len(e->rope, line - 1);
            int64_t s = buffer::rope_line_start(e->rope, line);
            int64_t col = c->col;
            // One key press takes the line feed and the whole indentation, also the part right of
            // the cursor. In "{\n    x" with the cursor at column 2, five bytes go and "{x"
            // remains.
            erase(e, s - 1, indent + 1);
            _cursor_after_backspace(c, e->rope, true, indent + 1, prev_len);
            _cursors_after_join(e, done, line - 1, prev_len, indent, c);
            // The cut reaches back over cursors not yet handled on this line; they land on the
            // join and are done, or they would edit text that moved.
            for (size_t i = 0; i <= e->cursors.size() && i <= max_secondary_cursors; ++i) {
                // The index one past the secondaries stands for the view cursor, matching the
                // order of `done.flags`.
                Cursor* o = i < e->cursors.size() ? &e->cursors[i] : e->cursor;
                if (done.flags[i] || o->line != line || o->col >= col) continue;
                o->line = line - 1;
                o->col = prev_len;
                done.flags[i] = true;
            }
        } else {
            // Backs up to the lead byte so that a character goes whole: for "é" in bytes 5 and 6
            // with p = 7, st ends at 5 and two bytes are erased.
            int64_t st = p - 1;
            while (st > 0 && is_continuation_at(e, st)) --st;
            erase(e, st, p - st);
            _cursor_after_backspace(c, e->rope, false, p - st, 0);
            _shift_cursors_on_line(e, done, line, c->col, -(p - st), c);
        }
    }
    _dedupe_cursors(e);
}

// Unlike `_char_len_on_line`, this accepts a line feed, which joins the next line. The caller
// learns which case it was, as the other cursors then move differently. The cursor itself stays
// where it is.
Delete_Char_Result _delete_char_at(Editor* e, Cursor* c) {
    int64_t p = offset_of(e, c), len = buffer::rope_len(e->rope);
    if (p < 0 || p >= len) return {};
    bool newline = _byte_at(e->rope, p) == '\n';
    int64_t n = 1;
    if (!newline)
        while (p + n < len && is_continuation_at(e, p + n)) ++n;
    erase(e, p, n);
    return {n, true, newline};
}

void _cmd_insert_delete(Editor* e) {
    if (!usable(e) || _refuse_read_only(e)) return;
    _dedupe_cursors(e);
    Processed done;
    while (Cursor* c = _next_cursor_by_offset(e, done)) {
        Delete_Char_Result r = _delete_char_at(e, c);
        if (!r.did_remove) continue;
        if (r.was_newline)
            _cursors_after_join(e, done, c->line, c->col, 0, c);
        else
            _shift_cursors_on_line(e, done, c->line, c->col, -r.removed, c);
    }
    _dedupe_cursors(e);
}

// Batches of byte-range edits -------------------------------------------------------------------

bool editor_apply_edits(Editor* e, std::span<const Edit> edits) {
    if (!e || !e->rope || e->read_only) return false;
    // The whole batch is checked first, so a bad edit at the end cannot leave the earlier ones
    // applied.
    int64_t len = buffer::rope_len(e->rope);
    for (size_t i = 0; i < edits.size(); ++i) {
        const Edit& ed = edits[i];
        // Comparing with `len - ed.offset` avoids the overflow that adding offset and length could
        // cause. An offset equal to the length is valid and appends.
        if (ed.offset < 0 || ed.delete_len < 0 || ed.offset > len ||
            ed.delete_len > len - ed.offset)
            return false;
        if (i > 0) {
            const Edit& prev = edits[i - 1];
            // Edits may touch: after deleting [3, 5), the next may start at 5. Several pure
            // insertions may share one offset.
            if (ed.offset < prev.offset || ed.offset < prev.offset + prev.delete_len) return false;
        }
    }
    // An empty batch succeeds without a snapshot.
    if (edits.empty()) return true;
    buffer::Rope_Tag before = editor_begin_edit(e);
    _push_undo(e);
    // Applied from the last to the first, so that each offset still refers to the text as it was
    // before the batch. Inserting "A" and then "B" at the same offset puts B in first and A in
    // front of it, giving "AB" in batch order.
    for (size_t i = edits.size(); i-- > 0;) {
        erase(e, edits[i].offset, edits[i].delete_len);
        insert(e, edits[i].offset, edits[i].text);
    }
    e->modified = true;
    // The cursor keeps its line and column numbers rather than following the text around it, and
    // is fitted to the new rope.
    if (e->cursor) buffer::cursor_set(e->cursor, e->rope, e->cursor->line, e->cursor->col, true);
    editor_end_edit(e, before);
    // Rewinding to 0 gives up everything in the arena, so it waits until no edit is open and the
    // count of temporaries is zero.
    if (e->edit_depth == 0 && e->arena.temp_count == 0) e->arena.rewind(0);
    return true;
}

} // namespace editor
