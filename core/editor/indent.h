#pragma once
#include <cstdint>

#include "core/syntax/lang.h"

namespace editor {

struct Editor;

// C, Cpp, Odin, Dart, Swift, Rust, Js, Ts, Kotlin and Zig.
bool is_brace_lang(syntax::Lang lang);
// Engine-owned indentation is active: `vindent` on, writable, and a brace language.
bool uses_brace_indent(const Editor* e);
// Lines whose indentation differs from the computed one.
int64_t count_misindented(Editor* e);
// Re-indents the lines first..last whose depth is known; answers how many changed.
int64_t _reindent_range(Editor* e, int64_t first, int64_t last);
// Re-indents the lines after `line` one by one while they still depend on the edit, changing at
// most `max_changes` of them; answers how many changed.
int64_t _reindent_following(Editor* e, int64_t line, int64_t max_changes);

} // namespace editor
