/*
 * Works out an editor's indent unit by counting the leading blanks of its first lines, and adds,
 * removes or rewrites indentation to match. Every text edit goes through two small helpers that
 * replace `e->rope`, so line starts are looked up again after a change and cursor columns are
 * moved by hand. The shift, Tab and closing-brace edits detect the style afresh, while
 * re-indentation uses the copy cached on the editor. It works from the top down, one bracket depth
 * at a time.
 */
#include "core/editor/indent.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/scratch.h"
#include "core/editor/editor.h"
#include "core/editor/line_states.h"

namespace editor {

namespace {

constexpr int64_t detect_lines = 500;
// Longest indentation written, in bytes: at width 4, every level above 64 still gets 256 spaces.
constexpr int64_t indent_cap = 256;
constexpr int64_t opener_scan_cap = 4096;
constexpr int opener_stack_cap = 32;

int64_t last_line(const Editor* e) {
    return buffer::rope_newlines(e->rope);
}

// A line's leading spaces and tabs, and whether anything else stands before its line feed.
struct Leading {
    int64_t start = 0;
    int64_t len = 0;
    bool has_space = false;
    bool has_tab = false;
    bool blank = true;
};

Leading leading_of(const Editor* e, int64_t line) {
    Leading out;
    out.start = buffer::rope_line_start(e->rope, line);
    int64_t at = out.start;
    // A run of blanks may continue in the next chunk, hence the outer loop. A chunk of length zero
    // is the end of the text and leaves `blank` true.
    for (bool more = true; more;) {
        Rope_Chunk c = _rope_chunk_at(e->rope, at);
        if (c.len == 0) break;
        for (int64_t i = 0; i < c.len; ++i) {
            char b = c.bytes[i];
            if (b == ' ') {
                out.has_space = true;
            } else if (b == '\t') {
                out.has_tab = true;
            } else {
                out.blank = b == '\n';
                more = false;
                break;
            }
            ++out.len;
        }
        at += c.len;
    }
    return out;
}

// The view cursor, the secondary cursors and the Visual anchor that stand on the line.
template <class F> void each_position_on_line(Editor* e, int64_t line, F&& f) {
    if (e->cursor && e->cursor->line == line) f(e->cursor->col);
    for (buffer::Cursor& c : e->cursors)
        if (c.line == line) f(c.col);
    if (e->visual_anchor_line == line) f(e->visual_anchor_col);
}

bool cursor_on_line(const Editor* e, int64_t line) {
    if (e->cursor && e->cursor->line == line) return true;
    return std::any_of(e->cursors.begin(), e->cursors.end(),
                       [&](const buffer::Cursor& c) { return c.line == line; });
}

// Detects once until `indent_detected` is cleared, so all lines of a re-indent use one unit even
// though each rewrite changes what detection would count.
Indent_Style cached_style(Editor* e) {
    if (!e->indent_detected) {
        Indent_Style s = _detect_indent(e);
        e->indent_tabs = s.tabs;
        e->indent_width = s.width;
        e->indent_detected = true;
    }
    return {std::max<int64_t>(e->indent_width, 1), e->indent_tabs};
}

struct Indent_Text {
    std::array<char, indent_cap> bytes{};
    int64_t len = 0;
    std::string_view view() const { return {bytes.data(), static_cast<size_t>(len)}; }
};

Indent_Text indent_text(Indent_Style style, int64_t level) {
    Indent_Text t;
    int64_t n = style.tabs ? level : level * std::max<int64_t>(style.width, 1);
    t.len = std::clamp<int64_t>(n, 0, indent_cap);
    std::fill_n(t.bytes.begin(), t.len, style.tabs ? '\t' : ' ');
    return t;
}

// The view cursor wins over a secondary one at the same place, and among secondaries the earliest
// stays. After an erase `i` stands still, because the next cursor has moved into that slot.
void remove_coinciding_cursors(Editor* e) {
    auto& cs = e->cursors;
    auto same = [](const buffer::Cursor& a, const buffer::Cursor& b) {
        return a.line == b.line && a.col == b.col;
    };
    for (size_t i = 0; i < cs.size();) {
        bool dup = (e->cursor && same(cs[i], *e->cursor)) ||
                   std::any_of(cs.begin(), cs.begin() + static_cast<ptrdiff_t>(i),
                               [&](const buffer::Cursor& c) { return same(c, cs[i]); });
        if (dup)
            cs.erase(cs.begin() + static_cast<ptrdiff_t>(i));
        else
            ++i;
    }
}

void after_lines_changed(Editor* e) {
    e->modified = true;
    // Clamping comes first: it can move the view cursor onto a secondary one, which is then
    // dropped.
    if (e->cursor) buffer::cursor_clamp_col(e->cursor, e->rope, e->mode != Mode::Insert);
    remove_coinciding_cursors(e);
}

// Depth of one line with its line text held only for the call.
int64_t depth_at(Editor* e, int64_t line) {
    buffer::Scratch_Scope scratch;
    // A negative answer means the depth is unknown; the re-indenting callers then leave the line
    // alone.
    return _bracket_depth_at_line(e, line, scratch.resource());
}

void insert_text(Editor* e, int64_t offset, std::string_view text) {
    if (!text.empty()) e->rope = buffer::rope_insert(e->rope, offset, text, rope_alloc(e));
}
void delete_text(Editor* e, int64_t offset, int64_t count) {
    if (count > 0) e->rope = buffer::rope_delete(e->rope, offset, count, rope_alloc(e));
}

} // namespace

bool is_brace_lang(syntax::Lang lang) {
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
    case Lang::Zig: return true;
    default: return false;
    }
}

