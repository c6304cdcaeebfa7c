#pragma once
#include <cstdint>

#include "core/syntax/lang.h"

namespace editor {

struct Editor;

// C, Cpp, Odin, Dart, Swift, Rust, Js, Ts, Kotlin and Zig.
bool is_brace_lang(syntax::Lang lang);
// Engine-owned indentation is active: `vindent` on, writable, and a brace language.
bool uses_brace_indent(const Editor* e);

// Tabs (width 1), or spaces of width 2, 3, 4 or 8.
struct Indent_Style {
    int64_t width = 4;
    bool tabs = false;
};
// Detected from the first 500 lines.
Indent_Style _detect_indent(const Editor* e);

// One indent unit more (less) at the start of each line; cursors and the Visual anchor on a line
// move with its text.
void _indent_lines(Editor* e, int64_t first, int64_t last);
void _dedent_lines(Editor* e, int64_t first, int64_t last);

struct Reindent_Result {
    bool changed = false;
    bool blank = false;
};
// Rewrites the line's indentation to `level` in the cached style, touching only the bytes that
// differ.
Reindent_Result _reindent_line(Editor* e, int64_t line, int64_t level);
// Re-indents the lines first..last whose depth is known; answers how many changed.
int64_t _reindent_range(Editor* e, int64_t first, int64_t last);
// Re-indents the lines after `line` one by one while they still depend on the edit, changing at
// most `max_changes` of them; answers how many changed.
int64_t _reindent_following(Editor* e, int64_t line, int64_t max_changes);
// The whole buffer; -1 for a language without brace indentation, 0 for a read-only buffer.
int64_t reindent_buffer(Editor* e);
// Lines whose indentation differs from the computed one.
int64_t count_misindented(Editor* e);

// Copies the line's leading spaces and tabs (at most `capacity`); -1 when there is no such line.
int64_t _copy_indent(const Editor* e, int64_t line, char* buffer, int64_t capacity);

struct Unclosed_Opener {
    bool found = false;
    int64_t offset = 0; // into the line
};
// The leftmost bracket opened on the line and not closed on it.
Unclosed_Opener _first_unclosed_opener(const Editor* e, int64_t line);

// Typing a closing brace on a line of blanks: one indent unit less before the view cursor.
void _dedent_before_closer(Editor* e);

// Tab in Insert mode without a suggestion: one indent unit at every cursor; with engine-owned
// indentation a cursor inside the indentation of a line of known depth only moves to its end.
void _insert_indent_unit(Editor* e);

} // namespace editor
