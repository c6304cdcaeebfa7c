#pragma once
#include <memory_resource>
#include <string_view>

namespace editor {

struct Editor;

// `:s` and `:%s`: `argument` is the text after "s/" or "%s/" ("PAT/REP/FLAGS"); `whole_buffer`
// when the command began with '%'. Plain bytes throughout: no patterns, no escapes, no case
// folding. Runs inside the caller's edit batch and is one undo step, even when nothing matched.
void _do_replace_cmd(Editor* e, std::string_view argument, bool whole_buffer,
                     std::pmr::memory_resource* allocator);

} // namespace editor