bool uses_brace_indent(const Editor* e) {
    return e && e->vindent && !e->read_only && is_brace_lang(syntax::lang_for_name(editor_path(e)));
}

Indent_Style _detect_indent(const Editor* e) {
    if (!e || !e->rope) return {};
    int64_t tabs = 0;
    std::array<int64_t, 17> hist{};
    int64_t lines = std::min(buffer::rope_line_count(e->rope), detect_lines);
    for (int64_t l = 0; l < lines; ++l) {
        int64_t at = buffer::rope_line_start(e->rope, l);
        // The rope answers 0x100 plus the byte, and 0 past the end of the text, which keeps a zero
        // byte apart from a missing one.
        int32_t first = buffer::rope_byte_at(e->rope, at);
        if (first == 0x100 + '\t') {
            ++tabs;
            continue;
        }
        if (first != 0x100 + ' ') continue;
        // `b` ends as the first byte after the run and `j` as the run's length. A line of blanks
        // says nothing about the unit, and one that goes on with `*` is usually the inside of a
        // block comment, set one column off.
        int64_t j = 0;
        int32_t b = first;
        while (b == 0x100 + ' ' && j <= 16) b = buffer::rope_byte_at(e->rope, at + ++j);
        // Past 16 the line is skipped whatever follows the run.
        if (j > 16 || b == 0 || b == 0x100 + '\n' || b == 0x100 + '*') continue;
        ++hist[static_cast<size_t>(j)];
    }
    int64_t spaced = 0;
    for (size_t j = 1; j <= 16; ++j) spaced += hist[j];
    if (tabs > spaced) return {1, true};
    if (spaced == 0) return {4, false};
    auto score = [&](size_t unit) {
        int64_t s = 0;
        for (size_t j = unit; j <= 16; j += unit) s += hist[j];
        return s;
    };
    // Wider units are tried later and win ties, since every multiple of 4 is also one of 2.
    // Indents of 6, 12 and 6 score 3 for unit 2, 3 for unit 3 and 1 for unit 4, so the width is 3;
    // two lines of 12 score 2 for each of these and give 4.
    int64_t width = 2, best = score(2);
    if (int64_t s3 = score(3); s3 >= best) width = 3, best = s3;
    if (int64_t s4 = score(4); s4 >= best) width = 4, best = s4;
    if (score(8) >= best) width = 8;
    return {width, false};
}

void _indent_lines(Editor* e, int64_t first, int64_t last) {
    if (!e || !e->rope) return;
    // Taken once, before the loop, because the inserted blanks would change what is detected.
    Indent_Style style = _detect_indent(e);
    Indent_Text unit = indent_text(style, 1);
    last = std::min(last, last_line(e));
    for (int64_t l = std::max<int64_t>(first, 0); l <= last; ++l) {
        insert_text(e, buffer::rope_line_start(e->rope, l), unit.view());
        e->modified = true;
        each_position_on_line(e, l, [&](int64_t& col) { col += unit.len; });
    }
    if (e->cursor) buffer::cursor_clamp_col(e->cursor, e->rope, true);
}

