#pragma once
#include <memory_resource>
#include <string>

// The two texts of a pane's bottom row: the mode, the name and a state mark (or the command line
// being typed) on the left, the cursor position on the right. The front end places them.
namespace editor {

struct Editor;

// Name form 0 the full path, 1 the base name, 2 or more no name.
std::pmr::string status_line_left(const Editor* e, int name_form,
                                  std::pmr::memory_resource* allocator);
// "line:column", 1-based, the column in characters; empty in Command, Search and Align modes.
// Preceded by the newer release that the release check holds while `updatecheck` is on.
std::pmr::string status_line_right(const Editor* e, std::pmr::memory_resource* allocator);

} // namespace editor
