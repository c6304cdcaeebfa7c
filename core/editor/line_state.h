#pragma once
#include <cstdint>
#include <memory_resource>

namespace editor {

struct Editor;

// The syntactic context of an offset: 0 code, 1 comment, 2 double-quoted string, 3 single-quoted
// literal, 4 code directly after a '/'.
int _painted_comment_to(Editor* e, int64_t offset, std::pmr::memory_resource* temp);
// The bracket depth a re-indent uses for the line, -1 when it starts inside a block comment or a
// multi-line string.
int64_t _bracket_depth_at_line(Editor* e, int64_t line, std::pmr::memory_resource* temp);

} // namespace editor
