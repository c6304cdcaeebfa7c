#pragma once
#include <memory_resource>
#include <string>
#include <string_view>

#include "core/editor/commands.h"

namespace editor {

struct Editor;

constexpr size_t search_pattern_max = 256;

// Keeps the first 256 bytes of `text` as the search pattern; an empty text clears it.
void editor_set_search_pattern(Editor* e, std::string_view text);

// Moves the cursor to the next (previous) match of the pattern, wrapping around the ends, and
// centres it; on failure only the status says so.
void _search_next(Editor* e);
void _search_prev(Editor* e);

// SearchNext and SearchPrev: as above, or "E: no search pattern" without a pattern.
void _search_repeat(Editor* e, bool forward);

// SearchExecute: leaves Search mode and, when the input line holds text, makes it the pattern and
// moves to its next match.
void _search_execute(Editor* e);

// FindUnderCursor: the word becomes the action word and the pattern, and the host lists its
// matches.
Action _find_under_cursor(Editor* e);
Action goto_definition_request(Editor* e);

// The run of ASCII letters, digits and '_' at min(cursor offset, text length − 1); empty when the
// byte there is not one of them.
std::pmr::string word_under_cursor(Editor* e, std::pmr::memory_resource* allocator);

} // namespace editor