void _dedent_lines(Editor* e, int64_t first, int64_t last) {
    if (!e || !e->rope) return;
    Indent_Style style = _detect_indent(e);
    last = std::min(last, last_line(e));
    for (int64_t l = std::max<int64_t>(first, 0); l <= last; ++l) {
        int64_t start = buffer::rope_line_start(e->rope, l);
        // Removes what is there, up to one unit: at width 4 a line with two leading spaces loses
        // both.
        int64_t n = 0;
        if (style.tabs) {
            n = buffer::rope_byte_at(e->rope, start) == 0x100 + '\t' ? 1 : 0;
        } else {
            while (n < style.width && buffer::rope_byte_at(e->rope, start + n) == 0x100 + ' ') ++n;
        }
        if (n == 0) continue;
        delete_text(e, start, n);
        e->modified = true;
        each_position_on_line(e, l, [&](int64_t& col) { col = std::max<int64_t>(col - n, 0); });
    }
    if (e->cursor) buffer::cursor_clamp_col(e->cursor, e->rope, true);
}

Reindent_Result _reindent_line(Editor* e, int64_t line, int64_t level) {
    Reindent_Result out;
    if (!e || !e->rope || line < 0) return out;
    if (line > last_line(e)) {
        out.blank = true;
        return out;
    }
    Leading lead = leading_of(e, line);
    out.blank = lead.blank;
    Indent_Text target;
    // A blank line is emptied, except when a cursor stands on it in Insert mode: there it gets the
    // full indentation, ready for typing.
    if (!lead.blank || (e->mode == Mode::Insert && cursor_on_line(e, line)))
        target = indent_text(cached_style(e), level);

    int64_t n = target.len, j = lead.len;
    std::pmr::string existing(app_memory::pool_resource());
    // 256 bytes are enough to compare: the target has the same cap, so a longer run differs in
    // length and its surplus is deleted below.
    _rope_copy(e->rope, lead.start, std::min(j, indent_cap), existing);
    if (j == n && existing == target.view()) return out;
    // The common prefix is kept. With three spaces present and four wanted, `k` is 3, nothing is
    // deleted and one space goes in at column 3.
    int64_t k = 0;
    while (k < n && k < static_cast<int64_t>(existing.size()) &&
           existing[static_cast<size_t>(k)] == target.bytes[static_cast<size_t>(k)])
        ++k;
    delete_text(e, lead.start + k, j - k);
    insert_text(e, lead.start + k, target.view().substr(static_cast<size_t>(k)));
    // Positions at or after the end of the old indentation shift with the text: column 5 becomes 6
    // when 3 blanks grow to 4. Those inside it keep their column, up to the new end.
    each_position_on_line(e, line,
                          [&](int64_t& col) { col = col >= j ? col + n - j : std::min(col, n); });
    // The ghost anchor is an offset into the whole text, so it moves by the same difference.
    // `modified` is not set here; reindent_buffer does that after its range.
    if (e->ghost_anchor >= lead.start + j) e->ghost_anchor += n - j;
    out.changed = true;
    return out;
}

int64_t _reindent_range(Editor* e, int64_t first, int64_t last) {
    if (!e || !e->rope) return 0;
    last = std::min(last, last_line(e));
    int64_t changed = 0;
    for (int64_t l = std::max<int64_t>(first, 0); l <= last; ++l) {
        int64_t d = depth_at(e, l);
        if (d >= 0 && _reindent_line(e, l, d).changed) ++changed;
    }
    return changed;
}

int64_t _reindent_following(Editor* e, int64_t line, int64_t max_changes) {
    if (!e || !e->rope) return 0;
    int64_t changed = 0;
    int64_t last = last_line(e);
    // Stops at the first line with text that is already right, taking the lines below it to be
    // unaffected. Blank lines and lines of unknown depth prove nothing, so the walk passes over
    // them without stopping.
    for (int64_t l = std::max<int64_t>(line + 1, 0); l <= last && changed < max_changes; ++l) {
        int64_t d = depth_at(e, l);
        if (d < 0) continue;
        Reindent_Result r = _reindent_line(e, l, d);
        if (r.changed)
            ++changed;
        else if (!r.blank)
            break;
    }
    return changed;
}

int64_t reindent_buffer(Editor* e) {
    if (!e || !e->rope || e->read_only) return 0;
    if (!is_brace_lang(syntax::lang_for_name(editor_path(e)))) return -1;
    // The style is detected again from the present text, then held for the whole range;
    // `line_states` is emptied before the first depth is asked for.
    e->indent_detected = false;
    e->reindenting = true;
    e->line_states.clear();
    int64_t changed = _reindent_range(e, 0, last_line(e));
    if (changed > 0) after_lines_changed(e);
    e->reindenting = false;
    return changed;
}

