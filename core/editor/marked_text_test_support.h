#pragma once
// Texts with cursors marked in them, for tables of edit cases: "|" is the view cursor, "^" a
// secondary cursor (in list order), "@" the Visual anchor. A marker stands before the byte the
// cursor rests on.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/buffer/rope.h"
#include "core/editor/cursors.h"
#include "core/editor/editor.h"
#include "core/editor/editor_test_support.h"

namespace editor_test {

struct Marked {
    std::string text;
    int64_t cursor = 0;
    std::vector<int64_t> secondaries;
    int64_t anchor = -1;
};

inline Marked parse_marked(std::string_view s) {
    Marked m;
    for (char ch : s) {
        int64_t at = static_cast<int64_t>(m.text.size());
        if (ch == '|')
            m.cursor = at;
        else if (ch == '^')
            m.secondaries.push_back(at);
        else if (ch == '@')
            m.anchor = at;
        else
            m.text.push_back(ch);
    }
    return m;
}

// The editor's text with its cursors marked (secondaries in offset order, the anchor only in the
// Visual modes).
inline std::string render_marked(editor::Editor* e) {
    std::string text = text_of(e);
    std::vector<std::pair<int64_t, char>> marks;
    marks.emplace_back(buffer::cursor_offset(e->cursor, e->rope), '|');
    for (const buffer::Cursor& c : e->cursors)
        marks.emplace_back(buffer::cursor_offset(&c, e->rope), '^');
    if (e->mode == editor::Mode::Visual || e->mode == editor::Mode::Visual_Line ||
        e->mode == editor::Mode::Visual_Block)
        marks.emplace_back(
            buffer::rope_line_start(e->rope, e->visual_anchor_line) + e->visual_anchor_col, '@');
    std::stable_sort(marks.begin(), marks.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [at, ch] : marks)
        text.insert(static_cast<size_t>(std::clamp<int64_t>(at, 0, text.size())), 1, ch);
    return text;
}

inline void place(editor::Editor* e, buffer::Cursor* c, int64_t offset) {
    buffer::Line_Col lc = buffer::line_col_of_offset(e->rope, offset);
    c->line = lc.line;
    c->col = lc.col;
}

// An editor holding the marked text with its cursors and anchor where the marks are.
struct Marked_Editor : Editor_Ptr {
    explicit Marked_Editor(std::string_view marked, editor::Mode mode = editor::Mode::Normal)
        : Editor_Ptr(parse_marked(marked).text) {
        Marked m = parse_marked(marked);
        e->mode = mode;
        // As if Insert mode had been entered by a key, which takes the stay's undo snapshot.
        e->insert_undo_taken = mode == editor::Mode::Insert;
        place(e, e->cursor, m.cursor);
        for (int64_t off : m.secondaries) {
            buffer::Line_Col lc = buffer::line_col_of_offset(e->rope, off);
            e->cursors.push_back(editor::_new_secondary(e, lc.line, lc.col));
        }
        if (m.anchor >= 0) {
            buffer::Line_Col lc = buffer::line_col_of_offset(e->rope, m.anchor);
            e->visual_anchor_line = lc.line;
            e->visual_anchor_col = lc.col;
        }
    }
};

} // namespace editor_test
