#pragma once
#include <cstdint>
#include <span>

#include "core/syntax/lex.h"

namespace syntax {

// Lays a line's semantic spans (ascending, not overlapping) over its `count` lexer spans in
// `spans`, rewriting the array in place. Semantic kinds colour what the lexer left as Text or
// uncovered; every other lexer kind stays. Output goes through `scratch` when it holds more than
// 1024 spans, else through a fixed buffer of 1024 on the stack. Returns the new number of spans
// (never more than `capacity`). Never allocates.
int32_t apply_semantic_tokens(Span* spans, int32_t count, int32_t capacity,
                              std::span<const Span> semantic, int32_t line_length,
                              std::span<Span> scratch);

} // namespace syntax
