/*
 * Lines up the first delimiter of the lines in a range by rewriting the spaces before it.
 * _align_lines makes two passes over the rope: the first finds the longest text before a
 * delimiter, the second pads the other lines to it. _cmd_align_char wraps this as a command,
 * taking the undo step before the rope changes and leaving Align mode after.
 */
#include "core/editor/align.h"

#include <algorithm>
#include <string>

#include "core/buffer/rope.h"
#include "core/buffer/scratch.h"
#include "core/editor/editor.h"
#include "core/editor/motions.h"
#include "core/editor/undo.h"

namespace editor {

namespace {

bool is_blank(char b) {
    return b == ' ' || b == '\t';
}

struct Delimiter_At {
    bool found = false;
    int64_t at = 0;       // the delimiter's first byte
    int64_t text_end = 0; // the start of the spaces right before it
};

// With a blank delimiter the search starts after the indentation, so a line of blanks alone counts
// as having none. text_end steps back over spaces only; a tab before the delimiter stays part of
// the text.
Delimiter_At find_delimiter(std::string_view s, std::string_view d, bool blank) {
    size_t from = 0;
    if (blank)
        while (from < s.size() && is_blank(s[from])) ++from;
    size_t k = s.find(d, from);
    if (k == std::string_view::npos) return {};
    size_t l = k;
    while (l > 0 && s[l - 1] == ' ') --l;
    return {true, static_cast<int64_t>(k), static_cast<int64_t>(l)};
}

} // namespace

void _align_lines(Editor* e, int64_t first, int64_t last, std::string_view delimiter) {
    if (!e || !e->rope || !e->cursor || delimiter.empty()) return;
    bool blank = delimiter == " " || delimiter == "\t";
    first = std::max<int64_t>(first, 0);
    last = std::min(last, buffer::rope_newlines(e->rope));
    if (last < first) return;

    // d is the longest text end. For "a = 1" and "bbb = 2" the ends are 1 and 3, so d is 3 and the
    // first line gets 3 - 1 + 1 = 3 spaces, putting both '=' at column 4.
    int64_t d = 0;
    for (int64_t l = first; l <= last; ++l) {
        buffer::Scratch_Scope scratch;
        std::pmr::string s = buffer::rope_get_line(e->rope, l, scratch.resource());
        Delimiter_At at = find_delimiter(s, delimiter, blank);
        if (at.found) d = std::max(d, at.text_end);
    }
    if (d == 0) return;

    for (int64_t l = last; l >= first; --l) {
        buffer::Scratch_Scope scratch;
        std::pmr::string s = buffer::rope_get_line(e->rope, l, scratch.resource());
        Delimiter_At at = find_delimiter(s, delimiter, blank);
        if (!at.found) continue;
        int64_t k = at.at;
        if (blank) {
            k += static_cast<int64_t>(delimiter.size());
            while (k < static_cast<int64_t>(s.size()) && is_blank(s[static_cast<size_t>(k)])) ++k;
        }
        // Already in place; skipping it keeps `modified` unset when no line changes.
        if (k == d + 1) continue;
        int64_t start = buffer::rope_line_start(e->rope, l);
        if (k > at.text_end)
            e->rope =
                buffer::rope_delete(e->rope, start + at.text_end, k - at.text_end, rope_alloc(e));
        std::string pad(static_cast<size_t>(d - at.text_end + 1), ' ');
        e->rope = buffer::rope_insert(e->rope, start + at.text_end, pad, rope_alloc(e));
        e->modified = true;
    }
    // A line may have become shorter than a cursor's column.
    buffer::cursor_clamp_col(e->cursor, e->rope, true);
    for (buffer::Cursor& c : e->cursors) buffer::cursor_clamp_col(&c, e->rope, true);
}

void _cmd_align_char(Editor* e, char32_t rune) {
    if (rune < 0x20) return;
    _push_undo(e);
    // The whole character, not its low byte: a lone byte of a multi-byte character would match
    // inside other characters and the padding would split them.
    _align_lines(e, e->align_first, e->align_last, _encode_rune(rune));
    e->mode = Mode::Normal;
}

} // namespace editor