int64_t count_misindented(Editor* e) {
    if (!e || !e->rope) return 0;
    // Changes no text, but may fill in the cached style. The targets match what _reindent_line
    // writes outside Insert mode, cap included.
    Indent_Style style = cached_style(e);
    int64_t differ = 0;
    for (int64_t l = 0, last = last_line(e); l <= last; ++l) {
        int64_t d = depth_at(e, l);
        if (d < 0) continue;
        Leading lead = leading_of(e, l);
        if (lead.blank) {
            if (lead.len > 0) ++differ;
            continue;
        }
        // Length alone is not enough: a tab and three spaces make 4 bytes, as many as one level of
        // width 4.
        bool wrong_kind = style.tabs ? lead.has_space : lead.has_tab;
        int64_t target = std::min(style.tabs ? d : d * style.width, indent_cap);
        if (wrong_kind || lead.len != target) ++differ;
    }
    return differ;
}

int64_t _copy_indent(const Editor* e, int64_t line, char* buffer, int64_t capacity) {
    if (!e || !e->rope || line < 0 || line > last_line(e)) return -1;
    int64_t at = buffer::rope_line_start(e->rope, line);
    int64_t n = 0;
    while (n < capacity) {
        int32_t b = buffer::rope_byte_at(e->rope, at + n);
        if (b != 0x100 + ' ' && b != 0x100 + '\t') break;
        buffer[n++] = static_cast<char>(b - 0x100);
    }
    return n;
}

// Copies the line, up to a fixed size, into a local buffer and scans it once, with a separate
// stack of open offsets for each kind of bracket. Kinds need not nest, so `([)]` leaves nothing
// open.
Unclosed_Opener _first_unclosed_opener(const Editor* e, int64_t line) {
    Unclosed_Opener out;
    if (!e || !e->rope || line < 0 || line > last_line(e)) return out;
    auto [start, end] = buffer::rope_line_range(e->rope, line);
    std::array<char, opener_scan_cap> text;
    int64_t n = 0;
    for (int64_t limit = std::min(end - start, opener_scan_cap); n < limit;) {
        Rope_Chunk c = _rope_chunk_at(e->rope, start + n);
        if (c.len == 0) break;
        int64_t take = std::min(c.len, limit - n);
        std::copy_n(c.bytes, take, text.begin() + n);
        n += take;
    }
    if (n == 0) return out;
    bool zig = syntax::lang_for_name(editor_path(e)) == syntax::Lang::Zig;

    struct Stack {
        std::array<int64_t, opener_stack_cap> at{};
        int size = 0;
        // Openers beyond the 32 whose offsets are kept. They are the innermost, so closers use
        // them up first: forty `(` and 35 `)` leave five open, with the first offset intact.
        int64_t overflow = 0;
    };
    std::array<Stack, 3> stacks;
    auto kind_of = [](char c) {
        switch (c) {
        case '{':
        case '}': return 0;
        case '[':
        case ']': return 1;
        case '(':
        case ')': return 2;
        default: return -1;
        }
    };
    for (int64_t i = 0; i < n;) {
        char c = text[static_cast<size_t>(i)];
        char next = i + 1 < n ? text[static_cast<size_t>(i + 1)] : '\0';
        // In Zig `//` starts a comment and `\\` a multiline string line, both running to the
        // line's end. Elsewhere the scan goes on, so a bracket after `//` counts.
        if (zig && ((c == '/' && next == '/') || (c == '\\' && next == '\\'))) break;
        if (c == '"') {
            ++i;
            while (i < n && text[static_cast<size_t>(i)] != '"')
                i += text[static_cast<size_t>(i)] == '\\' ? 2 : 1;
            ++i;
            continue;
        }
        if (c == '\'') {
            int64_t p = i + 1;
            bool closed = false;
            // Outside Zig at most three units may stand before the closing quote, an escape being
            // one unit. Without a closing quote only the mark itself is skipped, so in `it's (`
            // the bracket at 5 is still found.
            for (int units = 0; p < n && (zig || units < 4); ++units) {
                if (text[static_cast<size_t>(p)] == '\'') {
                    closed = true;
                    break;
                }
                p += text[static_cast<size_t>(p)] == '\\' ? 2 : 1;
            }
            i = closed ? p + 1 : i + 1;
            continue;
        }
        int kind = kind_of(c);
        if (kind >= 0) {
            Stack& s = stacks[static_cast<size_t>(kind)];
            if (c == '{' || c == '[' || c == '(') {
                if (s.size < opener_stack_cap)
                    s.at[static_cast<size_t>(s.size++)] = i;
                else
                    ++s.overflow;
            } else if (s.overflow > 0) {
                --s.overflow;
            } else if (s.size > 0) {
                --s.size;
            }
        }
        ++i;
    }
    for (const Stack& s : stacks) {
        if (s.size == 0) continue;
        if (!out.found || s.at[0] < out.offset) out.offset = s.at[0];
        out.found = true;
    }
    return out;
}

