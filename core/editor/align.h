#pragma once
#include <cstdint>
#include <string_view>

// Lines of a Visual selection aligned on a typed delimiter.
namespace editor {

struct Editor;

// Pads the text before the first `delimiter` of each line (the bytes of one character) with
// spaces so that every delimiter stands one space after the longest text before one. With a space
// or tab delimiter, leading blanks are skipped and the text after the blank run is aligned
// instead. Lines without the delimiter are left alone. Columns are byte columns.
void _align_lines(Editor* e, int64_t first, int64_t last, std::string_view delimiter);

// The AlignChar command: a control character leaves Align mode waiting; any other character
// aligns `align_first`..`align_last` on itself, as one undo step, and returns to Normal mode.
void _cmd_align_char(Editor* e, char32_t rune);

} // namespace editor
