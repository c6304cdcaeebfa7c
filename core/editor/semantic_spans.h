#pragma once
#include <cstdint>
#include <memory_resource>

#include "core/syntax/lex.h"

namespace editor {

struct Editor;

// Lays the language server's semantic tokens of `line` over its `count` lexer spans in `spans`
// (room for `capacity`). The tokens count only while they belong to the current text version;
// otherwise, or when the line has none, the spans stay as they are. Returns the new count.
int32_t editor_apply_semantic_tokens(const Editor* e, int64_t line, syntax::Span* spans,
                                     int32_t count, int32_t capacity, int32_t line_length,
                                     std::pmr::memory_resource* scratch);

} // namespace editor
