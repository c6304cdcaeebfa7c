#pragma once
#include <cstdint>
#include <memory_resource>
#include <string_view>

namespace editor {

struct Editor;

// `:s` and `:%s`: `argument` is the text after "s/" or "%s/" ("PAT/REP/FLAGS"); `whole_buffer`
// when the command began with '%'. Plain bytes throughout: no patterns, no escapes, no case
// folding. Runs inside the caller's edit batch and is one undo step, even when nothing matched.
//
// `:%s` makes its edits one by one, so that folds and marks follow them through the journal, up
// to this many; above it no journal reader could follow anyway, and the new text is built in one
// pass and installed as one rebuild (the same text, count, message, cursor and undo step).
extern int64_t _substitute_one_pass_above;
void _do_replace_cmd(Editor* e, std::string_view argument, bool whole_buffer,
                     std::pmr::memory_resource* allocator);

} // namespace editor
