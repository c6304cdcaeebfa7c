/*
 * Toggles comment tokens over a range of lines by editing the rope in place and moving the cursors
 * along with their text. A toggle makes two passes: the first only reads, finding the smallest
 * indentation and whether each non-blank line is commented, and the second adds or removes tokens
 * line by line. Within a line the close token is handled before the open one, so byte positions
 * measured on the old text still hold for the second edit. A separate query answers whether a line
 * begins with a quote mark.
 */
#include "core/editor/comments.h"

#include <algorithm>
#include <string>

#include "core/buffer/rope.h"
#include "core/buffer/scratch.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/editor/undo.h"

namespace editor {

namespace {

bool is_blank(char b) {
    return b == ' ' || b == '\t';
}

// Byte offsets into the line, valid only when `blank` is false. For "  a b \t" indent is 2 and
// text_end is 5.
struct Line_Shape {
    bool blank = true;
    int64_t indent = 0;   // first byte that is neither space nor tab
    int64_t text_end = 0; // end of the line once trailing spaces and tabs are cut off
};

Line_Shape shape_of(std::string_view s) {
    Line_Shape out;
    size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i == s.size()) return out;
    size_t end = s.size();
    while (end > i && is_blank(s[end - 1])) --end;
    out.blank = false;
    out.indent = static_cast<int64_t>(i);
    out.text_end = static_cast<int64_t>(end);
    return out;
}

// The sign test comes before the cast, since a negative offset would turn into a huge size_t. The
// length test keeps substr from throwing.
bool token_at(std::string_view s, int64_t at, std::string_view token) {
    return at >= 0 && static_cast<size_t>(at) + token.size() <= s.size() &&
           s.substr(static_cast<size_t>(at), token.size()) == token;
}

// Where the close token ending the line's text starts, or -1 when it is missing or would overlap
// the open token.
int64_t close_start(std::string_view s, const Line_Shape& shape, const Comment_Tokens& t) {
    int64_t at = shape.text_end - static_cast<int64_t>(t.close.size());
    if (at < shape.indent + static_cast<int64_t>(t.open.size())) return -1;
    return token_at(s, at, t.close) ? at : -1;
}

bool is_commented(std::string_view s, const Line_Shape& shape, const Comment_Tokens& t) {
    if (!token_at(s, shape.indent, t.open)) return false;
    return t.close.empty() || close_start(s, shape, t) >= 0;
}

// The view cursor and the secondary cursors standing on the line.
template <class F> void each_cursor_on_line(Editor* e, int64_t line, F&& f) {
    // The column is passed by reference so that `f` can move the cursor. Cursors on other lines
    // need no change, because these edits add and remove no line feeds.
    if (e->cursor->line == line) f(e->cursor->col);
    for (buffer::Cursor& c : e->cursors)
        if (c.line == line) f(c.col);
}

void insert_text(Editor* e, int64_t offset, std::string_view text) {
    e->rope = buffer::rope_insert(e->rope, offset, text, rope_alloc(e));
    e->modified = true;
}

void delete_text(Editor* e, int64_t offset, int64_t count) {
    // Returning here also leaves `modified` as it was when there is nothing to remove.
    if (count <= 0) return;
    e->rope = buffer::rope_delete(e->rope, offset, count, rope_alloc(e));
    e->modified = true;
}

void comment_line(Editor* e, int64_t line, std::string_view s, int64_t m, const Comment_Tokens& t) {
    Line_Shape shape = shape_of(s);
    if (shape.blank) return;
    int64_t start = buffer::rope_line_start(e->rope, line);
    if (!t.close.empty()) {
        std::string close = " ";
        close += t.close;
        insert_text(e, start + shape.text_end, close);
    }
    std::string open(t.open);
    open += ' ';
    insert_text(e, start + m, open);
    int64_t shift = static_cast<int64_t>(open.size());
    // A cursor exactly at `m` moves too, so it stays on the same character. With "// " the shift
    // is 3, and column 2 in "abc" becomes 5.
    each_cursor_on_line(e, line, [&](int64_t& col) {
        if (col >= m) col += shift;
    });
}

void uncomment_line(Editor* e, int64_t line, std::string_view s, const Comment_Tokens& t) {
    Line_Shape shape = shape_of(s);
    if (shape.blank || !token_at(s, shape.indent, t.open)) return;
    int64_t i = shape.indent;
    int64_t open_end = i + static_cast<int64_t>(t.open.size());
    int64_t start = buffer::rope_line_start(e->rope, line);
    bool block = !t.close.empty();
    int64_t cs = -1;
    if (block) {
        cs = close_start(s, shape, t);
        if (cs < 0) return;
        int64_t from = cs;
        if (cs > open_end && s[static_cast<size_t>(cs - 1)] == ' ') from = cs - 1;
        int64_t n = shape.text_end - from;
        delete_text(e, start + from, n);
        // A cursor inside the removed span lands on `from`, and one behind it moves left by n.
        each_cursor_on_line(e, line, [&](int64_t& col) {
            if (col > from) col = std::max(col - n, from);
        });
    }
    // With only a space between the tokens that space already went with the close token.
    int64_t n = static_cast<int64_t>(t.open.size());
    if (open_end < static_cast<int64_t>(s.size()) && s[static_cast<size_t>(open_end)] == ' ' &&
        !(block && cs == open_end + 1))
        ++n;
    delete_text(e, start + i, n);
    each_cursor_on_line(e, line, [&](int64_t& col) {
        if (col >= i + n)
            col -= n;
        else if (col >= i)
            col = i;
    });
}

} // namespace

