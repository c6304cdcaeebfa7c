/*
 * Pairs braces, square brackets and parentheses in an editor's text, and uses the pairs to find
 * the fold region at a line, to close folds over the whole text and to locate the partner of the
 * bracket under the cursor. Zig buffers go through _zig_scan_next, a resumable scanner that runs
 * forward from the start of the text; other buffers are read byte by byte, forwards or backwards.
 * Despite their prefix, the _zig_ functions other than the scanner serve both. Line states are
 * allocated in the editor's arena, so the two fold entry points wrap their work in an arena
 * region.
 */
#include "core/editor/brackets.h"

#include <algorithm>
#include <array>
#include <memory_resource>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/editor/arena.h"
#include "core/editor/editor.h"
#include "core/editor/indent.h"
#include "core/editor/line_states.h"
#include "core/editor/process_settings.h"
#include "core/syntax/lang.h"

namespace editor {

namespace {

// Nesting depth remembered per bracket kind when folding all of a text that is not Zig; deeper
// brackets are counted but get no fold.
constexpr int fold_all_stack_cap = 128;

// The byte at `i` (0..255), -1 outside the text.
int byte_at(const buffer::Rope_Node* root, Leaf_Cache& leaf, int64_t i) {
    // Scans move to nearby bytes, so most reads hit the cached leaf and skip the walk down the
    // rope. The cast to unsigned keeps byte 0xFF from turning into -1, the mark for "outside the
    // text".
    if (leaf.bytes && i >= leaf.start && i < leaf.start + leaf.len)
        return static_cast<unsigned char>(leaf.bytes[i - leaf.start]);
    buffer::Rope_Leaf l = buffer::rope_leaf_at(root, i);
    if (!l.text) return -1;
    leaf = {l.text, l.start, l.len};
    return static_cast<unsigned char>(l.text[i - l.start]);
}

struct Text {
    const buffer::Rope_Node* root = nullptr;
    // The end for a forward scan. Callers may lower it to narrow the scan, but `at` does not check
    // it and can still read beyond.
    int64_t len = 0;
    int64_t lo = 0; // a backward scan stops here
    Leaf_Cache leaf;

