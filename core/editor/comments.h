#pragma once
#include <cstdint>
#include <string_view>

#include "core/syntax/lang.h"

// Line comments toggled over a range of lines, and the quote test of the Markdown folds.
namespace editor {

struct Editor;

// A language's comment tokens: `close` is empty for line comments, `open` is empty when the
// language has no comment syntax.
struct Comment_Tokens {
    std::string_view open;
    std::string_view close;
};
Comment_Tokens comment_tokens(syntax::Lang lang);

// Comments the non-blank lines first..last at their smallest indentation, or uncomments them when
// every one of them is commented already. Blank lines are never touched.
void _toggle_comment_lines(Editor* e, int64_t first, int64_t last);

// The ToggleComment command: one undo snapshot, then the cursor line, or the Visual lines after
// which the mode is Normal.
void _cmd_toggle_comment(Editor* e);

struct Quote_Answer {
    bool answered = false; // false for an empty line or a line past the end
    bool quote = false;
};
// Whether the line's first byte is '>'; leading blanks do not count.
Quote_Answer _line_starts_with_quote(const Editor* e, int64_t line);

} // namespace editor