// The views point at string literals, so they stay valid for the whole run. A language without a
// case here gets an empty open token, which the toggle reports as having no comment syntax.
Comment_Tokens comment_tokens(syntax::Lang lang) {
    using syntax::Lang;
    switch (lang) {
    case Lang::C:
    case Lang::Cpp:
    case Lang::Odin:
    case Lang::Dart:
    case Lang::Swift:
    case Lang::Rust:
    case Lang::Js:
    case Lang::Ts:
    case Lang::Kotlin:
    case Lang::Zig: return {"//", ""};
    case Lang::Lua:
    case Lang::Ada: return {"--", ""};
    case Lang::Yaml:
    case Lang::Python:
    case Lang::Gas: return {"#", ""};
    case Lang::Asm: return {";", ""};
    case Lang::Html: return {"<!--", "-->"};
    case Lang::Css: return {"/*", "*/"};
    default: return {};
    }
}

void _toggle_comment_lines(Editor* e, int64_t first, int64_t last) {
    if (!e || !e->rope || !e->cursor) return;
    Comment_Tokens t = comment_tokens(syntax::lang_for_name(editor_path(e)));
    if (t.open.empty()) {
        editor_set_status(e, "no comment syntax for this filetype");
        return;
    }
    first = std::max<int64_t>(first, 0);
    last = std::min(last, buffer::rope_newlines(e->rope));
    if (last < first) return;

    // Stays -1 until a non-blank line is seen, so a range of blank lines ends before any edit.
    int64_t m = -1;
    bool all_commented = true;
    for (int64_t l = first; l <= last; ++l) {
        buffer::Scratch_Scope scratch;
        std::pmr::string s = buffer::rope_get_line(e->rope, l, scratch.resource());
        Line_Shape shape = shape_of(s);
        if (shape.blank) continue;
        m = m < 0 ? shape.indent : std::min(m, shape.indent);
        // One uncommented line makes the whole range gain a token, even lines that have one: "//
        // b" becomes "// // b". The next toggle then takes one token off each line and restores
        // the text.
        if (!is_commented(s, shape, t)) all_commented = false;
    }
    if (m < 0) return;

    // Each line's start is looked up in the current rope, so edits to other lines do not upset it.
    for (int64_t l = last; l >= first; --l) {
        buffer::Scratch_Scope scratch;
        std::pmr::string s = buffer::rope_get_line(e->rope, l, scratch.resource());
        if (all_commented)
            uncomment_line(e, l, s, t);
        else
            comment_line(e, l, s, m, t);
    }
    // Removing tokens can leave a cursor beyond the last column it may stand on.
    buffer::cursor_clamp_col(e->cursor, e->rope, true);
    for (buffer::Cursor& c : e->cursors) buffer::cursor_clamp_col(&c, e->rope, true);
}

void _cmd_toggle_comment(Editor* e) {
    // The snapshot is taken before anything is known about the range, so a toggle that changes
    // nothing still adds an undo entry.
    _push_undo(e);
    if (!is_visual(e->mode)) {
        _toggle_comment_lines(e, e->cursor->line, e->cursor->line);
        return;
    }
    // The anchor may lie below the cursor, so the two lines are put in order first.
    _toggle_comment_lines(e, std::min(e->visual_anchor_line, e->cursor->line),
                          std::max(e->visual_anchor_line, e->cursor->line));
    e->mode = Mode::Normal;
}

Quote_Answer _line_starts_with_quote(const Editor* e, int64_t line) {
    if (!e || !e->rope || line < 0 || line > buffer::rope_newlines(e->rope)) return {};
    int64_t start = buffer::rope_line_start(e->rope, line);
    // A byte is compared as 0x100 plus its value and 0 stands for no byte, so the end of the text
    // cannot be confused with a byte of value 0.
    int32_t b = buffer::rope_byte_at(e->rope, start);
    if (b == 0 || b == 0x100 + '\n') return {};
    return {true, b == 0x100 + '>'};
}

} // namespace editor