    explicit Text(const buffer::Rope_Node* r) : root(r), len(buffer::rope_len(r)) {}
    int at(int64_t i) { return byte_at(root, leaf, i); }
};

// Both halves of a pair share a number, which indexes the per-kind stacks and counters below. The
// -1 that `byte_at` gives outside the text also falls to the default.
int bracket_kind(int c) {
    switch (c) {
    case '{':
    case '}': return 0;
    case '[':
    case ']': return 1;
    case '(':
    case ')': return 2;
    default: return -1;
    }
}

bool is_opener(int c) {
    return c == '{' || c == '[' || c == '(';
}

int partner_of(int c) {
    switch (c) {
    case '{': return '}';
    case '}': return '{';
    case '[': return ']';
    case ']': return '[';
    case '(': return ')';
    case ')': return '(';
    default: return -1;
    }
}

// Decided by the buffer's path, so renaming a buffer can change which scanner is used.
bool is_zig(const Editor* e) {
    return syntax::lang_for_name(editor_path(e)) == syntax::Lang::Zig;
}

// The closing quote of a character literal opened at `quote` with 0 to 3 units of content (a unit
// is a byte, or a backslash and the byte after it); -1 when there is none. With `one_line` a line
// feed ends the search.
int64_t char_literal_end(Text& t, int64_t quote, bool one_line) {
    // For '\n' written as an escape, the backslash and the n are one unit: p goes from quote + 1
    // to quote + 3, where the closing quote is found. The fourth pass only looks for the quote
    // after three units.
    int64_t p = quote + 1;
    for (int units = 0; units <= 3; ++units) {
        int b = t.at(p);
        if (b < 0) return -1;
        if (b == '\'') return p;
        // An escaped line feed ends the search too; stepping over it would let a caller that
        // counts lines miss one.
        if (one_line && (b == '\n' || (b == '\\' && t.at(p + 1) == '\n'))) return -1;
        p += b == '\\' ? 2 : 1;
    }
    return -1;
}

// Reads from the start of the text, since only that tells whether a bracket lies in a string or
// comment. A stack of open brackets serves either direction: in "(a(b)c)", n = 4 pops 2 and
// returns it, while n = 0 waits until offset 6 pops it and returns 6.
int64_t zig_match(Editor* e, int64_t n, int kind) {
    Zig_Scanner s{e, 0, buffer::rope_len(e->rope), 0, {}};
    std::pmr::vector<int64_t> openers(app_memory::pool_resource());
    bool seen = false;
    for (;;) {
        Zig_Token t = _zig_scan_next(&s);
        // Past n without having met it: the bracket there sits in a string or comment.
        if (!t.found || (t.offset > n && !seen)) return -1;
        // Other kinds are ignored, so the parentheses in "([)" still pair up.
        if (t.kind != kind) continue;
        if (t.offset == n) seen = true;
        if (!t.closing) {
            openers.push_back(t.offset);
            continue;
        }
        // A stray closer is dropped, unless it is the bracket asked about, which then has no
        // partner.
        if (openers.empty()) {
            if (t.offset == n) return -1;
            continue;
        }
        int64_t o = openers.back();
        openers.pop_back();
        if (t.offset == n) return o;
        if (o == n) return t.offset;
    }
}

// Returns the offset of the `p` that balances the `c` at `n`. In "{a{b}c}" from 0, depth rises to
// 2 at offset 2, falls to 1 at 4, and the brace at 6 is the answer. Brackets of other kinds are
// not counted.
int64_t match_forward(Text& t, int64_t n, int c, int p) {
    int64_t depth = 1;
    for (int64_t i = n + 1; i < t.len;) {
        int b = t.at(i);
        if (b == c) {
            ++depth;
        } else if (b == p) {
            if (depth == 1) return i;
            --depth;
        } else if (b == '"') {
            // Brackets in a string do not count. The string may span lines, and a backslash takes
            // the next byte with it so that an escaped quote does not end it.
            ++i;
            while (i < t.len && t.at(i) != '"') i += t.at(i) == '\\' ? 2 : 1;
            if (i >= t.len) return -1;
        } else if (b == '\'') {
            // When no closing quote is within reach, the mark is taken as a plain apostrophe and
            // only that byte is passed.
            int64_t close = char_literal_end(t, i, false);
            if (close >= 0) i = close;
        }
        ++i;
    }
    return -1;
}

// The opening quote of a character literal ending at `quote`: another quote 1 to 4 bytes before
// it (on the same line when `one_line`); -1 when there is none.
int64_t char_literal_start(Text& t, int64_t quote, bool one_line) {
    for (int64_t k = 1; k <= 4 && quote - k >= 0; ++k) {
        int b = t.at(quote - k);
        if (b == '\'') return quote - k;
        if (one_line && b == '\n') return -1;
    }
    return -1;
}

// Mirror of `match_forward`: here `c` is the closer under study and `p` its opener, and the scan
// stops at `t.lo` instead of `t.len`.
int64_t match_backward(Text& t, int64_t n, int c, int p) {
    int64_t depth = 1;
    for (int64_t i = n - 1; i >= t.lo; --i) {
        int b = t.at(i);
        if (b == c) {
            ++depth;
        } else if (b == p) {
            if (depth == 1) return i;
            --depth;
        } else if (b == '"') {
            --i;
            while (i >= t.lo && t.at(i) != '"') --i;
            if (i < t.lo) return -1;
        } else if (b == '\'') {
            int64_t open = char_literal_start(t, i, false);
            // The loop's own step then moves past the opening quote. If `open` lies before `t.lo`,
            // the loop ends with no match.
            if (open >= 0) i = open;
        }
    }
    return -1;
}

bool starts_with_quote(Editor* e, int64_t line) {
    if (line < 0 || line > buffer::rope_newlines(e->rope)) return false;
    // The rope call's result carries 0x100 on top of the byte, so '>' (0x3E) is compared as 0x13E.
    return buffer::rope_byte_at(e->rope, buffer::rope_line_start(e->rope, line)) == 0x100 + '>';
}

// The line starts inside a block comment (lines past the end do not).
bool starts_in_comment(Editor* e, int64_t line) {
    // The first line has nothing before it that could have opened a comment, so its state is not
    // looked up.
    if (line <= 0 || line > buffer::rope_newlines(e->rope)) return false;
    return line_state_lexer(_line_state_at(e, line, &e->arena)) & 1;
}

// The region the line's own leftmost unclosed bracket makes.
Fold_Region bracket_region(Editor* e, int64_t l) {
    Unclosed_Opener o = _first_unclosed_opener(e, l);
    if (!o.found) return {};
    // The opener's offset is relative to its line, while the matcher wants an offset in the whole
    // text.
    int64_t q = _zig_matching_bracket(e, buffer::rope_line_start(e->rope, l) + o.offset);
    if (q < 0) return {};
    int64_t last = buffer::rope_line_of_offset(e->rope, q);
    if (last <= l) return {};
    return {true, l, last, buffer::Fold_Kind::Bracket};
}

// A bracket open before the cursor makes a region when its partner lies on a later line; one
// whose partner is on its own line (the cursor inside a call's parentheses) or missing gives way
// to the next bracket out.
Fold_Region region_of_opener(Editor* e, int64_t w) {
    int64_t q = _zig_matching_bracket(e, w);
    if (q < 0) return {};
    int64_t a = buffer::rope_line_of_offset(e->rope, w);
    int64_t b = buffer::rope_line_of_offset(e->rope, q);
    if (a >= b) return {};
    return {true, a, b, buffer::Fold_Kind::Bracket};
}

// Finds the innermost bracket pair around `c` that spans lines. Scanning only up to `c` leaves on
// the stacks the brackets still open there, one stack per kind so that a stray closer of one kind
// cannot remove an opener of another.
Fold_Region enclosing_zig(Editor* e, int64_t c) {
    Zig_Scanner s{e, 0, c, 0, {}};
    std::array<std::pmr::vector<int64_t>, 3> open{
        std::pmr::vector<int64_t>(app_memory::pool_resource()),
        std::pmr::vector<int64_t>(app_memory::pool_resource()),
        std::pmr::vector<int64_t>(app_memory::pool_resource())};
    for (Zig_Token t = _zig_scan_next(&s); t.found; t = _zig_scan_next(&s)) {
        auto& stack = open[static_cast<size_t>(t.kind)];
        if (!t.closing)
            stack.push_back(t.offset);
        else if (!stack.empty())
            stack.pop_back();
    }
    for (;;) {
        int best = -1;
        for (int k = 0; k < 3; ++k) {
            const auto& stack = open[static_cast<size_t>(k)];
            if (stack.empty()) continue;
            // Each stack grows in text order, so its top is its innermost opener, and the greatest
            // offset among the three tops is the innermost overall.
            if (best < 0 || stack.back() > open[static_cast<size_t>(best)].back()) best = k;
        }
        if (best < 0) return {};
        int64_t w = open[static_cast<size_t>(best)].back();
        // Popped before it is tried, so that a bracket closed on its own line gives way to the
        // next one out and the loop must end.
        open[static_cast<size_t>(best)].pop_back();
        Fold_Region r = region_of_opener(e, w);
        if (r.found) return r;
    }
}

// Walks back from the cursor. A closer met on the way adds to its kind's count and its opener
// takes it off again, so an opener found with the count at 0 is still open at `c`.
Fold_Region enclosing_bytes(Editor* e, int64_t c) {
    Text t(e->rope);
    std::array<int64_t, 3> depth{};
    for (int64_t i = c - 1; i >= 0; --i) {
        int b = t.at(i);
        int k = bracket_kind(b);
        if (k >= 0) {
            int64_t& d = depth[static_cast<size_t>(k)];
            if (!is_opener(b)) {
                ++d;
            } else if (d > 0) {
                --d;
            } else {
                Fold_Region r = region_of_opener(e, i);
                if (r.found) return r;
            }
        } else if (b == '"') {
            --i;
            while (i >= 0 && t.at(i) != '"') --i;
            if (i < 0) return {};
        } else if (b == '\'') {
            // Held to one line, so that two apostrophes on neighbouring lines are not taken for a
            // literal.
            int64_t open = char_literal_start(t, i, true);
            if (open >= 0) i = open;
        }
    }
    return {};
}

// Tries quote runs in Markdown or block comments elsewhere, then the line's own bracket, and last,
// if `enclosing` is set and there is a cursor, the brackets around the cursor. A quote run of one
// line is no region and falls through to the brackets.
Fold_Region find_region(Editor* e, int64_t l, bool enclosing) {
    int64_t last_line = buffer::rope_newlines(e->rope);
    if (is_markdown_buffer(e)) {
        if (starts_with_quote(e, l)) {
            int64_t first = l, last = l;
            while (first > 0 && starts_with_quote(e, first - 1)) --first;
            while (last < last_line && starts_with_quote(e, last + 1)) ++last;
            if (first < last) return {true, first, last, buffer::Fold_Kind::Manual};
        }
    } else if (starts_in_comment(e, l) || starts_in_comment(e, l + 1)) {
        int64_t first = l;
        while (first > 0 && starts_in_comment(e, first)) --first;
        int64_t last = std::max(first, l);
        while (last < last_line && starts_in_comment(e, last + 1)) ++last;
        if (first < last) return {true, first, last, buffer::Fold_Kind::Comment};
    }
    Fold_Region r = bracket_region(e, l);
    if (r.found || !enclosing || !e->cursor) return r;
    int64_t c = std::min(buffer::cursor_offset(e->cursor, e->rope), buffer::rope_len(e->rope));
    return is_zig(e) ? enclosing_zig(e, c) : enclosing_bytes(e, c);
}

// The stacks hold line numbers instead of offsets, since a fold needs only the lines of the two
// brackets. A pair on one line gives no fold.
void close_all_zig(Editor* e, std::pmr::vector<buffer::Fold>& found) {
    Zig_Scanner s{e, 0, buffer::rope_len(e->rope), 0, {}};
    std::array<std::pmr::vector<int64_t>, 3> open{
        std::pmr::vector<int64_t>(app_memory::pool_resource()),
        std::pmr::vector<int64_t>(app_memory::pool_resource()),
        std::pmr::vector<int64_t>(app_memory::pool_resource())};
    for (Zig_Token t = _zig_scan_next(&s); t.found; t = _zig_scan_next(&s)) {
        auto& stack = open[static_cast<size_t>(t.kind)];
        if (!t.closing) {
            stack.push_back(t.line);
        } else if (!stack.empty()) {
            int64_t from = stack.back();
            stack.pop_back();
            if (from < t.line) found.push_back({from, t.line, buffer::Fold_Kind::Bracket});
        }
    }
}

// Makes one pass for the brackets and another over line states for block comments. `line` must
// count each line feed passed, including those in strings, or later folds would land on the wrong
// lines.
void close_all_bytes(Editor* e, std::pmr::vector<buffer::Fold>& found) {
    struct Stack {
        std::array<int64_t, fold_all_stack_cap> lines{};
        int size = 0;
        // Openers beyond the cap. Closers use these up first, so the rest still pair rightly:
        // after 130 nested openers, two closers bring this to 0 and the third takes the line of
        // opener 128.
        int64_t overflow = 0;
    };
    std::array<Stack, 3> stacks;
    Text t(e->rope);
    int64_t line = 0;
    for (int64_t i = 0; i < t.len;) {
        int b = t.at(i);
        if (b == '\n') {
            ++line;
        } else if (b == '"') {
            // A line feed ends the string and is counted by the loop.
            for (++i; i < t.len; ++i) {
                int s = t.at(i);
                if (s == '\n' || s == '"') break;
                if (s == '\\') {
                    // An escaped line feed does not end the string, so the outer loop never sees
                    // it and it is counted here.
                    if (t.at(i + 1) == '\n') ++line;
                    ++i;
                }
            }
            // Skips the step at the bottom so that the next pass reads this same line feed and
            // counts it.
            if (t.at(i) == '\n') continue;
        } else if (b == '\'') {
            int64_t close = char_literal_end(t, i, true);
            if (close >= 0) i = close;
        } else if (int k = bracket_kind(b); k >= 0) {
            Stack& s = stacks[static_cast<size_t>(k)];
            if (is_opener(b)) {
                if (s.size < fold_all_stack_cap)
                    s.lines[static_cast<size_t>(s.size++)] = line;
                else
                    ++s.overflow;
            } else if (s.overflow > 0) {
                --s.overflow;
            } else if (s.size > 0) {
                int64_t from = s.lines[static_cast<size_t>(--s.size)];
                if (from < line) found.push_back({from, line, buffer::Fold_Kind::Bracket});
            }
        }
        ++i;
    }
    int64_t last_line = buffer::rope_newlines(e->rope);
    for (int64_t j = 1; j <= last_line;) {
        if (starts_in_comment(e, j - 1) || !starts_in_comment(e, j)) {
            ++j;
            continue;
        }
        int64_t d = j;
        while (d < last_line && starts_in_comment(e, d + 1)) ++d;
        found.push_back({j - 1, d, buffer::Fold_Kind::Comment});
        j = d + 1;
    }
}

void out_of_hidden(Editor* e, buffer::Cursor* c) {
    if (!buffer::folds_is_hidden(&e->folds, c->line)) return;
    // The column is clamped afterwards because the fold's first line may be shorter than the line
    // the cursor left.
    c->line = buffer::folds_closed_start(&e->folds, c->line);
    buffer::cursor_clamp_col(c, e->rope, true);
}

} // namespace

// Returns the next bracket outside literals and comments, or a token with `found` false at the
// end. Offset, line and cached leaf stay in the scanner between calls, so a caller must start with
// an offset and line that agree.
Zig_Token _zig_scan_next(Zig_Scanner* s) {
    Zig_Token out;
    if (!s || !s->e || !s->e->rope) return out;
    const buffer::Rope_Node* root = s->e->rope;
    int64_t end = std::min(s->end, buffer::rope_len(root));
    auto at = [&](int64_t i) { return byte_at(root, s->leaf, i); };
    while (s->offset < end) {
        int c = at(s->offset);
        if (c == '\n') {
            ++s->line;
            ++s->offset;
        } else if (c == '"' || c == '\'') {
            // Unterminated, the literal stops at the end of its line.
            for (++s->offset; s->offset < end;) {
                int b = at(s->offset);
                // The line feed is left unread so that the main loop counts it.
                if (b == '\n') break;
                ++s->offset;
                if (b == c) break;
                // Passes the escaped byte, so \" does not close the literal, but never an escaped
                // line feed, which still has to end it.
                if (b == '\\' && s->offset < end && at(s->offset) != '\n') ++s->offset;
            }
        } else if ((c == '/' || c == '\\') && s->offset + 1 < end && at(s->offset + 1) == c) {
            while (s->offset < end && at(s->offset) != '\n') ++s->offset;
        } else if (int kind = bracket_kind(c); kind >= 0) {
            out = {true, s->offset, s->line, kind, !is_opener(c)};
            ++s->offset;
            return out;
        } else {
            ++s->offset;
        }
    }
    return out;
}

// Gives -1 when `n` is out of range, holds no bracket, or its bracket has no partner. Zig text is
// scanned from its start; other text is scanned outwards from `n`.
int64_t _zig_matching_bracket(Editor* e, int64_t n) {
    if (!e || !e->rope || n < 0 || n >= buffer::rope_len(e->rope)) return -1;
    Text t(e->rope);
    int c = t.at(n);
    int kind = bracket_kind(c);
    if (kind < 0) return -1;
    if (is_zig(e)) return zig_match(e, n, kind);
    return is_opener(c) ? match_forward(t, n, c, partner_of(c))
                        : match_backward(t, n, c, partner_of(c));
}

Fold_Region _zig_enclosing_open(Editor* e, int64_t line, bool enclosing) {
    if (!e || !e->rope || line < 0 || line > buffer::rope_newlines(e->rope)) return {};
    // Line states looked up during the search use the arena. The result holds only plain line
    // numbers and a kind, so it outlives the region.
    Arena_Region region = arena_begin(&e->arena);
    Fold_Region r = find_region(e, line, enclosing);
    arena_end(region);
    return r;
}

void _zig_fold_all_close(Editor* e) {
    if (!e || !e->rope) return;
    Arena_Region region = arena_begin(&e->arena);
    {
        std::pmr::vector<buffer::Fold> found(app_memory::pool_resource());
        if (is_zig(e))
            close_all_zig(e, found);
        else
            close_all_bytes(e, found);
        buffer::folds_close_many(&e->folds, found);
    }
    arena_end(region);
    if (!e->cursor) return;
    // The folds must be closed first, since whether a cursor's line is hidden depends on them.
    out_of_hidden(e, e->cursor);
    for (buffer::Cursor& c : e->cursors) out_of_hidden(e, &c);
    buffer::cursor_set(e->cursor, e->rope, e->cursor->line, e->cursor->col, true);
}

// For text that is not Zig, the scan stays inside [lo, hi), so a partner outside the window counts
// as none and the cost is bounded by the window. The cursor must be in the window too; at `hi`
// itself it is already outside.
Bracket_Match bracket_match_at_cursor_within(Editor* e, int64_t lo, int64_t hi) {
    if (!e || !e->rope || !e->cursor) return {};
    int64_t n = buffer::cursor_offset(e->cursor, e->rope);
    int64_t len = buffer::rope_len(e->rope);
    lo = std::max<int64_t>(lo, 0);
    hi = std::min(hi, len);
    if (n < lo || n >= hi) return {};
    if (is_zig(e)) return bracket_match_at_cursor(e);
    Text t(e->rope);
    t.len = hi;
    t.lo = lo;
    int c = t.at(n);
    if (bracket_kind(c) < 0) return {};
    int64_t q = is_opener(c) ? match_forward(t, n, c, partner_of(c))
                             : match_backward(t, n, c, partner_of(c));
    if (q < 0) return {};
    buffer::Line_Col lc = buffer::line_col_of_offset(e->rope, q);
    return {true, lc.line, lc.col};
}

Bracket_Match bracket_match_at_cursor(Editor* e) {
    if (!e || !e->rope || !e->cursor) return {};
    int64_t q = _zig_matching_bracket(e, buffer::cursor_offset(e->cursor, e->rope));
    if (q < 0) return {};
    buffer::Line_Col lc = buffer::line_col_of_offset(e->rope, q);
    return {true, lc.line, lc.col};
}

} // namespace editor