void _dedent_before_closer(Editor* e) {
    if (!e || !e->rope || !e->cursor) return;
    int64_t c = e->cursor->col;
    if (c <= 0) return;
    int64_t start = buffer::rope_line_start(e->rope, e->cursor->line);
    for (int64_t i = 0; i < c; ++i) {
        int32_t b = buffer::rope_byte_at(e->rope, start + i);
        if (b != 0x100 + ' ' && b != 0x100 + '\t') return;
    }
    Indent_Style style = _detect_indent(e);
    // With spaces the column limits the count, so the deletion stays on this line: width 4 at
    // column 8 removes columns 4 to 7.
    int64_t n = 0;
    if (style.tabs)
        n = buffer::rope_byte_at(e->rope, start + c - 1) == 0x100 + '\t' ? 1 : 0;
    else
        n = std::min(style.width, c);
    if (n == 0) return;
    delete_text(e, start + c - n, n);
    e->modified = true;
    e->cursor->col = c - n;
    // The other cursors on the line follow the deletion; those inside it land at its start.
    for (buffer::Cursor& other : e->cursors) {
        if (other.line != e->cursor->line || other.col < c - n) continue;
        other.col = other.col >= c ? other.col - n : c - n;
    }
}

void _insert_indent_unit(Editor* e) {
    if (!e || !e->rope || !e->cursor) return;
    Indent_Text unit = indent_text(_detect_indent(e), 1);
    // Cursors at one place would each insert a unit there, so duplicates go before `count` is
    // read.
    remove_coinciding_cursors(e);
    bool brace = uses_brace_indent(e);
    size_t count = e->cursors.size();
    // The primary is index `count`; every edit is made at the unprocessed cursor with the greatest
    // offset, so only the cursors already handled can stand after it.
    std::pmr::vector<bool> processed(count + 1, false, app_memory::pool_resource());
    auto cursor_at = [&](size_t i) -> buffer::Cursor& {
        return i == count ? *e->cursor : e->cursors[i];
    };
    bool inserted = false;
    for (size_t round = 0; round <= count; ++round) {
        size_t pick = count + 1;
        int64_t best = -1;
        if (!processed[count]) {
            pick = count;
            best = buffer::cursor_offset(e->cursor, e->rope);
        }
        for (size_t i = 0; i < count; ++i) {
            int64_t off = buffer::cursor_offset(&e->cursors[i], e->rope);
            if (!processed[i] && off > best) pick = i, best = off;
        }
        if (pick > count) break;
        processed[pick] = true;
        buffer::Cursor& c = cursor_at(pick);
        // A cursor at the very end of the indentation counts as inside it, so pressing Tab again
        // there adds nothing. With a negative depth the unit is inserted after all.
        int64_t indent = buffer::line_indent_len(e->rope, c.line);
        if (brace && c.col <= indent && depth_at(e, c.line) >= 0) {
            c.col = indent;
            continue;
        }
        int64_t col = c.col;
        insert_text(e, best, unit.view());
        inserted = true;
        c.col += unit.len;
        // Handled cursors further along the line shift with the insertion. In `ab cd` with cursors
        // at 0 and 3 and a unit of 4, the second goes to 7 first, then the insertion at 0 moves it
        // to 11.
        for (size_t i = 0; i <= count; ++i) {
            buffer::Cursor& o = cursor_at(i);
            if (i != pick && processed[i] && o.line == c.line && o.col > col) o.col += unit.len;
        }
    }
    if (inserted) e->modified = true;
    // Two cursors inside one indentation both end at its end, so duplicates can appear again.
    remove_coinciding_cursors(e);
}

} // namespace editor
