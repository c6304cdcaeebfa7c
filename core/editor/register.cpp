/*
 * Keeps the process-wide register and moves text between it and an editor's rope. The yanks turn
 * lines, a byte range or a Visual selection into bytes and write them through _reg_set, which also
 * marks the change for readers. The puts insert a copy of the register at one cursor and report
 * where it went in; they leave null checks, the read-only check and the undo snapshot to their
 * callers. _cmd_paste does those checks and, when there are further cursors, hands over to
 * _put_at_cursors, which uses the reported positions to shift the cursors it has already served.
 */
#include "core/editor/register.h"

#include <algorithm>

#include "core/app_memory/app_memory.h"
#include "core/buffer/utf8.h"
#include "core/editor/cursors.h"
#include "core/editor/editor.h"
#include "core/editor/motions.h"
#include "core/editor/operators.h"
#include "core/editor/swap.h"
#include "core/editor/undo.h"

namespace editor {

namespace {

using buffer::Cursor;

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

// The root returned by the insert replaces the editor's, so callers must read e->rope again
// afterwards and recompute offsets behind the insertion.
void insert_at(Editor* e, int64_t at, std::string_view text) {
    if (text.empty()) return;
    e->rope = buffer::rope_insert(e->rope, at, text, rope_alloc(e));
}

// Strict order: equal positions give false, so a selection of a single character is not swapped.
bool before(int64_t l1, int64_t c1, int64_t l2, int64_t c2) {
    return l1 < l2 || (l1 == l2 && c1 < c2);
}

} // namespace

// Created on first use and never deleted, so no destructor runs at exit while something may still
// hold the reference.
Register& the_register() {
    static Register* reg = new Register{std::pmr::string(pool()), false, false, 0};
    return *reg;
}

void _reg_set(std::string_view text, bool linewise) {
    Register& r = the_register();
    r.text.assign(text);
    r.linewise = linewise;
    r.changed = true;
    r.writes += 1;
}

// The length test comes first, so an empty request leaves the register and its marks untouched.
// After that the range is cut to the text: offset 5 and length 10 in 8 bytes yield 3 bytes. An
// offset past the end leaves 0 bytes, which still counts as a write and empties the register.
void _yank_bytes(Editor* e, int64_t offset, int64_t length, bool linewise) {
    if (length <= 0) return;
    if (!e || !e->rope) {
        _reg_set({}, linewise);
        return;
    }
    int64_t len = buffer::rope_len(e->rope);
    offset = std::clamp<int64_t>(offset, 0, len);
    length = std::min(length, len - offset);
    _reg_set(buffer::rope_substring(e->rope, offset, length, pool()), linewise);
}

void _yank_lines(Editor* e, int64_t first, int64_t last) {
    if (!e || !e->rope) return;
    int64_t s = buffer::rope_line_start(e->rope, first);
    int64_t end = last + 1 <= buffer::rope_newlines(e->rope)
                      ? buffer::rope_line_start(e->rope, last + 1)
                      : buffer::rope_len(e->rope);
    // An empty last line has no bytes, but it is still a line: put gives it back as one.
    if (end == s) {
        _reg_set("\n", true);
        return;
    }
    _yank_bytes(e, s, end - s, true);
}

// Columns are byte offsets within the line. In "a\xC3\xA9b" (n = 4) with left = right = 2, column
// 2 is the second byte of the two-byte character, so the start moves back to 1 and the end stays
// at 3. Columns beyond the line both clamp to n and give an empty span.
Column_Span _column_span(const buffer::Rope_Node* rope, int64_t s, int64_t n, int64_t left,
                         int64_t right) {
    auto cont = [&](int64_t at) {
        int b = _byte_at(rope, at);
        return b >= 0 && buffer::utf8::is_continuation(static_cast<uint8_t>(b));
    };
    int64_t a = std::clamp<int64_t>(left, 0, n);
    while (a > 0 && cont(s + a)) --a;
    int64_t b = std::clamp<int64_t>(right + 1, 0, n);
    while (b < n && cont(s + b)) ++b;
    return {a, b};
}

Visual_Span _visual_char_span(Editor* e) {
    int64_t al = e->visual_anchor_line, ac = e->visual_anchor_col;
    int64_t cl = e->cursor->line, cc = e->cursor->col;
    if (before(cl, cc, al, ac)) {
        std::swap(al, cl);
        std::swap(ac, cc);
    }
    int64_t start = buffer::rope_line_start(e->rope, al) + ac;
    // The later end is inclusive, so the end offset is that of the character after it; on a line
    // feed this takes the line feed into the selection.
    int64_t end = next_char_offset(e, cl, cc);
    return {std::min(start, buffer::rope_len(e->rope)), end};
}

void _yank_visual_block(Editor* e) {
    if (!e || !e->rope || !e->cursor) return;
    int64_t top = std::min(e->visual_anchor_line, e->cursor->line);
    int64_t bottom = std::max(e->visual_anchor_line, e->cursor->line);
    switch (e->mode) {
    case Mode::Visual_Block: {
        int64_t left = std::min(e->visual_anchor_col, e->cursor->col);
        int64_t right = std::max(e->visual_anchor_col, e->cursor->col);
        std::pmr::string out(pool());
        for (int64_t line = top; line <= bottom; ++line) {
            int64_t s = buffer::rope_line_start(e->rope, line);
            int64_t n = buffer::rope_line_len(e->rope, line);
            Column_Span span = _column_span(e->rope, s, n, left, right);
            if (span.start < span.end)
                out +=
                    buffer::rope_substring(e->rope, s + span.start, span.end - span.start, pool());
            // A line too short for the block adds no bytes but still gets its line feed, so each
            // row of the block keeps its place. The last row gets none.
            if (line < bottom) out.push_back('\n');
        }
        _reg_set(out, false);
        break;
    }
    case Mode::Visual_Line: _yank_lines(e, top, bottom); break;
    case Mode::Visual: {
        Visual_Span v = _visual_char_span(e);
        _yank_bytes(e, v.start, v.end - v.start, false);
        break;
    }
    default: break;
    }
}

buffer::Line_Col _put_after(Editor* e, Cursor* cursor) {
    const Register& r = the_register();
    int64_t line = cursor->line;
    if (r.text.empty()) return {line, cursor->col};
    // Worked on as a copy, because a line feed may be appended and the register must stay as it
    // was for the next put.
    std::pmr::string text(r.text, pool());
    if (r.linewise) {
        int64_t t = line + 1;
        int64_t at;
        // On the last line there is no next line to insert before, so the text goes to the end,
        // after a separating line feed if one is missing. For "a\nb" with the cursor on b, the
        // line feed goes in at 3 and the put text at 4.
        if (t > buffer::rope_newlines(e->rope)) {
            at = buffer::rope_len(e->rope);
            if (at > 0 && _byte_at(e->rope, at - 1) != '\n') insert_at(e, at++, "\n");
        } else {
            at = buffer::rope_line_start(e->rope, t);
        }
        // Text yanked from an unterminated last line lacks its line feed; without one here it
        // would run into the line below.
        if (text.back() != '\n') text.push_back('\n');
        insert_at(e, at, text);
        buffer::cursor_set(cursor, e->rope, t, 0, true);
        e->modified = true;
        return {line, 0};
    }
    int64_t q = buffer::cursor_offset(cursor, e->rope);
    int64_t len = buffer::rope_len(e->rope);
    int b = _byte_at(e->rope, q);
    // Steps over the whole character under the cursor, two bytes for a lead byte of 0xC3. On a
    // line feed or at the end of the text it stays put, so an empty line receives the text itself.
    // The min keeps a cut-off sequence at the end from pointing past the text.
    if (q < len && b >= 0 && b != '\n')
        q = std::min(q + buffer::utf8::lead_len(static_cast<uint8_t>(b)), len);
    insert_at(e, q, text);
    // Still valid after the insert, since the text went in at or behind the start of this line.
    int64_t line_start = buffer::rope_line_start(e->rope, line);
    _move_to_offset(e, cursor, q + static_cast<int64_t>(text.size()) - 1);
    e->modified = true;
    return {line, q - line_start};
}

buffer::Line_Col _put_before(Editor* e, Cursor* cursor) {
    const Register& r = the_register();
    int64_t line = cursor->line, col = cursor->col;
    if (r.text.empty()) return {line, col};
    std::pmr::string text(r.text, pool());
    if (r.linewise) {
        if (text.back() != '\n') text.push_back('\n');
        // The put text takes over this line number and pushes the old line down, so the cursor
        // keeps its line.
        insert_at(e, buffer::rope_line_start(e->rope, line), text);
        buffer::cursor_set(cursor, e->rope, line, 0, true);
        e->modified = true;
        return {line, 0};
    }
    int64_t q = buffer::cursor_offset(cursor, e->rope);
    insert_at(e, q, text);
    _move_to_offset(e, cursor, q + static_cast<int64_t>(text.size()) - 1);
    e->modified = true;
    return {line, col};
}

void _put_at_cursors(Editor* e, bool after) {
    const Register& r = the_register();
    if (!e || !e->rope || !e->cursor || r.text.empty()) return;
    // k counts the line feeds, t the bytes after the last one and n all bytes: "1\n2" gives k = 1,
    // t = 1, n = 3.
    int64_t k = std::count(r.text.begin(), r.text.end(), '\n');
    size_t last_lf = r.text.rfind('\n');
    int64_t t = static_cast<int64_t>(last_lf == std::string::npos ? r.text.size()
                                                                  : r.text.size() - last_lf - 1);
    int64_t n = static_cast<int64_t>(r.text.size());
    bool linewise = r.linewise;
    // Two cursors on one line would otherwise put the same lines twice.
    if (linewise)
        _one_cursor_per_line(e);
    else
        _dedupe_cursors(e);
    _push_undo(e);
    Processed done;
    while (Cursor* c = _next_cursor_by_offset(e, done)) {
        buffer::Line_Col at = after ? _put_after(e, c) : _put_before(e, c);
        int64_t g = at.line, f = at.col;
        for (size_t i = 0; i <= e->cursors.size(); ++i) {
            // The index one past the extra cursors stands for the view cursor, in the flags as
            // well. Shifting just the served cursors is enough when puts run from the end of the
            // text backward: the pending ones lie before the insertion.
            Cursor* h = i < e->cursors.size() ? &e->cursors[i] : e->cursor;
            if (h == c || !done.flags[i]) continue;
            if (linewise) {
                // An unterminated register gained a line feed in the put, so it moves later lines
                // by one more than k.
                if (h->line >= (after ? g + 1 : g)) h->line += k + (t > 0 ? 1 : 0);
            } else if (k > 0) {
                if (h->line > g) {
                    h->line += k;
                } else if (h->line == g && h->col > f) {
                    // What stood behind the insertion column now follows the t bytes of the
                    // register's last line. With "1\n2" put in at f = 1, column 5 becomes column 5
                    // - 1 + 1 = 5, one line down.
                    h->line = g + k;
                    h->col = h->col - f + t;
                }
            } else if (h->line == g && h->col > f) {
                h->col += n;
            }
        }
    }
    _dedupe_cursors(e);
}

void _cmd_yank_line(Editor* e) {
    if (!e || !e->cursor) return;
    _yank_lines(e, e->cursor->line, e->cursor->line);
}

void _cmd_paste(Editor* e, bool after) {
    if (!e || !e->rope || !e->cursor || _refuse_read_only(e)) return;
    if (!e->cursors.empty()) {
        _put_at_cursors(e, after);
        return;
    }
    // Taken before the put looks at the register, so an empty one costs a snapshot too;
    // _put_at_cursors returns before its own in that case.
    _push_undo(e);
    after ? _put_after(e, e->cursor) : _put_before(e, e->cursor);
}

} // namespace editor
