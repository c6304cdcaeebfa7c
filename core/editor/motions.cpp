/*
 * Moves cursors through the rope by byte offset and answers the word and column questions that
 * selection and completion ask. A typical motion turns its cursor into an offset, scans bytes with
 * _byte_at, then goes through _move_to_offset, which clamps the target and turns it back into line
 * and column. _apply_motion and run_find repeat one motion for the view cursor and then for each
 * secondary. A character search also leaves its command and rune on the editor, and _repeat_find
 * reads them later.
 */
#include "core/editor/motions.h"

#include <algorithm>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/buffer/utf8.h"
#include "core/editor/brackets.h"
#include "core/editor/editor.h"
#include "core/editor/line_states.h"
#include "core/syntax/lang.h"

namespace editor {

// Bytes that make completion_word_start report a start with no word typed yet. It reads at most
// the first 64, even when count is larger.
Trigger_Chars completion_trigger_chars;

namespace {

using buffer::Cursor;
using buffer::Rope_Node;

// Word, blank and punctuation split the bytes into three classes, so what is neither of the first
// two counts as punctuation. The test b >= 0 keeps out the -1 that _byte_at gives outside the
// text, which ends a run there.
bool is_punct_byte(int b) {
    return b >= 0 && !is_word_byte(b) && !is_blank_byte(b);
}

int64_t offset_of(Editor* e, const Cursor* c) {
    return buffer::cursor_offset(c, e->rope);
}

// A window of the text as a string, for the UTF-8 helpers that read a few bytes around a point.
std::string bytes_between(const Rope_Node* rope, int64_t from, int64_t to) {
    // Clamping both ends lets callers ask for a few bytes either side of a point without checking
    // the text's edges. A range that is empty after clamping gives an empty string.
    from = std::max<int64_t>(from, 0);
    to = std::min(to, buffer::rope_len(rope));
    std::string out;
    for (int64_t i = from; i < to; ++i) out.push_back(static_cast<char>(_byte_at(rope, i)));
    return out;
}

} // namespace

// A rune that encode rejects with length 0 becomes the replacement character, so a search for it
// looks for that character instead of an empty needle, which would match at any position.
std::string _encode_rune(char32_t r) {
    char bytes[4];
    int n = buffer::utf8::encode(r, bytes);
    if (n == 0) n = buffer::utf8::encode(buffer::utf8::replacement, bytes);
    return std::string(bytes, static_cast<size_t>(n));
}

namespace {

bool matches_at(const Rope_Node* rope, int64_t i, const std::string& needle) {
    // The needle's bytes are cast to unsigned because _byte_at gives 0 to 255: a plain char
    // holding 0xC3 can be -61 and would never equal 195. Past the text's end _byte_at gives -1,
    // which matches no byte.
    for (size_t j = 0; j < needle.size(); ++j)
        if (_byte_at(rope, i + static_cast<int64_t>(j)) != static_cast<uint8_t>(needle[j]))
            return false;
    return true;
}

// The first match of `needle` after p on p's line, -1 when none.
int64_t find_forward(const Rope_Node* rope, int64_t p, const std::string& needle) {
    // A match can start at p + 1 at the earliest and needs k bytes, so p + k must be below len.
    // With len 5 and k 1, a search from p = 4 has no room left.
    int64_t len = buffer::rope_len(rope), k = static_cast<int64_t>(needle.size());
    // From a line's end (an empty line) the search would start on the next line.
    if (p + k >= len || _byte_at(rope, p) == '\n') return -1;
    for (int64_t i = p + 1;; ++i) {
        if (_byte_at(rope, i) == '\n') return -1;
        if (matches_at(rope, i, needle)) return i;
        // Stops before the needle would run past the text, which also ends the loop on a last line
        // that has no newline.
        if (i + 1 + k > len) return -1;
    }
}

// The nearest match wholly before p on the line, -1 when none.
int64_t find_backward(const Rope_Node* rope, int64_t line_start, int64_t p,
                      const std::string& needle) {
    int64_t k = static_cast<int64_t>(needle.size());
    // The scan starts at p - 1, but i + k <= p rejects a multi-byte needle that would reach into
    // p. With k = 3 and p = 10, the first start that can match is 7.
    for (int64_t i = p - 1; i >= line_start; --i)
        if (i + k <= p && matches_at(rope, i, needle)) return i;
    return -1;
}

void move_secondaries(Editor* e, void (*motion)(Editor*, Cursor*)) {
    for (Cursor& c : e->cursors) motion(e, &c);
}

} // namespace

// rope_byte_at gives 0 for no byte and otherwise the byte plus 0x100, so a real NUL byte stays
// distinct from the end of the text: 0x161 becomes 0x61, 0x100 becomes 0, and 0 becomes -1.
int _byte_at(const Rope_Node* rope, int64_t offset) {
    int32_t b = buffer::rope_byte_at(rope, offset);
    return b ? b - 0x100 : -1;
}

void _move_to_offset(Editor* e, Cursor* cursor, int64_t offset) {
    int64_t len = buffer::rope_len(e->rope);
    if (len == 0) {
        buffer::cursor_set(cursor, e->rope, 0, 0, true);
        return;
    }
    // A scan that ran off the end hands in len, and the clamp puts the cursor on the last byte.
    // Empty text is handled above because len - 1 would then be -1, an invalid upper bound for the
    // clamp.
    offset = std::clamp<int64_t>(offset, 0, len - 1);
    buffer::Line_Col lc = buffer::line_col_of_offset(e->rope, offset);
    buffer::cursor_set(cursor, e->rope, lc.line, lc.col, true);
}

// Four bytes are enough for the longest UTF-8 sequence. The result is 0 outside the text, which
// _move_right takes as nothing to step over.
int _utf8_len_at(const Rope_Node* rope, int64_t offset) {
    if (offset < 0 || offset >= buffer::rope_len(rope)) return 0;
    return buffer::utf8::utf8_len_at(bytes_between(rope, offset, offset + 4), 0);
}

// Takes and returns a column, not an offset. The window begins up to three bytes before c, since a
// UTF-8 character has at most three bytes after its first. The distance walked back inside the
// window is then subtracted from c: at = 3 and back = 1 turn column 7 into 5.
int64_t _prev_char_start(const Rope_Node* rope, int64_t line_start, int64_t c) {
    if (c - 1 < 0) return c;
    int64_t from = std::max<int64_t>(line_start + c - 3, 0);
    std::string w = bytes_between(rope, from, line_start + c + 4);
    int64_t at = line_start + c - from;
    int64_t back = buffer::utf8::prev_char_start(w, at);
    return c - (at - back);
}

// Column 0 stays put, so the motion never crosses to the previous line. Passing col - 1 asks for
// the start of the character that ends just before the cursor. As col is written directly here,
// cursor_follow has to be called afterwards.
void _move_left(Editor* e, Cursor* cursor) {
    if (cursor->col <= 0) return;
    int64_t s = buffer::rope_line_start(e->rope, cursor->line);
    cursor->col = _prev_char_start(e->rope, s, cursor->col - 1);
    buffer::cursor_follow(cursor, e->rope);
}

void _move_right(Editor* e, Cursor* cursor) {
    int n = _utf8_len_at(e->rope, offset_of(e, cursor));
    if (n > 0) buffer::cursor_move_col(cursor, e->rope, n);
    // The clamp runs even when no character was stepped over. Its flag differs by mode because
    // Insert mode may rest the cursor after the last character of a line.
    buffer::cursor_clamp_col(cursor, e->rope, e->mode != Mode::Insert);
}

void _move_line_start(Editor* e, Cursor* cursor) {
    buffer::cursor_set(cursor, e->rope, cursor->line, 0, true);
}

void _move_line_end(Editor* e, Cursor* cursor) {
    int64_t n = buffer::rope_line_len(e->rope, cursor->line);
    buffer::cursor_set(cursor, e->rope, cursor->line, std::max<int64_t>(n - 1, 0), true);
}

void _first_nonblank(Editor* e, Cursor* cursor) {
    buffer::cursor_set(cursor, e->rope, cursor->line,
                       buffer::line_indent_len(e->rope, cursor->line), true);
}

void _move_file_start(Editor* e, Cursor* cursor) {
    buffer::cursor_set(cursor, e->rope, 0, 0, true);
}

void _move_file_end(Editor* e, Cursor* cursor) {
    // Lines count from 0, so the number of newlines is the index of the last line: "a\nb" has one
    // newline and its last line is 1. After a trailing newline this is the empty line behind it.
    buffer::cursor_set(cursor, e->rope, buffer::rope_newlines(e->rope), 0, true);
}

// Leaves the run of word or punctuation bytes under p, then skips the blanks behind it. In
// "foo.bar" it goes from 0 to 3 and then to 4; in "foo  bar" from 0 to 5. Starting on a blank,
// only the second step applies. The result may equal the text's length, so a caller that needs a
// byte to rest on must clamp it.
int64_t _word_forward_target(const Rope_Node* rope, int64_t p) {
    int64_t len = buffer::rope_len(rope);
    if (p >= len) return p;
    int b = _byte_at(rope, p);
    if (is_word_byte(b))
        while (p < len && is_word_byte(_byte_at(rope, p))) ++p;
    else if (is_punct_byte(b))
        while (p < len && is_punct_byte(_byte_at(rope, p))) ++p;
    while (p < len && is_blank_byte(_byte_at(rope, p))) ++p;
    return p;
}

int64_t _bigword_forward_target(const Rope_Node* rope, int64_t p) {
    int64_t len = buffer::rope_len(rope);
    while (p < len && !is_blank_byte(_byte_at(rope, p))) ++p;
    while (p < len && is_blank_byte(_byte_at(rope, p))) ++p;
    return p;
}

void _word_forward(Editor* e, Cursor* cursor) {
    int64_t p = offset_of(e, cursor);
    if (p >= buffer::rope_len(e->rope)) return;
    _move_to_offset(e, cursor, _word_forward_target(e->rope, p));
}

void _bigword_forward(Editor* e, Cursor* cursor) {
    int64_t p = offset_of(e, cursor);
    if (p >= buffer::rope_len(e->rope)) return;
    _move_to_offset(e, cursor, _bigword_forward_target(e->rope, p));
}

void _word_backward(Editor* e, Cursor* cursor) {
    int64_t p = offset_of(e, cursor);
    if (p <= 0) return;
    // Starting one byte back makes a cursor already at a word's start go on to the previous word.
    // In "foo bar" from 4, a goes from 3 over the blank to 2, then back to 0. Both loops stop at
    // offset 0, even when that byte is blank.
    int64_t a = p - 1;
    while (a >= 1 && is_blank_byte(_byte_at(e->rope, a))) --a;
    int b = _byte_at(e->rope, a);
    if (is_word_byte(b))
        while (a >= 1 && is_word_byte(_byte_at(e->rope, a - 1))) --a;
    else if (is_punct_byte(b))
        while (a >= 1 && is_punct_byte(_byte_at(e->rope, a - 1))) --a;
    _move_to_offset(e, cursor, a);
}

void _bigword_backward(Editor* e, Cursor* cursor) {
    int64_t p = offset_of(e, cursor);
    if (p <= 0) return;
    int64_t n = p - 1;
    while (n > 0 && is_blank_byte(_byte_at(e->rope, n))) --n;
    int64_t b = n;
    while (b > 0 && !is_blank_byte(_byte_at(e->rope, b - 1))) --b;
    _move_to_offset(e, cursor, b);
}

namespace {

// The blank skip of `e` and `E`: false when it ran off the end (the cursor then rests on the last
// byte).
bool skip_blanks_to_end(Editor* e, Cursor* cursor, int64_t& q) {
    // The caller must pass q below len. The bound is tested right after each step, before the next
    // read, and q is left on the first non-blank byte for the caller to go on from.
    int64_t len = buffer::rope_len(e->rope);
    while (is_blank_byte(_byte_at(e->rope, q))) {
        if (++q >= len) {
            _move_to_offset(e, cursor, len - 1);
            return false;
        }
    }
    return true;
}

} // namespace

void _word_end(Editor* e, Cursor* cursor) {
    // Beginning at the next byte lets a repeated motion leave the word end it rests on: in "ab cd"
    // from 1, q goes from 2 over the blank to 3 and ends on 4.
    int64_t len = buffer::rope_len(e->rope), q = offset_of(e, cursor) + 1;
    if (q >= len || !skip_blanks_to_end(e, cursor, q)) return;
    if (is_word_byte(_byte_at(e->rope, q)))
        while (q + 1 < len && is_word_byte(_byte_at(e->rope, q + 1))) ++q;
    else
        while (q + 1 < len && is_punct_byte(_byte_at(e->rope, q + 1))) ++q;
    _move_to_offset(e, cursor, q);
}

void _bigword_end(Editor* e, Cursor* cursor) {
    int64_t len = buffer::rope_len(e->rope), q = offset_of(e, cursor) + 1;
    if (q >= len || !skip_blanks_to_end(e, cursor, q)) return;
    while (q + 1 < len && !is_blank_byte(_byte_at(e->rope, q + 1))) ++q;
    _move_to_offset(e, cursor, q);
}

// A line counts as empty by its first byte alone: none (an empty last line), a newline, or the
// carriage return of a CRLF ending. A line of spaces is therefore not empty. Lines past the end
// count as empty.
bool _is_empty_line(Editor* e, int64_t line) {
    if (line >= buffer::rope_line_count(e->rope)) return true;
    int b = _byte_at(e->rope, buffer::rope_line_start(e->rope, line));
    return b < 0 || b == '\n' || b == '\r';
}

void _paragraph_forward(Editor* e, Cursor* cursor) {
    int64_t lines = buffer::rope_line_count(e->rope), i = cursor->line + 1;
    while (i < lines && _is_empty_line(e, i)) ++i;
    while (i < lines && !_is_empty_line(e, i)) ++i;
    // When no empty line follows the paragraph, i equals lines, and the minimum brings it back to
    // the last line.
    buffer::cursor_set(cursor, e->rope, std::min(i, lines - 1), 0, true);
}

void _paragraph_backward(Editor* e, Cursor* cursor) {
    int64_t n = cursor->line - 1;
    while (n >= 1 && _is_empty_line(e, n)) --n;
    if (n <= 0) {
        buffer::cursor_set(cursor, e->rope, 0, 0, true);
        return;
    }
    while (n > 0 && !_is_empty_line(e, n)) --n;
    buffer::cursor_set(cursor, e->rope, std::max<int64_t>(n, 0), 0, true);
}

void _move_matching_bracket(Editor* e, Cursor* cursor) {
    // A negative partner means there is no match, and the cursor then stays where it is.
    int64_t partner = _zig_matching_bracket(e, offset_of(e, cursor));
    if (partner >= 0) _move_to_offset(e, cursor, partner);
}

void _find_char_forward(Editor* e, Cursor* cursor, char32_t rune) {
    int64_t i = find_forward(e->rope, offset_of(e, cursor), _encode_rune(rune));
    if (i >= 0) _move_to_offset(e, cursor, i);
}

void _find_char_backward(Editor* e, Cursor* cursor, char32_t rune) {
    int64_t s = buffer::rope_line_start(e->rope, cursor->line);
    int64_t i = find_backward(e->rope, s, offset_of(e, cursor), _encode_rune(rune));
    if (i >= 0) _move_to_offset(e, cursor, i);
}

void _till_char_forward(Editor* e, Cursor* cursor, char32_t rune) {
    int64_t p = offset_of(e, cursor);
    int64_t i = find_forward(e->rope, p, _encode_rune(rune));
    // The cursor stops one byte short of the match, and a match right beside it causes no move. In
    // "ab,c" from 0 a search for the comma finds 2 and moves to 1; repeated from 1 it finds 2
    // again and stays.
    if (i > p + 1) _move_to_offset(e, cursor, i - 1);
}

void _till_char_backward(Editor* e, Cursor* cursor, char32_t rune) {
    std::string needle = _encode_rune(rune);
    int64_t p = offset_of(e, cursor), k = static_cast<int64_t>(needle.size());
    int64_t i = find_backward(e->rope, buffer::rope_line_start(e->rope, cursor->line), p, needle);
    // i + k is the first byte after the match. In "a,bc" from 3 the comma at 1 leads to 2; from 2
    // the target equals p, so nothing moves.
    if (i >= 0 && i + k < p) _move_to_offset(e, cursor, i + k);
}

void _apply_motion(Editor* e, void (*motion)(Editor*, Cursor*)) {
    if (!e || !e->rope || !e->cursor) return;
    motion(e, e->cursor);
    move_secondaries(e, motion);
}

namespace {

void run_find(Editor* e, Command find, char32_t rune) {
    void (*fn)(Editor*, Cursor*, char32_t) = nullptr;
    switch (find) {
    case Command::FindCharForward: fn = _find_char_forward; break;
    case Command::FindCharBackward: fn = _find_char_backward; break;
    case Command::TillCharForward: fn = _till_char_forward; break;
    case Command::TillCharBackward: fn = _till_char_backward; break;
    // A stored command that is none of the four searches ends here, so a repeat without an earlier
    // search does nothing.
    default: return;
    }
    fn(e, e->cursor, rune);
    for (Cursor& c : e->cursors) fn(e, &c, rune);
}

} // namespace

void _find_char(Editor* e, Command find, char32_t rune) {
    if (!e || !e->rope || !e->cursor) return;
    // Stored before the search runs, so one that finds nothing can still be repeated from another
    // place.
    e->last_find = find;
    e->last_find_rune = rune;
    run_find(e, find, rune);
}

void _repeat_find(Editor* e, bool reverse) {
    if (!e || !e->rope || !e->cursor) return;
    Command c = e->last_find;
    // Only the local copy is turned round. last_find keeps its direction, so a plain repeat after
    // a reversed one goes the original way again.
    if (reverse) {
        switch (c) {
        case Command::FindCharForward: c = Command::FindCharBackward; break;
        case Command::FindCharBackward: c = Command::FindCharForward; break;
        case Command::TillCharForward: c = Command::TillCharBackward; break;
        case Command::TillCharBackward: c = Command::TillCharForward; break;
        default: return;
        }
    }
    run_find(e, c, e->last_find_rune);
}

// Gives a half-open range around the offset: in "a foo", offset 3 gives start 2 and end 5. An
// offset outside the text or on a byte that is no word byte gives the default result.
Word_Bounds _word_bounds(Editor* e, int64_t offset) {
    if (!e || !e->rope) return {};
    int64_t len = buffer::rope_len(e->rope);
    if (offset < 0 || offset >= len || !is_word_byte(_byte_at(e->rope, offset))) return {};
    int64_t s = offset, t = offset + 1;
    while (s > 0 && is_word_byte(_byte_at(e->rope, s - 1))) --s;
    while (t < len && is_word_byte(_byte_at(e->rope, t))) ++t;
    return {true, s, t};
}

std::pmr::string word_under_cursor(Editor* e) {
    std::pmr::string out(app_memory::pool_resource());
    if (!e || !e->rope || !e->cursor) return out;
    int64_t len = buffer::rope_len(e->rope);
    if (len == 0) return out;
    // The cursor can stand at the text's length, one past the last byte. Stepping back to len - 1
    // still finds the word just typed: with "foo" and the cursor at 3, offset 2 is looked up.
    Word_Bounds w = _word_bounds(e, std::min(offset_of(e, e->cursor), len - 1));
    if (w.found)
        out = buffer::rope_substring(e->rope, w.start, w.end - w.start,
                                     out.get_allocator().resource());
    return out;
}

void editor_select_word(Editor* e) {
    if (!e || !e->rope || !e->cursor || e->mode != Mode::Normal) return;
    int64_t len = buffer::rope_len(e->rope);
    if (len == 0) return;
    Word_Bounds w = _word_bounds(e, std::min(offset_of(e, e->cursor), len - 1));
    if (!w.found) return;
    buffer::Line_Col s = buffer::line_col_of_offset(e->rope, w.start);
    // The word's end is exclusive but the Visual cursor rests on the last selected byte, hence end
    // - 1.
    buffer::Line_Col t = buffer::line_col_of_offset(e->rope, w.end - 1);
    e->mode = Mode::Visual;
    e->visual_anchor_line = s.line;
    e->visual_anchor_col = s.col;
    buffer::cursor_set(e->cursor, e->rope, t.line, t.col, true);
    // Rewinding to 0 gives up all that the arena holds, so it waits until no edit is under way and
    // no temporary scope is open.
    if (e->edit_depth == 0 && e->arena.temp_count == 0) e->arena.rewind(0);
}

void _select_all(Editor* e) {
    if (!e || !e->rope || !e->cursor) return;
    if (e->mode == Mode::Command || e->mode == Mode::Search) return;
    e->cursors.clear();
    // Must come before the mode is overwritten, as the mode is the only sign here that the
    // selection began in Results.
    if (e->mode == Mode::Results) e->visual_from_results = true;
    e->mode = Mode::Visual;
    e->visual_anchor_line = 0;
    e->visual_anchor_col = 0;
    int64_t last = buffer::rope_newlines(e->rope);
    buffer::cursor_set(e->cursor, e->rope, last, buffer::rope_line_len(e->rope, last), true);
}

// Returns whether completion applies and the offset where the typed prefix starts. In "foo.ba" at
// 6 the prefix starts at 4. At 4, right after the dot, there is no prefix, and the answer is 4
// only if the dot is a trigger byte; otherwise completion does not apply.
Word_Start completion_word_start(Editor* e) {
    if (!e || !e->rope || !e->cursor) return {};
    int64_t a = offset_of(e, e->cursor);
    int context = _painted_comment_to(e, a, app_memory::pool_resource());
    if (_in_comment_or_string(e, a, context)) return {false, a};
    int64_t d = a;
    while (d > 0 && is_word_byte(_byte_at(e->rope, d - 1))) --d;
    if (d < a) return {true, d};
    if (a < 1) return {false, a};
    int c = _byte_at(e->rope, a - 1);
    // A quote just before the cursor, with context 0, is a closing one, so no completion starts
    // there even if quotes are trigger bytes.
    if (context == 0 && (c == '"' || c == '\'')) return {false, a};
    const Trigger_Chars& t = completion_trigger_chars;
    for (int64_t i = 0; i < t.count && i < 64; ++i)
        if (static_cast<uint8_t>(t.bytes[i]) == c) return {true, a};
    return {false, a};
}

bool _in_comment_or_string(Editor* e, int64_t offset, int context) {
    if (context == 0) return false;
    // Context 2 is the only non-zero value that can still give false, and only on an import line
    // of an Odin file, so completion can work inside the import's path.
    if (context != 2) return true;
    if (!e || !e->rope || syntax::lang_for_name(editor_path(e)) != syntax::Lang::Odin) return true;
    buffer::Line_Col lc = buffer::line_col_of_offset(e->rope, offset);
    int64_t s = buffer::rope_line_start(e->rope, lc.line);
    std::string head = bytes_between(e->rope, s, s + lc.col);
    size_t i = head.find_first_not_of(" \t");
    if (i == std::string::npos || head.compare(i, 6, "import") != 0) return true;
    // Only the text before the offset is examined, and "import" must be followed there by a byte
    // that cannot continue the word. A line starting with "imports" is thus still treated as a
    // string.
    return !(i + 6 < head.size() && !is_word_byte(static_cast<uint8_t>(head[i + 6])));
}

// Counts the UTF-16 units before a byte column, with two units for a code point above 0xFFFF. For
// a 2-byte é followed by a 4-byte emoji, byte column 6 gives 1 + 2 = 3. A column past the line's
// end counts the whole line.
int64_t line_utf16_col(Editor* e, int64_t line, int64_t byte_col) {
    if (!e || !e->rope) return 0;
    std::pmr::string text = buffer::rope_get_line(e->rope, line, app_memory::pool_resource());
    int64_t c = std::clamp<int64_t>(byte_col, 0, static_cast<int64_t>(text.size()));
    std::string_view head(text.data(), static_cast<size_t>(c));
    int64_t units = 0;
    for (int64_t i = 0; i < c;) {
        buffer::utf8::Decoded d = buffer::utf8::decode(head, i);
        // A zero length would leave i unchanged and loop forever.
        if (d.len == 0) break;
        units += d.cp > 0xFFFF ? 2 : 1;
        i += d.len;
    }
    return units;
}

} // namespace editor
